// Runs libFuzzer's loop on a thread of the simulated device, for readers that
// need the kernel and the storage record (the session file, the update
// validation). The target links libFuzzer without its main.
#pragma once
#include <cstddef>
#include <cstdint>

// Boots the simulated CPU with the storage record over fuzz_storage() and the
// runtime of fuzz_init_runtime(), hands every input to one_input on the thread
// "Fuzzer", and returns libFuzzer's status once the loop ends.
int fuzz_run_on_device(int argc, char** argv, int (*one_input)(const uint8_t* data, size_t size));
