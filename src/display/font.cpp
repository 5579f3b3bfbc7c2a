#include "display/font.h"

#include "display/font_data.h"
#include "platform/video.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>

namespace display {

namespace {

// The rows one print changed, handed to the video backend once at the end.
struct Touched {
    int top = INT_MAX;
    int bottom = INT_MIN; // exclusive
    void add(int y0, int y1) {
        top = std::min(top, y0);
        bottom = std::max(bottom, y1);
    }
    void flush() const {
        if (top < bottom) platform::video_touch(top, bottom - top);
    }
};

// Entry of c in the width table, or -1 for a character the font ignores.
int glyph_index(const Screen* s, unsigned char c) {
    if (c < 0x20 || c >= 0xA0) return -1;
    const int i = c - static_cast<unsigned char>(s->font_first);
    if (i < 0 || i >= 128 || s->font_widths[i] == 0) return -1;
    return i;
}

// Sets the screen pixels under the set bits of strip columns strip_x .. strip_x + w - 1,
// with the glyph's top-left corner at the cursor. Empty strip bytes are skipped whole.
template <typename Pixel>
void blit(Screen* s, int strip_x, int w, Pixel colour, Touched* touched) {
    const int cx = s->cursor_x, cy = s->cursor_y;
    const int strip_w = static_cast<int>(s->font_strip_width);
    const int first = strip_x + std::max(0, -cx); // strip columns [first, last) are visible
    const int last = strip_x + std::min({w, s->width - cx, strip_w - strip_x});
    const int r0 = std::max(0, -cy);
    const int r1 = std::min(s->font_height, s->height - cy);
    if (first >= last || r0 >= r1) return;

    const size_t pitch = static_cast<size_t>(strip_w) / 8;
    auto* video = static_cast<Pixel*>(s->video_mem);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* bits = s->font_bits + static_cast<size_t>(r) * pitch;
        // Screen pixel of strip column b is video[line + b].
        const ptrdiff_t line = static_cast<ptrdiff_t>(cy + r) * s->line_pixels + cx - strip_x;
        for (int i = first >> 3; i <= (last - 1) >> 3; ++i) {
            unsigned byte = bits[i];
            if (byte == 0) continue;
            const int b0 = i * 8;
            if (b0 < first) byte &= 0xFFu >> (first - b0);
            if (b0 + 8 > last) byte &= (0xFFu << (b0 + 8 - last)) & 0xFFu;
            while (byte) {
                const int bit = std::countl_zero(static_cast<uint8_t>(byte));
                video[line + b0 + bit] = colour;
                byte &= ~(0x80u >> bit);
            }
        }
    }
    touched->add(cy + r0, cy + r1);
}

void draw(Screen* s, int index, Touched* touched) {
    int strip_x = 0;
    for (int i = 0; i < index; ++i) strip_x += s->font_widths[i];
    const int w = s->font_widths[index];
    const uint32_t pixel = pixel_of(s, s->text_colour);
    if (s->depth == 16)
        blit<uint16_t>(s, strip_x, w, static_cast<uint16_t>(pixel), touched);
    else
        blit<uint32_t>(s, strip_x, w, pixel, touched);
    s->cursor_x += w;
}

void new_line(Screen* s) {
    s->cursor_y += s->font_height;
    if (s->cursor_y >= s->clip_bottom) s->cursor_y = s->clip_top;
}

// One pass over the text; indent is 3 in the shadow pass, so its lines start where the
// shadow of the text's lines belongs.
void print_pass(Screen* s, const char* text, int indent, Touched* touched) {
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            s->cursor_x = s->clip_left + indent;
            new_line(s);
            continue;
        }
        const int index = glyph_index(s, c);
        if (index < 0) continue;
        if (s->cursor_x + s->font_widths[index] >= s->clip_right) {
            s->cursor_x = s->clip_left + indent;
            new_line(s);
        }
        draw(s, index, touched);
    }
}

// ---- the small font ----

constexpr int LARGE_ROWS = 32;
constexpr int LARGE_STRIP = 1792;
constexpr int SMALL_STRIP = 1240; // the small widths' sum (1230), rounded up to bytes
constexpr int SMALL_PITCH = SMALL_STRIP / 8;
// Each small pixel looks at SAMPLES x SAMPLES points of the large glyph under it, and is
// set when at least INK of them are: a little below half keeps the strokes whole.
constexpr int SAMPLES = 8;
constexpr int INK = 27;

struct SmallFont {
    uint8_t widths[128] = {};
    uint8_t strip[SMALL_FONT_HEIGHT * SMALL_PITCH] = {};
};

bool large_bit(int x, int y) {
    if (x < 0 || x >= LARGE_STRIP) return false;
    return font_strip[static_cast<size_t>(y) * (LARGE_STRIP / 8) + x / 8] & (0x80 >> (x % 8));
}

SmallFont make_small() {
    SmallFont f;
    int from = 0, to = 0;
    for (int i = 0; i < 128; ++i) {
        const int w = font_widths_table[i];
        if (w == 0) continue;
        const int sw = std::max(1, (w * SMALL_FONT_HEIGHT + LARGE_ROWS / 2) / LARGE_ROWS);
        if (to + sw > SMALL_STRIP) break;
        f.widths[i] = static_cast<uint8_t>(sw);
        for (int y = 0; y < SMALL_FONT_HEIGHT; ++y)
            for (int x = 0; x < sw; ++x) {
                int ink = 0;
                for (int j = 0; j < SAMPLES; ++j) {
                    const int ly = (2 * (y * SAMPLES + j) + 1) * LARGE_ROWS /
                                   (2 * SMALL_FONT_HEIGHT * SAMPLES);
                    for (int k = 0; k < SAMPLES; ++k) {
                        const int lx = (2 * (x * SAMPLES + k) + 1) * w / (2 * sw * SAMPLES);
                        ink += large_bit(from + lx, ly);
                    }
                }
                if (ink >= INK)
                    f.strip[static_cast<size_t>(y) * SMALL_PITCH + (to + x) / 8] |=
                        static_cast<uint8_t>(0x80 >> ((to + x) % 8));
            }
        from += w;
        to += sw;
    }
    return f;
}

const SmallFont& small_font() {
    static const SmallFont f = make_small();
    return f;
}

} // namespace

void font_select(Screen* s, FontSize size) {
    s->font_first = 0x20;
    if (size == FONT_SMALL) {
        const SmallFont& f = small_font();
        s->font_bits = f.strip;
        s->font_widths = f.widths;
        s->font_strip_width = SMALL_STRIP;
        s->font_height = SMALL_FONT_HEIGHT;
    } else {
        s->font_bits = font_strip;
        s->font_widths = font_widths_table;
        s->font_strip_width = LARGE_STRIP;
        s->font_height = LARGE_ROWS;
    }
}

bool font_is_small(const Screen* s) {
    return s->font_height == SMALL_FONT_HEIGHT;
}

void text_print(Screen* s, const char* text) {
    Touched touched;
    if (s->shadow_on) {
        const int x = s->cursor_x, y = s->cursor_y;
        const uint32_t colour = s->text_colour;
        s->text_colour = s->shadow_colour;
        s->cursor_x += 3;
        s->cursor_y += 3;
        print_pass(s, text, 3, &touched);
        s->cursor_x = x;
        s->cursor_y = y;
        s->text_colour = colour;
    }
    print_pass(s, text, 0, &touched);
    touched.flush();
}

int text_width(const Screen* s, const char* text) {
    int w = 0;
    for (const char* p = text; *p; ++p) w += glyph_width(s, *p);
    return w;
}

int glyph_width(const Screen* s, char c) {
    const int index = glyph_index(s, static_cast<unsigned char>(c));
    return index < 0 ? 0 : s->font_widths[index];
}

void glyph_draw(Screen* s, char c) {
    const int index = glyph_index(s, static_cast<unsigned char>(c));
    if (index < 0) return;
    Touched touched;
    draw(s, index, &touched);
    touched.flush();
}

void text_reset(Screen* s) {
    s->clip_left = 0;
    s->clip_right = s->width - 1;
    s->clip_top = 0;
    s->clip_bottom = s->height - 1;
    text_home(s);
}

void text_home(Screen* s) {
    s->cursor_x = s->clip_left;
    s->cursor_y = s->clip_top;
    s->text_colour = 0xFFFFFF;
    s->shadow_colour = 0;
    s->shadow_on = 1;
}

} // namespace display
