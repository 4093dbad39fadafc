// The graphics toolkit: every public header.
#pragma once
#include "lv_types.h"
#include "lv_image_format.h"
#include "lv_style.h"
#include "lv_obj.h"
#include "lv_draw.h"
#include "lv_font.h"
#include "lv_display.h"
#include "lv_theme.h"
#include "lv_label.h"
#include "lv_timer.h"
#include "lv_os.h"
