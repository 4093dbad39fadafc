// Golden images: a rendered frame compared pixel for pixel with a PNG in
// tests/platform/toolkit/golden. A mismatch (or a missing reference) fails
// the running test and writes NAME.actual.png and NAME.diff.png (changed
// pixels red on a dimmed copy of the reference) into the build's
// golden_out folder. References are written only when the environment has
// YORA_UPDATE_GOLDEN=1.
#pragma once
#include <stdint.h>

#include <string>

#include "lv_image_format.h"

// `pixels` in RGB888 (blue, green, red bytes) or L8, rows of `stride` bytes.
void expect_golden(const std::string& name, const uint8_t* pixels, int width, int height, int stride,
                   lv_color_format_t cf);
// The same for a PNG file someone else wrote (a simulator's snapshot), in
// the channels it has.
void expect_golden_png(const std::string& name, const std::string& png);
