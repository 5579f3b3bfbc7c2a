/*
 * Checks the text box and the menu by drawing them on a WidgetScreen and reading pixels and text
 * back in given colours. The box tests call widgets directly and compare clip bounds, cursor and
 * rows. Most menu tests start menu_run through ws.run, inspect the screen while it waits, send
 * keys with press, and read the result only after join. Two things end a menu besides a choice:
 * the pause key and the flags in frame::shared_state, which a test sets either before the call or
 * during the wait. Positions are fixed numbers for a 1024 x 768 screen with 32-pixel menu rows.
 */
#include "widgets/box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/font.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "support/widget_kit.h"

namespace {

using namespace display;
using widgetkit::WidgetScreen;

// Each entry ends in a zero byte. The explicit last \0 and the literal's own terminator together
// form an empty entry, which marks the end of the list, as menu_run gets only a pointer and no
// count.
constexpr char FIVE[] = "Browse\0Defaults\0Volume\0Network\0Information\0";
// The same entries in the same order as FIVE, so that an index serves for both; change the two
// together.
constexpr const char* FIVE_NAMES[] = {"Browse", "Defaults", "Volume", "Network", "Information"};
// The blank after \x7f matters: a hex digit there would be read as part of the escape. The one
// line break makes the help two rows, which adds 64 pixels to the height of the menu box.
constexpr const char* HELP = "Use }\x7f to navigate and OV to select.\n"
                             "Press ~ to exit menu and resume slideshow.";

// ---- box_open ----------------------------------------------------------------

TEST(BoxOpen, ClampsToTheScreenAndMakesTheInsideTheTextWindow) {
    // The first group is the request, the second the box expected on a 1024 x 768 screen. A box
    // that overhangs is shifted back rather than cut: 200 wide at x 900 lands at 1024 - 200 = 824.
    // One larger than the screen takes its full size from 0.
    struct Case {
        const char* title;
        int x, y, w, h;
        int box_x, box_y, box_w, box_h; // as drawn
        int top;                        // clip_top
    };
    const Case cases[] = {
        {nullptr, 64, 64, 896, 384, 64, 64, 896, 384, 65},
        {"Title", 64, 64, 896, 384, 64, 64, 896, 384, 100},  // 35-pixel title bar
        {nullptr, 100, 10, 2000, 100, 0, 10, 1024, 100, 11}, // too wide: whole width
        {nullptr, 900, 700, 200, 200, 824, 568, 200, 200, 569},
        {"T", 0, 0, 1024, 2000, 0, 0, 1024, 768, 36},
    };
    for (unsigned depth : {16u, 32u}) {
        WidgetScreen ws(1024, 768, depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(depth) + " bits, box at " + std::to_string(c.x));
            Screen* s = ws.screen();
            // Clears the previous case's box, so that its frame cannot be mistaken for this one's
            // in the checks inside and just outside the edges.
            fill_rect(s, 0, 0, s->width, s->height, COLOUR_BLACK);
            widgets::box_open(s, c.title, c.x, c.y, c.w, c.h);
            // Left and top are the first pixels inside the frame, while right and bottom are one
            // past the last. The first case gives 65 to 959 across, and column 959 is already the
            // frame.
            EXPECT_EQ(s->clip_left, c.box_x + 1);
            EXPECT_EQ(s->clip_right, c.box_x + c.box_w - 1);
            EXPECT_EQ(s->clip_top, c.top);
            EXPECT_EQ(s->clip_bottom, c.box_y + c.box_h - 1);
            EXPECT_EQ(s->cursor_x, s->clip_left);
            EXPECT_EQ(s->cursor_y, s->clip_top);
            EXPECT_EQ(s->text_colour, COLOUR_WHITE);
            EXPECT_EQ(s->shadow_on, 1);
            // A 1-pixel frame left, right and below; the title bar above; the inside.
            const int right = c.box_x + c.box_w - 1, bottom = c.box_y + c.box_h - 1;
            EXPECT_TRUE(ws.all(c.box_x, c.box_y, 1, c.box_h, COLOUR_BOX));
            EXPECT_TRUE(ws.all(right, c.box_y, 1, c.box_h, COLOUR_BOX));
            EXPECT_TRUE(ws.all(c.box_x, bottom, c.box_w, 1, COLOUR_BOX));
            EXPECT_TRUE(ws.all(c.box_x + 1, c.top, c.box_w - 2, bottom - c.top, COLOUR_WINDOW));
            // Samples the middle column, which the short titles at the left do not reach. With a
            // title at y 64 this is 100 - 64 = 36 rows, the frame row and 35 of title bar; without
            // one it is the frame row alone.
            EXPECT_EQ(ws.count(c.box_x + c.box_w / 2, c.box_y, 1, c.top - c.box_y, COLOUR_BOX),
                      c.top - c.box_y);
            // A box touching the screen edge has no pixel beyond it to test, hence the guards here
            // and on the right and bottom.
            if (c.box_x > 0) {
                EXPECT_FALSE(ws.is(c.box_x - 1, c.box_y + 1, COLOUR_BOX));
            }
            if (right < 1023) {
                EXPECT_FALSE(ws.is(right + 1, c.box_y + 1, COLOUR_BOX));
            }
            if (bottom < 767) {
                EXPECT_FALSE(ws.is(c.box_x + 1, bottom + 1, COLOUR_BOX));
            }
            if (c.title) {
                EXPECT_EQ(ws.text_at(c.box_x + 2, c.box_y + 2, COLOUR_WHITE), c.title);
            }
        }
    }
}

// ---- box_print ---------------------------------------------------------------

TEST(BoxPrint, BreaksAtBlanksAndMovesLinesUpWhenTheWindowIsFull) {
    WidgetScreen ws(1024, 768, 32);
    Screen* s = ws.screen();
    // A window four lines high, about 14 glyphs wide.
    widgets::box_open(s, nullptr, 64, 64, 220, 4 * s->font_height + 2);
    // Reads the four rows of the window afresh at each call, so results taken before and after a
    // print can be compared.
    auto lines = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(ws.text_at(s->clip_left, s->clip_top + i * s->font_height, COLOUR_WHITE));
        return out;
    };
    widgets::box_print(s, "one two three four");
    EXPECT_EQ(lines(), (std::vector<std::string>{"one two three", "four", "", ""}));
    // A word wider than the window breaks where it must.
    widgets::box_print(s, " WWWWWWWWWW\n");
    // Kept because the split of the ten Ws depends on glyph widths; the check after the scroll
    // reuses whatever split was found here.
    const auto wide = lines();
    EXPECT_EQ(wide[1], "four");
    // The first part must hold several glyphs: the word is broken where the row is full, not after
    // a single letter.
    EXPECT_GT(wide[2].size(), 1u);
    EXPECT_EQ(wide[2] + wide[3], "WWWWWWWWWW");
    // The line break on the last line waited: only the next text moves the lines up,
    // and the lines are printed again one higher, never over each other.
    EXPECT_EQ(lines()[0], "one two three");
    widgets::box_print(s, "five");
    EXPECT_EQ(lines(), (std::vector<std::string>{"four", wide[2], wide[3], "five"}));
    // A line held above stays where it is while those below it move.
    widgets::box_open(s, nullptr, 64, 64, 220, 4 * s->font_height + 2);
    widgets::box_print(s, "heading\n");
    // Called with the cursor already on the second row, so only the heading is held. Then a, b and
    // c fill the other three rows, and d pushes out a instead of the heading.
    widgets::box_hold_above(s);
    widgets::box_print(s, "a\nb\nc\nd");
    EXPECT_EQ(lines(), (std::vector<std::string>{"heading", "b", "c", "d"}));
}

// box_rows counts the rows box_print takes, in either font: the texts are printed into a
// window tall enough and the rows they reached compared.
TEST(BoxRows, CountsTheRowsBoxPrintTakes) {
    const char* texts[] = {
        "",
        "a",
        "a\n",
        "a\nb",
        "\n\nc",
        "one two three four",
        "one two three four five six seven",
        "  blanks   between  ",
        "WWWWWWWWWWWWWWWWWWWWWWWW",
        "ab WWWWWWWWWWWWWWWWWWWWWWWW cd",
        "Use }\x7f to navigate and OV to select.\nPress ~ to exit menu and resume slideshow.",
        ("Please verify media or select a different slideshow.\n"
         "To load new media from a CD-ROM, insert the disc and\n"),
    };
    WidgetScreen ws(1024, 768, 32);
    Screen* s = ws.screen();
    for (FontSize size : {FONT_LARGE, FONT_SMALL})
        for (int width : {220, 400, 638})
            for (const char* t : texts) {
                SCOPED_TRACE(std::string(t) + " in " + std::to_string(width) +
                             (size == FONT_SMALL ? ", small" : ", large"));
                // Must come before box_open, as the window height is worked out from the selected
                // font's height.
                font_select(s, size);
                // The extra 2 pixels are the frame, leaving exactly the width given to box_rows.
                // Twenty rows keep the text from scrolling, which would make the cursor's row
                // smaller than the number of rows used.
                widgets::box_open(s, nullptr, 0, 0, width + 2, 20 * s->font_height + 2);
                widgets::box_print(s, t);
                // The row of the cursor, or of the last line when a line break ended the text.
                const std::string text = t;
                // For "a\nb" the cursor is one row down, giving 2. For "a\n" it is also one row
                // down, but nothing stands there, so the next line takes one off. An empty text
                // still counts as one row.
                int printed = (s->cursor_y - s->clip_top) / s->font_height + 1;
                if (!text.empty() && text.back() == '\n') --printed;
                EXPECT_EQ(widgets::box_rows(s, t, width), std::max(printed, 1));
            }
    font_select(s, FONT_LARGE);
}

// ---- menu_run geometry ---------------------------------------------------------

TEST(MenuRun, FiveEntriesWithHelpOn1024x768) {
    for (unsigned depth : {16u, 32u}) {
        SCOPED_TRACE(depth);
        WidgetScreen ws(1024, 768, depth);
        int choice = -2;
        // The -2 set above is a value no test expects, so a result that was never stored fails the
        // final check.
        ws.run([&] { choice = widgets::menu_run(ws.screen(), "Orvela Main Menu", FIVE, HELP, 1); });
        // Box at (64, 120) of 896 x 288: frame, 35-pixel title bar, inside from y 156.
        EXPECT_TRUE(ws.all(64, 120, 1, 288, COLOUR_BOX));
        EXPECT_TRUE(ws.all(959, 120, 1, 288, COLOUR_BOX));
        EXPECT_TRUE(ws.all(64, 407, 896, 1, COLOUR_BOX));
        // The 36 rows are the top frame line and the 35-pixel title bar, which share one colour.
        EXPECT_TRUE(ws.all(600, 120, 359, 36, COLOUR_BOX)); // right of the title
        EXPECT_TRUE(ws.all(900, 156, 58, 251, COLOUR_WINDOW));
        EXPECT_FALSE(ws.is(63, 200, COLOUR_BOX));
        EXPECT_FALSE(ws.is(960, 200, COLOUR_BOX));
        EXPECT_FALSE(ws.is(500, 408, COLOUR_BOX));
        EXPECT_FALSE(ws.is(500, 119, COLOUR_BOX));
        EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Orvela Main Menu");
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ws.text_at(65, 156 + 32 * i, i == 0 ? COLOUR_WHITE : COLOUR_DIM),
                      FIVE_NAMES[i]);
        EXPECT_EQ(ws.text_at(65, 342, COLOUR_YELLOW), "Use }\x7f to navigate and OV to select.");
        EXPECT_EQ(ws.text_at(65, 374, COLOUR_YELLOW), "Press ~ to exit menu and resume slideshow.");
        ws.press("s");
        ws.join();
        EXPECT_EQ(choice, 0);
    }
}

// Five entries and two further lines make 7 * 32 = 224 pixels; the two help rows bring that to
// 288. The top stays at y 120 either way, so only the bottom edge moves, from 407 to 343.
TEST(MenuRun, WithoutHelpTheBoxIsTwoLinesShorter) {
    WidgetScreen ws(1024, 768, 32);
    int choice = -2;
    ws.run([&] { choice = widgets::menu_run(ws.screen(), "Menu", FIVE, nullptr, 0); });
    EXPECT_TRUE(ws.all(64, 343, 896, 1, COLOUR_BOX)); // 896 x 224
    EXPECT_TRUE(ws.all(65, 316, 894, 27, COLOUR_WINDOW));
    EXPECT_FALSE(ws.is(500, 344, COLOUR_BOX));
    EXPECT_EQ(ws.text_at(65, 284, COLOUR_DIM), "Information");
    ws.press("1");
    ws.join();
    EXPECT_EQ(choice, -1);
}

// ---- menu_run keys -------------------------------------------------------------

TEST(MenuRun, KeysMoveWrapChooseAndLeave) {
    struct Case {
        const char* keys; // the last one ends the menu
        int choice;
        int lit; // entry left highlighted
    };
    // Selection wraps at both ends. In "xwwxs" it goes 0, 1, 0, 4, 0 and is then chosen, giving 0.
    const Case cases[] = {
        {"s", 0, 0},      {"xxxs", 3, 3},  {"ws", 4, 4},     // up on the first selects the last
        {"as", 4, 4},     {"dddds", 4, 4}, {"ddddds", 0, 0}, // right on the last selects the first
        {"xxxxxs", 0, 0}, {"xwwxs", 0, 0}, {"q3\x7fxs", 1, 1}, // other keys do nothing
        {"1", -1, 0}, // pause leaves whichever entry is highlighted
        {"xxx1", -1, 3},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        int choice = -2;
        ws.run([&] { choice = widgets::menu_run(ws.screen(), "Menu", FIVE, HELP, 0); });
        ws.press(c.keys);
        ws.join();
        EXPECT_EQ(choice, c.choice);
        // The menu has returned by now but its box is still on the screen, so the entry left lit
        // can be read.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ws.text_at(65, 156 + 32 * i, i == c.lit ? COLOUR_WHITE : COLOUR_DIM),
                      FIVE_NAMES[i]);
    }
}

// A pixel of entry i's glyphs (not shadow) in colour.
bool ink_of(const WidgetScreen& ws, int i, uint32_t colour, int* x, int* y) {
    // Scans the 32 rows of entry i for the first exact match in colour. When none is found, x and
    // y are left unset, so callers must test the result before using them.
    for (int yy = 156 + 32 * i; yy < 188 + 32 * i; ++yy)
        for (int xx = 65; xx < 300; ++xx)
            if (ws.is(xx, yy, colour)) {
                *x = xx;
                *y = yy;
                return true;
            }
    return false;
}

TEST(MenuRun, OnlyTheTwoChangedEntriesAreDrawnAgain) {
    WidgetScreen ws(1024, 768, 32);
    int choice = -2;
    ws.run([&] { choice = widgets::menu_run(ws.screen(), "Menu", FIVE, nullptr, 0); });
    // Mark a glyph pixel of entries 0, 1 and 3; a reprint paints its marker over.
    int x[5], y[5];
    for (int i : {0, 1, 3}) {
        ASSERT_TRUE(ink_of(ws, i, i == 0 ? COLOUR_WHITE : COLOUR_DIM, &x[i], &y[i]));
        // Written straight to video memory, past the drawing code. The index holds only for a
        // 32-bit screen with 1024 pixels to a row, as created above.
        static_cast<uint32_t*>(ws.screen()->video_mem)[y[i] * 1024 + x[i]] = COLOUR_RED;
    }
    // Moves from entry 0 to 1. Both are printed again in their new colours, which covers the red
    // marks; entry 3 is not involved and must keep its mark.
    ws.press("x");
    EXPECT_TRUE(ws.is(x[0], y[0], COLOUR_DIM));
    EXPECT_TRUE(ws.is(x[1], y[1], COLOUR_WHITE));
    EXPECT_TRUE(ws.is(x[3], y[3], COLOUR_RED));
    ws.press("q"); // an ignored key draws nothing
    EXPECT_TRUE(ws.is(x[3], y[3], COLOUR_RED));
    ws.press("s");
    ws.join();
    EXPECT_EQ(choice, 1);
}

// With no entries the box is 64 pixels high, from y 120 to 183. Moving and selecting must cope
// with a count of zero, and the result is -1, never an index.
TEST(MenuRun, AnEmptyListOffersNoChoice) {
    WidgetScreen ws(1024, 768, 32);
    int choice = -2;
    ws.run([&] { choice = widgets::menu_run(ws.screen(), "Empty", "", nullptr, 0); });
    EXPECT_TRUE(ws.all(64, 183, 896, 1, COLOUR_BOX)); // two lines high
    ws.press("xws");
    ws.join();
    EXPECT_EQ(choice, -1);
}

// ---- menu_run and the shared flags ---------------------------------------------------

TEST(MenuRun, AFlagSetBeforeDrawsBoxAndHelpButNoEntryAndReturnsAtOnce) {
    struct Case {
        uint8_t restart, disc;
        int stop_on_disc;
    };
    // A restart request ends the menu whatever stop_on_disc says; a disc does so only when
    // stop_on_disc is set.
    const Case cases[] = {{1, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}};
    for (const Case& c : cases) {
        // The casts make the flags print as numbers; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(c.restart) << int(c.disc) << c.stop_on_disc);
        WidgetScreen ws(1024, 768, 16);
        frame::shared_state->restart_requested = c.restart;
        frame::shared_state->disc_present = c.disc;
        // The counter runs on from earlier waits, so only its change tells whether this call
        // waited.
        const unsigned waits = input::key_waits();
        input::key_push(input::KEY_SELECT); // would be taken by a wait
        // Called directly, not through ws.run, because it has to return without waiting. The
        // select key pushed above must still be in the queue afterwards.
        const int choice = widgets::menu_run(ws.screen(), "Menu", FIVE, HELP, c.stop_on_disc);
        EXPECT_EQ(choice, -1);
        EXPECT_EQ(input::key_waits(), waits);
        EXPECT_EQ(input::key_count(), 1);
        EXPECT_EQ(ws.text_at(65, 342, COLOUR_YELLOW), "Use }\x7f to navigate and OV to select.");
        // This area is the five entry rows, y 156 to 315; neither entry colour may appear there,
        // though the help below is drawn.
        EXPECT_EQ(ws.count(65, 156, 894, 160, COLOUR_WHITE), 0);
        EXPECT_EQ(ws.count(65, 156, 894, 160, COLOUR_DIM), 0);
    }
}

TEST(MenuRun, ADiscIsIgnoredUnlessAskedFor) {
    WidgetScreen ws(1024, 768, 32);
    frame::shared_state->disc_present = 1;
    int choice = -2;
    ws.run([&] { choice = widgets::menu_run(ws.screen(), "New CD inserted", FIVE, HELP, 0); });
    // With the disc flag already set, the menu must still be waiting here; the keys that follow
    // then choose entry 1.
    EXPECT_FALSE(ws.finished());
    ws.press("xs");
    ws.join();
    EXPECT_EQ(choice, 1);
}

TEST(MenuRun, AFlagSetWhileWaitingEndsTheMenuWithoutAKey) {
    // The flags are atomic because the test sets one while the menu is running.
    struct Case {
        std::atomic<uint8_t>* flag;
        int stop_on_disc;
    };
    const Case cases[] = {{&frame::shared_state->restart_requested, 0},
                          {&frame::shared_state->disc_present, 1}};
    for (const Case& c : cases) {
        WidgetScreen ws(1024, 768, 32);
        int choice = -2;
        ws.run(
            [&] { choice = widgets::menu_run(ws.screen(), "Menu", FIVE, HELP, c.stop_on_disc); });
        // Moves to entry 1 first, so the last check can tell that the moved highlight is still on
        // screen after the flag, with no further key, has ended the menu.
        ws.press("x");
        *c.flag = 1;
        ws.join();
        EXPECT_EQ(choice, -1);
        EXPECT_EQ(ws.text_at(65, 188, COLOUR_WHITE), "Defaults"); // the box stays
    }
}

} // namespace
