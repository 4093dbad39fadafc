/*
 * Connects a co-processor model to USART2 and writes the images it took in to files. The
 * constructor makes the line first and the model on top of it; detach undoes this in reverse and
 * leaves both pointers null. save_installed reads the model, so it has to run before detach.
 */
#include "sim_coprocessor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chip_usart_host.h"

SimCoprocessor::SimCoprocessor(const CoprocessorFaults& faults, const CoprocessorConfig& config) {
    line_ = usart_model_alloc(chip_usart_host_port_config(ChipUsart2));
    chip_usart_host_attach(ChipUsart2, line_);
    CoprocessorConfig with_faults = config;
    with_faults.faults = faults;
    model_ = coprocessor_model_alloc(line_, with_faults);
}

SimCoprocessor::~SimCoprocessor() {
    detach();
}

void SimCoprocessor::detach() {
    // Makes a second call harmless, as when the destructor follows an explicit detach.
    if(!line_) return;
    chip_usart_host_attach(ChipUsart2, nullptr);
    coprocessor_model_free(model_);
    usart_model_free(line_);
    model_ = nullptr;
    line_ = nullptr;
}

bool SimCoprocessor::save_installed(const std::string& dir, std::string* error) const {
    const CoprocessorImage* last[2] = {nullptr, nullptr};  // stack, firmware
    for(const CoprocessorImage& image : coprocessor_model_images(model_)) {
        // Later images replace earlier ones, so the last success of each kind remains.
        if(image.reported_success) last[image.stack ? 0 : 1] = &image;
    }
    const char* const names[2] = {"nwp.rps", "m4.rps"};
    for(int i = 0; i < 2; i++) {
        if(!last[i]) continue;
        const std::string path = dir + "/" + names[i];
        FILE* f = std::fopen(path.c_str(), "wb");
        const size_t size = last[i]->bytes.size();
        const bool written = f && std::fwrite(last[i]->bytes.data(), 1, size, f) == size;
        // Kept because fclose may change errno before the message is built.
        const int saved_errno = errno;
        const bool closed = f && std::fclose(f) == 0;
        if(!written || !closed) {
            *error = path + ": cannot be written (" + std::strerror(f ? saved_errno : errno) + ")";
            return false;
        }
    }
    return true;
}
