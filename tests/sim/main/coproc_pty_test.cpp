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

}  // namespace

TEST(CoprocPty, GKermitBehindAPtyReceivesTheRadioStackTheDeviceSends) {
    std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "python3", "socat", "gkermit", "timeout"});
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    const std::string dir = card_with_radio_stack("coproc-pty");
    const std::string image = dir + "/card.img";
    std::string out;

    // socat makes the pty at peer/A and runs the stand-in on its other side;
    // updater-boot opens A as USART2's far end.
    const std::string script =
        "(cd " + dir + "/peer && exec socat PTY,link=" + dir + "/peer/A,raw,echo=0 'EXEC:python3 " + BOOTLOADER_PEER +
        " gkermit -r -i,pty,raw,echo=0' 2>" + dir + "/socat.err) & peer=$!; "
        "for i in $(seq 100); do [ -e " + dir + "/peer/A ] && break; sleep 0.05; done; "
        "timeout 120 " + UPDATER_BOOT + " --card " + image + " --flash " + dir + "/flash.bin --coproc-pty " + dir +
        "/peer/A --log; status=$?; kill $peer; wait; exit $status";
    std::ofstream(dir + "/run.sh") << script << "\n";
    const int status = card_run("bash " + dir + "/run.sh", &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("end restarted"), std::string::npos) << out;
    // The attempt that installed is the last one the stand-in began.
    std::string last;
    for(const auto& e : fs::directory_iterator(dir + "/peer")) {
        if(e.path().filename().string().rfind("attempt-", 0) == 0 && e.path().string() > last) last = e.path().string();
    }
    ASSERT_FALSE(last.empty()) << out;
    std::vector<std::string> received;
    for(const auto& e : fs::directory_iterator(last)) received.push_back(e.path().string());
    ASSERT_EQ(received.size(), 1u) << out;
    EXPECT_EQ(card_run("cmp " + received[0] + " " + dir + "/radio.rps", &out), 0) << out;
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
