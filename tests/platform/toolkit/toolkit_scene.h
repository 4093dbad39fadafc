// A scene with something of everything the renderer does (rounded and
// bordered box, translucent gradient, text in the fixture font, a bar), so
// frames drawn on different threads can be held against one reference.
#pragma once
#include "lvgl.h"

void toolkit_scene_build(lv_display_t* disp);
