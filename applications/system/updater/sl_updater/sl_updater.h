// One session with the co-processor's UART bootloader: reset it into the
// bootloader, walk its menu, raise the baud rate, send the image with Kermit
// and wait for its install verdict. Runs on the caller's thread, on an event
// loop of its own, under a silence watchdog and a deadline per step.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

// Indexed by the baud throttle; a throttle past the end is the last row.
extern const SlUpdaterBaudeRate sl_updater_baudrate[6];

typedef struct SlUpdater SlUpdater;

// On the thread that will run the session.
SlUpdater* sl_updater_alloc(void);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
// One whole session; blocks until it ends.
SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);
void sl_updater_free(SlUpdater* updater);
// Where the last run stopped.
Si917BootloaderState sl_updater_get_state(const SlUpdater* updater);

#ifdef __cplusplus
}
#endif
