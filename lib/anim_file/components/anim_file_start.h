// Which frames play: the active range, a range waiting for the active one
// to finish, and the position in the frame chain.
#pragma once
#include "anim_file_i.h"

// With FinishCurrent while the active range has not reached its last frame
// the range waits; otherwise it starts at once and SwitchToRequested joins
// the next report.
void anim_file_start_set_requested(AnimFile* file, const AnimFileRange& range);
// Makes `range` active from its first frame.
void anim_file_start_activate(AnimFile* file, const AnimFileRange& range);
