// A device on a simulated I2C bus, as the controller model sees it: one call
// per bus event, in bus order. The controller spends the bit times; a target
// only answers. Addresses are 7-bit.
#pragma once
#include <cstdint>

class I2cTarget {
public:
    virtual ~I2cTarget() = default;
    // A start (or repeated start) addressed to this device; true to acknowledge.
    virtual bool i2c_start(bool read) = 0;
    // A byte written by the controller; true to acknowledge.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte the controller reads.
    virtual uint8_t i2c_read() = 0;
    virtual void i2c_stop() = 0;
    // True while the device holds SDA low: the bus stays busy and no transfer
    // can make progress.
    virtual bool i2c_holds_bus() const { return false; }
};
