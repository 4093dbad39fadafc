// A stand-in for the board's stack guard, built as its own static library the way
// the system's is, to show that its strong definition replaces the kernel's default.
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint32_t*>& system_hooks_probe_stack_bases();
