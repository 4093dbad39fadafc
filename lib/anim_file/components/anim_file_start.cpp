/*
 * Either parks a requested range as pending or makes it active at once, moving the sequence
 * position with it.
 */
#include "anim_file_start.h"

void anim_file_start_activate(AnimFile* file, const AnimFileRange& range) {
    file->start.active = range;
    file->seq.frame_idx = range.start;
    file->seq.last_frame_idx = range.end;
    file->seq.requested_frame_offset = range.start_offset;
    file->seq.external_flags |= AnimFileFrameFlagSwitchToRequested;
}

void anim_file_start_set_requested(AnimFile* file, const AnimFileRange& range) {
    // A second request that has to wait replaces the first.
    if((range.flags & AnimFilePlayFlagFinishCurrent) && file->seq.frame_idx != file->start.active.end) {
        file->start.pending = range;
        file->start.is_pending = true;
        return;
    }
    // Starting at once also drops a range still waiting.
    file->start.is_pending = false;
    anim_file_start_activate(file, range);
}
