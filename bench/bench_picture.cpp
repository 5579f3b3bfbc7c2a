// Picture costs in-process: rendering a decoded picture into a 1024 x 768 back buffer for
// the sizes the decoder produces, every rotation, orientation and both depths; reading the
// EXIF orientation; a 4000 x 3000 progressive picture decoded and rendered with the arena
// of a machine other than the original board, beside djpeg -scale 1/2 of the same file
// (one child process per iteration; ours is measured in-process, so ours is not charged
// the process start that djpeg is). Whole-process timings and peak memory against other
// decoders: bench/compare_decoders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "platform/files.h"
#include "platform/runner.h"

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

void fill_picture(uint32_t w, uint32_t h, uint8_t orientation = 1) {
    arena_init();
    the_picture.pic_width = w;
    the_picture.pic_height = h;
    the_picture.orientation = orientation;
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

// Arguments: picture width, height, EXIF orientation, depth. Each mirrored orientation
// beside its unmirrored twin: 1 and 2, 3 and 4, 6 and 7, 8 and 5.
void BM_RenderOrientation(benchmark::State& state) {
    fill_picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
                 static_cast<uint8_t>(state.range(2)));
    BenchScreen b(1024, 768, static_cast<unsigned>(state.range(3)));
    for (auto _ : state) {
        picture_render(&b.s, 0, SIZE_FIT, 1024, 768);
        benchmark::DoNotOptimize(b.back.data());
    }
}

void orientation_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "orient", "depth"});
    for (int64_t depth : {32, 16})
        for (int64_t o : {1, 2, 3, 4, 6, 7, 8, 5}) b->Args({2000, 1500, o, depth});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_RenderOrientation)->Apply(orientation_cases);

// Pictures made once per run in a private directory.
struct Pictures {
    std::string dir;
    std::string exif, progressive;
    Pictures() {
        char tmpl[] = "/tmp/orvela-bench-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        platform::set_frame_root("");
        // A camera picture: 1024 x 768 with an APP1 as cameras write it, the orientation
        // in IFD0 and then 30 KB of thumbnail.
        const std::string plain =
            jpegmake::encode_jpeg(1024, 768, JCS_RGB, 3, texture(1024, 768), 90);
        exif = dir + "/exif.jpg";
        put(exif, jpegmake::with_app1(plain, jpegmake::exif_app1(6, false, 0, 8) +
                                                 std::string(30000, '\x5A')));
        // What a web server sends: progressive, 4:2:0, quality 90.
        progressive = dir + "/progressive-4000x3000.jpg";
        put(progressive,
            jpegmake::encode_jpeg(4000, 3000, JCS_RGB, 3, texture(4000, 3000), 90, true));
    }
    ~Pictures() { platform::file_remove_tree(dir); }
    // Smooth gradients under a little noise, like a photograph's mix of sky and detail.
    static std::vector<uint8_t> texture(unsigned w, unsigned h) {
        std::vector<uint8_t> p = jpegmake::gradient_rgb(w, h);
        uint32_t seed = 2463534242u;
        for (uint8_t& v : p) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(seed % 24) - 12, 0, 255));
        }
        return p;
    }
    static void put(const std::string& path, const std::string& body) {
        platform::Fd fd(platform::file_open(path, platform::OPEN_WRITE | platform::OPEN_CREATE |
                                                      platform::OPEN_TRUNCATE));
        if (!fd.ok() || platform::fd_write_all(fd.get(), body.data(), body.size()) < 0) abort();
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

// Argument: 1 reads the orientation, 0 skips the marker as the frame did before.
void BM_DecodeWithExif(benchmark::State& state) {
    const std::string& path = pictures().exif;
    arena_init();
    for (auto _ : state)
        if (picture_decode(path, 0, static_cast<int>(state.range(0))) != 0)
            state.SkipWithError("the camera picture does not decode");
}
BENCHMARK(BM_DecodeWithExif)->ArgName("orientation")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ExifOrientationParse(benchmark::State& state) {
    const std::string body = jpegmake::exif_app1(6, true, 0, 8) + std::string(30000, '\x5A');
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    for (auto _ : state) benchmark::DoNotOptimize(exif_orientation(span));
}
BENCHMARK(BM_ExifOrientationParse);

// Arguments: depth. Decode at 1/2 (2000 x 1500) and render to 1024 x 768, with the arena
// every backend but the original board's has.
void BM_Progressive4000x3000(benchmark::State& state) {
    const std::string& path = pictures().progressive;
    setenv("ORVELA_VIDEO", "x11", 1);
    arena_init();
    BenchScreen b(1024, 768, static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        if (picture_decode(path, 0) != 0)
            state.SkipWithError("the progressive picture does not decode");
        picture_render(&b.s, 0, SIZE_FIT, 1024, 768);
        benchmark::DoNotOptimize(b.back.data());
    }
    unsetenv("ORVELA_VIDEO");
    arena_init();
}
BENCHMARK(BM_Progressive4000x3000)
    ->ArgName("depth")
    ->Arg(32)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// djpeg -scale 1/2 of the same file, a whole process each time; argument 1 adds -dct fast,
// the transform the frame uses.
void BM_Djpeg4000x3000Half(benchmark::State& state) {
    const std::string& path = pictures().progressive;
    const char* djpeg = "/usr/bin/djpeg";
    if (!platform::file_exists(djpeg)) {
        state.SkipWithError("djpeg is not installed (libjpeg-turbo-progs)");
        return;
    }
    for (auto _ : state) {
        const int rc = state.range(0)
                           ? platform::run(djpeg, {djpeg, "-dct", "fast", "-scale", "1/2",
                                                   "-outfile", "/dev/null", path.c_str()})
                           : platform::run(djpeg, {djpeg, "-scale", "1/2", "-outfile", "/dev/null",
                                                   path.c_str()});
        if (rc != 0) state.SkipWithError("djpeg failed");
    }
}
BENCHMARK(BM_Djpeg4000x3000Half)
    ->ArgName("fast")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
