#include "display/caption.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "display/draw.h"
#include "display/font.h"
#include "platform/video.h"
#include "text/buffer.h"

namespace display {

namespace {

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* ELLIPSIS = "...";
constexpr int BAND_LINES = 12; // of the caption's band beyond the font's height
constexpr int CLOCK_LINES = 8; // of the clock's rectangle beyond the font's height
constexpr int CLOCK_PAD = 10;  // left and right of the clock's digits

// Each channel is scaled in its own bits and rounded down, so none spills into its neighbour:
// white 0xFFFF holds 31, 63, 31 and becomes 11, 23, 11.
uint16_t darker565(uint16_t p) {
    const unsigned r = (p >> 11) * BAND_KEEP_NUM / BAND_KEEP_DEN;
    const unsigned g = ((p >> 5) & 0x3F) * BAND_KEEP_NUM / BAND_KEEP_DEN;
    const unsigned b = (p & 0x1F) * BAND_KEEP_NUM / BAND_KEEP_DEN;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// Here 255 becomes 95, and the top byte comes out 0.
uint32_t darker888(uint32_t p) {
    const uint32_t r = ((p >> 16) & 0xFF) * BAND_KEEP_NUM / BAND_KEEP_DEN;
    const uint32_t g = ((p >> 8) & 0xFF) * BAND_KEEP_NUM / BAND_KEEP_DEN;
    const uint32_t b = (p & 0xFF) * BAND_KEEP_NUM / BAND_KEEP_DEN;
    return r << 16 | g << 8 | b;
}

template <typename Pixel, typename Fn>
void darken_lines(const Screen* s, void* buffer, const Rect& r, Fn darker) {
    auto* px = static_cast<Pixel*>(buffer);
    for (int j = r.y; j < r.y + r.h; ++j) {
        Pixel* line = px + static_cast<size_t>(j) * s->line_pixels + r.x;
        for (int i = 0; i < r.w; ++i) line[i] = darker(line[i]);
    }
}

// The font draws what lies between the space and 'z'; '{' to 0x7F are button symbols.
char drawable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7B ? c : '?';
}

// text cut to at most width pixels, "..." ending it where it was cut.
void fit(const Screen* s, const char* text, int width, char* out, size_t size) {
    if (text_width(s, text) <= width) {
        text::buf_copy(out, size, text);
        return;
    }
    const int room = width - text_width(s, ELLIPSIS);
    size_t n = 0;
    int w = 0;
    // Room is kept for three dots and the NUL: with 512 bytes n reaches 508 at most. A negative
    // room copies no character and leaves just the dots.
    for (; text[n] && n + 4 < size; ++n) {
        const int g = glyph_width(s, text[n]);
        if (w + g > room) break;
        w += g;
    }
    std::memcpy(out, text, n);
    text::buf_copy(out + n, size - n, ELLIPSIS);
}

// Prints text in white with its shadow at (x, y) of the back buffer.
void print_back(Screen* s, int x, int y, const char* text) {
    // text_print writes to video_mem, so a copy of the Screen with that pointer swapped redirects
    // it, and s keeps its own cursor, window and colours.
    Screen back = *s;
    back.video_mem = s->back_buf;
    text_reset(&back);
    back.cursor_x = x;
    back.cursor_y = y;
    text_print(&back, text);
}

} // namespace

void band_darken(const Screen* s, void* buffer, int x, int y, int w, int h) {
    const Rect r = rect_on_screen(s, x, y, w, h);
    if (r.w == 0) return;
    if (s->depth == 16)
        darken_lines<uint16_t>(s, buffer, r, darker565);
    else
        darken_lines<uint32_t>(s, buffer, r, darker888);
}

int caption_text(int parts, const PictureDate& taken, std::string_view folder, char* out,
                 size_t size) {
    if (text::buf_copy(out, size, "") != 0) return -1;
    int rc = 0;
    // The month is checked because it indexes MONTHS.
    const bool date =
        (parts & CAPTION_PART_DATE) && taken.year != 0 && taken.month >= 1 && taken.month <= 12;
    if (date)
        rc |=
            text::buf_format(out, size, "%d %s %d", taken.day, MONTHS[taken.month - 1], taken.year);
    if ((parts & CAPTION_PART_FOLDER) && !folder.empty()) {
        if (date) rc |= text::buf_append(out, size, " - ");
        char name[256];
        // A name over 255 bytes is shortened without counting as a failure.
        const size_t n = std::min(folder.size(), sizeof name - 1);
        for (size_t i = 0; i < n; ++i) name[i] = drawable(folder[i]);
        name[n] = '\0';
        rc |= text::buf_append(out, size, name);
    }
    return rc == 0 ? 0 : -1;
}

namespace {

// Latin-1's letters U+00C0 to U+00FF as the plain letters the font has (x and / for the
// signs of multiplication and division, which stand among them).
constexpr char LATIN1_PLAIN[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTs"
                                "aaaaaaaceeeeiiiidnooooo/ouuuuyty";

// The code point of the UTF-8 sequence at text[*i], moving *i past it; -1 for a byte that
// begins no valid sequence (an overlong form, a surrogate, beyond U+10FFFF, cut short).
long utf8_next(std::string_view t, size_t* i) {
    const auto b0 = static_cast<unsigned char>(t[*i]);
    const int n = b0 < 0x80                 ? 0
                  : b0 >= 0xC2 && b0 < 0xE0 ? 1
                  : b0 >= 0xE0 && b0 < 0xF0 ? 2
                  : b0 >= 0xF0 && b0 < 0xF5 ? 3
                                            : -1;
    if (n < 0 || *i + static_cast<size_t>(n) >= t.size() + (n == 0 ? 1 : 0)) return -1;
    long cp = n == 0 ? b0 : b0 & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(t[*i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = cp << 6 | (b & 0x3F);
    }
    constexpr long LEAST[] = {0, 0x80, 0x800, 0x10000};
    if (cp < LEAST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return -1;
    *i += static_cast<size_t>(n) + 1;
    return cp;
}

bool all_utf8(std::string_view t) {
    for (size_t i = 0; i < t.size();)
        if (utf8_next(t, &i) < 0) return false;
    return true;
}

// What the font shows for code point cp: a character, ' ' for a blank, 0 for nothing.
char plain(long cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return ' ';
    if (cp == 0xA0) return ' ';
    if (cp < 0x7F) return drawable(static_cast<char>(cp));
    if (cp >= 0xC0 && cp <= 0xFF) return LATIN1_PLAIN[cp - 0xC0];
    return '?';
}

} // namespace

void caption_words(std::string_view raw, char* out, size_t size) {
    if (size == 0) return;
    const bool utf8 = all_utf8(raw);
    size_t k = 0;
    bool blank = true; // the last character kept was a space (or none yet)
    for (size_t i = 0; i < raw.size() && k + 1 < size;) {
        long cp;
        if (utf8) {
            cp = utf8_next(raw, &i);
        } else {
            cp = static_cast<unsigned char>(raw[i]);
            ++i;
        }
        const char c = plain(cp);
        if (c == ' ' && blank) continue;
        out[k++] = c;
        blank = c == ' ';
    }
    while (k > 0 && out[k - 1] == ' ') --k;
    out[k] = '\0';
}

int caption_text(int parts, const PictureDate& taken, std::string_view folder,
                 std::string_view description, char* out, size_t size) {
    char words[PICTURE_DESCRIPTION_SIZE];
    words[0] = '\0';
    if (parts & CAPTION_PART_TEXT) caption_words(description, words, sizeof words);
    char rest[512];
    const int rc = caption_text(parts & ~CAPTION_PART_TEXT, taken, folder, rest, sizeof rest);
    if (text::buf_copy(out, size, words) != 0) return -1;
    if (words[0] && rest[0] && text::buf_append(out, size, " - ") != 0) return -1;
    if (text::buf_append(out, size, rest) != 0) return -1;
    return rc;
}

int caption_band_height(const Screen* s) {
    return s->font_height + BAND_LINES;
}

void caption_draw(Screen* s, const char* text, bool top) {
    if (!text[0]) return;
    const int h = caption_band_height(s);
    const int y = top ? 0 : s->height - h;
    band_darken(s, s->back_buf, 0, y, s->width, h);
    char line[512];
    // The font's wrap test is against the screen's last column, so one pixel more stays free.
    fit(s, text, s->width - 2 * CAPTION_MARGIN - 1, line, sizeof line);
    // With a 32-line font the band has 44 lines and the text starts 5 below its top; the shadow, 3
    // lower, ends 4 lines above the bottom.
    print_back(s, CAPTION_MARGIN, y + (h - s->font_height) / 2 - 1, line);
}

Rect clock_rect(const Screen* s, bool right, bool bottom, int band_height) {
    int digit = 0;
    // Sizing by the widest digit keeps the rectangle the same at any time of day, so one r serves
    // drawing and erasing.
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, glyph_width(s, c));
    const int w = 4 * digit + glyph_width(s, ':') + 2 * CLOCK_PAD;
    const int h = s->font_height + CLOCK_LINES;
    const int x = right ? s->width - CLOCK_INSET - w : CLOCK_INSET;
    const int y = bottom ? s->height - CLOCK_INSET - h - band_height : CLOCK_INSET + band_height;
    return rect_on_screen(s, x, y, w, h);
}

void clock_draw(Screen* s, const Rect& r, int hour, int minute) {
    if (r.w == 0) return;
    // Without this the old digits would stay and the band would darken further each time. It also
    // marks r's rows, which band_darken does not.
    back_copy_rect(s, r.x, r.y, r.w, r.h, r.x, r.y);
    band_darken(s, s->video_mem, r.x, r.y, r.w, r.h);
    char hhmm[8];
    text::buf_format(hhmm, sizeof hhmm, "%02d:%02d", hour % 24, minute % 60);
    text_reset(s);
    s->cursor_x = r.x + (r.w - text_width(s, hhmm)) / 2;
    s->cursor_y = r.y + (r.h - s->font_height) / 2 - 1;
    text_print(s, hhmm); // shadow and glyphs stay inside r
    // The caller's cursor, text window and colours are not restored; they end at the defaults.
    text_reset(s);
}

// r must be the rectangle last given to clock_draw, or part of the clock stays.
void clock_erase(Screen* s, const Rect& r) {
    if (r.w == 0) return;
    back_copy_rect(s, r.x, r.y, r.w, r.h, r.x, r.y);
}

} // namespace display
