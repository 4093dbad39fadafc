// Entry points of the storage service for the service table and for tests.
#pragma once
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// The "StorageSrv" thread body: never returns.
int32_t storage_srv(void* p);
// Builds the object and mounts the card; blocks until the "power" record exists.
Storage* storage_app_alloc(void);

#ifdef __cplusplus
}
#endif
