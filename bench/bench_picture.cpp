// Picture costs in-process: rendering a decoded picture into a 1024 x 768 back buffer for
// the sizes the decoder produces, every rotation and both depths; and decoding one of the
// shared test images. Whole-process timings against other decoders: bench/compare_decoders.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/picture.h"
#include "platform/files.h"

namespace {

using namespace display;

struct BenchScreen {
    std::vector<uint32_t> back;
    Screen s;
    BenchScreen(int w, int h, unsigned depth) : back(static_cast<size_t>(w) * h) {
        s.width = w;
        s.height = h;
        s.depth = depth;
        s.bytes_per_pixel = depth == 16 ? 2 : 4;
        s.line_pixels = w;
        s.back_buf = back.data();
    }
};

void fill_picture(uint32_t w, uint32_t h) {
    arena_init();
    the_picture.pic_width = w;
    the_picture.pic_height = h;
    uint32_t seed = 12345;
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 3; ++i) {
        seed = seed * 1103515245 + 12345;
        the_picture.pixels[i] = static_cast<uint8_t>(seed >> 16);
    }
}

// Arguments: picture width, height, rotation, depth, size mode.
void BM_Render(benchmark::State& state) {
    fill_picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    BenchScreen b(1024, 768, static_cast<unsigned>(state.range(3)));
    for (auto _ : state) {
        picture_render(&b.s, static_cast<int>(state.range(2)), static_cast<int>(state.range(4)),
                       1024, 768);
        benchmark::DoNotOptimize(b.back.data());
    }
}

void render_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "rot", "depth", "mode"});
    // The decoded sizes of 640x480, 2048x1536, 4000x3000 and 6000x4000 files.
    const int64_t sizes[][2] = {{640, 480}, {2048, 1536}, {2000, 1500}, {1500, 1000}};
    for (const auto& sz : sizes)
        for (int64_t rot : {0, 90, 180, 270})
            for (int64_t depth : {32, 16}) b->Args({sz[0], sz[1], rot, depth, SIZE_FIT});
    b->Args({1024, 768, 0, 32, SIZE_FIT}); // exact size: a straight copy
    b->Args({2048, 1536, 0, 32, SIZE_CENTER});
    b->Args({2048, 1536, 90, 32, SIZE_CENTER});
    b->Args({1500, 1000, 0, 32, SIZE_STRETCH});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Render)->Apply(render_cases);

// The 96 x 72 thumbnail of the file browser.
void BM_RenderThumbnail(benchmark::State& state) {
    fill_picture(2048, 1536);
    BenchScreen b(1024, 768, 32);
    for (auto _ : state) {
        picture_render(&b.s, 0, SIZE_FIT, 96, 72);
        benchmark::DoNotOptimize(b.back.data());
    }
}
BENCHMARK(BM_RenderThumbnail)->Unit(benchmark::kMicrosecond);

void BM_DecodeTestImage(benchmark::State& state) {
    arena_init();
    platform::set_frame_root("");
    const char* path = ORVELA_TESTDATA_DIR "/jpeg/testorig.jpg";
    for (auto _ : state)
        if (picture_decode(path, 0) != 0) state.SkipWithError("testorig.jpg does not decode");
}
BENCHMARK(BM_DecodeTestImage)->Unit(benchmark::kMicrosecond);

} // namespace
