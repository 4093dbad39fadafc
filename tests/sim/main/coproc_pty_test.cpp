// The co-processor line of a run: on a host pty (--coproc-pty) the device's
// own co-processor stage drives a real line in real time (a small bootloader
// stand-in answers the menu, then G-Kermit receives the image through socat,
// as the Kermit interop tests do; the file it wrote must be the package's
// byte for byte); on the bootloader model the --coproc-... switches give
// the failures a person would see, and --coproc-dir keeps only what installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card_image_fixture.h"

namespace fs = std::filesystem;

namespace {

// A card holding a package of one radio stack (every byte value, long
// control runs) in a fresh folder; the folder's path.
std::string card_with_radio_stack(const char* stem) {
    const std::string dir = card_scratch_path(stem);
    fs::remove_all(dir);
    fs::create_directories(dir + "/peer");
    std::string out;
    EXPECT_TRUE(card_image_build(dir + "/card.img", 2048 + 0x80000 + 0x20000,
                                 {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}}, &out))
        << out;
    std::vector<char> stack;
    for(int r = 0; r < 12; r++)
        for(int b = 0; b < 256; b++) stack.push_back(char(b));
    stack.insert(stack.end(), 700, '\0');
    std::ofstream(dir + "/radio.rps", std::ios::binary).write(stack.data(), std::streamsize(stack.size()));
    EXPECT_EQ(card_run(std::string(UPDPKG) + " --card " + dir + "/card.img --radio-stack " + dir + "/radio.rps", &out), 0)
        << out;
    return dir;
}

// socat makes the pty at DIR/peer/A and runs the bootloader stand-in with
// G-Kermit on its other side (waited for up to 30 s: socat starts slowly on
// a loaded host); `runner` (a command line that ends in
// "--coproc-pty") gets A as USART2's far end. The runner's exit status;
// its output in `out`.
int run_behind_gkermit(const std::string& dir, const std::string& runner, std::string* out) {
    const std::string script =
        "(cd " + dir + "/peer && exec socat PTY,link=" + dir + "/peer/A,raw,echo=0 'EXEC:python3 " + BOOTLOADER_PEER +
        " gkermit -r -i,pty,raw,echo=0' 2>" + dir + "/socat.err) & peer=$!; "
        "for i in $(seq 600); do [ -e " + dir + "/peer/A ] && break; sleep 0.05; done; "
        "timeout 120 " + runner + " " + dir + "/peer/A; status=$?; kill $peer; wait; exit $status";
    std::ofstream(dir + "/run.sh") << script << "\n";
    return card_run("bash " + dir + "/run.sh", out);
}

// The attempt that installed is the last one the stand-in began: what its
// G-Kermit received must be the package's radio stack byte for byte.
void expect_gkermit_received_the_radio_stack(const std::string& dir) {
    std::string last, out;
    for(const auto& e : fs::directory_iterator(dir + "/peer")) {
        if(e.path().filename().string().rfind("attempt-", 0) == 0 && e.path().string() > last) last = e.path().string();
    }
    ASSERT_FALSE(last.empty());
    std::vector<std::string> received;
    for(const auto& e : fs::directory_iterator(last)) received.push_back(e.path().string());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(card_run("cmp " + received[0] + " " + dir + "/radio.rps", &out), 0) << out;
}

const char* const kPtyPeerTools[] = {"sfdisk", "mkfs.fat", "mcopy", "python3", "socat", "gkermit", "timeout", "cmp"};

std::string pty_peer_tools_missing() {
    return card_tools_missing(std::vector<std::string>(std::begin(kPtyPeerTools), std::end(kPtyPeerTools)));
}

}  // namespace

TEST(CoprocPty, GKermitBehindAPtyReceivesTheRadioStackTheDeviceSends) {
    const std::string missing = pty_peer_tools_missing();
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    const std::string dir = card_with_radio_stack("coproc-pty");
    std::string out;
    const int status = run_behind_gkermit(
        dir, std::string(UPDATER_BOOT) + " --card " + dir + "/card.img --flash " + dir + "/flash.bin --log --coproc-pty",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("end restarted"), std::string::npos) << out;
    expect_gkermit_received_the_radio_stack(dir);
    fs::remove_all(dir);
}

// The same line through the simulator a person runs: the whole image (the
// executor's screens, every service) in real time, the update installed
// and the device restarted after the success and restart screens.
TEST(CoprocPty, YoraSimSendsTheRadioStackToGKermitBehindAPty) {
    const std::string missing = pty_peer_tools_missing();
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    const std::string dir = card_with_radio_stack("yora-sim-pty");
    std::string out;
    const int status = run_behind_gkermit(dir,
                                          std::string(YORA_SIM_PATH) + " --display none --card " + dir + "/card.img --flash " +
                                              dir + "/flash.bin --coproc-pty",
                                          &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("yora-sim: stopped: updated and restarted"), std::string::npos) << out;
    EXPECT_NE(out.find("yora-sim: stage radio stack install: "), std::string::npos) << out;
    expect_gkermit_received_the_radio_stack(dir);
    fs::remove_all(dir);
}

TEST(CoprocSwitches, EachBootloaderFaultEndsAsThePersonWouldSeeItAndOnlyAnInstallIsKept) {
    const std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "python3", "cmp"});
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    struct Case {
        const char* switches;
        int status;          // updater-boot's: 0 updated and restarted, 1 the worker failed
        const char* report;  // a line of its output
        bool kept;           // nwp.rps in --coproc-dir
    } cases[] = {
        {"", 0, "coprocessor-image stack 3772 installed", true},
        {"--coproc-garbage", 0, "coprocessor-image stack 3772 installed", true},
        {"--coproc-silent", 1, "NWP write error\\n#[5-", false},
        {"--coproc-install-fails", 1, "NWP install error\\n#[6-", false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        const std::string dir = card_with_radio_stack("coproc-switch");
        fs::create_directories(dir + "/kept");
        std::string out;
        const int status = card_run(std::string(UPDATER_BOOT) + " --card " + dir + "/card.img --flash " + dir +
                                        "/flash.bin --coproc-dir " + dir + "/kept " + c.switches,
                                    &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        EXPECT_EQ(fs::exists(dir + "/kept/nwp.rps"), c.kept) << out;
        if(c.kept) EXPECT_EQ(card_run("cmp " + dir + "/kept/nwp.rps " + dir + "/radio.rps", &out), 0) << out;
        EXPECT_FALSE(fs::exists(dir + "/kept/m4.rps"));
        fs::remove_all(dir);
    }
}
