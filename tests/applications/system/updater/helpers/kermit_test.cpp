// The Kermit sender against a scripted receiver: packets and encodings on
// the wire, the peer's parameters, answers out of the ordinary, and the
// faults a real link brings (lost ACKs, NAK storms, short limits, read errors).
#include <gtest/gtest.h>

#include <climits>

#include "device_run.h"
#include "kermit.h"
#include "kermit_wire.h"

namespace {

// Plays file, serial line and receiver in memory. The sender calls read and send with the Harness
// as context, and ack_all or a test feeds it the answers. The Kermit gets pointers to io and to
// the Harness, so the object must stay in place until stop.
struct Harness {
    std::vector<uint8_t> file;
    size_t position = 0;
    size_t fail_read_after = SIZE_MAX;  // a read from this offset on fails
    std::vector<uint8_t> wire;
    std::vector<WirePacket> sent;  // each send is one packet
    size_t answered = 0;  // packets of `sent` already answered
    Kermit* kermit = nullptr;
    KermitIo io{read, send};
    int block_check = 1;  // agreed in the Send-Init answer, for what follows it

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* h = static_cast<Harness*>(context);
        // A negative count reports a failure, while 0 means the end of the file. Only the starting
        // offset is tested, so a read that begins below the limit may run past it.
        if(h->position >= h->fail_read_after) return -1;
        const size_t n = std::min(length, h->file.size() - h->position);
        std::copy_n(h->file.begin() + long(h->position), n, buffer);
        h->position += n;
        return int32_t(n);
    }
    static int32_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* h = static_cast<Harness*>(context);
        h->wire.insert(h->wire.end(), buffer, buffer + length);
        // Each block is parsed at once under the check type in force now, so block_check must be
        // changed before the feed that makes the sender write under the new type.
        const auto packets = wire_parse(std::vector<uint8_t>(buffer, buffer + length), h->block_check);
        h->sent.insert(h->sent.end(), packets.begin(), packets.end());
        return int32_t(length);
    }
    void start() {
        kermit = kermit_alloc(&io, this);
        EXPECT_TRUE(kermit_start(kermit, 2));
    }
    void stop() { kermit_free(kermit); }
    const std::vector<WirePacket>& packets() const { return sent; }
    bool feed(const std::vector<uint8_t>& bytes) { return kermit_feed_serial_data(kermit, bytes.data(), bytes.size()); }
    // ACKs each packet as it comes (the Send-Init with `init`), until done or a failure.
    bool ack_all(const std::vector<uint8_t>& init) {
        // The guard bounds the loop should the sender go on producing packets without finishing.
        for(int guard = 0; guard < 100000 && kermit_is_active(kermit); ++guard) {
            // Nothing new since the last answer means the sender has stalled, and another ACK
            // would have no packet to answer.
            if(sent.size() == answered) return false;
            const WirePacket p = sent.back();
            // Set before the feed, because the feed itself usually makes the sender append its
            // next packet, which must count as unanswered.
            answered = sent.size();
            const bool init_answer = p.type == 'S';
            const std::vector<uint8_t> ack = wire_packet('Y', p.seq, init_answer ? init : std::vector<uint8_t>{}, block_check);
            // The ACK above was built with the old type, since the answer to Send-Init still uses
            // it. The switch comes before the feed, whose reply already carries the new check.
            // Field 7 holds the peer's choice: '3' gives the CRC, anything else type 1.
            if(init_answer && init.size() > 7) block_check = init[7] == '3' ? 3 : 1;
            if(!feed(ack)) return false;
        }
        return !kermit_is_active(kermit);
    }
    // Rebuilds the file as a receiver would. A D packet with the same number as the D before it is
    // a retransmission and is dropped; comparing with just the last one is enough, as a number
    // returns only after 64 packets.
    std::vector<uint8_t> received_file() const {
        std::vector<uint8_t> out;
        int last_seq = -1;
        for(const WirePacket& p : packets()) {
            if(p.type != 'D' || p.seq == last_seq) continue;
            last_seq = p.seq;
            const auto d = wire_decode(p.data);
            out.insert(out.end(), d.begin(), d.end());
        }
        return out;
    }
};

// One letter per packet in sending order, so a whole exchange can be compared with a string such
// as "SFDZB".
std::string types_of(const std::vector<WirePacket>& packets) {
    std::string s;
    for(const auto& p : packets) s += p.type;
    return s;
}

void expect_clean_wire(const std::vector<WirePacket>& packets) {
    for(const WirePacket& p : packets) {
        EXPECT_TRUE(p.check_ok) << p.type << p.seq;
        for(uint8_t c : p.data) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "raw control byte in " << p.type << p.seq;
    }
}

}  // namespace

TEST(Kermit, EncodesControlPrefixAndHighBytesAsTheProtocolWants) {
    const std::vector<uint8_t> file = {0x0D, 0x7F, '#', 0x85, 0xFF, 'A', 0x00, 0x9F};
    // A control byte becomes '#' and the byte with bit 6 flipped: 0x0D gives 'M' (0x4D), 0x7F
    // gives '?' (0x3F), 0x85 gives 0xC5 and 0x9F gives 0xDF. The prefix is doubled to stand for
    // itself, while 0xFF and 'A' go out as they are.
    const std::vector<uint8_t> expected = {'#', 'M', '#', '?', '#', '#', '#', 0xC5, 0xFF, 'A', '#', '@', '#', 0xDF};
    Harness h;
    h.file = file;
    device_run([&] {
        h.start();
        EXPECT_TRUE(h.ack_all(wire_init_answer(94, 9024)));
        h.stop();
    });
    const auto packets = h.packets();
    ASSERT_EQ(types_of(packets), "SFDZB");
    EXPECT_EQ(packets[2].data, expected);
    EXPECT_EQ(std::string(packets[1].data.begin(), packets[1].data.end()), "FIRMWA.RPS");
    expect_clean_wire(packets);
}

// Send-Init proposes the CRC-16 block check (type 3). A peer that answers 3
// gets it on every packet after the Send-Init exchange, both ways: an ACK
// still checked with the 6-bit sum is then damage and ignored. A peer that
// answers anything else gets type 1.
TEST(Kermit, BlockCheckIsTheCrcWhenThePeerTakesItElseTypeOne) {
    const uint8_t check_input[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(wire_crc16(check_input, sizeof check_input), 0x2189);  // the CRC's published check value
    struct Case {
        char answer;
        int agreed;
    };
    // '2' and blank matter as much as '1': the sender must fall back to type 1 and not adopt a
    // type it did not propose.
    for(const Case& c : {Case{'3', 3}, Case{'1', 1}, Case{'2', 1}, Case{' ', 1}}) {
        SCOPED_TRACE(c.answer);
        Harness h;
        for(int r = 0; r < 40; ++r)
            for(int b = 0; b < 256; ++b) h.file.push_back(uint8_t(b));
        bool sum_checked_ack_ignored = false;
        device_run([&] {
            h.start();
            ASSERT_EQ(h.packets().size(), 1u);
            EXPECT_EQ(h.packets()[0].data.at(7), '3');
            // The answer itself goes with type 1; what the sender writes next, with the type agreed.
            h.block_check = c.agreed;
            ASSERT_TRUE(h.feed(wire_packet('Y', 0, wire_init_answer(94, 4096, 0, c.answer))));
            if(c.agreed == 3) {
                // The peer's answer to Send-Init once more, under the 6-bit
                // sum: now it fails the check and is ignored.
                const size_t before = h.sent.size();
                // Number 0 would count as a repeated ACK and number 1 as the ACK for the F packet
                // now waiting. If either passed the check, the sender would write a packet and
                // sent would grow, so an unchanged size shows that both were dropped.
                EXPECT_TRUE(h.feed(wire_packet('Y', 0, wire_init_answer(94, 4096, 0, c.answer))));
                EXPECT_TRUE(h.feed(wire_packet('Y', 1, wire_init_answer(94, 4096, 0, c.answer))));
                sum_checked_ack_ignored = h.sent.size() == before;
            }
            // The Send-Init was answered by hand above, so ack_all has to begin with the F packet.
            h.answered = 1;
            EXPECT_TRUE(h.ack_all(wire_init_answer(94, 4096, 0, c.answer)));
            h.stop();
        });
        EXPECT_EQ(h.received_file(), h.file);
        const auto packets = h.packets();
        // S, F, at least one D, Z and B make five.
        EXPECT_GE(packets.size(), 5u);
        expect_clean_wire(packets);
        if(c.agreed == 3) {
            EXPECT_TRUE(sum_checked_ack_ignored);
        }
    }
}

TEST(Kermit, TransfersOfEverySizeCarryTheFileAndWrapTheSequence) {
    struct Case {
        const char* what;
        size_t size;
        uint32_t peer_maxlx;
        std::string types;  // empty: not checked
    };
    const Case cases[] = {
        {"empty file", 0, 9024, "SFZB"},
        {"one byte", 1, 9024, "SFDZB"},
        {"printable file fills whole packets", 10000, 9024, "SFDDZB"},
        {"past 64 packets at a short limit", 64 * 40, 60, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // Letters need no prefix, so the file size is also the number of data bytes: 10000 exceed
        // one packet of 9024 and need two.
        for(size_t i = 0; i < c.size; ++i) h.file.push_back(uint8_t('A' + i % 26));
        device_run([&] {
            h.start();
            EXPECT_TRUE(h.ack_all(wire_init_answer(94, c.peer_maxlx)));
            h.stop();
        });
        const auto packets = h.packets();
        if(!c.types.empty()) EXPECT_EQ(types_of(packets), c.types);
        EXPECT_EQ(h.received_file(), h.file);
        // Numbers run from 0 to 63 and start again. Each entry must be a new packet for this to
        // hold, so a needless retransmission fails here too.
        for(size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].seq, int(i % 64));
        expect_clean_wire(packets);
    }
}

// Every byte of a control-only file doubles; the data and its check must
// still fit the peer's MAXLX, for each limit.
TEST(Kermit, DataAndCheckStayWithinThePeersLongPacketLimit) {
    // A limit of 3 is the tightest useful one: two data bytes, just one prefixed pair, and the
    // check character.
    for(uint32_t maxlx : {3u, 4u, 5u, 100u, 101u, 500u, 9024u}) {
        SCOPED_TRACE(maxlx);
        Harness h;
        h.file.assign(2000, 0x00);
        // Every third byte is an 'x' that takes one data byte, against two for a zero. The mix
        // makes pairs meet the packet end at different offsets: with room for three, a pair leaves
        // one byte free, and the next pair must not be split to fill it.
        for(size_t i = 0; i < h.file.size(); i += 3) h.file[i] = 'x';
        device_run([&] {
            h.start();
            EXPECT_TRUE(h.ack_all(wire_init_answer(94, maxlx)));
            h.stop();
        });
        for(const WirePacket& p : h.packets()) {
            if(p.type == 'D') EXPECT_LE(p.data.size() + 1, maxlx);
        }
        EXPECT_EQ(h.received_file(), h.file);
    }
}

// Feeds one answer to the Send-Init and looks at the limits then in force. Refused answers must
// leave the sender's own 94 and 9024 untouched.
TEST(Kermit, PeerParametersOutOfTheOrdinary) {
    struct Case {
        const char* what;
        std::vector<uint8_t> init;
        bool feed_result;
        const char* log;  // expected in the log
        uint32_t maxl, maxlx;  // in force afterwards
    };
    // Takes the fields by value and returns the changed copy, so calls can be nested to alter
    // several fields.
    auto with = [](std::vector<uint8_t> d, size_t at, uint8_t value) {
        d[at] = value;
        return d;
    };
    // Fields 0, 9 and 11 to 12 hold MAXL, the capabilities and MAXLX. A MAXL of 9 is refused
    // because the name FIRMWA.RPS alone has ten characters, and a MAXLX of 1 leaves no room for
    // data beside the check.
    const Case cases[] = {
        {"22 fields, as the real receivers send", wire_init_answer(94, 9024, 9), true,
         "Established max len: 94, max ext len: 9024", 94, 9024},
        {"9 fields", std::vector<uint8_t>(9, '~'), false, "Invalid ACK packet size: 9", 94, 9024},
        {"blank limits mean the defaults", with(with(wire_init_answer(0, 0), 0, ' '), 11, ' '), true,
         "Established max len: 80, max ext len: 500", 80, 500},
        {"limits above ours are ours", with(with(wire_init_answer(94, 9024), 11, '~'), 12, '~'), true,
         "max ext len: 9024", 94, 9024},
        {"MAXLX 1", wire_init_answer(94, 1), false, "Peer packet lengths too short", 94, 9024},
        {"MAXL too short for the file name", wire_init_answer(9, 9024), false, "Peer packet lengths too short", 94,
         9024},
        {"MAXLX not printable", with(wire_init_answer(94, 9024), 11, 0x05), false, "Invalid session parameters", 94,
         9024},
        {"no long packets", with(wire_init_answer(94, 9024), 9, ' '), false, "Peer does not take long packets", 94,
         9024},
        {"capabilities over two bytes", [] {
             std::vector<uint8_t> d = wire_init_answer(94, 2000);
             // A field is its value plus 32. '#' is 3, that is 2 for long packets plus 1 for
             // another byte to follow; the blank at index 10 is 0 and ends the list. MAXLX thus
             // moves up one place, and the sender must find it by walking the list, not at a fixed
             // index.
             d.insert(d.begin() + 9, '#');  // long packets + another capability byte follows
             d[10] = ' ';
             return d;
         }(), true, "max ext len: 2000", 94, 2000},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.file.assign(10, 'a');
        bool result = true;
        uint32_t maxl = 0, maxlx = 0;
        const DeviceRun run = device_run([&] {
            h.start();
            result = h.feed(wire_packet('Y', 0, c.init));
            // Read before stop, which frees the object.
            maxl = h.kermit->max_packet_length;
            maxlx = h.kermit->max_ext_packet_length;
            h.stop();
        });
        EXPECT_EQ(result, c.feed_result);
        EXPECT_NE(run.log.find(c.log), std::string::npos) << run.log;
        EXPECT_EQ(maxl, c.maxl);
        EXPECT_EQ(maxlx, c.maxlx);
        // The file name goes out under defaults that fit it.
        EXPECT_EQ(types_of(h.packets()), "SF");
    }
}

TEST(Kermit, AnswersBeyondThePlainAck) {
    struct Case {
        const char* what;
        // After S and F are ACKed and the first D is out (seq 2): the answer.
        std::vector<uint8_t> answer;
        bool result;
        std::string types;  // packets on the wire afterwards
        const char* log;
    };
    // Packet 2 is outstanding in each case. A NAK for 3 says the peer is already waiting for the
    // next packet, so it counts as an ACK of 2 and Z follows. A length field of blank is 0, the
    // mark of an extended packet, and '~' + 1 is 95, one above the limit of 94.
    const Case cases[] = {
        {"NAK for the packet sent: it goes again", wire_packet('N', 2), true, "SFDD", "NAK received"},
        {"NAK for the next packet: ours arrived", wire_packet('N', 3), true, "SFDZ", nullptr},
        {"repeated ACK of the packet before", wire_packet('Y', 1), true, "SFDD", "Repeated ACK"},
        {"ACK out of sequence", wire_packet('Y', 9), false, "SFD", "Broken sequencing"},
        {"unknown type", wire_packet('E', 2, {'x'}), false, "SFD", "Unsupported packet type: 'E' (45h)"},
        {"bad check is ignored", [] {
             auto b = wire_packet('Y', 2);
             // Without data the packet is mark, length, number, type and check, so index 4 is the
             // check character.
             b[4] ^= 1;
             return b;
         }(), true, "SFD", "Checksum mismatch"},
        {"garbage and a fragment before the mark", [] {
             // The fragment has a mark, a length of 3 and number 2, then breaks off. The mark of
             // the real ACK must restart the parser, or that ACK would be swallowed as the rest of
             // the fragment.
             std::vector<uint8_t> b = {'x', 'y', 0x01, '#', '"'};
             auto ack = wire_packet('Y', 2);
             b.insert(b.end(), ack.begin(), ack.end());
             return b;
         }(), true, "SFDZ", nullptr},
        {"extended packets from the peer are refused", {0x01, ' ', '"', 'Y'}, false, "SFD", "Invalid packet length"},
        {"too long for our own limit", {0x01, '~' + 1, '"', 'Y'}, false, "SFD", "Invalid packet length"},
        {"carriage return inside data", [] {
             auto b = wire_packet('Y', 2, {'a', 0x0D, 'b'});
             return b;
         }(), false, "SFD", "Error state"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.file.assign(100, 'a');
        bool result = false;
        const DeviceRun run = device_run([&] {
            h.start();
            // These two ACKs release F and then the first D, which has number 2.
            EXPECT_TRUE(h.feed(wire_packet('Y', 0, wire_init_answer(94, 9024))));
            EXPECT_TRUE(h.feed(wire_packet('Y', 1)));
            result = h.feed(c.answer);
            h.stop();
        });
        EXPECT_EQ(result, c.result) << run.log;
        EXPECT_EQ(types_of(h.packets()), c.types);
        if(c.log) EXPECT_NE(run.log.find(c.log), std::string::npos) << run.log;
    }
}

TEST(Kermit, RetransmissionsOfOnePacketAreBounded) {
    Harness h;
    h.file.assign(100, 'a');
    int accepted = 0;
    bool last = true;
    const DeviceRun run = device_run([&] {
        h.start();
        // The loop must run past the limit to meet a refusal, so KERMIT_MAX_SENDS_PER_PACKET may
        // not exceed 20 here.
        for(int i = 0; i < 20 && last; ++i) {
            last = h.feed(wire_packet('N', 0));
            accepted += last;
        }
        // A direct call is refused too, and the packet count below shows that it put nothing on
        // the wire.
        EXPECT_FALSE(kermit_retransmit(h.kermit));
        h.stop();
    });
    // The first sending counts towards the limit, which leaves one fewer for the NAKs.
    EXPECT_EQ(accepted, int(KERMIT_MAX_SENDS_PER_PACKET) - 1);
    EXPECT_FALSE(last);
    EXPECT_EQ(h.packets().size(), KERMIT_MAX_SENDS_PER_PACKET);
    EXPECT_NE(run.log.find("Too many retransmissions of packet 0"), std::string::npos);
}

TEST(Kermit, AReadErrorFailsTheTransferInsteadOfEndingTheFile) {
    Harness h;
    h.file.assign(20000, 'a');
    // The failure comes partway through the 20000 bytes. If the sender took it for the end of the
    // file, it would send Z and the peer would keep a shortened file as complete.
    h.fail_read_after = 9000;
    bool done = true;
    const DeviceRun run = device_run([&] {
        h.start();
        done = h.ack_all(wire_init_answer(94, 9024));
        h.stop();
    });
    EXPECT_FALSE(done);
    EXPECT_EQ(types_of(h.packets()).find('Z'), std::string::npos);
    EXPECT_NE(run.log.find("File read failed"), std::string::npos);
}

TEST(Kermit, NakBeforeAnythingWasSent) {
    Harness h;
    bool result = true;
    const DeviceRun run = device_run([&] {
        // The Kermit is allocated but not started, so no packet exists that the NAK could ask for
        // again; the sender must report this and not send an empty buffer.
        h.kermit = kermit_alloc(&h.io, &h);
        result = h.feed(wire_packet('N', 63));
        h.stop();
    });
    EXPECT_FALSE(result);
    EXPECT_NE(run.log.find("NAK received with no packet to retransmit"), std::string::npos);
}
