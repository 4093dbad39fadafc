/*
 * Checks plain and buffered file streams, and the JSON config, against real files in a host
 * directory that the device sees as /ext. Each test gets a fresh directory, and the process-wide
 * storage is pointed at it before the body runs. put and get work on the host files directly, past
 * the storage and the stream cache, so a body closes or frees a stream before it looks at the file
 * with get. Teardown expects no open file, because the next test reconfigures the same storage.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "buffered_file_stream.h"
#include "file_stream.h"
#include "host_dir_storage.h"
#include "on_device.h"
#include "json_config.h"
#include "tar_fixture.h"
#include "yora_core.h"

namespace fs = std::filesystem;

namespace {

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep directories apart, also between test processes
        // that run at the same time.
        root_ = fs::temp_directory_path() / ("stream_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // A config with only the root set replaces any capacity limit an earlier test has left on
        // the shared storage.
        storage_ = on_device_storage({root_.string()});
    }
    void TearDown() override {
        EXPECT_EQ(host_dir_storage_open_files(storage_), 0);
        fs::remove_all(root_);
    }
    void put(const std::string& name, const std::string& text) {
        tar_fixture::write_file((root_ / name).string(), tar_fixture::Bytes(text.begin(), text.end()));
    }
    std::string get(const std::string& name) {
        const auto b = tar_fixture::read_file((root_ / name).string());
        return std::string(b.begin(), b.end());
    }
    // A file stream (buffered or not) open on /ext/<name>.
    Stream* open(const std::string& name, bool buffered, FS_AccessMode access = FSAM_READ_WRITE) {
        // The caller owns the stream and must free it. A failed open is recorded as a test
        // failure, yet the stream is still returned.
        Stream* s = buffered ? buffered_file_stream_alloc(storage_) : file_stream_alloc(storage_);
        const std::string path = "/ext/" + name;
        EXPECT_TRUE(buffered ? buffered_file_stream_open(s, path.c_str(), access, FSOM_OPEN_ALWAYS)
                             : file_stream_open(s, path.c_str(), access, FSOM_OPEN_ALWAYS));
        return s;
    }
    fs::path root_;
    // Shared by the whole process and not owned here, so teardown leaves it allocated.
    Storage* storage_ = nullptr;
};

TEST_F(StreamTest, LinesAndCharacterSearchOnBothKinds) {
    // An ASSERT that fails in the body returns from this lambda only; the code after on_device_run
    // still executes.
    on_device_run([&] {
        // Offsets: "a" 0, "\r" 1, "\n" 2, "b" 3, "\n" 4, "\n" 5, "c" 6. Reading lines drops the
        // "\r" and keeps the "\n"; the last line has none to keep.
        put("lines", std::string("a\r\nb\n\nc"));
        for (bool buffered : {false, true}) {
            SCOPED_TRACE(buffered ? "buffered" : "plain");
            Stream* s = open("lines", buffered);
            YoraString* line = yora_string_alloc();
            std::vector<std::string> lines;
            while (stream_read_line(s, line)) lines.push_back(yora_string_get_cstr(line));
            EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n", "\n", "c"}));
            // The read that finds nothing more returns false and leaves the string empty, not
            // holding the last line.
            EXPECT_TRUE(yora_string_empty(line));

            ASSERT_TRUE(stream_rewind(s));
            EXPECT_FALSE(stream_seek_to_char(s, '\n', StreamDirectionBackward)) << "at position 0";
            EXPECT_EQ(stream_tell(s), 0u);
            ASSERT_TRUE(stream_seek(s, 2, StreamOffsetFromStart));  // on the first "\n"
            // The search starts beyond the character at the position: from 2 it goes on to 4, and
            // the search back from 4 then finds the "\r" at 1.
            ASSERT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 4u) << "the next one, not the current one";
            ASSERT_TRUE(stream_seek_to_char(s, '\r', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 1u);
            EXPECT_FALSE(stream_seek_to_char(s, 'q', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 1u) << "position restored";
            yora_string_free(line);
            stream_free(s);
        }
    });
}

TEST_F(StreamTest, SeeksClampAndBufferedReadsStopAtTheEnd) {
    on_device_run([&] {
        put("data", std::string(2500, 'd'));
        Stream* s = open("data", false);
        // A seek outside the file returns false but still moves to the nearest end: -1 gives 0,
        // and 10 past the end gives 2500.
        EXPECT_FALSE(stream_seek(s, -1, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(s), 0u);
        EXPECT_FALSE(stream_seek(s, 10, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(s), 2500u);
        stream_free(s);

        s = open("data", true);
        std::vector<uint8_t> buf(3000);
        EXPECT_EQ(stream_read(s, buf.data(), 3000), 2500u);
        EXPECT_TRUE(stream_eof(s));
        // 2500 - 2000 = 500, far enough back that the stream cannot simply step within its last
        // cached block.
        ASSERT_TRUE(stream_seek(s, -2000, StreamOffsetFromCurrent));  // back across the cache
        EXPECT_EQ(stream_tell(s), 500u);
        EXPECT_EQ(stream_read(s, buf.data(), 10), 10u);
        EXPECT_EQ(stream_tell(s), 510u);
        stream_free(s);
    });
}

TEST_F(StreamTest, BufferedWritesReachTheFileAtTheLogicalPosition) {
    on_device_run([&] {
        put("w", std::string(3000, '.'));
        Stream* s = open("w", true);
        // The write covers 100 to 1599 and leaves the position at 1600. Going back 600 gives 1000,
        // so "xy" overwrites two bytes of the text just written, and the position ends at 1002.
        ASSERT_TRUE(stream_seek(s, 100, StreamOffsetFromStart));
        const std::string text(1500, 'W');
        EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>(text.data()), text.size()), text.size());
        EXPECT_EQ(stream_tell(s), 1600u);
        ASSERT_TRUE(stream_seek(s, -600, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>("xy"), 2), 2u);
        EXPECT_EQ(stream_tell(s), 1002u);
        // Closing flushes the cache. Its result is checked because a failed flush would otherwise
        // show only as wrong file contents.
        ASSERT_TRUE(buffered_file_stream_close(s));
        stream_free(s);
        std::string expected(3000, '.');
        expected.replace(100, 1500, text);
        expected.replace(1000, 2, "xy");
        EXPECT_EQ(get("w"), expected);
    });
}

// Bytes of a write whose flush failed never reached the file: the count must
// not include them, whatever stays in the cache.
TEST_F(StreamTest, BufferedWriteCountsOnlyWhatReachedTheFileWhenAFlushFails) {
    on_device_run([&] {
        for (uint64_t room : {uint64_t{0}, uint64_t{500}, uint64_t{1500}}) {
            SCOPED_TRACE(room);
            // The file must go before each round, or bytes from the round before would count
            // towards its size.
            fs::remove(root_ / "w");
            HostDirStorageConfig config{root_.string()};
            config.capacity = room;
            host_dir_storage_configure(storage_, config);
            Stream* s = open("w", true);
            const std::string text(3000, 'W');
            const size_t written = stream_write(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            EXPECT_LT(written, text.size());
            // The size is compared after the free, when the stream can store nothing more.
            stream_free(s);
            EXPECT_LE(written, fs::file_size(root_ / "w"));
            // Integer division rounds down to blocks of 1024: room for 0 or 500 bytes gives 0, and
            // room for 1500 gives 1024, since a second block would need 2048. Bytes of a block
            // stored only in part may be in the file but are not counted, hence the "at most"
            // above.
            EXPECT_EQ(written, room / 1024 * 1024) << "the whole cache blocks that were stored";
        }
    });
}

TEST_F(StreamTest, CopyCountsAndWritesAShortLastChunk) {
    on_device_run([&] {
        put("from", std::string(700, 'f'));
        Stream* from = open("from", false, FSAM_READ);
        Stream* to = open("to", false);
        // Asking for 1000 bytes of a 700 byte source is no error: the copy stops at the end and
        // returns what it moved.
        EXPECT_EQ(stream_copy(from, to, 1000), 700u);
        stream_free(from);
        stream_free(to);
        EXPECT_EQ(get("to"), std::string(700, 'f'));
    });
}

TEST_F(StreamTest, DeleteAndInsertReplacesASpanThroughAScratchFile) {
    on_device_run([&] {
        put("f", "abcdefg");
        for (bool buffered : {false, true}) {
            SCOPED_TRACE(buffered ? "buffered" : "plain");
            put("f", "abcdefg");
            Stream* s = open("f", buffered);
            uint8_t skip[2];
            ASSERT_EQ(stream_read(s, skip, 2), 2u);
            // The callback writes the replacement into the scratch stream and reports by its
            // result whether that worked.
            auto insert = [](Stream* scratch, const void*) {
                return stream_write(scratch, reinterpret_cast<const uint8_t*>("XY"), 2) == 2;
            };
            // From position 2 the three bytes "cde" are dropped and "XY" takes their place. The
            // position then stands behind the inserted text, at 2 + 2 = 4.
            ASSERT_TRUE(stream_delete_and_insert(s, 3, insert, nullptr));
            EXPECT_EQ(stream_tell(s), 4u);
            stream_free(s);
            EXPECT_EQ(get("f"), "abXYfg");
            EXPECT_FALSE(fs::exists(root_ / ".scratch.pad"));
        }
    });
}

TEST_F(StreamTest, JsonConfigDefaultsWriteBackAndPythonReadsIt) {
    on_device_run([&] {
        put("cfg.json", "");
        JsonConfig* cfg = json_config_alloc();
        EXPECT_EQ(json_config_open(cfg, "/ext/cfg.json"), JsonConfigStatusMissing);
        bool value = false;
        const bool yes = true;
        // A missing key with a default yields the default in value, and the default is stored
        // under that key too. The status still says the key was missing.
        EXPECT_EQ(json_config_read_bool(cfg, "Radio_Done", &value, &yes), JsonConfigStatusMissing);
        EXPECT_TRUE(value);
        EXPECT_EQ(json_config_write_bool(cfg, "flash", false), JsonConfigStatusOk);
        // The file is examined only after the free, when the config is done with it.
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);

        // Python compares keys exactly, so this also shows that "Radio_Done" was stored with its
        // letter case kept.
        if (tar_fixture::have_tool("python3")) {
            EXPECT_EQ(tar_fixture::shell("python3 -c \"import json,sys; d=json.load(open('" + (root_ / "cfg.json").string() +
                                         "')); sys.exit(0 if d=={'Radio_Done': True, 'flash': False} else 1)\""),
                      0)
                << get("cfg.json");
        }
        cfg = json_config_alloc();
        EXPECT_EQ(json_config_open(cfg, "/ext/cfg.json"), JsonConfigStatusOk);
        // With no default given, the value can come only from the file.
        EXPECT_EQ(json_config_read_bool(cfg, "radio_done", &value, nullptr), JsonConfigStatusOk) << "case ignored";
        EXPECT_TRUE(value);
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);

        put("cfg.json", "{ not json");
        cfg = json_config_alloc();
        EXPECT_EQ(json_config_open(cfg, "/ext/cfg.json"), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
        // Text that cannot be parsed is replaced by an empty object, even though no key was
        // written.
        EXPECT_EQ(get("cfg.json"), "{\n}");
    });
}

// A top level that is no object holds no keys: it is malformed, and what is
// written goes into a new object instead of being lost.
TEST_F(StreamTest, JsonConfigStartsAnewOnATopLevelThatIsNoObject) {
    on_device_run([&] {
        for (const char* text : {"[true]", "42", "\"text\"", "null", "true"}) {
            SCOPED_TRACE(text);
            put("cfg.json", text);
            JsonConfig* cfg = json_config_alloc();
            EXPECT_EQ(json_config_open(cfg, "/ext/cfg.json"), JsonConfigStatusMissing);
            EXPECT_EQ(json_config_write_bool(cfg, "done", true), JsonConfigStatusOk);
            EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
            // A second config reads the file afresh, so the value cannot come from memory of the
            // first.
            cfg = json_config_alloc();
            ASSERT_EQ(json_config_open(cfg, "/ext/cfg.json"), JsonConfigStatusOk) << get("cfg.json");
            bool value = false;
            EXPECT_EQ(json_config_read_bool(cfg, "done", &value, nullptr), JsonConfigStatusOk);
            EXPECT_TRUE(value);
            EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
        }
    });
}

// Every member a key names (letter case ignored, as reads do) is replaced,
// so no old value is read back, by us or by Python's json (last one wins).
TEST_F(StreamTest, JsonConfigWriteReplacesEveryDuplicateOfAKey) {
    on_device_run([&] {
        put("cfg.json", R"({"done": false, "x": true, "DONE": false, "done": false})");
        JsonConfig* cfg = json_config_alloc();
        ASSERT_EQ(json_config_open(cfg, "/ext/cfg.json"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_bool(cfg, "done", true), JsonConfigStatusOk);
        bool value = false;
        EXPECT_EQ(json_config_read_bool(cfg, "Done", &value, nullptr), JsonConfigStatusOk);
        EXPECT_TRUE(value);
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
        if (tar_fixture::have_tool("python3")) {
            // Python tells "DONE" from "done", so a duplicate left in another letter case would
            // appear as an extra key and fail the comparison.
            EXPECT_EQ(tar_fixture::shell("python3 -c \"import json,sys; d=json.load(open('" + (root_ / "cfg.json").string() +
                                         "')); sys.exit(0 if d=={'x': True, 'done': True} else 1)\""),
                      0)
                << get("cfg.json");
        }
    });
}

TEST_F(StreamTest, JsonConfigRefusesAnOversizedFileInsteadOfCrashing) {
    on_device_run([&] {
        // The padding alone has the maximum size, and the text around it takes the file 22 bytes
        // over.
        put("big.json", "{\"a\": true, \"pad\": \"" + std::string(JSON_CONFIG_MAX_FILE_SIZE, 'p') + "\"}");
        JsonConfig* cfg = json_config_alloc();
        // The status is an error here and not "missing", which matters: a missing or malformed
        // config is started anew, while this file must survive the free unchanged.
        EXPECT_EQ(json_config_open(cfg, "/ext/big.json"), JsonConfigStatusError);
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
        EXPECT_GT(fs::file_size(root_ / "big.json"), JSON_CONFIG_MAX_FILE_SIZE) << "left as it was";
    });
}

}  // namespace
