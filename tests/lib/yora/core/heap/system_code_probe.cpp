/*
 * Runs new, new[], strdup and their releases behind C functions, so the caller's own code never
 * names the allocator. Memory goes back through the wrapper that matches how it was obtained.
 */
#include "system_code_probe.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {
struct Object {
    uint64_t words[8];
};
}  // namespace

extern "C" {

void* system_code_probe_new(void) {
    return new Object;
}

void system_code_probe_delete(void* object) {
    delete static_cast<Object*>(object);
}

void* system_code_probe_new_array(size_t size) {
    return new(std::nothrow) uint8_t[size];
}

void system_code_probe_delete_array(void* array) {
    delete[] static_cast<uint8_t*>(array);
}

char* system_code_probe_strdup(const char* s) {
    return strdup(s);
}

void system_code_probe_free(void* ptr) {
    free(ptr);
}

}  // extern "C"
