// The animation reader on arbitrary files: a file is refused at open or
// plays; every frame reports known flags only, no output is written past
// its buffer (ASan), no check stops the system, and no file stays open.
// Each input is played with its own size and through the bordered buffer
// into a smaller, shifted window.
#include <stdlib.h>

#include <string>
#include <vector>

#include "anim_file.h"
#include "fuzz_scratch_file.h"
#include "host_dir_storage.h"

namespace {

std::string g_path;
constexpr uint32_t kKnownFlags = AnimFileFrameFlagError | AnimFileFrameFlagLast | AnimFileFrameFlagFinished |
                                 AnimFileFrameFlagLooping | AnimFileFrameFlagSwitchToRequested |
                                 AnimFileFrameFlagNoChange;

void play(AnimFileOption option) {
    AnimFile* f = anim_file_alloc(fuzz_storage(), g_path.c_str(), option);
    if(!f) return;
    const AnimFileInfo info = anim_file_info(f);
    if(info.width == 0 || info.height == 0 || info.frames == 0) abort();
    size_t w = info.width, h = info.height;
    if(option == AnimFileOptionIntermediateInternalBuffer) {
        w = w > 1 ? w - 1 : 1;
        h = h > 1 ? h - 1 : 1;
    }
    // Exactly the size asked for, so a write past it is caught.
    std::vector<uint8_t> out(w * h * 4);
    anim_file_set_out_buf(f, w, h, out.data());
    if(option == AnimFileOptionIntermediateInternalBuffer) anim_file_set_offset(f, 0.5f, 1.25f);
    anim_file_set_section(f, AnimFilePlayFlagLoop, "default");
    const uint32_t calls = info.frames < 30 ? 2 * info.frames + 2 : 62;
    for(uint32_t i = 0; i < calls; i++) {
        if(i == 3) anim_file_set_section(f, AnimFilePlayFlag(AnimFilePlayFlagFinishCurrent), "a");
        const AnimFileFrameInfo frame = anim_file_frame(f);
        if(frame.flags & ~kKnownFlags) abort();
        if(frame.index >= info.frames) abort();
        if(frame.flags & (AnimFileFrameFlagError | AnimFileFrameFlagFinished)) break;
    }
    anim_file_free(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A new file each time and removed after: a file truncated and rewritten
    // in place is flushed on close, which would pace the run by the disk.
    static unsigned input = 0;
    const std::string name = "a" + std::to_string(input++) + ".anim";
    g_path = fuzz_put_file(name.c_str(), data, size);
    play(AnimFileOptionNone);
    play(AnimFileOptionIntermediateInternalBuffer);
    if(host_dir_storage_open_files(fuzz_storage()) != 0) abort();
    storage_common_remove(fuzz_storage(), g_path.c_str());
    return 0;
}
