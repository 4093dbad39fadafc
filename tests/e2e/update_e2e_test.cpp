// The demo update end to end: the card tools/demo/make-demo-card builds with
// updpkg (a two-element DfuSe file, both co-processor images, the screens'
// resources over an older set), installed by one boot of the updater on the
// card and flash models, and judged from outside: the flash against what
// Python works out from the DfuSe file, the co-processor's images with cmp,
// the card's tree through mtools with diff, the session file's absence.
// Every failure must end on the worker's error text and never as completed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "card_image_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUpdateStageResourcesUnpack = 11;
constexpr int kUpdateStageCompleted = 12;
constexpr int kUpdateStageError = 13;

std::string quote(const std::string& s) { return "'" + s + "'"; }

struct Report {
    uint64_t ns;
    int stage;
    int overall;
    std::string status;  // line breaks as "\n"
};

struct Boot {
    int status = -1;
    std::string output;  // the runner's report lines (standard output)
    std::string log;     // the device's log (standard error)
    std::vector<Report> reports;
    std::string end;  // the runner's "end" line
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
        std::ifstream in(host, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    Boot boot(const std::string& card_path, const std::string& flash, const std::string& extra = "") {
        Boot b;
        const std::string images = fs::path(flash).parent_path() / "coprocessor";
        fs::create_directories(images);
        const std::string log = fs::path(flash).parent_path() / "log.txt";
        b.status = card_run(std::string(UPDATER_BOOT) + " --card " + quote(card_path) + " --flash " + quote(flash) +
                                " --coprocessor-images " + quote(images) + " " + extra + " 2> " + quote(log),
                            &b.output);
        std::ifstream in(log, std::ios::binary);
        b.log.assign(std::istreambuf_iterator<char>(in), {});
        std::istringstream lines(b.output);
        for(std::string line; std::getline(lines, line);) {
            Report r;
            char status[512] = "";
            if(std::sscanf(line.c_str(), "report %" SCNu64 " %d %*d %d %511[^\n]", &r.ns, &r.stage, &r.overall, status) >= 3) {
                r.status = status;
                b.reports.push_back(r);
            } else if(line.rfind("end ", 0) == 0) {
                b.end = line;
            }
        }
        return b;
    }
    Boot boot(const std::string& extra = "") { return boot(card(), dir_ + "/flash.bin", extra); }

    std::string dir_;
};

TEST_F(UpdateEndToEnd, TheFullUpdateInstallsEveryComponentAndRestarts) {
    const Boot b = boot();
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_EQ(b.end.rfind("end restarted", 0), 0u) << b.end;
    ASSERT_FALSE(b.reports.empty());
    EXPECT_EQ(b.reports.back().stage, kUpdateStageCompleted);
    EXPECT_EQ(b.reports.back().overall, 100);

    // The flash: every page an element touches erased then written, the rest
    // erased as the blank flash was, as Python reads the DfuSe file.
    const std::string blank = dir_ + "/blank.bin", expected = dir_ + "/expected.bin";
    std::ofstream(blank, std::ios::binary) << std::string(4u << 20, '\xFF');
    sh(std::string("python3 ") + DFUSE_EXPECTED_FLASH + " " + quote(inputs() + "/firmware.dfu") + " " + quote(blank) +
       " " + quote(expected));
    sh("cmp " + quote(expected) + " " + quote(dir_ + "/flash.bin"));

    // The co-processor holds both images byte for byte, the radio stack first.
    sh("cmp " + quote(inputs() + "/radio_stack.rps") + " " + quote(dir_ + "/coprocessor/stack-0.rps"));
    sh("cmp " + quote(inputs() + "/coprocessor_fw.rps") + " " + quote(dir_ + "/coprocessor/firmware-1.rps"));

    // The resources: the new tree exactly, the old files the old Manifest
    // listed gone, the user's file kept, the new Manifest the archive's.
    const std::string out = dir_ + "/card_tree";
    sh("mcopy -s -n -i " + mtools() + " ::apps_assets " + quote(out));
    sh("diff -r " + quote(inputs() + "/resources/apps_assets") + " " + quote(out));
    EXPECT_FALSE(on_card("/apps_assets/retired"));
    EXPECT_EQ(card_file("/user_notes.txt"), [&] {
        std::ifstream in(inputs() + "/old_resources/user_notes.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    sh("mcopy -n -i " + mtools() + " ::update/resources.tar " + quote(dir_ + "/resources.tar"));
    std::string manifest_in_archive;
    sh("tar -xOf " + quote(dir_ + "/resources.tar") + " Manifest", &manifest_in_archive);
    EXPECT_EQ(card_file("/Manifest"), manifest_in_archive);

    EXPECT_FALSE(on_card("/.update_session.json"));
}

// A failure scenario: what is done to the card or the run, and the text the
// worker must end on (its error, then the stage and the stage's percentage).
struct FailureCase {
    const char* name;
    void (*damage)(UpdateEndToEnd* test, std::string* runner_args);
    const char* text;  // a regular expression for the whole status
    const char* log;   // a line the log must hold, naming the cause
};

class UpdateFailure : public UpdateEndToEnd, public ::testing::WithParamInterface<FailureCase> {
public:
    using UpdateEndToEnd::card_file;
    using UpdateEndToEnd::put_on_card;
    // A device time in the middle of the unpack of an undamaged run, from a
    // run on a copy of the card with the same options (the log costs device
    // time on the console line).
    uint64_t unpack_middle_at() {
        const std::string copy = dir_ + "/copy";
        fs::create_directories(copy);
        fs::copy_file(card(), copy + "/card.img");
        const Boot b = boot(copy + "/card.img", copy + "/flash.bin", "--log");
        uint64_t start = 0;
        for(const Report& r : b.reports) {
            if(!start && r.stage == kUpdateStageResourcesUnpack) start = r.ns;
            if(start && r.stage == kUpdateStageCompleted) return start + (r.ns - start) / 2;
        }
        ADD_FAILURE() << "the undamaged run never unpacked:\n" << b.output;
        return 0;
    }
};

TEST_P(UpdateFailure, EndsOnTheWorkersErrorTextAndNeverCompletes) {
    const FailureCase& c = GetParam();
    std::string args;
    c.damage(this, &args);
    if(HasFatalFailure()) return;
    const Boot b = boot("--log " + args);
    EXPECT_EQ(b.status, 1) << b.output;
    EXPECT_NE(b.log.find(c.log), std::string::npos) << b.log;
    ASSERT_FALSE(b.reports.empty()) << b.output;
    const Report& last = b.reports.back();
    EXPECT_EQ(last.stage, kUpdateStageError) << b.output;
    EXPECT_TRUE(std::regex_match(last.status, std::regex(c.text))) << last.status;
    for(const Report& r : b.reports) EXPECT_NE(r.stage, kUpdateStageCompleted) << b.output;
    EXPECT_EQ(b.end.find("restarted"), std::string::npos) << b.end;
    // Nothing finished: the next boot would try again.
    EXPECT_TRUE(on_card("/.update_session.json"));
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
     R"(Manifest load error\\n#\[1-25\])", "CRC mismatch: expected "},
    {"TargetMismatch",
     [](UpdateEndToEnd* t, std::string*) {
         auto* f = static_cast<UpdateFailure*>(t);
         std::string manifest = f->card_file("/update/update.json");
         manifest = std::regex_replace(manifest, std::regex(R"("target"\s*:\s*21)"), R"("target": 7)");
         f->put_on_card("/update/update.json", manifest);
     },
     R"(Manifest load error\\n#\[1-25\])", "Target mismatch: manifest for '7', device is '21'"},
    {"CoprocessorNeverAnswers", [](UpdateEndToEnd*, std::string* args) { *args = "--coproc-silent"; },
     R"(NWP write error\\n#\[5-\d+\])", ""},
    {"DamagedDfuseFile",
     [](UpdateEndToEnd* t, std::string*) {
         auto* f = static_cast<UpdateFailure*>(t);
         f->put_on_card("/update/firmware.dfu", flip_middle(f->card_file("/update/firmware.dfu")));
     },
     R"(DFU file CRC mismatch\\n#\[2-\d+\])", ""},
    {"CardRemovedDuringTheUnpack",
     [](UpdateEndToEnd* t, std::string* args) {
         *args = "--card-removed-at-ns " + std::to_string(static_cast<UpdateFailure*>(t)->unpack_middle_at());
     },
     R"(SD unpack error\\n#\[11-\d+\])", ""},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateEndToEnd, TheSameRunTwiceGivesTheSameReportsFlashAndCard) {
    const std::string second = dir_ + "/second";
    fs::create_directories(second);
    make_card(second);
    const Boot a = boot("--log");
    const Boot b = boot(second + "/card.img", second + "/flash.bin", "--log");
    ASSERT_EQ(a.status, 0) << a.output << a.log;
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.log, b.log);
    sh("cmp " + quote(dir_ + "/flash.bin") + " " + quote(second + "/flash.bin"));
    sh("cmp " + quote(card()) + " " + quote(second + "/card.img"));
}

}  // namespace
