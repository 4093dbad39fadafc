// The outside libraries allocate from the system heap through their hooks:
// cJSON and zlib as the manifest reader and the gzip decoder use them, and
// stb_ds as a user compiles it. Without the hooks their memory would come
// from the host's malloc and be missing from the heap figures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cJSON.h>
#include <zlib.h>

#include "FreeRTOS.h"
#include "compress.h"
#include "memmgr_hooks.h"
#include "update_manifest.h"
#include "yora_string.h"

#define STBDS_REALLOC(context, ptr, size) memmgr_hooks_stbds_realloc(context, ptr, size)
#define STBDS_FREE(context, ptr) memmgr_hooks_stbds_free(context, ptr)
#define STB_DS_IMPLEMENTATION
#include <stb/stb_ds.h>

namespace {

// A manifest with `extra` more keys than the reader looks at: the parser
// still builds a node for each of them.
std::string large_manifest(int extra) {
    std::string json = "{\"version\": 1, \"target\": 7, \"update_name\": \"hooks\"";
    for(int i = 0; i < extra; i++) json += ",\"key" + std::to_string(i) + "\": \"value " + std::to_string(i) + "\"";
    return json + "}";
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& data) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<uint8_t*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Source {
    const std::vector<uint8_t>* data;
    size_t position;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<Source*>(context);
    size_t n = std::min(size, source->data->size() - source->position);
    memcpy(buffer, source->data->data() + source->position, n);
    source->position += n;
    return static_cast<int32_t>(n);
}

}  // namespace

TEST(MemmgrHooks, ManifestReaderParsesOnTheSystemHeap) {
    const int extra = 2000;
    std::string json = large_manifest(extra);
    UpdateManifest* manifest = updater_manifest_alloc();
    size_t before = xPortGetFreeHeapSize();
    ASSERT_TRUE(updater_manifest_init_from_memory(manifest, json.data(), json.size()));
    EXPECT_EQ(updater_manifest_get_target(manifest), 7);
    EXPECT_STREQ(yora_string_get_cstr(updater_manifest_get_update_name(manifest)), "hooks");
    // The whole tree was in the heap at once: the watermark shows it.
    EXPECT_GE(before - xPortGetMinimumEverFreeHeapSize(), extra * sizeof(cJSON));
    updater_manifest_free(manifest);
}

TEST(MemmgrHooks, GzipDecoderInflatesOnTheSystemHeap) {
    std::vector<uint8_t> plain(100000);
    for(size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t((i * 7) ^ (i >> 5));
    std::vector<uint8_t> packed = gzip(plain);
    Source source{&packed, 0};

    size_t before = xPortGetFreeHeapSize();
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, read_source, &source);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> out(plain.size());
    ASSERT_EQ(compress_stream_decoder_read(decoder, out.data(), out.size()), static_cast<int32_t>(out.size()));
    EXPECT_EQ(out, plain);
    // Beyond the decoder's own input buffer: zlib's state and its 32 KiB window.
    EXPECT_GT(before - xPortGetFreeHeapSize(), 8192u + 32768u);
    compress_stream_decoder_free(decoder);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

TEST(MemmgrHooks, StbDsArraysAndMapsLiveInTheSystemHeap) {
    size_t before = xPortGetFreeHeapSize();
    int* values = nullptr;
    for(int i = 0; i < 1000; i++) arrput(values, i);
    struct Entry {
        char* key;
        int value;
    }* map = nullptr;
    sh_new_strdup(map);
    shput(map, "storage", 1);
    shput(map, "power", 2);
    EXPECT_GE(before - xPortGetFreeHeapSize(), 1000 * sizeof(int));
    EXPECT_EQ(values[999], 999);
    EXPECT_EQ(shget(map, "power"), 2);
    arrfree(values);
    shfree(map);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

// Last: it installs the hooks for the whole process, which would hide a
// call site that forgot to.
TEST(MemmgrHooks, CjsonTreesLiveInTheSystemHeap) {
    memmgr_hooks_install_cjson(cJSON_InitHooks);
    size_t before = xPortGetFreeHeapSize();
    cJSON* root = cJSON_Parse(large_manifest(100).c_str());
    ASSERT_NE(root, nullptr);
    // 103 nodes of at least sizeof(cJSON) each, plus their strings.
    EXPECT_GE(before - xPortGetFreeHeapSize(), 103 * sizeof(cJSON));
    char* text = cJSON_PrintUnformatted(root);
    EXPECT_NE(strstr(text, "\"key99\":\"value 99\""), nullptr);
    cJSON_free(text);
    cJSON_Delete(root);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}
