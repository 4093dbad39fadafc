// A toolkit file driver (drive C, 5120-byte read cache like the device's)
// over host files, so tests can hand the toolkit files that tools wrote.
#pragma once

void host_fs_driver_register(void);
