// The storage service in the simulated image, run as a user runs it, with a
// card in the slot.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bat_cal_file.h"
#include "card_image_fixture.h"
#include "staged_card.h"

namespace {

// The power service publishes its record, so the storage service mounts the
// card on every boot: the calibration file put on /bkp with mtools is read
// through it. The card carries a staged update, as in the field, so the
// worker reads /ext at the same time; the update is still going when the
// run ends on its limit.
TEST(StorageInImage, MountsTheCardOnceThePowerServiceRuns) {
    std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mmd", "mcopy"});
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    std::string image = card_scratch_path("storage_image");
    std::string error;
    ASSERT_TRUE(card_image_build(image, 2048 + 0x80000 + 40 * 2048,
                                 {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}}, &error))
        << error;
    const std::string cal = image + ".bat_cal";
    {
        const BatCalFile file = bat_cal_file_small();
        const std::string bytes = bat_cal_file_bytes(file);
        FILE* f = std::fopen(cal.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string out;
    const std::string bkp = card_mtools_target(image, 1);
    ASSERT_EQ(card_run("mmd -i '" + bkp + "' ::/recovery ::/recovery/resources ::/recovery/resources/power && mcopy -i '" +
                           bkp + "' '" + cal + "' ::/recovery/resources/power/factory.bat_cal",
                       &out),
              0)
        << out;
    ASSERT_TRUE(staged_card_add_update(image, &error)) << error;
    int status = card_run(std::string(YORA_SIM_PATH) + " --card '" + image + "' --time-limit-ms 3000", &out);
    std::remove(image.c_str());
    std::remove(cal.c_str());
    EXPECT_EQ(status, 4) << out;  // time limit
    const size_t starting = out.find("[I][SvcStartup] \33[0mStarting ");  // as many as the table has
    const size_t running = out.find("[I][Power] \33[0mRunning event loop");
    const size_t loaded = out.find("[I][PowerSoc] \33[0mLoaded cal: -1000mA<=I<=1000mA");
    ASSERT_NE(starting, std::string::npos) << out;
    ASSERT_NE(running, std::string::npos) << out;
    ASSERT_NE(loaded, std::string::npos) << out;
    EXPECT_LT(starting, running) << out;
    EXPECT_LT(running, loaded) << out;
    EXPECT_EQ(out.find("[E][Storage]"), std::string::npos) << out;
    EXPECT_NE(out.find("yora-sim: stage flash write: "), std::string::npos) << "the worker read the package\n" << out;
}

TEST(StorageInImage, UnusableCardImageIsRefusedAtTheCommandLine) {
    std::string out;
    int status = card_run(std::string(YORA_SIM_PATH) + " --card /nonexistent/card.img", &out);
    EXPECT_EQ(status, 64) << out;
    EXPECT_NE(out.find("/nonexistent/card.img"), std::string::npos) << out;
}

}  // namespace
