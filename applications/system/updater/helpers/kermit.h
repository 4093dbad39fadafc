// The sending side of Kermit, reduced to what a firmware upload needs: one
// file under a fixed remote name, control prefixing, long data packets, and
// the CRC-16 block check (type 3) when the peer takes it, else type 1. Transport-free: packets go out through `comms_send`,
// file data comes from `src_file_read`, and the peer's bytes are fed in. It
// keeps no time; the user gives up (or calls kermit_retransmit) on silence.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KermitPacketTypeInit = 'S',
    KermitPacketTypeFile = 'F',
    KermitPacketTypeData = 'D',
    KermitPacketTypeEof = 'Z',
    KermitPacketTypeBreak = 'B',
    KermitPacketTypeAck = 'Y',
    KermitPacketTypeNak = 'N',
} KermitPacketType;

typedef enum {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketState;

typedef enum {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2,
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferState;

// The longest packets this side takes (MAXL) and advertises for long ones (MAXLX).
#define KERMIT_OWN_MAX_PACKET_LENGTH 94u
#define KERMIT_OWN_MAX_EXT_PACKET_LENGTH 9024u
// Sends of one packet (the first and its retransmissions) before giving up.
#define KERMIT_MAX_SENDS_PER_PACKET 10u

typedef struct {
    uint8_t* data;
    int32_t sz;
} KermitPacket;

typedef struct {
    // Bytes read into `buffer`; 0 at end of file, negative when the read failed.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    // Bytes sent.
    int32_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} KermitIo;

typedef struct {
    // Data of the packet being received: a fixed buffer of the longest
    // packet this side accepts, so an empty data field needs no allocation.
    KermitPacket* contents;
    uint8_t type;
    KermitPacketState state;
    uint8_t seq;
    uint32_t len;
    uint32_t sum;
    uint8_t checksum;
    // The running CRC and the check characters received so far (type 3
    // has three).
    uint16_t crc;
    uint8_t check[3];
    uint8_t check_received;
} KermitRx;

typedef struct Kermit {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    const KermitIo* io;
    void* io_context;
    KermitRx rx;
    KermitPacket* last_packet;
    KermitFileTransferState file_transfer_state;
    // Sends of last_packet so far; bounded by KERMIT_MAX_SENDS_PER_PACKET.
    uint32_t last_packet_sends;
    // File bytes read but not yet encoded: the fill stops before a byte whose
    // encoding would not fit, and that byte leads the next packet.
    uint8_t* lookahead;
    uint32_t lookahead_size;
    uint32_t lookahead_offset;
    bool end_of_file;
    // Block check type in force: 1 until the peer's Send-Init answer agrees
    // to 3 (the exchange itself is always checked with type 1).
    uint8_t block_check;
} Kermit;

Kermit* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(Kermit* kermit);
void kermit_reset_state(Kermit* kermit);
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);
// False as soon as one byte fails; the rest are not fed.
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length);
bool kermit_feed_byte(Kermit* kermit, uint8_t c);
bool kermit_is_active(Kermit* kermit);
// Sends the last packet again (the peer said nothing in time); false when
// there is none or it has been sent too often already.
bool kermit_retransmit(Kermit* kermit);

#ifdef __cplusplus
}
#endif
