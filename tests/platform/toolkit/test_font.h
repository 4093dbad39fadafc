// A fixture font for render tests: every printable ASCII letter is a 3 x 5
// box of its own bit pattern (a space is blank), 1 pixel apart, line
// height 7 with the base line 1 above the bottom.
#pragma once
#include "lv_font.h"

extern const lv_font_t toolkit_test_font;
