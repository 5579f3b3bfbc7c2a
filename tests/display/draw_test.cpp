/*
 * Draws into in-memory screens with the filling and copying routines and compares the raw pixels
 * with what the arguments call for. A MemoryScreen starts out filled with one marker value, the
 * routine runs once or twice, and then the whole video buffer is checked, so a pixel written
 * outside the expected area fails a test just as a wrong colour does. The clears are also checked
 * for the text state they leave behind, which is why those tests first move the cursor, the clip
 * edges and the shadow flag away from their defaults.
 */
#include "display/draw.h"

#include <gtest/gtest.h>

#include <vector>

#include "memory_screen.h"

namespace {

using namespace display;

// The value fits in 16 bits, so the same constant reads back unchanged from a 16-bit and from a
// 32-bit buffer.
constexpr uint32_t UNTOUCHED = 0xA5A5;

// Checks every pixel: inside [x0, x1) x [y0, y1) it is want(x, y), elsewhere UNTOUCHED.
template <typename Want>
void expect_rect(const MemoryScreen& m, int x0, int y0, int x1, int y1, Want want) {
    // Counts every bad pixel but prints the first three, so a wholly wrong screen doesn't flood
    // the log; the count is compared with 0 at the end.
    int wrong = 0;
    for (int y = 0; y < m.s.height; ++y)
        for (int x = 0; x < m.s.width; ++x) {
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            const uint32_t expected = inside ? want(x, y) : UNTOUCHED;
            if (m.pixel(x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << m.pixel(x, y)
                              << ", not " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(FillRect, EmptyRectanglesWriteNothing) {
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{0, 10}, Case{10, 0}, Case{0, 0}, Case{-5, 10}}) {
        MemoryScreen m(64, 48, 32, UNTOUCHED);
        // The return value is the requested height even when nothing is drawn: a width of -5 with
        // height 10 returns 10.
        EXPECT_EQ(fill_rect(&m.s, 5, 5, c.w, c.h, COLOUR_RED), c.h);
        // An empty expected area makes every pixel count as outside, so the colour function is
        // there for its type and isn't called.
        expect_rect(m, 0, 0, 0, 0, [](int, int) { return 0u; });
    }
}

TEST(FillRect, FillsExactlyTheRectangleInTheScreensFormat) {
    struct Case {
        unsigned depth;
        uint32_t colour, raw;
    };
    // At depth 16 a colour keeps its top 5, 6 and 5 bits: 0x007F7F gives green 0x7F >> 2 = 0x1F
    // and blue 0x7F >> 3 = 0x0F, together 0x03EF.
    const Case cases[] = {
        {16, COLOUR_BOX, 0x03EF},
        {16, COLOUR_YELLOW, 0xFFE0},
        {24, COLOUR_BOX, 0x007F7F},
        {32, 0xFF20204F, 0x20204F}, // the top byte never reaches a pixel
    };
    for (const Case& c : cases) {
        MemoryScreen m(64, 48, c.depth, UNTOUCHED);
        EXPECT_EQ(fill_rect(&m.s, 10, 20, 30, 5, c.colour), 5);
        expect_rect(m, 10, 20, 40, 25, [&](int, int) { return c.raw; });
    }
}

TEST(FillRect, PartsOffTheScreenAreLeftOut) {
    MemoryScreen m(64, 48, 16, UNTOUCHED);
    // 14 columns and 8 lines of this rectangle are on the screen, yet the result is the 100 lines
    // asked for.
    EXPECT_EQ(fill_rect(&m.s, 50, 40, 100, 100, COLOUR_WHITE), 100);
    fill_rect(&m.s, -10, -10, 12, 11, COLOUR_WHITE);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = (x >= 50 && y >= 40) || (x < 2 && y < 1);
            EXPECT_EQ(m.pixel(x, y), in ? 0xFFFFu : UNTOUCHED) << x << "," << y;
        }
}

TEST(GradientClear, BandsRunFromBlackToBlue) {
    struct Case {
        int width, height;
        unsigned depth;
        int band;
    };
    // A band is height / 256 lines, rounded down: 600 / 256 gives 2, so the bands cover 512 lines.
    const Case cases[] = {
        {1024, 768, 32, 3},
        {800, 600, 16, 2}, // 88 lines below the last band stay as they were
        {1280, 1024, 24, 4},
    };
    for (const Case& c : cases) {
        MemoryScreen m(c.width, c.height, c.depth, UNTOUCHED);
        m.s.cursor_x = 500;
        m.s.clip_left = 64;
        m.s.shadow_on = 0;
        gradient_clear(&m.s);
        expect_rect(m, 0, 0, c.width, 256 * c.band, [&](int, int y) {
            const uint32_t blue = static_cast<uint32_t>(y / c.band);
            return c.depth == 16 ? blue >> 3 : blue;
        });
        EXPECT_EQ(m.s.cursor_x, 0);
        EXPECT_EQ(m.s.clip_left, 0);
        EXPECT_EQ(m.s.clip_bottom, c.height - 1);
        EXPECT_EQ(m.s.shadow_on, 1);
    }
}

TEST(GradientClear, EndsOfA768LineScreen) {
    MemoryScreen m(1024, 768, 32, UNTOUCHED);
    gradient_clear(&m.s);
    for (int y : {0, 1, 2}) EXPECT_EQ(m.pixel(511, y), 0x000000u) << y;
    EXPECT_EQ(m.pixel(0, 3), 0x000001u);
    for (int y : {765, 766, 767}) EXPECT_EQ(m.pixel(1023, y), 0x0000FFu) << y;
}

TEST(WindowClear, FillsTheInsideOfABoxAndHomesTheText) {
    // The text window of a 896 x 384 box at (64, 64).
    MemoryScreen m(1024, 768, 16, UNTOUCHED);
    // Clip edges are exclusive for the fill: columns 65 to 958 are painted, and column 959, the
    // box's own right border (64 + 896 - 1), is left alone.
    m.s.clip_left = 65;
    m.s.clip_right = 959;
    m.s.clip_top = 65;
    m.s.clip_bottom = 447;
    m.s.cursor_x = 300;
    m.s.cursor_y = 200;
    m.s.text_colour = COLOUR_YELLOW;
    m.s.shadow_on = 0;
    window_clear(&m.s, COLOUR_WINDOW);
    expect_rect(m, 65, 65, 959, 447, [](int, int) { return 0x2109u; });
    EXPECT_EQ(m.s.cursor_x, 65);
    EXPECT_EQ(m.s.cursor_y, 65);
    EXPECT_EQ(m.s.text_colour, COLOUR_WHITE);
    EXPECT_EQ(m.s.shadow_colour, COLOUR_BLACK);
    EXPECT_EQ(m.s.shadow_on, 1);
    EXPECT_EQ(m.s.clip_right, 959); // the window stays
}

TEST(BackCopyRect, CopiesTheRectangleFromTheBackBuffer) {
    struct Case {
        unsigned depth;
        int sx, sy, w, h, dx, dy;
        int x0, y0, x1, y1; // what lands on screen
    };
    const Case cases[] = {
        {32, 0, 0, 96, 72, 500, 300, 500, 300, 596, 372}, // a thumbnail beside a list
        {16, 5, 7, 30, 20, 100, 50, 100, 50, 130, 70},
        {32, 10, 10, 96, 72, 600, 450, 600, 450, 640, 480}, // cut at the screen's corner
    };
    for (const Case& c : cases) {
        MemoryScreen m(640, 480, c.depth, UNTOUCHED);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                m.set_back(x, y, c.depth == 16 ? (x * 7 + y) & 0xFFFF : 0x010000u * y + x);
        // Raw values are copied without conversion, so the pattern may use bits above the colour
        // ones. Screen pixel (100, 50) of the second case must hold back-buffer pixel (5, 7).
        back_copy_rect(&m.s, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
        expect_rect(m, c.x0, c.y0, c.x1, c.y1,
                    [&](int x, int y) { return m.back_pixel(x - c.dx + c.sx, y - c.dy + c.sy); });
    }
}

} // namespace
