/*
 * Writes manifest texts into the storage fixture and checks which entries the manifest reader
 * yields, forwards and backwards. Entries are turned into short strings such as "F a/b/c 10", so
 * that a whole walk can be compared as a list. Test bodies run on the device through the fixture's
 * run, which frees the readers they opened once the body is over.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "update_lib_fixture.h"
#include "yora_string.h"

namespace {

// 32 hex digits chosen so that byte i of the decoded digest is i * 0x11: 0x00, 0x11 and so on up
// to 0xff.
const std::string kDigest = "00112233445566778899aabbccddeeff";
// More calls than any manifest here has entries: a walk that does not end
// within it is a hang.
constexpr int kBound = 50;

std::string describe(const ResourceManifestEntry* e) {
    // Indexed by the entry's type value, so the order has to follow the enum. The entry must not
    // be null, as it is read without a check.
    static const char* const kTypes[] = {"?", "V", "T", "D", "F"};
    std::string text = std::string(kTypes[e->type]) + " " + yora_string_get_cstr(e->name);
    if(e->type == ResourceManifestEntryTypeFile) text += " " + std::to_string(e->size);
    return text;
}

struct Walks {
    std::vector<std::string> forward;
    std::vector<std::string> backward;
};

class ResourceManifest : public ::testing::Test {
protected:
    ResourceManifestReader* open(const std::string& text) {
        fx.put("Manifest", text);
        ResourceManifestReader* reader = resource_manifest_reader_alloc(fx.storage());
        // Kept before the open is tried, so that run frees the reader even if opening fails.
        readers.push_back(reader);
        EXPECT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        return reader;
    }

    // A full forward walk, then a full backward walk from where it ended.
    Walks walk(const std::string& text) {
        ResourceManifestReader* reader = open(text);
        Walks w;
        for(int i = 0; i < kBound; ++i) {
            ResourceManifestEntry* e = resource_manifest_reader_next(reader);
            if(!e) break;
            w.forward.push_back(describe(e));
        }
        // The forward walk ended on a null, and the first step back from there is expected to give
        // the last entry again, not the one before it. That is why the backward list is the whole
        // forward list reversed.
        for(int i = 0; i < kBound; ++i) {
            ResourceManifestEntry* e = resource_manifest_reader_previous(reader);
            if(!e) break;
            w.backward.push_back(describe(e));
        }
        return w;
    }

    // The body runs on the device; the readers it opened are freed there.
    void run(const std::function<void()>& body) {
        fx.run([&] {
            // A failed ASSERT in the body returns from the body alone, so the readers are still
            // freed.
            body();
            for(ResourceManifestReader* r : readers) resource_manifest_reader_free(r);
            readers.clear();
        });
    }

    UpdateLibFixture fx;
    std::vector<ResourceManifestReader*> readers;
};

TEST_F(ResourceManifest, ForwardAndBackwardWalks) {
    run([&] {
        const std::string file = "F:" + kDigest + ":";
        struct Case {
            const char* what;
            std::string text;
            std::vector<std::string> forward;
        };
        // A bad digest or path costs one line, but an unreadable size ends the walk: D:d after it
        // is not reported, while the entries before it can still be walked backwards. Dots matter
        // as a whole path part, so "a..b" and ".b" are kept while "..." and ".. " are refused. A
        // lone "." is refused where nothing else is named, yet "a/." passes. Names come back as
        // written, with backslashes unchanged and outer blanks and CR removed.
        const Case cases[] = {
            {"every type",
             "V:1\nT:1700000000\nD:a\nD:a/b\n" + file + "10:a/b/c\n",
             {"V 1", "T 1700000000", "D a", "D a/b", "F a/b/c 10"}},
            {"last line without line feed", "D:a\n" + file + "7:a/x", {"D a", "F a/x 7"}},
            {"blank lines, blanks and CR LF", "\n  D:a  \r\n\r\n\t\n D:b\t\n\n\n", {"D a", "D b"}},
            {"one line", "D:only", {"D only"}},
            {"one line with line feed", "D:only\n", {"D only"}},
            {"unknown types and a 31-digit digest skipped",
             "X:nope\nD:a\nF:" + kDigest.substr(1) + ":3:short\n#comment\nD:b\n",
             {"D a", "D b"}},
            {"skipped lines at both ends", "X:1\n\nD:a\nD:b\nQ:2\n\n", {"D a", "D b"}},
            {"paths that name nothing or climb out are skipped",
             "D:\nD:a\nD: \nF:" + kDigest + ":1:\nD:../up\nD:a/../../up\nF:" + kDigest + ":1:x/..\nD:a..b\n",
             {"D a", "D a..b"}},
            // The tar entry rules: "\\" separates as on the card, and a part of
            // dots and blanks alone is ".." once the card drops them.
            {"paths that climb out as the card reads them are skipped",
             "D:..\\..\\x\nD:a/.. /b\nD:...\nF:" + kDigest + ":1:a\\..\\..\\x\nD:a/ ../b\nD:/abs\nD:ok\\sub\n",
             {"D ok\\sub"}},
            // Each of these, joined to the resources root, is the root itself.
            {"paths that are the root itself are skipped",
             "D:/\nD:a/.\nD: / \nD://\nD:.\nD:./\nD:/./.\nF:" + kDigest + ":1:/\nF:" + kDigest + ":1: . \nD:.b\n",
             {"D a/.", "D .b"}},
            {"unreadable size ends the walk", "D:a\nD:b\nF:" + kDigest + ":big:c\nD:d\n", {"D a", "D b"}},
            {"size past 32 bits ends the walk", "D:a\nF:" + kDigest + ":4294967296:c\nD:d\n", {"D a"}},
            {"empty file", "", {}},
            {"only blank lines", "\n\n\n", {}},
        };
        for(const Case& c : cases) {
            const Walks w = walk(c.text);
            EXPECT_EQ(w.forward, c.forward) << c.what;
            const std::vector<std::string> reversed(c.forward.rbegin(), c.forward.rend());
            EXPECT_EQ(w.backward, reversed) << c.what;
        }
    });
}

TEST_F(ResourceManifest, FileEntryCarriesDigestAndSize) {
    run([&] {
        // The largest size that fits in 32 bits; one more is the case that ends the walk in the
        // test above.
        ResourceManifestReader* reader = open("F:" + kDigest + ":4294967295:dir/file.bin\n");
        const ResourceManifestEntry* e = resource_manifest_reader_next(reader);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, ResourceManifestEntryTypeFile);
        EXPECT_EQ(e->size, 4294967295u);
        EXPECT_STREQ(yora_string_get_cstr(e->name), "dir/file.bin");
        for(int i = 0; i < 16; ++i) EXPECT_EQ(e->hash[i], uint8_t(i * 0x11)) << i;
        // The next entry of another type starts clean.
        EXPECT_EQ(resource_manifest_reader_next(reader), nullptr);
    });
}

TEST_F(ResourceManifest, DirectionsCanAlternate) {
    run([&] {
        // The blank line and the unknown X line sit between entries, so steps in both directions
        // have to pass over them.
        ResourceManifestReader* reader = open("D:a\n\nD:b\nX:skip\nD:c\n");
        // Used where an entry must exist, because describe reads it without a null check. The
        // lambda below turns null into "none", since stepping back from the first entry is part of
        // the test.
        auto next = [&] { return describe(resource_manifest_reader_next(reader)); };
        auto previous = [&] {
            const ResourceManifestEntry* e = resource_manifest_reader_previous(reader);
            return e ? describe(e) : std::string("none");
        };
        EXPECT_EQ(next(), "D a");
        EXPECT_EQ(next(), "D b");
        EXPECT_EQ(previous(), "D a");
        EXPECT_EQ(next(), "D b");
        EXPECT_EQ(next(), "D c");
        EXPECT_EQ(previous(), "D b");
        EXPECT_EQ(previous(), "D a");
        EXPECT_EQ(previous(), "none");
        EXPECT_TRUE(resource_manifest_rewind(reader));
        EXPECT_EQ(next(), "D a");
    });
}

TEST_F(ResourceManifest, MissingManifestDoesNotOpen) {
    run([&] {
        // Allocates directly because the fixture's open would write a manifest and expect success.
        // The reader is still listed, so that run frees it.
        ResourceManifestReader* reader = resource_manifest_reader_alloc(fx.storage());
        readers.push_back(reader);
        EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/Manifest"));
    });
}

}  // namespace
