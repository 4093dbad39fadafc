// The storage service in the simulated image, run as a user runs it: with a
// card in the slot and no power service yet, the service says what it waits
// for and the device still goes quiet and stops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "card_image_fixture.h"

namespace {

TEST(StorageInImage, WaitsForThePowerServiceAndTheDeviceStillStops) {
    std::string missing = card_tools_missing({"sfdisk", "mkfs.fat"});
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    std::string image = card_scratch_path("storage_image");
    std::string error;
    ASSERT_TRUE(card_image_build(image, 2048 + 0x80000 + 40 * 2048,
                                 {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}}, &error))
        << error;
    std::string out;
    int status = card_run(std::string(YORA_SIM_PATH) + " --card '" + image + "'", &out);
    std::remove(image.c_str());
    EXPECT_EQ(status, 3) << out;  // quiet
    size_t starting = out.find("[I][SvcStartup] \33[0mStarting 1 services");
    size_t waiting = out.find("[I][Storage] \33[0mWaiting for the power service");
    size_t complete = out.find("Startup complete");
    ASSERT_NE(starting, std::string::npos) << out;
    ASSERT_NE(waiting, std::string::npos) << out;
    ASSERT_NE(complete, std::string::npos) << out;
    EXPECT_LT(starting, waiting) << out;
    EXPECT_LT(waiting, complete) << out;
}

TEST(StorageInImage, UnusableCardImageIsRefusedAtTheCommandLine) {
    std::string out;
    int status = card_run(std::string(YORA_SIM_PATH) + " --card /nonexistent/card.img", &out);
    EXPECT_EQ(status, 64) << out;
    EXPECT_NE(out.find("/nonexistent/card.img"), std::string::npos) << out;
}

}  // namespace
