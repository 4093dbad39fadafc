// The image's tables. Services join by adding their row here, in start order;
// no service exists in this build yet.
#include "applications.h"

extern "C" {

const CorvaneInternalApplication CORVANE_SERVICES[] = {};
const size_t CORVANE_SERVICES_COUNT = sizeof(CORVANE_SERVICES) / sizeof(CORVANE_SERVICES[0]);

const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[] = {};
const size_t CORVANE_ON_SYSTEM_START_COUNT = sizeof(CORVANE_ON_SYSTEM_START) / sizeof(CORVANE_ON_SYSTEM_START[0]);

}  // extern "C"
