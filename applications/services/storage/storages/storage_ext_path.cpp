#include "storage_ext_path.h"

#include <stddef.h>
#include <stdint.h>

#include "ff.h"

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// One code point of a UTF-8 path. Malformed and overlong bytes come back
// marked so they never fold onto a letter or pass for a separator.
uint32_t next_code_point(const char*& p) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const unsigned char lead = s[0];
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for(size_t i = 1; i < length; i++) {
        if((s[i] & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        c = (c << 6) | (s[i] & 0x3Fu);
    }
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if(length > 1 && c < kShortest[length]) length = 0;
    if(length <= 1) {
        p++;
        return length == 1 ? lead : 0x80000000u | lead;
    }
    p += length;
    return c;
}

// One name of a path: [begin, end) without its trailing dots and blanks;
// `next` is where the name after it starts (separators skipped).
struct Name {
    const char* begin;
    const char* end;
    const char* next;
};

bool next_name(const char* p, Name* name) {
    while(is_separator(*p)) p++;
    if(*p == '\0') return false;
    const char* end = p;
    while(*end != '\0' && !is_separator(*end)) end++;
    name->begin = p;
    name->next = end;
    while(end > p && (end[-1] == '.' || end[-1] == ' ')) end--;
    name->end = end;
    return true;
}

bool same_name(const Name& a, const Name& b) {
    const char* p = a.begin;
    const char* q = b.begin;
    while(p < a.end && q < b.end) {
        uint32_t c = next_code_point(p);
        uint32_t d = next_code_point(q);
        if(c != d && ff_wtoupper(c) != ff_wtoupper(d)) return false;
    }
    return p >= a.end && q >= b.end;
}

}  // namespace

bool storage_ext_path_same_object(const char* path1, const char* path2) {
    Name a, b;
    for(;;) {
        bool more1 = next_name(path1, &a);
        bool more2 = next_name(path2, &b);
        if(more1 != more2) return false;
        if(!more1) return true;
        if(!same_name(a, b)) return false;
        path1 = a.next;
        path2 = b.next;
    }
}
