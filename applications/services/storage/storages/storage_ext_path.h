// Whether two virtual paths on the card name one object, as the filesystem
// resolves them when it walks a path.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// '/' and '\' separate names and runs of them count as one; leading and
// trailing separators do not count; every name loses its trailing dots and
// blanks; letters compare as the filesystem folds them (ff_wtoupper). Paths
// are UTF-8; a byte that starts no well-formed sequence stands for itself.
bool storage_ext_path_same_object(const char* path1, const char* path2);

#ifdef __cplusplus
}
#endif
