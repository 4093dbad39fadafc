// Binds the chip's flash calls (chip_flash.h) to a flash controller model on
// the host. Every register access and store costs CPU time on the device
// clock, so a driver's polling loop moves time on and its time-outs fire.
#pragma once
#include "flash_model.h"

// The model the flash calls reach; null detaches. Calls without a model are a
// wiring mistake and abort with a message.
void chip_flash_host_attach(FlashModel* model);
FlashModel* chip_flash_host_model();

// The option-byte reload resets the chip. Set as the model's on_reset, this
// ends the run on the simulated CPU as restarted, the way the chip restarts;
// a test or the simulator then boots again on the same model.
void chip_flash_host_restart_device(void* context);

// CPU time one register access or word store costs (default 100 ns, a few
// bus cycles plus the loop around it).
void chip_flash_host_set_access_ns(SimTimeNs ns);

// How often the instruction cache was invalidated since the model was attached.
uint32_t chip_flash_host_icache_invalidations();
