// yora-sim --flash FILE: the internal flash is loaded from the file, created
// erased when missing, and saved back when the run ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 4u << 20 is 4194304, the size the refusal messages below spell out in decimal.
constexpr size_t kFlashBytes = 4u << 20;  // the simulated part's 4 MiB

struct SimRun {
    int status;
    std::string out;  // standard output and error together
};

// Each test starts with an empty folder named by the process id, so test processes running side by
// side do not share files.
class YoraSimFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("yora-sim-flash-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The shell splits args into words. Both streams land in out.txt, which a second run in the
    // same test overwrites. A status of -1 means the command did not exit normally.
    SimRun run_sim(const std::string& args) {
        const fs::path out = dir / "out.txt";
        const int raw = std::system((std::string(YORA_SIM_PATH) + " " + args + " >" + out.string() + " 2>&1").c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(out)};
    }

    // A file that cannot be opened reads as an empty string, so a missing image fails the
    // comparison.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a run starts.
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir;
};

TEST_F(YoraSimFlashTest, MissingFileBecomesAnErasedFlashOfThePartsSize) {
    const fs::path flash = dir / "flash.bin";
    const SimRun r = run_sim("--flash " + flash.string());
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(read(flash), std::string(kFlashBytes, '\xFF'));
    // Two entries also means that saving left no helper file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "only flash.bin and out.txt";
}

TEST_F(YoraSimFlashTest, ContentsOutliveARunByteForByte) {
    const fs::path flash = dir / "flash.bin";
    std::string image(kFlashBytes, '\xFF');
    // The pattern covers 24776 bytes, ending 200 into a fourth stretch of 8192. i * 7 alone
    // repeats every 256 bytes; i >> 9 shifts it every 512, so byte 0 is 0 and byte 512 is 1, and a
    // misplaced block shows.
    for(size_t i = 0; i < 3 * 8192 + 200; i++) image[i] = char(i * 7 + (i >> 9));
    // A mark in the last byte shows whether the far end is loaded and saved too.
    image[kFlashBytes - 1] = 0x5A;
    write(flash, image);
    const SimRun first = run_sim("--flash " + flash.string());
    const SimRun second = run_sim("--flash " + flash.string());
    EXPECT_EQ(first.status, 3) << first.out;
    EXPECT_EQ(second.status, 3) << second.out;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two 4 MiB strings.
    EXPECT_TRUE(read(flash) == image) << "the image changed across two runs";
}

TEST_F(YoraSimFlashTest, UnusableFileIsRefusedBeforeTheDeviceStarts) {
    struct Case {
        const char* what;
        std::string path;
        std::string contents;  // written first unless empty
        const char* says;
    } cases[] = {
        {"too short", (dir / "short.bin").string(), std::string(1000, '\0'),
         "holds 1000 bytes, the internal flash has 4194304"},
        {"one byte too long", (dir / "long.bin").string(), std::string(kFlashBytes + 1, '\xFF'),
         "holds 4194305 bytes, the internal flash has 4194304"},
        {"folder missing", (dir / "nowhere" / "flash.bin").string(), "", "cannot be written"},
    };
    for(const Case& c : cases) {
        // The missing-folder case has no contents, so nothing is written and the simulator meets
        // the absent folder itself.
        if(!c.contents.empty()) write(c.path, c.contents);
        const SimRun r = run_sim("--flash " + c.path);
        EXPECT_EQ(r.status, 64) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("yora-sim: --flash ") + c.path + ": " + c.says), std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Firmware version"), std::string::npos) << c.what << ": the device started";
        if(!c.contents.empty()) EXPECT_TRUE(read(c.path) == c.contents) << c.what << ": the file was changed";
    }
    EXPECT_NE(run_sim("--flash").out.find("--flash needs a value"), std::string::npos);
}

}  // namespace
