// What every kernel benchmark does around its workload: a fresh kernel with a
// device-time limit, and the wall time the run took.
#pragma once
#include <chrono>

#include "sim_kernel.h"
#include "task.h"

inline void bench_reset(double device_seconds) {
    SimKernelConfig config = sim_kernel_config_default();
    config.time_limit_ns = SimTimeNs(device_seconds * 1e9);
    sim_kernel_reset(&config);
}

// Runs the scheduler until the run ends; wall seconds it took.
inline double bench_run() {
    auto wall0 = std::chrono::steady_clock::now();
    vTaskStartScheduler();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
}
