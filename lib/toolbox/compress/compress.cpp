/*
 * Decompresses heatshrink or gzip data as a forward-only stream, pulling compressed bytes through
 * a caller's callback. The allocator picks a table of functions for the format, and the public
 * calls only check their arguments and dispatch through it. Reads refill a shared input buffer
 * when the decompressor runs dry, and seeks are reads into a scratch block that is thrown away.
 * Positions count decompressed bytes, so going back means a reset followed by a seek.
 */
#include "compress.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <zlib.h>

#include "heatshrink_decoder.h"
#include "memmgr_hooks.h"
#include "yora_core.h"

#define TAG "Compress"

namespace {

// Size of one refill of compressed input; the seek chunk below is counted in decompressed bytes
// instead.
constexpr size_t kGzipBufferSize = 8192;
constexpr size_t kGzipSeekChunk = 1024;
// Window bits 31: the gzip wrapper only, 32 KB window.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

// The two read entries differ at the end of the data: heatshrink delivers the full size or -1,
// while gzip may return a short count, and 0 once the stream has ended well.
struct CompressStreamDecoderOps {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
};

struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    // Only the member that matches ops is live; the allocator sets both together and neither
    // changes later.
    union {
        struct {
            heatshrink_decoder* decoder;
            size_t stream_position;
            bool source_ended;
        } hs;
        struct {
            z_stream zs;
            bool is_eof;
            bool member_done;  // the current member ended and its trailer checked out
            size_t position;   // over all members; zlib counts one member only
        } gz;
    };
    size_t decode_buffer_size;
    // Count of unsunk bytes at the front of decode_buffer, used by heatshrink alone. For gzip,
    // next_in and avail_in in the z_stream track what is left.
    size_t decode_buffer_position;
    // Holds compressed input, not output; decompressed bytes go straight to the caller's memory.
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// ---- heatshrink --------------------------------------------------------

void hs_free(CompressStreamDecoder* d) {
    heatshrink_decoder_free(d->hs.decoder);
    free(d->decode_buffer);
    free(d);
}

// Hands every held input byte to the decoder. The decoder's input area has
// the read buffer's size and input is sunk only once it reported empty, so
// one sink normally takes everything.
bool hs_sink_held(CompressStreamDecoder* d) {
    while (d->decode_buffer_position > 0) {
        size_t taken = 0;
        const HSD_sink_res res =
            heatshrink_decoder_sink(d->hs.decoder, d->decode_buffer, d->decode_buffer_position, &taken);
        // A full decoder is no failure: the held bytes stay at the front, and the caller polls to
        // make space before trying again.
        if (res == HSDR_SINK_FULL) {
            return true;
        }
        if (res != HSDR_SINK_OK) {
            return false;
        }
        d->decode_buffer_position -= taken;
        // Keeps the held bytes at the front so that the next refill can append behind them: with
        // 512 held and 200 taken, the other 312 move to offset 0.
        memmove(d->decode_buffer, d->decode_buffer + taken, d->decode_buffer_position);
    }
    return true;
}

int32_t hs_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    size_t remaining = size;
    while (remaining > 0) {
        size_t produced = 0;
        // Polling comes before any refill, so output still waiting in the decoder from an earlier
        // call is drained before the source is asked for more.
        const HSD_poll_res poll = heatshrink_decoder_poll(d->hs.decoder, out + (size - remaining),
                                                          remaining, &produced);
        if (poll != HSDR_POLL_EMPTY && poll != HSDR_POLL_MORE) {
            return -1;
        }
        remaining -= produced;
        if (poll == HSDR_POLL_MORE || remaining == 0) {
            continue;
        }
        // The decoder needs input.
        if (d->hs.source_ended && d->decode_buffer_position == 0) {
            return -1;  // the data ended before the bytes asked for
        }
        if (!d->hs.source_ended) {
            const size_t room = d->decode_buffer_size - d->decode_buffer_position;
            const int32_t got =
                d->read_cb(d->read_context, d->decode_buffer + d->decode_buffer_position, room);
            if (got < 0) {
                return -1;
            }
            // Zero from the callback means the end of the source, and the flag keeps it from being
            // called again before a reset. The loop still polls once more before it gives up.
            if (got == 0) {
                d->hs.source_ended = true;
            }
            d->decode_buffer_position += static_cast<size_t>(got);
        }
        if (!hs_sink_held(d)) {
            return -1;
        }
    }
    // Reached only when the whole request was met, so a failed read leaves the reported position
    // where it was.
    d->hs.stream_position += size;
    return static_cast<int32_t>(size);
}

bool hs_seek(CompressStreamDecoder* d, size_t position) {
    // The decoder cannot step back, so an earlier position fails the check rather than returning
    // false; the current position succeeds without reading.
    yora_check(position >= d->hs.stream_position);
    auto* scratch = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
    bool ok = true;
    while (ok && d->hs.stream_position < position) {
        // With a 512-byte buffer, going from 100 to 1300 takes reads of 512, 512 and 176 bytes.
        const size_t want = std::min(position - d->hs.stream_position, d->decode_buffer_size);
        ok = hs_read(d, scratch, want) == static_cast<int32_t>(want);
    }
    free(scratch);
    return ok;
}

size_t hs_tell(CompressStreamDecoder* d) { return d->hs.stream_position; }

bool hs_reset(CompressStreamDecoder* d) {
    // Input held from before the reset is dropped as well, otherwise it would be decoded ahead of
    // the restarted source.
    heatshrink_decoder_reset(d->hs.decoder);
    d->hs.stream_position = 0;
    d->hs.source_ended = false;
    d->decode_buffer_position = 0;
    return true;
}

// ---- gzip --------------------------------------------------------------

bool gz_init(CompressStreamDecoder* d) {
    memset(&d->gz.zs, 0, sizeof(d->gz.zs));
    // Has to sit between the memset, which would wipe whatever it sets in the stream, and
    // inflateInit2, which allocates through the stream's allocator fields.
    memmgr_hooks_attach_zlib(&d->gz.zs);
    const int res = inflateInit2(&d->gz.zs, kGzipWindowBits);
    if (res != Z_OK) {
        YORA_LOG_E(TAG, "inflateInit2 returned %d", res);
        return false;
    }
    return true;
}

void gz_free(CompressStreamDecoder* d) {
    // Releases zlib's internal state, which is reachable only through d and so must go before d
    // itself.
    inflateEnd(&d->gz.zs);
    free(d->decode_buffer);
    free(d);
}

// Members follow each other as gzip -dc reads them: at the end of one,
// inflate starts again while input remains. Inflate checks each member's
// CRC-32 and length as it reaches its trailer, so the data has ended well only
// when the source ends right after a trailer: a stream cut anywhere else
// delivers what it holds and then fails instead of reporting its end.
int32_t gz_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    z_stream& zs = d->gz.zs;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(size);
    while (zs.avail_out > 0) {
        // Refilling overwrites the buffer next_in points into, so it waits until inflate has used
        // every byte. Leftover input survives between calls in zs.
        if (zs.avail_in == 0 && !d->gz.is_eof) {
            const int32_t got = d->read_cb(d->read_context, d->decode_buffer, d->decode_buffer_size);
            if (got < 0) {
                YORA_LOG_E(TAG, "gz_read: read_cb failed with %ld", static_cast<long>(got));
                return -1;
            }
            if (got == 0) {
                d->gz.is_eof = true;
            }
            zs.next_in = d->decode_buffer;
            zs.avail_in = static_cast<uInt>(got);
        }
        if (d->gz.member_done) {
            if (zs.avail_in == 0) {
                break;  // the source ended right after a trailer
            }
            // Leaves next_in and avail_in alone, so the bytes after the trailer are taken as the
            // header of the next member.
            inflateReset(&zs);
            d->gz.member_done = false;
        }
        const int res = inflate(&zs, Z_NO_FLUSH);
        if (res == Z_STREAM_END) {
            d->gz.member_done = true;
            // Goes back to the top to learn whether another member follows, which may need a
            // refill first.
            continue;
        }
        // Inflate can make no further progress here. Whether that is an error is decided below,
        // from what this call produced.
        if (res == Z_BUF_ERROR || (d->gz.is_eof && zs.avail_in == 0)) {
            break;
        }
        if (res != Z_OK) {
            YORA_LOG_E(TAG, "gz_read: inflate returned %d (%s)", res,
                       zs.msg != nullptr ? zs.msg : "no message");
            return -1;
        }
    }
    const size_t produced = size - zs.avail_out;
    d->gz.position += produced;
    // If a cut stream has 100 bytes left and 256 are asked for, this call returns 100 and the next
    // one, producing nothing, returns -1. After a complete trailer the same empty call returns 0.
    if (produced == 0 && size > 0 && !d->gz.member_done) {
        YORA_LOG_E(TAG, "gz_read: stream ends before its trailer");
        return -1;
    }
    return static_cast<int32_t>(produced);
}

bool gz_seek(CompressStreamDecoder* d, size_t position) {
    yora_check(position >= d->gz.position);
    auto* scratch = static_cast<uint8_t*>(malloc(kGzipSeekChunk));
    bool ok = true;
    while (d->gz.position < position) {
        const size_t want = std::min<size_t>(position - d->gz.position, kGzipSeekChunk);
        // A short count is fine, since the loop goes by the position; zero means the data ended
        // before the target, so the seek fails.
        if (gz_read(d, scratch, want) <= 0) {
            YORA_LOG_E(TAG, "gz_read error");
            ok = false;
            break;
        }
    }
    free(scratch);
    return ok;
}

size_t gz_tell(CompressStreamDecoder* d) { return d->gz.position; }

bool gz_reset(CompressStreamDecoder* d) {
    d->gz.is_eof = false;
    d->gz.member_done = false;
    d->gz.position = 0;
    // Must precede gz_init, whose memset would lose the pointer to the old inflate state and leak
    // it. That memset also discards unread input.
    inflateEnd(&d->gz.zs);
    return gz_init(d);
}

constexpr CompressStreamDecoderOps kHeatshrinkOps = {hs_free, hs_read, hs_seek, hs_tell, hs_reset};
constexpr CompressStreamDecoderOps kGzipOps = {gz_free, gz_read, gz_seek, gz_tell, gz_reset};

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context) {
    yora_check(read_cb);
    if (type == CompressTypeHeatshrink) {
        yora_check(config);
        const auto* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
        // Checked before the narrowing casts below: a window of 264 would otherwise wrap to 8 and
        // be accepted as a different setting.
        if (hs_config->window_sz2 > UINT8_MAX || hs_config->lookahead_sz2 > UINT8_MAX) {
            return nullptr;
        }
        // Allocated before the stream object, so a refusal here leaves nothing to release. The
        // config is read only during this call and is not kept.
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(hs_config->input_buffer_sz,
                                                           static_cast<uint8_t>(hs_config->window_sz2),
                                                           static_cast<uint8_t>(hs_config->lookahead_sz2));
        if (hsd == nullptr) {
            return nullptr;
        }
        auto* d = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
        d->ops = &kHeatshrinkOps;
        d->hs.decoder = hsd;
        d->decode_buffer_size = hs_config->input_buffer_sz;
        d->decode_buffer = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
        d->read_cb = read_cb;
        d->read_context = read_context;
        return d;
    }
    // The config is ignored for gzip, so it may be null.
    if (type == CompressTypeGzip) {
        auto* d = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
        d->ops = &kGzipOps;
        d->decode_buffer_size = kGzipBufferSize;
        d->decode_buffer = static_cast<uint8_t*>(malloc(kGzipBufferSize));
        d->read_cb = read_cb;
        d->read_context = read_context;
        if (!gz_init(d)) {
            free(d->decode_buffer);
            free(d);
            return nullptr;
        }
        return d;
    }
    yora_crash("Unimplemented");
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    yora_check(decoder);
    // The table entry frees the decoder object too, so the pointer is dead afterwards. The read
    // context stays with the caller.
    decoder->ops->free(decoder);
}

int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out,
                                     size_t data_out_size) {
    yora_check(decoder);
    yora_check(data_out);
    return decoder->ops->read(decoder, data_out, data_out_size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    yora_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    yora_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    yora_check(decoder);
    // Neither implementation touches the callback or its context, so to decode again from the
    // start the caller has to rewind the source itself.
    return decoder->ops->reset(decoder);
}
