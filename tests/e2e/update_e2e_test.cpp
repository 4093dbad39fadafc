// The demo update end to end, as a firmware engineer runs it: the card
// tools/demo/make-demo-card builds with updpkg (a two-element DfuSe file, both
// co-processor images, the screens' resources over an older set), booted by
// yora-sim with the whole image (every service, both displays, the update
// executor), and judged from outside: the flash against what Python works out
// from the DfuSe file, the co-processor's images with cmp, the card's tree
// through mtools with diff, the session file's presence, and the displays'
// snapshots pixel for pixel against golden/ (YORA_UPDATE_GOLDEN=1 rewrites
// them). Every failure must end on the failure screen with the worker's text,
// the device still running, and never as completed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "card_image_fixture.h"
#include "golden_image.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitUpdateFailed = 5;
constexpr int kStageCompleted = 12;
// The install screen's snapshot: the overall progress holds at 43 % for the
// seconds the co-processor takes to install its radio stack, so the picture
// has settled whatever the rendering's timing.
constexpr const char* kInstallPercent = "43";

std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct SimRun {
    int status = -1;
    std::string console;  // the device's console (standard output)
    std::string summary;  // yora-sim's summary (standard error)
    std::string snapshots;
    std::string coprocessor;

    std::string first_line() const { return summary.substr(0, summary.find('\n')); }
    // The snapshot whose name ends in `suffix` ("-success-front.png"), or "".
    std::string snapshot(const std::string& suffix) const {
        for(const auto& entry : fs::directory_iterator(snapshots)) {
            const std::string name = entry.path().filename();
            if(name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return entry.path();
            }
        }
        return "";
    }
    // Whether the console shows the worker entering `stage`.
    bool console_has_stage(int stage) const {
        return console.find("Stage " + std::to_string(stage) + ", progress") != std::string::npos;
    }
    // The device time in the middle of the summary's `stage` line ("stage
    // NAME: 24.856 ms from 11694.121 ms"), in nanoseconds, or 0.
    unsigned long long stage_middle_ns(const std::string& stage) const {
        std::smatch m;
        if(!std::regex_search(summary, m, std::regex("stage " + stage + R"(: ([0-9.]+) ms from ([0-9.]+) ms)"))) return 0;
        return static_cast<unsigned long long>((std::stod(m[2]) + std::stod(m[1]) / 2) * 1e6);
    }
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing =
            card_tools_missing({"python3", "dfuse-pack", "mcopy", "mdir", "diff", "cmp", "tar"});
        if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
        dir_ = card_scratch_path("update_e2e");
        fs::create_directories(dir_);
        make_card(dir_);
    }
    void TearDown() override {
        if(!dir_.empty()) fs::remove_all(dir_);
    }

    void sh(const std::string& command, std::string* output = nullptr) {
        std::string out;
        ASSERT_EQ(card_run(command, &out), 0) << command << "\n" << out;
        if(output) *output = out;
    }
    void make_card(const std::string& out) {
        sh(std::string("python3 ") + MAKE_DEMO_CARD + " --fat32 --build " + YORA_BUILD_DIR + " --out " + quote(out));
    }
    std::string card() const { return dir_ + "/card.img"; }
    std::string inputs() const { return dir_ + "/inputs"; }
    std::string mtools() const { return card_mtools_target(card(), 2); }
    bool on_card(const std::string& path) { return card_run("mdir -b -i " + mtools() + " ::" + path) == 0; }
    // Replaces a file of the card's /ext with `bytes`.
    void put_on_card(const std::string& path, const std::string& bytes) {
        const std::string host = dir_ + "/put.bin";
        std::ofstream(host, std::ios::binary) << bytes;
        sh("mcopy -o -i " + mtools() + " " + quote(host) + " ::" + path);
    }
    std::string card_file(const std::string& path) {
        const std::string host = dir_ + "/get.bin";
        fs::remove(host);
        sh("mcopy -n -i " + mtools() + " ::" + path + " " + quote(host));
        return file_text(host);
    }

    // One yora-sim run on `card_path`; its flash, co-processor images,
    // snapshots, console and summary land in `folder`.
    SimRun boot(const std::string& card_path, const std::string& folder, const std::string& extra = "") {
        SimRun r;
        r.snapshots = folder + "/snapshots";
        r.coprocessor = folder + "/coprocessor";
        fs::create_directories(r.snapshots);
        fs::create_directories(r.coprocessor);
        r.status = card_run(std::string(YORA_SIM) + " --display none --card " + quote(card_path) + " --flash " +
                            quote(folder + "/flash.bin") + " --coproc-dir " + quote(r.coprocessor) + " --snapshots " +
                            quote(r.snapshots) + " --snapshot-at-percent " + kInstallPercent + " " + extra + " > " +
                            quote(folder + "/console.txt") + " 2> " + quote(folder + "/summary.txt"));
        r.console = file_text(folder + "/console.txt");
        r.summary = file_text(folder + "/summary.txt");
        return r;
    }
    SimRun boot(const std::string& extra = "") { return boot(card(), dir_, extra); }

    // Both displays' snapshot of `scene` against golden/NAME_front.png and
    // golden/NAME_back.png.
    void expect_screen(const SimRun& r, const std::string& scene, const std::string& name) {
        for(const char* display : {"front", "back"}) {
            const std::string png = r.snapshot("-" + scene + "-" + display + ".png");
            EXPECT_FALSE(png.empty()) << "no " << scene << " snapshot of the " << display << " display";
            if(!png.empty()) expect_golden_png(name + "_" + display, png);
        }
    }

    std::string dir_;
};

TEST_F(UpdateEndToEnd, TheFullUpdateInstallsEveryComponentShowsItAndRestarts) {
    const SimRun r = boot();
    ASSERT_EQ(r.status, kExitUpdated) << r.summary;
    EXPECT_EQ(r.first_line().rfind("yora-sim: stopped: updated and restarted", 0), 0u) << r.summary;

    // The flash: every page an element touches erased then written, the rest
    // erased as the blank flash was, as Python reads the DfuSe file.
    const std::string blank = dir_ + "/blank.bin", expected = dir_ + "/expected.bin";
    std::ofstream(blank, std::ios::binary) << std::string(4u << 20, '\xFF');
    sh(std::string("python3 ") + DFUSE_EXPECTED_FLASH + " " + quote(inputs() + "/firmware.dfu") + " " + quote(blank) +
       " " + quote(expected));
    sh("cmp " + quote(expected) + " " + quote(dir_ + "/flash.bin"));

    // The co-processor installed both images byte for byte.
    sh("cmp " + quote(inputs() + "/radio_stack.rps") + " " + quote(r.coprocessor + "/nwp.rps"));
    sh("cmp " + quote(inputs() + "/coprocessor_fw.rps") + " " + quote(r.coprocessor + "/m4.rps"));

    // The resources: the new tree exactly, the old files the old Manifest
    // listed gone, the user's file kept, the new Manifest the archive's.
    const std::string out = dir_ + "/card_tree";
    sh("mcopy -s -n -i " + mtools() + " ::apps_assets " + quote(out));
    sh("diff -r " + quote(inputs() + "/resources/apps_assets") + " " + quote(out));
    EXPECT_FALSE(on_card("/apps_assets/retired"));
    EXPECT_EQ(card_file("/user_notes.txt"), file_text(inputs() + "/old_resources/user_notes.txt"));
    sh("mcopy -n -i " + mtools() + " ::update/resources.tar " + quote(dir_ + "/resources.tar"));
    std::string manifest_in_archive;
    sh("tar -xOf " + quote(dir_ + "/resources.tar") + " Manifest", &manifest_in_archive);
    EXPECT_EQ(card_file("/Manifest"), manifest_in_archive);

    EXPECT_FALSE(on_card("/.update_session.json"));

    // What the person saw on both displays.
    expect_screen(r, std::string("install-") + kInstallPercent, std::string("install_") + kInstallPercent);
    expect_screen(r, "success", "success");
    expect_screen(r, "reboot", "reboot");
}

// A failure scenario: what is done to the card or the run, the failure
// screen's text (the worker's error, then the stage and its percentage), a
// line the console must hold, and the golden pictures of the failure screen
// where its text is the same in every run.
struct FailureCase {
    const char* name;
    void (*damage)(UpdateEndToEnd* test, std::string* args);
    const char* text;    // a regular expression for the whole text, its line break as \n
    const char* log;     // a line the console must hold, naming the cause
    const char* golden;  // nullptr: no golden picture
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public UpdateEndToEnd, public ::testing::WithParamInterface<FailureCase> {
public:
    using UpdateEndToEnd::card_file;
    using UpdateEndToEnd::put_on_card;
    // A device time in the middle of the unpack of an undamaged run, from a
    // run on a copy of the card.
    unsigned long long unpack_middle_ns() {
        const std::string copy = dir_ + "/copy";
        fs::create_directories(copy);
        fs::copy_file(card(), copy + "/card.img");
        const SimRun r = boot(copy + "/card.img", copy);
        const unsigned long long middle = r.stage_middle_ns("resources unpack");
        if(!middle) ADD_FAILURE() << "the undamaged run never unpacked:\n" << r.summary;
        return middle;
    }
};

TEST_P(UpdateFailure, EndsOnTheFailureScreenWithTheWorkersTextTheDeviceStillRunning) {
    const FailureCase& c = GetParam();
    std::string args;
    c.damage(this, &args);
    if(HasFatalFailure()) return;
    const SimRun r = boot(args);
    EXPECT_EQ(r.status, kExitUpdateFailed) << r.summary;
    std::smatch m;
    const std::string first = r.first_line();
    ASSERT_TRUE(std::regex_match(first, m,
                                 std::regex(R"re(yora-sim: stopped: update failed: "(.*)" on the failure screen, )re"
                                            R"re(the device still running \(device time \d+ ms\))re")))
        << r.summary;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(c.text))) << m[1];
    EXPECT_NE(r.console.find(c.log), std::string::npos) << r.console;
    // Nothing reported as done, no restart (the image boots once), and the
    // next boot would try again.
    EXPECT_FALSE(r.console_has_stage(kStageCompleted)) << r.console;
    EXPECT_EQ(r.snapshot("-success-front.png"), "");
    size_t boots = 0;
    for(size_t at = 0; (at = r.console.find("Startup complete", at)) != std::string::npos; at++) boots++;
    EXPECT_EQ(boots, 1u) << r.console;
    EXPECT_TRUE(on_card("/.update_session.json"));
    // The failure screen is still up at the end: the last frames are its own.
    const std::string front = r.snapshot("-failure-front.png"), back = r.snapshot("-failure-back.png");
    ASSERT_FALSE(front.empty() || back.empty()) << "no failure snapshots";
    sh("cmp " + quote(front) + " " + quote(r.snapshots + "/last-front.png"));
    sh("cmp " + quote(back) + " " + quote(r.snapshots + "/last-back.png"));
    if(c.golden) expect_screen(r, "failure", c.golden);
}

std::string flip_middle(std::string bytes) {
    bytes[bytes.size() / 2] ^= 0x5A;
    return bytes;
}

const FailureCase kFailures[] = {
    {"StageFileCrcMismatch",
     [](UpdateEndToEnd* t, std::string*) {
         auto* f = static_cast<UpdateFailure*>(t);
         f->put_on_card("/update/stage.bin", flip_middle(f->card_file("/update/stage.bin")));
     },
     R"(Manifest load error\\n#\[1-25\])", "CRC mismatch: expected ", nullptr},
    {"TargetMismatch",
     [](UpdateEndToEnd* t, std::string*) {
         auto* f = static_cast<UpdateFailure*>(t);
         std::string manifest = f->card_file("/update/update.json");
         manifest = std::regex_replace(manifest, std::regex(R"("target"\s*:\s*21)"), R"("target": 7)");
         f->put_on_card("/update/update.json", manifest);
     },
     R"(Manifest load error\\n#\[1-25\])", "Target mismatch: manifest for '7', device is '21'", "failure_manifest"},
    {"CoprocessorNeverAnswers", [](UpdateEndToEnd*, std::string* args) { *args = "--coproc-silent"; },
     R"(NWP write error\\n#\[5-\d+\])", "Attempt 3/3 for 917 NWP update", nullptr},
    {"DamagedDfuseFile",
     [](UpdateEndToEnd* t, std::string*) {
         auto* f = static_cast<UpdateFailure*>(t);
         f->put_on_card("/update/firmware.dfu", flip_middle(f->card_file("/update/firmware.dfu")));
     },
     R"(DFU file CRC mismatch\\n#\[2-\d+\])", "Opening file: /ext/update/firmware.dfu", nullptr},
    {"CardRemovedDuringTheUnpack",
     [](UpdateEndToEnd* t, std::string* args) {
         *args = "--card-removed-at-ns " + std::to_string(static_cast<UpdateFailure*>(t)->unpack_middle_ns());
     },
     R"(SD unpack error\\n#\[11-\d+\])", "Restoring '/ext'", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Virtual time makes a run repeatable: two cards made alike, booted alike,
// give the same console, byte-identical snapshots, flash and card.
TEST_F(UpdateEndToEnd, TheSameRunTwiceGivesTheSameConsoleSnapshotsFlashAndCard) {
    const std::string second = dir_ + "/second";
    fs::create_directories(second);
    make_card(second);
    const SimRun a = boot(card(), dir_ + "/first");
    const SimRun b = boot(second + "/card.img", second);
    ASSERT_EQ(a.status, kExitUpdated) << a.summary;
    EXPECT_EQ(b.status, kExitUpdated) << b.summary;
    EXPECT_EQ(a.console, b.console);
    // boot, install, install at the percentage, success, reboot, last; two each
    EXPECT_EQ(std::distance(fs::directory_iterator(a.snapshots), fs::directory_iterator()), 12);
    sh("diff -r " + quote(a.snapshots) + " " + quote(b.snapshots));
    sh("cmp " + quote(dir_ + "/first/flash.bin") + " " + quote(second + "/flash.bin"));
    sh("cmp " + quote(card()) + " " + quote(second + "/card.img"));
}

}  // namespace
