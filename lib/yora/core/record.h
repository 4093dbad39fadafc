// The record registry: services publish their object under a fixed name
// and others open it by name. An open waits until the name is created, so
// start order only decides who waits. Threads only.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void yora_record_init(void);

// A name is created once; the registry keeps its own copy of the name.
void yora_record_create(const char* name, void* data);
// Waits without limit.
void* yora_record_open(const char* name);
// Null when `timeout` ticks pass before the name is created.
void* yora_record_open_ex(const char* name, uint32_t timeout);
// One close per open; closing more is fatal.
void yora_record_close(const char* name);

// Withdraws a created name: openers from now on wait for a new create, and
// the call blocks until every holder has closed its open (a holder must not
// destroy a name it still holds). Afterwards the name may be created again.
// False, and nothing changes, when the name is not created now.
bool yora_record_destroy(const char* name);

// Whether the name has been created.
bool yora_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
