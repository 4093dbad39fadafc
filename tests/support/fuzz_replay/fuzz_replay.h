// libFuzzer's driver entry, for builds without libFuzzer: runs the callback
// once on an empty input and once on every file named on the command line
// or found in a folder named there (folders that do not exist are skipped,
// arguments starting with '-' are libFuzzer's options and ignored). Calls
// LLVMFuzzerInitialize first where the target has one, and ends the process
// once every input ran, as libFuzzer does.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));
