// Stepping a variable item's value: whole steps from its minimum, never
// past either end, and a step of 0 changes nothing.
#include <gtest/gtest.h>

#include "var_item_value.h"

namespace {

struct Step {
    int32_t min, max;
    uint32_t step;
    int32_t value;
    bool changed;
    int32_t after;
};

TEST(VarItemValue, IncrementStepsFromTheMinimumAndStopsAtTheMaximum) {
    const Step cases[] = {
        {0, 10, 1, 4, true, 5},
        {0, 10, 3, 4, true, 6},   // between steps: to the next one
        {0, 10, 3, 9, true, 10},  // 12 would pass the maximum
        {-5, 5, 4, -5, true, -1},
        {0, 10, 3, 10, false, 10},
        {0, 10, 0, 4, false, 4},  // a step of 0 would divide by 0
        {INT32_MIN, INT32_MAX, 0x80000000u, 0, true, INT32_MAX},
    };
    for(const Step& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " step " << c.step << " from " << c.value);
        int32_t v = c.value;
        EXPECT_EQ(var_item_value_increment(&v, c.min, c.max, c.step), c.changed);
        EXPECT_EQ(v, c.after);
    }
}

TEST(VarItemValue, DecrementGoesToTheStepBelowAndStopsAtTheMinimum) {
    const Step cases[] = {
        {0, 10, 1, 5, true, 4},
        {0, 10, 3, 7, true, 6},  // between steps: to the one under it
        {0, 10, 3, 6, true, 3},
        {0, 10, 3, 10, true, 9},
        {0, 10, 3, 0, false, 0},
        {0, 10, 0, 4, false, 4},
        {INT32_MIN, INT32_MAX, 1, INT32_MIN + 1, true, INT32_MIN},
    };
    for(const Step& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " step " << c.step << " from " << c.value);
        int32_t v = c.value;
        EXPECT_EQ(var_item_value_decrement(&v, c.min, c.max, c.step), c.changed);
        EXPECT_EQ(v, c.after);
    }
}

}  // namespace
