// An operating-system layer for the toolkit on the simulated device's core
// runtime: threads, a normal mutex and a one-shot signal on thread flags,
// with the render thread switched off or on per run (off: the toolkit
// draws on the thread that refreshes, as with toolkit_os_inline.cpp).
#pragma once

// Whether the next lv_init gets its render thread.
void toolkit_os_device_set_threads(bool on);
