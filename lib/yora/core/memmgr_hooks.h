// Allocator hooks that put the outside libraries (cJSON, zlib, stb_ds) on
// the system heap. Their own default allocators would reach the host's
// malloc on the host, so their memory would be missing from the heap
// figures and the watermark. Every function has the exact shape the library
// expects, so no library header is needed here.
//
// Like every system allocation: zero-filled, never null, a crash with
// "out of memory" when a request cannot be met.
//
//   cJSON:  memmgr_hooks_install_cjson(cJSON_InitHooks);   before any cJSON call
//   zlib:   memmgr_hooks_attach_zlib(&stream);              before inflateInit*/deflateInit*
//   stb_ds: #define STBDS_REALLOC(c, p, s) memmgr_hooks_stbds_realloc(c, p, s)
//           #define STBDS_FREE(c, p) memmgr_hooks_stbds_free(c, p)
//           before the #include of stb_ds.h that carries STB_DS_IMPLEMENTATION
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// cJSON_Hooks' malloc_fn / free_fn.
void* memmgr_hooks_malloc(size_t size);
void memmgr_hooks_free(void* ptr);

// zlib's alloc_func / free_func (z_stream's zalloc / zfree; uInt is unsigned int).
void* memmgr_hooks_zalloc(void* opaque, unsigned int items, unsigned int size);
void memmgr_hooks_zfree(void* opaque, void* address);

// stb_ds's STBDS_REALLOC / STBDS_FREE; the context is unused.
void* memmgr_hooks_stbds_realloc(void* context, void* ptr, size_t size);
void memmgr_hooks_stbds_free(void* context, void* ptr);

#ifdef __cplusplus
}

// Installs the heap into cJSON through its own cJSON_InitHooks (passed in so
// this header needs no cJSON header). The hooks are global to cJSON; calling
// it again is harmless, and every cJSON object must be created after it.
template <typename Hooks>
inline void memmgr_hooks_install_cjson(void (*init_hooks)(Hooks* hooks)) {
    Hooks hooks{};
    hooks.malloc_fn = memmgr_hooks_malloc;
    hooks.free_fn = memmgr_hooks_free;
    init_hooks(&hooks);
}

// Points one z_stream's allocator at the heap; call it on the zeroed stream
// before its init call.
template <typename ZStream>
inline void memmgr_hooks_attach_zlib(ZStream* stream) {
    stream->zalloc = memmgr_hooks_zalloc;
    stream->zfree = memmgr_hooks_zfree;
    stream->opaque = nullptr;
}
#endif
