// Image decoders: a registry asked in turn for a source's header and
// pixels, the decoded-image cache, and the stored image decoder "BIN".
#pragma once
#include "lv_draw.h"
#include "lv_fs.h"
#include "lv_image_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// An image compiled into the program.
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;  // palette (indexed formats), then the rows
    const void* reserved;
} lv_image_dsc_t;

typedef enum {
    LV_IMAGE_SRC_VARIABLE = 0,  // an lv_image_dsc_t*
    LV_IMAGE_SRC_FILE,          // a path
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

typedef struct {
    uint8_t stride_auto;
    uint8_t premultiply;
    uint8_t no_cache;     // decode again, keep nothing
    uint8_t use_indexed;  // keep I1..I8 indexed: the palette (4-byte colours), then the rows
    uint8_t flush_cache;
} lv_image_decoder_args_t;

typedef struct _lv_image_decoder_t lv_image_decoder_t;
typedef struct _lv_image_decoder_dsc_t lv_image_decoder_dsc_t;

struct _lv_image_decoder_dsc_t {
    lv_image_decoder_t* decoder;
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    lv_fs_file_t file;
    lv_image_header_t header;       // of the source
    // ARGB8888; A8 for the alpha-only formats; the image's own I1..I8 with
    // use_indexed (palette first, then rows of the least stride).
    const lv_draw_buf_t* decoded;
    const char* error_msg;
    void* user_data;
    uint8_t cached;                 // decoded belongs to the cache
};

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
typedef lv_result_t (*lv_image_decoder_get_area_cb_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                      const lv_area_t* full_area, lv_area_t* decoded_area);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

struct _lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_get_area_cb_t get_area_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
    lv_image_decoder_t* next;
};

lv_image_src_t lv_image_src_get_type(const void* src);
lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* decoder, lv_image_decoder_get_area_cb_t get_area_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb);
// The first decoder that knows src fills header.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
// The first decoder that knows src decodes it (from the cache when it holds it).
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);
// Drops src from the cache (every entry when null).
void lv_image_cache_drop(const void* src);

// The largest image any decoder accepts: as many pixels as the largest
// display has (a file never sizes an allocation past it).
uint32_t lv_image_decoder_max_pixels(void);

// The stored image decoder ("BIN"): *.image files and compiled-in descriptors.
void lv_bin_decoder_init(void);
lv_result_t lv_bin_decoder_info(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header);
lv_result_t lv_bin_decoder_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
lv_result_t lv_bin_decoder_get_area(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                    const lv_area_t* full_area, lv_area_t* decoded_area);
void lv_bin_decoder_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
