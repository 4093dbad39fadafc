// The toolkit's log lines, into the core log under the tag "Gui".
#include <stdlib.h>
#include <string.h>

#include "gui_i.h"
#include "log.h"

namespace {

YoraLogLevel gui_log_level(lv_log_level_t level) {
    switch(level) {
    case LV_LOG_LEVEL_INFO: return YoraLogLevelInfo;
    case LV_LOG_LEVEL_WARN: return YoraLogLevelWarn;
    case LV_LOG_LEVEL_ERROR: return YoraLogLevelError;
    default: return YoraLogLevelDebug;
    }
}

}  // namespace

void gui_log_callback(lv_log_level_t level, const char* text) {
    if(!text) return;
    // The core log ends its own lines: only a line end is dropped, never
    // the last character of a line that has none.
    size_t length = strlen(text);
    if(length > 0 && text[length - 1] == '\n') length--;
    auto* line = static_cast<char*>(malloc(length + 1));
    memcpy(line, text, length);
    line[length] = '\0';
    yora_log_print_format(gui_log_level(level), "Gui", "%s", line);
    free(line);
}
