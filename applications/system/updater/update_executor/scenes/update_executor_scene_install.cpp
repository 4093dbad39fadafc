// Install: "Installing update", the percentage and a bar on both displays,
// and the worker's status text under the back display's bar.
#include "flex_layout.h"
#include "image.h"
#include "overlap_fader.h"
#include "progress_bar.h"
#include "update_executor_icons.h"
#include "update_executor_scene.h"
#include "update_executor_scene_parts.h"
#include "update_executor_scenes_i.h"

namespace {

// The cast holds because the descriptor at the end gives this scene id a data block of
// sizeof(UpdateExecutorInstallScene).
UpdateExecutorInstallScene* scene_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorInstallScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxInstall));
}

// Stacks a text row over a progress bar in one column. Only the widgets that later reports change,
// and the column that exit frees, are kept in the scene data.
void build_front(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->front_layout = flex_layout_alloc(executor->front_container, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->front_layout, 1);

    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(scene->front_layout), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 9);
    Label* title = update_executor_label(flex_layout_get_base(row), "Installing update", UPDATE_EXECUTOR_FONT_FRONT);
    widget_set_size_content(label_get_base(title));
    // The title grows into the width left over, while the percentage, with grow 0, keeps the width
    // of its own text.
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    scene->front_percent_label = update_executor_label(flex_layout_get_base(row), "0%", UPDATE_EXECUTOR_FONT_FRONT);
    widget_set_size_content(label_get_base(scene->front_percent_label));
    flex_layout_set_child_widget_grow(row, label_get_base(scene->front_percent_label), 0);
    // Scrolling text passing under the fader fades out before it reaches the percentage.
    scene->front_fader = overlap_fader_alloc(flex_layout_get_base(row));
    // Anchored to the percentage's left edge, so it has to be realigned whenever that label's text
    // changes width, as the event handler does.
    overlap_fader_align_to(scene->front_fader, label_get_base(scene->front_percent_label), OverlapFaderSideLeft);
    widget_set_width(overlap_fader_get_base(scene->front_fader), 10);

    scene->front_progress_bar = progress_bar_alloc(flex_layout_get_base(scene->front_layout));
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);
}

// Stacks a title row, a bar and a status line in one column. The status label starts empty and
// gets its text with the first progress event.
void build_back(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->back_layout = flex_layout_alloc(executor->back_container, FlexLayoutTypeColumn);
    flex_layout_set_align(scene->back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
    widget_set_padding(flex_layout_get_base(scene->back_layout), 2, 2, 0, 0);
    Widget* layout = flex_layout_get_base(scene->back_layout);

    FlexBox* title_box = flex_box_alloc(layout);
    flex_box_set_flow(title_box, FlexBoxFlowRow);
    flex_box_set_align(title_box, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(title_box, 4);
    widget_set_margin(flex_box_get_base(title_box), 0, 0, 0, 7);
    Image* icon = image_alloc(flex_box_get_base(title_box));
    image_set_source(icon, &I_install_back_12x12);
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    update_executor_label(flex_box_get_base(title_box), "Installing update", UPDATE_EXECUTOR_FONT_BACK_TITLE);
    scene->back_percent_label = update_executor_label(flex_box_get_base(title_box), "0%", UPDATE_EXECUTOR_FONT_BACK_TITLE);
    // Taken out of the row's flow and pinned to the right edge, so going from "9%" to "10%" does
    // not push the icon or the title.
    widget_set_ignore_layout(label_get_base(scene->back_percent_label), true);
    widget_set_align(label_get_base(scene->back_percent_label), AlignRightMid);

    scene->back_progress_bar = progress_bar_alloc(layout);
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 6);
    widget_set_margin(progress_bar_get_base(scene->back_progress_bar), 0, 0, 0, 15);

    FlexBox* detail_box = flex_box_alloc(layout);
    flex_box_set_flow(detail_box, FlexBoxFlowRow);
    flex_box_set_align(detail_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(detail_box, 3);
    widget_set_padding(flex_box_get_base(detail_box), 0, 0, 0, 8);
    scene->back_detail_label = update_executor_label(flex_box_get_base(detail_box), "", UPDATE_EXECUTOR_FONT_BACK_DETAIL);
    label_set_text_color(scene->back_detail_label, kUpdateExecutorDetailColor);
}

}  // namespace

extern "C" {

// Both displays are built under a single hold of the GUI lock, so neither can be drawn half made.
// The builders do not lock; they count on this.
void update_executor_install_scene_on_enter(void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorInstallScene* scene = scene_of(executor);
    gui_lock(executor->gui);
    build_front(executor, scene);
    build_back(executor, scene);
    gui_unlock(executor->gui);
}

// Refreshes both displays from the executor's percentage and status, which the progress callback
// stores before it sends the event. Events of other kinds are answered with true and change
// nothing.
bool update_executor_install_scene_on_event(const SceneManagerEvent* event, void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    // The type has to be tested as well as the number: the progress event is number 0, a value
    // that alone would not tell it from an event of another type.
    if(event->type != SceneManagerEventTypeCustom || event->event != UPDATE_EXECUTOR_EVENT_PROGRESS) return true;
    UpdateExecutorInstallScene* scene = scene_of(executor);
    // Widened from uint8_t to match the %u below; the doubled percent sign prints one, so 42 shows
    // as "42%".
    const unsigned percent = executor->update_percent;
    gui_lock(executor->gui);
    label_set_text_fmt(scene->front_percent_label, "%u%%", percent);
    label_set_text_fmt(scene->back_percent_label, "%u%%", percent);
    progress_bar_set_value(scene->front_progress_bar, int32_t(percent));
    progress_bar_set_value(scene->back_progress_bar, int32_t(percent));
    // The status pointer is null until the first report, hence the empty text.
    label_set_text(scene->back_detail_label, executor->update_status ? executor->update_status : "");
    // The percentage's width changed: the fader follows it now, not after the next layout.
    overlap_fader_realign(scene->front_fader);
    gui_unlock(executor->gui);
    return true;
}

// Frees the two outer layouts, under which all the other widgets of the scene were created, then
// clears the block so that no pointer to them is left behind. Both steps happen under one hold of
// the lock.
void update_executor_install_scene_on_exit(void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorInstallScene* scene = scene_of(executor);
    gui_lock(executor->gui);
    flex_layout_free(scene->back_layout);
    flex_layout_free(scene->front_layout);
    *scene = UpdateExecutorInstallScene{};
    gui_unlock(executor->gui);
}

}  // extern "C"

// data_size must stay the size of the struct that scene_of casts to, or the scene would write past
// its block.
const Scene update_executor_internal_scene_install = {
    .enter_callback = update_executor_install_scene_on_enter,
    .exit_callback = update_executor_install_scene_on_exit,
    .event_callback = update_executor_install_scene_on_event,
    .data_size = sizeof(UpdateExecutorInstallScene),
};
