// Kermit packets as a receiver sees them, for tests: a parser of what the
// sender wrote and builders of the receiver's answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WirePacket {
    char type = 0;
    int seq = -1;
    bool extended = false;
    std::vector<uint8_t> data;  // still encoded
    bool check_ok = false;
};

inline uint8_t wire_check(const uint8_t* b, size_t n) {
    uint32_t s = 0;
    for(size_t i = 0; i < n; ++i) s += b[i];
    return uint8_t(((s + ((s >> 6) & 3)) & 63) + 32);
}

// Splits a byte stream into packets (from each SOH to its CR).
inline std::vector<WirePacket> wire_parse(const std::vector<uint8_t>& bytes) {
    std::vector<WirePacket> out;
    for(size_t i = 0; i < bytes.size(); ++i) {
        if(bytes[i] != 0x01 || i + 5 >= bytes.size()) continue;
        const uint8_t* b = &bytes[i];
        WirePacket p;
        p.seq = b[2] - 32;
        p.type = char(b[3]);
        size_t data_at, n;
        if(b[1] == ' ') {
            p.extended = true;
            const size_t lenx = size_t(b[4] - 32) * 95 + size_t(b[5] - 32);
            data_at = 7;
            n = lenx - 1;
            if(i + 8 + n >= bytes.size() + 1) break;
            p.check_ok = b[6] == wire_check(b + 1, 5) && b[7 + n] == wire_check(b + 1, 6 + n) && b[8 + n] == 0x0D;
        } else {
            n = size_t(b[1] - 32) - 3;
            data_at = 4;
            if(i + 5 + n >= bytes.size() + 1) break;
            p.check_ok = b[4 + n] == wire_check(b + 1, 3 + n) && b[5 + n] == 0x0D;
        }
        p.data.assign(b + data_at, b + data_at + n);
        out.push_back(p);
        i += data_at + n + 1;
    }
    return out;
}

// Decodes control prefixing ('#').
inline std::vector<uint8_t> wire_decode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for(size_t i = 0; i < data.size(); ++i) {
        if(data[i] == '#' && i + 1 < data.size()) {
            const uint8_t c = data[++i];
            out.push_back((c & 0x7F) == '#' ? c : uint8_t(c ^ 64));
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

inline std::vector<uint8_t> wire_packet(char type, int seq, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> b = {0x01, uint8_t(data.size() + 3 + 32), uint8_t(seq + 32), uint8_t(type)};
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(wire_check(b.data() + 1, b.size() - 1));
    b.push_back(0x0D);
    return b;
}

// A Send-Init answer: MAXL, then 8 fields, CAPAS (long packets), WINDO, MAXLX.
inline std::vector<uint8_t> wire_init_answer(uint32_t maxl, uint32_t maxlx, size_t extra_fields = 0) {
    std::vector<uint8_t> d = {uint8_t(maxl + 32), '"', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ',
                              uint8_t(maxlx / 95 + 32), uint8_t(maxlx % 95 + 32)};
    d.insert(d.end(), extra_fields, ' ');
    return d;
}
