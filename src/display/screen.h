// The display surface: the one Screen every drawing operation receives, the graphics
// chip found in the PCI listing, and the text state (cursor, window, colours).
//
// Pixels are RGB565 at depth 16 and 0x00RRGGBB words at every other depth; colours are
// always handed over as 0xRRGGBB. Pixel (x, y) is element y * line_pixels + x of both
// video memory and the back buffer.
#pragma once

#include <cstdint>
#include <string_view>

namespace display {

// ---- records ---------------------------------------------------------------

enum VideoChip : int32_t {
    VIDEO_CYRIX_5530 = 0,
    VIDEO_PROSAVAGE = 1,
    VIDEO_UNKNOWN = 0x7FFF,
};

struct Screen {
    int32_t width = 0;
    int32_t height = 0; // 1025, 769, 601 and 481 reported by X are taken one line less
    uint32_t depth = 0; // exactly 16 selects the 16-bit code of every pixel operation
    int32_t bytes_per_pixel = 0;
    int32_t line_pixels = 0; // equal to width
    void* video_mem = nullptr;
    void* back_buf = nullptr;
    const uint8_t* font_bits = nullptr;   // 32 rows of 224 bytes, MSB first
    const uint8_t* font_widths = nullptr; // 128 advance widths from font_first
    char font_first = 0;
    uint32_t font_strip_width = 0;
    int32_t font_height = 0;
    int32_t cursor_x = 0, cursor_y = 0;
    int32_t clip_left = 0, clip_right = 0, clip_top = 0, clip_bottom = 0;
    uint32_t text_colour = 0;
    uint32_t shadow_colour = 0;
    uint8_t shadow_on = 0;
    uint8_t display_on = 0;
    uint8_t display_dim = 0; // on, at a dim window's brightness (display_dim)
};

// The program's one screen.
extern Screen the_screen;

// Chip found by video_detect, and where its video memory lies.
extern int32_t video_chip;
extern uint64_t video_phys;
extern uint32_t video_len;
extern volatile uint32_t* video_regs; // Cyrix graphics registers, or null

// ---- operations ----------------------------------------------------------------

// Reads /proc/pci, sets video_chip and the video memory address; maps the Cyrix
// registers. Later matching lines override earlier ones.
void video_detect();
// Maps video memory, learns size and depth, allocates the back buffer, installs the
// font, resets the text state, display_on = 1. 0, or -1 with *why set when no video
// backend could be opened.
int screen_open(Screen* s, const char** why = nullptr);
// Fills the back buffer with black.
void back_clear(Screen* s);
// Invisible or arrow X pointer on the root window (runs xsetroot).
void pointer_hide();
void pointer_arrow();
// Switches the display's video output on (non-zero) or off (the Cyrix controller's sync
// and blank bits; on the Debian host profile the monitors' DPMS and the backlights, only
// when their level changes) and records it in display_on.
void display_power(Screen* s, int on);
// The display on at percent (1-100) of its brightness where the screen has a backlight to
// dim (the Debian host profile's), plainly on elsewhere; display_on = 1, display_dim = 1.
// display_power ends it.
void display_dim(Screen* s, int percent);
// Text state: whole screen as window, cursor (0, 0), white text with black shadow.
void text_reset(Screen* s);
// Cursor to the window's top-left corner, white text with black shadow; window stays.
void text_home(Screen* s);

// Converts 0xRRGGBB to the pixel value of the screen's depth.
inline uint32_t pixel_of(const Screen* s, uint32_t c) {
    if (s->depth == 16) return ((c & 0xF80000) >> 8) | ((c & 0xFC00) >> 5) | ((c & 0xF8) >> 3);
    return c & 0xFFFFFF;
}

} // namespace display
