// The wireless co-processor of a simulated run: the bootloader model at the
// far end of USART2 (reset on PA4, boot select on PC7), and what it installed
// kept as files. Attach after the pins were reset (sim_power_attach).
#pragma once
#include <string>

#include "coprocessor_bootloader_model.h"
#include "usart_model.h"

class SimCoprocessor {
public:
    explicit SimCoprocessor(const CoprocessorFaults& faults, const CoprocessorConfig& config = {});
    ~SimCoprocessor();
    SimCoprocessor(const SimCoprocessor&) = delete;
    SimCoprocessor& operator=(const SimCoprocessor&) = delete;

    // Writes the last radio stack (wireless image slot 0) whose install
    // succeeded as DIR/nwp.rps and the last firmware (M4 image slot 1) as
    // DIR/m4.rps, byte for byte as received; an image never installed
    // leaves its file alone. False with `error` set when a file cannot be written.
    bool save_installed(const std::string& dir, std::string* error) const;
    // Unwires USART2 and the pins and frees the models (save first).
    void detach();
    const CoprocessorModel* model() const { return model_; }

private:
    UsartModel* line_ = nullptr;
    CoprocessorModel* model_ = nullptr;
};
