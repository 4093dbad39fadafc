// A stand-in for the board's kernel hooks (stack guard, idle memory, tick handler),
// built as its own static library the way the system's are, to show that their
// strong definitions replace the kernel's defaults.
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint32_t*>& system_hooks_probe_stack_bases();
uint64_t& system_hooks_probe_ticks();
