// The GUI service on the simulated device with both display services: its
// layers, frames reaching both panels, the global lock against the GUI
// thread and its render thread, and input offered layer by layer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "gui_i.h"
#include "kernel.h"
#include "thread.h"
#include "widget.h"
#include "yora_message_queue.h"

namespace {

// A Widget begins with its LVGL object, so the cast lets the tests use lv_* calls on a layer's
// root.
lv_obj_t* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(gui_get_layer(gui, layer), display));
}

// A white box on `parent`, drawn with the lock held by the caller.
lv_obj_t* white_box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_bg_color(box, lv_color_white(), 0);
    // Full opacity leaves nothing of the background to blend in, so the tests can count exact
    // pixels.
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    return box;
}

// Counts pixels that are not black in columns x0 up to but not including x1, over all 80 rows. A
// dim level counts as much as a full one, so a box of 20 x 10 gives 200.
size_t lit(const std::array<uint8_t, 160 * 80>& levels, int x0, int x1) {
    size_t n = 0;
    for(int y = 0; y < 80; y++)
        for(int x = x0; x < x1; x++) n += levels[y * 160 + x] != 0;
    return n;
}

}  // namespace

TEST(Gui, LayersAndDisplaysAreBoundAsTheScreensExpect) {
    gui_run([](GuiFixture& f) {
        gui_lock(f.gui);
        lv_display_t* front = f.gui->displays[GuiDisplayIdFront].lv_display;
        lv_display_t* back = f.gui->displays[GuiDisplayIdBack].lv_display;
        // On the front, Main is the active screen itself. On the back it is a child of the active
        // screen, which lets it be narrower than the panel.
        EXPECT_EQ(root(f.gui, GuiLayerIdMain, GuiDisplayIdFront), lv_display_get_screen_active(front));
        lv_obj_t* back_main = root(f.gui, GuiLayerIdMain, GuiDisplayIdBack);
        EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(back));
        const struct {
            GuiLayerId layer;
            lv_obj_t* (*of)(lv_display_t*);
        } fixed[] = {{GuiLayerIdSystem, lv_display_get_layer_sys},
                     {GuiLayerIdTop, lv_display_get_layer_top},
                     {GuiLayerIdBottom, lv_display_get_layer_bottom}};
        // These three layers map straight to LVGL's own per-display layers, so each must be the
        // very same object and not merely a child of it.
        for(const auto& c : fixed) {
            EXPECT_EQ(root(f.gui, c.layer, GuiDisplayIdFront), c.of(front)) << c.layer;
            EXPECT_EQ(root(f.gui, c.layer, GuiDisplayIdBack), c.of(back)) << c.layer;
        }
        for(int layer = 0; layer < GuiLayerIdMax; layer++) {
            for(int display = 0; display < GuiDisplayIdMax; display++) {
                lv_obj_t* r = root(f.gui, GuiLayerId(layer), GuiDisplayId(display));
                EXPECT_FALSE(lv_obj_has_flag(r, LV_OBJ_FLAG_SCROLLABLE)) << layer << "/" << display;
                EXPECT_EQ(gui_get_display_id(reinterpret_cast<Widget*>(r)), display);
            }
        }
        // A full-size child of Main is 148 wide on the back, 72 on the front.
        lv_obj_t* on_back = white_box(back_main, LV_PCT(100), LV_PCT(100));
        lv_obj_t* on_front = white_box(root(f.gui, GuiLayerIdMain, GuiDisplayIdFront), LV_PCT(100), LV_PCT(100));
        // Percent sizes become pixels only when the layout runs. Releasing the lock and waiting
        // lets the GUI thread lay out and draw before the sizes are read under the lock again.
        gui_unlock(f.gui);
        yora_delay_ms(100);
        gui_lock(f.gui);
        EXPECT_EQ(lv_obj_get_width(on_back), 148);
        EXPECT_EQ(lv_obj_get_height(on_back), 80);
        EXPECT_EQ(lv_obj_get_width(on_front), 72);
        EXPECT_EQ(gui_get_display_id(reinterpret_cast<Widget*>(on_back)), GuiDisplayIdBack);
        gui_unlock(f.gui);

        // Both panels show what was drawn: the back lit up to column 147 only.
        const auto levels = f.back_levels();
        EXPECT_EQ(lit(levels, 0, 148), 148u * 80u);
        EXPECT_EQ(lit(levels, 148, 160), 0u);
        const auto picture = f.front_picture();
        size_t white = 0;
        // The picture has three bytes a pixel, so a white front means all 72 * 16 * 3 = 3456 bytes
        // are 255.
        for(uint8_t v : picture) white += v == 255;
        EXPECT_EQ(white, picture.size());

        const GuiDisplayParameters* fp = gui_display_get_parameters(GuiDisplayIdFront);
        const GuiDisplayParameters* bp = gui_display_get_parameters(GuiDisplayIdBack);
        EXPECT_EQ(fp->width * fp->height * fp->bits_per_pixel / 8, fp->buffer_size);
        EXPECT_EQ(fp->buffer_size, 3456u);
        // 160 * 80 = 12800, so the back buffer holds one byte a pixel although the panel shows
        // 4-bit levels.
        EXPECT_EQ(bp->buffer_size, 12800u);
        EXPECT_EQ(gui_display_get_frame_buffer(f.gui, GuiDisplayIdBack), f.gui->displays[GuiDisplayIdBack].draw_buffer);
    });
}

// Frames are rendered on "swdraw"; a view another thread changes under the
// lock reaches the panel only once the lock is released.
TEST(Gui, ChangesUnderTheLockAppearOnlyAfterItIsReleased) {
    gui_run([](GuiFixture& f) {
        // The draw callback is a plain function pointer and cannot capture, so the list is static.
        // It outlives the test body and is therefore cleared before use.
        static std::vector<std::string> drawn_on;
        drawn_on.clear();
        gui_lock(f.gui);
        lv_obj_t* box = white_box(root(f.gui, GuiLayerIdMain, GuiDisplayIdBack), 20, 10);
        lv_obj_add_event_cb(
            box,
            [](lv_event_t*) { drawn_on.push_back(yora_thread_get_name(yora_thread_get_current_id())); },
            LV_EVENT_DRAW_MAIN, nullptr);
        // This thread sleeps with the lock held, which gives the GUI thread ample time to draw if
        // the lock did not keep it out.
        yora_delay_ms(200);
        EXPECT_EQ(lit(f.back_levels(), 0, 160), 0u) << "drawn while the lock was held";
        EXPECT_TRUE(drawn_on.empty());
        gui_unlock(f.gui);
        yora_delay_ms(50);
        EXPECT_EQ(lit(f.back_levels(), 0, 160), 200u);
        // Without this check the loop below would pass on an empty list and prove nothing about
        // the thread.
        ASSERT_FALSE(drawn_on.empty());
        for(const std::string& name : drawn_on) EXPECT_EQ(name, "swdraw");
    });
}

namespace {

// The context of one input callback. All offers of a test share one calls list, so it shows the
// order across layers, and consume is read at each event, so a test can change it between two
// events.
struct Offer {
    std::vector<std::string>* calls;
    const char* name;
    bool consume;
};

// Logs the offer as name and key number before answering, so a declined event is recorded as well.
// InputKeyOk appears as 4 and InputKeyUp as 0.
bool record_offer(const InputEvent* event, void* context) {
    auto* offer = static_cast<Offer*>(context);
    offer->calls->push_back(std::string(offer->name) + ":" + std::to_string(event->key));
    return offer->consume;
}
// A second function with the same effect, because one list refuses the same callback twice.
// Removal also goes by function alone, so main-a can be taken out while main-b stays.
bool record_offer_2(const InputEvent* event, void* context) { return record_offer(event, context); }

}  // namespace

// Each event goes to the layers in order System, Top, Main, Bottom; every
// callback of a layer is offered it, and the first layer that consumes ends
// the offer. An event nobody consumes is dropped.
TEST(Gui, InputIsOfferedLayerByLayerUntilOneConsumesIt) {
    gui_run([](GuiFixture& f) {
        std::vector<std::string> calls;
        Offer top{&calls, "top", false}, main_a{&calls, "main-a", true}, main_b{&calls, "main-b", false},
            bottom{&calls, "bottom", true};
        // Bottom is registered first on purpose of the check: the order of the calls then has to
        // come from the layers and not from the order of registration.
        gui_layer_add_input_callback(gui_get_layer(f.gui, GuiLayerIdBottom), record_offer, &bottom);
        gui_layer_add_input_callback(gui_get_layer(f.gui, GuiLayerIdTop), record_offer, &top);
        gui_layer_add_input_callback(gui_get_layer(f.gui, GuiLayerIdMain), record_offer, &main_a);
        gui_layer_add_input_callback(gui_get_layer(f.gui, GuiLayerIdMain), record_offer_2, &main_b);

        const InputEvent ok{InputKeyOk, InputTypeShort, 0, 1};
        // The event goes straight into the service's own queue, and the delay lets the GUI thread
        // take it out and make its calls before the list is compared.
        ASSERT_EQ(yora_message_queue_put(f.gui->input_queue, &ok, 0), YoraStatusOk);
        yora_delay_ms(20);
        // Top declines and main-a consumes, yet main-b is still asked because it belongs to the
        // same layer. Bottom hears nothing.
        EXPECT_EQ(calls, (std::vector<std::string>{"top:4", "main-a:4", "main-b:4"}));

        // Main lets go: Bottom consumes; then nobody does and the event is dropped.
        calls.clear();
        main_a.consume = false;
        bottom.consume = true;
        const InputEvent up{InputKeyUp, InputTypePress, 0, 2};
        ASSERT_EQ(yora_message_queue_put(f.gui->input_queue, &up, 0), YoraStatusOk);
        yora_delay_ms(20);
        EXPECT_EQ(calls, (std::vector<std::string>{"top:0", "main-a:0", "main-b:0", "bottom:0"}));
        // After this Bottom has no callback left and Main keeps only main-b, so every remaining
        // callback declines the next event.
        gui_layer_remove_input_callback(gui_get_layer(f.gui, GuiLayerIdBottom), record_offer);
        gui_layer_remove_input_callback(gui_get_layer(f.gui, GuiLayerIdMain), record_offer);
        calls.clear();
        ASSERT_EQ(yora_message_queue_put(f.gui->input_queue, &up, 0), YoraStatusOk);
        yora_delay_ms(20);
        EXPECT_EQ(calls, (std::vector<std::string>{"top:0", "main-b:0"}));
        EXPECT_EQ(yora_message_queue_get_count(f.gui->input_queue), 0u);
    });
}

namespace {

// Only its address matters here: it is a valid callback to register twice.
bool never(const InputEvent*, void*) { return false; }

}  // namespace

// Misuse of the GUI's calls stops the system before anything changes.
TEST(Gui, MisuseIsFatal) {
    const struct {
        const char* name;
        std::function<void(Gui*)> misuse;
    } cases[] = {
        {"lock without a Gui", [](Gui*) { gui_lock(nullptr); }},
        {"unlock without a Gui", [](Gui*) { gui_unlock(nullptr); }},
        {"layer 4", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        {"layer of no Gui", [](Gui*) { gui_get_layer(nullptr, GuiLayerIdMain); }},
        {"root of display 2", [](Gui* gui) { gui_layer_get_root_widget(&gui->layers[0], GuiDisplayIdMax); }},
        {"root of no layer", [](Gui*) { gui_layer_get_root_widget(nullptr, GuiDisplayIdFront); }},
        {"display of no object", [](Gui*) { gui_get_display_id(nullptr); }},
        {"a callback twice in one list",
         [](Gui* gui) {
             gui_layer_add_input_callback(&gui->layers[1], never, nullptr);
             gui_layer_add_input_callback(&gui->layers[1], never, nullptr);
         }},
        {"a null callback", [](Gui* gui) { gui_layer_add_input_callback(&gui->layers[1], nullptr, nullptr); }},
        {"frame buffer of display 2", [](Gui* gui) { gui_display_get_frame_buffer(gui, GuiDisplayIdMax); }},
        {"parameters of display 2", [](Gui*) { gui_display_get_parameters(GuiDisplayIdMax); }},
    };
    // A failed check ends the whole run, so each misuse needs its own.
    for(const auto& c : cases) {
        DeviceRunOptions options;
        options.expect = SimKernelEndRestarted;
        const DeviceRun run = device_run(
            [&] {
                // A zeroed Gui with no service behind it is enough, as the calls are expected to
                // stop at their argument checks.
                Gui gui{};
                c.misuse(&gui);
            },
            options);
        // The restart alone could have another cause, so the crash text must name a failed check.
        EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << c.name << ": " << run.crash();
    }
}

// The toolkit must hand the flush the display's own frame buffer.
TEST(Gui, AFlushOfAForeignBufferStopsTheSystem) {
    GuiRunOptions options;
    options.device.expect = SimKernelEndRestarted;
    // Lives outside the run, so it can still be read after the crash. It stays false only if the
    // flush never came back.
    bool returned = false;
    const DeviceRun run = gui_run(
        [&](GuiFixture& f) {
            // As large as the real frame buffer, and the area covers the whole panel (its bounds
            // are inclusive, 0 to 159 and 0 to 79), so the pointer is the only thing wrong.
            static uint8_t foreign[160 * 80];
            lv_display_t* back = f.gui->displays[GuiDisplayIdBack].lv_display;
            const lv_area_t area{0, 0, 159, 79};
            gui_lock(f.gui);
            back->flush_cb(back, &area, foreign);
            returned = true;
        },
        options);
    EXPECT_FALSE(returned);
    EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << run.crash();
}

namespace {

// The widget hooks take no context argument, so they reach the test's list through this pointer.
// It must be set before the first consumer is created, since styling already writes to it.
std::vector<std::string>* widget_calls;

bool widget_consumes(Widget*, const InputEvent* event) {
    widget_calls->push_back("widget:" + std::to_string(event->key));
    return true;
}
void style_front(const lv_obj_class_t*, Widget*) { widget_calls->push_back("style:front"); }
void style_back(const lv_obj_class_t*, Widget*) { widget_calls->push_back("style:back"); }

// The style functions are indexed by display id, front first and back second.
const WidgetClassData kConsumerData{widget_consumes, {style_front, style_back}, nullptr};
// Adds no fields to Widget, hence its plain size. LVGL's user_data is not const, so the cast is
// needed to hang the constant class data on it.
const lv_obj_class_t consumer_class{
    .base_class = &widget_lvgl_class,
    .user_data = const_cast<WidgetClassData*>(&kConsumerData),
    .name = "test-consumer",
    .instance_size = sizeof(Widget),
};

// LVGL creates an object of a custom class in two steps: the first allocates it and links it to
// the parent, the second runs the constructors.
lv_obj_t* consumer(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&consumer_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

}  // namespace

// A view is styled for the display it is created on, and a view at the top
// of a layer hears input before that layer's callbacks and before every
// later layer.
TEST(Gui, ViewsAreStyledForTheirDisplayAndHearInputFirst) {
    gui_run([](GuiFixture& f) {
        std::vector<std::string> calls;
        widget_calls = &calls;
        gui_lock(f.gui);
        consumer(root(f.gui, GuiLayerIdSystem, GuiDisplayIdBack));
        consumer(root(f.gui, GuiLayerIdMain, GuiDisplayIdFront));
        lv_obj_t* plain = lv_obj_create(root(f.gui, GuiLayerIdTop, GuiDisplayIdFront));
        gui_unlock(f.gui);
        // Compared without a delay, so styling must be complete by the time the views have been
        // created. The order follows the creation: System on the back, then Main on the front.
        EXPECT_EQ(calls, (std::vector<std::string>{"style:back", "style:front"})) << "a plain object is not styled";
        (void)plain;

        Offer system{&calls, "system", false}, main{&calls, "main", true};
        gui_layer_add_input_callback(gui_get_layer(f.gui, GuiLayerIdSystem), record_offer, &system);
        gui_layer_add_input_callback(gui_get_layer(f.gui, GuiLayerIdMain), record_offer, &main);
        calls.clear();
        const InputEvent ok{InputKeyOk, InputTypeShort, 0, 1};
        ASSERT_EQ(yora_message_queue_put(f.gui->input_queue, &ok, 0), YoraStatusOk);
        yora_delay_ms(20);
        // One entry rules out three others: System's own callback, the view in Main and Main's
        // callback all stay silent once the first view consumes the key.
        EXPECT_EQ(calls, (std::vector<std::string>{"widget:4"})) << "the System layer's view consumed it";
    });
}
