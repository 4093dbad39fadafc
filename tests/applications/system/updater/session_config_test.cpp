// The session file through the JSON configuration, on a host directory
// served as /ext: what the worker gets for each kind of file, and what the
// file holds afterwards, read back with cJSON on the host.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "device_run.h"
#include "host_dir_storage.h"
#include "record.h"
#include "session_config.h"

namespace fs = std::filesystem;

namespace {

// Runs the load and delete calls of the session configuration in a simulated device run and checks
// their results from the host. A test first prepares path() with text, nothing or a directory,
// then calls the code inside run(), whose body hands results back through captured locals.
// Afterwards it compares the returned choices and reads the file again through file() and
// members(). The storage object is shared by the tests of the process, while the directory behind
// it is new for each test.
class SessionConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/session_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The static is initialised once, with the first test's directory. Later tests get the
        // same object, so the configure call below must point it at their own directory; the
        // earlier one is gone after TearDown.
        static Storage* storage = host_dir_storage_alloc({dir_});
        host_dir_storage_configure(storage, {dir_});
        storage_ = storage;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void run(const std::function<void()>& body) {
        const DeviceRun r = device_run([&] {
            if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, storage_);
            body();
        });
        // A fatal assertion here leaves run() but not the calling test, whose own checks still
        // execute.
        ASSERT_EQ(r.end, SimKernelEndHalted) << r.message << "\n" << r.crash();
    }
    std::string path() const { return dir_ + "/.update_session.json"; }
    void put(const std::string& text) { std::ofstream(path()) << text; }
    // An absent file gives nullopt, which keeps it distinct from an empty file, which gives "".
    std::optional<std::string> file() const {
        std::ifstream in(path());
        if(!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    Storage* storage_ = nullptr;
};

constexpr const char* kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                                 "do_update_resources"};

// The four members as JSON booleans, or "missing"/"other" per key.
std::vector<std::string> members(const std::string& text) {
    std::vector<std::string> out;
    cJSON* root = cJSON_Parse(text.c_str());
    for(const char* key : kKeys) {
        // Text that does not parse gives a null root, so the four keys come out as "missing";
        // cJSON_Delete accepts that null too.
        const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root, key) : nullptr;
        // A number 0 or the string "false" ends up as "other", so a file that still holds such a
        // value fails the comparison with all_true.
        out.push_back(!item ? "missing" : cJSON_IsTrue(item) ? "true" : cJSON_IsFalse(item) ? "false" : "other");
    }
    cJSON_Delete(root);
    return out;
}

TEST_F(SessionConfig, EveryKindOfFileGivesUsableChoicesAndIsLeftHoldingAllFourKeys) {
    struct Case {
        const char* what;
        std::optional<std::string> content;
        UpdaterSessionConfig expected;
        std::vector<std::string> file_after;
    };
    const std::vector<std::string> all_true = {"true", "true", "true", "true"};
    const Case cases[] = {
        {"no file", std::nullopt, {true, true, true, true}, all_true},
        {"empty file", "", {true, true, true, true}, all_true},
        {"not JSON", "{do_update_resources: nope", {true, true, true, true}, all_true},
        {"resources off only", R"({"do_update_resources": false})", {true, true, true, false},
         {"true", "true", "true", "false"}},
        {"0 and \"false\" are not booleans", R"({"do_update_u5_firmware": 0, "do_update_917_firmware": "false"})",
         {true, true, true, true}, all_true},
        {"all four given", R"({"do_update_u5_firmware": false, "do_update_917_firmware": true,
           "do_update_917_radio_stack": false, "do_update_resources": true})",
         {false, true, false, true}, {"false", "true", "false", "true"}},
    };
    for(const Case& c : cases) {
        // The previous case leaves a file behind, which would otherwise be the input of a case
        // without content.
        fs::remove(path());
        if(c.content) put(*c.content);
        // Starting from false exposes a choice that the load leaves unset wherever true is
        // expected.
        UpdaterSessionConfig config = {false, false, false, false};
        bool loaded = false;
        run([&] { loaded = updater_session_config_load(&config); });
        EXPECT_TRUE(loaded) << c.what;
        EXPECT_EQ(config.do_update_u5_firmware, c.expected.do_update_u5_firmware) << c.what;
        EXPECT_EQ(config.do_update_917_firmware, c.expected.do_update_917_firmware) << c.what;
        EXPECT_EQ(config.do_update_917_radio_stack, c.expected.do_update_917_radio_stack) << c.what;
        EXPECT_EQ(config.do_update_resources, c.expected.do_update_resources) << c.what;
        // Fatal, because the next check dereferences the optional.
        ASSERT_TRUE(file().has_value()) << c.what;
        EXPECT_EQ(members(*file()), c.file_after) << c.what << ": " << *file();
    }
}

TEST_F(SessionConfig, AFileThatCannotBeOpenedMeansInstallEverything) {
    // A directory where the file should be: the open fails.
    fs::create_directory(path());
    UpdaterSessionConfig config = {false, false, false, false};
    // Starts as true, so the check below passes only if the load really returned false.
    bool loaded = true;
    run([&] { loaded = updater_session_config_load(&config); });
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(config.do_update_u5_firmware && config.do_update_917_firmware && config.do_update_917_radio_stack &&
                config.do_update_resources);
}

TEST_F(SessionConfig, DeleteRemovesTheFileAndSucceedsWhenItIsAlreadyGone) {
    put("{}");
    bool first = false, second = false;
    run([&] {
        first = updater_session_config_delete();
        // Same device run, with the file already removed by the call above.
        second = updater_session_config_delete();
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
