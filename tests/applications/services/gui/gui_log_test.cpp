// The toolkit's log lines in the core log: each level's letter, the tag
// "Gui", and only a line end dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_run.h"
#include "gui_i.h"

TEST(GuiLog, ToolkitLinesKeepEveryCharacterButTheirLineEnd) {
    // TRACE and USER have no letter of their own and share D. The last two cases show that a lone
    // line end and an empty text both still make a line.
    const struct {
        lv_log_level_t level;
        const char* text;
        const char* line;
    } cases[] = {
        {LV_LOG_LEVEL_INFO, "abc\n", "I [Gui] abc"},
        {LV_LOG_LEVEL_WARN, "no line end", "W [Gui] no line end"},
        {LV_LOG_LEVEL_ERROR, "x\n", "E [Gui] x"},
        {LV_LOG_LEVEL_TRACE, "trace\n", "D [Gui] trace"},
        {LV_LOG_LEVEL_USER, "user\n", "D [Gui] user"},
        {LV_LOG_LEVEL_INFO, "\n", "I [Gui] "},
        {LV_LOG_LEVEL_INFO, "", "I [Gui] "},
    };
    for(const auto& c : cases) {
        // Each case has a device run of its own, so lines.back() is looked up in a log that holds
        // no earlier case.
        const DeviceRun run = device_run([&] { gui_log_callback(c.level, c.text); });
        const std::vector<std::string> lines = device_log_lines(run.log);
        ASSERT_FALSE(lines.empty()) << c.text;
        EXPECT_EQ(lines.back(), c.line) << "from \"" << c.text << "\"";
    }
}

// What the toolkit itself writes arrives whole.
TEST(GuiLog, TheToolkitsOwnLinesArriveWhole) {
    const DeviceRun run = device_run([] {
        lv_log_register_print_cb(gui_log_callback);
        lv_log_add(LV_LOG_LEVEL_WARN, "Legacy bin image detected: %s", "/ext/a.image");
        // The toolkit keeps this callback in global state, so it is cleared before the run ends
        // and later tests do not log through it.
        lv_log_register_print_cb(nullptr);
    });
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "W [Gui] Legacy bin image detected: /ext/a.image"));
}
