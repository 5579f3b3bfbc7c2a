/*
 * Shows seven full-screen test pictures one at a time: five plain colours, one-pixel columns and
 * an edge frame. The key loop holds the picture number and passes it to the drawing function,
 * which keeps no state.
 */
#include "boot/boot.h"
#include "display/draw.h"
#include "input/keys.h"

namespace boot {

using display::fill_rect;

void screen_test_draw(display::Screen* s, int index) {
    const int w = s->width, h = s->height;
    switch (index) {
    case 0:
        fill_rect(s, 0, 0, w, h, 0xFF0000);
        break;
    case 1:
        fill_rect(s, 0, 0, w, h, 0x00FF00);
        break;
    case 2:
        fill_rect(s, 0, 0, w, h, 0x0000FF);
        break;
    case 3:
        fill_rect(s, 0, 0, w, h, 0x000000);
        break;
    case 4:
        fill_rect(s, 0, 0, w, h, 0xFFFFFF);
        break;
    case 5: // one-pixel columns: even white, odd black
        for (int x = 0; x < w; ++x) fill_rect(s, x, 0, 1, h, x % 2 ? 0x000000 : 0xFFFFFF);
        break;
    case 6: // a one-pixel white frame on black
        fill_rect(s, 0, 0, w, h, 0xFFFFFF);
        // Insetting by 1 and shrinking by 2 leaves one white pixel on each side: 640x480 gets a
        // 638x478 black area.
        fill_rect(s, 1, 1, w - 2, h - 2, 0x000000);
        break;
    default:
        break;
    }
}

void screen_test() {
    display::Screen* s = &display::the_screen;
    int index = 0;
    bool redraw = true;
    for (;;) {
        if (redraw) screen_test_draw(s, index);
        redraw = true;
        switch (input::key_wait()) {
        case input::KEY_RIGHT:
        case input::KEY_DOWN:
            // Wraps from 6 to 0; the 6 here and in the backward step must match the last drawn
            // case.
            index = index == 6 ? 0 : index + 1;
            break;
        case input::KEY_LEFT:
        case input::KEY_UP:
            index = index == 0 ? 6 : index - 1;
            break;
        case input::KEY_PAUSE:
        case input::KEY_SELECT:
            return; // the last pattern stays; the boot prints over it
        default:
            // Skips the repaint for this key only, since the flag is set again before each wait.
            redraw = false;
            break;
        }
    }
}

} // namespace boot
