#include "view_device.h"

#include "font_registry.h"
#include "lv_theme_back.h"
#include "lv_theme_front.h"
#include "record.h"

DeviceRun view_device_run(const std::function<void(ViewScreens&)>& body, const ViewDeviceOptions& options) {
    DeviceRunOptions run_options;
    run_options.on_log = options.on_log;
    return device_run(
        [&] {
            static int storage_stand_in;
            yora_record_create("storage", &storage_stand_in);
            ViewScreens screens;
            screens.start();
            font_registry_startup();
            if(options.themes) {
                lv_display_set_theme(screens.display[ViewFront], lv_theme_front_alloc(screens.display[ViewFront]));
                lv_display_set_theme(screens.display[ViewBack], lv_theme_back_alloc(screens.display[ViewBack]));
            }
            body(screens);
            screens.stop();
        },
        run_options);
}
