// Drawing primitives: the pixel operations menus, dialogs and screens are built from.
//
// All write straight into video memory, in the 16-bit or 32-bit form chosen by the
// Screen's depth; colours are 0xRRGGBB. Rectangles are meant to lie inside the screen;
// whatever part of one does not is left out.
#pragma once

#include "display/screen.h"

#include <cstdint>

namespace display {

// ---- user-interface colours ---------------------------------------------------------

constexpr uint32_t COLOUR_WHITE = 0xFFFFFF;  // text, highlighted entries
constexpr uint32_t COLOUR_BLACK = 0x000000;  // shadows
constexpr uint32_t COLOUR_DIM = 0x5F5F7F;    // entries not highlighted
constexpr uint32_t COLOUR_BOX = 0x007F7F;    // box frame and title bar
constexpr uint32_t COLOUR_WINDOW = 0x20204F; // inside of a box
constexpr uint32_t COLOUR_YELLOW = 0xFFFF00; // instructions, help lines, typed text
constexpr uint32_t COLOUR_CYAN = 0x00FFFF;   // status overlay and player notices
constexpr uint32_t COLOUR_GREEN = 0x00FF00;  // "Done." and "Success."
constexpr uint32_t COLOUR_RED = 0xFF0000;    // "Failed." and destructive warnings

// ---- records ---------------------------------------------------------------------------

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// ---- operations -----------------------------------------------------------------------

// The part of the w x h rectangle at (x, y) that lies on the screen; w and h are 0 when
// none does.
Rect rect_on_screen(const Screen* s, int x, int y, int w, int h);

// The w x h rectangle at (x, y) takes the colour; nothing when w or h is 0. Returns h.
int fill_rect(Screen* s, int x, int y, int w, int h, uint32_t colour);
// Copies the w x h rectangle at (sx, sy) of the back buffer to (dx, dy) on screen, pixels
// as they are.
void back_copy_rect(Screen* s, int sx, int sy, int w, int h, int dx, int dy);
// Bands from black (top) to blue 0x0000FF, height / 256 lines each; the lines below the
// last band stay as they are. Then text_reset.
void gradient_clear(Screen* s);
// Fills the text window (clip_right and clip_bottom themselves excluded), then text_home.
void window_clear(Screen* s, uint32_t colour);

} // namespace display
