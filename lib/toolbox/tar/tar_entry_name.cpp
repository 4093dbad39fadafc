#include "tar_entry_name.h"

#include <string_view>

#include "yora_core.h"

namespace {

constexpr std::string_view kBlanks = " \n\r\t";
constexpr std::string_view kBlanksAndSeparators = " \n\r\t/\\";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "..", and what filesystems that drop trailing dots and blanks may read as
// "..": any component of dots and blanks alone, other than ".".
bool climbs(std::string_view part) {
    return !part.empty() && part != "." && part.find_first_not_of(" \n\r\t.") == std::string_view::npos;
}

}  // namespace

bool tar_entry_name_normalize(YoraString* name) {
    yora_check(name);
    std::string_view text = yora_string_get_cstr(name);
    const size_t first = text.find_first_not_of(kBlanks);
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
    if (!text.empty() && is_separator(text.front())) {
        return false;
    }
    // What the join would strip from the end anyway.
    text = text.substr(0, text.find_last_not_of(kBlanksAndSeparators) + 1);

    YoraString* clean = yora_string_alloc();
    bool ok = true;
    while (!text.empty()) {
        size_t len = 0;
        while (len < text.size() && !is_separator(text[len])) {
            len++;
        }
        const std::string_view part = text.substr(0, len);
        if (climbs(part)) {
            ok = false;
            break;
        }
        if (!part.empty() && part != ".") {
            if (!yora_string_empty(clean)) {
                yora_string_push_back(clean, '/');
            }
            for (char c : part) {
                yora_string_push_back(clean, c);
            }
        }
        text.remove_prefix(len < text.size() ? len + 1 : len);
    }
    if (ok) {
        // Blanks that led a later component once "." or empty ones before it
        // are gone, which the join would drop too. What stays is no "..".
        yora_string_trim(clean, " \n\r\t");
        yora_string_set(name, clean);
    }
    yora_string_free(clean);
    return ok;
}
