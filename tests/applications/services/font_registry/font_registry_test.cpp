// The font registry on the simulated device: the storage service on a card
// image made with mtools, fonts on it written by lv_font_conv, read through
// the toolkit's file layer. What the registry did is judged by the fonts it
// hands out and by its log lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "baked_font.h"
#include "card_device_run.h"
#include "card_image_fixture.h"
#include "font_registry.h"
#include "font_registry_i.h"
#include "lv_storage_fs_driver.h"
#include "lvgl.h"
#include "outside_command.h"
#include "log.h"
#include "record.h"

namespace {

const std::string kConverter = std::string(YORA_NODE_MODULES) + "/.bin/lv_font_conv";
const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kFonts = "/ext/apps_assets/shared/fonts/";
// 2048 sectors of 512 bytes make one MiB; the image size below is counted in sectors.
constexpr uint64_t kMiB = 2048;  // sectors

// Keeps the log's order, so callers can compare the result with an exact sequence of events.
std::vector<std::string> lines_with(const std::string& log, const std::string& text) {
    std::vector<std::string> out;
    for(const std::string& line : device_log_lines(log))
        if(line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

// Builds a fresh card image and one converted font for each test. Tests first put files on the
// card with the put helpers, then call run() to boot the device on that image, and judge the
// returned log afterwards.
class FontRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "mmd"});
        if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
        if(access(kConverter.c_str(), X_OK) != 0)
            GTEST_SKIP() << "lv_font_conv is not installed in " << YORA_NODE_MODULES << " (run scripts/setup)";
        // Assigned only after the tool checks, so an empty path tells TearDown() that a skipped
        // test made no files.
        image_ = card_scratch_path("font_registry_card");
        std::string error;
        // Beyond the first 2048 sectors and the 0x80000 sectors of the first partition, the size
        // leaves 64 MiB; the fonts go into partition 2.
        ASSERT_TRUE(card_image_build(image_, 2048 + 0x80000 + 64 * kMiB, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}},
                                     &error))
            << error;
        const std::string target = card_mtools_target(image_, 2);
        ASSERT_TRUE(outside_command_ok("mmd -i " + target + " ::/apps_assets ::/apps_assets/shared ::/apps_assets/shared/fonts"));
        font_file_ = image_ + ".font";
        // The range covers only the capitals A to Z, which lets a test recognise this font by its
        // having a Q and no q.
        ASSERT_TRUE(outside_command_ok(kConverter + " --font " + kSans +
                                       " -r 0x41-0x5A --size 10 --bpp 2 --format bin -o " + font_file_));
    }
    void TearDown() override {
        if(image_.empty()) return;
        std::remove(image_.c_str());
        std::remove(font_file_.c_str());
    }
    // Puts the converter's font on the card under each name.
    void put_fonts(const std::vector<std::string>& names) {
        std::string command = "mcopy -i " + card_mtools_target(image_, 2);
        for(const std::string& n : names)
            ASSERT_TRUE(outside_command_ok(command + " " + font_file_ + " ::/apps_assets/shared/fonts/" + n + ".font"));
    }
    // Goes through a temporary file on the host, since mcopy copies files; it is removed once it
    // is on the card.
    void put_bytes(const std::string& name, const std::string& bytes) {
        std::string local = image_ + "." + name;
        FILE* f = fopen(local.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        ASSERT_TRUE(outside_command_ok("mcopy -i " + card_mtools_target(image_, 2) + " " + local +
                                       " ::/apps_assets/shared/fonts/" + name + ".font"));
        std::remove(local.c_str());
    }
    // The body with the toolkit reading from the card.
    DeviceRun run(const std::function<void(Storage*)>& body) {
        CardRunOptions options;
        // The registry reports loads, reference counts and evictions at trace level, and the tests
        // read them from the log.
        options.log_level = YoraLogLevelTrace;
        return card_device_run(image_, [&](Storage* storage) {
            lv_init();
            lv_storage_driver_init();
            body(storage);
            lv_deinit();
        }, options);
    }
    std::string image_, font_file_;
};

TEST_F(FontRegistryTest, BakedPathsNeverTouchTheCardAndUnloadingThemDoesNothing) {
    // A broken file under a baked name: the registry must not read it.
    put_bytes("mivex_regular_9", "not a font");
    const DeviceRun r = run([&](Storage*) {
        font_registry_startup();
        auto* registry = (FontRegistry*)yora_record_open(RECORD_FONT_REGISTRY);
        const struct {
            const char* name;
            const lv_font_t* font;
        } baked[] = {{"mivex_regular_5", &lv_font_mivex_regular_5},
                     {"mivex_regular_9", &lv_font_mivex_regular_9},
                     {"mivex_regular_7", &lv_font_mivex_regular_7}};
        // Two loads and three unloads for each font: the extra unload would be an error for a
        // counted font but must have no effect on a baked one.
        for(const auto& b : baked) {
            std::string path = kFonts + b.name + ".font";
            EXPECT_EQ(font_registry_load_font(registry, path.c_str()), b.font) << path;
            EXPECT_EQ(font_registry_load_font(registry, path.c_str()), b.font) << path;
            font_registry_unload_font(registry, b.font);
            font_registry_unload_font(registry, b.font);
            font_registry_unload_font(registry, b.font);
        }
        // Exact text only: another spelling of the path is an ordinary (missing) file.
        EXPECT_EQ(font_registry_load_font(registry, "/ext/apps_assets/shared/fonts//mivex_regular_7.font"),
                  &lv_font_mivex_regular_5);
        // The failed load just above must leave no trace either, so both the map and the access
        // counter are still at zero.
        EXPECT_EQ(registry->loaded_fonts.count, 0u);
        EXPECT_EQ(registry->access_counter, 0u);
        yora_record_close(RECORD_FONT_REGISTRY);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    // Three fonts loaded twice each give six lines; the name with a broken file on the card
    // accounts for two of them.
    EXPECT_EQ(lines_with(r.log, ": baked").size(), 6u);
    EXPECT_EQ(lines_with(r.log, "T [FontRegistry] Font \"/ext/apps_assets/shared/fonts/mivex_regular_9.font\": baked").size(),
              2u);
}

// Covers a missing file, one of 64 meaningless bytes and an empty one. mivex_bold_10 comes up
// twice: its second warning proves that a failure is not remembered and the file is tried again.
TEST_F(FontRegistryTest, FontsThatCannotLoadGiveTheDefaultAndAreTriedAgain) {
    put_bytes("broken", std::string(64, '\x11'));
    put_bytes("empty", "");
    const DeviceRun r = run([&](Storage*) {
        font_registry_startup();
        auto* registry = (FontRegistry*)yora_record_open(RECORD_FONT_REGISTRY);
        // The back theme's two fonts have no file on the card.
        for(const char* name : {"mivex_bold_10", "mivex_regular_14", "mivex_bold_10", "broken", "empty"}) {
            std::string path = kFonts + name + ".font";
            EXPECT_EQ(font_registry_load_font(registry, path.c_str()), &lv_font_mivex_regular_5) << name;
            // A failed load must not leave an entry behind, or the next load of that path would
            // find it in the cache.
            EXPECT_EQ(registry->loaded_fonts.count, 0u) << name;
        }
        yora_record_close(RECORD_FONT_REGISTRY);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    const std::vector<std::string> warns = lines_with(r.log, "failed to load, using default");
    // Five loads, five warnings, compared in order, so a missing or an extra attempt fails the
    // test.
    EXPECT_EQ(warns, (std::vector<std::string>{
                         "W [FontRegistry] Font \"/ext/apps_assets/shared/fonts/mivex_bold_10.font\" failed to load, using default",
                         "W [FontRegistry] Font \"/ext/apps_assets/shared/fonts/mivex_regular_14.font\" failed to load, using default",
                         "W [FontRegistry] Font \"/ext/apps_assets/shared/fonts/mivex_bold_10.font\" failed to load, using default",
                         "W [FontRegistry] Font \"/ext/apps_assets/shared/fonts/broken.font\" failed to load, using default",
                         "W [FontRegistry] Font \"/ext/apps_assets/shared/fonts/empty.font\" failed to load, using default",
                     }));
}

TEST_F(FontRegistryTest, OneFontSharedByTwoUsersStaysCachedAfterTheLastLetsGo) {
    put_fonts({"sans"});
    const std::string path = kFonts + "sans.font";
    size_t card_size = 0;
    {
        // Takes the size of the host's copy of the font, which the registry's memory estimate is
        // compared with below.
        FILE* f = fopen(font_file_.c_str(), "rb");
        fseek(f, 0, SEEK_END);
        card_size = (size_t)ftell(f);
        fclose(f);
    }
    const DeviceRun r = run([&](Storage*) {
        font_registry_startup();
        auto* registry = (FontRegistry*)yora_record_open(RECORD_FONT_REGISTRY);
        const lv_font_t* a = font_registry_load_font(registry, path.c_str());
        const lv_font_t* b = font_registry_load_font(registry, path.c_str());
        ASSERT_EQ(a, b);
        // The default font is what a failed load returns, so two equal pointers alone would not
        // prove that the file was read.
        ASSERT_NE(a, &lv_font_mivex_regular_5);
        // The converter's font really is what came back.
        lv_font_glyph_dsc_t g{};
        EXPECT_TRUE(lv_font_get_glyph_dsc(a, &g, 'Q', 0));
        // Asks the font's own callback directly, so that the toolkit's search through fallback
        // fonts cannot answer in its place.
        EXPECT_FALSE(a->get_glyph_dsc(a, &g, 'q', 0));
        ASSERT_EQ(registry->loaded_fonts.count, 1u);
        const FontRegistryLoadedFont& e = registry->loaded_fonts.entries[0];
        EXPECT_EQ(e.value.references, 2u);
        // Both loads count as accesses, so the entry carries the number of the second one.
        EXPECT_EQ(e.value.last_access, 2u);
        EXPECT_EQ(e.value.estimated_memory_size, card_size);
        font_registry_unload_font(registry, a);
        font_registry_unload_font(registry, b);
        // With a single entry the cache is far from full, so a font nobody uses stays for the next
        // load.
        EXPECT_EQ(registry->loaded_fonts.count, 1u);
        EXPECT_EQ(registry->loaded_fonts.entries[0].value.references, 0u);
        // Taken again from the cache, not read again.
        EXPECT_EQ(font_registry_load_font(registry, path.c_str()), a);
        font_registry_unload_font(registry, a);
        yora_record_close(RECORD_FONT_REGISTRY);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    const std::string f = "T [FontRegistry] Font \"" + path + "\": ";
    // The whole life of the entry: loaded at 1, shared at 2, back to 1 and 0, then up to 1 without
    // a second "newly loaded", and 0 again. An eviction or a reload would add a line and break the
    // match.
    EXPECT_EQ(lines_with(r.log, "[FontRegistry]"),
              (std::vector<std::string>{f + "references=1 (newly loaded)", f + "references=2 (+1)",
                                        f + "references=1 (-1)", f + "references=0 (-1)", f + "references=1 (+1)",
                                        f + "references=0 (-1)"}));
}

// Steps on fonts f0..f8: "L3" loads f3, "U3" gives one reference of it back.
struct EvictionCase {
    const char* name;
    const char* steps;
    std::vector<int> evicted;  // in order
    size_t left;               // fonts in the map at the end
};

// In "least_recently_taken", f1 and f4 are the unused ones when L7 brings the map to eight. f4 was
// last taken by the fifth load and f1 by the eighth, so f4 goes although f1 was loaded first. In
// "one_per_call", nine fonts are in use; U2 drops f2 and leaves eight, then U5 drops f5 and leaves
// seven.
const EvictionCase kEvictionCases[] = {
    // Seven cached fonts are kept; the eighth entry pushes out the oldest.
    {"seven_cached_stay", "L0 L1 L2 L3 L4 L5 L6 U0 U1 U2 U3 U4 U5 U6", {}, 7},
    {"eighth_load_evicts_oldest", "L0 L1 L2 L3 L4 L5 L6 U0 U1 U2 U3 U4 U5 U6 L7", {0}, 7},
    // Two unused of eight: the one taken least recently goes, not the one loaded first.
    {"least_recently_taken", "L0 L1 L2 L3 L4 L5 L6 U1 U4 L1 U1 L7", {4}, 7},
    // At eight or more, a font let go goes at once; one eviction a call.
    {"unload_at_eight", "L0 L1 L2 L3 L4 L5 L6 L7 U3", {3}, 7},
    {"one_per_call", "L0 L1 L2 L3 L4 L5 L6 L7 L8 U2 U5", {2, 5}, 7},
    // Every font in use: nothing can go, the map grows past eight.
    {"all_referenced", "L0 L1 L2 L3 L4 L5 L6 L7 L8", {}, 9},
    // An evicted font is read from the card again on its next load.
    {"evicted_is_reloaded", "L0 L1 L2 L3 L4 L5 L6 L7 U3 L3", {3}, 8},
};

// Runs all the cases in one device run, since the log is available only when it ends. Final counts
// are taken inside the run; evictions are sorted out of the log afterwards by the marker line that
// closes each case.
TEST_F(FontRegistryTest, CacheEvictionTable) {
    put_fonts({"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"});
    std::vector<std::vector<std::string>> evicted(std::size(kEvictionCases));
    std::vector<size_t> left(std::size(kEvictionCases));
    const DeviceRun r = run([&](Storage* storage) {
        for(size_t c = 0; c < std::size(kEvictionCases); c++) {
            // Each case gets its own registry, so it starts with an empty cache and its own access
            // count instead of inheriting them from the previous case.
            FontRegistry* registry = font_registry_alloc(storage);
            std::map<int, const lv_font_t*> fonts;
            std::istringstream steps(kEvictionCases[c].steps);
            std::string step;
            while(steps >> step) {
                // Turns the digit into a number: for "L3", '3' - '0' is 3.
                int n = step[1] - '0';
                std::string path = kFonts + "f" + std::to_string(n) + ".font";
                if(step[0] == 'L') {
                    fonts[n] = font_registry_load_font(registry, path.c_str());
                    // A failed load would return the default font and add no entry, which would
                    // upset the counts without saying why.
                    EXPECT_NE(fonts[n], &lv_font_mivex_regular_5) << path;
                } else {
                    // Gives back the pointer from the latest load of that font, so a step U must
                    // follow an L with the same number.
                    font_registry_unload_font(registry, fonts[n]);
                }
            }
            left[c] = registry->loaded_fonts.count;
            // Marks the border between two cases in the log; the loop below counts these lines to
            // know which case an eviction belongs to.
            YORA_LOG_I("Test", "case end");
        }
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    size_t c = 0;
    for(const std::string& line : device_log_lines(r.log)) {
        if(line == "I [Test] case end") c++;
        // The bound keeps a line logged after the last marker from being stored past the end of
        // the vector.
        if(line.find("evicting from cache") != std::string::npos && c < evicted.size()) evicted[c].push_back(line);
    }
    for(size_t i = 0; i < std::size(kEvictionCases); i++) {
        const EvictionCase& k = kEvictionCases[i];
        SCOPED_TRACE(k.name);
        std::vector<std::string> want;
        for(int n : k.evicted)
            want.push_back("T [FontRegistry] Font \"" + kFonts + "f" + std::to_string(n) + ".font\": evicting from cache");
        // Order is compared as well as content: "one_per_call" must evict f2 before f5.
        EXPECT_EQ(evicted[i], want);
        EXPECT_EQ(left[i], k.left);
    }
    // Every case loads f3 once; the last one reads it again after its eviction.
    EXPECT_EQ(lines_with(r.log, "f3.font\": references=1 (newly loaded)").size(), std::size(kEvictionCases) + 1);
}

// Misuse stops the system: nothing a caller gets wrong passes silently.
TEST(FontRegistryMisuse, IsFatal) {
    struct Case {
        const char* name;
        int what;
        const char* crash;
    } cases[] = {
        {"unknown font", 0, "[CRASH][Tester] Font provided to `unload` is not loaded in this FontRegistry"},
        {"null registry on load", 1, "[CRASH][Tester] yora_check failed"},
        {"null path", 2, "[CRASH][Tester] yora_check failed"},
        {"null font on unload", 3, "[CRASH][Tester] yora_check failed"},
    };
    // A valid pointer to a font that was never loaded, so it gets past the null check and fails in
    // the registry's own lookup.
    static lv_font_t stranger{};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRunOptions o;
        // A crash ends the simulated kernel with a restart, so that is the expected end here; each
        // case needs its own device run because nothing continues after it.
        o.expect = SimKernelEndRestarted;
        const DeviceRun r = device_run(
            [&] {
                // Null storage is enough, as no case gets as far as reading a font. The first
                // case's message comes from the unload call, which shows that the allocation
                // itself accepts null.
                FontRegistry* registry = font_registry_alloc(nullptr);
                switch(c.what) {
                    case 0: font_registry_unload_font(registry, &stranger); break;
                    case 1: (void)font_registry_load_font(nullptr, "/ext/x.font"); break;
                    case 2: (void)font_registry_load_font(registry, nullptr); break;
                    case 3: font_registry_unload_font(registry, nullptr); break;
                }
            },
            o);
        EXPECT_EQ(r.crash(), c.crash);
    }
}

}  // namespace
