// Drawing costs on a memory screen: the full-screen gradient every menu starts from, one
// shadowed line of text, a picture's caption band, the clock's minute, and a paced transition
// (its counter cpu_share is the processor time over the wall time: the pacing sleeps, so it
// stays far below 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "display/caption.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/font_data.h"
#include "display/transition.h"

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

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Blocks of 256 pixels: twelve 40 ms steps with the real pacing.
void BM_TransitionBlocksPaced(benchmark::State& state) {
    BenchScreen b(1024, 768);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        const auto w0 = std::chrono::steady_clock::now();
        transition_blocks(&b.s, 256);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        cpu += thread_cpu_seconds() - c0;
    }
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_TransitionBlocksPaced)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
