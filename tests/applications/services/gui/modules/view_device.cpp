/*
 * Runs a test body inside a device run, with a host directory serving as the card. The storage is
 * made before the run and freed after it. Inside, the order matters: the storage record comes
 * before the file driver and the font registry, and the themes come after the registry because
 * they take their fonts from it.
 */
#include "view_device.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "font_registry.h"
#include "kernel.h"
#include "host_dir_storage.h"
#include "lv_storage_fs_driver.h"
#include "lv_theme_back.h"
#include "lv_theme_front.h"
#include "record.h"
#include "storage.h"

DeviceRun view_device_run(const std::function<void(ViewScreens&)>& body, const ViewDeviceOptions& options) {
    std::string root = options.card_dir;
    if(root.empty()) {
        // The process id keeps test processes that run side by side apart; a second run in one
        // process gets the same directory.
        root = testing::TempDir() + "view_card_" + std::to_string(getpid());
        EXPECT_EQ(system(("mkdir -p " + root).c_str()), 0);
    }
    Storage* storage = host_dir_storage_alloc(HostDirStorageConfig{.root = root});
    DeviceRunOptions run_options;
    run_options.on_log = options.on_log;
    DeviceRun run = device_run(
        [&] {
            yora_record_create(RECORD_STORAGE, storage);
            ViewScreens screens;
            screens.start(false);
            lv_tick_set_cb(yora_get_tick);  // the device clock
            lv_storage_driver_init();
            font_registry_startup();
            if(options.themes) {
                lv_display_set_theme(screens.display[ViewFront], lv_theme_front_alloc(screens.display[ViewFront]));
                lv_display_set_theme(screens.display[ViewBack], lv_theme_back_alloc(screens.display[ViewBack]));
            }
            body(screens);
            screens.stop();
        },
        run_options);
    host_dir_storage_free(storage);
    return run;
}
