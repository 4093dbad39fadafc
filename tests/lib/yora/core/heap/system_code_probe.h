// A few allocations made from inside a system library, so a test can see
// where the build's binding sends them.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* system_code_probe_new(void);              // a 64-byte object with new
void system_code_probe_delete(void* object);
void* system_code_probe_new_array(size_t size); // new uint8_t[size]
void system_code_probe_delete_array(void* array);
char* system_code_probe_strdup(const char* s);
void system_code_probe_free(void* ptr);

#ifdef __cplusplus
}
#endif
