// The update session file: which of the staged components the main firmware
// asked this run to install. Any problem with the file means "install all".
#pragma once
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SESSION_CONFIG_PATH "/ext/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

// Fills all four choices (true where the file has no JSON boolean for one)
// and writes the file back with every key present. False when the file could
// not be opened, read or written back; the choices are usable in every case.
bool updater_session_config_load(UpdaterSessionConfig* config);

// True when the file is gone afterwards (removed, or it never existed).
bool updater_session_config_delete(void);

#ifdef __cplusplus
}
#endif
