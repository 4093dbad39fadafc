// The registry's map of loaded fonts: keyed by path text (the map keeps its
// own copy of each key), kept in insertion order so that "first in map
// order" is well defined. The keys are hashed so a lookup compares texts
// only on a hash match.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "lvgl.h"

struct FontRegistryLoadedFontValue {
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access;
    size_t estimated_memory_size;
};

struct FontRegistryLoadedFont {
    char* key;
    uint32_t key_hash;
    FontRegistryLoadedFontValue value;
};

struct FontMap {
    FontRegistryLoadedFont* entries;
    size_t count;
    size_t capacity;
};

void font_map_init(FontMap* map);
// The entry of `key`, or null.
FontRegistryLoadedFont* font_map_find(FontMap* map, const char* key);
// The key must not be in the map yet. The entry's address holds until the
// next insert or remove.
FontRegistryLoadedFont* font_map_insert(FontMap* map, const char* key, const FontRegistryLoadedFontValue& value);
// Keeps the order of the others.
void font_map_remove(FontMap* map, FontRegistryLoadedFont* entry);
