// The registry's counters of one name, for diagnostics and tests.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t holders_count;
    uint16_t pending_count;
    uint16_t waiting_count;
} YoraRecordCounts;

// False when the registry has no entry of that name.
bool yora_record_get_counts(const char* name, YoraRecordCounts* counts);

#ifdef __cplusplus
}
#endif
