/*
 * Clips rectangles to the screen, writes their pixels to video memory in the screen's depth, and
 * reports the changed rows to the video backend. The solid fills share one helper that does not
 * report, so an operation made of many fills can report once at its end.
 */
#include "display/draw.h"

#include "platform/video.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace display {

namespace {

template <typename Pixel>
void fill_lines(Screen* s, const Rect& r, Pixel p) {
    auto* video = static_cast<Pixel*>(s->video_mem);
    for (int j = r.y; j < r.y + r.h; ++j)
        std::fill_n(video + static_cast<size_t>(j) * s->line_pixels + r.x, r.w, p);
}

// Fills without telling the video backend; returns the rectangle filled.
Rect fill(Screen* s, int x, int y, int w, int h, uint32_t colour) {
    const Rect r = rect_on_screen(s, x, y, w, h);
    if (r.w == 0) return r;
    const uint32_t pixel = pixel_of(s, colour);
    if (s->depth == 16)
        fill_lines<uint16_t>(s, r, static_cast<uint16_t>(pixel));
    else
        fill_lines<uint32_t>(s, r, pixel);
    return r;
}

} // namespace

// For x = -5 and w = 20 the result has x = 0 and w = 15. A negative size counts as 0, and w and h
// become 0 together, so callers need test only w.
Rect rect_on_screen(const Screen* s, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + std::max(w, 0), s->width);
    const int y1 = std::min(y + std::max(h, 0), s->height);
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

int fill_rect(Screen* s, int x, int y, int w, int h, uint32_t colour) {
    const Rect r = fill(s, x, y, w, h, colour);
    if (r.w) platform::video_touch(r.y, r.h);
    // The height as passed, even when part of it was clipped.
    return h;
}

void back_copy_rect(Screen* s, int sx, int sy, int w, int h, int dx, int dy) {
    // Trim source and destination together, so that both stay inside their buffers.
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    // Moving sx by the same amount keeps each pixel at its place: dx = -5, sx = 10, w = 20 becomes
    // dx = 0, sx = 15, w = 15.
    if (dx < 0) w += dx, sx -= dx, dx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    if (dy < 0) h += dy, sy -= dy, dy = 0;
    w = std::min({w, s->width - sx, s->width - dx});
    h = std::min({h, s->height - sy, s->height - dy});
    if (w <= 0 || h <= 0) return;

    const size_t bpp = s->depth == 16 ? 2 : 4;
    const size_t stride = static_cast<size_t>(s->line_pixels) * bpp;
    const auto* src = static_cast<const uint8_t*>(s->back_buf) + sy * stride + sx * bpp;
    auto* dst = static_cast<uint8_t*>(s->video_mem) + dy * stride + dx * bpp;
    for (int j = 0; j < h; ++j, src += stride, dst += stride) std::memcpy(dst, src, w * bpp);
    platform::video_touch(dy, h);
}

void gradient_clear(Screen* s) {
    // A height of 1080 gives 4 lines a band, 1024 in all; below 256 lines the band is 0 and
    // nothing is drawn.
    const int band = s->height / 256;
    for (int i = 0; i < 256; ++i) fill(s, 0, i * band, s->width, band, static_cast<uint32_t>(i));
    if (band > 0) platform::video_touch(0, 256 * band);
    text_reset(s);
}

void window_clear(Screen* s, uint32_t colour) {
    // After text_reset the window ends at width - 1 and height - 1, so the screen's last column
    // and row keep their pixels.
    fill_rect(s, s->clip_left, s->clip_top, s->clip_right - s->clip_left,
              s->clip_bottom - s->clip_top, colour);
    text_home(s);
}

} // namespace display
