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

// CRC-16/KERMIT (reflected 0x1021, initial 0; "123456789" gives 0x2189).
inline uint16_t wire_crc16(const uint8_t* b, size_t n) {
    uint16_t crc = 0;
    for(size_t i = 0; i < n; ++i) {
        crc ^= b[i];
        for(int k = 0; k < 8; ++k) crc = uint16_t(crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return crc;
}

// The block check characters of type 1 or 3 over `n` bytes.
inline std::vector<uint8_t> wire_block_check(const uint8_t* b, size_t n, int type) {
    if(type != 3) return {wire_check(b, n)};
    const uint16_t crc = wire_crc16(b, n);
    return {uint8_t(((crc >> 12) & 0x0F) + 32), uint8_t(((crc >> 6) & 0x3F) + 32), uint8_t((crc & 0x3F) + 32)};
}

// Splits a byte stream into packets (from each SOH to its CR). `block_check`
// is the type agreed for every packet but the Send-Init, which is type 1.
inline std::vector<WirePacket> wire_parse(const std::vector<uint8_t>& bytes, int block_check = 1) {
    std::vector<WirePacket> out;
    for(size_t i = 0; i < bytes.size(); ++i) {
        if(bytes[i] != 0x01 || i + 5 >= bytes.size()) continue;
        const uint8_t* b = &bytes[i];
        WirePacket p;
        p.seq = b[2] - 32;
        p.type = char(b[3]);
        const int type = p.type == 'S' ? 1 : block_check;
        const size_t c = type == 3 ? 3 : 1;
        size_t data_at, n;
        if(b[1] == ' ') {
            p.extended = true;
            const size_t lenx = size_t(b[4] - 32) * 95 + size_t(b[5] - 32);
            data_at = 7;
            n = lenx - c;
            if(i + 7 + n + c >= bytes.size() + 1) break;
            p.check_ok = b[6] == wire_check(b + 1, 5) && b[7 + n + c] == 0x0D &&
                         std::vector<uint8_t>(b + 7 + n, b + 7 + n + c) == wire_block_check(b + 1, 6 + n, type);
        } else {
            n = size_t(b[1] - 32) - 2 - c;
            data_at = 4;
            if(i + 4 + n + c >= bytes.size() + 1) break;
            p.check_ok = b[4 + n + c] == 0x0D &&
                         std::vector<uint8_t>(b + 4 + n, b + 4 + n + c) == wire_block_check(b + 1, 3 + n, type);
        }
        p.data.assign(b + data_at, b + data_at + n);
        out.push_back(p);
        i += data_at + n + c;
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

inline std::vector<uint8_t> wire_packet(char type, int seq, const std::vector<uint8_t>& data = {},
                                       int block_check = 1) {
    const size_t c = block_check == 3 ? 3 : 1;
    std::vector<uint8_t> b = {0x01, uint8_t(data.size() + 2 + c + 32), uint8_t(seq + 32), uint8_t(type)};
    b.insert(b.end(), data.begin(), data.end());
    const std::vector<uint8_t> check = wire_block_check(b.data() + 1, b.size() - 1, block_check);
    b.insert(b.end(), check.begin(), check.end());
    b.push_back(0x0D);
    return b;
}

// A Send-Init answer: MAXL, then 8 fields, CAPAS (long packets), WINDO, MAXLX.
inline std::vector<uint8_t> wire_init_answer(uint32_t maxl, uint32_t maxlx, size_t extra_fields = 0,
                                            char block_check = '1') {
    std::vector<uint8_t> d = {uint8_t(maxl + 32), '"', ' ', '@', '-', '#', 'N', uint8_t(block_check), ' ', '"', ' ',
                              uint8_t(maxlx / 95 + 32), uint8_t(maxlx % 95 + 32)};
    d.insert(d.end(), extra_fields, ' ');
    return d;
}
