#include "widgets/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "display/draw.h"
#include "support/gcc_quirks.h"
#include "support/widget_kit.h"

namespace {

using namespace display;
using widgetkit::WidgetScreen;

// The keys as the owner sees them, row by row.
const char* const ROWS[4] = {
    "1 2 3 4 5 6 7 8 9 0 / del",
    "q w e r t y u i o p - =",
    "a s d f g h j k l ? enter",
    "z x c v b n m . spc A/a",
};

std::vector<std::string> labels(int row) {
    std::vector<std::string> out;
    std::istringstream in(ROWS[row]);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// On 1024 x 768 the box is 784 x 240 at (120, 512): text window from (121, 513).
int key_x(int row, int col, int left = 121) {
    return left + col * 64 + (row % 2 ? 32 : 16);
}
int key_y(int row, int top = 513) {
    return top + row * 32;
}
constexpr int TEXT_X = 129, TEXT_Y = 673;

// The label of key (row, col) read in colour: up to the next key, or on for the last.
std::string label_at(const WidgetScreen& ws, int row, int col, uint32_t colour, int left = 121,
                     int top = 513) {
    const bool last = col + 1 == static_cast<int>(labels(row).size());
    return ws.text_at(key_x(row, col, left), key_y(row, top), colour, last ? 0 : 64);
}

// The label of the one key drawn white, or "" when none or several are.
std::string highlighted(const WidgetScreen& ws) {
    std::string found;
    int n = 0;
    for (int r = 0; r < 4; ++r) {
        std::vector<std::string> row = labels(r);
        for (size_t c = 0; c < row.size(); ++c)
            if (label_at(ws, r, c, COLOUR_WHITE) == row[c]) found = row[c], ++n;
    }
    return n == 1 ? found : "";
}

TEST(KeyboardEdit, FourStaggeredRowsInABoxAtTheBottom) {
    for (unsigned depth : {16u, 32u}) {
        SCOPED_TRACE(depth);
        WidgetScreen ws(1024, 768, depth);
        char buffer[33] = "abc";
        ws.run([&] { widgets::keyboard_edit(ws.screen(), buffer, sizeof buffer); });
        EXPECT_TRUE(ws.all(120, 512, 784, 1, COLOUR_BOX));
        EXPECT_TRUE(ws.all(120, 512, 1, 240, COLOUR_BOX));
        EXPECT_TRUE(ws.all(903, 512, 1, 240, COLOUR_BOX));
        EXPECT_TRUE(ws.all(120, 751, 784, 1, COLOUR_BOX));
        EXPECT_FALSE(ws.is(119, 600, COLOUR_BOX));
        EXPECT_FALSE(ws.is(500, 511, COLOUR_BOX));
        EXPECT_TRUE(ws.all(850, 713, 50, 38, COLOUR_WINDOW));
        for (int r = 0; r < 4; ++r) {
            std::vector<std::string> row = labels(r);
            for (size_t c = 0; c < row.size(); ++c)
                EXPECT_EQ(label_at(ws, r, c, r + c == 0 ? COLOUR_WHITE : COLOUR_DIM), row[c])
                    << r << "," << c;
        }
        EXPECT_EQ(ws.text_at(TEXT_X, TEXT_Y, COLOUR_YELLOW), "abc");
        ws.press("1");
        ws.join();
    }
}

TEST(KeyboardEdit, OnANarrowerScreenTheBoxGrowsSoThatNoKeyWraps) {
    WidgetScreen ws(800, 600, 16);
    char buffer[33] = "";
    ws.run([&] { widgets::keyboard_edit(ws.screen(), buffer, sizeof buffer); });
    // 765 x 240 at (17, 344) in place of 560 x 240 at (120, 344).
    EXPECT_TRUE(ws.all(17, 344, 765, 1, COLOUR_BOX));
    EXPECT_TRUE(ws.all(17, 344, 1, 240, COLOUR_BOX));
    EXPECT_TRUE(ws.all(781, 344, 1, 240, COLOUR_BOX));
    EXPECT_FALSE(ws.is(16, 400, COLOUR_BOX));
    EXPECT_FALSE(ws.is(782, 400, COLOUR_BOX));
    for (int r = 0; r < 4; ++r) {
        std::vector<std::string> row = labels(r);
        for (size_t c = 0; c < row.size(); ++c)
            EXPECT_EQ(label_at(ws, r, c, r + c == 0 ? COLOUR_WHITE : COLOUR_DIM, 18, 345), row[c])
                << r << "," << c;
    }
    ws.press("1");
    ws.join();
}

GCC12_STRING_RESTRICT_BEGIN
TEST(KeyboardEdit, ArrowsWrapAlongAndAcrossRows) {
    struct Case {
        std::string keys;
        const char* lit;
    };
    const Case cases[] = {
        {"", "1"},
        {"a", "A/a"},                  // left on the first key: last key of row 3
        {"aa", "spc"},                 //
        {std::string(11, 'd'), "del"}, //
        {std::string(12, 'd'), "q"},   // right on del: first key of row 1
        {"xxxa", "enter"},             // left on z: last key of row 2
        {"ad", "1"},                   // right on A/a: back to the first key
        {"x", "q"},
        {"xxxx", "1"},                              // down from row 3 to row 0
        {"w", "z"},                                 // up from row 0 to row 3
        {"x" + std::string(11, 'd'), "="},          //
        {"x" + std::string(11, 'd') + "w", "del"},  // up on =: same column
        {"xx" + std::string(10, 'd') + "x", "A/a"}, // down on enter: row 3 is shorter
        {"xx" + std::string(10, 'd') + "w", "-"},   // up on enter: column 10 of row 1
        {"q3\x0d", "1"},                            // other keys change nothing
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        char buffer[33] = "";
        ws.run([&] { widgets::keyboard_edit(ws.screen(), buffer, sizeof buffer); });
        ws.press(c.keys);
        EXPECT_EQ(highlighted(ws), c.lit);
        ws.press("1");
        ws.join();
        EXPECT_STREQ(buffer, "");
    }
}
GCC12_STRING_RESTRICT_END

// Key paths from "1": x is xxxd, enter wa, del eleven d, A/a a; from A/a, enter is wd.
TEST(KeyboardEdit, TypingReplacesTheTextUnlessTheFirstKeyIsDelCaseOrEnter) {
    const std::string del = std::string(11, 'd') + "s";
    struct Case {
        const char* initial;
        std::string keys;
        bool accepted;     // left with enter, not pause
        const char* text;  // in the buffer
        const char* shown; // on the text line at the end
    };
    const Case cases[] = {
        // clang-format off
        {"abc", "xxxds" "aas",      true,  "x",   "x"},   // typing replaces
        {"abc", del + "wwds",       true,  "ab",  "ab"},  // del works on it
        {"abc", "as" "wds",         true,  "abC", "abC"}, // so does A/a
        {"abc", "was",              true,  "abc", ""},    // enter keeps it (the line is cleared)
        {"ab1", "as" "wds",         true,  "ab1", "ab1"}, // A/a after a digit: nothing
        {"",    "as" "d" + del + "wwds", true, "", ""},   // A/a and del on nothing
        {"abc", "xxxds" "1",        false, "x",   "x"},   // pause keeps the typing
        {"abc", "1",                false, "abc", "abc"},
        {"old", "xxs" "wwas" "wds", true,  "A",   "A"},   // a, then A/a
        {"old", "aas" "aaaas" "ddddds" "wds", true, " B", " B"}, // spc, b, A/a
        {"x",   "xxs" "s" "aw" "ss" "wwds", true, "",   ""},    // a, a, del, del
        // clang-format on
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        char buffer[33];
        strcpy(buffer, c.initial);
        const char* result = "not returned";
        ws.run([&] { result = widgets::keyboard_edit(ws.screen(), buffer, sizeof buffer); });
        ws.press(c.keys);
        ws.join();
        EXPECT_EQ(result, c.accepted ? buffer : nullptr);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(ws.text_at(TEXT_X, TEXT_Y, COLOUR_YELLOW), c.shown);
    }
}

TEST(KeyboardEdit, TheBufferSizeLimitsTheText) {
    WidgetScreen ws(1024, 768, 32);
    char buffer[33] = "abc";
    char* result = nullptr;
    ws.run([&] { result = widgets::keyboard_edit(ws.screen(), buffer, sizeof buffer); });
    ws.press(std::string(33, 's')); // "1" 33 times: the 33rd does not fit
    EXPECT_EQ(strlen(buffer), 32u);
    ws.press("was");
    ws.join();
    EXPECT_EQ(result, buffer);
    EXPECT_EQ(std::string(buffer), std::string(32, '1'));
    EXPECT_EQ(buffer[32], 0);
}

} // namespace
