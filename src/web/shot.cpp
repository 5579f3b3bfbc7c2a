// The frame's screen as a picture for the web pages.
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "display/screen.h"
#include "web/handler.h"
#include "web/png.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SHOT_WIDTH_MAX = 640;
constexpr auto SHOT_REUSE = std::chrono::milliseconds(500);

struct Shot {
    std::mutex lock; // one picture taken at a time; the others wait and share it
    std::unique_ptr<unsigned char[]> raw;
    size_t raw_size = 0;
    std::unique_ptr<uint32_t[]> rgb, small;
    size_t rgb_px = 0;
    std::string png;
    Clock::time_point at{};
};
Shot g_shot;

} // namespace

int screen_png(std::string* out) {
    const display::Screen* s = &display::the_screen;
    std::lock_guard lock(g_shot.lock);
    const auto now = Clock::now();
    if (!g_shot.png.empty() && now - g_shot.at < SHOT_REUSE) {
        *out = g_shot.png;
        return 0;
    }
    if (!s->video_mem || s->width <= 0 || s->height <= 0 ||
        (s->bytes_per_pixel != 2 && s->bytes_per_pixel != 4))
        return -1;
    const size_t px = static_cast<size_t>(s->line_pixels) * s->height;
    const size_t bytes = px * s->bytes_per_pixel;
    if (g_shot.raw_size != bytes) {
        g_shot.raw.reset(new unsigned char[bytes]);
        g_shot.rgb.reset(new uint32_t[px]);
        g_shot.small.reset(new uint32_t[px]);
        g_shot.raw_size = bytes;
        g_shot.rgb_px = px;
    }
    // The screen is held only for this copy; whatever the main thread draws meanwhile
    // shows in the next picture.
    std::memcpy(g_shot.raw.get(), s->video_mem, bytes);
    uint32_t* rgb = g_shot.rgb.get();
    for (int y = 0; y < s->height; ++y) {
        for (int x = 0; x < s->width; ++x) {
            const size_t i = static_cast<size_t>(y) * s->line_pixels + x;
            uint32_t c;
            if (s->bytes_per_pixel == 2) {
                uint16_t v;
                std::memcpy(&v, g_shot.raw.get() + 2 * i, 2);
                const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
                c = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
            } else {
                std::memcpy(&c, g_shot.raw.get() + 4 * i, 4);
                c &= 0xFFFFFF;
            }
            rgb[static_cast<size_t>(y) * s->width + x] = c;
        }
    }
    Rgb full{s->width, s->height, rgb}, small;
    if (rgb_reduce(full, SHOT_WIDTH_MAX, g_shot.small.get(), g_shot.rgb_px, &small) < 0 ||
        png_encode(small, &g_shot.png) != 0)
        return -1;
    g_shot.at = Clock::now();
    *out = g_shot.png;
    return 0;
}

} // namespace web
