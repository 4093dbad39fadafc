// The executor's screens driven as the worker drives them: the test thread
// stands in for the worker and calls the progress callback, and both panels'
// pictures are compared with references in golden/ (YORA_UPDATE_GOLDEN=1
// rewrites them).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "font_registry.h"
#include "golden_image.h"
#include "gui_fixture.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "update_executor_i.h"
#include "update_executor_scene.h"
#include "update_executor_scenes_i.h"

namespace {

// Two frames of the GUI's 16 ms refresh and a panel frame on both displays.
void settle() { yora_delay_ms(100); }

// Compares both panels with their own references, name_back and name_front, so one call checks
// that the two displays agree on the state. Call settle first, or the pictures may still show the
// previous screen.
void expect_screens(GuiFixture& f, const std::string& name) {
    std::array<uint8_t, 160 * 80> back = f.back_levels();
    // Multiplying by 17 spreads the 16 levels over the full byte: 0 stays 0, 8 becomes 136 and 15
    // becomes 255.
    for(uint8_t& level : back) level = uint8_t(level * 17);  // 4-bit levels as 8-bit grey
    expect_golden(name + "_back", back.data(), 160, 80, 160, LV_COLOR_FORMAT_L8);
    // Three bytes a pixel with no padding, so the row stride handed to the comparison is 72 x 3 =
    // 216 bytes.
    const std::array<uint8_t, 72 * 16 * 3> front = f.front_picture();
    expect_golden(name + "_front", front.data(), 72, 16, 72 * 3, LV_COLOR_FORMAT_RGB888);
}

// What update_executor_alloc does, but the worker: the test is the worker.
UpdateExecutor* executor_without_worker(GuiFixture& f) {
    // The fixture runs the font registry's startup hook; its record says it is done.
    yora_record_open(RECORD_FONT_REGISTRY);
    yora_record_close(RECORD_FONT_REGISTRY);
    // Zeroed memory from calloc, which each test gives back with free. Only gui is filled in here;
    // the scene manager the tests read must be in place once update_executor_show returns.
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(calloc(1, sizeof(UpdateExecutor)));
    executor->gui = f.gui;
    update_executor_show(executor);
    return executor;
}

uint32_t scene(UpdateExecutor* executor) { return scene_manager_get_current_scene_id(executor->scene_manager); }

TEST(UpdateExecutor, InstallShowsTheReportedPercentOnBothDisplays) {
    gui_run([](GuiFixture& f) {
        UpdateExecutor* executor = executor_without_worker(f);
        settle();
        expect_screens(f, "install_0");
        // The third argument is the overall percentage, the number the screen shows. A Progress
        // report carries no scene change, so the install scene is still current afterwards.
        update_executor_task_on_progress("Writing flash", UpdateExecutorTaskStageProgress, 42, executor);
        EXPECT_EQ(scene(executor), uint32_t(UpdateExecutorSceneIdxInstall));
        settle();
        expect_screens(f, "install_42");
        free(executor);
    });
}

TEST(UpdateExecutor, TheFirstErrorShowsTheFailureOnceWithItsTextOnTwoLines) {
    gui_run([](GuiFixture& f) {
        UpdateExecutor* executor = executor_without_worker(f);
        update_executor_task_on_progress("Writing flash", UpdateExecutorTaskStageFlashWrite, 40, executor);
        update_executor_task_on_progress("Flash write error\n#[3-40]", UpdateExecutorTaskStageError, 40, executor);
        ASSERT_EQ(scene(executor), uint32_t(UpdateExecutorSceneIdxFailure));
        const void* built = scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxFailure);
        const auto* failure = static_cast<const UpdateExecutorFailureScene*>(built);
        // Remembers the box built on entry. The scene id would read the same if the failure scene
        // were entered again, but a rebuilt scene could show itself in a different pointer.
        const FlexBox* back_box = failure->back_box;
        settle();
        expect_screens(f, "failure");
        // Later reports, error or not, keep the screen as it was entered.
        update_executor_task_on_progress("Another error\n#[4-0]", UpdateExecutorTaskStageError, 41, executor);
        update_executor_task_on_progress("Validating flash", UpdateExecutorTaskStageProgress, 50, executor);
        EXPECT_EQ(scene(executor), uint32_t(UpdateExecutorSceneIdxFailure));
        EXPECT_EQ(failure->back_box, back_box);
        settle();
        expect_screens(f, "failure");
        free(executor);
    });
}

// What the timed looks need: the executor to ask and the list to append to. Both live on the
// test's stack, which stays valid because the looks fall inside the blocking call.
struct SceneAt {
    UpdateExecutor* executor;
    std::vector<std::pair<SimTimeNs, uint32_t>>* seen;
};

// Runs as a simulator event while the test thread is still held in the progress callback, which is
// the only way to see the scenes that come and go during that call.
void look(void* context) {
    auto* at = static_cast<SceneAt*>(context);
    at->seen->push_back({sim_time_now_ns(), scene(at->executor)});
}

TEST(UpdateExecutor, CompletedHoldsTheWorkerOnSuccessThenRestart) {
    gui_run([](GuiFixture& f) {
        UpdateExecutor* executor = executor_without_worker(f);
        std::vector<std::pair<SimTimeNs, uint32_t>> seen;
        SceneAt at{executor, &seen};
        const SimTimeNs start = sim_time_now_ns();
        // The looks bracket the changes: 2.4 s must still be Success, 2.6 s already Reboot, so the
        // switch lies between them, and 5.4 s shows Reboot lasting almost to the end of the hold.
        sim_event_schedule(start + 2400000000ULL, look, &at);
        sim_event_schedule(start + 2600000000ULL, look, &at);
        sim_event_schedule(start + 5400000000ULL, look, &at);
        // Blocks this thread as it would block the worker; the time it takes is the result under
        // test.
        update_executor_task_on_progress("Restarting...", UpdateExecutorTaskStageCompleted, 100, executor);
        const SimTimeNs held = sim_time_now_ns() - start;
        EXPECT_GE(held, 5500000000ULL);
        EXPECT_LT(held, 5510000000ULL);
        // Three entries mean that every scheduled look ran before the call returned; the indexing
        // below depends on it.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].second, uint32_t(UpdateExecutorSceneIdxSuccess));
        EXPECT_EQ(seen[1].second, uint32_t(UpdateExecutorSceneIdxReboot));
        EXPECT_EQ(seen[2].second, uint32_t(UpdateExecutorSceneIdxReboot));
        free(executor);
    });
}

// The end screens' pictures as the demo card carries them: the checkmarks
// from the toolkit's image writer, the spinners from the animation writer.
std::string end_screen_assets() {
    const std::filesystem::path root = std::filesystem::path(YORA_ASSETS_OUT);
    const std::filesystem::path shared = root / "apps_assets" / "shared";
    // Clears what an earlier run left, so that an old picture can't stand in for one that was not
    // written this time.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(shared / "images");
    std::filesystem::create_directories(shared / "animations");
    const std::string images = std::string(YORA_DEMO_IMAGES) + " " + (shared / "images").string();
    const std::string spinner = std::string("python3 ") + YORA_SPINNER_PY;
    // The two spinners differ in size and pixel format, 8x8 in colour for the front panel and
    // 16x16 in grey for the back one.
    const std::string front = spinner + " --size 8 --frames 8 --color-format bgr888 --out " +
                              (shared / "animations" / "spinner_front_8x8.anim").string();
    const std::string back = spinner + " --size 16 --frames 8 --color-format gray4 --out " +
                             (shared / "animations" / "spinner_back_16x16.anim").string();
    for(const std::string& command : {images, front, back}) {
        if(std::system(command.c_str()) != 0) return {};
    }
    return root.string();
}

TEST(UpdateExecutor, SuccessAndRestartShowTheirPicturesFromTheCard) {
    GuiRunOptions options;
    // The pictures must be on the card's folder before gui_run starts, because the scenes load
    // them from there.
    options.storage_root = end_screen_assets();
    ASSERT_FALSE(options.storage_root.empty()) << "could not write the end screens' pictures";
    gui_run(
        [](GuiFixture& f) {
            UpdateExecutor* executor = executor_without_worker(f);
            // Switches the scene directly. A Completed report would hold this thread through both
            // end screens and return only after the second, leaving no moment to take the first
            // picture.
            scene_manager_replace_current_scene(executor->scene_manager, UpdateExecutorSceneIdxSuccess);
            settle();
            expect_screens(f, "success");
            scene_manager_replace_current_scene(executor->scene_manager, UpdateExecutorSceneIdxReboot);
            settle();
            expect_screens(f, "reboot");
            free(executor);
        },
        options);
}

}  // namespace
