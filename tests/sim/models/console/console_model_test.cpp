// How the console's far end closes a log line the run cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_model.h"

namespace {

void to_string(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// A line cut inside a colour sequence must not swallow the host's next
// character as the sequence's end, nor leave the terminal coloured: the
// escape starts afresh and resets the colours before the line break.
TEST(ConsoleModel, EndLineClosesOnlyALineTheRunCutShort) {
    const struct {
        const char* sent;
        const char* after;
    } cases[] = {
        {"", ""},
        {"12 [I][Power] Running\r\n", "12 [I][Power] Running\r\n"},
        {"12 [I][Power] Runn", "12 [I][Power] Runn\33[0m\r\n"},
        {"12 \33[0;32m[I][Power] \33[0", "12 \33[0;32m[I][Power] \33[0\33[0m\r\n"},
        {"12 [I][Power] Running\r", "12 [I][Power] Running\r\n"},
    };
    for(const auto& c : cases) {
        std::string out;
        ConsoleModelConfig config{0, to_string, &out};
        console_model_configure(&config);
        console_model_write(reinterpret_cast<const uint8_t*>(c.sent), std::strlen(c.sent));
        console_model_end_line();
        EXPECT_EQ(out, c.after) << c.sent;
        console_model_end_line();  // once closed, nothing more
        EXPECT_EQ(out, c.after) << c.sent;
    }
    console_model_configure(nullptr);
}
