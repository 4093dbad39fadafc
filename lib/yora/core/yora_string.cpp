// Built once the core's check, thread and kernel headers exist.

#include "yora_string.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

// Misuse crashes with the text of the broken condition.
#define string_assert(condition)                   \
    do {                                           \
        if(!(condition)) yora_crash(#condition);   \
    } while(0)

namespace {
// 6 bytes of text and the NUL fit inside the object.
constexpr size_t kInlineCapacity = 7;
}  // namespace

// A null buffer is the sole mark of inline mode, so buffer and capacity must change together. The
// size leaves out the NUL and stays below the capacity.
struct YoraString {
    char* buffer;     // heap buffer, or null while the text is inline
    size_t size;
    size_t capacity;  // of the heap buffer; unused while inline
    char inline_text[kInlineCapacity];
};

namespace {

// Reads and writes of the text go through here, so callers need not know where it lives. The
// pointer goes stale when the storage moves, so fetch it again after grow.
char* data(YoraString* s) {
    return s->buffer ? s->buffer : s->inline_text;
}

const char* data(const YoraString* s) {
    return s->buffer ? s->buffer : s->inline_text;
}

size_t capacity(const YoraString* s) {
    return s->buffer ? s->capacity : kInlineCapacity;
}

void check_invariant(const YoraString* s) {
    string_assert(s->size < capacity(s));
    string_assert(data(s)[s->size] == '\0');
}

// Makes room for `needed` bytes including the NUL: capacity becomes
// needed + needed / 2 when it is smaller.
void grow(YoraString* s, size_t needed) {
    // An inline string of 6 bytes that gains one needs 8 with the NUL, which exceeds 7, so it
    // moves to a heap buffer of 8 + 4 = 12.
    if(needed <= capacity(s)) return;
    // Below half the range, adding half again cannot overflow.
    string_assert(needed < SIZE_MAX / 2);
    size_t grown = needed + needed / 2;
    if(s->buffer) {
        s->buffer = (char*)realloc(s->buffer, grown);
    } else {
        char* buffer = (char*)malloc(grown);
        // The extra byte carries the NUL along. The buffer is set after this copy, because data()
        // switches to the heap as soon as it is non-null.
        memcpy(buffer, s->inline_text, s->size + 1);
        memset(s->inline_text, 0, sizeof(s->inline_text));
        s->buffer = buffer;
    }
    s->capacity = grown;
}

// Does not grow: the capacity must already exceed the new size, or the NUL lands outside the
// storage.
void set_size(YoraString* s, size_t size) {
    s->size = size;
    data(s)[size] = '\0';
}

// Where `bytes` lies inside the string's own storage, its offset; the
// storage may move while growing, so callers find the bytes again by it.
bool offset_inside(const YoraString* s, const char* bytes, size_t* offset) {
    const char* begin = data(s);
    if(bytes >= begin && bytes < begin + capacity(s)) {
        *offset = (size_t)(bytes - begin);
        return true;
    }
    return false;
}

// The source may be part of the string itself. Setting "hello" from its own offset 2 with length 3
// finds the bytes again after growing and slides them to the front, giving "llo"; the ranges can
// overlap, hence memmove.
void assign(YoraString* s, const char* bytes, size_t length) {
    size_t offset;
    bool own = offset_inside(s, bytes, &offset);
    grow(s, length + 1);
    if(own) bytes = data(s) + offset;
    memmove(data(s), bytes, length);
    set_size(s, length);
}

void append(YoraString* s, const char* bytes, size_t length) {
    size_t offset;
    bool own = offset_inside(s, bytes, &offset);
    // Keeps the sum passed to grow from wrapping, which would make it skip growing.
    string_assert(length < SIZE_MAX - s->size - 1);
    grow(s, s->size + length + 1);
    if(own) bytes = data(s) + offset;
    memmove(data(s) + s->size, bytes, length);
    set_size(s, s->size + length);
}

}  // namespace

extern "C" {

YoraString* yora_string_alloc(void) {
    // The heap hands out zero-filled memory: an empty inline string.
    return (YoraString*)malloc(sizeof(YoraString));
}

YoraString* yora_string_alloc_set_str(const char* cstr) {
    YoraString* s = yora_string_alloc();
    yora_string_set_str(s, cstr);
    return s;
}

YoraString* yora_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    YoraString* s = yora_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

// When formatting fails the result is an empty string, not null, and the negative count is not
// passed on.
YoraString* yora_string_alloc_vprintf(const char* format, va_list args) {
    YoraString* s = yora_string_alloc();
    yora_string_vprintf(s, format, args);
    return s;
}

void yora_string_free(YoraString* s) {
    string_assert(s != NULL);
    free(s->buffer);
    free(s);
}

void yora_string_reset(YoraString* s) {
    string_assert(s != NULL);
    free(s->buffer);
    s->buffer = NULL;
    s->capacity = 0;
    // The buffer must be null by now, so that the NUL is written to the inline text and not to
    // freed memory.
    set_size(s, 0);
}

// Sets the capacity exactly, without the extra half that grow adds, and can shrink it too. With 3
// bytes of text, a request for 2 is raised to 4, which fits inside the object, so a heap buffer is
// given up.
void yora_string_reserve(YoraString* s, size_t alloc) {
    string_assert(s != NULL);
    check_invariant(s);
    if(alloc < s->size + 1) alloc = s->size + 1;
    if(alloc <= kInlineCapacity) {
        if(s->buffer) {
            char* buffer = s->buffer;
            memcpy(s->inline_text, buffer, s->size + 1);
            s->buffer = NULL;
            s->capacity = 0;
            free(buffer);
        }
    } else if(s->buffer) {
        s->buffer = (char*)realloc(s->buffer, alloc);
        s->capacity = alloc;
    } else {
        char* buffer = (char*)malloc(alloc);
        memcpy(buffer, s->inline_text, s->size + 1);
        memset(s->inline_text, 0, sizeof(s->inline_text));
        s->buffer = buffer;
        s->capacity = alloc;
    }
}

const char* yora_string_get_cstr(const YoraString* s) {
    string_assert(s != NULL);
    return data(s);
}

size_t yora_string_size(const YoraString* s) {
    string_assert(s != NULL);
    return s->size;
}

bool yora_string_empty(const YoraString* s) {
    string_assert(s != NULL);
    return s->size == 0;
}

char yora_string_get_char(const YoraString* s, size_t index) {
    string_assert(s != NULL);
    string_assert(index < s->size);
    return data(s)[index];
}

void yora_string_set(YoraString* s, const YoraString* source) {
    string_assert(s != NULL);
    string_assert(source != NULL);
    if(s != source) assign(s, data(source), source->size);
}

void yora_string_set_str(YoraString* s, const char* cstr) {
    string_assert(s != NULL);
    string_assert(cstr != NULL);
    assign(s, cstr, strlen(cstr));
}

void yora_string_set_strn(YoraString* s, const char* cstr, size_t n) {
    string_assert(s != NULL);
    string_assert(cstr != NULL);
    // Looks at no more than n bytes, so cstr needs no NUL if it has n bytes: "abcdef" with n 4
    // gives 4 bytes, "ab" with n 4 gives 2.
    const char* end = (const char*)memchr(cstr, '\0', n);
    assign(s, cstr, end ? (size_t)(end - cstr) : n);
}

int yora_string_printf(YoraString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = yora_string_vprintf(s, format, args);
    va_end(args);
    return count;
}

// Formats straight into the current storage, so no argument may point into this string's own text.
int yora_string_vprintf(YoraString* s, const char* format, va_list args) {
    string_assert(s != NULL);
    string_assert(format != NULL);
    va_list again;
    // The first pass uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int count = vsnprintf(data(s), capacity(s), format, args);
    // vsnprintf reports the full length even when it cuts the text short. Ten characters into an
    // inline string return 10; 11 exceeds 7, so the storage grows to 16 and the text is formatted
    // again.
    if(count >= 0 && (size_t)count + 1 > capacity(s)) {
        grow(s, (size_t)count + 1);
        count = vsnprintf(data(s), capacity(s), format, again);
    }
    va_end(again);
    set_size(s, count < 0 ? 0 : (size_t)count);
    return count;
}

void yora_string_cat(YoraString* s, const YoraString* tail) {
    string_assert(s != NULL);
    string_assert(tail != NULL);
    // Appending a string to itself works: its size is read before the call, and append finds the
    // bytes again if the storage moves.
    append(s, data(tail), tail->size);
}

void yora_string_cat_str(YoraString* s, const char* cstr) {
    string_assert(s != NULL);
    string_assert(cstr != NULL);
    append(s, cstr, strlen(cstr));
}

int yora_string_cat_printf(YoraString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = yora_string_cat_vprintf(s, format, args);
    va_end(args);
    return count;
}

int yora_string_cat_vprintf(YoraString* s, const char* format, va_list args) {
    string_assert(s != NULL);
    // Formatting into a separate string lets the arguments refer to the text of s, and leaves s
    // unchanged when the formatter fails.
    YoraString* tail = yora_string_alloc();
    int count = yora_string_vprintf(tail, format, args);
    if(count > 0) append(s, data(tail), tail->size);
    yora_string_free(tail);
    return count;
}

void yora_string_push_back(YoraString* s, char c) {
    string_assert(s != NULL);
    append(s, &c, 1);
}

// strcmp stops at the first NUL, so bytes after one added by push_back are not compared.
int yora_string_cmp(const YoraString* s, const YoraString* other) {
    string_assert(s != NULL);
    string_assert(other != NULL);
    return strcmp(data(s), data(other));
}

int yora_string_cmp_str(const YoraString* s, const char* cstr) {
    string_assert(s != NULL);
    string_assert(cstr != NULL);
    return strcmp(data(s), cstr);
}

bool yora_string_start_with_str(const YoraString* s, const char* prefix) {
    string_assert(s != NULL);
    string_assert(prefix != NULL);
    size_t length = strlen(prefix);
    // The length test comes first, so memcmp does not read past a shorter string.
    return length <= s->size && memcmp(data(s), prefix, length) == 0;
}

bool yora_string_end_with_str(const YoraString* s, const char* suffix) {
    string_assert(s != NULL);
    string_assert(suffix != NULL);
    size_t length = strlen(suffix);
    return length <= s->size && memcmp(data(s) + s->size - length, suffix, length) == 0;
}

// The search ends at the first NUL in the text, even if the size goes beyond it. An empty needle
// is found at start.
size_t yora_string_search_str(const YoraString* s, const char* needle, size_t start) {
    string_assert(s != NULL);
    string_assert(needle != NULL);
    string_assert(start <= s->size);
    const char* found = strstr(data(s) + start, needle);
    return found ? (size_t)(found - data(s)) : YORA_STRING_FAILURE;
}

// Bounded by the size, so it sees past embedded NULs but does not report the terminating one.
size_t yora_string_search_char(const YoraString* s, char c, size_t start) {
    string_assert(s != NULL);
    string_assert(start <= s->size);
    const char* found = (const char*)memchr(data(s) + start, c, s->size - start);
    return found ? (size_t)(found - data(s)) : YORA_STRING_FAILURE;
}

size_t yora_string_search_rchar(const YoraString* s, char c, size_t start) {
    string_assert(s != NULL);
    string_assert(start <= s->size);
    // i stays one above the position tested, so the unsigned counter cannot drop below zero.
    // Looking for '/' in "a/b/c" from 0 tests positions 4 and 3 and returns 3.
    for(size_t i = s->size; i > start; i--) {
        if(data(s)[i - 1] == c) return i - 1;
    }
    return YORA_STRING_FAILURE;
}

// The capacity stays as it was; reserve or reset gives memory back.
void yora_string_left(YoraString* s, size_t index) {
    string_assert(s != NULL);
    if(index < s->size) set_size(s, index);
}

void yora_string_right(YoraString* s, size_t index) {
    string_assert(s != NULL);
    if(index >= s->size) {
        set_size(s, 0);
        return;
    }
    memmove(data(s), data(s) + index, s->size - index);
    set_size(s, s->size - index);
}

void yora_string_replace_at(YoraString* s, size_t pos, size_t len, const char* cstr) {
    string_assert(s != NULL);
    string_assert(cstr != NULL);
    // Written as a subtraction because pos + len could wrap and pass the test.
    string_assert(pos <= s->size && len <= s->size - pos);

    // The replacement may be part of the string itself; keep a copy of it
    // before the text under it moves.
    size_t offset;
    YoraString* copy = offset_inside(s, cstr, &offset) ? yora_string_alloc_set_str(cstr) : NULL;
    const char* replacement = copy ? data(copy) : cstr;

    // Replacing 3 bytes at position 2 of "abcdef" with "X" gives length 1, tail 1 and size 4:
    // "abXf".
    size_t length = strlen(replacement);
    size_t tail = s->size - pos - len;
    size_t size = s->size - len + length;
    grow(s, size + 1);
    // The tail moves before the replacement is written, since a longer replacement would overwrite
    // its start.
    memmove(data(s) + pos + length, data(s) + pos + len, tail);
    memcpy(data(s) + pos, replacement, length);
    set_size(s, size);
    if(copy) yora_string_free(copy);
}

// strchr also matches the NUL that ends the set, so the loops test for '\0' separately to keep NUL
// bytes in the text from being trimmed.
void yora_string_trim(YoraString* s, const char* set) {
    string_assert(s != NULL);
    string_assert(set != NULL);
    const char* text = data(s);
    size_t end = s->size;
    while(end > 0 && strchr(set, text[end - 1]) && text[end - 1] != '\0') end--;
    size_t begin = 0;
    while(begin < end && strchr(set, text[begin]) && text[begin] != '\0') begin++;
    // The end is cut first because dropping the front shifts positions. For "  ab " end is 4 and
    // begin is 2: left keeps "  ab", then right leaves "ab".
    yora_string_left(s, end);
    yora_string_right(s, begin);
}

}  // extern "C"
