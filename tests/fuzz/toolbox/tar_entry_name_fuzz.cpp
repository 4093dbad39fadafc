// Entry names: whatever the archive holds, an accepted name joined to the
// destination stays below it, has no "." or ".." component for the card's
// filesystem (which splits at "/" and "\"), and a second pass keeps it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "path.h"
#include "tar_entry_name.h"
#include "yora_core.h"

namespace {

bool only_dots_and_blanks(std::string_view part) { return part.find_first_not_of(" \n\r\t.") == std::string_view::npos; }

// Whether `text`, split at "/" and "\\", has a component that is empty, "."
// or (the filesystem may read it so) "..", or (`empty_ok`) only the latter.
bool has_unsafe_component(std::string_view text, bool empty_ok) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            const std::string_view part = text.substr(start, i - start);
            const bool skippable = part.empty() || part == ".";
            if (skippable ? !empty_ok : only_dots_and_blanks(part)) return true;
            start = i + 1;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A tar name field: up to 257 bytes, cut at the first NUL.
    std::string raw(reinterpret_cast<const char*>(data), size < 257 ? size : 257);
    raw = raw.substr(0, raw.find('\0'));
    YoraString* name = yora_string_alloc_set_str(raw.c_str());
    if (tar_entry_name_normalize(name)) {
        const std::string clean = yora_string_get_cstr(name);
        if (!clean.empty()) {
            if (has_unsafe_component(clean, false)) std::abort();
            YoraString* joined = yora_string_alloc();
            path_concat("/ext/out", clean.c_str(), joined);
            if (std::string(yora_string_get_cstr(joined)) != "/ext/out/" + clean) std::abort();
            yora_string_free(joined);
        }
        if (!tar_entry_name_normalize(name) || clean != yora_string_get_cstr(name)) std::abort();
    } else {
        // Refused: only for an absolute name or one with a ".." component.
        const size_t lead = raw.find_first_not_of(" \n\r\t");
        const bool absolute = lead != std::string::npos && (raw[lead] == '/' || raw[lead] == '\\');
        const size_t last = raw.find_last_not_of(" \n\r\t/\\");
        const std::string body = lead == std::string::npos || last == std::string::npos ? "" : raw.substr(lead, last - lead + 1);
        if (!absolute && !has_unsafe_component(body, true)) std::abort();
    }
    yora_string_free(name);
    return 0;
}
