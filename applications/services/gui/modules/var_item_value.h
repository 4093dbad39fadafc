// The stepping of a variable item's value: from `min` in whole steps,
// never past `max`.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The next step up, at most `max`. False (nothing changes) when the value
// is already at or above `max`, or `step` is 0.
bool var_item_value_increment(int32_t* value, int32_t min, int32_t max, uint32_t step);
// The step below (a value between steps goes to the step under it), at
// least `min`. False when the value is already at or below `min`, or
// `step` is 0.
bool var_item_value_decrement(int32_t* value, int32_t min, int32_t max, uint32_t step);

#ifdef __cplusplus
}
#endif
