/*
 * Sends one file to a peer over a byte stream with the Kermit protocol. kermit_start sends the
 * Send-Init packet, and from then on received bytes drive the transfer: kermit_feed_byte assembles
 * a packet, kermit_process_packet checks its sequence number, and an acknowledgement makes on_ack
 * send the next packet, from file header through data and end of file to break. One packet is
 * outstanding at a time and is held in the Kermit object, so that a NAK or the caller can have it
 * sent again. After a transfer, kermit_reset_state must run before the next kermit_start.
 */
#include "kermit.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "log.h"

#define TAG "Kermit"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kControlPrefix = '#';
constexpr const char kRemoteFileName[] = "FIRMWA.RPS";
// Kermit's defaults for a blank MAXL / MAXLX field.
constexpr uint32_t kDefaultMaxl = 80;
constexpr uint32_t kDefaultMaxlx = 500;
// The 'F' packet's LEN without its check: seq, type and the name.
constexpr uint32_t kFilePacketLength = sizeof(kRemoteFileName) - 1 + 2;
// The smallest long packet carries a prefixed byte and its check.
constexpr uint32_t kMinMaxlx = 2;
// Block check types: the 6-bit sum, and the CRC-16 proposed in Send-Init.
// A 4 KB packet with two flips that cancel passes the sum about half the
// time; the CRC catches every error of up to 16 bits in a row and any two
// flipped bits, so an image damaged on the line is never acknowledged.
constexpr uint8_t kCheckSum6 = 1;
constexpr uint8_t kCheckCrc16 = 3;
constexpr uint8_t kCapasLongPackets = 2;
constexpr uint8_t kCapasMore = 1;

// Kermit sends small numbers as printable characters by adding 32, so 0 becomes a space and 94
// becomes '~'. Larger values do not fit in one character.
constexpr uint8_t tochar(uint32_t x) { return uint8_t(x + 32); }
// Signed, because a received byte below 32 gives a negative value that callers must be able to
// reject.
constexpr int32_t unchar(uint8_t c) { return int32_t(c) - 32; }
// Flips bit 6, which swaps a control character with a printable one: 0x0D becomes 0x4D, 'M', and
// back again.
constexpr uint8_t ctl(uint8_t c) { return c ^ 64; }
constexpr bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The fields lie in wire order and the struct is sent as raw bytes, so it must have no padding;
// the assertion below guards that.
typedef struct {
    uint8_t maxl, timo, npad, padc, eol, qctl, ebq, bct, rpt, capas, wslots, maxlx1, maxlx2;
} KermitInitPacket;
static_assert(sizeof(KermitInitPacket) == 13);

// Folds bits 6 and 7 of the sum into the low six bits so that they count too. A sum of 229 has 3
// in those bits: 229 + 3 = 232, 232 & 63 = 40, sent as 'H' (72).
uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t s = 0;
    for(size_t i = 0; i < length; ++i) s += data[i];
    return tochar((s + ((s >> 6) & 3)) & 63);
}

// The same formula for a sum gathered byte by byte during reception. It must stay in step with
// kermit_checksum, or every incoming packet with the 6-bit check would be dropped.
uint8_t checksum_of_sum(uint32_t s) { return tochar((s + ((s >> 6) & 3)) & 63); }

// CRC-16/KERMIT: reflected polynomial 0x1021, initial value 0.
uint16_t crc16_update(uint16_t crc, uint8_t c) {
    crc ^= c;
    // 0x8408 is 0x1021 with its bits reversed. The subtraction gives all ones when the low bit is
    // set and zero otherwise, which applies the polynomial without a branch.
    for(int i = 0; i < 8; ++i) crc = uint16_t((crc >> 1) ^ (0x8408u & (0u - (crc & 1u))));
    return crc;
}

// Check characters for the type in force: one, or three for the CRC.
uint32_t check_length(const Kermit* k) { return k->block_check == kCheckCrc16 ? 3 : 1; }

// Writes check_length(k) characters to out, so the packet builders must reserve that much.
void put_check(const Kermit* k, const uint8_t* data, size_t length, uint8_t* out) {
    if(k->block_check != kCheckCrc16) {
        out[0] = kermit_checksum(data, length);
        return;
    }
    uint16_t crc = 0;
    for(size_t i = 0; i < length; ++i) crc = crc16_update(crc, data[i]);
    // The 16 bits are split 4 + 6 + 6, high bits first. A CRC of 0x1234 gives 1, 8 and 52, sent as
    // the characters 33, 40 and 84.
    out[0] = tochar((crc >> 12) & 0x0F);
    out[1] = tochar((crc >> 6) & 0x3F);
    out[2] = tochar(crc & 0x3F);
}

// For an outgoing packet sz is the number of bytes to send. The receive buffer reuses sz as a fill
// count that starts at 0 for each packet.
KermitPacket* kermit_packet_alloc(size_t size) {
    KermitPacket* packet = static_cast<KermitPacket*>(malloc(sizeof(KermitPacket)));
    packet->data = size ? static_cast<uint8_t*>(malloc(size)) : nullptr;
    packet->sz = int32_t(size);
    return packet;
}

void kermit_packet_free(KermitPacket* packet) {
    if(!packet) return;
    if(packet->data) free(packet->data);
    free(packet);
}

// Builds a short packet: mark, LEN, sequence number, type, data, check and end byte. Using up a
// sequence number here is what ties a packet to its answer, so a resend must reuse the built bytes
// and never build anew.
KermitPacket* kermit_create_packet(Kermit* k, uint8_t type, const uint8_t* data, size_t n) {
    yora_check(data || n == 0);
    const uint32_t c = check_length(k);
    yora_check(n + 2 + c <= k->max_packet_length);
    KermitPacket* p = kermit_packet_alloc(n + 5 + c);
    uint8_t* b = p->data;
    b[0] = kMark;
    // LEN counts everything after itself except the end byte: sequence number, type, data and
    // check. The ten-character file name with the CRC gives 10 + 2 + 3 = 15.
    b[1] = tochar(uint32_t(n + 2 + c));
    b[2] = tochar(k->seq_counter);
    b[3] = type;
    if(n) memcpy(b + 4, data, n);
    // The check covers LEN through the last data byte, which is 3 + n bytes; the mark is left out.
    put_check(k, b + 1, 3 + n, b + 4 + n);
    b[4 + n + c] = kEnd;
    k->seq_counter = (k->seq_counter + 1) % 64;
    return p;
}

// Builds a long packet, whose data may exceed what the one-character LEN can express. The data
// must already be prefixed, because it is copied as it is.
KermitPacket* kermit_create_ext_packet(Kermit* k, uint8_t type, const uint8_t* data, size_t n) {
    yora_check(data);
    const uint32_t c = check_length(k);
    yora_check(n + c <= k->max_ext_packet_length);
    KermitPacket* p = kermit_packet_alloc(n + 8 + c);
    uint8_t* b = p->data;
    b[0] = kMark;
    // A LEN of 0 tells the receiver that the length follows in two extra characters.
    b[1] = tochar(0);
    b[2] = tochar(k->seq_counter);
    b[3] = type;
    // The extended length counts only data and check, in base 95. For 997 data bytes and a CRC it
    // is 1000 = 10 * 95 + 50, sent as the characters 42 and 82.
    b[4] = tochar(uint32_t((n + c) / 95));
    b[5] = tochar(uint32_t((n + c) % 95));
    // The header's own check is the 6-bit sum whatever the packet's type.
    b[6] = kermit_checksum(b + 1, 5);
    memcpy(b + 7, data, n);
    put_check(k, b + 1, 6 + n, b + 7 + n);
    b[7 + n + c] = kEnd;
    k->seq_counter = (k->seq_counter + 1) % 64;
    return p;
}

// Anything but the full byte count from comms_send is a failure; there is no attempt to send the
// rest.
bool kermit_tx_packet(Kermit* k, KermitPacket* p) {
    return k->io->comms_send(k->io_context, p->data, size_t(p->sz)) == p->sz;
}

// A new packet replaces the held one once it has gone out whole.
bool kermit_send_new(Kermit* k, KermitPacket* p) {
    if(!kermit_tx_packet(k, p)) {
        kermit_packet_free(p);
        return false;
    }
    k->last_packet = p;
    k->last_packet_sends = 1;
    return true;
}

// True for 0x00-0x1F, 0x80-0x9F, 0x7F and the prefix character itself. Prefixing these keeps raw
// mark and end bytes out of the data, so the receiver can rely on them as packet borders.
bool needs_prefix(uint8_t c) { return (c & 0x60) == 0 || c == 0x7F || c == kControlPrefix; }

void kermit_encode_file_header_packet(Kermit* k, KermitPacket** out) {
    *out = kermit_create_packet(k, KermitPacketTypeFile, reinterpret_cast<const uint8_t*>(kRemoteFileName),
                                sizeof(kRemoteFileName) - 1);
}

// Fills one data packet so that its encoded data and check fit the peer's
// MAXLX; a byte that does not fit waits in the lookahead for the next one.
// Null with *failed set when the file could not be read.
KermitPacket* kermit_encode_file_data_packet(Kermit* k, bool* failed) {
    yora_check(k->file_transfer_state == KermitFileTransferStateSendFileData);
    yora_check(k->max_ext_packet_length >= kMinMaxlx + check_length(k));
    *failed = false;
    // Allocated only now because its size is the negotiated packet length, which is not known
    // before the Send-Init answer.
    if(!k->lookahead) k->lookahead = static_cast<uint8_t*>(malloc(k->max_ext_packet_length));
    const uint32_t room = k->max_ext_packet_length - check_length(k);
    uint8_t* encoded = static_cast<uint8_t*>(malloc(room));
    uint32_t used = 0;
    for(;;) {
        // The file is read again only when each byte of the last block has been encoded, so bytes
        // left over from one packet open the next.
        if(k->lookahead_offset == k->lookahead_size) {
            if(k->end_of_file) break;
            const int32_t got = k->io->src_file_read(k->io_context, k->lookahead, k->max_ext_packet_length);
            if(got < 0) {
                YORA_LOG_E(TAG, "File read failed");
                free(encoded);
                *failed = true;
                return nullptr;
            }
            k->lookahead_offset = 0;
            k->lookahead_size = uint32_t(got);
            if(got == 0) {
                // Remembered so that the source is not read again past its end. If data was
                // already encoded, it goes out first and the EOF packet follows on the next call.
                k->end_of_file = true;
                break;
            }
        }
        const uint8_t c = k->lookahead[k->lookahead_offset];
        const uint32_t size = needs_prefix(c) ? 2 : 1;
        // A prefix and its character are never split across packets. With room for 997 and 996
        // used, a 0x0D needs two places, so it stays in the lookahead and starts the next packet.
        if(used + size > room) break;
        if(size == 2) {
            encoded[used++] = kControlPrefix;
            // The prefix character is doubled unchanged, while the others are flipped by ctl: 0x0D
            // is sent as '#' 'M'.
            encoded[used++] = c == kControlPrefix ? c : ctl(c);
        } else {
            encoded[used++] = c;
        }
        ++k->lookahead_offset;
    }
    KermitPacket* p;
    // Nothing encoded can only mean the end of the file, because the check at the top guarantees
    // room for at least one prefixed byte. An empty file therefore gets its EOF packet right after
    // the file header.
    if(used == 0) {
        YORA_LOG_I(TAG, "EOF packet");
        p = kermit_create_packet(k, KermitPacketTypeEof, nullptr, 0);
        k->file_transfer_state = KermitFileTransferStateSendFileEof;
    } else {
        p = kermit_create_ext_packet(k, KermitPacketTypeData, encoded, used);
    }
    free(encoded);
    return p;
}

// The peer's Send-Init answer. Real receivers send more than the 13 fields
// used here; the capability field may run over several bytes, so the long
// packet length is found after its last one. Values out of range fail the
// transfer; blank ones mean Kermit's defaults.
bool kermit_parse_session_params(Kermit* k, const uint8_t* d, int32_t size) {
    YORA_LOG_D(TAG, "Send-Init answer of %ld bytes", long(size));
    if(size < int32_t(sizeof(KermitInitPacket))) {
        YORA_LOG_E(TAG, "Invalid ACK packet size: %ld", long(size));
        return false;
    }
    // Offset 9 is the first capability byte; its lowest bit says that another one follows.
    int32_t capas_end = 9;
    while(capas_end < size - 1 && (unchar(d[capas_end]) & kCapasMore)) ++capas_end;
    // The window size sits between the last capability byte and the long packet length. With one
    // capability byte the length is at offsets 11 and 12, with two at 12 and 13.
    const int32_t maxlx_at = capas_end + 2;
    if(maxlx_at + 1 >= size) {
        YORA_LOG_E(TAG, "Invalid ACK packet size: %ld", long(size));
        return false;
    }
    // Must come before the conversions to unsigned below, where a byte under 32 would turn into a
    // huge length.
    if(!printable(d[0]) || !printable(d[9]) || !printable(d[maxlx_at]) || !printable(d[maxlx_at + 1])) {
        YORA_LOG_E(TAG, "Invalid session parameters");
        return false;
    }
    uint32_t maxl = uint32_t(unchar(d[0]));
    if(maxl == 0) maxl = kDefaultMaxl;
    // Both lengths are capped at what this side proposed, however much the peer offers.
    if(maxl > KERMIT_OWN_MAX_PACKET_LENGTH) maxl = KERMIT_OWN_MAX_PACKET_LENGTH;
    if(!(unchar(d[9]) & kCapasLongPackets)) {
        YORA_LOG_E(TAG, "Peer does not take long packets");
        return false;
    }
    // The two base-95 digits are the reverse of the split in kermit_create_ext_packet: characters
    // 42 and 82 give 10 * 95 + 50 = 1000.
    uint32_t maxlx = uint32_t(unchar(d[maxlx_at])) * 95 + uint32_t(unchar(d[maxlx_at + 1]));
    if(maxlx == 0) maxlx = kDefaultMaxlx;
    if(maxlx > KERMIT_OWN_MAX_EXT_PACKET_LENGTH) maxlx = KERMIT_OWN_MAX_EXT_PACKET_LENGTH;
    // The CRC when the peer answers our proposal with it, else the sum.
    const uint8_t block_check = d[7] == '0' + kCheckCrc16 ? kCheckCrc16 : kCheckSum6;
    const uint32_t c = block_check == kCheckCrc16 ? 3 : 1;
    // The file header needs 12 plus the check, so 13 with the sum and 15 with the CRC. A long
    // packet needs at least 2 plus the check, or the encoder could not place a prefixed byte.
    if(maxl < kFilePacketLength + c || maxlx < kMinMaxlx + c) {
        YORA_LOG_E(TAG, "Peer packet lengths too short: %lu, %lu", (unsigned long)maxl, (unsigned long)maxlx);
        return false;
    }
    // Stored only after every test has passed, so a refused answer changes nothing in the session.
    k->max_packet_length = maxl;
    k->max_ext_packet_length = maxlx;
    k->block_check = block_check;
    YORA_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", long(maxl), long(maxlx));
    YORA_LOG_I(TAG, "Block check type %u", unsigned(block_check));
    return true;
}

bool retransmit_last(Kermit* k) {
    if(!k->last_packet) {
        YORA_LOG_E(TAG, "NAK received with no packet to retransmit");
        return false;
    }
    // The count includes the first send, so KERMIT_MAX_SENDS_PER_PACKET is the total number of
    // times one packet may go out.
    if(k->last_packet_sends >= KERMIT_MAX_SENDS_PER_PACKET) {
        YORA_LOG_E(TAG, "Too many retransmissions of packet %u", unsigned(k->last_packet->data[2] - 32));
        return false;
    }
    ++k->last_packet_sends;
    return kermit_tx_packet(k, k->last_packet);
}

// The state names the step that this acknowledgement sets off. In SendFileData the packet just
// acknowledged may thus be the file header or a data packet, and both lead to the next data
// packet.
bool on_ack(Kermit* k, const KermitPacket* contents) {
    kermit_packet_free(k->last_packet);
    k->last_packet = nullptr;
    KermitPacket* next = nullptr;
    bool ok = true;
    switch(k->file_transfer_state) {
    case KermitFileTransferStateSyncParams:
        k->file_transfer_state = KermitFileTransferStateSendFileData;
        // Refused parameters leave the defaults, under which 'F' still fits.
        ok = kermit_parse_session_params(k, contents->data, contents->sz);
        // Built after the answer was parsed, so the file header is the first packet to use the
        // negotiated check type. The Send-Init exchange itself runs on the 6-bit sum.
        kermit_encode_file_header_packet(k, &next);
        break;
    case KermitFileTransferStateSendFileData: {
        bool failed = false;
        next = kermit_encode_file_data_packet(k, &failed);
        // The held packet is already freed and no new one exists, so a failed file read ends the
        // transfer.
        if(failed) return false;
        break;
    }
    case KermitFileTransferStateSendFileEof:
        k->file_transfer_state = KermitFileTransferStateSendBreak;
        next = kermit_create_packet(k, KermitPacketTypeBreak, nullptr, 0);
        break;
    case KermitFileTransferStateSendBreak:
        k->file_transfer_state = KermitFileTransferStateDone;
        YORA_LOG_I(TAG, "File transfer done");
        return true;
    default:
        YORA_LOG_E(TAG, "Invalid state for ACK packet: %d", int(k->file_transfer_state));
        return false;
    }
    return kermit_send_new(k, next) && ok;
}

bool kermit_process_packet(Kermit* k) {
    const uint8_t type = k->rx.type;
    const uint8_t seq = k->rx.seq;
    // seq_counter is the number of the next packet, so the outstanding one is one less modulo 64.
    // Adding 63 avoids a negative value: 5 gives 4, and 0 gives 63.
    const uint8_t last_seq = (k->seq_counter + 63) % 64;
    const bool answers_last = seq == last_seq;
    if(type == KermitPacketTypeNak && seq == k->seq_counter && k->last_packet) {
        // A NAK for the packet after ours means ours arrived (its ACK was lost).
        return on_ack(k, k->rx.contents);
    }
    if(type == KermitPacketTypeAck && k->last_packet && seq == (last_seq + 63) % 64) {
        // The answer to the packet before: ours did not arrive.
        YORA_LOG_W(TAG, "Repeated ACK, retransmitting last packet");
        return retransmit_last(k);
    }
    // Reached only after the two neighbouring numbers were handled above; tested earlier, this
    // would turn those recoverable cases into failures.
    if(!answers_last) {
        YORA_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    switch(type) {
    case KermitPacketTypeNak:
        YORA_LOG_W(TAG, "NAK received, retransmitting last packet");
        return retransmit_last(k);
    case KermitPacketTypeAck:
        return on_ack(k, k->rx.contents);
    default:
        YORA_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", type, type);
        return false;
    }
}

}  // namespace

extern "C" {

Kermit* kermit_alloc(const KermitIo* io, void* context) {
    yora_check(io);
    Kermit* k = static_cast<Kermit*>(malloc(sizeof(Kermit)));
    k->io = io;
    k->io_context = context;
    // Allocated before the reset, which writes to it. The size is enough because kermit_feed_byte
    // refuses a LEN above the same constant, and the contents are shorter than LEN.
    k->rx.contents = kermit_packet_alloc(KERMIT_OWN_MAX_PACKET_LENGTH);
    kermit_reset_state(k);
    return k;
}

void kermit_free(Kermit* k) {
    yora_check(k);
    // The reset frees the held packet and the lookahead but also writes to rx.contents, so that
    // buffer is freed only afterwards.
    kermit_reset_state(k);
    kermit_packet_free(k->rx.contents);
    free(k);
}

void kermit_reset_state(Kermit* k) {
    yora_check(k);
    k->seq_counter = 0;
    k->max_packet_length = KERMIT_OWN_MAX_PACKET_LENGTH;
    k->max_ext_packet_length = KERMIT_OWN_MAX_EXT_PACKET_LENGTH;
    kermit_packet_free(k->last_packet);
    k->last_packet = nullptr;
    k->last_packet_sends = 0;
    // Freed rather than kept, because the next session may negotiate a different length and so
    // need another size.
    if(k->lookahead) free(k->lookahead);
    k->lookahead = nullptr;
    k->lookahead_size = k->lookahead_offset = 0;
    k->end_of_file = false;
    k->rx.contents->sz = 0;
    k->rx.type = 0;
    k->rx.state = KermitPacketStateWaitMark;
    k->rx.seq = 0;
    k->rx.len = 0;
    k->rx.sum = 0;
    k->rx.checksum = 0;
    k->rx.crc = 0;
    k->rx.check_received = 0;
    // Send-Init and its answer use the 6-bit sum, so each session has to start from it again.
    k->block_check = kCheckSum6;
    k->file_transfer_state = KermitFileTransferStateIdle;
}

bool kermit_start(Kermit* k, uint8_t timeout_seconds) {
    yora_check(k);
    yora_check(k->file_transfer_state == KermitFileTransferStateIdle);
    k->file_transfer_state = KermitFileTransferStateSyncParams;
    // Numbers go through tochar, the pad character through ctl, and the prefix, 'N' and check type
    // are sent as they are. 'N' declines prefixing of bytes with the high bit, so the line has to
    // carry all eight bits.
    const KermitInitPacket init = {
        tochar(KERMIT_OWN_MAX_PACKET_LENGTH), tochar(timeout_seconds), tochar(0), ctl(0), tochar(kEnd),
        kControlPrefix, 'N', '0' + kCheckCrc16, tochar(0), tochar(kCapasLongPackets), tochar(0),
        tochar(KERMIT_OWN_MAX_EXT_PACKET_LENGTH / 95), tochar(KERMIT_OWN_MAX_EXT_PACKET_LENGTH % 95),
    };
    KermitPacket* p =
        kermit_create_packet(k, KermitPacketTypeInit, reinterpret_cast<const uint8_t*>(&init), sizeof init);
    return kermit_send_new(k, p);
}

bool kermit_feed_serial_data(Kermit* k, const uint8_t* data, size_t length) {
    yora_check(k);
    yora_check(data);
    yora_check(length);
    for(size_t i = 0; i < length; ++i) {
        // Stops at the first byte that fails the transfer; the rest of the block is not looked at.
        if(!kermit_feed_byte(k, data[i])) return false;
    }
    return true;
}

// Advances the receiver by one byte. False means that the transfer cannot go on, while noise
// between packets and packets with a bad check give true. Once the Error state is reached, each
// further byte fails until kermit_reset_state.
bool kermit_feed_byte(Kermit* k, uint8_t c) {
    yora_check(k);
    KermitRx& rx = k->rx;
    // A mark always begins a packet: what came before it was a fragment.
    if(c == kMark && rx.state != KermitPacketStateError) {
        rx.state = KermitPacketStateWaitLen;
        return true;
    }
    switch(rx.state) {
    case KermitPacketStateWaitMark:
        return true;
    case KermitPacketStateWaitLen: {
        const int32_t length = unchar(c);
        if(length > int32_t(KERMIT_OWN_MAX_PACKET_LENGTH) || length < 0) {
            YORA_LOG_E(TAG, "Invalid packet length: %u > %lu", unsigned(uint8_t(length)),
                       (unsigned long)KERMIT_OWN_MAX_PACKET_LENGTH);
            rx.state = KermitPacketStateError;
            return false;
        }
        // Sequence number, type and check are the least a packet can hold: 3 with the sum, 5 with
        // the CRC. This also refuses LEN 0, so long packets are sent but not accepted.
        const int32_t shortest = int32_t(2 + check_length(k));
        if(length < shortest) {
            YORA_LOG_E(TAG, "Invalid packet length: %u < %u", unsigned(length), unsigned(shortest));
            rx.state = KermitPacketStateError;
            return false;
        }
        rx.len = uint32_t(length - shortest);
        rx.contents->sz = 0;
        // Sum and CRC both start with LEN, leaving out the mark, and are kept side by side; the
        // check type in force picks one at the end.
        rx.sum = c;
        rx.crc = crc16_update(0, c);
        rx.check_received = 0;
        rx.state = KermitPacketStateWaitSeq;
        return true;
    }
    case KermitPacketStateWaitSeq:
        rx.seq = uint8_t(unchar(c) & 63);
        rx.sum += c;
        rx.crc = crc16_update(rx.crc, c);
        rx.state = KermitPacketStateWaitType;
        return true;
    case KermitPacketStateWaitType:
        rx.type = c;
        rx.sum += c;
        rx.crc = crc16_update(rx.crc, c);
        // A bare acknowledgement has no contents, so the receiver goes straight to the check;
        // otherwise the first check character would be stored as data.
        rx.state = rx.len ? KermitPacketStateWaitContents : KermitPacketStateWaitChecksum;
        return true;
    case KermitPacketStateWaitContents:
        rx.contents->data[rx.contents->sz++] = c;
        rx.sum += c;
        rx.crc = crc16_update(rx.crc, c);
        // Contents never hold a raw end byte, so the packet was shorter than its LEN claimed. The
        // failure is returned with the next byte.
        if(c == kEnd) {
            rx.state = KermitPacketStateError;
        } else if(uint32_t(rx.contents->sz) == rx.len) {
            rx.state = KermitPacketStateWaitChecksum;
        }
        return true;
    case KermitPacketStateWaitChecksum:
        rx.checksum = c;
        rx.check[rx.check_received++] = c;
        if(rx.check_received == check_length(k)) rx.state = KermitPacketStateWaitEnd;
        return true;
    case KermitPacketStateWaitEnd: {
        if(c != kEnd) {
            YORA_LOG_E(TAG, "Invalid end of packet");
            rx.state = KermitPacketStateError;
            return false;
        }
        // Set before processing, so the receiver is ready for the next mark whatever the packet
        // leads to.
        rx.state = KermitPacketStateWaitMark;
        const bool check_ok = k->block_check == kCheckCrc16
                                  ? rx.check[0] == tochar((rx.crc >> 12) & 0x0F) &&
                                        rx.check[1] == tochar((rx.crc >> 6) & 0x3F) && rx.check[2] == tochar(rx.crc & 0x3F)
                                  : rx.checksum == checksum_of_sum(rx.sum);
        if(!check_ok) {
            YORA_LOG_E(TAG, "Checksum mismatch");
            // A damaged packet is dropped without failing the transfer. The outstanding packet
            // stays held, so a repeated answer or kermit_retransmit can still move things on.
            return true;
        }
        return kermit_process_packet(k);
    }
    case KermitPacketStateError:
        YORA_LOG_E(TAG, "Error state");
        YORA_LOG_E(TAG, "Invalid state: %d", int(rx.state));
        return false;
    default:
        YORA_LOG_E(TAG, "Invalid state: %d", int(rx.state));
        return false;
    }
}

// Also true before kermit_start and after a failure. It turns false only when the break packet has
// been acknowledged, so failures must be taken from the other calls' return values.
bool kermit_is_active(Kermit* k) {
    yora_check(k);
    return k->file_transfer_state != KermitFileTransferStateDone;
}

// For a caller whose wait for an answer ran out, since no timeout is measured here. It counts
// toward the same limit as resends caused by a NAK, and returns false when nothing is held.
bool kermit_retransmit(Kermit* k) {
    yora_check(k);
    return retransmit_last(k);
}

}  // extern "C"
