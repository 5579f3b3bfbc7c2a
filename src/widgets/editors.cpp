/*
 * Runs blocking dialogs on the_screen: a function opens its box, then draws the value, waits in
 * key_wait and applies the key until KEY_SELECT or KEY_PAUSE returns. option_choose prints its
 * list again only after a change, while time_edit and address_edit clear and redraw the value line
 * on each pass. time_edit works on a local copy of digits and address_edit directly on the
 * caller's bytes, so only the former leaves its input untouched on cancel.
 */
#include "widgets/editors.h"

#include <algorithm>

#include "display/draw.h"
#include "display/font.h"
#include "input/keys.h"
#include "text/buffer.h"
#include "text/strlist.h"
#include "widgets/box.h"

namespace widgets {

using namespace display;

namespace {

// The window's part above the instructions, where the value line is drawn again.
void value_area_clear(Screen* s) {
    fill_rect(s, s->clip_left, s->clip_top, s->clip_right - s->clip_left, 3 * s->font_height,
              COLOUR_WINDOW);
}

void print_at(Screen* s, int x, int y, uint32_t colour, const char* text) {
    s->cursor_x = x;
    s->cursor_y = y;
    s->text_colour = colour;
    text_print(s, text);
}

void instructions_print(Screen* s, const char* text) {
    print_at(s, s->clip_left, s->clip_top + 4 * s->font_height, COLOUR_WHITE, text);
}

} // namespace

int option_choose(const char* title, const char* options, int current) {
    Screen* s = &the_screen;
    box_open(s, title, 64, 100, s->width - 128, 12 * s->font_height);
    const int count = text::strlist_count(options);
    // An index outside the list would come back from KEY_SELECT as a choice.
    if (current < -1 || current >= count) current = -1;
    // Start with the current entry on the first line when it would not be seen otherwise.
    int first = current >= CHOOSER_LINES ? current : 0;
    // No valid first is -1, so the first pass clears the window.
    int drawn_first = -1;
    bool redraw = true;
    for (;;) {
        if (redraw) {
            // With the same first line, every entry falls on its own old image and only colours
            // change; after a scroll, other text would show through.
            if (first != drawn_first) window_clear(s, COLOUR_WINDOW);
            drawn_first = first;
            text_home(s);
            for (int i = first; i < count && i < first + CHOOSER_LINES; ++i) {
                s->text_colour = i == current ? COLOUR_WHITE : COLOUR_DIM;
                text_print(s, text::strlist_get(i, options));
                text_print(s, "\n");
            }
        }
        redraw = false;
        switch (input::key_wait()) {
        case input::KEY_PAUSE:
            return -1;
        case input::KEY_SELECT:
            return current;
        case input::KEY_UP:
        case input::KEY_LEFT:
            if (current > 0) {
                --current;
                first = std::min(first, current);
                redraw = true;
            }
            break;
        case input::KEY_DOWN:
        case input::KEY_RIGHT:
            // With nothing highlighted (-1), Down picks entry 0, while Up does nothing. An empty
            // list gives -1 < -1, so current stays -1.
            if (current < count - 1) {
                ++current;
                first = std::max(first, current - (CHOOSER_LINES - 1));
                redraw = true;
            }
            break;
        default:
            break;
        }
    }
}

int time_edit(int seconds, const char* title) {
    // Largest value of each digit: tens of minutes and of seconds run 0-5.
    constexpr int DIGIT_MAX[6] = {9, 9, 5, 9, 5, 9};
    // What follows digits 1, 3 and 5.
    constexpr const char* UNIT_AFTER[6] = {nullptr, "h :", nullptr, "m :", nullptr, "s"};
    // A negative or too long duration would show digits past 9.
    const int t = std::clamp(seconds, 0, TIME_EDIT_MAX);
    // 45296 seconds splits into 1 2 3 4 5 6, that is 12:34:56. The clamp above keeps d[0] at 9 or
    // less, so each digit prints as one character.
    int d[6] = {t / 36000, t % 36000 / 3600, t % 3600 / 600, t % 600 / 60, t % 60 / 10, t % 10};
    int selected = 0;

    Screen* s = &the_screen;
    const int fh = s->font_height;
    box_open(s, title, 32, 64, s->width - 64, 10 * fh);
    instructions_print(s, "Use </> to select digit of the time to change.\n"
                          "Up/down arrows change the highlighted item.\n"
                          "Press O to accept changes, Pause to cancel.");
    for (;;) {
        value_area_clear(s);
        int x = s->clip_left + 8 * fh;
        const int y = s->clip_top + fh;
        for (int i = 0; i < 6; ++i) {
            const char digit[2] = {static_cast<char>('0' + d[i]), 0};
            print_at(s, x, y, i == selected ? COLOUR_WHITE : COLOUR_DIM, digit);
            x += fh; // digits stand at a fixed pitch whatever their widths
            if (UNIT_AFTER[i]) {
                print_at(s, x, y, COLOUR_WHITE, UNIT_AFTER[i]);
                // The unit's width depends on the font, so the next digit pair starts from where
                // printing left the cursor.
                x = s->cursor_x + 2 * fh;
            }
        }
        switch (input::key_wait()) {
        case input::KEY_PAUSE:
            return -1;
        case input::KEY_SELECT:
            return d[0] * 36000 + d[1] * 3600 + d[2] * 600 + d[3] * 60 + d[4] * 10 + d[5];
        case input::KEY_RIGHT:
            selected = selected == 5 ? 0 : selected + 1;
            break;
        case input::KEY_LEFT:
            selected = selected == 0 ? 5 : selected - 1;
            break;
        case input::KEY_UP:
            // Each digit wraps alone, without a carry: Up on the 9 of 09 hours gives 00, not 10.
            d[selected] = d[selected] == DIGIT_MAX[selected] ? 0 : d[selected] + 1;
            break;
        case input::KEY_DOWN:
            d[selected] = d[selected] == 0 ? DIGIT_MAX[selected] : d[selected] - 1;
            break;
        default:
            break;
        }
    }
}

int address_edit(std::span<uint8_t, 4> bytes, const char* title) {
    int selected = 0;
    Screen* s = &the_screen;
    const int fh = s->font_height;
    box_open(s, title, 32, 32, s->width - 64, 10 * fh);
    instructions_print(s, "Use </> to select part of the address to change.\n"
                          "Up/down arrows change the highlighted item.\n"
                          "Press O to accept changes, Pause to cancel.");
    for (;;) {
        value_area_clear(s);
        // A number starts 32 pixels into its column and the dot before it at the column's edge. On
        // a screen 1024 wide the window is 958 wide and the pitch 223: numbers at 32, 255, 478 and
        // 701, dots at 223, 446 and 669.
        const int pitch = (s->clip_right - s->clip_left - 64) / 4;
        const int y = s->clip_top + fh;
        for (int i = 0; i < 4; ++i) {
            // Three digits, at most 255, and the NUL.
            char number[4];
            text::buf_format(number, sizeof number, "%03u", static_cast<unsigned>(bytes[i]));
            print_at(s, s->clip_left + i * pitch + 32, y, i == selected ? COLOUR_WHITE : COLOUR_DIM,
                     number);
            if (i > 0) print_at(s, s->clip_left + i * pitch, y, COLOUR_WHITE, ".");
        }
        switch (input::key_wait()) {
        case input::KEY_PAUSE:
            // Nothing is restored here: a caller that wants a real cancel must keep its own copy
            // of the bytes.
            return 0;
        case input::KEY_SELECT:
            return -1;
        case input::KEY_RIGHT:
            selected = selected == 3 ? 0 : selected + 1;
            break;
        case input::KEY_LEFT:
            selected = selected == 0 ? 3 : selected - 1;
            break;
        case input::KEY_UP:
            ++bytes[selected]; // 255 wraps to 0
            break;
        case input::KEY_DOWN:
            // 0 wraps to 255, the type being unsigned.
            --bytes[selected];
            break;
        default:
            break;
        }
    }
}

} // namespace widgets
