// The wireless co-processor's UART bootloader as the device meets it on
// USART2: held in reset on PA4, it samples its boot-select line PC7 (SWO)
// when released; with SWO low it starts its bootloader, which prints
// "Enter 'U'", shows its menu on 'U', lists and switches its baud rate
// ('b', then a choice; it expects 0x55 at the new rate), asks for the image
// type and slot, and receives the image with its own Kermit receiver. It
// then takes its install time and reports "Upgradation Successful" or
// "Upgradation Failed". Every image received is kept as bytes.
//
// The receiver follows the Kermit protocol on its own terms: it answers
// Send-Init with its own parameters (the CRC-16 block check when the sender
// proposes it and the receiver is configured to take it, else type 1), refuses a long packet above its MAXLX,
// answers a bad packet with a NAK or by repeating its last ACK (switchable:
// real receivers differ), and NAKs after its timeout of silence.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_device.h"
#include "usart_model.h"

struct CoprocessorFaults {
    bool silent = false;              // prints nothing at all
    bool garbage = false;             // noise before every text it prints
    bool split_prompts = false;       // every text in pieces of 3 bytes, 2 ms apart
    bool joined_prompts = false;      // the rate confirmation and the next prompt in one write
    uint32_t prompt_delay_ms = 100;   // from release of reset to "Enter 'U'" (a late one: raise it)
    // Line faults during the transfer, counted over the transfer's bytes in
    // each direction (0: none): towards the bootloader a bit flipped in every
    // N-th byte, every N-th byte lost, every N-th byte arriving twice; from it
    // the same for its answers.
    uint32_t flip_every = 0;
    uint32_t drop_every = 0;
    uint32_t duplicate_every = 0;
    uint32_t answer_flip_every = 0;
    uint32_t answer_drop_every = 0;
    // Restarts by itself (back to "Enter 'U'" at 115200 baud, the transfer
    // lost) once it has taken that many good packets of a transfer (0: never).
    uint32_t reboot_after_packets = 0;
    // The faults hold for the first N starts of its bootloader and then go
    // away, as a passing disturbance does (0: for every start).
    uint32_t faulty_sessions = 0;
    bool install_fails = false;
    bool chatty_install = false;      // prints a progress line every 100 ms while installing
    bool ignores_rate_change = false; // answers nothing once it has switched rate
    // The fastest rate it reads reliably: above it every byte it receives
    // arrives damaged (0: no limit), the reason lower rates exist.
    uint32_t max_readable_baud = 0;
};

struct CoprocessorConfig {
    uint32_t install_ms = 5000;
    uint32_t max_ext_packet_length = 4096;  // its MAXLX
    bool nak_on_bad_packet = true;           // false: repeats the last ACK
    uint32_t receive_timeout_ms = 2000;
    // Its own check of an image before it installs it: the last 4 bytes are
    // the CRC-32 (little-endian) of the rest; one that fails is answered
    // "Upgradation Failed" and not kept as installed.
    bool checks_image_crc = false;
    // Agrees to the CRC-16 block check (type 3) when Send-Init proposes it;
    // false: answers type 1 whatever is proposed, as a receiver that knows
    // only the 6-bit sum does.
    bool takes_crc_block_check = false;
    CoprocessorFaults faults;
};

struct CoprocessorImage {
    bool stack;  // radio stack (slot chosen after 'B') rather than application firmware
    std::vector<uint8_t> bytes;
    bool reported_success;
};

struct CoprocessorModel;

// Takes the far end of `line` and listens to PA4 and PC7.
CoprocessorModel* coprocessor_model_alloc(UsartModel* line, const CoprocessorConfig& config);
void coprocessor_model_free(CoprocessorModel* model);
void coprocessor_model_set_faults(CoprocessorModel* model, const CoprocessorFaults& faults);

// Every image it received whole (B packet taken), in order, with the outcome
// it reported: `reported_success` is what it said, after its own check.
const std::vector<CoprocessorImage>& coprocessor_model_images(const CoprocessorModel* model);
// Device time of every good packet it took, over all transfers (the power-cut
// sweep cuts at each).
const std::vector<SimTimeNs>& coprocessor_model_packet_times(const CoprocessorModel* model);
// Releases from reset so far into the bootloader and into normal start.
uint32_t coprocessor_model_bootloader_starts(const CoprocessorModel* model);
uint32_t coprocessor_model_normal_starts(const CoprocessorModel* model);
// How long the last reset pulse lasted, and how long SWO stayed low after the
// last release into the bootloader.
SimTimeNs coprocessor_model_last_reset_low_ns(const CoprocessorModel* model);
SimTimeNs coprocessor_model_last_swo_hold_ns(const CoprocessorModel* model);
// Long packets refused for exceeding its MAXLX; bad packets answered.
uint32_t coprocessor_model_limit_violations(const CoprocessorModel* model);
uint32_t coprocessor_model_bad_packets(const CoprocessorModel* model);
// Everything it printed and everything it received (as read at its rate).
const std::string& coprocessor_model_output(const CoprocessorModel* model);
