/*
 * Cleans, splits and joins paths held in a YoraString. Splitting and joining both clean the path
 * first, so outer blanks and trailing slashes do not affect where the separator goes.
 */
#include "path.h"

#include "yora_core.h"

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";

}  // namespace

void path_cleanup(YoraString* path) {
    yora_check(path);
    yora_string_trim(path, kWhiteSpace);
    // Stops at one character so that the root survives: "///" becomes "/".
    while (yora_string_size(path) > 1 && yora_string_end_with_str(path, "/")) {
        yora_string_left(path, yora_string_size(path) - 1);
    }
}

void path_extract_dirname(const char* path, YoraString* dirname) {
    yora_check(path);
    yora_check(dirname);
    yora_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = yora_string_search_rchar(dirname, '/', 0);
    if (slash != YORA_STRING_FAILURE) {
        yora_string_left(dirname, slash);
    }
}

void path_append(YoraString* path, const char* suffix) {
    yora_check(path);
    yora_check(suffix);
    path_cleanup(path);
    // Copied only after path was cleaned, so suffix must not point into path's own text.
    YoraString* part = yora_string_alloc_set_str(suffix);
    yora_string_trim(part, kWhiteSpace);
    yora_string_trim(part, "/");
    if (yora_string_empty(path)) {
        yora_string_set(path, part);
    } else {
        // The root already ends in its separator: "/" and "ext" give "/ext".
        if (yora_string_cmp_str(path, "/") != 0) {
            yora_string_push_back(path, '/');
        }
        yora_string_cat(path, part);
    }
    yora_string_free(part);
}

void path_concat(const char* path, const char* suffix, YoraString* out_path) {
    yora_check(path);
    yora_check(suffix);
    yora_check(out_path);
    yora_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
