/*
 * Plays a bootloader at the far end of a UART, driven by simulated events. Releasing reset with
 * port C pin 7 low starts a session: prompt, menu, optional rate change, then a Kermit transfer
 * and an install. Received bytes go by mode to menu_byte or kermit_byte, which assembles packets
 * for on_packet; texts and answers leave later as scheduled pieces. The prompt, the receive
 * timeout and the install share one timer, and a reset cancels it along with the pieces.
 * Configured faults alter the bytes and texts in both directions.
 */
#include "coprocessor_bootloader_model.h"

#include <algorithm>
#include <list>

#include "chip_gpio_host.h"

namespace {

constexpr SimTimeNs kMs = 1'000'000;
constexpr SimTimeNs kReactionNs = 100'000;  // from a received byte to the answer
constexpr uint32_t kBootRate = 115200;
constexpr uint8_t kMark = 0x01;

// The rate menu: choice character and rate.
struct RateChoice {
    char choice;
    uint32_t baud;
};
constexpr RateChoice kRates[] = {{'0', 9600}, {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600}, {'5', 115200}};

constexpr const char kMenu[] =
    "\r\n\r\nBootloader ready\r\n"
    "1 Load default wireless firmware\r\n"
    "B Burn NWP firmware\r\n"
    "4 Burn M4 firmware\r\n"
    "5 Select default image\r\n"
    "b Change UART Baud Rate\r\n";
constexpr const char kRateList[] = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";

enum class Mode { Off, WaitU, Menu, ChooseRate, WaitNewLeader, WaitSlot, Kermit, Installing, Finished };

enum class Rx { Mark, Len, Seq, Type, Lenx1, Lenx2, HeaderCheck, Data, Check, End };

uint8_t tochar(uint32_t x) { return uint8_t(x + 32); }
int unchar(uint8_t c) { return int(c) - 32; }

// Folds the two bits above the low six back into them, so they count too. A sum of 200 gives 200 +
// 3 = 203, 203 & 63 = 11, sent as character 43.
uint8_t check_of(const std::vector<uint8_t>& b, size_t from, size_t to) {
    uint32_t s = 0;
    for(size_t i = from; i < to; ++i) s += b[i];
    return tochar((s + ((s >> 6) & 3)) & 63);
}

// The packet's block check of type 1 (one character) or 3 (CRC-16/KERMIT,
// three characters).
std::vector<uint8_t> block_check_of(const std::vector<uint8_t>& b, size_t from, size_t to, int type) {
    if(type != 3) return {check_of(b, from, to)};
    // The 16 bits go out as 4, 6 and 6, high part first: 0x1234 becomes 1, 8 and 52, sent as
    // characters 33, 40 and 84.
    uint16_t crc = 0;
    for(size_t i = from; i < to; ++i) {
        crc ^= b[i];
        for(int k = 0; k < 8; ++k) crc = uint16_t((crc >> 1) ^ (0x8408u & (0u - (crc & 1u))));
    }
    return {tochar((crc >> 12) & 0x0F), tochar((crc >> 6) & 0x3F), tochar(crc & 0x3F)};
}

}  // namespace

struct CoprocessorModel;

// One scheduled send. The event holds the address of its node in CoprocessorModel::pieces, so the
// container must keep addresses stable while other pieces come and go, as std::list does.
struct Piece {
    CoprocessorModel* model;
    std::vector<uint8_t> bytes;
    SimEventId event;
};

struct CoprocessorModel {
    UsartModel* line;
    CoprocessorConfig config;
    CoprocessorFaults faults;  // those in force for this start of the bootloader
    Mode mode = Mode::Off;
    bool in_reset = false;
    bool stack = false;
    uint32_t new_baud = 0;
    SimTimeNs reset_at = 0, released_at = 0;
    SimTimeNs last_reset_low = 0, last_swo_hold = 0;
    bool swo_low_at_release = false;
    uint32_t bootloader_starts = 0, normal_starts = 0;
    std::list<Piece> pieces;
    // One handle for the prompt as well; 0 means nothing is pending. Each callback clears it
    // first, so a fired event is not cancelled later.
    SimEventId timer = 0;  // receive timeout or install
    std::string output;
    std::vector<CoprocessorImage> images;
    uint32_t limit_violations = 0, bad_packets = 0;
    uint64_t kermit_bytes = 0, answer_bytes = 0;
    uint32_t packets_in_transfer = 0;
    std::vector<SimTimeNs> packet_times;
    uint32_t noise = 0x1234567;
    SimTimeNs print_free_at = 0;  // texts come out one after the other
    SimTimeNs last_kermit_byte = 0;  // the receive timeout counts from here

    // Kermit receiver
    Rx rx = Rx::Mark;
    // Index 0 is LEN, 1 SEQ and 2 TYPE; an extended packet adds its two length characters at 3 and
    // 4 and the header check at 5.
    std::vector<uint8_t> packet;  // from LEN on
    size_t data_left = 0;
    bool extended = false;
    uint8_t expect = 0;
    // The whole frame of the latest ACK, kept for repeats; empty until a transfer's first one.
    std::vector<uint8_t> last_ack;
    std::vector<uint8_t> file;
    bool started = false;
    int block_check = 1;  // in force after the Send-Init exchange
    int check_received = 0;
};

namespace {

void send_piece(void* context) {
    auto* piece = static_cast<Piece*>(context);
    CoprocessorModel* m = piece->model;
    // Send before the erase: erasing destroys the piece and its bytes.
    usart_model_peer_send(m->line, piece->bytes.data(), piece->bytes.size());
    for(auto it = m->pieces.begin(); it != m->pieces.end(); ++it) {
        if(&*it == piece) {
            m->pieces.erase(it);
            break;
        }
    }
}

void emit_at(CoprocessorModel* m, SimTimeNs at, std::vector<uint8_t> bytes) {
    m->pieces.push_back(Piece{m, std::move(bytes), 0});
    Piece& p = m->pieces.back();
    p.event = sim_event_schedule(at, send_piece, &p);
}

// Text the bootloader prints, `after` from now, shaped by the faults.
void print(CoprocessorModel* m, const std::string& text, SimTimeNs after = kReactionNs) {
    const CoprocessorFaults& f = m->faults;
    if(f.silent) return;
    // The record takes the plain text, without the garbage bytes or the splitting.
    m->output += text;
    std::vector<uint8_t> bytes;
    if(f.garbage) {
        for(int i = 0; i < 6; ++i) {
            m->noise = m->noise * 1103515245u + 12345u;
            bytes.push_back(uint8_t(m->noise >> 16));
        }
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    const SimTimeNs at = std::max(sim_time_now_ns() + after, m->print_free_at);
    if(!f.split_prompts) {
        m->print_free_at = at;
        emit_at(m, at, std::move(bytes));
        return;
    }
    // Three bytes every 2 ms: the 13 bytes of the 'U' prompt leave as five pieces at 0, 2, 4, 6
    // and 8 ms, and the next text may start at 10 ms.
    size_t n = 0;
    for(size_t i = 0; i < bytes.size(); i += 3, ++n) {
        const size_t end = std::min(i + 3, bytes.size());
        emit_at(m, at + n * 2 * kMs, std::vector<uint8_t>(bytes.begin() + long(i), bytes.begin() + long(end)));
    }
    m->print_free_at = at + n * 2 * kMs;
}

void cancel_all(CoprocessorModel* m) {
    m->print_free_at = 0;
    // Cancel before the clear: pending events point at the list's nodes.
    for(Piece& p : m->pieces) sim_event_cancel(p.event);
    m->pieces.clear();
    if(m->timer) sim_event_cancel(m->timer);
    m->timer = 0;
}

// A Kermit answer on its way to the device, through the answer faults.
void answer(CoprocessorModel* m, const std::vector<uint8_t>& packet) {
    const CoprocessorFaults& f = m->faults;
    std::vector<uint8_t> b;
    for(uint8_t c : packet) {
        // Counts over all answers and is not reset between transfers. From a fresh count with
        // answer_drop_every at 7, a six-byte answer passes whole and the next one loses its mark.
        ++m->answer_bytes;
        if(f.answer_drop_every && m->answer_bytes % f.answer_drop_every == 0) continue;
        if(f.answer_flip_every && m->answer_bytes % f.answer_flip_every == 0) c ^= 0x10;
        b.push_back(c);
    }
    emit_at(m, sim_time_now_ns() + kReactionNs, std::move(b));
}

void send_packet(CoprocessorModel* m, char type, uint8_t seq, const std::vector<uint8_t>& data) {
    // LEN counts SEQ, TYPE, data and check but not the mark, itself or the closing CR: an empty
    // ACK has 3 with one check character and 5 with three.
    const size_t checks = m->block_check == 3 ? 3 : 1;
    std::vector<uint8_t> b = {kMark, tochar(uint32_t(data.size() + 2 + checks)), tochar(seq), uint8_t(type)};
    b.insert(b.end(), data.begin(), data.end());
    const std::vector<uint8_t> check = block_check_of(b, 1, b.size(), m->block_check);
    b.insert(b.end(), check.begin(), check.end());
    b.push_back(0x0D);
    // Stored before the answer faults act, so a repeat starts from the undamaged frame.
    if(type == 'Y') m->last_ack = b;
    answer(m, b);
}

void on_receive_timeout(void* context);

// Set once and moved on lazily: a byte only notes its time.
void arm_receive_timeout(CoprocessorModel* m) {
    m->last_kermit_byte = sim_time_now_ns();
    if(!m->timer) m->timer = sim_event_schedule(m->last_kermit_byte + m->config.receive_timeout_ms * kMs, on_receive_timeout, m);
}

// Timeouts end here as well and are counted as bad packets. Until a transfer has its first ACK
// there is nothing to repeat, so a NAK goes out whatever the configuration says.
void answer_bad_packet(CoprocessorModel* m) {
    ++m->bad_packets;
    if(m->config.nak_on_bad_packet || m->last_ack.empty()) {
        send_packet(m, 'N', m->expect, {});
    } else {
        answer(m, m->last_ack);
    }
}

void on_receive_timeout(void* context) {
    auto* m = static_cast<CoprocessorModel*>(context);
    m->timer = 0;
    if(m->mode != Mode::Kermit) return;
    // Example with a timeout of 1000 ms: set at 0, last byte at 400, it fires at 1000, finds 600
    // gone and is set again for 1400.
    const SimTimeNs timeout = m->config.receive_timeout_ms * kMs;
    const SimTimeNs now = sim_time_now_ns();
    if(now - m->last_kermit_byte < timeout) {
        // Bytes came since it was set: wait the rest from the last one.
        m->timer = sim_event_schedule(m->last_kermit_byte + timeout, on_receive_timeout, m);
        return;
    }
    m->rx = Rx::Mark;
    answer_bad_packet(m);
    arm_receive_timeout(m);
}

// CRC-32 as zlib's crc32 (reflected, polynomial 0xEDB88320).
uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for(size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for(int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

bool image_checks_out(const std::vector<uint8_t>& image) {
    if(image.size() < 4) return false;
    // The last four bytes hold the CRC of all those before them, low byte first.
    const size_t n = image.size() - 4;
    const uint32_t stored = uint32_t(image[n]) | uint32_t(image[n + 1]) << 8 | uint32_t(image[n + 2]) << 16 |
                            uint32_t(image[n + 3]) << 24;
    return crc32_of(image.data(), n) == stored;
}

void on_install_done(void* context) {
    auto* m = static_cast<CoprocessorModel*>(context);
    m->timer = 0;
    if(m->mode != Mode::Installing) return;
    const bool ok = !m->faults.install_fails && (!m->config.checks_image_crc || image_checks_out(m->file));
    m->images.push_back(CoprocessorImage{m->stack, m->file, ok});
    print(m, ok ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
    m->mode = Mode::Finished;
}

void on_install_tick(void* context) {
    auto* m = static_cast<CoprocessorModel*>(context);
    // Leaving Mode::Installing ends the chain; until then a line is printed every 100 ms.
    if(m->mode != Mode::Installing) return;
    print(m, "Writing image...\r\n", 0);
    m->pieces.push_back(Piece{m, {}, 0});
    // The tick itself is a piece without bytes, so a reset cancels it too.
    Piece& p = m->pieces.back();
    p.event = sim_event_schedule(sim_time_now_ns() + 100 * kMs, [](void* c) {
        auto* piece = static_cast<Piece*>(c);
        CoprocessorModel* model = piece->model;
        for(auto it = model->pieces.begin(); it != model->pieces.end(); ++it) {
            if(&*it == piece) {
                model->pieces.erase(it);
                break;
            }
        }
        on_install_tick(model);
    }, &p);
}

void prompt(void* context);

// What a watchdog or brown-out inside the co-processor does: the transfer is
// lost and its bootloader starts over at its boot rate.
void reboot_by_itself(CoprocessorModel* m) {
    // Cancel first, because the prompt is then put on the emptied timer. The session's faults stay
    // in force and the start is not added to bootloader_starts.
    cancel_all(m);
    m->output += "\n[restarted by itself]\n";
    usart_model_set_peer_baud(m->line, kBootRate);
    m->mode = Mode::WaitU;
    m->timer = sim_event_schedule(sim_time_now_ns() + m->faults.prompt_delay_ms * kMs, prompt, m);
}

std::vector<uint8_t> own_parameters(const CoprocessorModel* m, bool crc) {
    // The limit is announced as two base-95 digits: 4000 gives 42 and 10. It has to stay at or
    // below 9024 (94 x 95 + 94) to fit.
    const uint32_t maxlx = m->config.max_ext_packet_length;
    std::vector<uint8_t> d = {tochar(94), tochar(5), tochar(0), '@', tochar(13), '#', 'Y', uint8_t(crc ? '3' : '1'), ' ',
                              tochar(2), tochar(0), tochar(maxlx / 95), tochar(maxlx % 95)};
    d.insert(d.end(), 9, ' ');  // fields this receiver does not use, left blank
    return d;
}

void on_packet(CoprocessorModel* m, uint8_t seq, uint8_t type, const std::vector<uint8_t>& data) {
    // Adding 63 modulo 64 is one step back: with 0 expected, the repeat is 63. Without the started
    // test, a first packet numbered 63 would be taken for a repeat while last_ack is still empty.
    if(m->started && seq == (m->expect + 63) % 64) {
        // Our ACK was lost: the sender repeats; answer again, keep nothing.
        answer(m, m->last_ack);
        return;
    }
    if(seq != m->expect || (!m->started && type != 'S')) {
        answer_bad_packet(m);
        return;
    }
    m->packet_times.push_back(sim_time_now_ns());
    // The packet that reaches the limit gets no ACK. The count starts over with each transfer, so
    // a later transfer in the same session restarts too.
    if(m->faults.reboot_after_packets && ++m->packets_in_transfer >= m->faults.reboot_after_packets) {
        reboot_by_itself(m);
        return;
    }
    switch(type) {
    case 'S': {
        m->started = true;
        const bool crc = m->config.takes_crc_block_check && data.size() > 7 && data[7] == '3';
        // The answer itself still goes with type 1; what follows, with the type agreed.
        send_packet(m, 'Y', seq, own_parameters(m, crc));
        m->block_check = crc ? 3 : 1;
        break;
    }
    case 'F':
        send_packet(m, 'Y', seq, {});
        break;
    case 'D':
        for(size_t i = 0; i < data.size(); ++i) {
            uint8_t c = data[i];
            // A '#' marks a quoted byte: "#M" becomes 0x4D ^ 64 = 0x0D, and "##" is a plain '#'.
            // The 0x7F mask lets 0xA3, a '#' with the top bit set, pass unchanged as well.
            if(c == '#' && i + 1 < data.size()) {
                c = data[++i];
                if((c & 0x7F) != '#') c ^= 64;
            }
            m->file.push_back(c);
        }
        send_packet(m, 'Y', seq, {});
        break;
    case 'Z':
        if(!data.empty() && data[0] == 'D') m->file.clear();
        send_packet(m, 'Y', seq, {});
        break;
    case 'B':
        send_packet(m, 'Y', seq, {});
        // This case returns before the common step below, so the number moves on here. The new
        // mode sends later bytes to menu_byte, which ignores them, and the receive timeout must go
        // before its handle is reused for the install.
        m->expect = (m->expect + 1) % 64;
        m->mode = Mode::Installing;
        if(m->timer) sim_event_cancel(m->timer);
        m->timer = sim_event_schedule(sim_time_now_ns() + m->config.install_ms * kMs, on_install_done, m);
        if(m->faults.chatty_install) on_install_tick(m);
        return;
    default:
        answer_bad_packet(m);
        return;
    }
    m->expect = (m->expect + 1) % 64;
}

int checks(const CoprocessorModel* m) { return m->block_check == 3 ? 3 : 1; }

void kermit_byte(CoprocessorModel* m, uint8_t c) {
    // A mark starts a new packet in whatever state the last one stood; an unfinished packet is
    // dropped without an answer.
    if(c == kMark) {
        m->rx = Rx::Len;
        m->packet.clear();
        m->check_received = 0;
        return;
    }
    std::vector<uint8_t>& p = m->packet;
    switch(m->rx) {
    case Rx::Mark:
        return;
    case Rx::Len:
        p.push_back(c);
        // A LEN of 0 (a space) announces an extended packet. Otherwise it must cover SEQ, TYPE and
        // the check, so 3 to 94 or 5 to 94, which keeps data_left from going below zero.
        m->extended = c == ' ';
        if(!m->extended && (unchar(c) < 2 + checks(m) || unchar(c) > 94)) {
            m->rx = Rx::Mark;
            answer_bad_packet(m);
            return;
        }
        m->rx = Rx::Seq;
        return;
    case Rx::Seq:
        p.push_back(c);
        m->rx = Rx::Type;
        return;
    case Rx::Type:
        p.push_back(c);
        if(m->extended) {
            m->rx = Rx::Lenx1;
        } else {
            m->data_left = size_t(unchar(p[0]) - 2 - checks(m));
            // Without data the Data state is skipped: it counts down before comparing, and from 0
            // the unsigned count would wrap.
            m->rx = m->data_left ? Rx::Data : Rx::Check;
        }
        return;
    case Rx::Lenx1:
        p.push_back(c);
        m->rx = Rx::Lenx2;
        return;
    case Rx::Lenx2:
        p.push_back(c);
        m->rx = Rx::HeaderCheck;
        return;
    case Rx::HeaderCheck: {
        p.push_back(c);
        // The extended length counts data and block check: characters '*' and '4' give 10 x 95 +
        // 20 = 970, so 967 data bytes with three check characters. The header check stays type 1
        // even when the block check is a CRC.
        const int lenx = unchar(p[3]) * 95 + unchar(p[4]);
        if(c != check_of(p, 0, 5) || lenx < checks(m)) {
            m->rx = Rx::Mark;
            answer_bad_packet(m);
            return;
        }
        if(uint32_t(lenx) > m->config.max_ext_packet_length) {
            ++m->limit_violations;
            m->rx = Rx::Mark;
            answer_bad_packet(m);
            return;
        }
        m->data_left = size_t(lenx - checks(m));
        m->rx = m->data_left ? Rx::Data : Rx::Check;
        return;
    }
    case Rx::Data:
        p.push_back(c);
        if(--m->data_left == 0) m->rx = Rx::Check;
        return;
    case Rx::Check:
        p.push_back(c);
        if(++m->check_received == checks(m)) m->rx = Rx::End;
        return;
    case Rx::End: {
        m->rx = Rx::Mark;
        const size_t n = size_t(checks(m));
        const std::vector<uint8_t> check(p.end() - long(n), p.end());
        // Judged once the closing byte is in, which has to be CR. The check covers LEN to the end
        // of the data, including an extended packet's header check.
        if(c != 0x0D || check != block_check_of(p, 0, p.size() - n, m->block_check)) {
            answer_bad_packet(m);
            return;
        }
        const size_t data_at = m->extended ? 6 : 3;
        const std::vector<uint8_t> data(p.begin() + long(data_at), p.end() - long(n));
        on_packet(m, uint8_t(unchar(p[1]) & 63), p[2], data);
        return;
    }
    }
}

void menu_byte(CoprocessorModel* m, uint8_t c) {
    switch(m->mode) {
    case Mode::WaitU:
        if(c == 'U') {
            print(m, kMenu);
            m->mode = Mode::Menu;
        }
        return;
    case Mode::Menu:
        if(c == 'b') {
            print(m, kRateList);
            m->mode = Mode::ChooseRate;
        } else if(c == 'B' || c == '4') {
            m->stack = c == 'B';
            print(m, m->stack ? "\r\nEnter Wireless Image No(0-f)" : "\r\nEnter M4 Image No(1-f)");
            m->mode = Mode::WaitSlot;
        }
        return;
    case Mode::ChooseRate:
        for(const RateChoice& r : kRates) {
            if(c == uint8_t(r.choice)) {
                m->new_baud = r.baud;
                usart_model_set_peer_baud(m->line, r.baud);
                m->mode = Mode::WaitNewLeader;
            }
        }
        return;
    case Mode::WaitNewLeader:
        // With ignores_rate_change the line already runs at the new rate, but the leader gets no
        // answer and the mode stays here.
        if(c != 0x55 || m->faults.ignores_rate_change) return;
        {
            const uint8_t frame = 0x55;
            emit_at(m, sim_time_now_ns() + kReactionNs, {frame});
        }
        if(m->faults.joined_prompts) {
            print(m, "\r\nBaud Rate was updated successfully!\r\n\r\nEnter Next Command\r\n", kMs);
        } else {
            print(m, "\r\nBaud Rate was updated successfully!\r\n", kMs);
            print(m, "\r\nEnter Next Command\r\n", 6 * kMs);
        }
        m->mode = Mode::Menu;
        return;
    case Mode::WaitSlot: {
        const bool valid = m->stack ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                                    : ((c >= '1' && c <= '9') || (c >= 'a' && c <= 'f'));
        if(!valid) return;
        print(m, m->stack ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps)");
        // The receiver's state starts over, with the block check back at type 1 for the Send-Init.
        // The timeout runs from here, so a sender that stays silent gets a NAK.
        m->mode = Mode::Kermit;
        m->rx = Rx::Mark;
        m->expect = 0;
        m->started = false;
        m->file.clear();
        m->last_ack.clear();
        m->packets_in_transfer = 0;
        m->block_check = 1;
        arm_receive_timeout(m);
        return;
    }
    default:
        return;
    }
}

void receive(void* context, const uint8_t* data, size_t size) {
    auto* m = static_cast<CoprocessorModel*>(context);
    if(m->in_reset) return;
    for(size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if(m->mode == Mode::Kermit) {
            // Counted before the faults and over all transfers: drop_every 100 loses bytes 100,
            // 200 and so on. A dropped byte does not restart the receive timeout either.
            ++m->kermit_bytes;
            const CoprocessorFaults& f = m->faults;
            if(f.drop_every && m->kermit_bytes % f.drop_every == 0) continue;
            if(f.flip_every && m->kermit_bytes % f.flip_every == 0) c ^= 0x10;
            if(f.max_readable_baud && usart_model_peer_baud(m->line) > f.max_readable_baud) c ^= 0x04;
            const int times = f.duplicate_every && m->kermit_bytes % f.duplicate_every == 0 ? 2 : 1;
            for(int k = 0; k < times && m->mode == Mode::Kermit; ++k) kermit_byte(m, c);
            if(m->mode == Mode::Kermit) arm_receive_timeout(m);
        } else {
            menu_byte(m, c);
        }
    }
}

void prompt(void* context) {
    auto* m = static_cast<CoprocessorModel*>(context);
    m->timer = 0;
    // A 'U' that came before the prompt was due has already opened the menu, so the prompt is left
    // out.
    if(m->mode == Mode::WaitU) print(m, "\r\nEnter 'U'\r\n", 0);
}

void on_reset_line(void* context, ChipGpioDrive drive) {
    auto* m = static_cast<CoprocessorModel*>(context);
    const SimTimeNs now = sim_time_now_ns();
    if(drive == ChipGpioDrive::Low) {
        if(m->in_reset) return;
        m->in_reset = true;
        m->reset_at = now;
        cancel_all(m);
        m->mode = Mode::Off;
        usart_model_set_peer_baud(m->line, kBootRate);
        return;
    }
    if(!m->in_reset) return;
    m->in_reset = false;
    m->released_at = now;
    m->last_reset_low = now - m->reset_at;
    // The level at the moment of release picks the start: low enters the bootloader, anything else
    // is a normal start, which stays in Mode::Off and answers nothing.
    m->swo_low_at_release = chip_gpio_host_drive(ChipGpioPortC, 7) == ChipGpioDrive::Low;
    if(m->swo_low_at_release) {
        // 0 marks the hold as not yet measured; on_swo_line fills it when the pin is let go.
        m->last_swo_hold = 0;
        ++m->bootloader_starts;
        // With faulty_sessions at 2, starts 1 and 2 get the faults and the third runs without
        // them; 0 applies them to every start. The prompt delay is kept in both cases.
        const uint32_t faulty = m->config.faults.faulty_sessions;
        m->faults = faulty == 0 || m->bootloader_starts <= faulty ? m->config.faults : CoprocessorFaults{};
        m->faults.prompt_delay_ms = m->config.faults.prompt_delay_ms;
        m->mode = Mode::WaitU;
        m->timer = sim_event_schedule(now + m->faults.prompt_delay_ms * kMs, prompt, m);
    } else {
        ++m->normal_starts;
        m->mode = Mode::Off;
    }
}

void on_swo_line(void* context, ChipGpioDrive drive) {
    auto* m = static_cast<CoprocessorModel*>(context);
    if(drive != ChipGpioDrive::Low && m->swo_low_at_release && !m->in_reset && m->last_swo_hold == 0) {
        m->last_swo_hold = sim_time_now_ns() - m->released_at;
    }
}

}  // namespace

CoprocessorModel* coprocessor_model_alloc(UsartModel* line, const CoprocessorConfig& config) {
    // The model begins in Mode::Off and stays quiet until a reset pulse. line must outlive it, as
    // freeing the model still calls into the line.
    auto* m = new CoprocessorModel;
    m->line = line;
    m->config = config;
    m->faults = config.faults;
    usart_model_set_peer(line, UsartModelPeer{receive, m});
    usart_model_set_peer_baud(line, kBootRate);
    chip_gpio_host_listen(ChipGpioPortA, 4, on_reset_line, m);
    chip_gpio_host_listen(ChipGpioPortC, 7, on_swo_line, m);
    return m;
}

void coprocessor_model_free(CoprocessorModel* m) {
    if(!m) return;
    // Events and listeners hold the model's address, so all are removed before the delete.
    cancel_all(m);
    chip_gpio_host_listen(ChipGpioPortA, 4, nullptr, nullptr);
    chip_gpio_host_listen(ChipGpioPortC, 7, nullptr, nullptr);
    usart_model_set_peer(m->line, UsartModelPeer{});
    delete m;
}

// Acts on the running session at once and on later starts. faulty_sessions is weighed at the next
// start, and a prompt already scheduled keeps its old delay.
void coprocessor_model_set_faults(CoprocessorModel* m, const CoprocessorFaults& faults) {
    m->config.faults = faults;
    m->faults = faults;
}
// References returned by these getters are valid until the model is freed. A reset does not clear
// the lists and counters behind them.
const std::vector<SimTimeNs>& coprocessor_model_packet_times(const CoprocessorModel* m) { return m->packet_times; }
const std::vector<CoprocessorImage>& coprocessor_model_images(const CoprocessorModel* m) { return m->images; }
uint32_t coprocessor_model_bootloader_starts(const CoprocessorModel* m) { return m->bootloader_starts; }
uint32_t coprocessor_model_normal_starts(const CoprocessorModel* m) { return m->normal_starts; }
SimTimeNs coprocessor_model_last_reset_low_ns(const CoprocessorModel* m) { return m->last_reset_low; }
SimTimeNs coprocessor_model_last_swo_hold_ns(const CoprocessorModel* m) { return m->last_swo_hold; }
uint32_t coprocessor_model_limit_violations(const CoprocessorModel* m) { return m->limit_violations; }
uint32_t coprocessor_model_bad_packets(const CoprocessorModel* m) { return m->bad_packets; }
const std::string& coprocessor_model_output(const CoprocessorModel* m) { return m->output; }
