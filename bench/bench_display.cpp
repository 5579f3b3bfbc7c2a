// Drawing costs on a memory screen: the full-screen gradient every menu starts from, one
// shadowed line of text, a picture's caption band and the clock's minute.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/caption.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/font_data.h"

namespace {

using namespace display;

struct BenchScreen {
    std::vector<uint32_t> video, back;
    Screen s;
    BenchScreen(int w, int h) : video(static_cast<size_t>(w) * h), back(video.size()) {
        s.width = w;
        s.height = h;
        s.depth = 32;
        s.bytes_per_pixel = 4;
        s.line_pixels = w;
        s.video_mem = video.data();
        s.back_buf = back.data();
        s.font_bits = font_strip;
        s.font_widths = font_widths_table;
        s.font_first = 0x20;
        s.font_strip_width = 1792;
        s.font_height = 32;
        text_reset(&s);
    }
};

void BM_GradientClear(benchmark::State& state) {
    BenchScreen b(1024, 768);
    for (auto _ : state) {
        gradient_clear(&b.s);
        benchmark::DoNotOptimize(b.video.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 768 * 4);
}
BENCHMARK(BM_GradientClear);

void BM_TextPrintLine(benchmark::State& state) {
    BenchScreen b(1024, 768);
    // 60 characters, 965 pixels: one line of a 1024-pixel screen.
    const char* line = "Press ~ to exit menu and resume slideshow. Use }\x7f to choose.";
    for (auto _ : state) {
        b.s.cursor_x = 0;
        b.s.cursor_y = 100;
        text_print(&b.s, line);
        benchmark::DoNotOptimize(b.video.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 60);
}
BENCHMARK(BM_TextPrintLine);

void BM_CaptionBand(benchmark::State& state) {
    BenchScreen b(1024, 768);
    for (auto _ : state) {
        caption_draw(&b.s, "7 Mar 2019 - garden", false);
        benchmark::DoNotOptimize(b.back.data());
    }
}
BENCHMARK(BM_CaptionBand);

// Once a minute while a picture stands: the whole of the clock's cost.
void BM_ClockMinute(benchmark::State& state) {
    BenchScreen b(1024, 768);
    const Rect r = clock_rect(&b.s, true, false, 0);
    int minute = 0;
    for (auto _ : state) {
        clock_draw(&b.s, r, 12, minute++ % 60);
        benchmark::DoNotOptimize(b.video.data());
    }
}
BENCHMARK(BM_ClockMinute);

} // namespace
