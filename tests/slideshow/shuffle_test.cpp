/*
 * Checks that shuffling a parsed script reorders its records and changes nothing else. Each test
 * writes a script, has it parsed into a binary file found through its id, shuffles that file in
 * place and compares its bytes before and after. The file is treated as a 2060-byte header
 * followed by records of 2088 bytes. Seeding random() first makes the resulting order repeatable.
 */
#include "slideshow/shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "slideshow/script.h"
#include "support/temp_root.h"

using namespace slideshow;

namespace {

class Shuffle : public testroot::TempRoot {
  protected:
    // Parses a script of n items named 0.jpg, 1.jpg, ...; returns its id.
    uint32_t make_show(int n) {
        std::string body;
        for (int i = 0; i < n; ++i)
            body += std::to_string(i) + ".jpg,pause=" + std::to_string(i) + "\n";
        write("/orvela/show.txt", body);
        int32_t id = script_parse("/orvela/show.txt");
        // ASSERT_NE would not compile here, since gtest's fatal assertions need a function
        // returning void.
        EXPECT_NE(id, -1);
        return static_cast<uint32_t>(id);
    }
    std::string parsed(uint32_t id) {
        char p[32];
        parsed_path(id, p, sizeof p);
        return read(p);
    }
    static std::vector<std::string> records(const std::string& file) {
        std::vector<std::string> out;
        // A trailing piece shorter than a record is dropped, so callers that care about the length
        // compare it themselves.
        for (size_t at = 2060; at + 2088 <= file.size(); at += 2088)
            out.push_back(file.substr(at, 2088));
        return out;
    }
};

TEST_F(Shuffle, EveryItemOnceAndHeaderUnchanged) {
    uint32_t id = make_show(200);
    std::string before = parsed(id);
    srandom(7);
    shuffle_parsed(id);
    std::string after = parsed(id);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 2060), before.substr(0, 2060));
    std::vector<std::string> a = records(before), b = records(after);
    // Must come before the sorts, which erase the order and leave only the contents to compare.
    EXPECT_NE(a, b);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    char p[32];
    parsed_path(id, p, sizeof p);
    EXPECT_FALSE(exists(std::string(p) + ".new"));
}

TEST_F(Shuffle, OrderFollowsTheDrawsOfRandom) {
    uint32_t id = make_show(50);
    std::vector<std::string> before = records(parsed(id));
    srandom(12345);
    shuffle_parsed(id);
    // Replay the same draws: position i holds the i-th distinct position drawn.
    srandom(12345);
    std::vector<bool> taken(50);
    std::vector<std::string> want;
    for (int i = 0; i < 50; ++i) {
        size_t p;
        // random() stays below 2^31, so the quotient is below 1 and p runs from 0 to 49; a draw of
        // 1073741824 gives 0.5 * 50 = 25. A taken position costs another draw, so the shuffle must
        // redraw in the same way to match.
        do p = static_cast<size_t>(static_cast<double>(random()) / 2147483648.0 * 50);
        while (taken[p]);
        taken[p] = true;
        want.push_back(before[p]);
    }
    EXPECT_EQ(records(parsed(id)), want);
}

TEST_F(Shuffle, TinyShowsKeepTheirContents) {
    for (int n : {0, 1}) {
        uint32_t id = make_show(n);
        std::string before = parsed(id);
        shuffle_parsed(id);
        EXPECT_EQ(parsed(id), before) << n;
    }
}

TEST_F(Shuffle, DamagedOrUnwritableFilesAreLeftWhole) {
    uint32_t id = make_show(10);
    char p[32];
    parsed_path(id, p, sizeof p);
    std::string good = parsed(id);

    std::string bad_magic = good;
    bad_magic[0] = 'X';
    write(p, bad_magic);
    shuffle_parsed(id);
    EXPECT_EQ(parsed(id), bad_magic);

    // A count the file cannot hold, and a negative count.
    std::string short_file = good.substr(0, good.size() - 100);
    // The tenth record now has 1988 of its 2088 bytes.
    write(p, short_file);
    shuffle_parsed(id);
    EXPECT_EQ(parsed(id), short_file);
    std::string negative = good;
    // The last header byte is the top byte of the little-endian count: 10 becomes 0x8000000A,
    // which is negative.
    negative[2059] = '\x80';
    write(p, negative);
    shuffle_parsed(id);
    EXPECT_EQ(parsed(id), negative);

    // The file beside it cannot be created.
    write(p, good);
    // A directory holding that name makes opening it for writing fail, even for root.
    ASSERT_EQ(platform::file_mkdir(std::string(p) + ".new"), 0);
    shuffle_parsed(id);
    EXPECT_EQ(parsed(id), good);

    shuffle_parsed(0x12345678); // no such file: nothing happens
    EXPECT_FALSE(exists("/tmp/12345678.parsed"));
}

} // namespace
