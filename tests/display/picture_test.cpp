/*
 * Checks a JPEG decoder, its arena allocator, its Exif, XMP and IPTC readers and its renderer. The
 * decode tests write files under a temporary root, decode them and read the outcome from the
 * shared record the_picture; the render tests fill that record by hand and draw it on in-memory
 * screens. The record, the arena and the key queue outlive a single test, so setup and the helpers
 * put them into a known state before they are used. Tests of failing input compare the number of
 * open descriptors and the checksum of a known picture before and after, which shows whatever a
 * failed decode leaves behind. Rendered pixels are compared with coordinates worked out by formula
 * and with a slow reference renderer.
 */
#include "display/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include "platform/video.h"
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
    // The iterator holds a descriptor of its own on this directory while it counts, so the result
    // is one higher than what the caller has open. That excess is the same at each call: compare
    // two results, but don't read one as an absolute number.
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Folds each pixel byte in by xor and then multiply, so both the values and their order count; the
// overflow is ordinary unsigned wrapping. The dimensions go in last, width in the upper 32 bits,
// so that the same bytes read as 2 x 3 and as 3 x 2 give different sums.
uint64_t picture_checksum() {
    uint64_t h = 1469598103934665603ull;
    const size_t n = static_cast<size_t>(the_picture.pic_width) * the_picture.pic_height * 3;
    for (size_t i = 0; i < n; ++i) h = (h ^ the_picture.pixels[i]) * 1099511628211ull;
    return h ^ (static_cast<uint64_t>(the_picture.pic_width) << 32 | the_picture.pic_height);
}

// Lines are packed without padding, three bytes to a pixel. In a picture 64 wide, (3, 2) starts at
// byte (2 * 64 + 3) * 3 = 393. There is no bounds check: x and y must lie inside the current
// picture.
const uint8_t* picture_pixel(uint32_t x, uint32_t y) {
    return &the_picture.pixels[(static_cast<size_t>(y) * the_picture.pic_width + x) * 3];
}

// Fixture for tests that decode files: a fresh frame root, an arena sized from the current
// environment and an empty key queue for each test.
class Decode : public testroot::TempRoot {
  protected:
    // The base class goes first because host() names paths inside the root that it prepares. The
    // arena is initialised here again, so a test doesn't depend on the size an earlier one gave
    // it.
    void SetUp() override {
        TempRoot::SetUp();
        arena_init();
        // The queue is shared by the whole process. A key left over from another test would end a
        // stop-on-key decode at once and upset the key counts checked below.
        input::key_flush();
        platform::ignore_sigpipe(); // a writer may outlive a decode that gave up
        // The project's test images, in place, under the frame root.
        ASSERT_EQ(symlink(testdata::project_dir().c_str(), host("/testdata").c_str()), 0);
    }
    // Mirrors the setup in reverse: the fixture's own state first, then the root beneath it.
    void TearDown() override {
        input::key_flush();
        TempRoot::TearDown();
    }
    // A good picture whose decode the bad ones must not disturb.
    uint64_t good_checksum() {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that has one. The decode overwrites the_picture, so look at the result of the
        // previous decode before calling this.
        EXPECT_EQ(picture_decode("/testdata/jpeg/testorig.jpg", 0), 0);
        return picture_checksum();
    }
};

// Frame path of one of the project's test images.
std::string test_image(const char* name) {
    return std::string("/testdata/") + name;
}

// Takes a path of the host, not one of the frame root. Binary mode keeps the bytes as they are,
// and a file that can't be opened gives an empty string rather than an error.
std::string read_host(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A FIFO's reading end, opened as a reader waits for its writer: picture_decode itself
// refuses anything but a regular file.
int open_fifo(const std::string& frame_path) {
    // The plain system call knows nothing of the frame root, so the path is translated first. The
    // open blocks until some thread opens the other end for writing. The callers hand the
    // descriptor straight to picture_decode_fd and never close it; their descriptor counts check
    // that the decode did.
    char host[1024];
    platform::host_path(frame_path, host, sizeof host);
    return open(host, O_RDONLY | O_CLOEXEC);
}

// Sets just the one option and leaves the others at their defaults.
DecodeOptions stopping(int stop_on_key) {
    DecodeOptions o;
    o.stop_on_key = stop_on_key;
    return o;
}
// The arena as the named video backend sizes it, for the life of the record.
struct BackendArena {
    // A copy of the old setting, since the text getenv points to need not survive the setenv that
    // follows.
    std::string saved;
    // Tells a variable that was unset from one that was set to nothing. An empty setting is itself
    // one of the cases tried, so the string alone can't say which it was.
    bool had = false;
    // The order matters: save the old value, replace it, then initialise the arena, which takes
    // its size from the setting in force at that moment.
    explicit BackendArena(const char* backend) {
        if (const char* v = getenv("ORVELA_VIDEO")) saved = v, had = true;
        setenv("ORVELA_VIDEO", backend, 1);
        arena_init();
    }
    // Puts the environment back before initialising the arena, or later tests would run with this
    // record's size. Two records alive at once must end in the reverse order of their making, as
    // scopes do, for the outermost value to return.
    ~BackendArena() {
        if (had)
            setenv("ORVELA_VIDEO", saved.c_str(), 1);
        else
            unsetenv("ORVELA_VIDEO");
        arena_init();
    }
    // Measured from the arena's own bounds, so it tells what was really set up and not what was
    // asked for.
    size_t size() const { return static_cast<size_t>(jpeg_arena.limit - jpeg_arena.base); }
};

// ---- the arena -----------------------------------------------------------------

TEST(Arena, HandsOutAlignedMemoryAndStartsAgainAfterReset) {
    arena_init();
    std::jmp_buf jump;
    // The jump buffer must be filled before arena_reset hands it over: an allocation that fails
    // jumps through it, and that is only defined while the function that called setjmp is still
    // running.
    if (setjmp(jump)) FAIL() << "the arena ran out";
    arena_reset(&jump);
    auto* a = static_cast<uint8_t*>(arena_alloc(1));
    auto* b = static_cast<uint8_t*>(arena_alloc(100));
    auto* c = static_cast<uint8_t*>(arena_alloc(16));
    EXPECT_EQ(a, jpeg_arena.base);
    // Requests are rounded up to 16 bytes: 1 takes 16 and 100 takes 112, so the three blocks start
    // at 0, 16 and 128.
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 112);
    for (auto* p : {a, b, c})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    arena_reset(&jump);
    // A reset frees nothing block by block; it moves the start back to the base, so pointers
    // handed out before it must no longer be used.
    EXPECT_EQ(arena_alloc(8), jpeg_arena.base);
    arena_reset(nullptr); // libjpeg back on the heap for whoever uses it next
}

TEST(Arena, ExhaustionJumpsToTheRecoveryPoint) {
    arena_init();
    // Static, and volatile for the marker, because an ordinary local changed between setjmp and
    // longjmp has no dependable value after the jump.
    static std::jmp_buf jump;
    static volatile int taken;
    // Set by hand, since a static's initial value would be given only once even if the test is
    // repeated.
    taken = 0;
    // setjmp returns 0 the first time, so the block runs. The failing request jumps back here with
    // another value, the block is skipped and the marker keeps the last step reached: 1 when the
    // first request fits and the second doesn't.
    if (setjmp(jump) == 0) {
        arena_reset(&jump);
        arena_alloc(ARENA_SIZE - 64); // fits
        taken = 1;
        // 64 bytes are left, and 65 rounded up to a multiple of 16 is 80.
        arena_alloc(65); // does not: never returns
        taken = 2;
    }
    EXPECT_EQ(taken, 1);
    // A size whose rounding would wrap around is refused too.
    if (setjmp(jump) == 0) {
        arena_reset(&jump);
        // Adding 15 to SIZE_MAX - 3 wraps round to 11, and cutting that to a multiple of 16 gives
        // 0, a size that would seem to fit. The arena has to notice this before it compares sizes.
        arena_alloc(SIZE_MAX - 3);
        ADD_FAILURE() << "a huge request returned";
    }
    arena_reset(&jump);
    if (setjmp(jump) == 0) {
        // The limit is inclusive: one request for the whole arena fits once the reset has made it
        // empty again.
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
    // A picture is divided by 1, 2 or 4, rounding up, until it fits 2048 x 1536. 4097 halved is
    // 2049, still too wide, so it is quartered: 1025. 8193 quartered is 2049 and 6145 quartered is
    // 1537, so these two are refused and leave a picture of 0 x 0. The cases stand in pairs on
    // both sides of a bound.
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
            // The very last pixel is looked at because it shows that the final line and column
            // were written at the reduced size too.
            const uint8_t* last = picture_pixel(c.out_w - 1, c.out_h - 1);
            EXPECT_EQ(last[0], 128);
            EXPECT_EQ(last[2], 128);
        }
    }
}

TEST_F(Decode, ColourGreyAndCmykPictures) {
    const unsigned w = 64, h = 48;
    // One small picture in several colour spaces. The inputs are raw samples: three bytes a pixel
    // for colour, one for grey, four for CMYK.
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(w, h);
    std::vector<uint8_t> grey(w * h), cmyk(w * h * 4);
    // The grey values wrap at 256, which gives a repeating ramp: index 36 holds 252 and index 37
    // holds 259 - 256 = 3.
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
        // Only the largest difference is kept, so 64 * 48 * 3 = 9216 bytes lead to one check and
        // one readable number on failure.
        int worst = 0;
        for (size_t i = 0; i < rgb.size(); ++i)
            worst = std::max(worst, std::abs(the_picture.pixels[i] - rgb[i]));
        EXPECT_LE(worst, 12); // the fast integer transform is a little lossy even at 100
    }
    // A file with a single component must still fill three bytes a pixel, all equal, because the
    // renderer knows no other layout. A coarse grid of samples is enough to see that.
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
    // Taken before any bad file is decoded; it is the value that each later good decode has to
    // reproduce.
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
    // The last 100 bytes hold coded picture data besides the end marker, so lines are missing.
    // Losing the two marker bytes alone is a different case, tested further down as a success.
    write("/orvela/tail.jpg", colour.substr(0, colour.size() - 100));
    write("/orvela/prog-half.jpg", progressive.substr(0, progressive.size() * 2 / 3));
    // 65000 x 65000 announced, nothing behind it.
    write("/orvela/huge.jpg", jpegmake::flat_headers(65000, 65000, false) + std::string(64, '\0'));
    // Progressive pictures keep every coefficient: 2048 x 2048 needs 8 MiB of them.
    write("/orvela/prog-big.jpg", flat_jpeg(2048, 2048, true));
    // A directory can be opened for reading like a file, so this has to be refused for what it is.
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
    // Counted after the files are written, so what the preparation may open and close has no part
    // in the comparison.
    const int fds = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The order in this loop matters. The arena's state and the descriptors are checked
        // straight after the failure, because good_checksum decodes a picture itself and would
        // cover the traces.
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
    // libjpeg only warns when it runs out of data and makes up an end marker. Here nothing of the
    // picture is lost, so the warning must not be turned into a failure, and the pixels must equal
    // those of the whole file.
    EXPECT_EQ(picture_decode("/orvela/no-eoi.jpg", 0), 0);
    EXPECT_EQ(picture_checksum(), whole);
    // Arithmetic coding is part of this libjpeg.
    EXPECT_EQ(picture_decode(test_image("jpeg/testimgari.jpg"), 0), 0);
    EXPECT_EQ(the_picture.pic_width, 227u);
    // A small progressive picture fits in the arena.
    write("/orvela/prog.jpg", flat_jpeg(256, 256, true));
    // One component at 256 x 256 needs 256 * 256 * 2 bytes = 128 KiB of coefficients, so it is the
    // size and not the progressive coding that makes the larger picture above fail.
    EXPECT_EQ(picture_decode("/orvela/prog.jpg", 0), 0);
}

TEST_F(Decode, FileCutShortWhileItIsReadFails) {
    // A pipe delivers the first half of a picture and then ends, as a file being replaced
    // or on a medium pulled out would.
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(512, 384);
    const std::string colour = jpegmake::encode_jpeg(512, 384, JCS_RGB, 3, rgb, 90);
    ASSERT_EQ(mkfifo(host("/orvela/fifo.jpg").c_str(), 0600), 0);
    const int fds = open_descriptors();
    // Opening a FIFO waits for the opposite end, so the writer needs a thread of its own: one
    // thread opening both ends in turn would wait for itself.
    std::thread writer([&] {
        // The descriptor closes when the lambda ends. The reader then sees the end of the file
        // after half the bytes, which is the condition under test.
        platform::Fd fd(platform::file_open("/orvela/fifo.jpg", platform::OPEN_WRITE));
        platform::fd_write_all(fd.get(), colour.data(), colour.size() / 2);
    });
    EXPECT_EQ(picture_decode_fd(open_fifo("/orvela/fifo.jpg"), stopping(0)), -1);
    // Joined before counting: while the writer runs, its own descriptor may still be open and
    // would be counted too.
    writer.join();
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Decode, SpecialFilesNamedLikePicturesAreRefusedWithoutBlocking) {
    // Nobody will ever write into this FIFO: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo(host("/orvela/fifo.jpg").c_str(), 0600), 0);
    // A link to a device that delivers bytes without end. The name ends like a picture's, so the
    // kind of file behind the link has to decide.
    ASSERT_EQ(symlink("/dev/zero", host("/orvela/zero.jpg").c_str()), 0);
    const int fds = open_descriptors();
    EXPECT_EQ(picture_decode("/orvela/fifo.jpg", 0), -1);
    EXPECT_EQ(picture_decode("/orvela/zero.jpg", 0), -1);
    // A failed open can be passed straight on: the decode answers -1 for it, which lets open_fifo
    // go without a check of its own.
    EXPECT_EQ(picture_decode_fd(-1, stopping(0)), -1);
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Decode, WaitingKeyEndsAStopOnKeyDecodeAndStaysQueued) {
    // Noise hardly compresses, which makes the file large enough for the size check below.
    const std::vector<uint8_t> rgb = jpegmake::noise_rgb(1024, 768);
    const std::string colour = jpegmake::encode_jpeg(1024, 768, JCS_RGB, 3, rgb, 90);
    // Half the file is more than a pipe holds, so once it is written the decoder has read
    // into the picture data and is delivering lines.
    ASSERT_GT(colour.size() / 2, 2u * 65536);
    ASSERT_EQ(mkfifo(host("/orvela/fifo.jpg").c_str(), 0600), 0);
    // The same course of events with the option on and off: the key must end the first decode and
    // leave the second to run to its end.
    for (int stop_on_key : {1, 0}) {
        SCOPED_TRACE(stop_on_key);
        // The key arrives while the decoder waits for the rest of the file.
        std::thread writer([&] {
            platform::Fd fd(platform::file_open("/orvela/fifo.jpg", platform::OPEN_WRITE));
            platform::fd_write_all(fd.get(), colour.data(), colour.size() / 2);
            // The first half is more than a pipe can hold, so this line is reached only after the
            // decoder has taken in a good part of it. The key therefore arrives in the middle of a
            // picture and not before it.
            input::key_push(input::KEY_RIGHT);
            platform::fd_write_all(fd.get(), colour.data() + colour.size() / 2,
                                   colour.size() - colour.size() / 2);
        });
        // With the option on, the decoder closes its end while the writer still has bytes to
        // deliver. The writer's next write fails, and because SIGPIPE is ignored in the setup this
        // doesn't end the process.
        EXPECT_EQ(picture_decode_fd(open_fifo("/orvela/fifo.jpg"), stopping(stop_on_key)),
                  stop_on_key ? -1 : 0);
        writer.join();
        // The decode looks at the queue without taking from it: the key belongs to whoever handles
        // input afterwards. Fetching it here also empties the queue for the next round.
        EXPECT_EQ(input::key_count(), 1);
        EXPECT_EQ(input::key_get(), input::KEY_RIGHT);
    }
    // A key already waiting ends it before the first line.
    write("/orvela/p.jpg", colour);
    input::key_push(input::KEY_SELECT);
    EXPECT_EQ(picture_decode("/orvela/p.jpg", 1), -1);
    EXPECT_EQ(input::key_get(), input::KEY_SELECT);
    // The key was fetched on the line before, so the same file with the same option now decodes to
    // its end.
    EXPECT_EQ(picture_decode("/orvela/p.jpg", 1), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Kept per thread, because the hooks run on whichever thread allocates: memory taken by other
// threads during the decode is not held against it.
thread_local bool counting = false;
std::atomic<int> allocations{0};
// Runs inside the allocator itself, so it must not allocate; it does no more than count.
void on_malloc(const volatile void*, size_t) {
    if (counting) ++allocations;
}
// Frees go into the same counter, since giving back memory inside the decode is heap use as well.
void on_free(const volatile void*) {
    if (counting) ++allocations;
}
#endif

TEST_F(Decode, TakesNoHeapMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so the hooks are installed once in the process even if the test is repeated. The
    // call returns 0 when they can't be installed, and without this check a count of zero would
    // prove nothing.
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
    // Two pictures that decode and two that fail, one by exhausting the arena and one for not
    // being a JPEG: the error paths must do without the heap as well.
    for (const Case& c : {Case{"/orvela/big.jpg", 0}, Case{"/orvela/colour.jpg", 0},
                          Case{"/orvela/prog-big.jpg", -1}, Case{"/orvela/text.jpg", -1}}) {
        allocations = 0;
        // The window covers the decode call alone. The result is kept and compared afterwards,
        // because the test library's checks may allocate.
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
    // The names are gathered first and the directory iterators are gone before descriptors are
    // counted; walking the tree during the decodes would add theirs to the count.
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
        // ASSERT here, because after one leaked descriptor the same complaint would follow for
        // each remaining file; stopping names the one that caused it.
        ASSERT_EQ(open_descriptors(), fds) << path;
    }
    // Guards against passing on nothing: with an empty or half-copied corpus the loop would have
    // little or nothing to object to.
    EXPECT_GT(files, 300);
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(good_checksum(), good);
}

// ---- EXIF orientation -------------------------------------------------------------

TEST(ExifOrientation, ReadsTheTagInEitherByteOrderWhereverIfd0Lies) {
    struct Case {
        std::string body;
        int want;
        const char* why;
    };
    // The marker starts with six bytes of identifier, so the TIFF header lies at bytes 6 to 13 and
    // the offset of IFD0 at 10 to 13. Low byte first, 0x60 0xEA is 0xEA60 = 60000.
    std::string far = jpegmake::exif_app1(6);
    far[10] = 0x60, far[11] = 0xEA; // IFD0 at 60000, beyond the marker
    std::string before_header = jpegmake::exif_app1(6);
    // Offsets count from the start of the TIFF header, which is 8 bytes long, so 4 points back
    // into it.
    before_header[10] = 4; // IFD0 inside the TIFF header
    std::string endless = jpegmake::exif_app1(0, false, 0, 0);
    // With no gap and no entries before it, IFD0 starts at byte 14 with its 16-bit entry count.
    // The reader must stop at the end of the bytes it was given and not trust that number.
    endless[14] = '\xFF', endless[15] = '\xFF'; // 65535 entries announced, none there
    std::string other_order = jpegmake::exif_app1(6);
    other_order[6] = 'I', other_order[7] = 'M';
    std::string not_exif = jpegmake::exif_app1(6);
    not_exif[5] = '\x01';
    const Case cases[] = {
        {jpegmake::exif_app1(1), 1, "1"},
        {jpegmake::exif_app1(3, true), 3, "3, big-endian"},
        {jpegmake::exif_app1(6, false, 100), 6, "IFD0 100 bytes on"},
        {jpegmake::exif_app1(8, true, 7, 0), 8, "first entry, odd offset"},
        {jpegmake::exif_app1(5, false, 0, 30), 5, "after 30 entries"},
        {jpegmake::exif_app1(0), 0, "no Orientation entry"},
        {jpegmake::exif_app1(9), 0, "value 9"},
        {jpegmake::exif_app1(6, false, 0, 2, 4), 0, "type LONG"},
        {jpegmake::exif_app1(6, true, 0, 2, 3, 2), 0, "count 2"},
        {far, 0, "IFD0 beyond the marker"},
        {before_header, 0, "IFD0 inside the header"},
        {endless, 0, "more entries announced than there are"},
        {other_order, 0, "no byte order"},
        {not_exif, 0, "not Exif"},
        {std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42), 0, "XMP"},
        {"", 0, "empty"},
    };
    // The reader gets the bytes with their exact length; several bodies contain NUL bytes, so the
    // length can't be found from the contents.
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.body.data());
        EXPECT_EQ(exif_orientation({p, c.body.size()}), c.want) << c.why;
    }
}

TEST(ExifOrientation, ACutMarkerGivesNothingUntilTheWholeEntryIsThere) {
    for (bool big : {false, true}) {
        const std::string body = jpegmake::exif_app1(7, big, 3, 4);
        // Where the wanted entry ends: 6 bytes of identifier, 8 of TIFF header, a gap of 3, 2 for
        // the entry count, four entries of 12 before it and its own 12, together 79. With 78 bytes
        // the answer is 0, with 79 it is 7, although more follows in the whole marker.
        const size_t entry_end = 6 + 8 + 3 + 2 + 4 * 12 + 12;
        for (size_t n = 0; n <= body.size(); ++n) {
            // A copy of just n bytes, so that the sanitizer sees any read beyond them.
            std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(n));
            EXPECT_EQ(exif_orientation(cut), n >= entry_end ? 7 : 0) << n << " bytes";
        }
    }
}

TEST(ExifDate, DateTimeOriginalComesFromTheExifIfdAndOnlyWhenItIsADate) {
    using jpegmake::exif_app1_dated;
    // The text has 19 characters, and with its NUL makes the count of 20 that the cases pass where
    // they name the count at all.
    const std::string good = "2019:03:07 10:11:12";
    struct Case {
        std::string body;
        PictureDate want;
        int orientation;
        const char* why;
    };
    // An empty PictureDate means no date. A date is taken only with the text type, a sufficient
    // count, an offset inside the marker and text that reads as digits and colons with a possible
    // month and day. The last case shows that the orientation is still reported when there is no
    // date.
    const Case cases[] = {
        {exif_app1_dated(good), {2019, 3, 7}, 0, "little-endian"},
        {exif_app1_dated(good, 6, true), {2019, 3, 7}, 6, "big-endian, with Orientation"},
        {exif_app1_dated("1999:12:31 23:59:59", 3), {1999, 12, 31}, 3, "last day"},
        {exif_app1_dated(good, 0, false, 7), {}, 0, "type UNDEFINED"},
        {exif_app1_dated(good, 0, false, 2, 10), {}, 0, "count too small"},
        {exif_app1_dated(good, 0, true, 2, 20, 0xFFF0), {}, 0, "text beyond the marker"},
        {exif_app1_dated(good, 0, false, 2, 20, 30), {}, 0, "offset into the IFD: no date"},
        {exif_app1_dated("0000:00:00 00:00:00"), {}, 0, "a camera without a clock"},
        {exif_app1_dated("2019:13:07 10:11:12"), {}, 0, "month 13"},
        {exif_app1_dated("2019:03:00 10:11:12"), {}, 0, "day 0"},
        {exif_app1_dated("2019-03-07 10:11:12"), {}, 0, "dashes"},
        {exif_app1_dated("20x9:03:07 10:11:12"), {}, 0, "not a digit"},
        {jpegmake::exif_app1(6), {}, 6, "no Exif IFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> body(c.body.begin(), c.body.end());
        // Both readers are asked about the same bytes, because they must agree on the orientation
        // whatever becomes of the date.
        const ExifFacts f = exif_facts(body);
        EXPECT_EQ(f.taken.year, c.want.year);
        EXPECT_EQ(f.taken.month, c.want.month);
        EXPECT_EQ(f.taken.day, c.want.day);
        EXPECT_EQ(f.orientation, c.orientation);
        EXPECT_EQ(exif_orientation(body), c.orientation);
    }
    // Cut anywhere, the marker never gives a date it does not hold whole, nor reads past.
    for (bool big : {false, true}) {
        const std::string body = exif_app1_dated(good, 8, big);
        for (size_t n = 0; n <= body.size(); ++n) {
            std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(n));
            // The date text stands at the end of the body, so a body one byte short has lost only
            // the closing NUL and still holds all 19 characters. One byte less again and there is
            // no date at all.
            const bool whole = n >= body.size() - 1; // the NUL may go
            EXPECT_EQ(exif_facts(cut).taken.year, whole ? 2019 : 0) << n << " bytes";
        }
    }
}

// Four colours far apart after a JPEG round trip, one per quarter of the stored picture.
constexpr uint32_t Q_TL = 0xFF0000, Q_TR = 0x00FF00, Q_BL = 0x0000FF, Q_BR = 0xFFFFFF;
// The order is that of the stored picture: top left, top right, bottom left, bottom right. The
// table below names its colours by these places, so a change here must keep the order.
const uint32_t QUARTERS[4] = {Q_TL, Q_TR, Q_BL, Q_BR};

// One row of the orientation table: what a correct viewer shows in each corner when the tag has
// this value.
struct Standing {
    unsigned orientation;
    uint32_t tl, tr, bl, br; // the corners as the frame must show them
    bool turned;             // the standing picture is the stored one turned a quarter
};
// What a viewer that honours the tag shows: mirrored left to right (2), upside down (3),
// mirrored top to bottom (4), transposed (5), turned a quarter clockwise (6), transversed
// (7), turned a quarter counter-clockwise (8).
constexpr Standing STANDINGS[] = {
    {1, Q_TL, Q_TR, Q_BL, Q_BR, false}, {2, Q_TR, Q_TL, Q_BR, Q_BL, false},
    {3, Q_BR, Q_BL, Q_TR, Q_TL, false}, {4, Q_BL, Q_BR, Q_TL, Q_TR, false},
    {5, Q_TL, Q_BL, Q_TR, Q_BR, true},  {6, Q_BL, Q_TL, Q_BR, Q_TR, true},
    {7, Q_BR, Q_TR, Q_BL, Q_TL, true},  {8, Q_TR, Q_BR, Q_TL, Q_BL, true},
};

// 0xRRGGBB of a back-buffer pixel, RGB565 widened.
uint32_t colour_at(const MemoryScreen& m, int x, int y) {
    // The test compares colours in one form for both depths, so a 16-bit pixel is brought to
    // 0xRRGGBB first. A 32-bit pixel is returned unchanged.
    const uint32_t p = m.back_pixel(x, y);
    if (m.s.depth != 16) return p;
    const uint32_t r = p >> 11 & 0x1F, g = p >> 5 & 0x3F, b = p & 0x1F;
    // The top bits are repeated in the low ones so that full intensity stays full: 31 becomes 248
    // + 7 = 255 and 63 becomes 252 + 3 = 255. A plain shift would leave white at 248, 252, 248.
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

bool near(uint32_t a, uint32_t b) {
    // A channel may be off by 40, which leaves room for JPEG and RGB565 losses. Two of the four
    // quarter colours differ by 255 in at least one channel, so nothing can pass for both. The
    // casts keep the difference from wrapping below zero.
    for (int sh : {16, 8, 0})
        if (std::abs(static_cast<int>(a >> sh & 0xFF) - static_cast<int>(b >> sh & 0xFF)) > 40)
            return false;
    return true;
}

// The corners of the w x h picture drawn at (x0, y0), a little inside.
void expect_corners(const MemoryScreen& m, int x0, int y0, int w, int h, uint32_t tl, uint32_t tr,
                    uint32_t bl, uint32_t br) {
    // Samples an eighth in from the edges, away from the middle where the quarters bleed into one
    // another. For 180 x 240 at (70, 0) that is x = 92 and 227, y = 30 and 210.
    const int l = x0 + w / 8, r = x0 + w * 7 / 8, t = y0 + h / 8, b = y0 + h * 7 / 8;
    EXPECT_TRUE(near(colour_at(m, l, t), tl)) << std::hex << colour_at(m, l, t) << " top left";
    EXPECT_TRUE(near(colour_at(m, r, t), tr)) << std::hex << colour_at(m, r, t) << " top right";
    EXPECT_TRUE(near(colour_at(m, l, b), bl)) << std::hex << colour_at(m, l, b) << " bottom left";
    EXPECT_TRUE(near(colour_at(m, r, b), br)) << std::hex << colour_at(m, r, b) << " bottom right";
    // The pixel just outside must be black, which catches a picture drawn too wide or too far
    // left. At x0 = 0 there is no such pixel to read.
    if (x0 > 0) {
        EXPECT_EQ(m.back_pixel(x0 - 1, y0 + h / 2), 0u) << "left of the picture";
    }
}

TEST_F(Decode, EveryOrientationStandsAsTakenAtBothDepths) {
    // 64 x 48 stored; on a 320 x 240 screen it fills the screen, or, turned a quarter,
    // stands 180 x 240 at x = 70.
    const std::vector<uint8_t> px = jpegmake::quarters_rgb(64, 48, QUARTERS);
    for (const Standing& st : STANDINGS) {
        SCOPED_TRACE("orientation " + std::to_string(st.orientation));
        // Baseline and progressive, both byte orders.
        const bool odd = st.orientation % 2 == 1;
        // Odd orientations are baseline files with a big-endian tag, even ones progressive with a
        // little-endian tag, so both codings and both byte orders occur without multiplying the
        // cases.
        const std::string plain = jpegmake::encode_jpeg(64, 48, JCS_RGB, 3, px, 95, !odd, true);
        write("/orvela/o.jpg",
              jpegmake::with_app1(plain, jpegmake::exif_app1(st.orientation, odd)));
        ASSERT_EQ(picture_decode("/orvela/o.jpg", 0), 0);
        // Decoding only notes the tag; the pixels stay as stored and it is the renderer that turns
        // them. That is why the width is still 64 for the turned orientations.
        EXPECT_EQ(the_picture.orientation, st.orientation);
        EXPECT_EQ(the_picture.pic_width, 64u); // stored as it came
        for (unsigned depth : {32u, 16u}) {
            SCOPED_TRACE(depth);
            MemoryScreen m(320, 240, depth);
            picture_render(&m.s, 0, SIZE_FIT, 320, 240);
            if (st.turned)
                expect_corners(m, 70, 0, 180, 240, st.tl, st.tr, st.bl, st.br);
            else
                expect_corners(m, 0, 0, 320, 240, st.tl, st.tr, st.bl, st.br);
        }
    }
}

TEST_F(Decode, OrientationComesBeforeTheCallersRotationAndCanBeIgnored) {
    // A portrait photo as a phone stores it: on its side, Orientation 6.
    const std::vector<uint8_t> px = jpegmake::quarters_rgb(64, 48, QUARTERS);
    const std::string stored = jpegmake::encode_jpeg(64, 48, JCS_RGB, 3, px, 95, false, true);
    write("/orvela/phone.jpg", jpegmake::with_app1(stored, jpegmake::exif_app1(6)));
    // One screen serves all the renders below, which works because picture_render blackens the
    // buffer before it draws.
    MemoryScreen m(320, 240, 32);
    ASSERT_EQ(picture_decode("/orvela/phone.jpg", 0), 0);
    picture_render(&m.s, 0, SIZE_FIT, 320, 240);
    expect_corners(m, 70, 0, 180, 240, Q_BL, Q_TL, Q_BR, Q_TR); // upright
    // rotate=90 turns the upright picture a further quarter: upside down as stored.
    picture_render(&m.s, 90, SIZE_FIT, 320, 240);
    // The tag's quarter turn and the caller's make 180 degrees, so the corners are those of
    // orientation 3 and the picture fills the screen again.
    expect_corners(m, 0, 0, 320, 240, Q_BR, Q_BL, Q_TR, Q_TL);
    // A turned frame (90 less): as stored.
    picture_render(&m.s, 270, SIZE_FIT, 320, 240);
    // 90 from the tag and 270 from the caller make a full circle.
    expect_corners(m, 0, 0, 320, 240, Q_TL, Q_TR, Q_BL, Q_BR);
    // Told not to read the tag: as stored.
    ASSERT_EQ(picture_decode("/orvela/phone.jpg", 0, 0), 0);
    EXPECT_EQ(the_picture.orientation, 1);
    picture_render(&m.s, 0, SIZE_FIT, 320, 240);
    expect_corners(m, 0, 0, 320, 240, Q_TL, Q_TR, Q_BL, Q_BR);
    // The next picture without a tag stands as stored again.
    write("/orvela/plain.jpg", stored);
    // Decoded again with its tag so that the record holds 6, and then a picture without one: the 1
    // must come from the second decode and not be left from before.
    ASSERT_EQ(picture_decode("/orvela/phone.jpg", 0), 0);
    ASSERT_EQ(picture_decode("/orvela/plain.jpg", 0), 0);
    EXPECT_EQ(the_picture.orientation, 1);
}

TEST_F(Decode, OnlyTheFirstExifMarkerCountsAndBadMarkersFailCleanly) {
    const std::vector<uint8_t> px = jpegmake::quarters_rgb(64, 48, QUARTERS);
    const std::string stored = jpegmake::encode_jpeg(64, 48, JCS_RGB, 3, px, 95);
    // The length is given because the text has a NUL inside: 28 characters of name, that NUL, 12
    // characters of XML and the literal's own closing NUL make 42.
    const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42);
    // Markers go in front one after another: the last added comes first in the file.
    write("/orvela/xmp-first.jpg",
          jpegmake::with_app1(jpegmake::with_app1(stored, jpegmake::exif_app1(8)), xmp));
    write("/orvela/two.jpg",
          jpegmake::with_app1(jpegmake::with_app1(stored, jpegmake::exif_app1(3)),
                              jpegmake::exif_app1(6)));
    write("/orvela/bad-tag.jpg",
          jpegmake::with_app1(stored, jpegmake::exif_app1(6, false, 0, 2, 4)));
    // XMP and Exif share the APP1 marker number, so the reader has to go by the contents: an XMP
    // marker in front must not use up the place of the first Exif marker. A first Exif marker with
    // an unusable tag stands as orientation 1.
    ASSERT_EQ(picture_decode("/orvela/xmp-first.jpg", 0), 0);
    EXPECT_EQ(the_picture.orientation, 8);
    ASSERT_EQ(picture_decode("/orvela/two.jpg", 0), 0);
    EXPECT_EQ(the_picture.orientation, 6);
    ASSERT_EQ(picture_decode("/orvela/bad-tag.jpg", 0), 0);
    EXPECT_EQ(the_picture.orientation, 1);

    // A marker longer than the file, one whose length is too small, one cut in IFD0.
    std::string marker;
    jpegmake::marker(marker, 0xE1, jpegmake::exif_app1(6));
    // The length field announces 0xFFF0 = 65520 bytes, far more than follow it.
    write("/orvela/long.jpg", "\xFF\xD8\xFF\xE1\xFF\xF0" + jpegmake::exif_app1(6));
    // A marker's length counts its own two bytes, so 1 is impossible. The explicit 6 keeps the
    // zero byte, which would otherwise end the literal, and substr(2) drops the start marker that
    // is already there.
    write("/orvela/short.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + stored.substr(2));
    write("/orvela/cut.jpg", stored.substr(0, 2) + marker.substr(0, 30));
    const int fds = open_descriptors();
    const uint64_t good = good_checksum();
    for (const char* path : {"/orvela/long.jpg", "/orvela/short.jpg", "/orvela/cut.jpg"}) {
        SCOPED_TRACE(path);
        const int r = picture_decode(path, 0);
        // Whether the impossible length is skipped or refused is left open; what counts is that
        // nothing stays behind. The two files that really end too early are held to -1 after the
        // loop.
        EXPECT_TRUE(r == 0 || r == -1);
        EXPECT_EQ(jpeg_arena.recovery, nullptr);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(good_checksum(), good);
    }
    EXPECT_EQ(picture_decode("/orvela/long.jpg", 0), -1);
    EXPECT_EQ(picture_decode("/orvela/cut.jpg", 0), -1);
}

// Cameras and phones that write no DateTimeOriginal: the digitized date, then the XMP
// CreateDate; the original wins wherever it stands.
TEST_F(Decode, TheDateTakenFallsBackToDigitizedThenXmpCreateDate) {
    using jpegmake::exif_app1_dates;
    using jpegmake::xmp_app1;
    const std::string stored =
        jpegmake::encode_jpeg(64, 48, JCS_RGB, 3, jpegmake::quarters_rgb(64, 48, QUARTERS), 95);
    // The two dates differ in year, month and day, so a result can't mix them without being
    // noticed.
    const std::string original = "2019:03:07 10:11:12", digitized = "2018:01:02 03:04:05";
    struct Case {
        std::vector<std::string> app1; // the markers, in file order
        PictureDate want;
        const char* why;
    };
    // The order of preference is original, digitized, XMP, wherever they stand in the file. A date
    // that can't be one, such as all zeros, counts as absent and lets the next source have its
    // turn.
    const Case cases[] = {
        {{exif_app1_dates({{0x9004, digitized}})}, {2018, 1, 2}, "digitized only"},
        {{exif_app1_dates({{0x9003, original}, {0x9004, digitized}})}, {2019, 3, 7}, "both"},
        {{exif_app1_dates({{0x9004, digitized}, {0x9003, original}})},
         {2019, 3, 7},
         "both, digitized first"},
        {{exif_app1_dates({{0x9003, "0000:00:00 00:00:00"}, {0x9004, digitized}})},
         {2018, 1, 2},
         "an original of zeros"},
        {{exif_app1_dates({{0x9004, "2018:13:02 03:04:05"}})}, {}, "digitized not a date"},
        {{xmp_app1("<x:xmpmeta><rdf:Description xmp:CreateDate=\"2017-06-05T08:09:10\"/>")},
         {2017, 6, 5},
         "XMP attribute"},
        {{xmp_app1("<xmp:CreateDate>2016-04-03T01:02:03Z</xmp:CreateDate>")},
         {2016, 4, 3},
         "XMP element"},
        {{xmp_app1("<xmp:CreateDate>2016-4-3</xmp:CreateDate>")}, {}, "XMP not a date"},
        {{xmp_app1("xmp:CreateDate=\"2017-06-05\""), exif_app1_dates({{0x9004, digitized}})},
         {2018, 1, 2},
         "XMP first in the file, the Exif date wins"},
        {{exif_app1_dates({{0x9003, original}}), xmp_app1("xmp:CreateDate=\"2017-06-05\"")},
         {2019, 3, 7},
         "original and XMP"},
        {{jpegmake::exif_app1(6), xmp_app1("xmp:CreateDate=\"2017-06-05\"")},
         {2017, 6, 5},
         "Exif without dates"},
    };
    // The date is read only on request, so a decode with default options would leave it empty in
    // each of these cases.
    DecodeOptions o;
    o.taken = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string file = stored;
        // with_app1 puts a marker in front of those already there, so adding them from last to
        // first leaves them in the order the case lists.
        for (auto m = c.app1.rbegin(); m != c.app1.rend(); ++m)
            file = jpegmake::with_app1(file, *m);
        write("/orvela/dated.jpg", file);
        ASSERT_EQ(picture_decode("/orvela/dated.jpg", o), 0);
        EXPECT_EQ(the_picture.taken.year, c.want.year);
        EXPECT_EQ(the_picture.taken.month, c.want.month);
        EXPECT_EQ(the_picture.taken.day, c.want.day);
    }
}

TEST_F(Decode, TheDateTakenIsReadWhenAskedAndNeverPastTheFile) {
    const std::vector<uint8_t> px = jpegmake::quarters_rgb(64, 48, QUARTERS);
    const std::string stored = jpegmake::encode_jpeg(64, 48, JCS_RGB, 3, px, 95);
    const std::string body = jpegmake::exif_app1_dated("2021:08:15 06:30:00", 3);
    write("/orvela/dated.jpg", jpegmake::with_app1(stored, body));
    write("/orvela/xmp-first.jpg",
          jpegmake::with_app1(jpegmake::with_app1(stored, body),
                              std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)));
    // The options are independent: this asks for the date and leaves the orientation at its
    // default, which is to read it.
    DecodeOptions o;
    o.taken = true;
    for (const char* path : {"/orvela/dated.jpg", "/orvela/xmp-first.jpg"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(picture_decode(path, o), 0);
        EXPECT_EQ(the_picture.taken.year, 2021);
        EXPECT_EQ(the_picture.taken.month, 8);
        EXPECT_EQ(the_picture.taken.day, 15);
        EXPECT_EQ(the_picture.orientation, 3);
    }
    // Not asked: no date; the orientation alone is still honoured or ignored as told.
    ASSERT_EQ(picture_decode("/orvela/dated.jpg", 0), 0);
    EXPECT_EQ(the_picture.taken.year, 0);
    // The other way round: the date is wanted but the tag isn't. Both come from the same marker,
    // and the 3 it holds must not reach the_picture.
    o.orientation = 0;
    ASSERT_EQ(picture_decode("/orvela/dated.jpg", o), 0);
    EXPECT_EQ(the_picture.taken.year, 2021);
    EXPECT_EQ(the_picture.orientation, 1);
    // A file that ends inside the marker: what the source makes up past the end is never
    // taken for the marker's bytes, and the next picture has no date of its own.
    std::string marker;
    // The marker still announces its full length while the file ends 8 bytes sooner. The day is
    // there, but the time after it is cut, so any date reported would have been completed from
    // bytes that are not in the file.
    jpegmake::marker(marker, 0xE1, body);
    write("/orvela/cut.jpg", stored.substr(0, 2) + marker.substr(0, marker.size() - 8));
    EXPECT_EQ(picture_decode("/orvela/cut.jpg", o), -1);
    EXPECT_EQ(the_picture.taken.year, 0);
    write("/orvela/plain.jpg", stored);
    // A picture with a date first, then one without, both with the date asked for: the empty year
    // shows that the record is cleared for each decode.
    ASSERT_EQ(picture_decode("/orvela/dated.jpg", o), 0);
    ASSERT_EQ(picture_decode("/orvela/plain.jpg", o), 0);
    EXPECT_EQ(the_picture.taken.year, 0);
}

// ---- progressive pictures and their scans ------------------------------------------

TEST_F(Decode, RepeatedScansFailPastTheLimit) {
    // 300000 scans of a 32 x 32 picture: 3.6 MB that once held the decoder for minutes.
    const std::string crafted = jpegmake::repeated_scans(32, 32, 300000);
    EXPECT_GT(crafted.size(), 3500000u);
    write("/orvela/scans.jpg", crafted);
    // The time is only printed, not checked, because a bound would depend on the machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(picture_decode("/orvela/scans.jpg", 0), -1);
    std::cout << "[ scans    ] refused after "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
    EXPECT_EQ(the_picture.pic_width, 0u); // ended while the scans were read in
    // Up to the limit a file decodes; one scan more does not.
    write("/orvela/at-limit.jpg", jpegmake::repeated_scans(32, 32, PICTURE_SCANS_MAX));
    write("/orvela/past-limit.jpg", jpegmake::repeated_scans(32, 32, PICTURE_SCANS_MAX + 1));
    // The pair fixes the bound exactly: the limit itself is still allowed.
    EXPECT_EQ(picture_decode("/orvela/at-limit.jpg", 0), 0);
    EXPECT_EQ(picture_decode("/orvela/past-limit.jpg", 0), -1);
    // A real progressive file has ten.
    const std::vector<uint8_t> rgb = jpegmake::gradient_rgb(256, 192);
    write("/orvela/prog.jpg", jpegmake::encode_jpeg(256, 192, JCS_RGB, 3, rgb, 90, true));
    EXPECT_EQ(picture_decode("/orvela/prog.jpg", 0), 0);
}

// Counts the calls of stop_test across a decode; the tests reset it where they need a count from
// zero.
std::atomic<int> stop_calls{0};
// The number of the call at which stop_test acts. With -1 it doesn't act, as the count only goes
// up from 1.
int stop_at = 0;
// Chooses what stop_test does at that call: queue a key, or ask for the stop itself.
bool stop_push_key = false;
// Takes its orders from the three variables above, which have to be set before the decode starts.
// It acts on one call only, because the count is compared for equality.
bool stop_test() {
    if (++stop_calls != stop_at) return false;
    if (stop_push_key) {
        // Returns false after pushing the key, so it is the key and not this function's answer
        // that ends the decode.
        input::key_push(input::KEY_RIGHT);
        return false;
    }
    return true;
}

TEST_F(Decode, StopTestsEndTheDecodeWhileTheScansAreReadIn) {
    // A 512 x 256 picture of as many scans as a file may have, each read in 32 rows of blocks.
    write("/orvela/scans.jpg", jpegmake::repeated_scans(512, 256, PICTURE_SCANS_MAX));
    for (bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "a waiting key" : "the stop test");
        // The settings are made before the decode and the counter starts again, so the 50th call
        // falls at the same point in both rounds.
        stop_calls = 0;
        stop_at = 50;
        stop_push_key = by_key;
        DecodeOptions o;
        o.stop_on_key = by_key;
        o.stop = stop_test;
        EXPECT_EQ(picture_decode("/orvela/scans.jpg", o), -1);
        EXPECT_EQ(the_picture.pic_width, 0u); // no line was delivered yet
        // Stopping at call 50 may be followed by one more call, not by a call for each remaining
        // scan: the decoder has to give up promptly.
        EXPECT_LE(stop_calls.load(), 51);
        EXPECT_EQ(input::key_count(), by_key ? 1 : 0);
        // The key was left in the queue by the decode and would end the next stop-on-key decode
        // before it began.
        input::key_flush();
    }
    // Without a stop it decodes.
    stop_at = -1;
    DecodeOptions o;
    o.stop = stop_test;
    EXPECT_EQ(picture_decode("/orvela/scans.jpg", o), 0);
    // More calls than the file has scans means the test is asked while the scans are read in and
    // not only once lines are delivered.
    EXPECT_GT(stop_calls.load(), PICTURE_SCANS_MAX);
}

TEST_F(Decode, TheArenaIsAsLargeAsTheVideoBackendAffords) {
    // 4000 x 3000 progressive, full chroma: 4:4:4 coefficients of 69 MiB.
    write("/orvela/web.jpg", jpegmake::flat_jpeg(4000, 3000, true, 3));
    // 24 megapixels at full chroma: 137 MiB; 8192 x 6144: 288 MiB, beyond every arena.
    write("/orvela/24mp.jpg", jpegmake::flat_jpeg(6000, 4000, true, 3));
    write("/orvela/48mp.jpg", jpegmake::flat_jpeg(8192, 6144, true, 3));
    write("/orvela/baseline.jpg", jpegmake::flat_jpeg(8192, 6144, false, 3));
    // Counted once for the whole test: none of the decodes below, with any arena size, may leave a
    // descriptor open.
    const int fds = open_descriptors();
    {
        // Lives in a block of its own so that the setting and the arena are restored before the
        // next backend is tried.
        BackendArena board("devmem");
        EXPECT_EQ(board.size(), ARENA_SIZE);
        EXPECT_EQ(picture_decode("/orvela/web.jpg", 0), -1);
        // The picture is four times as large as the one that just failed, but a baseline file is
        // decoded in strips of lines and needs no memory for all its coefficients.
        EXPECT_EQ(picture_decode("/orvela/baseline.jpg", 0), 0); // any baseline picture fits
    }
    for (const char* backend : {"x11", "fbdev", "memory:64x64x32"}) {
        SCOPED_TRACE(backend);
        BackendArena large(backend);
        EXPECT_EQ(large.size(), platform::VIDEO_DECODER_MEMORY_LARGE);
        EXPECT_EQ(picture_decode("/orvela/web.jpg", 0), 0);
        // 4000 is over 2048 and is halved, 3000 becomes 1500, so the last pixel is (1999, 1499).
        EXPECT_EQ(the_picture.pic_width, 2000u);
        const uint8_t* last = picture_pixel(1999, 1499);
        EXPECT_EQ(last[0], 128);
    }
    // Without the setting, the backend the frame found for itself decides (an installed
    // frame on a PC finds its X screen).
    for (const bool board : {true, false}) {
        SCOPED_TRACE(board ? "found the board's chip" : "found another screen");
        // Must come before the record below, whose constructor sizes the arena: a later call would
        // not change the size measured here.
        platform::video_decoder_memory_follow(board);
        // An empty setting counts as none, so what was found decides.
        BackendArena probed("");
        EXPECT_EQ(probed.size(), board ? ARENA_SIZE : platform::VIDEO_DECODER_MEMORY_LARGE);
        EXPECT_EQ(picture_decode("/orvela/web.jpg", 0), board ? -1 : 0);
    }
    // Goes back to the board's answer so that later tests without a setting get the small arena.
    // The x11 setting on the next line names its backend and is not affected.
    platform::video_decoder_memory_follow(true);
    BackendArena large("x11");
    EXPECT_EQ(picture_decode("/orvela/24mp.jpg", 0), 0);
    // 6000 halved is 3000, still over 2048, so it is quartered.
    EXPECT_EQ(the_picture.pic_width, 1500u);
    EXPECT_EQ(picture_decode("/orvela/48mp.jpg", 0), -1);
    EXPECT_EQ(jpeg_arena.recovery, nullptr);
    EXPECT_EQ(open_descriptors(), fds);
    // The decode before this one ran out of memory, so this also shows that the arena is usable
    // again after that.
    EXPECT_EQ(picture_decode("/orvela/baseline.jpg", 0), 0);
}

// ---- rendering: the cases the frame is known by ------------------------------------

// Pixel (x, y) of the test picture names its own coordinates and is never black.
void fill_pattern(uint32_t w, uint32_t h) {
    // Writes straight into the shared record; w * h * 3 bytes must fit its pixel buffer. The
    // orientation is set as well, since an earlier decode may have left another value that would
    // turn the pattern.
    the_picture.pic_width = w;
    the_picture.pic_height = h;
    the_picture.orientation = 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &the_picture.pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            // Red and green hold the low 8 bits of x and y, blue the bits above them: x in bits 0
            // to 2, y in bits 3 to 5, so coordinates up to 2047 can be told apart. Bit 7 keeps the
            // pixel from being black. For (700, 500) the bytes are 188, 244 and 0x80 + 2 + 8 =
            // 0x8A.
            p[2] = static_cast<uint8_t>(0x80 | (x >> 8) | (y >> 8) << 3);
        }
}

// A place in the test picture. The default comparison also supplies the != used when the buffer is
// checked.
struct Source {
    int x, y; // -1, -1 for black
    bool operator==(const Source&) const = default;
};

// Lets a failure message print the coordinates.
std::ostream& operator<<(std::ostream& o, const Source& s) {
    return o << "(" << s.x << ", " << s.y << ")";
}

// Which picture pixel a 32-bit back-buffer pixel shows.
Source source_at(const MemoryScreen& m, int x, int y) {
    // The reverse of fill_pattern. Zero can only be background, because pattern pixels have bit 7
    // of blue set. For 188, 244, 0x8A it gives x = 188 + 2 * 256 = 700 and y = 244 + 1 * 256 =
    // 500.
    const uint32_t p = m.back_pixel(x, y);
    if (p == 0) return {-1, -1};
    const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
    return {r | (b & 7) << 8, g | (b >> 3 & 7) << 8};
}

// Checks the whole back buffer: inside the w x h rectangle at (x0, y0) want(x - x0, y - y0)
// is shown, everything else is black.
template <typename Want>
void expect_shown(const MemoryScreen& m, int x0, int y0, int w, int h, Want want) {
    // Counts the mismatches and describes only the first three: a shifted picture would otherwise
    // report hundreds of thousands of pixels.
    int wrong = 0;
    for (int y = 0; y < m.s.height; ++y)
        for (int x = 0; x < m.s.width; ++x) {
            const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            // The function is called only for pixels inside the rectangle and gets coordinates
            // relative to its corner. A rectangle of 0 x 0 therefore demands that the whole buffer
            // be black.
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
    // Starts from a colour that is neither black nor part of an expected result, so a pixel the
    // renderer forgets to clear shows up as a mismatch.
    void SetUp() override { std::fill(m.back32.begin(), m.back32.end(), 0xDEADBE); }
};

TEST_F(Render, FitFillsOneDirectionAndCentresTheOther) {
    fill_pattern(640, 480);
    picture_render(&m.s, 0, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) {
        // Both are 4:3, so the picture fills the screen at a scale of 1.6. The source pixel is the
        // rounded-down one: x = 1023 gives 654720 / 1024 = 639, the last column, and nothing
        // beyond it.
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
        // The opposite turn: the file's top line becomes the left-hand column and its right edge
        // the top.
        return Source{639 - y * 640 / 768, x * 480 / 576};
    });
    // 1024 x 600 at y = 84, every source pixel shown once.
    fill_pattern(1024, 600);
    picture_render(&m.s, 0, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 84, 1024, 600, [](int x, int y) { return Source{x, y}; });
}

TEST_F(Render, CenterShowsTheMiddleOrAllOfIt) {
    // Larger than the screen in both directions: half the excess is skipped, (2048 - 1024) / 2 =
    // 512 and (1536 - 768) / 2 = 384.
    fill_pattern(2048, 1536);
    picture_render(&m.s, 0, SIZE_CENTER, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) { return Source{512 + x, 384 + y}; });
    // Smaller than the screen, so it is shown whole and unscaled at (1024 - 640) / 2 = 192 and
    // (768 - 480) / 2 = 144, here turned upside down as well.
    fill_pattern(640, 480);
    picture_render(&m.s, 180, SIZE_CENTER, 1024, 768);
    expect_shown(m, 192, 144, 640, 480, [](int x, int y) { return Source{639 - x, 479 - y}; });
}

TEST_F(Render, ExactSizeIsCopiedWhateverTheModeAndOddValuesDrawNothing) {
    fill_pattern(1024, 768);
    // 7 is no mode. A picture of exactly the target's size is copied before the mode is looked at,
    // so it is shown all the same.
    picture_render(&m.s, 0, 7, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) { return Source{x, y}; });
    fill_pattern(768, 1024); // turned, it is the screen's size
    picture_render(&m.s, 90, 7, 1024, 768);
    expect_shown(m, 0, 0, 1024, 768, [](int x, int y) { return Source{y, 1023 - x}; });
    // The same unknown mode without the matching size: the buffer is cleared and nothing is drawn.
    fill_pattern(640, 480);
    picture_render(&m.s, 0, 7, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
    picture_render(&m.s, 45, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
    // Even the exact size doesn't help an angle that is no multiple of 90: the rotation is judged
    // before the copy.
    fill_pattern(1024, 768);
    picture_render(&m.s, 45, SIZE_FIT, 1024, 768);
    expect_shown(m, 0, 0, 0, 0, [](int, int) { return Source{-1, -1}; });
}

TEST_F(Render, ThumbnailGoesToTheCornerOfACleanBuffer) {
    fill_pattern(2048, 1536);
    // The target is smaller than the back buffer. The picture goes to its top left corner, not to
    // the middle, and what lies outside 96 x 72 must be black.
    picture_render(&m.s, 0, SIZE_FIT, 96, 72);
    expect_shown(m, 0, 0, 96, 72, [](int x, int y) {
        return Source{x * 2048 / 96, y * 1536 / 72};
    });
    // A target beyond the back buffer is cut to it; an empty picture draws nothing.
    picture_render(&m.s, 0, SIZE_STRETCH, 5000, 5000);
    // The scale follows from the cut target, 1024 x 768, and not from the 5000 asked for: the
    // whole picture is visible and not a corner of it.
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
    // The reference takes the pixels as they are stored and doesn't look at
    // the_picture.orientation, so callers must give it a picture that is already upright.
    const int pw0 = static_cast<int>(the_picture.pic_width);
    const int ph0 = static_cast<int>(the_picture.pic_height);
    // Draws one pixel. (x, y) is the place on the screen and (u, v) the place in the rotated
    // picture, which is turned back here into the decoded one. At 90 degrees (0, 0) comes from the
    // first pixel of the last line.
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
    // Comes before the early returns, so refused input leaves a black buffer and not the previous
    // picture.
    memset(s->back_buf, 0, static_cast<size_t>(s->width) * s->height * s->bytes_per_pixel);
    if (pw0 == 0 || ph0 == 0) return;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return;
    const bool turned = rotation == 90 || rotation == 270;
    const int pw = turned ? ph0 : pw0, ph = turned ? pw0 : ph0;
    // Precedes the choice of mode, so the copy also happens for modes that don't exist.
    if (pw == tw0 && ph == th0) {
        for (int v = 0; v < ph; ++v)
            for (int u = 0; u < pw; ++u) put(u, v, u, v);
        return;
    }
    int tw = 0, th = 0, ox = 0, oy = 0;
    if (mode == SIZE_FIT) {
        // Compares the shapes: a wider picture than target fills the width, otherwise it fills the
        // height. On a tie a turned picture takes the width. This matters because the other side
        // is computed and cut down to a whole number, which may come out a pixel different.
        const float a = (float)pw / (float)ph, b = (float)tw0 / (float)th0;
        if (a > b || (a == b && turned)) {
            tw = tw0;
            const float k = (float)tw0 / (float)pw;
            // 100 x 75 on 17 x 13: the factor is 17 / 100 and the height about 12.75, cut to 12.
            // The float factor and the double product are part of the rule, since another
            // precision could move the result by one.
            th = (int)((double)ph * k);
        } else {
            th = th0;
            const float k = (float)th0 / (float)ph;
            tw = (int)((double)pw * k);
        }
        // Rounding in the factor must not carry the picture past the target.
        if (tw > tw0) tw = tw0;
        if (th > th0) th = th0;
        // An odd remainder is halved downwards, so the extra black line or column is on the right
        // or at the bottom.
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
                // Places one axis: n is the picture's length, t the target's, r the position in
                // the rotated picture and d the one in the decoded picture. If it fits, it is
                // centred; otherwise the result is false for positions that are cropped away.
                auto axis = [](int n, int t, int r, int d, bool backward, int* at) {
                    if (n <= t) return *at = (t - n) / 2 + r, true;
                    // With an odd excess it matters from which end it is skipped. For n = 7 and t
                    // = 4 one is skipped at the start of the decoded axis and two at its end: 1 to
                    // 4 are kept. Backwards these are r = 5 to 2, and subtracting 7 - 1 - 4 = 2
                    // brings them to 3 to 0.
                    const int skip = (n - t) / 2;
                    if (d < skip || d >= skip + t) return false;
                    *at = backward ? r - (n - skip - t) : d - skip;
                    return true;
                };
                int x, y;
                // An axis runs backwards where the rotation mirrors it: horizontally at 90 and 180
                // degrees, vertically at 180 and 270. Both axes must keep the pixel for it to be
                // drawn.
                if (axis(pw, tw0, u, du, rotation == 90 || rotation == 180, &x) &&
                    axis(ph, th0, v, dv, rotation == 180 || rotation == 270, &y))
                    put(x, y, u, v);
            }
        return;
    } else {
        return;
    }
    // Each screen pixel takes the source pixel at its position scaled and rounded down, with a
    // 64-bit product so that it can't overflow.
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            put(ox + x, oy + y, (int)((int64_t)x * pw / tw), (int)((int64_t)y * ph / th));
}

TEST(RenderMatchesReference, ManySizesRotationsModesAndDepths) {
    struct Size {
        uint32_t w, h;
    };
    // Single pixels, odd sizes, both shapes, sizes equal to a target and one larger by one pixel:
    // the places where rounding and special paths of the two renderers could differ.
    const Size pictures[] = {{1, 1},     {2, 3},     {7, 5},      {17, 13},
                             {100, 75},  {75, 100},  {320, 240},  {240, 320},
                             {321, 241}, {640, 480}, {1025, 250}, {2048, 1536}};
    const Size targets[] = {{320, 240}, {96, 72}, {200, 150}, {17, 13}, {241, 321}};
    const int rotations[] = {0, 90, 180, 270, 45};
    const int modes[] = {SIZE_FIT, SIZE_CENTER, SIZE_STRETCH, 3};
    int compared = 0;
    for (unsigned depth : {32u, 16u}) {
        // 321 lines high so that the 241 x 321 target fits as well. Two separate screens, so
        // neither result can hide the other.
        MemoryScreen fast(320, 321, depth), plain(320, 321, depth);
        for (const Size& p : pictures) {
            // The seed depends on the size alone, so the pseudo-random bytes are the same in each
            // run and a failure can be repeated.
            uint32_t seed = p.w * 31 + p.h;
            the_picture.pic_width = p.w;
            the_picture.pic_height = p.h;
            the_picture.orientation = 1;
            for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h * 3; ++i)
                the_picture.pixels[i] =
                    static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
            for (const Size& t : targets)
                for (int rotation : rotations)
                    for (int mode : modes) {
                        const int tw = std::min<int>(t.w, 320), th = std::min<int>(t.h, 321);
                        // Fills both buffers with a value that isn't black, so lines the fast
                        // renderer leaves uncleared differ from the reference. Only the buffer of
                        // the current depth is compared.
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
    // 2 depths, 12 pictures, 5 targets, 5 rotations and 4 modes make 2400 comparisons. The check
    // notices when a loop is cut short; change it together with the tables.
    EXPECT_EQ(compared, 2 * 12 * 5 * 5 * 4);
}

// The picture as it stands, by the tag's own definitions: where each standing pixel comes
// from in the stored picture.
void stand_up(unsigned orientation, std::vector<uint8_t>* out, uint32_t* w, uint32_t* h) {
    // Reads the stored picture from the shared record and builds the upright one in out without
    // touching the record. From 5 on the orientations swap width and height.
    const uint32_t sw = the_picture.pic_width, sh = the_picture.pic_height;
    const bool turned = orientation >= 5 && orientation <= 8;
    *w = turned ? sh : sw, *h = turned ? sw : sh;
    out->resize(static_cast<size_t>(*w) * *h * 3);
    for (uint32_t y = 0; y < *h; ++y)
        for (uint32_t x = 0; x < *w; ++x) {
            uint32_t sx = x, sy = y;
            // Gives for each upright pixel the stored one it comes from. For orientation 6 and 64
            // x 48 stored, upright (0, 0) is stored (0, 47), the bottom left. Value 1 and unknown
            // ones copy straight through.
            switch (orientation) {
            case 2:
                sx = sw - 1 - x;
                break;
            case 3:
                sx = sw - 1 - x, sy = sh - 1 - y;
                break;
            case 4:
                sy = sh - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                sx = y, sy = sh - 1 - x;
                break;
            case 7:
                sx = sw - 1 - y, sy = sh - 1 - x;
                break;
            case 8:
                sx = sw - 1 - y, sy = x;
                break;
            default:
                break;
            }
            std::memcpy(&(*out)[(static_cast<size_t>(y) * *w + x) * 3],
                        &the_picture.pixels[(static_cast<size_t>(sy) * sw + sx) * 3], 3);
        }
}

TEST(RenderMatchesReference, EveryOrientationIsThePictureStoodUpThenRendered) {
    const std::pair<uint32_t, uint32_t> pictures[] = {{7, 5}, {100, 75}, {321, 241}, {640, 480}};
    const std::pair<int, int> targets[] = {{320, 240}, {96, 72}, {241, 321}, {17, 13}};
    for (unsigned depth : {32u, 16u}) {
        MemoryScreen fast(320, 321, depth), plain(320, 321, depth);
        for (auto [w, h] : pictures) {
            uint32_t seed = w * 31 + h;
            // Kept outside the shared record, because the two renderers are given different pixels
            // in turn through that one record.
            std::vector<uint8_t> stored(static_cast<size_t>(w) * h * 3);
            for (uint8_t& b : stored)
                b = static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
            for (unsigned o = 1; o <= 8; ++o) {
                // stand_up takes its size and pixels from the record, so the stored picture has to
                // be put back before it is called.
                the_picture.pic_width = w, the_picture.pic_height = h;
                std::copy(stored.begin(), stored.end(), the_picture.pixels);
                std::vector<uint8_t> standing;
                uint32_t sw, sh;
                stand_up(o, &standing, &sw, &sh);
                for (auto [tw, th] : targets)
                    for (int rotation : {0, 90, 180, 270, 45})
                        for (int mode : {SIZE_FIT, SIZE_CENTER, SIZE_STRETCH}) {
                            // The round before left the upright picture in the record. The stored
                            // one goes back with its tag for the fast renderer, and then the
                            // upright one without a tag for the reference: both must give the same
                            // screen.
                            the_picture.pic_width = w, the_picture.pic_height = h;
                            std::copy(stored.begin(), stored.end(), the_picture.pixels);
                            the_picture.orientation = static_cast<uint8_t>(o);
                            picture_render(&fast.s, rotation, mode, tw, th);
                            the_picture.pic_width = sw, the_picture.pic_height = sh;
                            std::copy(standing.begin(), standing.end(), the_picture.pixels);
                            the_picture.orientation = 1;
                            reference_render(&plain.s, rotation, mode, tw, th);
                            const bool same = depth == 16 ? fast.back16 == plain.back16
                                                          : fast.back32 == plain.back32;
                            EXPECT_TRUE(same) << w << "x" << h << " orientation " << o << " on "
                                              << tw << "x" << th << " at " << rotation << " mode "
                                              << mode << " depth " << depth;
                        }
            }
        }
    }
    // Leaves the record upright for tests that fill in pixels by other means.
    the_picture.orientation = 1;
}

TEST(RenderMatchesReference, FullScreenAtBothDepths) {
    for (unsigned depth : {32u, 16u}) {
        MemoryScreen fast(1024, 768, depth), plain(1024, 768, depth);
        // At the real screen size: a picture to reduce, one of another shape, one to enlarge and
        // one as wide as the screen but lower.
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

// ---- the picture's own words ----

// An Exif marker whose IFD0 holds an ImageDescription of the given bytes (with their NUL),
// in the entry itself when they fit in four bytes, as the format keeps them.
std::string exif_described(const std::string& text, bool big = false, unsigned type = 2) {
    // Writes the numbers in the byte order that the marker announces, so one body of code serves
    // both variants.
    auto u16 = [&](std::string& s, unsigned v) { jpegmake::tiff16(s, v, big); };
    auto u32 = [&](std::string& s, uint32_t v) { jpegmake::tiff32(s, v, big); };
    const std::string value = text + '\0';
    std::string s("Exif\0\0", 6);
    s += big ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
    // Offsets count from the start of the TIFF header and not of the marker: 8 is the first byte
    // after that header. One entry follows.
    u32(s, 8);
    u16(s, 1);
    u16(s, 0x010E), u16(s, type), u32(s, static_cast<uint32_t>(value.size()));
    // Four bytes or fewer stand in the entry in place of an offset. Hi! with its NUL is exactly
    // four, and padding keeps shorter values at that width. The zero after it says that no further
    // IFD follows.
    if (value.size() <= 4) {
        s += value + std::string(4 - value.size(), '\0');
        u32(s, 0);
    } else {
        // Past the header, the entry count, the one entry and the link to the next IFD: 26, which
        // is byte 32 of the whole body with its six bytes of identifier. A body cut at 30
        // therefore ends before its text.
        u32(s, 8 + 2 + 12 + 4);
        u32(s, 0);
        s += value;
    }
    return s;
}

// An APP13 marker's contents holding the IPTC caption, after a resource of another kind.
std::string iptc_app13(const std::string& caption, const std::string& name = "") {
    // The lengths in this marker are high byte first whatever the Exif part uses.
    auto be16 = [](std::string& s, unsigned v) {
        s += static_cast<char>(v >> 8), s += static_cast<char>(v & 0xFF);
    };
    auto be32 = [&](std::string& s, uint32_t v) { be16(s, v >> 16), be16(s, v & 0xFFFF); };
    std::string iptc;
    // Each IPTC item is 0x1C, a record number, an item number and a 16-bit length before its text.
    // The caption is item 0x78 of record 2; the reader must step over this other item by its
    // length.
    iptc += "\x1c\x02\x05", be16(iptc, 5), iptc += "Title"; // the object name comes first
    iptc += "\x1c\x02\x78", be16(iptc, static_cast<unsigned>(caption.size())), iptc += caption;
    std::string s("Photoshop 3.0\0", 14);
    // A resource is a signature, a number, a padded name, a 32-bit size and its data. This one has
    // an odd size of 3, so a reader that forgets the padding byte misses the start of the next
    // resource.
    s += "8BIM", be16(s, 0x03ED), s += std::string("\0\0", 2), be32(s, 3), s += "abc";
    s += '\0'; // padded to even
    s += "8BIM", be16(s, 0x0404);
    s += static_cast<char>(name.size()), s += name;
    // The name is preceded by its length, and both together are padded to an even count: an empty
    // name takes 1 + 1 bytes, a name of four takes 5 + 1.
    if ((name.size() + 1) % 2) s += '\0';
    be32(s, static_cast<uint32_t>(iptc.size()));
    s += iptc;
    return s;
}

std::string with_app13(const std::string& jpeg, const std::string& body) {
    // Goes in directly behind the two bytes of the start marker, so in front of the markers that
    // are already there.
    std::string m;
    jpegmake::marker(m, 0xED, body);
    return jpeg.substr(0, 2) + m + jpeg.substr(2);
}

TEST(PictureWords, EachKindOfDescriptionFromItsMarkerAndNothingBeyondIt) {
    using jpegmake::xmp_app1;
    const std::string alt =
        "<x:xmpmeta><rdf:RDF><rdf:Description><dc:description><rdf:Alt>"
        "<rdf:li xml:lang=\"de\">Oma mit 80</rdf:li>"
        "<rdf:li xml:lang=\"x-default\">Grandma at 80 &amp; &#x263A; &lt;3</rdf:li>"
        "</rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    struct Case {
        int kind; // 0 Exif, 1 XMP (after its header), 2 IPTC
        std::string data;
        const char* want;
        const char* why;
    };
    // Drops the 28 characters and the NUL that identify the marker, because xmp_description is
    // given the XML alone.
    const std::string packet = xmp_app1(alt).substr(29);
    // Numbers behind the cut IPTC case: the headers and the first item take 52 bytes, the
    // caption's own head 5 more, so a cut at 60 leaves 3 of its 13 characters. In the last case
    // the caption claims 0xC8 = 200 bytes where 3 follow. Both must give nothing, not a part.
    const Case cases[] = {
        {0, exif_described("Grandma at 80"), "Grandma at 80", "Exif, little-endian"},
        {0, exif_described("Grandma at 80", true), "Grandma at 80", "Exif, big-endian"},
        {0, exif_described("Hi!"), "Hi!", "Exif, in the entry"},
        {0, exif_described("Grandma", false, 7), "", "Exif, not ASCII"},
        {0, exif_described("Grandma at 80").substr(0, 30), "", "Exif, cut before its text"},
        {0, jpegmake::exif_app1(6), "", "Exif without one"},
        {1, packet, "Grandma at 80 & \xe2\x98\xba <3", "XMP x-default"},
        {1,
         "<dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">Mamie</rdf:li>"
         "<rdf:li xml:lang=\"de\">Oma</rdf:li></rdf:Alt></dc:description>",
         "Mamie", "XMP, the first without x-default"},
        {1, "<rdf:Description dc:description=\"In the garden\"/>", "In the garden",
         "XMP attribute"},
        {1, "<dc:description><rdf:Alt><rdf:li>Cut off", "Cut off", "XMP ending early"},
        {1, "<dc:description/>", "", "XMP empty"},
        {1, "<dc:description/>\n  Not this<dc:title>Nor this</dc:title>", "",
         "XMP empty, and what follows it is not its"},
        {1, std::string("<dc:description>Gran\0dma</dc:description>", 42), "Gran",
         "XMP, a NUL ends it as in the others"},
        {1, "<dc:title>Not this</dc:title>", "", "XMP without one"},
        {1, "<dc:description>&#0;&#xD800;&bogus;</dc:description>", "&#0;&#xD800;&bogus;",
         "XMP entities that are no characters stay as written"},
        {2, iptc_app13("Grandma at 80"), "Grandma at 80", "IPTC"},
        {2, iptc_app13("Grandma at 80", "IPTC"), "Grandma at 80", "IPTC, a named resource"},
        {2, iptc_app13("Grandma at 80").substr(0, 60), "", "IPTC cut inside"},
        {2,
         std::string("Photoshop 3.0\0"
                     "8BIM\x04\x04\0\0\xff\xff\xff\xff",
                     26),
         "", "IPTC of a size beyond the marker"},
        {2, std::string("Adobe_CM\0", 9), "", "another APP13"},
        {2,
         std::string("Photoshop 3.0\0"
                     "8BIM\x04\x04\0\0",
                     22),
         "", "IPTC ending after its name"},
        {2,
         std::string("Photoshop 3.0\0"
                     "8BIM\x04\x04\0\0\0\0\0\x08"
                     "\x1c\x02\x78\x00\xc8"
                     "abc",
                     34),
         "", "a caption longer than its resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Exactly as long as the marker, so a read past it is seen.
        const std::vector<uint8_t> bytes(c.data.begin(), c.data.end());
        const std::span<const uint8_t> span(bytes.data(), bytes.size());
        // Deliberately not cleared: the readers have to write an empty string themselves when they
        // find nothing, or the comparison below reads stray bytes.
        char out[PICTURE_DESCRIPTION_SIZE];
        const size_t n = c.kind == 0   ? exif_description(span, out, sizeof out)
                         : c.kind == 1 ? xmp_description(span, out, sizeof out)
                                       : iptc_caption(span, out, sizeof out);
        EXPECT_STREQ(out, c.want);
        // The returned length doesn't include the closing NUL.
        EXPECT_EQ(n, strlen(c.want));
    }
    // Cut to the buffer, a character that would not fit whole with its NUL left out; the
    // byte after the buffer stays as it was.
    const std::string longest(1000, 'w');
    struct Cut {
        int kind;
        std::string data;
        std::string want;
        const char* why;
    };
    // The buffer is 16 bytes, so 15 remain for text. 13 + 3 and 14 + 2 would fill all 16 and leave
    // no place for the NUL, so the last character is dropped whole; 13 + 2 just fits. Half a
    // character would be broken UTF-8.
    const Cut cuts[] = {
        {0, exif_described(longest), std::string(15, 'w'), "Exif"},
        {1, "<dc:description>" + std::string(13, 'w') + "&#x263A;</dc:description>",
         std::string(13, 'w'), "XMP, a character of three bytes after thirteen"},
        {1, "<dc:description>" + std::string(14, 'w') + "&#xE9;</dc:description>",
         std::string(14, 'w'), "XMP, a character of two bytes after fourteen"},
        {1, "<dc:description>" + std::string(13, 'w') + "&#xE9;</dc:description>",
         std::string(13, 'w') + "\xc3\xa9", "XMP, a character of two bytes that just fits"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.why);
        // One byte more than the readers are told about. It holds a mark that shows a write past
        // the end.
        char small[16 + 1];
        small[16] = 'G';
        const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(c.data.data()),
                                            c.data.size());
        const size_t n =
            c.kind == 0 ? exif_description(span, small, 16) : xmp_description(span, small, 16);
        EXPECT_EQ(n, c.want.size());
        EXPECT_EQ(std::string(small), c.want);
        EXPECT_EQ(small[16], 'G');
    }
}

TEST_F(Decode, TheDescriptionIsXmpsElseIptcsElseExifsAndOnlyWhenAsked) {
    using jpegmake::with_app1;
    using jpegmake::xmp_app1;
    const std::string stored =
        jpegmake::encode_jpeg(64, 48, JCS_RGB, 3, jpegmake::quarters_rgb(64, 48, QUARTERS), 95);
    // The three sources carry different words, so the result tells which of them was chosen.
    const std::string exif = exif_described("From the camera");
    const std::string blank = exif_described("                               ");
    const std::string xmp = xmp_app1("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">"
                                     "From the album</rdf:li></rdf:Alt></dc:description>");
    const std::string iptc = iptc_app13("From the agency");
    const std::string latin1 = exif_described("Caf\xe9");
    const std::string longest = exif_described(std::string(400, 'w'));
    struct Case {
        std::string file;
        const char* want;
        const char* why;
    };
    // XMP goes before IPTC and IPTC before Exif, whatever their order in the file. Text of blanks
    // alone counts as none, also when it comes first. Among Exif markers the first with words
    // wins; the helpers insert at the front, so the outermost call is the first in the file.
    const Case cases[] = {
        {with_app1(stored, exif), "From the camera", "Exif alone"},
        {with_app13(with_app1(stored, exif), iptc), "From the agency", "IPTC over Exif"},
        {with_app1(with_app13(with_app1(stored, exif), iptc), xmp), "From the album",
         "XMP over both"},
        {with_app1(with_app1(stored, xmp), exif), "From the album", "XMP after Exif in the file"},
        {with_app1(stored, blank), "", "blanks are no description"},
        {with_app1(with_app1(stored, exif), blank), "From the camera",
         "a blank Exif marker first leaves the next its say"},
        {with_app1(with_app1(stored, latin1), exif), "From the camera",
         "else the first Exif marker counts"},
        {with_app13(with_app1(stored, blank), iptc), "From the agency", "blank Exif, IPTC"},
        {with_app1(stored, latin1), "Caf\xe9", "kept as the file has it"},
        {with_app1(stored, longest), nullptr, "over-long: cut to the picture's bound"},
        {stored, "", "none"},
    };
    DecodeOptions o;
    o.description = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write("/orvela/words.jpg", c.file);
        ASSERT_EQ(picture_decode("/orvela/words.jpg", o), 0);
        // A null stands for the over-long case, whose expected text depends on the buffer's size:
        // as many letters as fit with the NUL.
        if (c.want)
            EXPECT_STREQ(the_picture.description, c.want);
        else
            EXPECT_EQ(std::string(the_picture.description),
                      std::string(PICTURE_DESCRIPTION_SIZE - 1, 'w'));
    }
    // Not asked: none, and a picture read after one that had it has none of its own.
    write("/orvela/words.jpg", with_app1(stored, exif));
    ASSERT_EQ(picture_decode("/orvela/words.jpg", o), 0);
    ASSERT_STREQ(the_picture.description, "From the camera");
    ASSERT_EQ(picture_decode("/orvela/words.jpg", 0), 0);
    EXPECT_STREQ(the_picture.description, "");
    write("/orvela/plain.jpg", stored);
    // This time the description is asked for in both decodes, so the empty result can only come
    // from the second picture having none.
    ASSERT_EQ(picture_decode("/orvela/words.jpg", o), 0);
    ASSERT_EQ(picture_decode("/orvela/plain.jpg", o), 0);
    EXPECT_STREQ(the_picture.description, "");
    // A file that ends inside its IPTC marker fails cleanly, with no description.
    std::string cut;
    // The marker's length still covers the 10 bytes that were cut off, so the decoder meets the
    // end of the file inside it. The record held no words before this, and none may be made from
    // the part that is there.
    jpegmake::marker(cut, 0xED, iptc);
    write("/orvela/cut.jpg", stored.substr(0, 2) + cut.substr(0, cut.size() - 10));
    EXPECT_EQ(picture_decode("/orvela/cut.jpg", o), -1);
    EXPECT_STREQ(the_picture.description, "");
}

} // namespace
