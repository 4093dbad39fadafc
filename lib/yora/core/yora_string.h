// YoraString: the system's owned, growable, NUL-terminated byte string.
// Sizes and positions count bytes. Texts of up to 6 bytes live inside the
// object; longer ones in a heap buffer that grows by half again when full.
//
// Every function takes the string first. Misuse (a null string or C string,
// a position past the end) crashes with the failed condition's text.
#pragma once
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a search returns when it finds nothing.
#define YORA_STRING_FAILURE ((size_t)-1)

typedef struct YoraString YoraString;

YoraString* yora_string_alloc(void);
YoraString* yora_string_alloc_set_str(const char* cstr);
YoraString* yora_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
YoraString* yora_string_alloc_vprintf(const char* format, va_list args);
void yora_string_free(YoraString* string);

// Empties the string and releases its heap buffer.
void yora_string_reset(YoraString* string);
// Capacity becomes `alloc` bytes, never below size + 1. A capacity that fits
// inside the object moves the text back inside.
void yora_string_reserve(YoraString* string, size_t alloc);

// Valid until the next change of the string.
const char* yora_string_get_cstr(const YoraString* string);
size_t yora_string_size(const YoraString* string);
bool yora_string_empty(const YoraString* string);
// `index` must be below the size.
char yora_string_get_char(const YoraString* string, size_t index);

void yora_string_set(YoraString* string, const YoraString* source);
void yora_string_set_str(YoraString* string, const char* cstr);
// At most `n` bytes of `cstr`, fewer when it ends sooner.
void yora_string_set_strn(YoraString* string, const char* cstr, size_t n);
// Replaces the contents. Returns the formatter's count; when it is negative
// the string is left empty.
int yora_string_printf(YoraString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int yora_string_vprintf(YoraString* string, const char* format, va_list args);

void yora_string_cat(YoraString* string, const YoraString* tail);
void yora_string_cat_str(YoraString* string, const char* cstr);
// Appends the formatted text; returns the formatter's count.
int yora_string_cat_printf(YoraString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int yora_string_cat_vprintf(YoraString* string, const char* format, va_list args);
void yora_string_push_back(YoraString* string, char c);

// Byte-wise, like strcmp.
int yora_string_cmp(const YoraString* string, const YoraString* other);
int yora_string_cmp_str(const YoraString* string, const char* cstr);
// An empty `prefix` always matches.
bool yora_string_start_with_str(const YoraString* string, const char* prefix);
bool yora_string_end_with_str(const YoraString* string, const char* suffix);

// Searches from `start` (at most the size) on; YORA_STRING_FAILURE when absent.
size_t yora_string_search_str(const YoraString* string, const char* needle, size_t start);
size_t yora_string_search_char(const YoraString* string, char c, size_t start);
// The last position of `c` in the part from `start` on.
size_t yora_string_search_rchar(const YoraString* string, char c, size_t start);

// Keeps the first `index` bytes (nothing changes when `index` >= size).
void yora_string_left(YoraString* string, size_t index);
// Drops the first `index` bytes (empty when `index` >= size).
void yora_string_right(YoraString* string, size_t index);
// Replaces the `len` bytes at `pos` by `cstr`; pos + len must not pass the end.
void yora_string_replace_at(YoraString* string, size_t pos, size_t len, const char* cstr);
// Removes every leading and trailing byte that occurs in `set`.
void yora_string_trim(YoraString* string, const char* set);

#ifdef __cplusplus
}
#endif
