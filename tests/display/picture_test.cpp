#include "display/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures/jpeg_make.h"
#include "input/keys.h"
#include "memory_screen.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "support/temp_root.h"
#include "support/testdata.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks (its header comes with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

using namespace display;
using jpegmake::flat_jpeg;

// ---- helpers -------------------------------------------------------------------

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

uint64_t picture_checksum() {
    uint64_t h = 1469598103934665603ull;
    const size_t n = static_cast<size_t>(the_picture.pic_width) * the_picture.pic_height * 3;
    for (size_t i = 0; i < n; ++i) h = (h ^ the_picture.pixels[i]) * 1099511628211ull;
    return h ^ (static_cast<uint64_t>(the_picture.pic_width) << 32 | the_picture.pic_height);
}

const uint8_t* picture_pixel(uint32_t x, uint32_t y) {
    return &the_picture.pixels[(static_cast<size_t>(y) * the_picture.pic_width + x) * 3];
}

class Decode : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        arena_init();
        input::key_flush();
        platform::ignore_sigpipe(); // a writer may outlive a decode that gave up
        // The project's test images, in place, under the frame root.
        ASSERT_EQ(symlink(testdata::project_dir().c_str(), host("/testdata").c_str()), 0);
    }
    void TearDown() override {
        input::key_flush();
        TempRoot::TearDown();
    }
    // A good picture whose decode the bad ones must not disturb.
    uint64_t good_checksum() {
        EXPECT_EQ(picture_decode("/testdata/jpeg/testorig.jpg", 0), 0);
        return picture_checksum();
    }
};

// Frame path of one of the project's test images.
std::string test_image(const char* name) {
    return std::string("/testdata/") + name;
}

std::string read_host(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A FIFO's reading end, opened as a reader waits for its writer: picture_decode itself
// refuses anything but a regular file.
int open_fifo(const std::string& frame_path) {
    char host[1024];
    platform::host_path(frame_path, host, sizeof host);
    return open(host, O_RDONLY | O_CLOEXEC);
}

// ---- the arena -----------------------------------------------------------------

TEST(Arena, HandsOutAlignedMemoryAndStartsAgainAfterReset) {
    arena_init();
    std::jmp_buf jump;
    if (setjmp(jump)) FAIL() << "the arena ran out";
    arena_reset(&jump);
    auto* a = static_cast<uint8_t*>(arena_alloc(1));
    auto* b = static_cast<uint8_t*>(arena_alloc(100));
    auto* c = static_cast<uint8_t*>(arena_alloc(16));
    EXPECT_EQ(a, jpeg_arena.base);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 112);
    for (auto* p : {a, b, c})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    arena_reset(&jump);
    EXPECT_EQ(arena_alloc(8), jpeg_arena.base);
    arena_reset(nullptr); // libjpeg back on the heap for whoever uses it next
}

TEST(Arena, ExhaustionJumpsToTheRecoveryPoint) {
    arena_init();
    static std::jmp_buf jump;
    static volatile int taken;
    taken = 0;
    if (setjmp(jump) == 0) {
        arena_reset(&jump);
        arena_alloc(ARENA_SIZE - 64); // fits
        taken = 1;
        arena_alloc(65); // does not: never returns
        taken = 2;
    }
    EXPECT_EQ(taken, 1);
    // A size whose rounding would wrap around is refused too.
    if (setjmp(jump) == 0) {
        arena_reset(&jump);
        arena_alloc(SIZE_MAX - 3);
        ADD_FAILURE() << "a huge request returned";
    }
    arena_reset(&jump);
    if (setjmp(jump) == 0) {
        EXPECT_EQ(arena_alloc(ARENA_SIZE), jpeg_arena.base);
    }
    arena_reset(nullptr);
}

// ---- decoding --------------------------------------------------------------------

TEST_F(Decode, ReducesLargePicturesBySizeRule) {
    struct Case {
        unsigned w, h;
        int result;
        unsigned out_w, out_h;
    };
    const Case cases[] = {
        {2048, 1536, 0, 2048, 1536}, {2049, 1536, 0, 1025, 768},
        {4096, 3072, 0, 2048, 1536}, {4097, 1000, 0, 1025, 250},
        {8192, 6144, 0, 2048, 1536}, {8193, 100, -1, 0, 0},
        {100, 6145, -1, 0, 0},       {1, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        write("/orvela/p.jpg", flat_jpeg(c.w, c.h));
        EXPECT_EQ(picture_decode("/orvela/p.jpg", 0), c.result);
        EXPECT_EQ(the_picture.pic_width, c.out_w);
        EXPECT_EQ(the_picture.pic_height, c.out_h);
        if (c.result == 0) {
            const uint8_t* last = picture_pixel(c.out_w - 1, c.out_h - 1);
            EXPECT_EQ(last[0], 128);
            EXPECT_EQ(last[2], 128);
        }
    }
}

TEST_F(Decode, ColourGreyAndCmykPictures) {
    const unsigned w = 64, h = 48;
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(w, h);
    std::vector<uint8_t> grey(w * h), cmyk(w * h * 4);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<uint8_t>(i * 7);
        cmyk[i * 4] = cmyk[i * 4 + 1] = cmyk[i * 4 + 2] = cmyk[i * 4 + 3] = 100;
    }
    write("/orvela/rgb.jpg", jpegmake::encode_jpeg(w, h, JCS_RGB, 3, rgb, 100, false, true));
    write("/orvela/prog.jpg", jpegmake::encode_jpeg(w, h, JCS_RGB, 3, rgb, 100, true, true));
    write("/orvela/grey.jpg", jpegmake::encode_jpeg(w, h, JCS_GRAYSCALE, 1, grey, 100));
    write("/orvela/cmyk.jpg", jpegmake::encode_jpeg(w, h, JCS_CMYK, 4, cmyk, 90));

    for (const char* name : {"/orvela/rgb.jpg", "/orvela/prog.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(picture_decode(name, 0), 0);
        ASSERT_EQ(the_picture.pic_width, w);
        ASSERT_EQ(the_picture.pic_height, h);
        int worst = 0;
        for (size_t i = 0; i < rgb.size(); ++i)
            worst = std::max(worst, std::abs(the_picture.pixels[i] - rgb[i]));
        EXPECT_LE(worst, 12); // the fast integer transform is a little lossy even at 100
    }
    ASSERT_EQ(picture_decode("/orvela/grey.jpg", 0), 0);
    for (uint32_t y = 0; y < h; y += 5)
        for (uint32_t x = 0; x < w; x += 3) {
            const uint8_t* p = picture_pixel(x, y);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        }
    // libjpeg delivers no RGB from CMYK: that fails like any decoder error.
    EXPECT_EQ(picture_decode("/orvela/cmyk.jpg", 0), -1);
}

TEST_F(Decode, BadFilesFailCleanlyAndTheNextPictureIsUnharmed) {
    const uint64_t good = good_checksum();
    const std::string orig = read_host(testdata::project_dir() + "/jpeg/testorig.jpg");
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(256, 192);
    const std::string colour = jpegmake::encode_jpeg(256, 192, JCS_RGB, 3, rgb, 90);
    const std::string progressive = jpegmake::encode_jpeg(256, 192, JCS_RGB, 3, rgb, 90, true);
    ASSERT_FALSE(colour.empty());
    ASSERT_FALSE(progressive.empty());
    write("/orvela/text.jpg", "This is not a picture at all.\n");
    write("/orvela/zeros.jpg", std::string(4096, '\0'));
    write("/orvela/empty.jpg", "");
    write("/orvela/header.jpg", orig.substr(0, 300));
    write("/orvela/half.jpg", orig.substr(0, orig.size() / 2));
    write("/orvela/tail.jpg", colour.substr(0, colour.size() - 100));
    write("/orvela/prog-half.jpg", progressive.substr(0, progressive.size() * 2 / 3));
    // 65000 x 65000 announced, nothing behind it.
    write("/orvela/huge.jpg", jpegmake::flat_headers(65000, 65000, false) + std::string(64, '\0'));
    // Progressive pictures keep every coefficient: 2048 x 2048 needs 8 MiB of them.
    write("/orvela/prog-big.jpg", flat_jpeg(2048, 2048, true));
    platform::file_mkdirs("/orvela/dir.jpg");

    struct Case {
        const char* path;
        const char* why;
    };
    const Case cases[] = {
        {"/orvela/missing.jpg", "missing"},
        {"/orvela/text.jpg", "a text file"},
        {"/orvela/zeros.jpg", "zeros"},
        {"/orvela/empty.jpg", "empty"},
        {"/orvela/header.jpg", "cut inside the headers"},
        {"/orvela/half.jpg", "cut in the middle"},
        {"/orvela/tail.jpg", "last 100 bytes missing"},
        {"/orvela/prog-half.jpg", "progressive, cut in a scan"},
        {"/orvela/huge.jpg", "65000 x 65000"},
        {"/orvela/prog-big.jpg", "progressive, exhausts the arena"},
        {"/orvela/dir.jpg", "a directory"},
    };
    const std::string twelve_bit = test_image("jpeg/monkey12.jpg");
    const int fds = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(picture_decode(c.path, 0), -1);
        EXPECT_EQ(jpeg_arena.recovery, nullptr); // libjpeg is back on the heap for others
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(good_checksum(), good);
    }
    EXPECT_EQ(picture_decode(twelve_bit, 0), -1) << "12-bit";
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(good_checksum(), good);
}

TEST_F(Decode, EndsThatDoNotCutThePictureStillDecode) {
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(256, 192);
    const std::string colour = jpegmake::encode_jpeg(256, 192, JCS_RGB, 3, rgb, 90);
    write("/orvela/whole.jpg", colour);
    ASSERT_EQ(picture_decode("/orvela/whole.jpg", 0), 0);
    const uint64_t whole = picture_checksum();
    // Every byte of picture data is there, only the end-of-image marker is not.
    write("/orvela/no-eoi.jpg", colour.substr(0, colour.size() - 2));
    EXPECT_EQ(picture_decode("/orvela/no-eoi.jpg", 0), 0);
    EXPECT_EQ(picture_checksum(), whole);
    // Arithmetic coding is part of this libjpeg.
    EXPECT_EQ(picture_decode(test_image("jpeg/testimgari.jpg"), 0), 0);
    EXPECT_EQ(the_picture.pic_width, 227u);
    // A small progressive picture fits in the arena.
    write("/orvela/prog.jpg", flat_jpeg(256, 256, true));
    EXPECT_EQ(picture_decode("/orvela/prog.jpg", 0), 0);
}

TEST_F(Decode, FileCutShortWhileItIsReadFails) {
    // A pipe delivers the first half of a picture and then ends, as a file being replaced
    // or on a medium pulled out would.
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(512, 384);
    const std::string colour = jpegmake::encode_jpeg(512, 384, JCS_RGB, 3, rgb, 90);
    ASSERT_EQ(mkfifo(host("/orvela/fifo.jpg").c_str(), 0600), 0);
    const int fds = open_descriptors();
    std::thread writer([&] {
        platform::Fd fd(platform::file_open("/orvela/fifo.jpg", platform::OPEN_WRITE));
        platform::fd_write_all(fd.get(), colour.data(), colour.size() / 2);
    });
    EXPECT_EQ(picture_decode_fd(open_fifo("/orvela/fifo.jpg"), 0), -1);
    writer.join();
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Decode, SpecialFilesNamedLikePicturesAreRefusedWithoutBlocking) {
    // Nobody will ever write into this FIFO: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo(host("/orvela/fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", host("/orvela/zero.jpg").c_str()), 0);
    const int fds = open_descriptors();
    EXPECT_EQ(picture_decode("/orvela/fifo.jpg", 0), -1);
    EXPECT_EQ(picture_decode("/orvela/zero.jpg", 0), -1);
    EXPECT_EQ(picture_decode_fd(-1, 0), -1);
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Decode, WaitingKeyEndsAStopOnKeyDecodeAndStaysQueued) {
    const std::vector<uint8_t> rgb = jpegmake::noise_rgb(1024, 768);
    const std::string colour = jpegmake::encode_jpeg(1024, 768, JCS_RGB, 3, rgb, 90);
    // Half the file is more than a pipe holds, so once it is written the decoder has read
    // into the picture data and is delivering lines.
    ASSERT_GT(colour.size() / 2, 2u * 65536);
    ASSERT_EQ(mkfifo(host("/orvela/fifo.jpg").c_str(), 0600), 0);
    for (int stop_on_key : {1, 0}) {
        SCOPED_TRACE(stop_on_key);
        // The key arrives while the decoder waits for the rest of the file.
        std::thread writer([&] {
            platform::Fd fd(platform::file_open("/orvela/fifo.jpg", platform::OPEN_WRITE));
            platform::fd_write_all(fd.get(), colour.data(), colour.size() / 2);
            input::key_push(input::KEY_RIGHT);
            platform::fd_write_all(fd.get(), colour.data() + colour.size() / 2,
                                   colour.size() - colour.size() / 2);
        });
        EXPECT_EQ(picture_decode_fd(open_fifo("/orvela/fifo.jpg"), stop_on_key),
                  stop_on_key ? -1 : 0);
        writer.join();
        EXPECT_EQ(input::key_count(), 1);
        EXPECT_EQ(input::key_get(), input::KEY_RIGHT);
    }
    // A key already waiting ends it before the first line.
    write("/orvela/p.jpg", colour);
    input::key_push(input::KEY_SELECT);
    EXPECT_EQ(picture_decode("/orvela/p.jpg", 1), -1);
    EXPECT_EQ(input::key_get(), input::KEY_SELECT);
    EXPECT_EQ(picture_decode("/orvela/p.jpg", 1), 0);
}

#if defined(__SANITIZE_ADDRESS__)
thread_local bool counting = false;
std::atomic<int> allocations{0};
void on_malloc(const volatile void*, size_t) {
    if (counting) ++allocations;
}
void on_free(const volatile void*) {
    if (counting) ++allocations;
}
#endif

TEST_F(Decode, TakesNoHeapMemory) {
#if defined(__SANITIZE_ADDRESS__)
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    ASSERT_TRUE(hooked);
    write("/orvela/big.jpg", flat_jpeg(4000, 3000));
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(300, 200);
    write("/orvela/colour.jpg", jpegmake::encode_jpeg(300, 200, JCS_RGB, 3, rgb, 90));
    write("/orvela/prog-big.jpg", flat_jpeg(2048, 2048, true));
    write("/orvela/text.jpg", "not a picture");
    struct Case {
        const char* path;
        int result;
    };
    for (const Case& c : {Case{"/orvela/big.jpg", 0}, Case{"/orvela/colour.jpg", 0},
                          Case{"/orvela/prog-big.jpg", -1}, Case{"/orvela/text.jpg", -1}}) {
        allocations = 0;
        counting = true;
        const int r = picture_decode(c.path, 1);
        counting = false;
        EXPECT_EQ(r, c.result) << c.path;
        EXPECT_EQ(allocations.load(), 0) << c.path;
    }
#else
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
#endif
}

// Every file of the shared corpora decodes or fails, in bounded time, leaking nothing;
// a sanitizer report or a hang is the failure this looks for.
TEST_F(Decode, SharedCorporaDecodeOrFailCleanly) {
    const std::string shared = testdata::shared_dir();
    if (shared.empty()) GTEST_SKIP() << testdata::shared_missing_reason();
    ASSERT_EQ(symlink(shared.c_str(), host("/shared").c_str()), 0);
    const uint64_t good = good_checksum();
    std::vector<std::string> paths;
    for (const char* dir : {"jpeg", "jpeg-corpus"}) {
        const std::filesystem::path top = shared + "/" + dir;
        for (const auto& e : std::filesystem::recursive_directory_iterator(top))
            if (e.is_regular_file())
                paths.push_back("/shared/" + std::string(dir) + "/" +
                                e.path().lexically_relative(top).string());
    }
    const int fds = open_descriptors();
    int files = 0, decoded = 0;
    for (const std::string& path : paths) {
        const int r = picture_decode(path, 0);
        ++files;
        if (r == 0) {
            ++decoded;
            EXPECT_GT(the_picture.pic_width, 0u) << path;
            EXPECT_LE(the_picture.pic_width, PICTURE_MAX_WIDTH) << path;
            EXPECT_LE(the_picture.pic_height, PICTURE_MAX_HEIGHT) << path;
        } else {
            EXPECT_EQ(r, -1) << path;
        }
        ASSERT_EQ(open_descriptors(), fds) << path;
    }
    EXPECT_GT(files, 300);
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(good_checksum(), good);
}

// ---- rendering: the cases the frame is known by ------------------------------------

// Pixel (x, y) of the test picture names its own coordinates and is never black.
void fill_pattern(uint32_t w, uint32_t h) {
    the_picture.pic_width = w;
    the_picture.pic_height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &the_picture.pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(0x80 | (x >> 8) | (y >> 8) << 3);
        }
}

struct Source {
    int x, y; // -1, -1 for black
    bool operator==(const Source&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Source& s) {
    return o << "(" << s.x << ", " << s.y << ")";
}

// Which picture pixel a 32-bit back-buffer pixel shows.
Source source_at(const MemoryScreen& m, int x, int y) {
    const uint32_t p = m.back_pixel(x, y);
    if (p == 0) return {-1, -1};
    const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
    return {r | (b & 7) << 8, g | (b >> 3 & 7) << 8};
}

// Checks the whole back buffer: inside the w x h rectangle at (x0, y0) want(x - x0, y - y0)
// is shown, everything else is black.
template <typename Want>
void expect_shown(const MemoryScreen& m, int x0, int y0, int w, int h, Want want) {
    int wrong = 0;
    for (int y = 0; y < m.s.height; ++y)
        for (int x = 0; x < m.s.width; ++x) {
            const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            const Source expected = inside ? want(x - x0, y - y0) : Source{-1, -1};
            const Source got = source_at(m, x, y);
            if (got != expected && ++wrong <= 3)
                ADD_FAILURE() << "target (" << x << ", " << y << ") shows " << got << ", not "
                              << expected;
        }
    EXPECT_EQ(wrong, 0);
}

class Render : public ::testing::Test {
  protected:
    MemoryScreen m{1024, 768, 32};
    void SetUp() override { std::fill(m.back32.begin(), m.back32.end(), 0xDEADBE); }
};

TEST_F(Render, FitFillsOneDirectionAndCentresTheOther) {
    fill_pattern(640, 480);
    picture_render(&m.s, 0, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) {
        return Source{x * 640 / 1024, y * 480 / 768};
    });
    // Turned: 480 x 640 becomes 576 x 768 (768 / 640 = 1.2, 480 x 1.2 = 576) at x = 224;
    // the file's top line is the right-hand column.
    picture_render(&m.s, 90, SIZE_FIT, 1024, 768);
    expect_shown(m, 224, 0, 576, 768, [](int x, int y) {
        return Source{y * 640 / 768, 479 - x * 480 / 576};
    });
    picture_render(&m.s, 270, SIZE_FIT, 1024, 768);
    expect_shown(m, 224, 0, 576, 768, [](int x, int y) {
        return Source{639 - y * 640 / 768, x * 480 / 576};
    });
    // 1024 x 600 at y = 84, every source pixel shown once.
    fill_pattern(1024, 600);
    picture_render(&m.s, 0, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 84, 1024, 600, [](int x, int y) { return Source{x, y}; });
}

TEST_F(Render, CenterShowsTheMiddleOrAllOfIt) {
    fill_pattern(2048, 1536);
    picture_render(&m.s, 0, SIZE_CENTER, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) { return Source{512 + x, 384 + y}; });
    fill_pattern(640, 480);
    picture_render(&m.s, 180, SIZE_CENTER, 1024, 768);
    expect_shown(m, 192, 144, 640, 480, [](int x, int y) { return Source{639 - x, 479 - y}; });
}

TEST_F(Render, ExactSizeIsCopiedWhateverTheModeAndOddValuesDrawNothing) {
    fill_pattern(1024, 768);
    picture_render(&m.s, 0, 7, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) { return Source{x, y}; });
    fill_pattern(768, 1024); // turned, it is the screen's size
    picture_render(&m.s, 90, 7, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) { return Source{y, 1023 - x}; });
    fill_pattern(640, 480);
    picture_render(&m.s, 0, 7, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
    picture_render(&m.s, 45, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
    fill_pattern(1024, 768);
    picture_render(&m.s, 45, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
}

TEST_F(Render, ThumbnailGoesToTheCornerOfACleanBuffer) {
    fill_pattern(2048, 1536);
    picture_render(&m.s, 0, SIZE_FIT, 96, 72);
    expect_shown(m, 0, 0, 96, 72, [](int x, int y) {
        return Source{x * 2048 / 96, y * 1536 / 72};
    });
    // A target beyond the back buffer is cut to it; an empty picture draws nothing.
    picture_render(&m.s, 0, SIZE_STRETCH, 5000, 5000);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) {
        return Source{x * 2048 / 1024, y * 1536 / 768};
    });
    fill_pattern(0, 0);
    picture_render(&m.s, 0, SIZE_STRETCH, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
}

// ---- rendering: the fast renderer against a plain one ------------------------------

// The rules written out one pixel at a time, floats where the frame has always used them.
void reference_render(Screen* s, int rotation, int mode, int tw0, int th0) {
    const int pw0 = static_cast<int>(the_picture.pic_width);
    const int ph0 = static_cast<int>(the_picture.pic_height);
    auto put = [&](int x, int y, int u, int v) {
        int dx = u, dy = v;
        if (rotation == 90) dx = v, dy = ph0 - 1 - u;
        if (rotation == 180) dx = pw0 - 1 - u, dy = ph0 - 1 - v;
        if (rotation == 270) dx = pw0 - 1 - v, dy = u;
        const uint8_t* p = &the_picture.pixels[(static_cast<size_t>(dy) * pw0 + dx) * 3];
        const size_t at = static_cast<size_t>(y) * s->line_pixels + x;
        if (s->depth == 16)
            static_cast<uint16_t*>(s->back_buf)[at] =
                static_cast<uint16_t>((p[0] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[2] >> 3);
        else
            static_cast<uint32_t*>(s->back_buf)[at] = p[0] << 16 | p[1] << 8 | p[2];
    };
    memset(s->back_buf, 0, static_cast<size_t>(s->width) * s->height * s->bytes_per_pixel);
    if (pw0 == 0 || ph0 == 0) return;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return;
    const bool turned = rotation == 90 || rotation == 270;
    const int pw = turned ? ph0 : pw0, ph = turned ? pw0 : ph0;
    if (pw == tw0 && ph == th0) {
        for (int v = 0; v < ph; ++v)
            for (int u = 0; u < pw; ++u) put(u, v, u, v);
        return;
    }
    int tw = 0, th = 0, ox = 0, oy = 0;
    if (mode == SIZE_FIT) {
        const float a = (float)pw / (float)ph, b = (float)tw0 / (float)th0;
        if (a > b || (a == b && turned)) {
            tw = tw0;
            const float k = (float)tw0 / (float)pw;
            th = (int)((double)ph * k);
        } else {
            th = th0;
            const float k = (float)th0 / (float)ph;
            tw = (int)((double)pw * k);
        }
        if (tw > tw0) tw = tw0;
        if (th > th0) th = th0;
        ox = (tw0 - tw) / 2;
        oy = (th0 - th) / 2;
    } else if (mode == SIZE_STRETCH) {
        tw = tw0, th = th0;
    } else if (mode == SIZE_CENTER) {
        // Walk the decoded picture; a crop skips half the excess from the start of the
        // decoded picture's own lines or columns.
        for (int dy = 0; dy < ph0; ++dy)
            for (int dx = 0; dx < pw0; ++dx) {
                int u = dx, v = dy, du = dx, dv = dy; // rotated, and the decoded axis of each
                if (rotation == 90) u = ph0 - 1 - dy, v = dx, du = dy, dv = dx;
                if (rotation == 180) u = pw0 - 1 - dx, v = ph0 - 1 - dy;
                if (rotation == 270) u = dy, v = pw0 - 1 - dx, du = dy, dv = dx;
                auto axis = [](int n, int t, int r, int d, bool backward, int* at) {
                    if (n <= t) return *at = (t - n) / 2 + r, true;
                    const int skip = (n - t) / 2;
                    if (d < skip || d >= skip + t) return false;
                    *at = backward ? r - (n - skip - t) : d - skip;
                    return true;
                };
                int x, y;
                if (axis(pw, tw0, u, du, rotation == 90 || rotation == 180, &x) &&
                    axis(ph, th0, v, dv, rotation == 180 || rotation == 270, &y))
                    put(x, y, u, v);
            }
        return;
    } else {
        return;
    }
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            put(ox + x, oy + y, (int)((int64_t)x * pw / tw), (int)((int64_t)y * ph / th));
}

TEST(RenderMatchesReference, ManySizesRotationsModesAndDepths) {
    struct Size {
        uint32_t w, h;
    };
    const Size pictures[] = {{1, 1},     {2, 3},     {7, 5},      {17, 13},
                             {100, 75},  {75, 100},  {320, 240},  {240, 320},
                             {321, 241}, {640, 480}, {1025, 250}, {2048, 1536}};
    const Size targets[] = {{320, 240}, {96, 72}, {200, 150}, {17, 13}, {241, 321}};
    const int rotations[] = {0, 90, 180, 270, 45};
    const int modes[] = {SIZE_FIT, SIZE_CENTER, SIZE_STRETCH, 3};
    int compared = 0;
    for (unsigned depth : {32u, 16u}) {
        MemoryScreen fast(320, 321, depth), plain(320, 321, depth);
        for (const Size& p : pictures) {
            uint32_t seed = p.w * 31 + p.h;
            the_picture.pic_width = p.w;
            the_picture.pic_height = p.h;
            for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h * 3; ++i)
                the_picture.pixels[i] =
                    static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
            for (const Size& t : targets)
                for (int rotation : rotations)
                    for (int mode : modes) {
                        const int tw = std::min<int>(t.w, 320), th = std::min<int>(t.h, 321);
                        std::fill(fast.back16.begin(), fast.back16.end(), 0x5A5A);
                        std::fill(fast.back32.begin(), fast.back32.end(), 0x5A5A);
                        picture_render(&fast.s, rotation, mode, tw, th);
                        reference_render(&plain.s, rotation, mode, tw, th);
                        const bool same =
                            depth == 16 ? fast.back16 == plain.back16 : fast.back32 == plain.back32;
                        EXPECT_TRUE(same)
                            << p.w << "x" << p.h << " on " << tw << "x" << th << " at " << rotation
                            << " mode " << mode << " depth " << depth;
                        ++compared;
                    }
        }
    }
    EXPECT_EQ(compared, 2 * 12 * 5 * 5 * 4);
}

TEST(RenderMatchesReference, FullScreenAtBothDepths) {
    for (unsigned depth : {32u, 16u}) {
        MemoryScreen fast(1024, 768, depth), plain(1024, 768, depth);
        for (auto [w, h] : {std::pair{2048u, 1536u}, {1500u, 1000u}, {640u, 480u}, {1024u, 600u}}) {
            fill_pattern(w, h);
            for (int rotation : {0, 90, 180, 270})
                for (int mode : {SIZE_FIT, SIZE_CENTER, SIZE_STRETCH}) {
                    picture_render(&fast.s, rotation, mode, 1024, 768);
                    reference_render(&plain.s, rotation, mode, 1024, 768);
                    const bool same =
                        depth == 16 ? fast.back16 == plain.back16 : fast.back32 == plain.back32;
                    EXPECT_TRUE(same) << w << "x" << h << " at " << rotation << " mode " << mode
                                      << " depth " << depth;
                }
        }
    }
}

} // namespace
