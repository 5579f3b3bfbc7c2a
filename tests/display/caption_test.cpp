/*
 * Draws captions and clocks on test screens and judges them by their pixels: the text read back,
 * its contrast with what lies behind it, and what changed around it. A test first fills the back
 * buffer with one flat colour. A caption goes into that buffer and shows after screen_flip; the
 * clock is drawn after the flip, so the back buffer stays the reference for what clock_draw may
 * change and clock_erase must bring back. The functions that only build text are checked as tables
 * of input and expected string.
 */
#include "display/caption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "display/draw.h"
#include "display/font.h"
#include "display/transition.h"
#include "support/widget_kit.h"

namespace {

using namespace display;
using widgetkit::WidgetScreen;

struct Shot {
    int w, h;
    unsigned depth;
};
constexpr Shot SHOTS[] = {{640, 480, 16}, {1024, 768, 24}};
// A sunny sky and a night scene: the band must carry the text over both.
constexpr uint32_t BRIGHT = 0xF4F0E8, DARK = 0x0C1018;

void paint_back(Screen* s, uint32_t colour) {
    const uint32_t p = pixel_of(s, colour);
    // Counts pixels, not bytes, and by line_pixels: with width * height the last lines would stay
    // unpainted where a line in memory is longer than the screen is wide.
    const size_t n = static_cast<size_t>(s->line_pixels) * s->height;
    if (s->depth == 16)
        std::fill_n(static_cast<uint16_t*>(s->back_buf), n, static_cast<uint16_t>(p));
    else
        std::fill_n(static_cast<uint32_t*>(s->back_buf), n, p);
}

uint32_t back_raw(const Screen* s, int x, int y) {
    const size_t i = static_cast<size_t>(y) * s->line_pixels + x;
    return s->depth == 16 ? static_cast<const uint16_t*>(s->back_buf)[i]
                          : static_cast<const uint32_t*>(s->back_buf)[i];
}

// 0xRRGGBB as a person sees a raw pixel (RGB565 widened).
uint32_t seen(const Screen* s, uint32_t raw) {
    if (s->depth != 16) return raw & 0xFFFFFF;
    const uint32_t r = raw >> 11 & 0x1F, g = raw >> 5 & 0x3F, b = raw & 0x1F;
    // The top bits are repeated below so that full scale stays full scale: red 31 gives 248 | 7 =
    // 255 and green 63 gives 252 | 3 = 255, where a plain shift would stop at 248 and 252.
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Relative luminance and contrast ratio as legibility guidelines define them.
double luminance(uint32_t rgb) {
    auto lin = [](uint32_t c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(rgb >> 16 & 0xFF) + 0.7152 * lin(rgb >> 8 & 0xFF) +
           0.0722 * lin(rgb & 0xFF);
}
double contrast(uint32_t a, uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    // Takes the two colours in either order. White on black gives 1.05 / 0.05 = 21, the highest
    // ratio there is; the 0.05 keeps black from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The white text of the rectangle against the brightest of its other pixels: the band's
// background where the picture shows through it.
double text_contrast(const WidgetScreen& ws, const Rect& r) {
    const Screen* s = ws.screen();
    // Starts at black so that the first brighter pixel replaces it. The brightest background is
    // the worst case for white text: if that one passes, the darker pixels do too.
    uint32_t background = 0;
    bool text = false;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const uint32_t raw = ws.pixel(x, y);
            if (raw == ws.raw(COLOUR_WHITE)) {
                text = true;
                continue;
            }
            if (luminance(seen(s, raw)) > luminance(background)) background = seen(s, raw);
        }
    // Without text a dark band would still give a high ratio, so missing text has to fail here.
    EXPECT_TRUE(text) << "no text on the band";
    return contrast(0xFFFFFF, background);
}

// The text in white found on some line of the rectangle, read from x.
std::string text_in(const WidgetScreen& ws, const Rect& r, int x) {
    // Tries each y that leaves room for the full font height, so the caller has to know x exactly
    // but not the row. A rectangle lower than the font gives the empty string.
    for (int y = r.y; y + ws.screen()->font_height <= r.y + r.h; ++y) {
        const std::string t = ws.text_at(x, y, COLOUR_WHITE);
        if (!t.empty()) return t;
    }
    return "";
}

// Pixels of the screen that differ from the back buffer outside r.
int changed_outside(const WidgetScreen& ws, const Rect& r) {
    const Screen* s = ws.screen();
    int n = 0;
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) {
            // The rectangle is half open: x = r.x is inside, x = r.x + r.w is not. The count needs
            // a flip of the same back buffer first, or the picture itself would differ.
            const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            if (!inside && ws.pixel(x, y) != back_raw(s, x, y)) ++n;
        }
    return n;
}

TEST(CaptionText, DateAndFolderAsAskedAndOnlyWhatIsKnown) {
    const PictureDate march{2019, 3, 7};
    const PictureDate none{};
    struct Case {
        int parts;
        PictureDate taken;
        const char* folder;
        const char* want;
    };
    // The separator stands only between two parts that are both there, and month 13 counts as no
    // date. The folder is taken byte by byte: the two bytes of é give two question marks, and with
    // }, 0x7F and the line end that makes five after the c.
    const Case cases[] = {
        {CAPTION_PART_DATE | CAPTION_PART_FOLDER, march, "garden", "7 Mar 2019 - garden"},
        {CAPTION_PART_DATE | CAPTION_PART_FOLDER, none, "garden", "garden"},
        {CAPTION_PART_DATE | CAPTION_PART_FOLDER, march, "", "7 Mar 2019"},
        {CAPTION_PART_DATE, march, "garden", "7 Mar 2019"},
        {CAPTION_PART_DATE, none, "garden", ""},
        {CAPTION_PART_FOLDER, march, "garden", "garden"},
        {CAPTION_PART_DATE, PictureDate{2024, 12, 31}, "", "31 Dec 2024"},
        {CAPTION_PART_DATE, PictureDate{2024, 13, 1}, "", ""},
        {0, march, "garden", ""},
        // Symbols the font would draw as buttons, and bytes it cannot draw.
        {CAPTION_PART_FOLDER, none, "a~b{c}\x7f\xc3\xa9\n", "a?b?c?????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        char out[128];
        EXPECT_EQ(caption_text(c.parts, c.taken, c.folder, out, sizeof out), 0);
        EXPECT_STREQ(out, c.want);
    }
    char small[8];
    // "7 Mar 2019" needs 11 bytes with its closing zero, and the call refuses rather than cutting
    // it to 8.
    EXPECT_EQ(caption_text(CAPTION_PART_DATE, march, "", small, sizeof small), -1);
}

TEST(Caption, LegibleOnATranslucentBandAtEitherEdgeAtEverySizeAndDepth) {
    const char* text = "7 Mar 2019 - garden";
    for (const Shot& shot : SHOTS)
        for (uint32_t picture : {BRIGHT, DARK})
            for (bool top : {false, true}) {
                SCOPED_TRACE(std::to_string(shot.w) + "x" + std::to_string(shot.h) + "x" +
                             std::to_string(shot.depth) +
                             (picture == BRIGHT ? " bright" : " dark") +
                             (top ? " top" : " bottom"));
                WidgetScreen ws(shot.w, shot.h, shot.depth);
                Screen* s = ws.screen();
                paint_back(s, picture);
                caption_draw(s, text, top);
                screen_flip(s); // as a transition brings the picture on screen
                const int bh = caption_band_height(s);
                const Rect band{0, top ? 0 : shot.h - bh, shot.w, bh};
                EXPECT_EQ(text_in(ws, band, CAPTION_MARGIN), text);
                // 4.5 to 1 is the least contrast WCAG asks of ordinary text at level AA.
                EXPECT_GE(text_contrast(ws, band), 4.5);
                // The picture shows through the band, darkened; nothing else changed.
                const uint32_t under = seen(s, ws.pixel(shot.w - 2, band.y + 1));
                // The picture's colour takes the same trip through raw and back as the sampled
                // pixel, so RGB565 rounding cannot make the two differ. The sample sits near the
                // right end, beyond this short text.
                const uint32_t plain = seen(s, ws.raw(picture));
                EXPECT_LT(luminance(under), luminance(plain));
                // Only the bright picture can prove the band translucent: darkened, it must stay
                // above a dark grey, while the night colour lies below that grey from the start.
                if (picture == BRIGHT) {
                    EXPECT_GT(luminance(under), luminance(0x202020));
                }
                EXPECT_EQ(ws.count(0, top ? bh : 0, shot.w, shot.h - bh, picture),
                          shot.w * (shot.h - bh));
            }
}

TEST(Caption, ALongLineIsCutWithAnEllipsisAndAnEmptyOneDrawsNothing) {
    WidgetScreen ws(640, 480, 16);
    Screen* s = ws.screen();
    paint_back(s, BRIGHT);
    // At 19 pixels a w the name is 2280 pixels long in the large font, and 1560 at 13 in the small
    // one, so it overflows 640 in both.
    std::string name(120, 'w');
    caption_draw(s, ("7 Mar 2019 - " + name).c_str(), false);
    screen_flip(s);
    const int bh = caption_band_height(s);
    const std::string shown = text_in(ws, Rect{0, 480 - bh, 640, bh}, CAPTION_MARGIN);
    EXPECT_TRUE(shown.starts_with("7 Mar 2019 - www")) << shown;
    EXPECT_TRUE(shown.ends_with("...")) << shown;
    EXPECT_LE(CAPTION_MARGIN + text_width(s, shown.c_str()), 640 - CAPTION_MARGIN);

    // The back buffer still holds the first caption, so it is painted anew before the empty one.
    paint_back(s, BRIGHT);
    caption_draw(s, "", false);
    screen_flip(s);
    EXPECT_TRUE(ws.all(0, 0, 640, 480, BRIGHT));
}

TEST(Clock, HhMmInEachCornerDrawnOverItsOwnRectangleOnly) {
    struct Corner {
        bool right, bottom;
    };
    for (const Shot& shot : SHOTS)
        for (uint32_t picture : {BRIGHT, DARK})
            for (Corner c : {Corner{false, false}, Corner{true, false}, Corner{false, true},
                             Corner{true, true}}) {
                SCOPED_TRACE(std::to_string(shot.w) + "x" + std::to_string(shot.depth) +
                             (picture == BRIGHT ? " bright" : " dark") +
                             (c.bottom ? " bottom" : " top") + (c.right ? " right" : " left"));
                WidgetScreen ws(shot.w, shot.h, shot.depth);
                Screen* s = ws.screen();
                paint_back(s, picture);
                // Puts the picture on screen first. The clock is then drawn on top without another
                // flip, and the comparison with the back buffer depends on that order.
                screen_flip(s);
                const Rect r = clock_rect(s, c.right, c.bottom, 0);
                ASSERT_GT(r.w, 0);
                EXPECT_EQ(c.right ? shot.w - (r.x + r.w) : r.x, CLOCK_INSET);
                EXPECT_EQ(c.bottom ? shot.h - (r.y + r.h) : r.y, CLOCK_INSET);
                clock_draw(s, r, 9, 5);
                const int x = r.x + (r.w - text_width(s, "09:05")) / 2;
                EXPECT_EQ(text_in(ws, r, x), "09:05");
                EXPECT_GE(text_contrast(ws, r), 4.5);
                EXPECT_EQ(changed_outside(ws, r), 0);
                // The next minute replaces the last whole.
                clock_draw(s, r, 23, 59);
                EXPECT_EQ(text_in(ws, r, r.x + (r.w - text_width(s, "23:59")) / 2), "23:59");
                EXPECT_EQ(changed_outside(ws, r), 0);
                clock_erase(s, r);
                EXPECT_TRUE(ws.all(0, 0, shot.w, shot.h, picture));
            }
}

TEST(Clock, StaysOffACaptionBandAtTheSameEdge) {
    WidgetScreen ws(640, 480, 16);
    Screen* s = ws.screen();
    const int bh = caption_band_height(s);
    const Rect below = clock_rect(s, true, true, bh);
    // The band's height is added to the inset, so the clock ends CLOCK_INSET above the band; the
    // top corner does the same downwards.
    EXPECT_EQ(below.y + below.h, 480 - CLOCK_INSET - bh);
    const Rect above = clock_rect(s, false, false, bh);
    EXPECT_EQ(above.y, CLOCK_INSET + bh);
    // Drawn over a captioned picture, the band under neither is touched.
    paint_back(s, BRIGHT);
    caption_draw(s, "garden", false);
    screen_flip(s);
    clock_draw(s, below, 12, 0);
    EXPECT_EQ(changed_outside(ws, below), 0);
    EXPECT_EQ(text_in(ws, Rect{0, 480 - bh, 640, bh}, CAPTION_MARGIN), "garden");
}

// ---- the picture's own words ----

TEST(CaptionWords, TheDescriptionInTheFontsCharacters) {
    struct Case {
        std::string raw;
        const char* want;
        const char* why;
    };
    // Bytes that are not proper UTF-8 are read as Latin-1: C0 AF becomes À and a macron, hence
    // "A?", and in E0 80 AF the middle byte is a control character and turns into the blank. Runs
    // of blanks shrink to one: ED A0 80 x is í, a no-break space, a control character and x, which
    // gives "i x".
    const Case cases[] = {
        {"Grandma at 80", "Grandma at 80", "plain"},
        {"  Caf\xc3\xa9 in Z\xc3\xbcrich\t\r\n ", "Cafe in Zurich",
         "UTF-8 accents, blanks trimmed"},
        {"Caf\xe9 in Z\xfcrich", "Cafe in Zurich", "Latin-1, as older cameras write"},
        {"Line one\nline two", "Line one line two", "line end"},
        {"a\x01\x02\x1b b", "a b", "control characters are a blank"},
        {"a{b}c|d~e", "a?b?c?d?e", "symbols the font draws as buttons"},
        {"\xe6\x9d\xb1\xe4\xba\xac 2019", "?? 2019", "one ? a character, not a byte"},
        {"sun \xf0\x9f\x8c\x9e!", "sun ?!", "four-byte sequence"},
        {"\xc0\xaf", "A?", "an overlong slash is no UTF-8: Latin-1"},
        {"\xe0\x80\xaf", "a ?", "nor is a three-byte one"},
        {"\xed\xa0\x80x", "i x", "a surrogate is no UTF-8 either"},
        {"ok \xc3", "ok A", "a sequence cut off"},
        {"\xc2\xa0nbsp\xc2\xa0", "nbsp", "no-break spaces"},
        {"\xc3\x97 \xc3\xb7 \xc3\x9f", "x / s", "signs among the letters"},
        {"", "", "empty"},
        {"   ", "", "only blanks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        char out[64];
        caption_words(c.raw, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    // Cut to the buffer, never past it, and never inside what it writes.
    const std::string longest(300, 'w');
    char small[10];
    caption_words(longest, small, sizeof small);
    EXPECT_STREQ(small, "wwwwwwwww");
    // Each é is two bytes in and one letter out, and the limit applies to what is written: nine
    // letters and the closing zero.
    caption_words(
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", small,
        sizeof small);
    EXPECT_STREQ(small, "eeeeeeeee");
}

TEST(CaptionText, TheDescriptionComesFirstAndOnlyWhenAsked) {
    const PictureDate march{2019, 3, 7};
    struct Case {
        int parts;
        const char* description;
        const char* want;
    };
    constexpr int TEXT = CAPTION_PART_TEXT, DATE = CAPTION_PART_DATE, FOLDER = CAPTION_PART_FOLDER;
    // The order is description, date, folder. A description of blanks alone is dropped together
    // with its separator, and the last row shows accents and button symbols replaced as
    // caption_words does it.
    const Case cases[] = {
        {TEXT, "Grandma at 80", "Grandma at 80"},
        {TEXT | DATE, "Grandma at 80", "Grandma at 80 - 7 Mar 2019"},
        {TEXT | FOLDER, "Grandma at 80", "Grandma at 80 - garden"},
        {TEXT | DATE | FOLDER, "Grandma at 80", "Grandma at 80 - 7 Mar 2019 - garden"},
        {TEXT | DATE, "", "7 Mar 2019"},
        {TEXT | DATE, "   ", "7 Mar 2019"},
        {TEXT, "", ""},
        {DATE | FOLDER, "Grandma at 80", "7 Mar 2019 - garden"},
        {TEXT, "Caf\xc3\xa9 {x}", "Cafe ?x?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        char out[128];
        EXPECT_EQ(caption_text(c.parts, march, "garden", c.description, out, sizeof out), 0);
        EXPECT_STREQ(out, c.want);
    }
    char small[8];
    // Thirteen letters do not fit in 8 bytes: unlike caption_words, the call fails instead of
    // cutting.
    EXPECT_EQ(caption_text(TEXT, march, "", "Grandma at 80", small, sizeof small), -1);
}

} // namespace
