/*
 * Moves a value along the steps counted from min, clamped to the range, and tells whether it
 * moved.
 */
#include "var_item_value.h"

#include "check.h"

// In 64 bits: min + step x n spans more than an int32_t.
bool var_item_value_increment(int32_t* value, int32_t min, int32_t max, uint32_t step) {
    yora_check(value);
    if(step == 0 || *value >= max) return false;
    // With min 0 and step 5, 7 goes to 10; with max 8 it stops at 8.
    int64_t next = (int64_t)min + (int64_t)step * (((int64_t)*value - min) / step + 1);
    *value = next > max ? max : (int32_t)next;
    return true;
}

bool var_item_value_decrement(int32_t* value, int32_t min, int32_t max, uint32_t step) {
    yora_check(value);
    if(step == 0 || *value <= min) return false;
    // The - 1 makes 10 go to 5 rather than stay; 7 goes to 5 as well.
    int64_t next = (int64_t)min + (int64_t)step * (((int64_t)*value - min - 1) / step);
    // Matters for a value that started above max.
    if(next > max) next = max;
    *value = next < min ? min : (int32_t)next;
    return true;
}
