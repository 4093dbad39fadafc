// The image's tables. Services join by adding their row here, in start order.
#include "applications.h"
#include "back_display.h"
#include "font_registry.h"
#include "front_display.h"
#include "gui.h"
#include "power.h"
#include "storage_srv.h"
#include "update_executor.h"

extern "C" {

// Each row gets its own thread and nothing waits between rows, so a service cannot assume that an
// earlier one is ready, only that it was started.
const CorvaneInternalApplication CORVANE_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, CorvaneInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, CorvaneInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, CorvaneInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, CorvaneInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, CorvaneInternalApplicationFlagDefault},
    {update_executor_srv, "UpdateExecutorSvc", "update_executor", 2048, CorvaneInternalApplicationFlagDefault},
};
// Counted here because the header declares the array without a size, so sizeof works only beside
// the definition.
const size_t CORVANE_SERVICES_COUNT = sizeof(CORVANE_SERVICES) / sizeof(CORVANE_SERVICES[0]);

// Started after the services. Each hook's thread keeps a pointer to its row, so rows must have
// static lifetime.
const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[] = {
    {font_registry_startup, 1024},
};
const size_t CORVANE_ON_SYSTEM_START_COUNT = sizeof(CORVANE_ON_SYSTEM_START) / sizeof(CORVANE_ON_SYSTEM_START[0]);

}  // extern "C"
