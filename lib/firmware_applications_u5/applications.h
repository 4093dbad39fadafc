// The services and startup hooks the image launches from "Init", and the
// start-up sequence that launches them. The tables are defined apart from
// the sequence so tests can start their own.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "thread.h"
#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CorvaneInternalApplicationFlagDefault = 0,
    CorvaneInternalApplicationFlagInsomniaSafe = 1,
} CorvaneInternalApplicationFlag;

typedef struct {
    YoraThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    CorvaneInternalApplicationFlag flags;
} CorvaneInternalApplication;

typedef void (*CorvaneInternalOnStartHookCallback)(void);

typedef struct {
    CorvaneInternalOnStartHookCallback callback;
    size_t stack_size;
} CorvaneInternalOnStartHook;

// Start order is table order.
extern const CorvaneInternalApplication CORVANE_SERVICES[];
extern const size_t CORVANE_SERVICES_COUNT;
extern const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[];
extern const size_t CORVANE_ON_SYSTEM_START_COUNT;

// Banner, boot mode, services, hooks, "Startup complete".
void corvane_init(void);
void corvane_print_version(const char* target, const Version* version);
void corvane_init_services(void);
void run_all_services(void);
void run_service(const CorvaneInternalApplication* app);
void run_all_startup_hooks(void);
void run_startup_hook(const CorvaneInternalOnStartHook* hook);

#ifdef __cplusplus
}
#endif
