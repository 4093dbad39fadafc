// The animation reader against files of our own writer (tools/animwriter),
// read back frame by frame into the pixels the frames hold, and against
// hand-made broken files, each of which must give a null open or an Error
// frame with the reader's log line, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "anim_bytes.h"
#include "anim_file.h"
#include "device_run.h"
#include "on_device.h"
#include "outside_command.h"
#include "record.h"

namespace {

// Two sources feed the tests: write() turns frames into raw files and runs the Python writer over
// them, while put() stores the bytes an AnimBytes builds. Either way the file lands in a temporary
// host directory that the device sees under /ext, and play() opens it there and records a Played:
// the info, plus one frame report and one picture per call. The checks then run on that record
// outside the device run. The device log is shared between plays, so a test that compares it whole
// has to take it after each play, or count the lines of several plays together.
const std::string kWriter = std::string(YORA_SOURCE_DIR) + "/tools/animwriter/animwriter.py";
// Logs are compared whole with this text, level letter and tag included, so a change to the
// reader's message has to be made here too.
const std::string kErrorLine = "E [AnimFile] Error! Enable ANIM_FILE_DETAILED_ERRORS for detail";

using Picture = std::vector<uint8_t>;  // BGRA bytes
// Red comes first here, while a Picture holds blue first. Pixel 0 has its red at index 0 of this
// struct but at byte 2 of a Picture, so convert through shown() before comparing the two.
struct Rgba {
    uint8_t r, g, b, a;
};
using Frame = std::vector<Rgba>;

// If the open fails, opened stays false and both vectors stay empty, so tests assert opened before
// they index. Otherwise frames[i] and pictures[i] belong to the same call.
struct Played {
    bool opened = false;
    AnimFileInfo info{};
    std::vector<AnimFileFrameInfo> frames;
    std::vector<Picture> pictures;
};

// Each test gets its own directory and its own storage over it, so file names such as bad.anim can
// be reused without one test seeing the files of another.
class AnimFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X letters, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/anim_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        storage_ = on_device_storage({dir_});
        // Drops whatever was logged before the test starts, because later checks expect either an
        // empty log or an exact number of lines.
        on_device_take_log();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before play() opens the file. An existing file of that name is replaced, which the
        // loops over broken files rely on.
        std::ofstream(dir_ + "/" + name, std::ios::binary).write((const char*)bytes.data(), bytes.size());
    }
    // Frames through the writer, as raw .bgra files.
    void write(const std::string& name, int w, int h, const std::vector<Frame>& frames, const std::string& args) {
        std::string command = "python3 " + kWriter + " --out " + dir_ + "/" + name + " --size " + std::to_string(w) +
                              "x" + std::to_string(h) + " " + args;
        // The paths are appended in frame order after the options, and that order is the order of
        // the animation. Frame files are overwritten by the next write() of the same test.
        for(size_t i = 0; i < frames.size(); i++) {
            std::string path = dir_ + "/frame" + std::to_string(i) + ".bgra";
            // The stream lives inside the loop body, so each frame file is closed and flushed
            // before the writer is started further down.
            std::ofstream out(path, std::ios::binary);
            for(const Rgba& p : frames[i]) out.put(char(p.b)).put(char(p.g)).put(char(p.r)).put(char(p.a));
            command += " " + path;
        }
        // A failed assertion returns from write() alone and the calling test goes on. The test
        // then usually stops at its own check that the file opened.
        ASSERT_TRUE(outside_command_ok(command));
    }
    // Opens the file, gives it an output of its own size (or `out_w` x `out_h`),
    // runs `setup`, then asks for `calls` frames, keeping each picture.
    Played play(const std::string& name, int calls, AnimFileOption option = AnimFileOptionNone,
                const std::function<void(AnimFile*)>& setup = {}, int out_w = 0, int out_h = 0) {
        Played p;
        // The body runs on the device and fills p by reference. A null open returns from the
        // lambda only, so play() still returns p, with opened false.
        on_device_run([&] {
            AnimFile* f = anim_file_alloc(storage_, ("/ext/" + name).c_str(), option);
            if(!f) return;
            p.opened = true;
            p.info = anim_file_info(f);
            size_t w = out_w ? out_w : p.info.width, h = out_h ? out_h : p.info.height;
            // The fill value 0xEE makes output bytes that the reader never wrote stand out in a
            // comparison. The buffer holds 4 bytes a pixel whatever the file's colour format is.
            Picture buffer(w * h * 4, 0xEE);
            // The output has to be set before the first frame is asked for, since a frame without
            // one is fatal. Setup comes after it and before the first call, so sections and
            // offsets chosen there already apply to call 0.
            anim_file_set_out_buf(f, w, h, buffer.data());
            if(setup) setup(f);
            for(int i = 0; i < calls; i++) {
                p.frames.push_back(anim_file_frame(f));
                // The reader draws each frame into the same buffer, so the picture is copied here
                // before the next call changes it.
                p.pictures.push_back(buffer);
            }
            anim_file_free(f);
        });
        return p;
    }
    std::string dir_;
    Storage* storage_ = nullptr;
};

// What a pixel shows after going through a colour format.
Picture shown(const Frame& frame, const std::string& format) {
    Picture out;
    for(Rgba p : frame) {
        if(format == "gray4") {
            // The weights add up to 256, so the shift by 8 keeps the result within 0..255, and the
            // mask keeps the upper four bits. For r 200, g 100, b 50 the sum is 30050, the shift
            // gives 117 and the mask 112. White ends at 240, not 255.
            uint8_t v = uint8_t(((54 * p.r + 183 * p.g + 19 * p.b) >> 8) & 0xF0);
            out.insert(out.end(), {v, v, v, 255});
        } else {
            // Bgr888 has no alpha to carry, so its pixels come back opaque. Bgra8888 keeps the
            // alpha of the source.
            out.insert(out.end(), {p.b, p.g, p.r, format == "bgr888" ? uint8_t(255) : p.a});
        }
    }
    return out;
}

// 7 x 5 frames (35 pixels: Gray4 carries a spare nibble): a moving block,
// a repeat (nothing changes), a whole row of 7 changing (the RLE mask's
// escaped run), then everything new.
std::vector<Frame> test_frames() {
    const int w = 7, h = 5;
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    auto random_frame = [&] {
        Frame f(w * h);
        // Setting the lowest bit keeps alpha odd and never 0. The row drawn later has alpha 128,
        // which therefore differs from each random pixel it replaces.
        for(Rgba& p : f) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() | 1)};
        return f;
    };
    std::vector<Frame> frames;
    Frame base = random_frame();
    frames.push_back(base);
    for(int k = 1; k <= 2; k++) {
        // Starts from the frame before, so the block of step 1 is not erased: step 2 covers
        // columns 2 and 3, and column 1 keeps the colour of step 1. Only the four pixels of the
        // new block can differ between the frames.
        Frame f = frames.back();
        for(int y = 1; y < 3; y++)
            for(int x = k; x < k + 2; x++) f[y * w + x] = {uint8_t(40 * k), 200, uint8_t(255 - 30 * k), 255};
        frames.push_back(f);
    }
    frames.push_back(frames.back());
    Frame row = frames.back();
    // Fills pixels 14 to 20. All seven change, through alpha if nothing else, and pixels 13 and 21
    // on either side do not, so the run of changed pixels is exactly 7 long.
    for(int x = 0; x < w; x++) row[2 * w + x] = {uint8_t(x * 30), 17, 250, 128};
    frames.push_back(row);
    frames.push_back(random_frame());
    return frames;
}

TEST_F(AnimFileTest, WriterFilesReadBackFrameByFrameInEveryCoding) {
    // Three formats, three mask codings and three pixel codings make 27 files, and each is played
    // with both options, so 54 plays in all.
    const std::vector<Frame> frames = test_frames();
    for(const char* format : {"bgra8888", "bgr888", "gray4"})
        for(const char* mask : {"bitmap", "rle", "auto"})
            for(const char* pixels : {"raw", "rle", "qoi"})
                for(AnimFileOption option : {AnimFileOptionNone, AnimFileOptionIntermediateInternalBuffer}) {
                    std::string name = std::string(format) + "_" + mask + "_" + pixels + ".anim";
                    SCOPED_TRACE(name + (option ? " bordered" : ""));
                    // The file is written only in the pass without the option, and the bordered
                    // pass reads the same file again. AnimFileOptionNone therefore has to stay
                    // first in the list.
                    if(option == AnimFileOptionNone)
                        write(name, 7, 5, frames,
                              std::string("--fps 12 --color-format ") + format + " --mask " + mask + " --pixels " + pixels);
                    Played p = play(name, int(frames.size()), option);
                    ASSERT_TRUE(p.opened);
                    EXPECT_EQ(p.info.width, 7u);
                    EXPECT_EQ(p.info.height, 5u);
                    EXPECT_EQ(p.info.fps, 12u);
                    EXPECT_EQ(p.info.frames, frames.size());
                    for(size_t i = 0; i < frames.size(); i++) {
                        // Only the error bit is tested, because the first and last calls
                        // legitimately carry other flags.
                        EXPECT_EQ(p.frames[i].flags & AnimFileFrameFlagError, 0u) << "frame " << i;
                        EXPECT_EQ(p.pictures[i], shown(frames[i], format)) << "frame " << i;
                    }
                }
    // The log is taken once for all 54 plays. Lines from other parts of the system may be there,
    // but none may name the reader.
    for(const std::string& line : on_device_take_log()) EXPECT_EQ(line.find("AnimFile"), std::string::npos) << line;
}

// One solid colour a frame, so a picture tells which frame it is.
std::vector<Frame> solid_frames(int n) {
    std::vector<Frame> frames;
    // Frame i has red 10 * i + 10, so frame 0 gives 10 and not 0, and frame_shown() can undo it.
    // Red is a byte, which limits this to 25 frames.
    for(int i = 0; i < n; i++) frames.push_back(Frame(4, Rgba{uint8_t(10 * i + 10), 0, 0, 255}));
    return frames;
}
int frame_shown(const Picture& p) {
    // Inverts the colour of solid_frames(): red 60 gives 60 / 10 - 1 = 5.
    return p[2] / 10 - 1;  // red of the first pixel
}

TEST_F(AnimFileTest, PlayingReportsLastFinishedLoopingAndSwitches) {
    // Section bounds include both ends. Frame 4 lies in both sections named loop, so the index
    // reported on later calls is needed to tell which of them is playing.
    write("seq.anim", 2, 2, solid_frames(6), "--section intro:0:1 --section loop:2:4 --section loop:4:5");
    constexpr uint32_t S = AnimFileFrameFlagSwitchToRequested, L = AnimFileFrameFlagLast,
                       F = AnimFileFrameFlagFinished | AnimFileFrameFlagNoChange, O = AnimFileFrameFlagLooping;
    struct Case {
        // The three lists run in parallel, one entry a call, and the length of flags sets how many
        // calls are made. A new case needs all three at the same length.
        const char* name;
        std::function<void(AnimFile*)> setup;
        std::vector<uint32_t> flags;
        std::vector<uint32_t> index;  // the index as it stood before each call
        std::vector<int> shown;
    } cases[] = {
        {"default without loop", nullptr, {S, 0, 0, 0, 0, L, F, F}, {0, 0, 1, 2, 3, 4, 5, 5}, {0, 1, 2, 3, 4, 5, 5, 5}},
        {"default looping",
         [](AnimFile* f) { EXPECT_TRUE(anim_file_set_section(f, AnimFilePlayFlagLoop, "default")); },
         {S, 0, 0, 0, 0, L, O, 0},
         {0, 0, 1, 2, 3, 4, 5, 0},
         {0, 1, 2, 3, 4, 5, 0, 1}},
        // Two sections named "loop": the later one (frames 4..5) plays.
        {"last of equal names",
         [](AnimFile* f) { EXPECT_TRUE(anim_file_set_section(f, AnimFilePlayFlagLoop, "loop")); },
         {S, L, O, L},
         {4, 4, 5, 4},
         {4, 5, 4, 5}},
        {"finish current first",
         [](AnimFile* f) {
             // The second request waits for the first section instead of replacing it. Frames 0
             // and 1 of intro play, the second with the last flag, and then call 2 reports another
             // switch and shows frame 4.
             EXPECT_TRUE(anim_file_set_section(f, AnimFilePlayFlagNone, "intro"));
             EXPECT_TRUE(anim_file_set_section(f, AnimFilePlayFlag(AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop), "loop"));
         },
         {S, L, S, L, O},
         {0, 0, 1, 4, 5},
         {0, 1, 4, 5, 4}},
        {"unknown section keeps default",
         [](AnimFile* f) { EXPECT_FALSE(anim_file_set_section(f, AnimFilePlayFlagLoop, "outro")); },
         {S, 0},
         {0, 0},
         {0, 1}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the file anew, so no section or position carries over from the case
        // before.
        Played p = play("seq.anim", int(c.flags.size()), AnimFileOptionNone, c.setup);
        ASSERT_EQ(p.frames.size(), c.flags.size());
        for(size_t i = 0; i < c.flags.size(); i++) {
            EXPECT_EQ(p.frames[i].flags, c.flags[i]) << "call " << i;
            EXPECT_EQ(p.frames[i].index, c.index[i]) << "call " << i;
            EXPECT_EQ(frame_shown(p.pictures[i]), c.shown[i]) << "call " << i;
        }
    }
    EXPECT_TRUE(on_device_take_log().empty());
}

// The window of the bordered picture: an integer offset is an exact
// cut-out, half a pixel the mean of two neighbours.
TEST_F(AnimFileTest, IntermediateBufferCutsAWindow) {
    Frame f(16);
    // Red and green both grow with the pixel number, so each of the 16 pixels is unique and a
    // window cut one pixel off cannot match. Pixel (1, 2) is number 9, with red 144 and green 9.
    for(int i = 0; i < 16; i++) f[i] = {uint8_t(i * 16), uint8_t(i), 0, 255};
    write("win.anim", 4, 4, {f}, "");
    const Played whole = play("win.anim", 1, AnimFileOptionIntermediateInternalBuffer,
                              [](AnimFile* a) { anim_file_set_offset(a, 1, 2); }, 2, 2);
    ASSERT_TRUE(whole.opened);
    auto px = [&](int x, int y) {
        const Rgba& p = f[y * 4 + x];
        return std::vector<uint8_t>{p.b, p.g, p.r, p.a};
    };
    // Collects the expected window row by row: pixels 9, 10, 13 and 14 for offset (1, 2).
    Picture want;
    for(int y = 2; y < 4; y++)
        for(int x = 1; x < 3; x++) {
            auto p = px(x, y);
            want.insert(want.end(), p.begin(), p.end());
        }
    EXPECT_EQ(whole.pictures[0], want);
    // An output of 2 x 1 at x offset 0.5 mixes columns 0 and 1, then 1 and 2. The reds 0, 16 and
    // 32 give 8 and 24, and the tolerance of 1 leaves room for rounding.
    const Played half = play("win.anim", 1, AnimFileOptionIntermediateInternalBuffer,
                             [](AnimFile* a) { anim_file_set_offset(a, 0.5f, 0); }, 2, 1);
    // Output (0, 0) between picture (0, 0) and (1, 0).
    EXPECT_NEAR(half.pictures[0][2], (0 + 16) / 2, 1);
    // Byte 6 is the red of the second output pixel: 4 bytes for the first one, then 2.
    EXPECT_NEAR(half.pictures[0][6], (16 + 32) / 2, 1);
}

// The demo card's spinners as spinner.py makes them: they loop without an
// error, every frame differs from the one before, and the ninth call starts over.
TEST_F(AnimFileTest, SpinnersOfTheDemoCardLoop) {
    const std::string spinner = std::string(YORA_SOURCE_DIR) + "/tools/animwriter/spinner.py";
    for(auto [size, format] : {std::pair{8, "bgr888"}, std::pair{16, "gray4"}}) {
        const std::string name = "spinner_" + std::to_string(size) + ".anim";
        SCOPED_TRACE(name);
        ASSERT_TRUE(outside_command_ok("python3 " + spinner + " --size " + std::to_string(size) +
                                       " --frames 8 --fps 10 --color-format " + format + " --out " + dir_ + "/" + name));
        // Nine calls for eight frames, so the last call has to wrap back to frame 0. The loop has
        // to be asked for, since the default section plays once otherwise.
        Played p = play(name, 9, AnimFileOptionNone,
                        [](AnimFile* f) { EXPECT_TRUE(anim_file_set_section(f, AnimFilePlayFlagLoop, "default")); });
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.info.width, uint32_t(size));
        EXPECT_EQ(p.info.frames, 8u);
        EXPECT_EQ(p.info.fps, 10u);
        for(int i = 0; i < 9; i++) {
            EXPECT_EQ(p.frames[i].flags & AnimFileFrameFlagError, 0u) << i;
            // Also compares call 8 with call 7, so the step from the last frame back to the first
            // has to be visible as well.
            if(i) EXPECT_NE(p.pictures[i], p.pictures[i - 1]) << i;
        }
        EXPECT_TRUE(p.frames[8].flags & AnimFileFrameFlagLooping);
        EXPECT_EQ(p.pictures[8], p.pictures[0]);
    }
}

// ---- broken files

struct OpenFault {
    const char* name;
    // Changes the description before build(), so the lengths and offsets left at their defaults
    // still follow the edit. May be null.
    std::function<void(AnimBytes&)> edit;
    // Changes the finished bytes after build(), for damage that no field describes. May be null.
    std::function<void(std::vector<uint8_t>&)> edit_bytes;
};

TEST_F(AnimFileTest, BrokenHeadersAndSectionTablesAreRefusedAtOpen) {
    // The sound base file is 75 bytes: 34 of header, 20 of sections (a 12-byte record, "default"
    // and its 0) and 21 of frames (5 bytes of frame header and 16 of pixels). The edits count from
    // there: byte 34 + 19 is the 0 that ends the section chunk, and chunk lengths of 8 and 33
    // still add up to 41. The wrapping lengths 0xFFFFFFF0 and 57 add up to 2^32 + 41.
    const OpenFault faults[] = {
        {"signature", [](AnimBytes& a) { a.signature = "bicycle2"; }, nullptr},
        {"flags", [](AnimBytes& a) { a.flags = 1; }, nullptr},
        {"colour format 3", [](AnimBytes& a) { a.color_format = 3; }, nullptr},
        {"no sections", [](AnimBytes& a) { a.section_count = 0; }, nullptr},
        {"no frames", [](AnimBytes& a) { a.frame_count = 0; }, nullptr},
        {"one byte longer", [](AnimBytes& a) { a.tail = {0}; a.frames_chunk_length = 21; }, nullptr},
        {"one byte shorter", nullptr, [](std::vector<uint8_t>& b) { b.pop_back(); }},
        // Lengths that sum to the file size only in 32-bit arithmetic.
        {"lengths wrap", [](AnimBytes& a) { a.sections_chunk_length = 0xFFFFFFF0; a.frames_chunk_length = 20 + 21 + 0x10; },
         nullptr},
        {"zero width", [](AnimBytes& a) { a.width = 0; }, nullptr},
        {"zero height", [](AnimBytes& a) { a.height = 0; }, nullptr},
        {"larger than any display", [](AnimBytes& a) { a.width = 255; a.height = 255; }, nullptr},
        {"chunk not ending in 0", nullptr, [](std::vector<uint8_t>& b) { b[34 + 19] = 'x'; }},
        {"section 0 named otherwise", [](AnimBytes& a) { a.sections = {{0, 0, 0, "intro"}}; }, nullptr},
        {"section 0 not over every frame",
         [](AnimBytes& a) { a.frames.push_back(a.frames[0]); a.sections = {{0, 0, 0, "default"}}; }, nullptr},
        {"section 0 not at the first frame", [](AnimBytes& a) { a.sections = {{0, 0, 60, "default"}}; }, nullptr},
        {"section chunk shorter than a record", [](AnimBytes& a) { a.sections_chunk_length = 8; a.frames_chunk_length = 33; },
         nullptr},
        {"more records than section_count",
         [](AnimBytes& a) { a.sections = {{0, 0, 0, "default"}, {0, 0, 0, "x"}}; a.section_count = 1; }, nullptr},
        {"frame count past the frames chunk", [](AnimBytes& a) { a.frame_count = 1000; a.sections = {{0, 999, 0, "default"}}; },
         nullptr},
        // 2 x 2: work buffers of 4 x 4 x 4 = 64 bytes.
        {"max_pixel_length past the work buffers", [](AnimBytes& a) { a.max_pixel_length = 65; }, nullptr},
    };
    std::vector<std::vector<std::string>> logs;
    for(const OpenFault& f : faults) {
        SCOPED_TRACE(f.name);
        AnimBytes a = anim_bytes_one_frame();
        if(f.edit) f.edit(a);
        std::vector<uint8_t> bytes = a.build();
        if(f.edit_bytes) f.edit_bytes(bytes);
        put("bad.anim", bytes);
        EXPECT_FALSE(play("bad.anim", 1).opened);
        std::vector<std::string> log = on_device_take_log();
        // Exactly one line for each refused file, so a check that logs and then lets a second one
        // log would fail here.
        EXPECT_EQ(log, std::vector<std::string>{kErrorLine});
    }
    // The base file itself is sound.
    put("good.anim", anim_bytes_one_frame().build());
    Played good = play("good.anim", 1);
    ASSERT_TRUE(good.opened);
    EXPECT_EQ(good.pictures[0], Picture({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
                                         0x1E, 0x1F}));
    EXPECT_FALSE(play("missing.anim", 1).opened);
    // This also covers the sound file played above, since the log was not taken in between: its
    // play has to be silent for the single line to match.
    EXPECT_EQ(on_device_take_log(), std::vector<std::string>{kErrorLine});
}

struct FrameFault {
    const char* name;
    AnimBytes file;
};

// Builds a 2 x 2 file whose only frame carries the fault. Limits left at -1 follow the frame
// itself, so a case about a limit has to pass one, such as a mask limit of 4 bits against a mask
// of 8.
AnimBytes with_frame(uint8_t color_format, AnimBytesFrame frame, int32_t max_mask = -1, int32_t max_pixels = -1) {
    AnimBytes a;
    a.color_format = color_format;
    a.max_mask_length = max_mask;
    a.max_pixel_length = max_pixels;
    a.frames = {frame};
    return a;
}
std::vector<uint8_t> bytes(size_t n, uint8_t v = 0x55) {
    return std::vector<uint8_t>(n, v);
}

// The header of each file is sound, so the open succeeds and the fault shows up only when the
// frame is read. In the encoding byte the high digit picks the mask (0 black, 1 white, 2 and 3
// RLE, 4 bitmap) and the low digit the pixels (0 raw, 1 RLE, 2 QOI). Sizes are counted unpacked:
// 64 bytes of Gray4 are 128 pixels, or 512 bytes. In the mask 0x27 0xE0 the codes 001, 001 and 111
// use 9 of the 16 bits, leaving 7 for an 8-bit count.
TEST_F(AnimFileTest, BrokenFramesGiveTheErrorFrame) {
    // All 2 x 2 (4 pixels, work buffers of 64 bytes); Bgra8888 unless named.
    const FrameFault faults[] = {
        {"encoding above 0x4F", with_frame(2, {0x50, 0, {}, bytes(16)})},
        {"pixel encoding 3", with_frame(2, {0x13, 0, {}, bytes(16)})},
        {"mask length on a fully white mask", with_frame(2, {0x10, 8, {0xFF}, bytes(16)})},
        {"mask longer than max_mask_length", with_frame(2, {0x40, 8, {0xF0}, bytes(16)}, 4)},
        {"bitmap mask shorter than the frame", with_frame(2, {0x40, 3, {0xE0}, bytes(12)})},
        {"empty bitmap mask", with_frame(2, {0x40, 0, {}, bytes(16)})},
        {"coded pixels past max_pixel_length", with_frame(2, {0x11, 0, {}, {0x04, 1, 2, 3, 4}}, -1, 4)},
        // Raw pixels are not bound by max_pixel_length, only by the buffer.
        {"raw pixels larger than the work buffer", with_frame(2, {0x10, 0, {}, bytes(100)}, -1, 16)},
        // Fits the 64-byte buffer as bytes, not once unpacked to 32-bit pixels.
        {"Gray4 growing 8 times", with_frame(1, {0x10, 0, {}, bytes(64)})},
        {"Bgr888 growing by a third", with_frame(0, {0x10, 0, {}, bytes(63)})},
        {"Bgr888 not whole pixels", with_frame(0, {0x10, 0, {}, bytes(11)})},
        {"Bgra8888 not whole pixels", with_frame(2, {0x10, 0, {}, bytes(15)})},
        {"fewer pixels than the mask", with_frame(2, {0x10, 0, {}, bytes(12)})},
        {"more pixels than the mask", with_frame(2, {0x10, 0, {}, bytes(20)})},
        {"pixels but a fully black mask", with_frame(2, {0x00, 0, {}, bytes(4)})},
        {"Gray4 two spare pixels", with_frame(1, {0x10, 0, {}, bytes(3)})},
        // 3 bits of 7 announce 8 more; only 4 follow.
        {"RLE mask code cut short", with_frame(2, {0x30, 7, {0xE0}, bytes(0)})},
        // The same with the mask exactly as long as the largest one: the cut
        // code sits at the very end of the mask buffer.
        {"RLE mask cut at the buffer end", with_frame(2, {0x30, 16, {0x27, 0xE0}, bytes(16)}, 16)},
        {"RLE mask a 3-bit code cut short", with_frame(2, {0x20, 2, {0xC0}, bytes(0)})},
        {"pixel RLE block past its data", with_frame(2, {0x11, 0, {}, {0x84, 1, 2, 3}})},
        {"pixel RLE larger than the buffer", with_frame(2, {0x11, 0, {}, {0x7F, 1, 2, 3, 4}})},
        {"QOI rgb chunk cut short", with_frame(2, {0x12, 0, {}, {0xFE, 1, 2}})},
        {"QOI luma chunk cut short", with_frame(2, {0x12, 0, {}, {0xC2, 0x80}})},
        {"QOI more pixels than the buffer", with_frame(2, {0x12, 0, {}, {0xFD, 0xFD}})},
        {"frame past the end of the file", with_frame(2, {0x10, 0, {}, bytes(16), 40}, -1, 40)},
    };
    for(const FrameFault& f : faults) {
        SCOPED_TRACE(f.name);
        put("bad.anim", f.file.build());
        // Two calls show that the error stays: the second call fails the same way and logs its own
        // line, which is why two lines are expected.
        Played p = play("bad.anim", 2);
        ASSERT_TRUE(p.opened);
        for(const AnimFileFrameInfo& frame : p.frames) EXPECT_EQ(frame.flags, uint32_t(AnimFileFrameFlagError));
        std::vector<std::string> log = on_device_take_log();
        EXPECT_EQ(log, std::vector<std::string>(2, kErrorLine));
    }
}

TEST_F(AnimFileTest, RleMaskRunOfSevenIsEscaped) {
    // 3 x 3, first white: 7 changed (111 00000111), then 2 unchanged (010).
    AnimBytes a;
    a.width = 3;
    a.height = 3;
    std::vector<uint8_t> whole(36, 0x20), seven(28, 0x99);
    // The mask bits 111 00000111 010 are 3 + 8 + 3 = 14 long and pack into 0xE0 0xE8, with two
    // unused bits at the end. The 28 bytes of pixels are the 7 changed ones, so the last 2 pixels
    // keep 0x20 from the first frame.
    a.frames = {{0x10, 0, {}, whole}, {0x30, 14, {0xE0, 0xE8}, seven}};
    put("seven.anim", a.build());
    Played p = play("seven.anim", 2);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.frames[1].flags, uint32_t(AnimFileFrameFlagLast));
    Picture want(28, 0x99);
    want.insert(want.end(), 8, 0x20);
    EXPECT_EQ(p.pictures[1], want);
}

TEST_F(AnimFileTest, FullyBlackFrameLeavesThePictureAndIsReportedNormally) {
    AnimBytes a = anim_bytes_one_frame();
    a.frames.push_back({0x00, 0, {}, {}});
    put("still.anim", a.build());
    Played p = play("still.anim", 2);
    ASSERT_TRUE(p.opened);
    // The exact comparison means that the no-change flag is absent here, although the picture
    // stays the same.
    EXPECT_EQ(p.frames[1].flags, uint32_t(AnimFileFrameFlagLast));
    EXPECT_EQ(p.pictures[1], p.pictures[0]);
    EXPECT_TRUE(on_device_take_log().empty());
}

TEST_F(AnimFileTest, BrokenSectionsAreNotSelected) {
    const struct {
        const char* name;
        AnimBytesSection section;
    } cases[] = {
        {"start after end", {1, 0, 0, "s"}},
        {"end past the frames", {0, 2, 0, "s"}},
        {"offset before the frames", {0, 0, 20, "s"}},
        {"offset past the file", {0, 0, 5000, "s"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnimBytes a = anim_bytes_one_frame();
        a.frames.push_back(a.frames[0]);
        // Section 0 has to be valid or the open would fail. The broken section comes second, where
        // it is looked at only when it is asked for.
        a.sections = {{0, 1, 0, "default"}, c.section};
        put("sec.anim", a.build());
        // Starts as true, so the later check passes only if the call really ran and returned
        // false.
        bool selected = true;
        Played p = play("sec.anim", 1, AnimFileOptionNone,
                        [&](AnimFile* f) { selected = anim_file_set_section(f, AnimFilePlayFlagLoop, "s"); });
        ASSERT_TRUE(p.opened);
        EXPECT_FALSE(selected);
        // The refused request leaves the default section in place, and the first frame plays as
        // usual.
        EXPECT_EQ(p.frames[0].flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
        EXPECT_EQ(on_device_take_log(), std::vector<std::string>{kErrorLine});
    }
}

// A read that comes back short (the card fails mid-file) fails the frame
// instead of decoding what the buffers held from the frame before.
TEST_F(AnimFileTest, ShortReadIsAnErrorFrame) {
    AnimBytes a = anim_bytes_one_frame();
    AnimBytesFrame second = a.frames[0];
    for(uint8_t& b : second.pixels) b = 0x77;
    a.frames.push_back(second);
    put("short.anim", a.build());
    const std::string host = dir_ + "/short.anim";
    // Drops the last 3 bytes of the second frame's pixels. The first frame lies wholly before the
    // cut and still has to read correctly.
    const uintmax_t cut = std::filesystem::file_size(host) - 3;
    // The file is cut in setup, after the open has accepted its size and before any frame is read.
    // Cutting it earlier would make the open fail instead.
    Played p = play("short.anim", 2, AnimFileOptionNone,
                    [&](AnimFile*) { std::filesystem::resize_file(host, cut); });
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.frames[0].flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
    EXPECT_EQ(p.frames[1].flags, uint32_t(AnimFileFrameFlagError));
    EXPECT_EQ(on_device_take_log(), std::vector<std::string>{kErrorLine});
}

// Each misuse ends its device run with a failed check, so each case gets a run of its own through
// device_run() instead of play().
TEST(AnimFileMisuse, IsFatal) {
    char tmpl[] = "/tmp/anim_misuse_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    Storage* storage = on_device_storage({dir});
    {
        std::vector<uint8_t> b = anim_bytes_one_frame().build();
        std::ofstream(dir + "/a.anim", std::ios::binary).write((const char*)b.data(), b.size());
    }
    // Exactly the 2 x 2 x 4 = 16 bytes of a picture would do. The cases with a wrong size or a
    // missing output have to fail on the argument, not on the buffer.
    static uint8_t buffer[64];
    const struct {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"null storage", [] { anim_file_alloc(nullptr, "/ext/a.anim", AnimFileOptionNone); }},
        {"null path", [&] { anim_file_alloc(storage, nullptr, AnimFileOptionNone); }},
        {"option 2", [&] { anim_file_alloc(storage, "/ext/a.anim", AnimFileOption(2)); }},
        {"other size without the option",
         [&] { anim_file_set_out_buf(anim_file_alloc(storage, "/ext/a.anim", AnimFileOptionNone), 1, 2, buffer); }},
        {"null output", [&] { anim_file_set_out_buf(anim_file_alloc(storage, "/ext/a.anim", AnimFileOptionNone), 2, 2, nullptr); }},
        {"frame before the output", [&] { anim_file_frame(anim_file_alloc(storage, "/ext/a.anim", AnimFileOptionNone)); }},
        {"null section name",
         [&] { anim_file_set_section(anim_file_alloc(storage, "/ext/a.anim", AnimFileOptionNone), AnimFilePlayFlagNone, nullptr); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRunOptions o;
        // A failed check restarts the device, so a restart is the expected end and a body that
        // returns normally fails the case.
        o.expect = SimKernelEndRestarted;
        const DeviceRun r = device_run(
            [&] {
                // The storage object is shared by all cases, but the record is looked up inside
                // each run and created only if it is not there yet.
                if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, storage);
                c.body();
            },
            o);
        EXPECT_EQ(r.crash(), "[CRASH][Tester] yora_check failed");
        // The check ends the run before anything is freed, so some cases leave an animation
        // allocated. The same storage serves the next case, which is why this follows each run.
        host_dir_storage_power_off(storage);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
