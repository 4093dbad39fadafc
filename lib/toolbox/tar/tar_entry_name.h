// Entry names of an archive made safe to join below a destination.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraString YoraString;

// Rewrites `name` to its plain components joined by "/", dropping empty and
// "." components, the blanks, line ends and tabs before the name and those
// and separators after it (the join would drop them anyway). Both "/" and
// "\" separate components, as they do on the card's filesystem. Refuses
// (false, `name` unchanged) an absolute name and any ".." component, counting
// as ".." every component of dots and blanks alone other than "." (what a
// filesystem that drops trailing dots and blanks may read as ".."), so that
// joined to a destination the name stays below it. An accepted name may come
// out empty.
bool tar_entry_name_normalize(YoraString* name);

#ifdef __cplusplus
}
#endif
