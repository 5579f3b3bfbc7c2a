/*
 * Pins down lists of strings packed into one char buffer, where each entry ends in its own NUL and
 * an empty entry ends the list, and the short forms in which names and paths are shown. The
 * appending tests build their lists in a local buffer, where strlist_clear has to come before the
 * first append. The name tests compare input with output and share no state.
 */
#include "text/strlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/names.h"

using namespace text;

namespace {

// The written NUL after stretch ends that entry, and the NUL the compiler adds is the empty entry
// that ends the list: 4 + 7 + 8 + 1 = 20 bytes. Without the written one the list would have no end
// mark.
constexpr char SCALES[] = "fit\0center\0stretch\0";

TEST(StringList, CountAndGetStopAtTheTerminator) {
    EXPECT_EQ(strlist_count(""), 0);
    EXPECT_EQ(strlist_count(SCALES), 3);
    EXPECT_STREQ(strlist_get(0, SCALES), "fit");
    EXPECT_STREQ(strlist_get(2, SCALES), "stretch");
    EXPECT_STREQ(strlist_get(3, SCALES), "");
    EXPECT_STREQ(strlist_get(5, SCALES), "");
    EXPECT_STREQ(strlist_get(-1, SCALES), "");
    // The list's own end, where a new entry goes, not the end of its first entry.
    EXPECT_EQ(strlist_get(-1, SCALES), strlist_get(3, SCALES));
}

TEST(StringList, WordIndexIsExactAndCaseSensitive) {
    EXPECT_EQ(word_index("fit", SCALES), 0);
    EXPECT_EQ(word_index("stretch", SCALES), 2);
    EXPECT_EQ(word_index("Fit", SCALES), -1);
    EXPECT_EQ(word_index("fi", SCALES), -1);
    EXPECT_EQ(word_index("fit ", SCALES), -1);
    // The terminator looks like an empty entry at index 3, but it does not count as a word of the
    // list.
    EXPECT_EQ(word_index("", SCALES), -1);
    EXPECT_EQ(word_index("fit", ""), -1);
}

TEST(StringList, AppendCopiesBytesVerbatimAndKeepsTheListTerminated) {
    char list[64];
    ASSERT_EQ(strlist_clear(list), 0);
    EXPECT_EQ(strlist_append("50% off", list), 0);
    EXPECT_EQ(strlist_append("%s%n", list), 0);
    EXPECT_EQ(strlist_count(list), 2);
    EXPECT_STREQ(strlist_get(0, list), "50% off");
    EXPECT_STREQ(strlist_get(1, list), "%s%n");
    // An inner NUL ends the entry; an empty text adds nothing.
    EXPECT_EQ(strlist_append(std::string_view("ab\0cd", 5), list), 0);
    EXPECT_EQ(strlist_append("", list), 0);
    EXPECT_EQ(strlist_count(list), 3);
    EXPECT_STREQ(strlist_get(2, list), "ab");
}

TEST(StringList, AppendNeverWritesPastTheBuffer) {
    // A guard region after the list buffer shows any stray write.
    char mem[16 + 8];
    memset(mem, 'G', sizeof mem);
    char* list = mem;
    constexpr size_t size = 16;
    ASSERT_EQ(strlist_clear(list, size), 0);
    EXPECT_EQ(strlist_append("abcdefg", list, size), 0);     // 8 bytes + terminator = 9
    // A refused append must leave the list as it was: the next one fits only because no more than
    // 9 bytes are still in use.
    EXPECT_EQ(strlist_append("abcdefghij", list, size), -1); // would need 9 + 11 + 1
    EXPECT_EQ(strlist_append("abcde", list, size), 0);       // exactly fills: 8 + 6 + 1 = 15
    EXPECT_EQ(strlist_append("", list, size), 0);
    EXPECT_EQ(strlist_append("x", list, size), -1); // 15 + 2 + 1 > 16
    EXPECT_EQ(strlist_count(list), 2);
    EXPECT_STREQ(strlist_get(1, list), "abcde");
    for (size_t i = size; i < sizeof mem; ++i) EXPECT_EQ(mem[i], 'G') << i;
    // A list that is not terminated within its size is refused, not overrun.
    char bad[4] = {'a', 'b', 'c', 'd'};
    // None of the four bytes is a NUL, so only the size passed in can stop the search for the
    // list's end.
    EXPECT_EQ(strlist_append("x", bad, sizeof bad), -1);
    EXPECT_EQ(strlist_clear(bad, 0), -1);
}

TEST(StringList, AppendUsesTheBufferToItsLastByteAndNoFurther) {
    struct Case {
        size_t size;
        const char* entry;
        int result;
    };
    const Case cases[] = {
        {9, "abcdefg", 0},  // 7 bytes, their NUL and the terminator: exactly 9
        {8, "abcdefg", -1}, // one short
        {3, "a", 0},        {2, "a", -1}, {1, "a", -1},
    };
    for (const Case& c : cases) {
        char mem[16 + 4];
        memset(mem, 'G', sizeof mem);
        // Clearing needs one byte for the terminator, so it succeeds even at size 1, where no
        // entry fits: a single letter already takes 3.
        ASSERT_EQ(strlist_clear(mem, c.size), 0);
        EXPECT_EQ(strlist_append(c.entry, mem, c.size), c.result) << c.entry << " in " << c.size;
        EXPECT_EQ(strlist_count(mem), c.result == 0 ? 1 : 0) << c.size;
        if (c.result == 0) {
            EXPECT_STREQ(strlist_get(0, mem), c.entry);
        }
        // The guard begins at the case's own size, not at 16, so a write one byte too far shows in
        // the small cases as well.
        for (size_t i = c.size; i < sizeof mem; ++i)
            EXPECT_EQ(mem[i], 'G') << c.size << " at " << i;
    }
}

// ---- display names ----

struct ShortenCase {
    std::string text;
    int width;
    std::string shown;
};

// Too long a text keeps its first 8 characters, three dots and the last width - 11. At 11 the tail
// is empty; at 5 head and dots do not fit, so the text is simply cut; a negative width gives
// nothing.
TEST(Names, ShortenNameKeepsHeadAndTail) {
    const ShortenCase cases[] = {
        {"exactly-twenty-chars", 20, "exactly-twenty-chars"},
        {"abcdefghijklmnopqrstuvwxy", 20, "abcdefgh...qrstuvwxy"}, // 25 chars: 8 + 3 + 9
        {"short", 40, "short"},
        {"0123456789012345678901234567890123456789X", 40,
         "01234567...2345678901234567890123456789X"}, // 8 + 3 + 29
        {"", 20, ""},
        {"abcdefghijkl", 11, "abcdefgh..."},
        {"abcdefghijkl", 5, "abcde"},
        {"abc", -3, ""},
        // The widest name there is room for, whole; wider ones are cut to that width.
        {std::string(511, 'w'), 511, std::string(511, 'w')},
        {std::string(600, 'w'), 600, std::string(8, 'w') + "..." + std::string(500, 'w')},
    };
    for (const ShortenCase& c : cases)
        EXPECT_EQ(shorten_name(c.text, c.width), c.shown) << c.text.size() << " at " << c.width;
}

TEST(Names, DisplayPathDropsTheDataDirectoryAndShortensToFifty) {
    EXPECT_STREQ(display_path("/orvela/a.txt"), "/a.txt");
    EXPECT_STREQ(display_path("/orvela"), "");
    EXPECT_STREQ(display_path("/orvela/photos/x.txt"), "/photos/x.txt");
    EXPECT_STREQ(display_path("/mnt/removable/x.txt"), "/mnt/removable/x.txt");
    // A neighbour of the data directory is not inside it.
    EXPECT_STREQ(display_path("/orvela2/x.txt"), "/orvela2/x.txt");

    std::string rest = "/" + std::string(60, 'a') + "/end-of-the-path.txt"; // 81 chars
    // The prefix is dropped before the cut: the remaining 81 characters become 8 + 5 + 37 = 50.
    // Outside the data directory the head is longer: 85 characters become 20 + 5 + 25.
    std::string inside = display_path("/orvela" + rest);
    EXPECT_EQ(inside, rest.substr(0, 8) + "[...]" + rest.substr(rest.size() - 37));
    std::string outside = display_path("/mnt" + rest);
    std::string whole = "/mnt" + rest;
    EXPECT_EQ(outside, whole.substr(0, 20) + "[...]" + whole.substr(whole.size() - 25));
    EXPECT_EQ(inside.size(), 50u);
    EXPECT_EQ(outside.size(), 50u);
    std::string fifty = "/" + std::string(49, 'b');
    EXPECT_EQ(display_path(fifty), fifty);
}

// The result includes the dot and keeps its case. A slash is no boundary, so a dot in a
// directory's name counts when the file has none.
TEST(Names, PathExtensionFromTheLastDot) {
    EXPECT_EQ(path_extension("photo.JPG"), ".JPG");
    EXPECT_EQ(path_extension("README"), "");
    EXPECT_EQ(path_extension("a.tar.gz"), ".gz");
    EXPECT_EQ(path_extension("dir.old/file"), ".old/file");
    EXPECT_EQ(path_extension("trailing."), ".");
}

} // namespace
