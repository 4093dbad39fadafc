// How this device's volumes sit on the card, and the fixed file time stamp.
#include "diskio.h"
#include "ff.h"

// "0:" is the backup partition, "1:" the data partition, both on the card.
extern "C" const PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// The device keeps no calendar for files: every entry gets 2024-01-01 00:00.
extern "C" DWORD get_fattime(void) {
    return (DWORD)(2024 - 1980) << 25 | (DWORD)1 << 21 | (DWORD)1 << 16;
}
