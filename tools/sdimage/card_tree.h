// Whole trees for sdimage: copies between the host and a card image (either
// way, or within one card) and removal on the card, refusing what would
// destroy the source (a file onto itself, a folder into itself).
#pragma once
#include <string>
#include <vector>

#include "card_place.h"

namespace sdimage {

// cp [-r] SRC... DST: each side is IMAGE:N/path or a host path, at least one
// of the two on the card; several sources need DST to be an existing folder,
// and may not land on one card name. Host folders are walked without
// following links to folders (each skip is said on stderr). A copy that
// fails leaves no half-written file.
void tree_copy(const std::vector<std::string>& sources, const std::string& dst, bool recursive);
// rm [-r]: a file, an empty folder, or with `recursive` a folder and all below.
void tree_remove(const CardPath& c, bool recursive);
// mkdir -p: the folder and every missing folder above it; none is an error
// when it exists as a folder.
void card_make_dirs(const CardPath& c);

}  // namespace sdimage
