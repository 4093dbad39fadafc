// The sender against G-Kermit and C-Kermit over a pty: each takes the CRC-16
// block check the sender proposes, must exit with success and hold the very
// bytes sent; the wire bytes are checked here
// too, since neither peer notices a control byte that went out unprefixed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "device_run.h"
#include "kermit.h"
#include "kermit_peer_pty.h"
#include "kermit_wire.h"

namespace {

// Context behind both sender callbacks: read serves the file from memory, and send writes to the
// pty while keeping a copy for the wire checks. It only borrows the file, so the vector must
// outlive the transfer.
struct Link {
    int fd;
    const std::vector<uint8_t>* file;
    size_t position = 0;
    std::vector<uint8_t> wire;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* l = static_cast<Link*>(context);
        // position never passes the file size, so the subtraction cannot wrap. At the end n is 0,
        // which is how the end of the file is reported.
        const size_t n = std::min(length, l->file->size() - l->position);
        std::copy_n(l->file->begin() + long(l->position), n, buffer);
        l->position += n;
        return int32_t(n);
    }
    static int32_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* l = static_cast<Link*>(context);
        l->wire.insert(l->wire.end(), buffer, buffer + length);
        // A pty may take only part of a block, so the rest is written in further rounds. On an
        // error the short count goes back to the sender.
        size_t done = 0;
        while(done < length) {
            const ssize_t n = write(l->fd, buffer + done, length - done);
            if(n <= 0) return int32_t(done);
            done += size_t(n);
        }
        return int32_t(length);
    }
};

struct Peer {
    const char* name;
    const char* tool;
    const char* command;
    bool controlling_tty;
};

const Peer kPeers[] = {
    {"G-Kermit", "gkermit", "gkermit -r -i", false},
    {"C-Kermit", "kermit", "kermit -Y -H -B -b 115200 -i -q -r", true},
};

std::vector<uint8_t> every_byte(size_t rounds) {
    std::vector<uint8_t> f;
    for(size_t r = 0; r < rounds; ++r)
        for(int b = 0; b < 256; ++b) f.push_back(uint8_t(b));
    return f;
}

// Eight values of 6000 bytes each, 48000 in all: controls from both halves of the byte range, and
// '#', the prefix character itself.
std::vector<uint8_t> control_runs() {
    std::vector<uint8_t> f;
    for(int c : {0x00, 0x01, 0x0D, 0x1F, 0x7F, 0x80, 0x9F, int('#')}) f.insert(f.end(), 6000, uint8_t(c));
    return f;
}

// Lowercase letters need no prefix, so n file bytes take exactly n data bytes on the wire; the
// packet-size cases rely on this.
std::vector<uint8_t> printable(size_t n) {
    std::vector<uint8_t> f;
    for(size_t i = 0; i < n; ++i) f.push_back(uint8_t('a' + i % 26));
    return f;
}

// The defaults describe a failure, so an Outcome returned early fails the checks on sender_done
// and exit_status.
struct Outcome {
    bool sender_done = false;
    int exit_status = -1;
    std::string received_name;
    std::vector<uint8_t> received;
    std::vector<uint8_t> wire;
    uint32_t maxlx = 0;
    int block_check = 0;
    std::string log;
};

// Runs one whole transfer: starts the peer, drives the sender from whatever arrives on the pty,
// then collects the peer's exit status and file.
Outcome send_to(const Peer& peer, const std::vector<uint8_t>& file) {
    Outcome out;
    KermitPtyPeer pty;
    if(!kermit_pty_peer_start(&pty, peer.command, peer.controlling_tty)) {
        ADD_FAILURE() << pty.error;
        // A failed start can leave a child process and a folder behind, so cleanup is due here
        // too.
        kermit_pty_peer_cleanup(&pty);
        return out;
    }
    Link link{pty.fd, &file};
    const KermitIo io{Link::read, Link::send};
    const DeviceRun run = device_run([&] {
        Kermit* k = kermit_alloc(&io, &link);
        kermit_start(k, 2);
        uint8_t buffer[512];
        bool ok = true;
        while(ok && kermit_is_active(k)) {
            pollfd p{pty.fd, POLLIN, 0};
            // Ten seconds of silence ends the loop with the sender still active, so sender_done
            // becomes false instead of the test hanging.
            if(poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = read(pty.fd, buffer, sizeof buffer);
            if(n <= 0) break;
            ok = kermit_feed_serial_data(k, buffer, size_t(n));
        }
        // These values live in the Kermit object and must be copied out before it is freed.
        out.sender_done = !kermit_is_active(k);
        out.maxlx = k->max_ext_packet_length;
        out.block_check = k->block_check;
        kermit_free(k);
    });
    out.log = run.log;
    // The peer is waited for before its folder is read, so that a file still being written is not
    // compared; cleanup comes last because it deletes that folder.
    out.exit_status = kermit_pty_peer_wait(&pty, 10000);
    kermit_pty_peer_received(pty, &out.received_name, &out.received);
    out.wire = link.wire;
    kermit_pty_peer_cleanup(&pty);
    return out;
}

}  // namespace

class KermitInterop : public ::testing::TestWithParam<Peer> {};

TEST_P(KermitInterop, PeerReceivesEveryFileExactly) {
    const Peer& peer = GetParam();
    if(!kermit_pty_tool_exists("socat") || !kermit_pty_tool_exists(peer.tool)) {
        GTEST_SKIP() << "needs socat and " << peer.tool << " (scripts/setup installs them)";
    }
    // The peer's long-packet limit decides what "one packet exactly" is.
    const Outcome probe = send_to(peer, printable(10));
    ASSERT_TRUE(probe.sender_done) << probe.log;
    // Both take the CRC-16 block check the sender proposes.
    EXPECT_EQ(probe.block_check, 3) << probe.log;
    // A limit of 9024 with the three CRC characters leaves 9021 letters; one more must spill into
    // a second packet.
    const size_t one_packet = probe.maxlx - size_t(probe.block_check == 3 ? 3 : 1);  // printable: data + check = MAXLX
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"every byte value", every_byte(40)},
        {"long control runs", control_runs()},
        {"empty", {}},
        {"one byte", {0x00}},
        {"one packet exactly", printable(one_packet)},
        {"one packet and one byte", printable(one_packet + 1)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = send_to(peer, c.file);
        EXPECT_TRUE(o.sender_done) << o.log;
        EXPECT_EQ(o.exit_status, 0);
        // Only the presence of a file is checked; its name may be anything but empty.
        EXPECT_EQ(o.received_name.empty() ? "" : "received", std::string("received"));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of bytes; the two
        // sizes are shown instead.
        EXPECT_TRUE(o.received == c.file) << "received " << o.received.size() << " bytes of " << c.file.size();
        size_t data_packets = 0;
        for(const WirePacket& p : wire_parse(o.wire, o.block_check)) {
            EXPECT_TRUE(p.check_ok);
            // Counts D packets as sent, so a retransmission would also raise the number and fail
            // the exact counts below.
            data_packets += p.type == 'D';
            for(uint8_t b : p.data) ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "raw control byte " << int(b);
        }
        if(c.file.size() == one_packet) EXPECT_EQ(data_packets, 1u);
        if(c.file.size() == one_packet + 1) EXPECT_EQ(data_packets, 2u);
    }
}

// The tool names the instance because test names may not hold a hyphen, as "G-Kermit" does.
INSTANTIATE_TEST_SUITE_P(Peers, KermitInterop, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.tool); });
