/*
 * Checks how an update is found and accepted: a pointer file names a manifest, and loading that
 * manifest checks the version, target and updater stage file in turn. Every test body goes through
 * run(), so the code under test executes on the simulated device and sees the fixture's scratch
 * directory as /ext. Manifests come from Python's json and reference CRCs from its zlib, so the
 * expected values do not depend on the code being tested. The log is part of the contract here.
 * Taking it also empties it, so tests take it between steps to tie a line to one call.
 */
#include "update_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dfuse_fixture.h"
#include "host_dir_storage.h"
#include "otp_fixture.h"
#include "update_lib_fixture.h"
#include "yora_core.h"
#include "yora_hal_version.h"

namespace {

class UpdateConfigTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from starting, so the helpers below can call
    // python3 without checking for it again.
    void SetUp() override {
        if(!have_python()) GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    }

    void run(const std::function<void()>& body) { fx.run(body); }

    // The CRC-32 Python's zlib computes for a file of the scratch directory.
    uint32_t zlib_crc(const std::string& name) {
        // The output is a decimal number with a line end, where stoul stops. If the command prints
        // nothing, stoul throws and the test fails instead of using a wrong CRC. The path is not
        // quoted for the shell, so names must not contain spaces or special characters.
        return uint32_t(std::stoul(run_capture("python3 -c 'import zlib,sys; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                                       fx.dir() + "/" + name)));
    }

    // A manifest written by Python's json from a Python expression.
    void put_manifest(const std::string& name, const std::string& python) {
        // The expression sits inside single quotes for the shell, so it must not contain one
        // itself. It is Python rather than JSON, which is why None or 10**400 are possible values.
        fx.put(name, run_capture("python3 -c 'import json,sys; sys.stdout.write(json.dumps(" + python + "))'"));
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // scratch directory and its own flash model.
    UpdateLibFixture fx;
};

TEST_F(UpdateConfigTest, PointerFile) {
    run([&] {
        // The old text shows that a failed read clears the string: the caller must not be left
        // with a path from earlier.
        YoraString* path = yora_string_alloc_set_str("stale");
        EXPECT_FALSE(update_config_read_pointer_file(fx.storage(), path));
        EXPECT_STREQ(yora_string_get_cstr(path), "");
        const auto log = fx.take_log();
        EXPECT_TRUE(log_has(log, "D [Updater] Reading ptr: /ext/.sys_update.txt"));
        EXPECT_TRUE(log_has(log, std::string("E [Updater] Ptr open failed: /ext/.sys_update.txt, Err: ") +
                                     storage_error_get_desc(FSE_NOT_EXIST)));

        // An empty file opens and reads without a storage error, so the log says OK with 0 bytes.
        // It still counts as a failed read.
        fx.put(".sys_update.txt", std::string());
        EXPECT_FALSE(update_config_read_pointer_file(fx.storage(), path));
        EXPECT_TRUE(log_has(fx.take_log(), "E [Updater] Ptr read failed: OK, Bytes: 0"));

        // The path is 5 + 295 = 300 characters. The reader keeps the first 255 and still reports
        // success, so an overlong path is cut and not refused.
        const std::string long_path = "/ext/" + std::string(295, 'p');
        fx.put(".sys_update.txt", long_path);
        EXPECT_TRUE(update_config_read_pointer_file(fx.storage(), path));
        EXPECT_EQ(std::string(yora_string_get_cstr(path)), long_path.substr(0, 255));

        fx.put(".sys_update.txt", "/ext/pkg/m.json");
        EXPECT_TRUE(update_config_read_pointer_file(fx.storage(), path));
        EXPECT_STREQ(yora_string_get_cstr(path), "/ext/pkg/m.json");
        EXPECT_TRUE(log_has(fx.take_log(), "D [Updater] Update path read: '/ext/pkg/m.json'"));
        // Covers the failing reads as well as the good ones: each must have closed its file.
        EXPECT_EQ(host_dir_storage_open_files(fx.storage()), 0);
        yora_string_free(path);
    });
}

TEST_F(UpdateConfigTest, ValidationOrderResultsAndTexts) {
    run([&] {
        fx.put("pkg/updater.bin", dfuse_pattern(3000, 1));
        fx.put("pkg/empty.bin", "");
        const uint32_t crc = zlib_crc("pkg/updater.bin");
        const std::string good_crc = std::to_string(crc);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%08X", crc);

        // One load of /ext/pkg/m.json and what it must give. Where the error text is empty for a
        // failing row, the text is not compared, but exactly one error line is still required.
        struct Case {
            const char* what;
            std::string python;  // the manifest; empty: no manifest file
            uint8_t device_target;
            UpdateConfigValidation result;
            std::string error;  // the error line logged, if any
        };
        // Ends in a comma so that it can be put in front of the other keys. Rows that need another
        // stage file, or none, spell out the whole object.
        const std::string stage = R"("updater_stage": "updater.bin", )";
        // Several rows break one rule while a neighbouring one holds. Version 2 with target 7 on
        // device 21 must report the version, which shows that it is checked first. Target 277 is
        // 256 + 21 and would pass as 21 if cut to eight bits; it is read as 0 instead. A CRC given
        // as text is refused even though its digits are right, and a CRC of 0 is accepted only
        // when the key is present.
        const Case cases[] = {
            {"valid", "{" + stage + R"("version": 1, "target": 21, "updater_stage_crc32": )" + good_crc + "}", 21,
             UpdateConfigValidationOK, ""},
            {"version before target", "{" + stage + R"("version": 2, "target": 7})", 21,
             UpdateConfigValidationOutdatedManifestVersion, "E [Updater] Manifest version mismatch: expected 1, got 2"},
            {"no version", "{" + stage + R"("target": 21})", 21, UpdateConfigValidationOutdatedManifestVersion,
             "E [Updater] Manifest version mismatch: expected 1, got 0"},
            {"target", "{" + stage + R"("version": 1, "target": 7})", 21, UpdateConfigValidationTargetMismatch,
             "E [Updater] Target mismatch: manifest for '7', device is '21'"},
            {"device provisioned for another target", "{" + stage + R"("version": 1, "target": 7, "updater_stage_crc32": )" + good_crc + "}", 7,
             UpdateConfigValidationOK, ""},
            {"this image's target on other hardware", "{" + stage + R"("version": 1, "target": 21})", 7,
             UpdateConfigValidationTargetMismatch, "E [Updater] Target mismatch: manifest for '21', device is '7'"},
            {"no stage key", R"({"version": 1, "target": 21})", 21, UpdateConfigValidationStageMissing,
             "E [Updater] Stage path is empty in manifest"},
            {"stage file missing", R"({"updater_stage": "gone.bin", "version": 1, "target": 21})", 21,
             UpdateConfigValidationStageMissing, "E [Updater] Failed to open stage file /ext/pkg/gone.bin"},
            {"crc one bit off", "{" + stage + R"("version": 1, "target": 21, "updater_stage_crc32": )" +
                                    std::to_string(crc ^ 0x10) + "}",
             21, UpdateConfigValidationStageIntegrityError, ""},
            {"crc as text", "{" + stage + R"("version": 1, "target": 21, "updater_stage_crc32": ")" + good_crc + "\"}",
             21, UpdateConfigValidationStageIntegrityError, ""},
            {"target that wraps to the device's", "{" + stage + R"("version": 1, "target": 277, "updater_stage_crc32": )" + good_crc + "}",
             21, UpdateConfigValidationTargetMismatch, "E [Updater] Target mismatch: manifest for '0', device is '21'"},
            // The CRC of nothing is 0, the value a missing key would take.
            {"no crc, empty stage file", R"({"updater_stage": "empty.bin", "version": 1, "target": 21})", 21,
             UpdateConfigValidationStageIntegrityError, "E [Updater] Stage /ext/pkg/empty.bin has no CRC-32 in manifest"},
            {"no crc", "{" + stage + R"("version": 1, "target": 21})", 21,
             UpdateConfigValidationStageIntegrityError, "E [Updater] Stage /ext/pkg/updater.bin has no CRC-32 in manifest"},
            {"crc 0 given, empty stage file", R"({"updater_stage": "empty.bin", "version": 1, "target": 21, "updater_stage_crc32": 0})",
             21, UpdateConfigValidationOK, ""},
            {"manifest missing", "", 21, UpdateConfigValidationManifestPathInvalid,
             "E [Updater] Failed to open manifest '/ext/pkg/m.json'"},
        };
        for(const Case& c : cases) {
            // The manifest of the previous row must go, or the row without one would load it. In
            // the first pass there is nothing to remove and the failure is ignored.
            std::remove((fx.dir() + "/pkg/m.json").c_str());
            if(!c.python.empty()) put_manifest("pkg/m.json", c.python);
            // Set again for each row, because the manifest is compared with the target the device
            // was provisioned for, and the rows use both 21 and 7.
            otp_provision_target(fx.flash(), c.device_target);
            // Drops what the setup may have logged, so the error count below covers the load
            // alone.
            fx.take_log();
            // A new object for each row, so that no result can rest on what an earlier manifest
            // left behind.
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, "/ext/pkg/m.json"), c.result) << c.what;
            const auto log = fx.take_log();
            if(!c.error.empty()) {
                EXPECT_TRUE(log_has(log, c.error)) << c.what;
            }
            // A failure is logged once; the checks after it do not run.
            const auto errors = std::count_if(log.begin(), log.end(),
                                              [](const std::string& l) { return l.rfind("E [", 0) == 0; });
            EXPECT_EQ(errors, c.result == UpdateConfigValidationOK ? 0 : 1) << c.what;
            if(c.result == UpdateConfigValidationOK) {
                // Two rows pass, one with each stage file, so either path is accepted. The logged
                // path is already joined to the manifest's directory.
                EXPECT_TRUE(log_has(log, "I [Updater] Updater stage from manifest: /ext/pkg/updater.bin") ||
                            log_has(log, "I [Updater] Updater stage from manifest: /ext/pkg/empty.bin"));
            }
            EXPECT_EQ(host_dir_storage_open_files(fx.storage()), 0) << c.what;
            update_config_free(config);
        }
    });
}

TEST_F(UpdateConfigTest, CrcMismatchIsLoggedInUpperCaseHex) {
    run([&] {
        fx.put("pkg/updater.bin", dfuse_pattern(600, 2));
        const uint32_t crc = zlib_crc("pkg/updater.bin");
        // The value 10 is chosen for its hex form: 0000000A shows both the padding to eight digits
        // and the upper-case letter.
        put_manifest("pkg/m.json", R"({"updater_stage": "updater.bin", "version": 1, "target": 21, "updater_stage_crc32": 10})");
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load(config, "/ext/pkg/m.json"), UpdateConfigValidationStageIntegrityError);
        char line[128];
        std::snprintf(line, sizeof line, "E [Updater] Stage /ext/pkg/updater.bin CRC mismatch: expected 0000000A, got %08X",
                      crc);
        EXPECT_TRUE(log_has(fx.take_log(), line));
        update_config_free(config);
    });
}

TEST_F(UpdateConfigTest, UnreadableManifestAndPointerWithLineEnd) {
    run([&] {
        // The same object is used for all the loads, so a failed load must leave it fit for
        // another one.
        UpdateConfig* config = update_config_alloc();
        // Nothing at all, broken JSON, and 10241 bytes, one more than the largest manifest that is
        // read. In each case the file opens, so the result is an invalid manifest and not an
        // invalid path.
        for(const std::string& text : {std::string(), std::string("{ not json"), std::string(10241, ' ')}) {
            fx.put("pkg/m.json", text);
            EXPECT_EQ(update_config_load(config, "/ext/pkg/m.json"), UpdateConfigValidationManifestInvalid);
            EXPECT_TRUE(log_has(fx.take_log(), "E [Updater] Failed to read manifest '/ext/pkg/m.json'"));
            EXPECT_EQ(host_dir_storage_open_files(fx.storage()), 0);
        }
        // A line end written into the pointer becomes part of the path.
        fx.put(".sys_update.txt", "/ext/pkg/m.json\n");
        // The pointer read itself succeeds. The load then looks for a file whose name ends in a
        // line end, and fails to open it although pkg/m.json is there.
        YoraString* path = yora_string_alloc();
        ASSERT_TRUE(update_config_read_pointer_file(fx.storage(), path));
        EXPECT_EQ(update_config_load(config, yora_string_get_cstr(path)), UpdateConfigValidationManifestPathInvalid);
        yora_string_free(path);
        update_config_free(config);
    });
}

}  // namespace
