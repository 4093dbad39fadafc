// Binds the I2C1 controller calls (chip_i2c.h) to a controller model on the
// host with devices attached to its bus. Register accesses cost CPU time; a
// status poll that cannot change before the next bit time passes moves the
// device clock there, so a driver's wait costs the wire's time, not the host's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "i2c_target.h"
#include "sim_device.h"

// Devices answer at their 7-bit address; null detaches. Detaching everything
// and resetting the controller is chip_i2c_host_reset().
void chip_i2c_host_attach(uint8_t address7, I2cTarget* target);
void chip_i2c_host_reset();

// Bus time of one bit (default 2500 ns: 400 kHz).
void chip_i2c_host_set_bit_ns(SimTimeNs ns);

// Every CR2 write that started or continued a transfer, as written, for tests
// that look at how a transfer was cut into chunks.
const std::vector<uint32_t>& chip_i2c_host_cr2_log();
