// What the host's stand-in for the QEMU board saw of a conformance run.
#pragma once
#include <string>

const std::string& conformance_board_output();
int conformance_board_verdict();   // 1 passed, 0 failed, -1 no verdict
void kernel_conformance_start();   // tests/qemu/kernel/kernel_conformance.cpp
