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

// The ways a menu gives up without a choice; plain functions for key_wait_or. A menu
// waits on the main thread, so it carries out the web pages' requests. The command file
// waits while a menu is in use (a dropped SLIDESHOW must not close it under the owner's
// finger); only the media-error menu, where nothing plays, acts on it, and a file that
// picks another show sets the restart flag and so closes that menu.
bool restart_set() {
    frame::main_poll();
    return shared_state->restart_requested.load() != 0;
}
bool restart_or_disc_set() {
    return restart_set() || shared_state->disc_present.load() != 0;
}
bool commands_restart_or_disc_set() {
    frame::remote_commands();
    return shared_state->restart_requested.load() != 0 || shared_state->disc_present.load() != 0;
}
bool commands_restart_set() {
    frame::remote_commands();
    return shared_state->restart_requested.load() != 0;
}

// Entry i over its own old image, in colour: the glyphs are simply drawn again.
void entry_print(Screen* s, const char* items, int i, int x0, int y0, uint32_t colour) {
    s->cursor_x = x0;
    s->cursor_y = y0 + i * s->font_height;
    s->text_colour = colour;
    text_print(s, text::strlist_get(i, items));
}

// What box_print printed, line by line from log_top down, so that the lines can be printed
// again one line higher when the window is full.
constexpr int LOG_LINES = 48;
constexpr int LOG_CHARS = 200;
struct LogLine {
    char text[LOG_CHARS];
    uint32_t colour[LOG_CHARS];
    int len;
};
struct BoxLog {
    LogLine lines[LOG_LINES];
    int count = 0;
    int top = 0;          // y of line 0
    bool pending = false; // a line break waits for the next text: a last line break
                          // moves nothing up
};
BoxLog g_log;

int log_index(const Screen* s) {
    const int fh = s->font_height;
    if (fh <= 0 || s->cursor_y < g_log.top) return -1;
    const int i = (s->cursor_y - g_log.top) / fh;
    return i < LOG_LINES ? i : -1;
}

void log_add(const Screen* s, const char* text, int n) {
    const int i = log_index(s);
    if (i < 0) return;
    while (g_log.count <= i) g_log.lines[g_log.count++].len = 0;
    LogLine& l = g_log.lines[i];
    // Where the cursor stands decides where in the line the text goes.
    int at = 0, x = s->clip_left;
    while (at < l.len && x < s->cursor_x) x += glyph_width(s, l.text[at++]);
    for (int k = 0; k < n && at < LOG_CHARS - 1; ++k, ++at) {
        l.text[at] = text[k];
        l.colour[at] = s->text_colour;
    }
    if (at > l.len) l.len = at;
}

void scroll(Screen* s);

// The line break that waited, now that text follows it.
void settle(Screen* s) {
    if (!g_log.pending) return;
    g_log.pending = false;
    const int fh = s->font_height;
    scroll(s);
    s->cursor_x = s->clip_left;
    s->cursor_y = g_log.top + g_log.count * fh;
    if (s->cursor_y + fh > s->clip_bottom) s->cursor_y = s->clip_bottom - fh;
}

// Prints n bytes that fit on the cursor's line.
void put(Screen* s, const char* text, int n) {
    settle(s);
    char chunk[LOG_CHARS];
    while (n > 0) {
        const int k = n < LOG_CHARS - 1 ? n : LOG_CHARS - 1;
        for (int i = 0; i < k; ++i) chunk[i] = text[i];
        chunk[k] = '\0';
        log_add(s, chunk, k);
        text_print(s, chunk);
        text += k;
        n -= k;
    }
}

// Every kept line again, one line higher; the top one is gone.
void scroll(Screen* s) {
    const int fh = s->font_height;
    if (g_log.count > 0) {
        for (int i = 1; i < g_log.count; ++i) g_log.lines[i - 1] = g_log.lines[i];
        --g_log.count;
    }
    fill_rect(s, s->clip_left, g_log.top, s->clip_right - s->clip_left, s->clip_bottom - g_log.top,
              COLOUR_WINDOW);
    const uint32_t colour = s->text_colour;
    for (int i = 0; i < g_log.count; ++i) {
        const LogLine& l = g_log.lines[i];
        s->cursor_x = s->clip_left;
        s->cursor_y = g_log.top + i * fh;
        for (int a = 0; a < l.len;) {
            int b = a;
            while (b < l.len && l.colour[b] == l.colour[a]) ++b;
            char run[LOG_CHARS];
            for (int k = a; k < b; ++k) run[k - a] = l.text[k];
            run[b - a] = '\0';
            s->text_colour = l.colour[a];
            text_print(s, run);
            a = b;
        }
    }
    s->text_colour = colour;
}

// The cursor to the start of the next line, moving the lines up when it would not fit.
void next_line(Screen* s) {
    settle(s);
    const int fh = s->font_height;
    s->cursor_x = s->clip_left;
    if (s->cursor_y + 2 * fh <= s->clip_bottom || s->cursor_y < g_log.top) {
        s->cursor_y += fh;
        return;
    }
    g_log.pending = true;
}

int width_of(const Screen* s, const char* text, int n) {
    int w = 0;
    for (int i = 0; i < n; ++i) w += glyph_width(s, text[i]);
    return w;
}

bool fits(const Screen* s, int w) {
    return s->cursor_x + w < s->clip_right;
}

} // namespace

void box_print(Screen* s, const char* text) {
    const char* p = text;
    while (*p) {
        if (*p == '\n') {
            next_line(s);
            ++p;
            continue;
        }
        if (*p == ' ') {
            // A blank at the end of a line is where it breaks.
            if (fits(s, glyph_width(s, ' ')))
                put(s, p, 1);
            else
                next_line(s);
            ++p;
            continue;
        }
        int n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '\n') ++n;
        const int w = width_of(s, p, n);
        if (!fits(s, w) && s->cursor_x > s->clip_left) next_line(s);
        // A word wider than the whole window breaks where it must.
        while (n > 0) {
            int k = 0, kw = 0;
            while (k < n && fits(s, kw + glyph_width(s, p[k]))) kw += glyph_width(s, p[k++]);
            if (k == 0 && s->cursor_x == s->clip_left) k = 1; // never stuck on one glyph
            if (k > 0) put(s, p, k);
            p += k;
            n -= k;
            if (n > 0) next_line(s);
        }
    }
}

int box_rows(const Screen* s, const char* text, int width) {
    // The rules of box_print, counted instead of printed: x is the cursor's distance from
    // the window's left edge, and a glyph fits while it ends before the right one.
    int rows = 1, x = 0;
    auto next = [&] {
        ++rows;
        x = 0;
    };
    for (const char* p = text; *p;) {
        if (*p == '\n') {
            if (*++p) next();
            continue;
        }
        if (*p == ' ') {
            const int w = glyph_width(s, ' ');
            if (x + w < width)
                x += w;
            else
                next();
            ++p;
            continue;
        }
        int n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '\n') ++n;
        if (!(x + width_of(s, p, n) < width) && x > 0) next();
        while (n > 0) {
            int k = 0, kw = 0;
            while (k < n && x + kw + glyph_width(s, p[k]) < width) kw += glyph_width(s, p[k++]);
            if (k == 0 && x == 0) kw = glyph_width(s, p[k++]);
            x += kw;
            p += k;
            n -= k;
            if (n > 0) next();
        }
    }
    return rows;
}

void box_hold_above(Screen* s) {
    g_log.pending = false;
    g_log.count = 0;
    g_log.top = s->cursor_y;
}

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
    g_log.count = 0;
    g_log.top = s->clip_top;
    g_log.pending = false;
}

constexpr int MENU_X = 64, MENU_Y = 120;

namespace {

// A menu's box: its height, the rows of its help, and whether it takes the small font.
struct MenuLayout {
    int h = 0;
    int help_rows = 0;
    bool small = false;
};

// The entries, a line, the help's lines (two make the classic n + 4 rows) and the title
// bar, in the 32-pixel font where that fits the screen's height, else in the small one.
MenuLayout menu_layout(const Screen* s, int n, const char* help) {
    const int w = s->width - 2 * MENU_X;
    MenuLayout l;
    for (FontSize size : {FONT_LARGE, FONT_SMALL}) {
        Screen t = *s;
        font_select(&t, size);
        l.small = size == FONT_SMALL;
        l.help_rows = help ? box_rows(&t, help, w - 2) : 0;
        l.h = t.font_height * (n + (help ? 2 + l.help_rows : 2));
        if (l.h <= s->height) break;
    }
    return l;
}

} // namespace

void menu_box_rows(const Screen* s, int n, const char* help, int* top, int* end) {
    int h = menu_layout(s, n, help).h;
    if (h > s->height) h = s->height;
    int y = MENU_Y;
    if (y + h > s->height) y = s->height - h;
    *top = y;
    *end = y + h;
}

int menu_run(Screen* s, const char* title, const char* items, const char* help, int flags,
             int first) {
    const int n = text::strlist_count(items);
    const MenuLayout layout = menu_layout(s, n, help);
    font_select(s, layout.small ? FONT_SMALL : FONT_LARGE);
    const int fh = s->font_height;
    box_open(s, title, MENU_X, MENU_Y, s->width - 2 * MENU_X, layout.h);
    const int x0 = s->clip_left, y0 = s->clip_top;
    if (help) {
        s->cursor_x = x0;
        s->cursor_y = s->clip_bottom - layout.help_rows * fh - 1;
        s->text_colour = COLOUR_YELLOW;
        box_print(s, help);
        s->cursor_x = x0;
        s->cursor_y = y0;
        s->text_colour = COLOUR_WHITE;
    }

    const bool disc = (flags & MENU_STOP_ON_DISC) != 0;
    bool (*const gives_up)() = (flags & MENU_COMMANDS)
                                   ? (disc ? commands_restart_or_disc_set : commands_restart_set)
                               : disc ? restart_or_disc_set
                                      : restart_set;
    int selected = first > 0 && first < n ? first : 0;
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
    font_select(s, FONT_LARGE);
    if (key == input::KEY_PAUSE || stopped || n == 0) return -1;
    return selected;
}

} // namespace widgets
