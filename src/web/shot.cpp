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
// Short enough that a page looking again soon after a press sees what the press did.
constexpr auto SHOT_REUSE = std::chrono::milliseconds(150);

struct Shot {
    std::mutex lock; // one picture taken at a time; the others wait and share it
    std::unique_ptr<unsigned char[]> raw; // one strip of the screen
    size_t raw_size = 0;
    std::unique_ptr<uint32_t[]> small;
    size_t small_px = 0;
    std::shared_ptr<const std::string> png;
    Clock::time_point at{};
    const void* of = nullptr; // the surface it was taken of
    int of_width = 0, of_height = 0;
    uint32_t of_depth = 0;
};
Shot g_shot;

uint32_t rgb_at(const unsigned char* raw, size_t i, int bytes_per_pixel) {
    if (bytes_per_pixel == 2) {
        uint16_t v;
        std::memcpy(&v, raw + 2 * i, 2);
        const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    uint32_t c;
    std::memcpy(&c, raw + 4 * i, 4);
    return c & 0xFFFFFF;
}

} // namespace

int screen_png(std::shared_ptr<const std::string>* out) {
    const display::Screen* s = &display::the_screen;
    std::lock_guard lock(g_shot.lock);
    const auto now = Clock::now();
    if (g_shot.png && g_shot.of == s->video_mem && g_shot.of_width == s->width &&
        g_shot.of_height == s->height && g_shot.of_depth == s->depth &&
        now - g_shot.at < SHOT_REUSE) {
        *out = g_shot.png;
        return 0;
    }
    if (!s->video_mem || s->width <= 0 || s->height <= 0 ||
        (s->bytes_per_pixel != 2 && s->bytes_per_pixel != 4))
        return -1;
    int f = 1;
    while (s->width / f > SHOT_WIDTH_MAX) ++f;
    const int w = s->width / f, h = s->height / f;
    const size_t row_bytes = static_cast<size_t>(s->line_pixels) * s->bytes_per_pixel;
    const size_t strip = row_bytes * f;
    if (g_shot.raw_size != strip || g_shot.small_px != static_cast<size_t>(w) * h) {
        g_shot.raw.reset(new unsigned char[strip]);
        g_shot.raw_size = strip;
        g_shot.small.reset(new uint32_t[static_cast<size_t>(w) * h]);
        g_shot.small_px = static_cast<size_t>(w) * h;
    }
    // The screen is read a strip of f lines at a time, each with one memcpy, and reduced
    // away from it (each pixel the mean of f x f), at most 640 wide. Whatever the main
    // thread draws meanwhile shows in the next picture.
    uint32_t* dst = g_shot.small.get();
    const auto* screen = static_cast<const unsigned char*>(s->video_mem);
    for (int y = 0; y < h; ++y) {
        std::memcpy(g_shot.raw.get(), screen + static_cast<size_t>(y) * strip, strip);
        for (int x = 0; x < w; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            for (int dy = 0; dy < f; ++dy) {
                const size_t row = static_cast<size_t>(dy) * s->line_pixels;
                for (int dx = 0; dx < f; ++dx) {
                    const uint32_t c =
                        rgb_at(g_shot.raw.get(), row + x * f + dx, s->bytes_per_pixel);
                    r += (c >> 16) & 0xFF;
                    g += (c >> 8) & 0xFF;
                    b += c & 0xFF;
                }
            }
            const uint32_t n = static_cast<uint32_t>(f * f);
            dst[static_cast<size_t>(y) * w + x] = ((r / n) << 16) | ((g / n) << 8) | (b / n);
        }
    }
    auto png = std::make_shared<std::string>();
    if (png_encode(Rgb{w, h, dst}, png.get()) != 0) return -1;
    g_shot.png = std::move(png);
    g_shot.at = Clock::now();
    g_shot.of = s->video_mem;
    g_shot.of_width = s->width;
    g_shot.of_height = s->height;
    g_shot.of_depth = s->depth;
    *out = g_shot.png;
    return 0;
}

} // namespace web
