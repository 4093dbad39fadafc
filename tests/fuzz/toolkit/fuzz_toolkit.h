// What the toolkit's fuzz targets share: the toolkit started once on two
// displays like the device's (front 72 x 16 RGB888, back 160 x 80 L8), a
// file driver on drive C over one in-memory file of exactly the input's
// bytes, and the toolkit's log lines of the current input.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lvgl.h"

// Once, from LLVMFuzzerInitialize.
void fuzz_toolkit_init(void);
// The file every path on drive C opens from now on.
void fuzz_toolkit_set_file(const uint8_t* data, size_t size);
// Whether every file the toolkit opened was closed again.
bool fuzz_toolkit_files_closed(void);
lv_display_t* fuzz_toolkit_front(void);
lv_display_t* fuzz_toolkit_back(void);
// Lines the toolkit logged since the last call.
std::vector<std::string> fuzz_toolkit_take_log(void);
