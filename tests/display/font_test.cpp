/*
 * Checks the font's bitmap strip and width table, then the functions that print with them. The
 * small helpers read single bits out of the strip and measure where a glyph has ink, which pins
 * down the shapes on their own. The printing tests copy the screen's pixels before drawing, stamp
 * the expected glyphs into the copy with the same helpers, and ask for an exact match with what
 * text_print or glyph_draw left on the screen. Cursor positions are worked out by hand from the
 * width table.
 */
#include "display/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/font_data.h"
#include "memory_screen.h"

namespace {

using namespace display;

// ---- the font tables ---------------------------------------------------------------

// Advance widths of codes 0x20-0x81 as the frame's texts are laid out with them.
constexpr int WIDTH_ROWS[][17] = {
    // first code, then the widths of the 16 codes from it
    {0x20, 16, 8, 13, 26, 21, 24, 23, 11, 11, 11, 19, 19, 14, 19, 11, 16},
    {0x30, 19, 18, 18, 18, 19, 19, 18, 19, 19, 21, 13, 13, 19, 18, 17, 17},
    {0x40, 28, 23, 18, 20, 21, 18, 19, 21, 21, 17, 21, 19, 16, 28, 23, 24},
    {0x50, 16, 26, 19, 20, 22, 22, 22, 28, 22, 19, 23, 11, 18, 12, 15, 21},
    {0x60, 17, 17, 18, 16, 18, 16, 16, 18, 18, 8, 16, 17, 8, 23, 16, 17},
    {0x70, 16, 16, 15, 15, 15, 15, 16, 19, 18, 17, 18, 18, 31, 18, 24, 20},
    {0x80, 23, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

TEST(FontTables, WidthsAreTheLayoutWidths) {
    for (const auto& row : WIDTH_ROWS)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(font_widths_table[row[0] - 0x20 + i], row[1 + i]) << std::hex << row[0] + i;
    int sum = 0;
    for (uint8_t w : font_widths_table) sum += w;
    EXPECT_EQ(sum, 1794); // two columns more than the strip: 0x81 is cut
}

int strip_start(int code) {
    // Glyphs stand side by side in the strip, so each begins where the widths before it end: 0x20
    // at 0, 0x21 at 16, 0x22 at 16 + 8 = 24.
    int x = 0;
    for (int c = 0x20; c < code; ++c) x += font_widths_table[c - 0x20];
    return x;
}

bool strip_bit(int x, int row) {
    // Without this a column past the end would be read from the next row: x = 1792 is byte 224,
    // the first of the row below. The last two columns of 0x81 need it.
    if (x >= 1792) return false;
    // A row is 224 bytes and the leftmost pixel is the highest bit: x = 10 is byte 1 with the mask
    // 0x80 >> 2 = 0x20.
    return font_strip[row * 224 + x / 8] & (0x80 >> (x % 8));
}

bool glyph_bit(int code, int k, int row) {
    return strip_bit(strip_start(code) + k, row);
}

struct Ink {
    // The start values lie outside any glyph, so the first inked pixel replaces all four; a blank
    // glyph keeps right = -1, which the test of the space relies on. The bounds are inclusive.
    int top = 99, bottom = -1, left = 99, right = -1;
};

Ink ink_of(int code) {
    Ink ink;
    for (int r = 0; r < 32; ++r)
        for (int k = 0; k < font_widths_table[code - 0x20]; ++k)
            if (glyph_bit(code, k, r)) {
                ink.top = std::min(ink.top, r);
                ink.bottom = std::max(ink.bottom, r);
                ink.left = std::min(ink.left, k);
                ink.right = std::max(ink.right, k);
            }
    return ink;
}

TEST(FontStrip, GlyphsStandOnTheirRows) {
    struct Rows {
        const char* chars;
        int top, bottom;
    };
    // Row 23 is the baseline. Q and J are in the first list, so neither may reach below it, while
    // the small letters with tails go down to row 30.
    const Rows cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 2, 23},
        {"acemnorsuvwxz", 9, 23},
        {"bdhkl", 2, 23},
        {"gpqy", 9, 30},
        {"()[]", 1, 28},
    };
    for (const Rows& c : cases)
        for (const char* p = c.chars; *p; ++p) {
            const Ink ink = ink_of(*p);
            EXPECT_EQ(ink.top, c.top) << *p;
            EXPECT_EQ(ink.bottom, c.bottom) << *p;
        }
}

TEST(FontStrip, OnlyDescendersAndBracketsReachBelowTheBaseline) {
    // The pause symbol is listed because its bars end on row 24, one below the baseline. The space
    // passes without being listed, its bottom being -1.
    const std::string below = "gjpqy,;_()[]~";
    for (int code = 0x20; code <= 0x81; ++code) {
        if (below.find(static_cast<char>(code)) != std::string::npos) continue;
        EXPECT_LE(ink_of(code).bottom, 23) << std::hex << code;
    }
}

TEST(FontStrip, EveryGlyphHasInkAndBlankSpacingOnTheRight) {
    EXPECT_EQ(ink_of(' ').right, -1);
    // For a glyph 23 wide the last column allowed to hold ink is 20, which leaves 21 and 22 blank.
    // For 0x81 those two columns lie past the strip, where strip_bit answers blank.
    for (int code = 0x21; code <= 0x81; ++code) {
        const Ink ink = ink_of(code);
        EXPECT_GE(ink.right, 0) << std::hex << code;
        // Two blank columns keep neighbours apart (0x81's last two are off the strip).
        EXPECT_LE(ink.right, font_widths_table[code - 0x20] - 3) << std::hex << code;
    }
}

TEST(FontStrip, StrokesAreHeavy) {
    // The stems of l and I and the bars of H are about 4 pixels thick.
    auto run_at_row = [](int code, int row) {
        int best = 0, run = 0;
        for (int k = 0; k < font_widths_table[code - 0x20]; ++k) {
            run = glyph_bit(code, k, row) ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    };
    // Row 16 has to miss the crossbar of H, which would join the two stems into one run far above
    // 5.
    for (int code : {'l', 'I', 'H', 'n'}) {
        EXPECT_GE(run_at_row(code, 16), 4) << static_cast<char>(code);
        EXPECT_LE(run_at_row(code, 16), 5) << static_cast<char>(code);
    }
}

TEST(FontStrip, TrianglesPointLeftAndRight) {
    for (int code : {0x7D, 0x7F}) {
        const Ink ink = ink_of(code);
        EXPECT_EQ(ink.top, 8);
        EXPECT_EQ(ink.bottom, 23);
        EXPECT_EQ(ink.right - ink.left + 1, 8);
        // Solid columns whose height grows away from the tip.
        int last = 0;
        for (int j = 0; j < 8; ++j) {
            // j counts from the tip: the left edge for 0x7D, which points left, and the right edge
            // for 0x7F. Heights must grow at each step and end at 16, the full run of rows 8 to
            // 23.
            const int k = code == 0x7D ? ink.left + j : ink.right - j;
            int h = 0;
            for (int r = 8; r <= 23; ++r) h += glyph_bit(code, k, r);
            EXPECT_GT(h, last) << std::hex << code << " column " << k;
            last = h;
        }
        EXPECT_EQ(last, 16);
    }
}

TEST(FontStrip, PauseIsTwoBarsWithAGap) {
    const Ink ink = ink_of('~');
    EXPECT_EQ(ink.top, 8);
    EXPECT_EQ(ink.bottom, 24);
    for (int r = 8; r <= 24; ++r)
        for (int k = ink.left; k <= ink.right; ++k) {
            // Columns 0 to 4 and 8 to 12 are the bars and 5 to 7 the gap, 13 in all.
            const bool bar = k - ink.left < 5 || k - ink.left >= 8;
            EXPECT_EQ(glyph_bit('~', k, r), bar) << "row " << r << " column " << k;
        }
    EXPECT_EQ(ink.right - ink.left + 1, 13);
}

TEST(FontStrip, HalfFilledCircle) {
    const Ink ink = ink_of('|');
    EXPECT_EQ(ink.right - ink.left + 1, 20);
    EXPECT_EQ(ink.bottom - ink.top + 1, 20);
    // With 20 rows there are two middle ones, and mid is the upper. centre is the first column of
    // the right half: ink from 0 to 19 would give 10.
    const int mid = (ink.top + ink.bottom) / 2, centre = (ink.left + ink.right + 1) / 2;
    for (int k = centre; k <= ink.right; ++k) EXPECT_TRUE(glyph_bit('|', k, mid)) << k;
    EXPECT_FALSE(glyph_bit('|', centre - 3, mid)); // the left half is an outline
    EXPECT_TRUE(glyph_bit('|', ink.left, mid));
}

// ---- printing ----------------------------------------------------------------------

constexpr uint32_t BACKGROUND = 0x123456;

// The raw pixels expected after drawing, starting from a copy of the screen's.
struct Expected {
    int width, height;
    std::vector<uint32_t> pixels;
    // Writes the set bits alone, so the background stays under the clear ones, and a later stamp
    // covers an earlier one: the shadow has to be stamped first. It neither wraps nor moves a
    // cursor; the test gives the positions, which keeps the expectation independent of text_print.
    void stamp(int code, int x, int y, uint32_t raw) {
        for (int r = 0; r < 32; ++r)
            for (int k = 0; k < font_widths_table[code - 0x20]; ++k) {
                const int px = x + k, py = y + r;
                // The same cut at the edges that the drawing code has to make; without it a glyph
                // over the right edge would go on at the start of the next line.
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                if (glyph_bit(code, k, r)) pixels[static_cast<size_t>(py) * width + px] = raw;
            }
    }
};

Expected expect_from(const MemoryScreen& m) {
    // Has to be called before drawing, as the copy holds what the screen shows at that moment.
    return {m.s.width, m.s.height, m.pixels()};
}

struct DepthCase {
    unsigned depth;
    uint32_t text_colour;
    uint32_t text_raw, background_raw;
};
// RGB565 drops the low bits of each channel: 0x123456 gives red 2, green 13 and blue 10, so 0x1000
// + 0x1A0 + 0xA = 0x11AA. At 24 and 32 bits the colour is its own raw value.
const DepthCase DEPTHS[] = {
    {16, COLOUR_WHITE, 0xFFFF, 0x11AA},
    {16, COLOUR_WINDOW, 0x2109, 0x11AA},
    {24, COLOUR_WHITE, 0xFFFFFF, BACKGROUND},
    {32, COLOUR_WINDOW, 0x20204F, BACKGROUND},
};

TEST(TextPrint, DrawsShadowThenGlyphAndAdvances) {
    for (const DepthCase& d : DEPTHS) {
        MemoryScreen m(1024, 768, d.depth, d.background_raw);
        m.s.text_colour = d.text_colour;
        Expected want = expect_from(m);
        want.stamp('A', 3, 3, 0); // black shadow first, the glyph over it
        want.stamp('A', 0, 0, d.text_raw);

        text_print(&m.s, "A");
        EXPECT_EQ(m.s.cursor_x, 23) << d.depth;
        EXPECT_EQ(m.s.cursor_y, 0);
        EXPECT_EQ(m.s.text_colour, d.text_colour); // restored after the shadow pass
        EXPECT_TRUE(m.pixels() == want.pixels) << "depth " << d.depth;
        EXPECT_EQ(m.pixel(0, 0), d.background_raw); // clear bits show the background
    }
}

TEST(TextPrint, WithoutShadowDrawsOnePass) {
    MemoryScreen m(200, 100, 32, BACKGROUND);
    m.s.shadow_on = 0;
    m.s.cursor_x = 10;
    m.s.cursor_y = 20;
    Expected want = expect_from(m);
    want.stamp('W', 10, 20, 0xFFFFFF);
    want.stamp('e', 38, 20, 0xFFFFFF);
    text_print(&m.s, "We");
    EXPECT_TRUE(m.pixels() == want.pixels);
    EXPECT_EQ(m.s.cursor_x, 10 + 28 + 16);
}

TEST(TextPrint, NewlineGoesToTheWindowsLeftEdgeOneLineDown) {
    MemoryScreen m(640, 480, 32, BACKGROUND);
    m.s.clip_left = 40;
    m.s.clip_top = 30;
    m.s.clip_right = 600;
    m.s.clip_bottom = 400;
    m.s.cursor_x = 200;
    m.s.cursor_y = 50;
    // The new line is at y = 50 + 32 = 82, and clip_left replaces the old x of 200.
    Expected want = expect_from(m);
    want.stamp('A', 43, 85, 0); // the shadow line starts at clip_left + 3
    want.stamp('A', 40, 82, 0xFFFFFF);

    text_print(&m.s, "\nA");
    EXPECT_EQ(m.s.cursor_x, 63);
    EXPECT_EQ(m.s.cursor_y, 82);
    EXPECT_TRUE(m.pixels() == want.pixels);
}

TEST(TextPrint, LinePastTheBottomContinuesAtTheTop) {
    MemoryScreen m(640, 480, 16, 0);
    m.s.shadow_on = 0;
    m.s.clip_left = 10;
    m.s.clip_top = 100;
    m.s.clip_bottom = 200;
    m.s.cursor_y = 168; // the next line would start at 200, which is the bottom
    Expected want = expect_from(m);
    want.stamp('B', 10, 100, 0xFFFF);

    text_print(&m.s, "\nB");
    EXPECT_EQ(m.s.cursor_x, 10 + 18);
    EXPECT_EQ(m.s.cursor_y, 100);
    EXPECT_TRUE(m.pixels() == want.pixels);
}

TEST(TextPrint, CharacterReachingClipRightMovesToTheNextLine) {
    struct Case {
        int x;        // cursor before printing "A" (23 wide), clip_right 300
        int glyph_x;  // where it is drawn
        int glyph_y;  //
        int cursor_x; // after
    };
    // A glyph moves when x + width >= clip_right: 276 + 23 = 299 stays, 277 + 23 = 300 does not.
    // It then starts at clip_left, 32 rows lower, and leaves the cursor at 10 + 23 = 33.
    const Case cases[] = {
        {276, 276, 40, 299}, // right edge one short of clip_right: stays
        {277, 10, 72, 33},   // right edge exactly at clip_right: next line
        {290, 10, 72, 33},
    };
    for (const Case& c : cases) {
        MemoryScreen m(640, 480, 32, BACKGROUND);
        m.s.shadow_on = 0;
        m.s.clip_left = 10;
        m.s.clip_right = 300;
        m.s.cursor_x = c.x;
        m.s.cursor_y = 40;
        Expected want = expect_from(m);
        want.stamp('A', c.glyph_x, c.glyph_y, 0xFFFFFF);
        text_print(&m.s, "A");
        EXPECT_EQ(m.s.cursor_x, c.cursor_x) << c.x;
        EXPECT_EQ(m.s.cursor_y, c.glyph_y) << c.x;
        EXPECT_TRUE(m.pixels() == want.pixels) << c.x;
    }
}

TEST(TextPrint, LongTextWrapsBeforeTheCharacterThatWouldReachTheEdge) {
    MemoryScreen m(640, 480, 32);
    m.s.shadow_on = 0;
    m.s.clip_left = 5;
    m.s.clip_right = 5 + 100;
    m.s.cursor_x = 5;
    // Four A (92 pixels) fit before 105; the fifth goes to the next line.
    text_print(&m.s, "AAAAA");
    EXPECT_EQ(m.s.cursor_x, 5 + 23);
    EXPECT_EQ(m.s.cursor_y, 32);
}

TEST(TextPrint, PauseSymbolAdvances24) {
    MemoryScreen m(640, 480, 32);
    const char* text = "Press ~ to exit";
    const int before = text_width(&m.s, "Press ");
    text_print(&m.s, "Press ");
    text_print(&m.s, "~");
    // "Press " is 16 + 15 + 16 + 15 + 15 + 16 = 93 wide, so the cursor stands at 117 here.
    // Printing in three pieces has to end where the whole text, measured at once, would.
    EXPECT_EQ(m.s.cursor_x, before + 24);
    text_print(&m.s, " to exit");
    EXPECT_EQ(m.s.cursor_x, text_width(&m.s, text));
}

TEST(TextPrint, IgnoredCharactersDrawNothingAndDoNotMove) {
    MemoryScreen m(640, 480, 32, BACKGROUND);
    m.s.cursor_x = 630; // any width would wrap here
    m.s.cursor_y = 100;
    const std::vector<uint32_t> before = m.pixels();
    // Control characters other than the line end and codes above 0x81 have no glyph. Where char is
    // signed, bytes from 0x80 are negative, so they must be taken as unsigned before they index a
    // table.
    text_print(&m.s, "\x01\t\x1f\x82\x9f\xa0\xff");
    glyph_draw(&m.s, '\x85');
    EXPECT_EQ(m.s.cursor_x, 630);
    EXPECT_EQ(m.s.cursor_y, 100);
    EXPECT_TRUE(m.pixels() == before);
}

TEST(TextPrint, PixelsOffTheScreenAreSkipped) {
    struct Case {
        int x, y;
    };
    // The first position is wholly off the 640 x 480 screen, the second cuts the glyph at the top
    // left, the third at the bottom right. The cursor still moves on by the full 28.
    for (const Case& c : {Case{1010, 750}, Case{-10, -12}, Case{630, 470}}) {
        MemoryScreen m(640, 480, 16, 0);
        m.s.clip_right = 5000; // no wrapping: the glyph hangs over the edge
        m.s.clip_bottom = 5000;
        m.s.cursor_x = c.x;
        m.s.cursor_y = c.y;
        Expected want = expect_from(m);
        want.stamp('W', c.x + 3, c.y + 3, 0);
        want.stamp('W', c.x, c.y, 0xFFFF);
        text_print(&m.s, "W");
        EXPECT_EQ(m.s.cursor_x, c.x + 28);
        EXPECT_TRUE(m.pixels() == want.pixels) << c.x << "," << c.y;
    }
}

TEST(GlyphDraw, DrawsOneGlyphWithoutShadowOrWrap) {
    MemoryScreen m(640, 480, 32, BACKGROUND);
    m.s.cursor_x = 630;
    m.s.cursor_y = 10;
    m.s.text_colour = COLOUR_YELLOW;
    Expected want = expect_from(m);
    // 630 + 20 = 650 runs past the screen. text_print would wrap here; glyph_draw lets the glyph
    // be cut and moves on.
    want.stamp(0x7F, 630, 10, 0xFFFF00);
    glyph_draw(&m.s, '\x7f');
    EXPECT_EQ(m.s.cursor_x, 650);
    EXPECT_TRUE(m.pixels() == want.pixels);
}

TEST(TextWidth, SumsAdvanceWidths) {
    MemoryScreen m(1024, 768, 32);
    struct Case {
        const char* text;
        int width;
    };
    // A line end counts 0 and starts no new sum, so "A\nA" gives 46 and not the 23 of its longest
    // line. The last text is split in two because \x90b would be read as one escape.
    const Case cases[] = {
        {"Welcome", 124},
        {"Image:", 104},
        {"", 0},
        {"A\nA", 46},
        {"~", 24},
        {"\x7f\x80\x81", 20 + 23 + 21},
        {"a\x01\xa0\x90"
         "b",
         17 + 18},
    };
    for (const Case& c : cases) EXPECT_EQ(text_width(&m.s, c.text), c.width) << c.text;
    EXPECT_EQ(glyph_width(&m.s, '|'), 31);
    EXPECT_EQ(glyph_width(&m.s, '\n'), 0);
}

// ---- text state ----------------------------------------------------------------------

TEST(TextState, ResetGivesBackTheWholeScreenAndHomeKeepsTheWindow) {
    MemoryScreen m(1024, 768, 32);
    m.s.cursor_x = 300;
    m.s.clip_left = 65;
    m.s.clip_top = 70;
    m.s.clip_right = 959;
    m.s.text_colour = COLOUR_DIM;
    m.s.shadow_colour = COLOUR_BOX;
    m.s.shadow_on = 0;
    // Home puts back the cursor, the colours and the shadow but leaves the window alone; reset
    // also opens the window to the whole screen, whose right and bottom are the last column and
    // row, not the size.
    text_home(&m.s);
    EXPECT_EQ(m.s.cursor_x, 65);
    EXPECT_EQ(m.s.cursor_y, 70);
    EXPECT_EQ(m.s.clip_right, 959);
    EXPECT_EQ(m.s.text_colour, COLOUR_WHITE);
    EXPECT_EQ(m.s.shadow_colour, COLOUR_BLACK);
    EXPECT_EQ(m.s.shadow_on, 1);

    text_reset(&m.s);
    EXPECT_EQ(m.s.cursor_x, 0);
    EXPECT_EQ(m.s.cursor_y, 0);
    EXPECT_EQ(m.s.clip_left, 0);
    EXPECT_EQ(m.s.clip_right, 1023);
    EXPECT_EQ(m.s.clip_top, 0);
    EXPECT_EQ(m.s.clip_bottom, 767);
}

// ---- the small font --------------------------------------------------------------

// The small font is the large one made smaller: each glyph 11/16 as wide, 22 rows high,
// with ink where the large glyph has some (spacing kept on the right) and none where it
// has none; selecting the large font again gives back the built-in tables.
TEST(SmallFont, EveryGlyphIsTheLargeOneSmaller) {
    MemoryScreen m(640, 480, 32);
    Screen& s = m.s;
    font_select(&s, FONT_SMALL);
    ASSERT_TRUE(font_is_small(&s));
    EXPECT_EQ(s.font_height, SMALL_FONT_HEIGHT);
    const size_t pitch = s.font_strip_width / 8;
    // First column of the current glyph in the small strip. It grows by the small widths, which
    // have to match the strip's layout, or ink would be counted in a neighbour.
    int x0 = 0;
    for (int code = 0x20; code <= 0x81; ++code) {
        SCOPED_TRACE(code);
        const int large = font_widths_table[code - 0x20];
        const int small = glyph_width(&s, static_cast<char>(code));
        // Width times 11/16, rounded to the nearest: 23 becomes (506 + 16) / 32 = 16, for an exact
        // 15.8.
        EXPECT_EQ(small, (large * 22 + 16) / 32);
        int ink = 0, right = -1;
        for (int r = 0; r < s.font_height; ++r)
            for (int k = 0; k < small; ++k)
                if (s.font_bits[r * pitch + (x0 + k) / 8] & (0x80 >> ((x0 + k) % 8))) {
                    ++ink;
                    right = std::max(right, k);
                }
        if (code == ' ') {
            EXPECT_EQ(ink, 0);
        } else {
            EXPECT_GT(ink, 0);
            EXPECT_LT(right, small - 1) << "a blank column on the right";
        }
        x0 += small;
    }
    EXPECT_LE(x0, static_cast<int>(s.font_strip_width));
    // Strokes stay strokes: the stems of l and I and the bars of H, about 3 pixels thick.
    int at = 0;
    for (int code = 0x20; code <= 0x81; ++code) {
        const int small = glyph_width(&s, static_cast<char>(code));
        if (code == 'l' || code == 'I' || code == 'H') {
            int best = 0, run = 0;
            for (int k = 0; k < small; ++k) {
                // Row 11 of 22 corresponds to row 16 of 32, where the large stems are measured; 4
                // pixels there become 2.75.
                const int x = at + k, r = 11;
                run = s.font_bits[r * pitch + x / 8] & (0x80 >> (x % 8)) ? run + 1 : 0;
                best = std::max(best, run);
            }
            EXPECT_GE(best, 2) << static_cast<char>(code);
            EXPECT_LE(best, 4) << static_cast<char>(code);
        }
        at += small;
    }
    // The frame's widest lines fit a 640-pixel window in the small font.
    EXPECT_LT(text_width(&s, "Wireless LAN hardware address: 00:0F:B5:AA:BB:0C"), 638);
    font_select(&s, FONT_LARGE);
    EXPECT_FALSE(font_is_small(&s));
    // Pointers are compared, not contents: the large font must lead back to the built-in tables
    // themselves, not to a copy.
    EXPECT_EQ(s.font_bits, font_strip);
    EXPECT_EQ(s.font_widths, font_widths_table);
    EXPECT_EQ(s.font_height, 32);
    EXPECT_EQ(s.font_strip_width, 1792u);
}

} // namespace
