// The decoder registry and the cache of decoded images.
#include "lv_internal.h"

namespace {

// Finds the decoder that understands an image source and keeps up to eight decoded results for
// reuse. The first byte of a source gives its type; the decoders are then asked in list order
// until an info_cb accepts it. Opening either takes a reference on a cached buffer or decodes
// afresh and tries to cache the result, and closing gives that reference back or calls the
// decoder's close_cb. Each successful open therefore needs one close.
lv_image_decoder_t* decoders;  // in order of creation: asked first, created first

// A null decoded pointer marks a free slot. refs counts the opens not yet closed, and making room
// for a new image takes only entries at 0. last_use orders those by age.
struct CacheEntry {
    const void* src;  // the descriptor, or our copy of the path
    bool is_file;
    bool indexed;  // decoded with use_indexed: not what an expanding caller wants
    lv_draw_buf_t* decoded;
    lv_image_header_t header;
    uint32_t refs;
    uint32_t last_use;
};
constexpr int kCacheEntries = 8;
CacheEntry cache[kCacheEntries];
uint32_t use_counter;

// Paths are compared by their text, descriptors by address alone. New pixels behind the same
// descriptor address therefore still hit the old entry until lv_image_cache_drop is called for it.
bool same_src(const CacheEntry& e, const void* src, lv_image_src_t type) {
    if(!e.decoded) return false;
    if(type == LV_IMAGE_SRC_FILE) return e.is_file && strcmp((const char*)e.src, (const char*)src) == 0;
    return !e.is_file && e.src == src;
}

// The entry owns the decoded buffer and, for files, the path copy. Resetting it also clears
// decoded, which is what makes the slot free again.
void drop_entry(CacheEntry& e) {
    if(e.is_file) lv_free((void*)e.src);
    lv_draw_buf_destroy(e.decoded);
    e = CacheEntry{};
}

}  // namespace

void lv_image_decoder_core_deinit(void) {
    lv_image_cache_drop(nullptr);
    while(decoders) lv_image_decoder_delete(decoders);
}

lv_image_src_t lv_image_src_get_type(const void* src) {
    if(!src) return LV_IMAGE_SRC_UNKNOWN;
    auto* first = (const uint8_t*)src;
    // The magic byte has to be tested first, because what follows sorts by plain byte ranges:
    // printable ASCII starts a path, and 0x80 or above starts a symbol in UTF-8.
    if(first[0] == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if(first[0] >= 0x20 && first[0] <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(first[0] >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_UNKNOWN;
}

lv_image_decoder_t* lv_image_decoder_create(void) {
    auto* d = (lv_image_decoder_t*)lv_malloc(sizeof(lv_image_decoder_t));
    lv_image_decoder_t** p = &decoders;
    while(*p) p = &(*p)->next;
    *p = d;
    return d;
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    for(lv_image_decoder_t** p = &decoders; *p; p = &(*p)->next) {
        if(*p == decoder) {
            *p = decoder->next;
            lv_free(decoder);
            return;
        }
    }
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* d, lv_image_decoder_info_f_t cb) {
    d->info_cb = cb;
}
void lv_image_decoder_set_open_cb(lv_image_decoder_t* d, lv_image_decoder_open_f_t cb) {
    d->open_cb = cb;
}
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* d, lv_image_decoder_get_area_cb_t cb) {
    d->get_area_cb = cb;
}
void lv_image_decoder_set_close_cb(lv_image_decoder_t* d, lv_image_decoder_close_f_t cb) {
    d->close_cb = cb;
}

// Answers from the cache when it can, from plain and indexed entries alike. Otherwise the
// temporary descriptor goes only to info_cb, so nothing is opened and the caller has nothing to
// close.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_image_decoder_dsc_t dsc{};
    dsc.src = src;
    dsc.src_type = lv_image_src_get_type(src);
    if(dsc.src_type == LV_IMAGE_SRC_UNKNOWN) return LV_RESULT_INVALID;
    for(int i = 0; i < kCacheEntries; i++) {
        if(same_src(cache[i], src, dsc.src_type)) {
            *header = cache[i].header;
            return LV_RESULT_OK;
        }
    }
    for(lv_image_decoder_t* d = decoders; d; d = d->next) {
        if(!d->info_cb) continue;
        dsc.decoder = d;
        if(d->info_cb(d, &dsc, header) == LV_RESULT_OK) return LV_RESULT_OK;
    }
    return LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if(args) dsc->args = *args;
    // A descriptor marked modifiable (a canvas) changes under us: never cached.
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE &&
       (((const lv_image_dsc_t*)src)->header.flags & LV_IMAGE_FLAGS_MODIFIABLE))
        dsc->args.no_cache = 1;
    if(dsc->src_type == LV_IMAGE_SRC_UNKNOWN || dsc->src_type == LV_IMAGE_SRC_SYMBOL) return LV_RESULT_INVALID;
    // no_cache skips the lookup as well as the storing, so such an open gets a buffer of its own.
    if(!dsc->args.no_cache) {
        for(CacheEntry& e : cache) {
            if(same_src(e, src, dsc->src_type) && e.indexed == (dsc->args.use_indexed != 0)) {
                e.refs++;
                e.last_use = ++use_counter;
                dsc->header = e.header;
                dsc->decoded = e.decoded;
                dsc->cached = 1;
                return LV_RESULT_OK;
            }
        }
    }
    for(lv_image_decoder_t* d = decoders; d; d = d->next) {
        if(!d->info_cb || !d->open_cb) continue;
        dsc->decoder = d;
        if(d->info_cb(d, dsc, &dsc->header) != LV_RESULT_OK) continue;
        // A decoder that accepted the header but fails to open ends the search; later decoders are
        // not tried. Its close_cb runs here because the caller gets an error and will not close.
        if(d->open_cb(d, dsc) != LV_RESULT_OK) {
            if(d->close_cb) d->close_cb(d, dsc);
            dsc->decoder = nullptr;
            return LV_RESULT_INVALID;
        }
        if(dsc->args.no_cache || !dsc->decoded) return LV_RESULT_OK;
        // Keep it: the least recently used unreferenced entry makes room.
        CacheEntry* slot = nullptr;
        for(CacheEntry& e : cache)
            if(!e.decoded) {
                slot = &e;
                break;
            }
        if(!slot) {
            for(CacheEntry& e : cache)
                if(e.refs == 0 && (!slot || e.last_use < slot->last_use)) slot = &e;
            if(slot) drop_entry(*slot);
        }
        // With all eight entries still referenced the image stays uncached: the open succeeds, and
        // close hands the buffer back through close_cb.
        if(!slot) return LV_RESULT_OK;
        slot->is_file = dsc->src_type == LV_IMAGE_SRC_FILE;
        if(slot->is_file) {
            size_t n = strlen((const char*)src) + 1;
            char* copy = (char*)lv_malloc(n);
            memcpy(copy, src, n);
            slot->src = copy;
        } else {
            slot->src = src;
        }
        // From here the cache owns the buffer, and drop_entry destroys it. That is why close must
        // not call close_cb for a cached descriptor.
        slot->decoded = (lv_draw_buf_t*)dsc->decoded;
        slot->indexed = dsc->args.use_indexed != 0;
        slot->header = dsc->header;
        slot->refs = 1;
        slot->last_use = ++use_counter;
        dsc->cached = 1;
        return LV_RESULT_OK;
    }
    return LV_RESULT_INVALID;
}

// A cached image only loses one reference and stays decoded for the next open; an uncached one
// goes back to its decoder.
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    if(dsc->cached) {
        for(CacheEntry& e : cache)
            if(e.decoded == dsc->decoded && e.refs) e.refs--;
        dsc->decoded = nullptr;
    }
    if(dsc->decoder && dsc->decoder->close_cb && !dsc->cached) dsc->decoder->close_cb(dsc->decoder, dsc);
    dsc->decoder = nullptr;
}

// Null drops all entries; otherwise both the plain and the indexed entry of the source go.
void lv_image_cache_drop(const void* src) {
    for(CacheEntry& e : cache) {
        if(!e.decoded) continue;
        if(src == nullptr || same_src(e, src, lv_image_src_get_type(src))) drop_entry(e);
    }
}

// The pixel count of the largest display, or 0 without displays: 800 x 480 beside 320 x 240 gives
// 384000.
uint32_t lv_image_decoder_max_pixels(void) {
    uint32_t most = 0;
    for(lv_display_t* d = lv_global.displays; d; d = d->next) {
        uint32_t n = (uint32_t)d->hor_res * (uint32_t)d->ver_res;
        if(n > most) most = n;
    }
    return most;
}
