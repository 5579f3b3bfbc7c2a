#include "widgets/box.h"

#include "display/draw.h"
#include "display/font.h"
#include "frame/hooks.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "text/strlist.h"

namespace widgets {

using namespace display;

namespace {

using frame::shared_state;

// The two ways a menu gives up without a choice; plain functions for key_wait_or. A
// menu waits on the main thread, so it looks at the command file too (a file that picks
// another show sets the restart flag and so closes the menu).
bool restart_set() {
    frame::remote_commands();
    return shared_state->restart_requested.load() != 0;
}
bool restart_or_disc_set() {
    return restart_set() || shared_state->disc_present.load() != 0;
}

// Entry i over its own old image, in colour: the glyphs are simply drawn again.
void entry_print(Screen* s, const char* items, int i, int x0, int y0, uint32_t colour) {
    s->cursor_x = x0;
    s->cursor_y = y0 + i * s->font_height;
    s->text_colour = colour;
    text_print(s, text::strlist_get(i, items));
}

} // namespace

void box_open(Screen* s, const char* title, int x, int y, int w, int h) {
    text_reset(s);
    if (w > s->width) w = s->width;
    if (x + w > s->width) x = s->width - w;
    if (h > s->height) h = s->height;
    if (y + h > s->height) y = s->height - h;
    fill_rect(s, x, y, w, h, COLOUR_BOX);
    if (title) {
        s->cursor_x = x + 2;
        s->cursor_y = y + 2;
        s->text_colour = COLOUR_WHITE;
        s->shadow_colour = COLOUR_BLACK;
        s->shadow_on = 1;
        text_print(s, title);
        y += s->font_height + 3;
        h -= s->font_height + 3;
    }
    s->clip_left = x + 1;
    s->clip_right = x + w - 1;
    s->clip_top = y + 1;
    s->clip_bottom = y + h - 1;
    window_clear(s, COLOUR_WINDOW);
}

int menu_run(Screen* s, const char* title, const char* items, const char* help, int stop_on_disc) {
    const int n = text::strlist_count(items);
    const int fh = s->font_height;
    box_open(s, title, 64, 120, s->width - 128, fh * (n + (help ? 4 : 2)));
    const int x0 = s->clip_left, y0 = s->clip_top;
    if (help) {
        s->cursor_x = x0;
        s->cursor_y = s->clip_bottom - 2 * fh - 1;
        s->text_colour = COLOUR_YELLOW;
        text_print(s, help);
        s->cursor_x = x0;
        s->cursor_y = y0;
        s->text_colour = COLOUR_WHITE;
    }

    bool (*const gives_up)() = stop_on_disc ? restart_or_disc_set : restart_set;
    int selected = 0;
    int key = 0;
    bool drawn = false;
    bool stopped = false;
    for (;;) {
        stopped = gives_up();
        if (key == input::KEY_SELECT || key == input::KEY_PAUSE || stopped) break;
        if (!drawn) {
            for (int i = 0; i < n; ++i)
                entry_print(s, items, i, x0, y0, i == selected ? COLOUR_WHITE : COLOUR_DIM);
            drawn = true;
        }
        // Watching the flags while waiting lets a disc or a changed script close the menu
        // (the media-error menu promises to disappear) without a key press.
        key = input::key_wait_or(gives_up);
        if (n == 0) continue;
        int next = selected;
        switch (key) {
        case input::KEY_UP:
        case input::KEY_LEFT:
            next = selected == 0 ? n - 1 : selected - 1;
            break;
        case input::KEY_DOWN:
        case input::KEY_RIGHT:
            next = selected == n - 1 ? 0 : selected + 1;
            break;
        default:
            break;
        }
        if (next == selected) continue;
        entry_print(s, items, selected, x0, y0, COLOUR_DIM);
        selected = next;
        entry_print(s, items, selected, x0, y0, COLOUR_WHITE);
    }
    if (key == input::KEY_PAUSE || stopped || n == 0) return -1;
    return selected;
}

} // namespace widgets
