// Path helpers on YoraString: joining never doubles or drops a separator.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraString YoraString;

// Strips blanks, tabs, CR and LF from both ends, then trailing "/" while the
// path is longer than one character ("/" alone stays).
void path_cleanup(YoraString* path);

// The cleaned path cut before its last "/": /ext/a/b gives /ext/a, /ext
// gives an empty string, a bare name gives that name.
void path_extract_dirname(const char* path, YoraString* dirname);

// Appends suffix (stripped of white space, then of "/" at both ends) as one
// component relative to path.
void path_append(YoraString* path, const char* suffix);

void path_concat(const char* path, const char* suffix, YoraString* out_path);

#ifdef __cplusplus
}
#endif
