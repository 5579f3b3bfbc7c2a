/*
 * Lets the user edit a caller's buffer by moving a highlight over rows of labelled keys.
 * keyboard_edit sizes and opens the box, copies its window into a Layout, and from then on places
 * keys and text from that copy. An inner loop handles moves until KEY_SELECT; the outer loop then
 * turns the label into a code, changes the buffer and prints the text again. The buffer is the
 * only copy of the text, so each change reaches the caller at once.
 */
#include "widgets/keyboard.h"

#include <algorithm>
#include <cstring>

#include "display/draw.h"
#include "display/font.h"
#include "input/keys.h"
#include "text/strlist.h"
#include "widgets/box.h"

namespace widgets {

using namespace display;

namespace {

// What a selected key produces: its label's first character, except for these.
constexpr char CODE_DEL = 8;
constexpr char CODE_ENTER = 13;
constexpr char CODE_CASE = 10;
// The three action codes lie below the space character, so they cannot equal a character typed
// from a label.
struct NamedKey {
    const char* label;
    char code;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"del", CODE_DEL},
    {"enter", CODE_ENTER},
    {"spc", ' '},
    {"A/a", CODE_CASE},
};

// A label of several characters needs an entry in NAMED_KEYS; without one, "del" would type a d.
char key_code(const char* label) {
    for (const NamedKey& k : NAMED_KEYS)
        if (strcmp(label, k.label) == 0) return k.code;
    return label[0];
}

int row_length(int row) {
    return text::strlist_count(KEYBOARD_ROWS[row]);
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The keyboard's text window, kept from box_open: printing never moves it.
struct Layout {
    int left, top, right, bottom, font_height;
    int key_x(int row, int col) const {
        const int indent = row % 2 ? font_height : font_height / 2; // staggered rows
        return left + col * 2 * font_height + indent;
    }
    int key_y(int row) const { return top + row * font_height; }
    int text_x() const { return left + 8; }
    // Rows 0 to 3 hold the keys and row 4 stays blank.
    int text_y() const { return top + 5 * font_height; }
};

// Right edge of the widest row, from the text window's left edge.
int keys_extent(const Screen* s, const Layout& l) {
    // Only left and font_height matter to key_x, so this can run on a zeroed Layout before the box
    // exists.
    int extent = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < row_length(r); ++c)
            extent = std::max(extent, l.key_x(r, c) - l.left +
                                          text_width(s, text::strlist_get(c, KEYBOARD_ROWS[r])));
    return extent;
}

void key_print(Screen* s, const Layout& l, int row, int col, uint32_t colour) {
    s->cursor_x = l.key_x(row, col);
    s->cursor_y = l.key_y(row);
    s->text_colour = colour;
    text_print(s, text::strlist_get(col, KEYBOARD_ROWS[row]));
}

void text_line_clear(Screen* s, const Layout& l) {
    fill_rect(s, l.text_x(), l.text_y(), l.right - l.text_x(), l.bottom - l.text_y(),
              COLOUR_WINDOW);
}

void text_line_print(Screen* s, const Layout& l, const char* buffer) {
    s->cursor_x = l.text_x();
    s->cursor_y = l.text_y();
    s->text_colour = COLOUR_YELLOW;
    text_print(s, buffer);
}

} // namespace

char* keyboard_edit(Screen* s, char* buffer, size_t max_length) {
    const int fh = s->font_height;
    // The rows need a box 765 pixels wide: on a screen narrower than 1005 pixels the box
    // grows (centred), or the last keys of a row would wrap onto the row below.
    int x = 120, w = s->width - 240;
    // The window is 2 pixels narrower than the box and text must end before clip_right, hence 3:
    // an extent of 762 needs 765, which leaves a window of 763.
    const int need = keys_extent(s, Layout{0, 0, 0, 0, fh}) + 3; // glyphs stop short of clip_right
    if (w < need) {
        w = need;
        x = (s->width - need) / 2;
    }
    box_open(s, nullptr, x, s->height - 8 * fh, w, 7 * fh + fh / 2);
    const Layout l{s->clip_left, s->clip_top, s->clip_right, s->clip_bottom, fh};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < row_length(r); ++c)
            key_print(s, l, r, c, r == 0 && c == 0 ? COLOUR_WHITE : COLOUR_DIM);
    int row = 0, col = 0;
    bool first_action = true;

    for (;;) {
        text_line_print(s, l, buffer);
        int key;
        // Moves only repaint two keys; the text line is printed again after an action.
        for (;;) {
            key = input::key_wait();
            if (key == input::KEY_PAUSE) return nullptr;
            if (key == input::KEY_SELECT) break;
            int r = row, c = col;
            switch (key) {
            case input::KEY_LEFT:
                if (c > 0) {
                    --c;
                } else {
                    r = r == 0 ? 3 : r - 1;
                    // r is already the new row here, so its own length gives the last column.
                    c = row_length(r) - 1;
                }
                break;
            case input::KEY_RIGHT:
                if (c < row_length(r) - 1) {
                    ++c;
                } else {
                    r = r == 3 ? 0 : r + 1;
                    c = 0;
                }
                break;
            case input::KEY_UP:
                r = r == 0 ? 3 : r - 1;
                // Rows differ in length: going down from "=" (column 11) lands on "enter" (column
                // 10), then on "A/a" (column 9).
                if (c >= row_length(r)) c = row_length(r) - 1;
                break;
            case input::KEY_DOWN:
                r = r == 3 ? 0 : r + 1;
                if (c >= row_length(r)) c = row_length(r) - 1;
                break;
            default:
                // Goes back to key_wait, skipping the repaint below.
                continue;
            }
            key_print(s, l, row, col, COLOUR_DIM);
            row = r;
            col = c;
            key_print(s, l, row, col, COLOUR_WHITE);
        }

        const char code = key_code(text::strlist_get(col, KEYBOARD_ROWS[row]));
        if (first_action) {
            // Must come before len is taken: over an initial "home", typing x then gives "x"
            // rather than "homex". After a first "del" the text is "hom" and later keys append.
            if (code != CODE_DEL && code != CODE_ENTER && code != CODE_CASE) buffer[0] = 0;
            text_line_clear(s, l);
            first_action = false;
        }
        const size_t len = strlen(buffer);
        switch (code) {
        case CODE_ENTER:
            return buffer;
        case CODE_DEL:
            if (len > 0) {
                buffer[len - 1] = 0;
                // Printing does not erase, so the removed glyph would stay visible. Appending
                // needs no clearing, as the old glyphs are drawn over themselves.
                text_line_clear(s, l);
            }
            break;
        case CODE_CASE:
            if (len > 0 && is_letter(buffer[len - 1])) {
                // Flips the ASCII case bit, 'a' 0x61 to 'A' 0x41; on a digit it would produce a
                // control character, hence the letter check.
                buffer[len - 1] ^= 0x20;
                text_line_clear(s, l);
            }
            break;
        default:
            // Leaves room for the NUL: with max_length 8, a seventh character is stored and an
            // eighth is ignored.
            if (len + 1 < max_length) {
                buffer[len] = code;
                buffer[len + 1] = 0;
            }
            break;
        }
    }
}

} // namespace widgets
