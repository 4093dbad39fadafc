// Every view module on the display it is meant for, under that display's
// theme, compared with the PNG references in golden/.
#include <gtest/gtest.h>

#include "flex_box.h"
#include "flex_layout.h"
#include "image.h"
#include "label.h"
#include "overlap_fader.h"
#include "progress_bar.h"
#include "view_device.h"

namespace {

// The tests below use the 5 px font on the front and the other two on the back. These are paths on
// the device's card, not on the host.
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/mivex_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/mivex_regular_7.font";
constexpr const char* kFont9 = "/ext/apps_assets/shared/fonts/mivex_regular_9.font";

// Gives the ending of the golden image names, so a changed word here needs the reference files
// renamed as well.
const char* name_of(ViewDisplay d) {
    return d == ViewFront ? "front" : "back";
}

// The label stays a child of its parent and is not freed by the tests. Its size is left to the
// caller, which matters for the long modes: they show only when the text has too little room.
Label* text(Widget* parent, const char* font, const char* s) {
    Label* l = label_alloc(parent);
    label_set_font(l, font);
    label_set_text(l, s);
    return l;
}

TEST(ViewsGolden, LabelLongModes) {
    view_device_run([](ViewScreens& screens) {
        // Each text says what should be seen, so a reference picture can be judged by eye.
        const struct {
            lv_label_long_mode_t mode;
            const char* text;
        } modes[] = {
            {LV_LABEL_LONG_WRAP, "Wraps onto a second line"},
            {LV_LABEL_LONG_DOT, "Cut short with dots at the end"},
            {LV_LABEL_LONG_CLIP, "Clipped at the right edge"},
            {LV_LABEL_LONG_SCROLL, "Scrolls back and forth"},
            {LV_LABEL_LONG_SCROLL_CIRCULAR, "Scrolls round and round"},
        };
        FlexLayout* back = flex_layout_alloc(screens.root(ViewBack), FlexLayoutTypeColumn);
        flex_layout_set_spacing(back, 1);
        widget_set_padding(flex_layout_get_base(back), 2, 2, 1, 0);
        for(const auto& m : modes) {
            Label* l = text(flex_layout_get_base(back), kFont7, m.text);
            label_set_long_content_mode(l, m.mode);
            // A fixed width is what makes the text overflow; a label as wide as its content would
            // look the same in each mode.
            widget_set_width(label_get_base(l), 90);
            // The wrapping label keeps its free height so that it can grow to a second line. The
            // others are held to one line, which dots need in particular: LVGL puts them in only
            // when the text overflows the height.
            if(m.mode != LV_LABEL_LONG_WRAP) widget_set_height(label_get_base(l), 10);
        }
        // No wait stands between making the labels and this render, so the scrolling ones are near
        // the start of their travel. A delay added above could change the picture.
        screens.golden(ViewBack, "label_long_modes_back");

        FlexLayout* front = flex_layout_alloc(screens.root(ViewFront), FlexLayoutTypeColumn);
        // Two labels of 8 px take up the front's 16 px, so only two of the modes are shown there.
        for(int i = 1; i <= 2; i++) {
            Label* l = text(flex_layout_get_base(front), kFont5, i == 1 ? "Cut with dots here" : "Clipped text here");
            label_set_long_content_mode(l, i == 1 ? LV_LABEL_LONG_DOT : LV_LABEL_LONG_CLIP);
            widget_set_size(label_get_base(l), 50, 8);
        }
        screens.golden(ViewFront, "label_long_modes_front");
    });
}

TEST(ViewsGolden, ProgressBarAt0And42And100) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            FlexLayout* column = flex_layout_alloc(screens.root(d), FlexLayoutTypeColumn);
            flex_layout_set_spacing(column, 1);
            widget_set_padding(flex_layout_get_base(column), 2, 2, 1, 1);
            // Both ends and one value between them: the empty and the full bar show whether the
            // fill meets the track's edges. On the front three bars of 4 px and two gaps of 1 px
            // make 14 px, which leaves 2 of the 16 px for padding.
            for(int value : {0, 42, 100}) {
                ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(column));
                widget_set_height(progress_bar_get_base(bar), d == ViewFront ? 4 : 6);
                progress_bar_set_value(bar, value);
            }
            screens.golden(d, std::string("progress_bar_") + name_of(d));
        }
    });
}

// The install screen's layout at 42 %: label, percentage and fader in a
// row over the bar on the front; icon, title, percentage, bar and detail
// text in boxes on the back.
TEST(ViewsGolden, FlexLayoutFlexBoxAndFaderAsTheInstallScreen) {
    view_device_run([](ViewScreens& screens) {
        FlexLayout* front = flex_layout_alloc(screens.root(ViewFront), FlexLayoutTypeColumn);
        flex_layout_set_spacing(front, 1);
        FlexLayout* row = flex_layout_alloc(flex_layout_get_base(front), FlexLayoutTypeRow);
        // 9 px for the row, 1 px of spacing and 4 px for the bar make 14 of the front's 16 px.
        widget_set_height(flex_layout_get_base(row), 9);
        Label* title = text(flex_layout_get_base(row), kFont5, "Installing update");
        widget_set_size_content(label_get_base(title));
        // Only the title grows, so it takes the width the percentage leaves and keeps the
        // percentage at the right end of the row.
        flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
        Label* percent = text(flex_layout_get_base(row), kFont5, "42%");
        widget_set_size_content(label_get_base(percent));
        OverlapFader* fader = overlap_fader_alloc(flex_layout_get_base(row));
        // The fader is placed against the percentage, so that label has to exist first. It covers
        // the 10 px to its left, where the end of the title would otherwise run up to the number.
        overlap_fader_align_to(fader, label_get_base(percent), OverlapFaderSideLeft);
        widget_set_width(overlap_fader_get_base(fader), 10);
        ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(front));
        widget_set_height(progress_bar_get_base(bar), 4);
        // Nothing links the bar to the "42%" text above; the two have to be changed together.
        progress_bar_set_value(bar, 42);
        screens.golden(ViewFront, "install_layout_front");

        FlexLayout* back = flex_layout_alloc(screens.root(ViewBack), FlexLayoutTypeColumn);
        flex_layout_set_align(back, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
        widget_set_padding(flex_layout_get_base(back), 2, 2, 0, 0);
        FlexBox* head = flex_box_alloc(flex_layout_get_base(back));
        flex_box_set_flow(head, FlexBoxFlowRow);
        flex_box_set_align(head, FlexBoxAlignStart, FlexBoxAlignEnd);
        flex_box_set_spacing(head, 4);
        widget_set_margin(flex_box_get_base(head), 0, 0, 0, 7);
        Image* icon = image_alloc(flex_box_get_base(head));
        // No such image is on the card, so the error icon takes its place in the row, and the
        // picture does not depend on an image file.
        image_set_source(icon, "/ext/apps_assets/shared/images/absent.image");
        widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
        text(flex_box_get_base(head), kFont9, "Installing update");
        Label* back_percent = text(flex_box_get_base(head), kFont9, "42%");
        // Taking the percentage out of the flow lets the alignment on the next line place it at
        // the right edge; inside the row the flex layout would decide its position.
        widget_set_ignore_layout(label_get_base(back_percent), true);
        widget_set_align(label_get_base(back_percent), AlignRightMid);
        ProgressBar* back_bar = progress_bar_alloc(flex_layout_get_base(back));
        widget_set_height(progress_bar_get_base(back_bar), 6);
        widget_set_margin(progress_bar_get_base(back_bar), 0, 0, 0, 15);
        progress_bar_set_value(back_bar, 42);
        FlexBox* foot = flex_box_alloc(flex_layout_get_base(back));
        flex_box_set_flow(foot, FlexBoxFlowRow);
        flex_box_set_align(foot, FlexBoxAlignCenter, FlexBoxAlignCenter);
        flex_box_set_spacing(foot, 3);
        widget_set_padding(flex_box_get_base(foot), 0, 0, 0, 8);
        Label* detail = text(flex_box_get_base(foot), kFont7, "Writing firmware");
        // Equal red, green and blue stay the same grey on the back, which has a single grey level
        // per pixel.
        label_set_text_color(detail, Color{.b = 0x88, .g = 0x88, .r = 0x88, .a = 0xFF});
        screens.golden(ViewBack, "install_layout_back");
    });
}

TEST(ViewsGolden, ErrorIconForAMissingImage) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            FlexBox* box = flex_box_alloc(screens.root(d));
            flex_box_set_flow(box, FlexBoxFlowRow);
            flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
            flex_box_set_spacing(box, 2);
            widget_set_align(flex_box_get_base(box), AlignLeftMid);
            Image* image = image_alloc(flex_box_get_base(box));
            // A failed load is reported but leaves the image widget in use, and the golden image
            // then shows the icon it draws instead. The same path serves both displays, since it
            // is not meant to load.
            EXPECT_FALSE(image_set_source(image, "/ext/apps_assets/shared/images/checkmark_front_8x8.image"));
            // The text next to the icon makes the icon's size, the 2 px gap and the centring
            // visible in the picture.
            text(flex_box_get_base(box), d == ViewFront ? kFont5 : kFont9, "No image");
            screens.golden(d, std::string("image_error_icon_") + name_of(d));
        }
    });
}

}  // namespace
