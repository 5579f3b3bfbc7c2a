/*
 * Checks three modal editors by what they draw and what they return: a list chooser, a time editor
 * and an address editor. A test starts an editor through WidgetScreen::run, sends key characters
 * with press, reads the pixels back as text, then ends the editor with a closing key and waits in
 * join before it looks at the result. Small helpers turn the screen into short strings in which
 * "*" marks the white, selected item, so that a whole state compares in one line. Results start at
 * -2, which no case expects, so an editor that returned nothing shows up.
 */
#include "widgets/editors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "display/draw.h"
#include "support/widget_kit.h"

namespace {

using namespace display;
using widgetkit::WidgetScreen;

// ---- option_choose -------------------------------------------------------------

// A list of n entries "Entry 0", "Entry 1", ...
std::vector<char> entries(int n) {
    // Packs the names back to back, each closed by a zero, with one more zero as an empty name to
    // end the list: n = 2 gives "Entry 0", 0, "Entry 1", 0, 0. For n = 0 a lone zero remains,
    // which is the empty list.
    std::vector<char> list;
    for (int i = 0; i < n; ++i) {
        std::string e = "Entry " + std::to_string(i);
        list.insert(list.end(), e.begin(), e.end());
        list.push_back(0);
    }
    list.push_back(0);
    return list;
}

// What the chooser's nine lines show: "12*" for a white entry 12, "13" for a dim one, ""
// for an empty line. The window starts at (65, 136) on 1024 x 768.
std::vector<std::string> lines(const WidgetScreen& ws) {
    std::vector<std::string> out;
    for (int i = 0; i < 9; ++i) {
        const int y = 136 + 32 * i;
        std::string white = ws.text_at(65, y, COLOUR_WHITE), dim = ws.text_at(65, y, COLOUR_DIM);
        // White wins over dim, and substr(6) drops "Entry " to leave the number. A non-empty
        // reading shorter than six characters would make substr throw, so other list texts need
        // another helper.
        out.push_back(!white.empty() ? white.substr(6) + "*" : dim.empty() ? "" : dim.substr(6));
    }
    return out;
}

// Builds the expected counterpart of lines(): entries first to last, padded with "" to nine lines.
// shows(12, 19, 12) gives "12*", "13" up to "19" and one empty line; a lit of -1 marks none.
std::vector<std::string> shows(int first, int last, int lit) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(std::to_string(i) + (i == lit ? "*" : ""));
    out.resize(9);
    return out;
}

TEST(OptionChoose, ScrollsWithoutWrapping) {
    struct Case {
        int count, current;
        const char* keys;
        std::vector<std::string> shown; // after the keys
        int result;                     // of one more select
    };
    // The window opens with the current entry on its top line, even when that leaves a line empty
    // below, and moves one entry when the highlight would leave it. From 0, nine x reach 9 and
    // shift the window to 1..9; nine w then bring back 0..8. Here d acts like x and a like w,
    // while q and 3 do nothing.
    const Case cases[] = {
        {20, 12, "", shows(12, 19, 12), 12},
        {20, 12, "w", shows(11, 19, 11), 11},
        {20, 12, "dddddddd", shows(12, 19, 19), 19}, // at the last entry down does nothing
        {4, 3, "x", shows(0, 3, 3), 3},
        {4, 0, "w", shows(0, 3, 0), 0}, // at the first, up does nothing
        {20, 0, "xxxxxxxxx", shows(1, 9, 9), 9},
        {20, 0, "xxxxxxxxxwwwwwwwww", shows(0, 8, 0), 0},
        {20, 0, "dda", shows(0, 8, 1), 1},
        {20, -1, "", shows(0, 8, -1), -1}, // nothing highlighted, nothing chosen
        {20, -1, "x", shows(0, 8, 0), 0},
        {20, -1, "w", shows(0, 8, -1), -1},
        {20, 9, "", shows(9, 17, 9), 9},   // the current entry is always in view
        {20, 25, "", shows(0, 8, -1), -1}, // out of range: as -1
        {20, -7, "x", shows(0, 8, 0), 0},  //
        {0, -1, "xw", {"", "", "", "", "", "", "", "", ""}, -1},
        {3, 1, "q3", shows(0, 2, 1), 1},
    };
    for (unsigned depth : {16u, 32u}) {
        WidgetScreen ws(1024, 768, depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << c.count << " from "
                                            << c.current << " keys " << c.keys);
            const std::vector<char> list = entries(c.count);
            int result = -2;
            ws.run([&] { result = widgets::option_choose("Transition", list.data(), c.current); });
            ws.press(c.keys);
            // The lines must be read before "s" is sent, since that key ends the chooser. The same
            // press then shows that the highlighted entry is the one returned.
            EXPECT_EQ(lines(ws), c.shown);
            ws.press("s");
            ws.join();
            EXPECT_EQ(result, c.result);
        }
    }
}

// The far edges lie at start + size - 1: 64 + 896 - 1 = 959 and 100 + 384 - 1 = 483. Pause gives
// -1 although entry 2 is highlighted, so a caller can't tell leaving from selecting with nothing
// highlighted.
TEST(OptionChoose, BoxAtTheTopAndPauseLeaves) {
    WidgetScreen ws(1024, 768, 32);
    const std::vector<char> list = entries(3);
    int result = -2;
    ws.run([&] { result = widgets::option_choose("Scaling", list.data(), 2); });
    EXPECT_TRUE(ws.all(64, 100, 896, 1, COLOUR_BOX)); // (64, 100), 896 x 384
    EXPECT_TRUE(ws.all(64, 100, 1, 384, COLOUR_BOX));
    EXPECT_TRUE(ws.all(64, 483, 896, 1, COLOUR_BOX));
    EXPECT_TRUE(ws.all(959, 100, 1, 384, COLOUR_BOX));
    EXPECT_EQ(ws.text_at(66, 102, COLOUR_WHITE), "Scaling");
    ws.press("1");
    ws.join();
    EXPECT_EQ(result, -1);
}

// ---- time_edit -----------------------------------------------------------------

// The six digits and the units as shown on 1024 x 768: "0 5 h : 3 0 m : 0 0 s", with
// "*" after the white digit.
std::string time_shown(const WidgetScreen& ws) {
    // Digits 32 apart from x 289 (text window at 33); a unit, then 64 pixels on.
    const int y = 132;
    const int xs[6] = {289, 321, 464, 496, 644, 676};
    std::string out;
    for (int i = 0; i < 6; ++i) {
        // The width of 32 ends the reading before the next digit or unit. A digit found in neither
        // colour leaves a gap in the string, so the comparison fails instead of hiding it.
        const std::string w = ws.text_at(xs[i], y, COLOUR_WHITE, 32);
        out += w.empty() ? ws.text_at(xs[i], y, COLOUR_DIM, 32) : w + "*";
        out += " ";
        if (i == 1) out += ws.text_at(353, y, COLOUR_WHITE, 64) + " ";
        if (i == 3) out += ws.text_at(528, y, COLOUR_WHITE, 64) + " ";
    }
    return out + ws.text_at(708, y, COLOUR_WHITE, 32);
}

TEST(TimeEdit, SixDigitsWithUnits) {
    for (unsigned depth : {16u, 32u}) {
        SCOPED_TRACE(depth);
        WidgetScreen ws(1024, 768, depth);
        int result = -2;
        ws.run([&] { result = widgets::time_edit(5, "Slide Time"); });
        EXPECT_EQ(time_shown(ws), "0* 0 h : 0 0 m : 0 5 s");
        EXPECT_TRUE(ws.all(32, 64, 960, 1, COLOUR_BOX)); // (32, 64), 960 x 320
        EXPECT_TRUE(ws.all(32, 383, 960, 1, COLOUR_BOX));
        EXPECT_EQ(ws.text_at(34, 66, COLOUR_WHITE), "Slide Time");
        EXPECT_EQ(ws.text_at(33, 228, COLOUR_WHITE),
                  "Use </> to select digit of the time to change.");
        EXPECT_EQ(ws.text_at(33, 260, COLOUR_WHITE), "Up/down arrows change the highlighted item.");
        EXPECT_EQ(ws.text_at(33, 292, COLOUR_WHITE), "Press O to accept changes, Pause to cancel.");
        ws.press("ddddd");
        EXPECT_EQ(time_shown(ws), "0 0 h : 0 0 m : 0 5* s");
        ws.press("w");
        EXPECT_EQ(time_shown(ws), "0 0 h : 0 0 m : 0 6* s");
        ws.press("s");
        ws.join();
        EXPECT_EQ(result, 6);
    }
}

TEST(TimeEdit, DigitsWrapAtTheirOwnLimits) {
    struct Case {
        int seconds;
        const char* keys; // the last one ends the editor
        int result;
    };
    // d0 to d5 are worth 36000, 3600, 600, 60, 10 and 1 seconds. A digit wraps without a carry
    // into its neighbour: 5 seconds with d0 turned down from 0 to 9 gives 9 * 36000 + 5 = 324005.
    // The tens of minutes and seconds wrap at 5, the others at 9, so the longest time is 99:59:59,
    // or 359999. Start values outside 0..359999 are clamped before editing.
    const Case cases[] = {
        {5, "s", 5},
        {5, "xs", 324005},           // d0 0 down: 9
        {3000, "ddws", 0},           // tens of minutes 5 up: 0
        {0, "ddddxs", 50},           // tens of seconds 0 down: 5
        {0, "xdxdxdxdxdxs", 359999}, // every digit down from 0: the longest duration
        {359999, "ws", 35999},       // d0 9 up: 0
        {0, "aws", 1},               // left on d0 selects d5
        {0, "ddddddws", 36000},      // right on d5 selects d0
        {3661, "dws", 7261},
        {-1, "s", 0}, // held to the range
        {400000, "s", 359999},
        {754, "q3s", 754},
        {754, "wwd1", -1},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " " << c.keys);
        int result = -2;
        ws.run([&] { result = widgets::time_edit(c.seconds, "Slide Time"); });
        ws.press(c.keys);
        // result is a local that the running editor writes through a reference, so join has to
        // come before it is read and before the next case begins.
        ws.join();
        EXPECT_EQ(result, c.result);
    }
}

// ---- address_edit ----------------------------------------------------------------

// "192 . 168 . 000 . 001" with "*" after the white byte, read on 1024 x 768: text window
// from (33, 68), bytes 223 pixels apart.
std::string address_shown(const WidgetScreen& ws) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // A column of 223 pixels is a 32 pixel separator slot followed by 191 pixels for the byte.
        // The first slot is skipped, so the second column reads its dot at x 256 and its byte at
        // 288.
        const int x = 33 + i * 223;
        if (i > 0) out += ws.text_at(x, 100, COLOUR_WHITE, 32) + " ";
        const std::string w = ws.text_at(x + 32, 100, COLOUR_WHITE, 191);
        out += w.empty() ? ws.text_at(x + 32, 100, COLOUR_DIM, 191) : w + "*";
        if (i < 3) out += " ";
    }
    return out;
}

TEST(AddressEdit, FourBytesWithLeadingZeros) {
    for (unsigned depth : {16u, 32u}) {
        SCOPED_TRACE(depth);
        WidgetScreen ws(1024, 768, depth);
        std::array<uint8_t, 4> bytes = {192, 168, 0, 1};
        int result = -2;
        ws.run([&] { result = widgets::address_edit(bytes, "IP Address"); });
        EXPECT_EQ(address_shown(ws), "192* . 168 . 000 . 001");
        EXPECT_TRUE(ws.all(32, 32, 960, 1, COLOUR_BOX)); // (32, 32), 960 x 320
        EXPECT_TRUE(ws.all(32, 351, 960, 1, COLOUR_BOX));
        EXPECT_EQ(ws.text_at(33, 196, COLOUR_WHITE),
                  "Use </> to select part of the address to change.");
        ws.press("dddx");
        EXPECT_EQ(address_shown(ws), "192 . 168 . 000 . 000*");
        ws.press("x");
        EXPECT_EQ(address_shown(ws), "192 . 168 . 000 . 255*");
        ws.press("s");
        ws.join();
        // The results run opposite to time_edit's: here -1 means accepted and 0 means left with
        // pause. The address itself comes back through the array.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(bytes, (std::array<uint8_t, 4>{192, 168, 0, 255}));
    }
}

TEST(AddressEdit, KeysWrapAndEveryChangeIsKept) {
    struct Case {
        std::array<uint8_t, 4> start;
        const char* keys;
        int result;
        std::array<uint8_t, 4> end;
    };
    // Bytes wrap between 0 and 255 without touching their neighbours, and the selection wraps
    // between the first and last byte: four d return to the first, so w turns 10 into 11. Edits go
    // into the caller's array, and pause does not undo them, so a caller that wants to cancel must
    // keep its own copy.
    const Case cases[] = {
        {{10, 0, 0, 1}, "s", -1, {10, 0, 0, 1}},      {{255, 0, 0, 1}, "ws", -1, {0, 0, 0, 1}},
        {{10, 0, 0, 1}, "dx1", 0, {10, 255, 0, 1}}, // pause keeps the change
        {{10, 0, 0, 1}, "aw1", 0, {10, 0, 0, 2}},   // left on the first: the last
        {{10, 0, 0, 1}, "ddddws", -1, {11, 0, 0, 1}}, {{10, 0, 0, 1}, "q3s", -1, {10, 0, 0, 1}},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::array<uint8_t, 4> bytes = c.start;
        int result = -2;
        ws.run([&] { result = widgets::address_edit(bytes, "Gateway"); });
        ws.press(c.keys);
        ws.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bytes, c.end);
    }
}

} // namespace
