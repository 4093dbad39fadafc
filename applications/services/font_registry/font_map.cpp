/*
 * Keeps the entries in one growing array and searches it from the front. An insert appends and may
 * move the whole array, while a remove closes the gap behind the entry. The map frees its key
 * texts but not the fonts, which the caller must destroy.
 */
#include "font_map.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"

namespace {

uint32_t path_hash(const char* key) {
    uint32_t h = 2166136261u;  // FNV-1a
    // The cast keeps bytes above 0x7F from being sign-extended where char is signed.
    for(; *key; key++) h = (h ^ (uint8_t)*key) * 16777619u;
    return h;
}

}  // namespace

void font_map_init(FontMap* map) {
    *map = FontMap{};
}

FontRegistryLoadedFont* font_map_find(FontMap* map, const char* key) {
    uint32_t h = path_hash(key);
    for(size_t i = 0; i < map->count; i++)
        if(map->entries[i].key_hash == h && strcmp(map->entries[i].key, key) == 0) return &map->entries[i];
    return nullptr;
}

FontRegistryLoadedFont* font_map_insert(FontMap* map, const char* key, const FontRegistryLoadedFontValue& value) {
    if(map->count == map->capacity) {
        size_t capacity = map->capacity ? map->capacity * 2 : 8;
        auto* grown = (FontRegistryLoadedFont*)realloc(map->entries, capacity * sizeof(FontRegistryLoadedFont));
        yora_check(grown);
        map->entries = grown;
        map->capacity = capacity;
    }
    FontRegistryLoadedFont* entry = &map->entries[map->count++];
    entry->key = strdup(key);
    yora_check(entry->key);
    entry->key_hash = path_hash(key);
    entry->value = value;
    return entry;
}

void font_map_remove(FontMap* map, FontRegistryLoadedFont* entry) {
    size_t index = (size_t)(entry - map->entries);
    // An entry before the array gives a huge unsigned index, so one comparison covers both ends.
    yora_check(index < map->count);
    free(entry->key);
    // Removing index 1 of 4 moves the 4 - 1 - 1 = 2 entries behind it.
    memmove(&map->entries[index], &map->entries[index + 1], (map->count - index - 1) * sizeof(*entry));
    map->count--;
}
