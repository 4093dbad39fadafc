// A USART's far end on a host terminal (a pty such as socat makes, or a
// serial device): the bytes the device sends are written to it as they
// reach the end of the line, and what it reads comes back to the device as
// the peer's bytes. The line follows the device's rate (a pty has none).
// Only for a run in real time that waits for outside input.
#pragma once
#include <memory>
#include <string>

#include "chip_usart.h"

class SimUsartPty {
public:
    // Opens `path` (raw, no controlling terminal) and attaches it to `port`;
    // null with `error` set when it cannot be opened.
    static std::unique_ptr<SimUsartPty> open(ChipUsart port, const std::string& path, std::string* error);
    ~SimUsartPty();
    SimUsartPty(const SimUsartPty&) = delete;
    SimUsartPty& operator=(const SimUsartPty&) = delete;

    struct Impl;

private:
    explicit SimUsartPty(Impl* impl) : impl_(impl) {}
    Impl* impl_;
};
