/*
 * Checks how a manifest's JSON text becomes a record of numbers, paths and a name. Each body works
 * on a record that run() allocates and frees on the simulated device; parse() fills it from
 * memory, and fields() copies it out through the getters so that whole records can be compared.
 * The tests cover number conversion and defaults, the record's survival of bad JSON, the joining
 * of paths to a directory, and the size limit for files.
 */
#include "update_manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "update_lib_fixture.h"
#include "yora_string.h"

namespace {

// The JSON text Python's json module writes for a Python expression, so the
// manifests are the ones a real generator produces.
std::string python_json(const std::string& expression) {
    // Written without a line end, so the last byte is the document's own. The expression must not
    // contain a single quote, which would end the shell's quoting.
    return run_capture("python3 -c 'import json,sys; sys.stdout.write(json.dumps(" + expression + "))'");
}

// Copy of everything the getters return, so that one comparison covers the whole record. Strings
// left out of an initializer are empty, which is what a missing key must give. The target is
// widened to unsigned because a stream would print an eight-bit value as a character.
struct Fields {
    uint32_t version, crc, security;
    unsigned target;
    std::string stage, resources, sil, radio, dfu, name;
    bool operator==(const Fields&) const = default;
};

// GoogleTest uses this to show both records when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "version " << f.version << " crc " << f.crc << " security " << f.security << " target " << f.target
              << " stage '" << f.stage << "' resources '" << f.resources << "' sil '" << f.sil << "' radio '"
              << f.radio << "' dfu '" << f.dfu << "' name '" << f.name << "'";
}

// Only for paths that exist: the getter returns a null pointer for any other value, as a test
// below checks.
std::string path_of(const UpdateManifest* m, UpdateManifestPath p) {
    return yora_string_get_cstr(updater_manifest_get_path(m, p));
}

// The values are matched to the members by position, so this order has to follow the declaration
// of Fields. The same holds for the tables: {1, 3, 0, 0} is version 1, CRC 3, no flags and target
// 0.
Fields fields(const UpdateManifest* m) {
    return {updater_manifest_get_version(m),
            updater_manifest_get_updater_stage_crc32(m),
            updater_manifest_get_security_flags(m),
            updater_manifest_get_target(m),
            path_of(m, UpdateManifestPathStage),
            path_of(m, UpdateManifestPathResources),
            path_of(m, UpdateManifestPath917),
            path_of(m, UpdateManifestPath917Radio),
            path_of(m, UpdateManifestPathDfu),
            yora_string_get_cstr(updater_manifest_get_update_name(m))};
}

class UpdateManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        if(!have_python()) GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    }

    // The body runs on the device with a fresh record.
    void run(const std::function<void()>& body) {
        // The record freed at the end is whatever the member holds then. A body that replaces it
        // must free the old one and leave a valid one in its place.
        fx.run([&] {
            manifest = updater_manifest_alloc();
            body();
            updater_manifest_free(manifest);
        });
    }

    // The length is passed along with the text, so the parser has to stop there and not at a
    // terminator.
    bool parse(const std::string& json) {
        return updater_manifest_init_from_memory(manifest, json.data(), json.size());
    }

    UpdateManifest* manifest = nullptr;
    UpdateLibFixture fx;
};

TEST_F(UpdateManifestTest, ConvertsPythonGeneratedManifests) {
    run([&] {
        struct Case {
            const char* python;
            Fields expected;
        };
        // Most numbers lose their fraction: 1.9 gives 1, 4294967295.5 gives 4294967295 and -0.5
        // gives 0. Values outside 32 bits, such as -1 or 4294967296, give 0 and are neither
        // wrapped nor clamped. The target is stricter, as 7.9 gives 0 while 21.0 is taken. Values
        // of the wrong type take the default, key names match in any letter case, and a valid
        // document that is not an object parses as an empty manifest.
        const Case cases[] = {
            {R"({"version": 1, "target": 21, "updater_stage_crc32": 4294967295, "security_flags": 7,
                 "updater_stage": "updater.bin", "updater_resources": "res.tar", "updater_sil_fw": "fw.rps",
                 "updater_sil_radio_fw": "nwp.rps", "updater_dfu": "fw.dfu", "update_name": "Release 7",
                 "other": [1, 2]})",
             {1, 4294967295u, 7, 21, "updater.bin", "res.tar", "fw.rps", "nwp.rps", "fw.dfu", "Release 7"}},
            // A target outside 0-255 or with a fraction takes the default,
            // which no device has: 277 must not pass as 21.
            {R"({"version": 1.9, "target": 277, "updater_stage_crc32": 3.99})", {1, 3, 0, 0}},
            {R"({"target": 263})", {0, 0, 0, 0}},
            {R"({"target": -249})", {0, 0, 0, 0}},
            {R"({"target": 7.9})", {0, 0, 0, 0}},
            {R"({"target": 1e300})", {0, 0, 0, 0}},
            {R"({"target": 10**400})", {0, 0, 0, 0}},
            {R"({"target": 255})", {0, 0, 0, 255}},
            {R"({"target": 21.0})", {0, 0, 0, 21}},
            {R"({"version": "1", "target": "21", "updater_stage_crc32": "0xDEADBEEF", "updater_dfu": 5,
                 "updater_stage": None, "update_name": ["x"], "security_flags": True})",
             {0, 0, 0, 0}},
            {R"({"version": -1, "updater_stage_crc32": 4294967296, "security_flags": 1e300})", {0, 0, 0, 0}},
            {R"({"version": -0.5, "updater_stage_crc32": 4294967295.5, "target": -1})", {0, 4294967295u, 0, 0}},
            // Integers beyond a double's range arrive as infinities.
            {R"({"version": 4294967295, "updater_stage_crc32": 10**400, "security_flags": -10**400})",
             {4294967295u, 0, 0, 0}},
            {R"({"version": 4294967296.0, "updater_stage_crc32": 2**53, "security_flags": 0.9999})", {0, 0, 0, 0}},
            {R"({"UPDATER_DFU": "fw.dfu", "Version": 1})", {1, 0, 0, 0, "", "", "", "", "fw.dfu"}},
            {R"({"update_name": "\u00e9t\u00e9", "updater_dfu": ""})", {0, 0, 0, 0, "", "", "", "", "", "\xc3\xa9t\xc3\xa9"}},
            {"[1, 2, 3]", {0, 0, 0, 0}},
            {"42", {0, 0, 0, 0}},
            {"{}", {0, 0, 0, 0}},
        };
        for(const Case& c : cases) {
            // Start from a filled record: every field must be rewritten.
            ASSERT_TRUE(parse(R"({"version": 9, "target": 9, "updater_dfu": "old", "update_name": "old"})"));
            const std::string json = python_json(c.python);
            // Empty output means Python rejected the expression. Stopping here keeps that from
            // looking like a parser error.
            ASSERT_FALSE(json.empty()) << c.python;
            EXPECT_TRUE(parse(json)) << json;
            EXPECT_EQ(fields(manifest), c.expected) << json;
        }
    });
}

TEST_F(UpdateManifestTest, InvalidJsonLeavesTheRecordAsItWas) {
    run([&] {
        // Two filled fields, so that a parse which cleared or partly rewrote the record before
        // failing would be noticed.
        ASSERT_TRUE(parse(python_json(R"({"version": 1, "updater_dfu": "fw.dfu"})")));
        const Fields before = fields(manifest);
        // An object left open, a trailing comma, a bare word and a missing value. The second could
        // be taken for a version of 1, which the record already has, but the DFU path would then
        // be lost.
        for(const char* bad : {"{", "{\"version\": 1,}", "nonsense", "{\"a\": }"}) {
            EXPECT_FALSE(parse(bad)) << bad;
            EXPECT_EQ(fields(manifest), before) << bad;
        }
        // Python writes a NaN as a bare NaN, which is not JSON.
        const std::string nan = python_json(R"({"version": float("nan")})");
        EXPECT_FALSE(parse(nan)) << nan;
        EXPECT_EQ(fields(manifest), before) << nan;
        // The length bounds the parse: a valid document cut short is invalid.
        const std::string json = python_json(R"({"version": 1})");
        // The text has 14 bytes and 13 are passed. The closing brace is still in memory just past
        // the bound, so a parser that ignored the length would accept it.
        EXPECT_FALSE(updater_manifest_init_from_memory(manifest, json.data(), json.size() - 1));
    });
}

TEST_F(UpdateManifestTest, PathsAreTakenRelativeToTheManifestDirectory) {
    run([&] {
        ASSERT_TRUE(parse(python_json(R"({"updater_stage": "/updater.bin", "updater_resources": " res.tar ",
            "updater_sil_fw": "sub/fw.rps", "updater_dfu": "/fw.dfu/", "update_name": "name"})")));
        // Paths are joined with exactly one slash. A leading slash does not make a path absolute,
        // and surrounding blanks and a closing slash are dropped. A missing path stays empty
        // instead of turning into the directory, and the update name is left alone because it is
        // not a path.
        updater_manifest_prefix_paths(manifest, "/ext/update/pkg");
        EXPECT_EQ(path_of(manifest, UpdateManifestPathStage), "/ext/update/pkg/updater.bin");
        EXPECT_EQ(path_of(manifest, UpdateManifestPathResources), "/ext/update/pkg/res.tar");
        EXPECT_EQ(path_of(manifest, UpdateManifestPath917), "/ext/update/pkg/sub/fw.rps");
        EXPECT_EQ(path_of(manifest, UpdateManifestPath917Radio), "");
        EXPECT_EQ(path_of(manifest, UpdateManifestPathDfu), "/ext/update/pkg/fw.dfu");
        EXPECT_STREQ(yora_string_get_cstr(updater_manifest_get_update_name(manifest)), "name");
        // A value that names no path gives a null pointer, not an empty string.
        EXPECT_EQ(updater_manifest_get_path(manifest, UpdateManifestPath(5)), nullptr);
    });
}

TEST_F(UpdateManifestTest, FileOfAtMost10240BytesIsRead) {
    run([&] {
        // Python writes the document with indentation padded to an exact size.
        auto sized = [](size_t size) {
            // Pads with spaces right after the opening brace, where JSON allows them. The size
            // must be at least that of the plain document, or the subtraction wraps around.
            std::string json = python_json(R"({"version": 1, "updater_dfu": "fw.dfu"})");
            json.insert(1, size - json.size(), ' ');
            return json;
        };
        struct Case {
            size_t size;
            bool read;
        };
        // The last size accepted and the first refused.
        for(const Case c : {Case{10240, true}, Case{10241, false}}) {
            const std::string json = sized(c.size);
            ASSERT_EQ(json.size(), c.size);
            fx.put("m.json", json);
            // A new record for each size. Otherwise the refused file would leave version 1 from
            // the one before, and the check for 0 would fail. The last record is freed by run().
            updater_manifest_free(manifest);
            manifest = updater_manifest_alloc();
            File* file = fx.open("m.json");
            EXPECT_EQ(updater_manifest_init_from_file(manifest, file), c.read) << c.size;
            // A refused file was not read at all.
            EXPECT_EQ(storage_file_tell(file), c.read ? c.size : 0u) << c.size;
            EXPECT_EQ(updater_manifest_get_version(manifest), c.read ? 1u : 0u) << c.size;
        }
        fx.put("empty.json", std::string());
        // A file with no content is refused too, although it is well under the limit.
        EXPECT_FALSE(updater_manifest_init_from_file(manifest, fx.open("empty.json")));
    });
}

}  // namespace
