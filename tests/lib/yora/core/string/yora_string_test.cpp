// YoraString through its API; the heap figures show where the text lives,
// since every system allocation is a block of the system heap.
#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "console_capture.h"
#include "yora_string.h"

namespace {

// Owns one string for the length of a scope, so a failed expectation still frees it. str() builds
// its copy from the pointer and the reported size together, so a wrong size shows up as a wrong
// text.
struct String {
    YoraString* s;
    explicit String(const char* text = "") : s(yora_string_alloc_set_str(text)) {}
    ~String() { yora_string_free(s); }
    std::string str() const { return std::string(yora_string_get_cstr(s), yora_string_size(s)); }
};

TEST(YoraString, ShortTextsStayInsideAndTheSeventhByteGrowsToTwelve) {
    String s("abcdef");
    size_t before = xPortGetFreeHeapSize();
    yora_string_push_back(s.s, 'g');
    // A 12-byte buffer is a 24-byte heap block.
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u);
    EXPECT_EQ(s.str(), "abcdefg");

    // 7 + 1 bytes fit in 12: no new buffer until the 12th byte.
    yora_string_cat_str(s.s, "hijk");
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u);
    yora_string_push_back(s.s, 'l');  // needs 13 -> 19 bytes
    // Measured from the same start as the first buffer: 32 and not 24 + 32 = 56, so the old block
    // must have gone back to the heap. Both growths fit the need plus half, rounded down: 8 gives
    // 12, 13 gives 19.
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 32u);
    EXPECT_EQ(s.str(), "abcdefghijkl");

    // Back inside once the capacity asked for fits there.
    yora_string_left(s.s, 3);
    yora_string_reserve(s.s, 4);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
    EXPECT_EQ(s.str(), "abc");

    // Ten characters again exceed the inside storage, so the reset below has a heap block to give
    // back.
    yora_string_cat_str(s.s, "defghij");
    yora_string_reset(s.s);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
    EXPECT_TRUE(yora_string_empty(s.s));
}

TEST(YoraString, SetFromCStringsAndOtherStrings) {
    String s;
    yora_string_set_strn(s.s, "abcdef", 3);
    EXPECT_EQ(s.str(), "abc");
    // The count is an upper limit: asked for 10, the copy stops at the terminator after 6.
    yora_string_set_strn(s.s, "abcdef", 10);
    EXPECT_EQ(s.str(), "abcdef");

    String other("/ext/update/manifest.json");
    yora_string_set(s.s, other.s);
    EXPECT_EQ(s.str(), "/ext/update/manifest.json");
    yora_string_set(s.s, s.s);
    EXPECT_EQ(s.str(), "/ext/update/manifest.json");

    // From its own text: the tail of itself.
    yora_string_set_str(s.s, yora_string_get_cstr(s.s) + 5);
    // Source and destination overlap here: the 20 characters after "/ext/" move down within the
    // buffer they are read from.
    EXPECT_EQ(s.str(), "update/manifest.json");
    EXPECT_EQ(yora_string_get_char(s.s, 0), 'u');
}

TEST(YoraString, PrintfReplacesAndCatPrintfAppends) {
    String s("old");
    EXPECT_EQ(yora_string_printf(s.s, "%s %d%%", "progress", 42), 12);
    EXPECT_EQ(s.str(), "progress 42%");
    // Longer than the current storage: formatted again after growing.
    std::string long_text(100, 'x');
    EXPECT_EQ(yora_string_printf(s.s, "[%s]", long_text.c_str()), 102);
    EXPECT_EQ(s.str(), "[" + long_text + "]");

    yora_string_set_str(s.s, "a");
    // The result counts the appended part alone: "-7-b" is 4, though the whole text is now 5 long.
    EXPECT_EQ(yora_string_cat_printf(s.s, "-%u-%s", 7u, "b"), 4);
    EXPECT_EQ(s.str(), "a-7-b");

    YoraString* made = yora_string_alloc_printf("%05d", 12);
    EXPECT_STREQ(yora_string_get_cstr(made), "00012");
    yora_string_free(made);
}

TEST(YoraString, AppendingItselfSurvivesTheBufferMoving) {
    String s("abcdef");
    // 12 characters and the terminator need 13 bytes, more than the inside storage holds, so the
    // text being read moves during its own append.
    yora_string_cat(s.s, s.s);
    EXPECT_EQ(s.str(), "abcdefabcdef");
    // The source ends at the terminator at offset 12, the first byte the append overwrites. Its
    // length has to be known before copying starts.
    yora_string_cat_str(s.s, yora_string_get_cstr(s.s) + 6);
    EXPECT_EQ(s.str(), "abcdefabcdefabcdef");
}

TEST(YoraString, ComparesLikeStrcmp) {
    String a("abc"), b("abd");
    EXPECT_LT(yora_string_cmp(a.s, b.s), 0);
    EXPECT_GT(yora_string_cmp(b.s, a.s), 0);
    EXPECT_EQ(yora_string_cmp_str(a.s, "abc"), 0);
    EXPECT_LT(yora_string_cmp_str(a.s, "abcd"), 0);
    EXPECT_TRUE(yora_string_start_with_str(a.s, ""));
    EXPECT_TRUE(yora_string_start_with_str(a.s, "ab"));
    EXPECT_FALSE(yora_string_start_with_str(a.s, "abcd"));
    EXPECT_TRUE(yora_string_end_with_str(a.s, "bc"));
    // A suffix longer than the text must be rejected before the sizes are subtracted: 3 - 4 would
    // wrap.
    EXPECT_FALSE(yora_string_end_with_str(a.s, "xabc"));
}

TEST(YoraString, Searches) {
    String s("a/b/c.tar");
    struct Case {
        size_t got;
        size_t want;
    };
    // In "a/b/c.tar" the slashes are at 1 and 3 and the size is 9. For the backward search the
    // start is a lower bound: from 0 it finds the last slash at 3, from 4 it finds none. An empty
    // text is found at the start itself, even at 9.
    for(Case c : {
            Case{yora_string_search_char(s.s, '/', 0), 1},
            Case{yora_string_search_char(s.s, '/', 2), 3},
            Case{yora_string_search_char(s.s, 'z', 0), YORA_STRING_FAILURE},
            Case{yora_string_search_char(s.s, 'a', 9), YORA_STRING_FAILURE},  // start == size searches nothing
            Case{yora_string_search_rchar(s.s, '/', 0), 3},
            Case{yora_string_search_rchar(s.s, '/', 4), YORA_STRING_FAILURE},
            Case{yora_string_search_str(s.s, ".tar", 0), 5},
            Case{yora_string_search_str(s.s, "b/", 3), YORA_STRING_FAILURE},
            Case{yora_string_search_str(s.s, "", 9), 9},
        }) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(YoraString, LeftRightReplaceTrim) {
    String s("abcd");
    yora_string_left(s.s, 10);
    EXPECT_EQ(s.str(), "abcd");
    yora_string_right(s.s, 10);
    EXPECT_EQ(s.str(), "");

    yora_string_set_str(s.s, "/ext/old/file");
    // The argument is an index to keep from, not a length: the first 5 characters go.
    yora_string_right(s.s, 5);
    EXPECT_EQ(s.str(), "old/file");
    yora_string_replace_at(s.s, 0, 3, "resources");
    EXPECT_EQ(s.str(), "resources/file");
    yora_string_replace_at(s.s, 9, 5, "");
    EXPECT_EQ(s.str(), "resources");
    // Length 0 at the end makes this an append whose source may move as the buffer grows.
    yora_string_replace_at(s.s, 9, 0, yora_string_get_cstr(s.s));  // with itself
    EXPECT_EQ(s.str(), "resourcesresources");

    // A tab is not in the trimmed set, so it stays and also ends the trimming at the front.
    for(auto [text, want] : {std::pair{"  \r\n", ""}, std::pair{" \tname.bin\r\n", "\tname.bin"},
                             std::pair{"name", "name"}, std::pair{"", ""}}) {
        yora_string_set_str(s.s, text);
        yora_string_trim(s.s, " \r\n");
        EXPECT_EQ(s.str(), want) << "trimming '" << text << "'";
    }
}

TEST(YoraStringCrash, MisuseCrashesWithTheCondition) {
    struct Case {
        void (*call)(YoraString* s);
        const char* text;
    };
    // Each call just misses the limits of "abc", size 3. In the replace case position 2 is still
    // inside; the end, 2 + 2 = 4, is what lies beyond.
    const Case cases[] = {
        {[](YoraString* s) { yora_string_get_char(s, 3); }, "index < s->size"},
        {[](YoraString* s) { yora_string_search_char(s, 'a', 4); }, "start <= s->size"},
        {[](YoraString* s) { yora_string_replace_at(s, 2, 2, "x"); }, "pos <= s->size"},
        {[](YoraString* s) { yora_string_set_str(s, nullptr); }, "cstr != NULL"},
        {[](YoraString*) { yora_string_size(nullptr); }, "s != NULL"},
    };
    for(const Case& c : cases) {
        std::string report = console_of_run([&] {
            String s("abc");
            c.call(s.s);
        });
        EXPECT_NE(report.find(std::string("[CRASH][T] ") + c.text), std::string::npos) << c.text << ": " << report;
    }
}

}  // namespace
