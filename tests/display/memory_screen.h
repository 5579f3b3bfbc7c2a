// A Screen over plain buffers of exactly its size, with the built-in font installed, for
// the display tests. Pixels are read and written raw (RGB565 at depth 16).
#pragma once

#include "display/font_data.h"
#include "display/screen.h"

#include <cstdint>
#include <vector>

// Only the pair of vectors that matches the depth is filled; the other pair stays empty. The
// Screen holds raw pointers into these vectors, so pass a MemoryScreen by reference: a copy's
// Screen would still point at the original's pixels.
struct MemoryScreen {
    std::vector<uint16_t> video16, back16;
    std::vector<uint32_t> video32, back32;
    display::Screen s;

    // Depth 24 is stored like 32, one pixel in 4 bytes. raw_fill goes to the video buffer alone,
    // in the buffer's own format; the back buffer starts at 0.
    MemoryScreen(int w, int h, unsigned depth, uint32_t raw_fill = 0) {
        const size_t n = static_cast<size_t>(w) * h;
        if (depth == 16) {
            video16.assign(n, static_cast<uint16_t>(raw_fill));
            back16.assign(n, 0);
            s.video_mem = video16.data();
            s.back_buf = back16.data();
        } else {
            video32.assign(n, raw_fill);
            back32.assign(n, 0);
            s.video_mem = video32.data();
            s.back_buf = back32.data();
        }
        s.width = w;
        s.height = h;
        s.depth = depth;
        s.bytes_per_pixel = depth == 16 ? 2 : 4;
        // Lines have no padding, so index() and the Screen agree on where a pixel lies.
        s.line_pixels = w;
        s.font_bits = font_strip;
        s.font_widths = font_widths_table;
        s.font_first = 0x20;
        s.font_strip_width = 1792;
        s.font_height = 32;
        // Comes last because the clip window is taken from the width and height set above.
        display::text_reset(&s);
    }

    size_t index(int x, int y) const { return static_cast<size_t>(y) * s.width + x; }
    uint32_t pixel(int x, int y) const {
        return s.depth == 16 ? video16[index(x, y)] : video32[index(x, y)];
    }
    uint32_t back_pixel(int x, int y) const {
        return s.depth == 16 ? back16[index(x, y)] : back32[index(x, y)];
    }
    void set_back(int x, int y, uint32_t raw) {
        if (s.depth == 16)
            back16[index(x, y)] = static_cast<uint16_t>(raw);
        else
            back32[index(x, y)] = raw;
    }
    // Every visible pixel, raw, row after row.
    std::vector<uint32_t> pixels() const {
        // 16-bit pixels are widened to 32 bits, so callers compare one type at both depths.
        return s.depth == 16 ? std::vector<uint32_t>(video16.begin(), video16.end()) : video32;
    }
};
