// Decode and render to a 1024 x 768 back buffer in-process, as the slideshow does, of a
// 12-megapixel photo-like picture (colour gradients under noise and sharp edges) in each
// format the frame reads, with the decoder memory of a machine other than the original
// board. The files are made once, under /tmp, by Debian's encoders (cwebp, heif-enc) from a
// PNG written here. Whole-process timings against Debian's own tools and peak memory:
// bench/compare_formats.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/display/fixtures/picture_make.h"
#include "display/picture.h"
#include "platform/files.h"

namespace {

using namespace display;

constexpr uint32_t W = 4000, H = 3000;

// The photo with noise and a few hard edges: about what a phone's picture costs a codec.
std::vector<uint8_t> photo() {
    std::vector<uint8_t> p = picmake::photo_rgb(W, H);
    uint32_t seed = 7;
    for (size_t i = 0; i < p.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        const int v = p[i] + static_cast<int>((seed >> 16) % 41) - 20;
        p[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    for (uint32_t y = H / 3; y < H / 3 + 200; ++y)
        for (uint32_t x = 0; x < W; ++x) p[(size_t{y} * W + x) * 3 + 2] = x % 64 < 32 ? 20 : 235;
    return p;
}

const std::string& dir() {
    static const std::string d = [] {
        char tmpl[] = "/tmp/orvela-bench-formats-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        const std::string d = tmpl;
        const std::vector<uint8_t> rgb = photo();
        const std::string png = d + "/photo.png";
        struct Made {
            const char* command;
            const char* out;
        };
        for (const Made& m : {Made{"cp IN OUT", "photo-copy.png"},
                              Made{"cwebp -quiet -q 85 IN -o OUT", "photo.webp"},
                              Made{"heif-enc -q 60 IN -o OUT", "photo.heic"},
                              Made{"heif-enc -A -q 60 -p speed=8 IN -o OUT", "photo.avif"}})
            if (!picmake::encode_from(m.command, rgb, W, H, png, d + "/" + m.out)) abort();
        return d;
    }();
    return d;
}

void BM_DecodeAndRender(benchmark::State& state, const char* file) {
    const std::string path = dir() + "/" + file;
    platform::set_frame_root("");
    setenv("ORVELA_VIDEO", "x11", 1);
    arena_init();
    std::vector<uint32_t> back(1024 * 768);
    Screen s;
    s.width = 1024, s.height = 768, s.depth = 32, s.bytes_per_pixel = 4, s.line_pixels = 1024;
    s.back_buf = back.data();
    DecodeOptions o;
    o.target_width = 1024, o.target_height = 768;
    for (auto _ : state) {
        if (picture_decode(path, o) != 0) {
            state.SkipWithError(picture_failure());
            break;
        }
        picture_render(&s, 0, SIZE_FIT, 1024, 768);
        benchmark::DoNotOptimize(back.data());
    }
}

BENCHMARK_CAPTURE(BM_DecodeAndRender, png, "photo-copy.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndRender, webp, "photo.webp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndRender, heic, "photo.heic")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndRender, avif, "photo.avif")->Unit(benchmark::kMillisecond);

} // namespace
