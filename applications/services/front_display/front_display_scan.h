// The front display's row scan: row codes sent in a loop to the row shift
// register, and the synchronisation that starts each frame upload at the same
// point of the scan cycle.
#pragma once
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
// true: the 24 row codes; false: every row off (0x20).
void front_display_scan_output_enable(bool enable);
// At the end of the current scan cycle, then at the next upload compare, the
// scan interrupt sends the vsync (first ten only) and enables the frame DMA.
void front_display_scan_data_sync_enable(void);

#ifdef __cplusplus
}
#endif
