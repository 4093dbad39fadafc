/*
 * Answers a path from the compiled-in table, then from the map of loaded fonts, and reads the file
 * only when both miss. Loading and unloading change a reference count under the registry's mutex,
 * and a font at count 0 stays cached for the next request. access_counter is a clock that ticks
 * with each counted load; eviction uses it to pick the unused font that was taken longest ago.
 * Each new load and each unload of a counted font makes one eviction attempt.
 */
#include "font_registry.h"

#include <stdlib.h>
#include <string.h>

#include "baked_font.h"
#include "check.h"
#include "font_registry_i.h"
#include "log.h"
#include "record.h"

#define TAG "FontRegistry"

namespace {

struct BakedFont {
    const char* path;
    const lv_font_t* font;
};

constexpr BakedFont font_registry_baked[] = {
    {"/ext/apps_assets/shared/fonts/mivex_regular_5.font", &lv_font_mivex_regular_5},
    {"/ext/apps_assets/shared/fonts/mivex_regular_9.font", &lv_font_mivex_regular_9},
    {"/ext/apps_assets/shared/fonts/mivex_regular_7.font", &lv_font_mivex_regular_7},
};

// Must be one of the baked fonts: a caller who got it after a failed load may unload it, and the
// unload then returns before it looks for an entry.
const lv_font_t* const kDefaultFont = &lv_font_mivex_regular_5;

// Holds the mutex for a scope, so each return path gives it back. Copying is deleted because a
// second owner would release it twice.
class RegistryLock {
public:
    explicit RegistryLock(FontRegistry* registry) : mutex_(registry->mutex) {
        yora_check(yora_mutex_acquire(mutex_, YoraWaitForever) == YoraStatusOk);
    }
    ~RegistryLock() { yora_check(yora_mutex_release(mutex_) == YoraStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    YoraMutex* mutex_;
};

const lv_font_t* baked_font(const char* path) {
    for(const BakedFont& b : font_registry_baked)
        if(strcmp(b.path, path) == 0) return b.font;
    return nullptr;
}

bool is_baked(const lv_font_t* font) {
    for(const BakedFont& b : font_registry_baked)
        if(b.font == font) return true;
    return false;
}

size_t file_size(FontRegistry* registry, const char* path) {
    FileInfo info{};
    return storage_common_stat(registry->storage, path, &info) == FSE_OK ? (size_t)info.size : 0;
}

void font_registry_cache_evict(FontRegistry* registry) {
    FontMap& map = registry->loaded_fonts;
    // One call removes at most one font, and none while all are in use, so the map can grow past
    // the limit.
    if(map.count < kFontRegistryCacheLimit) return;
    FontRegistryLoadedFont* oldest = nullptr;
    for(size_t i = 0; i < map.count; i++) {
        FontRegistryLoadedFont& e = map.entries[i];
        // With references 1, 0, 0 and last accesses 2, 9, 5 the third entry is chosen: the first
        // is in use, and 5 is older than 9.
        if(e.value.references == 0 && (!oldest || e.value.last_access < oldest->value.last_access)) oldest = &e;
    }
    if(!oldest) return;
    YORA_LOG_T(TAG, "Font \"%s\": evicting from cache", oldest->key);
    // The map frees only the key, so the font is destroyed first, while the entry still holds its
    // pointer.
    lv_binfont_destroy(oldest->value.loaded_data);
    font_map_remove(&map, oldest);
}

}  // namespace

FontRegistry* font_registry_alloc(Storage* storage) {
    auto* registry = (FontRegistry*)calloc(1, sizeof(FontRegistry));
    yora_check(registry);
    registry->storage = storage;
    registry->mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    font_map_init(&registry->loaded_fonts);
    registry->access_counter = 0;
    return registry;
}

extern "C" void font_registry_startup(void) {
    // The registry lives for the whole run, so the record stays open.
    FontRegistry* registry = font_registry_alloc((Storage*)yora_record_open(RECORD_STORAGE));
    yora_record_create(RECORD_FONT_REGISTRY, registry);
}

extern "C" const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    yora_check(registry);
    yora_check(font_path);
    // Held across the file load too, so two threads asking for the same new path cannot both load
    // and insert it.
    RegistryLock lock(registry);

    if(const lv_font_t* baked = baked_font(font_path)) {
        YORA_LOG_T(TAG, "Font \"%s\": baked", font_path);
        return baked;
    }

    FontRegistryLoadedFont* entry = font_map_find(&registry->loaded_fonts, font_path);
    if(entry) {
        entry->value.references++;
        entry->value.last_access = ++registry->access_counter;
        YORA_LOG_T(TAG, "Font \"%s\": references=%zu (+1)", font_path, entry->value.references);
        entry->value.estimated_memory_size = file_size(registry, font_path);
        return entry->value.loaded_data;
    }

    lv_font_t* font = lv_binfont_create(font_path);
    if(!font) {
        YORA_LOG_W(TAG, "Font \"%s\" failed to load, using default", font_path);
        // Nothing is stored, so the next call for this path tries the file again.
        return kDefaultFont;
    }
    registry->access_counter++;
    YORA_LOG_T(TAG, "Font \"%s\": references=1 (newly loaded)", font_path);
    font_map_insert(&registry->loaded_fonts, font_path, {font, 1, registry->access_counter, 0});
    // The new entry is referenced, so eviction cannot take it.
    font_registry_cache_evict(registry);
    // Eviction may have shifted the array, so the entry is looked up again by path instead of
    // being kept from the insert.
    entry = font_map_find(&registry->loaded_fonts, font_path);
    entry->value.estimated_memory_size = file_size(registry, font_path);
    return font;
}

extern "C" void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    yora_check(registry);
    yora_check(font);
    if(is_baked(font)) return;
    RegistryLock lock(registry);
    FontMap& map = registry->loaded_fonts;
    FontRegistryLoadedFont* entry = nullptr;
    for(size_t i = 0; i < map.count && !entry; i++)
        if(map.entries[i].value.loaded_data == font) entry = &map.entries[i];
    if(!entry) yora_crash("Font provided to `unload` is not loaded in this FontRegistry");
    // Unloading more often than loading is misuse; the count stops at 0
    // rather than wrapping into a font that could never be evicted.
    yora_check(entry->value.references > 0);
    entry->value.references--;
    YORA_LOG_T(TAG, "Font \"%s\": references=%zu (-1)", entry->key, entry->value.references);
    // This can destroy the very font just released, so the caller must not use its pointer after
    // the unload.
    font_registry_cache_evict(registry);
}
