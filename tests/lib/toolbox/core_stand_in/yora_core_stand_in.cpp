/*
 * Backs the core calls with standard C++: a vector of log lines, a map of records and a
 * std::string inside each YoraString. Log lines gather in g_log until core_stand_in_take_log hands
 * them over and empties it, both under g_lock. A record has to be created before it is opened,
 * since opening an unknown name crashes instead of waiting. The formatted string calls all end in
 * yora_string_vprintf, and an allocated string belongs to the caller until yora_string_free.
 */
#include "yora_core.h"
#include "yora_core_stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {
std::mutex g_lock;
std::vector<std::string> g_log;
std::map<std::string, void*> g_records;
}  // namespace

void yora_crash(const char* message) {
    std::fprintf(stderr, "crash: %s\n", message ? message : "(null)");
    std::abort();
}

void yora_log_print_format(YoraLogLevel level, const char* tag, const char* format, ...) {
    // Indexed by level: the two spaces cover Default (0) and None (1), so Error (2) gives 'E' and
    // Trace (6) gives 'T'. The order has to follow the enum.
    static const char kLetters[] = "  EWIDT";
    char text[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut here, not rejected.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.push_back(std::string(1, kLetters[level]) + " [" + tag + "] " + text);
}

std::vector<std::string> core_stand_in_take_log() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Taking and emptying happen under one lock, so a line logged by another thread lands either
    // in this result or in the next one.
    return std::exchange(g_log, {});
}

void yora_delay_ms(uint32_t) {}

void yora_record_create(const char* name, void* data) { g_records[name] = data; }
void* yora_record_open(const char* name) {
    // Checked first because operator[] would insert a null entry for an unknown name and return
    // it.
    yora_check(g_records.count(name));
    return g_records[name];
}
void yora_record_close(const char*) {}

// ---- strings: std::string behind the opaque handle ----------------------

struct YoraString {
    std::string s;
};

YoraString* yora_string_alloc(void) { return new YoraString; }
YoraString* yora_string_alloc_set_str(const char* cstr) { return new YoraString{cstr}; }
YoraString* yora_string_alloc_vprintf(const char* format, va_list args) {
    YoraString* s = yora_string_alloc();
    yora_string_vprintf(s, format, args);
    return s;
}
YoraString* yora_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    YoraString* s = yora_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}
void yora_string_free(YoraString* string) { delete string; }
void yora_string_reset(YoraString* string) { string->s.clear(); }
void yora_string_reserve(YoraString* string, size_t alloc) { string->s.reserve(alloc); }
const char* yora_string_get_cstr(const YoraString* string) { return string->s.c_str(); }
size_t yora_string_size(const YoraString* string) { return string->s.size(); }
bool yora_string_empty(const YoraString* string) { return string->s.empty(); }
char yora_string_get_char(const YoraString* string, size_t index) {
    yora_assert(index < string->s.size());
    return string->s[index];
}
void yora_string_set(YoraString* string, const YoraString* source) { string->s = source->s; }
void yora_string_set_str(YoraString* string, const char* cstr) { string->s = cstr; }
void yora_string_set_strn(YoraString* string, const char* cstr, size_t n) {
    // strnlen stops at n, so cstr needs no terminator if it holds at least n characters.
    string->s.assign(cstr, strnlen(cstr, n));
}
// Formats twice: once to measure, once to write. The old content is overwritten before the second
// pass, so no argument may point into the string itself. A result of 0 or a formatting error
// leaves the string empty.
int yora_string_vprintf(YoraString* string, const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the real
    // pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    string->s.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        // For "%d" with 42, n is 2 and three bytes are written: the digits fill the string and the
        // terminator lands on the one std::string already keeps.
        std::vsnprintf(string->s.data(), static_cast<size_t>(n) + 1, format, args);
    }
    return n;
}
int yora_string_printf(YoraString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = yora_string_vprintf(string, format, args);
    va_end(args);
    return n;
}
void yora_string_cat(YoraString* string, const YoraString* tail) { string->s += tail->s; }
void yora_string_cat_str(YoraString* string, const char* cstr) { string->s += cstr; }
int yora_string_cat_vprintf(YoraString* string, const char* format, va_list args) {
    // Formatting into a temporary keeps the old content intact until the append, so here arguments
    // may point into the string being extended.
    YoraString tmp;
    const int n = yora_string_vprintf(&tmp, format, args);
    string->s += tmp.s;
    return n;
}
int yora_string_cat_printf(YoraString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = yora_string_cat_vprintf(string, format, args);
    va_end(args);
    return n;
}
void yora_string_push_back(YoraString* string, char c) { string->s.push_back(c); }
int yora_string_cmp(const YoraString* string, const YoraString* other) { return string->s.compare(other->s); }
int yora_string_cmp_str(const YoraString* string, const char* cstr) { return string->s.compare(cstr); }
bool yora_string_start_with_str(const YoraString* string, const char* prefix) {
    return string->s.rfind(prefix, 0) == 0;
}
bool yora_string_end_with_str(const YoraString* string, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The size test comes first so that size() - n cannot wrap when the suffix is longer than the
    // string.
    return string->s.size() >= n && string->s.compare(string->s.size() - n, n, suffix) == 0;
}
size_t yora_string_search_str(const YoraString* string, const char* needle, size_t start) {
    yora_assert(start <= string->s.size());
    const size_t pos = string->s.find(needle, start);
    return pos == std::string::npos ? YORA_STRING_FAILURE : pos;
}
size_t yora_string_search_char(const YoraString* string, char c, size_t start) {
    yora_assert(start <= string->s.size());
    const size_t pos = string->s.find(c, start);
    return pos == std::string::npos ? YORA_STRING_FAILURE : pos;
}
size_t yora_string_search_rchar(const YoraString* string, char c, size_t start) {
    yora_assert(start <= string->s.size());
    // Finds the last match in the whole string, then rejects it if it lies before start. In
    // "a/b/c" a search for '/' gives 3 with start 2, and failure with start 4.
    const size_t pos = string->s.rfind(c);
    return pos == std::string::npos || pos < start ? YORA_STRING_FAILURE : pos;
}
void yora_string_left(YoraString* string, size_t index) {
    // The test keeps resize from padding the string with zero bytes when index is past the end.
    if (index < string->s.size()) string->s.resize(index);
}
void yora_string_right(YoraString* string, size_t index) {
    string->s.erase(0, std::min(index, string->s.size()));
}
void yora_string_replace_at(YoraString* string, size_t pos, size_t len, const char* cstr) {
    yora_assert(pos + len <= string->s.size());
    string->s.replace(pos, len, cstr);
}
void yora_string_trim(YoraString* string, const char* set) {
    const size_t first = string->s.find_first_not_of(set);
    // With only characters of the set present there is no first or last kept position to compute
    // with, so the result is empty. Otherwise, for "  ab " and a set of one space, first is 2, the
    // last kept index is 3, and two characters remain.
    if (first == std::string::npos) {
        string->s.clear();
        return;
    }
    string->s = string->s.substr(first, string->s.find_last_not_of(set) - first + 1);
}
