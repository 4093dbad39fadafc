// The registry's state, for the registry and its tests.
#pragma once
#include <stddef.h>

#include "font_map.h"
#include "font_registry.h"
#include "storage.h"
#include "yora_mutex.h"

struct FontRegistry {
    Storage* storage;
    YoraMutex* mutex;
    FontMap loaded_fonts;
    size_t access_counter;
};

// The map size at which a call evicts the least recently taken unused font.
constexpr size_t kFontRegistryCacheLimit = 8;

// An empty registry on `storage`; the startup hook publishes one.
FontRegistry* font_registry_alloc(Storage* storage);
