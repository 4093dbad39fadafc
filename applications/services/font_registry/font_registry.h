// The font registry: toolkit fonts handed out by file path and shared.
// Three fonts are compiled in and never read from storage; every other path
// is loaded on first use, counted by reference, and kept cached after its
// last user lets go until the cache grows too large. A font that cannot be
// loaded is replaced by the compiled-in default, so a missing file never
// breaks a screen. Any thread may call it.
#pragma once
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FONT_REGISTRY "font_registry"

typedef struct FontRegistry FontRegistry;

// The startup hook: creates the registry and publishes it as the record
// "font_registry". Opens "storage", so it waits for the storage service.
void font_registry_startup(void);

// Never null: the default font when the file cannot be loaded. Each call
// for a path outside the compiled-in ones takes one reference.
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);

// Gives back one reference. A font the registry did not hand out is fatal.
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

#ifdef __cplusplus
}
#endif
