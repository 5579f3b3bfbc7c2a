// The file browser's goals, on a 1024 x 768 x 32 memory screen and a frame root in /tmp:
// opening a directory of 10,000 files, a key press to the redrawn pane, a thumbnail of a
// 12-megapixel JPEG, a key pressed during that decode, and make_directory_slideshow over
// a tree of 10,000 files.
//
// The browser takes keys with key_wait, which sleeps 50 ms after the key it takes. The
// screen has drawn everything a key changed when it starts its next wait, so the counter
// drawing_ms is (key taken -> next wait) - 50 ms: the listing and drawing alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "browser/actions.h"
#include "browser/browser.h"
#include "display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "display/screen.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "slideshow/directory_show.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void touch(const std::string& host) {
    const int fd = open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
}

// A fresh frame root in /tmp with /orvela and /tmp, removed at exit.
std::string make_root() {
    char tmpl[] = "/tmp/orvela-bench-browser-XXXXXX";
    const std::string r = mkdtemp(tmpl);
    mkdir((r + "/orvela").c_str(), 0755);
    mkdir((r + "/tmp").c_str(), 0755);
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            for (const std::string& d : made)
                if (system(("rm -rf '" + d + "'").c_str()) != 0) abort();
        });
    made.push_back(r);
    return r;
}

// /orvela/many: 10,000 empty files named like pictures.
const std::string& root_many() {
    static const std::string r = [] {
        std::string root = make_root();
        mkdir((root + "/orvela/many").c_str(), 0755);
        for (int i = 0; i < 10000; ++i)
            touch(root + "/orvela/many/picture_" + std::to_string(100000 + i) + ".jpg");
        return root;
    }();
    return r;
}

// /orvela: two 12-megapixel JPEGs, smooth (a typical photo's cost) or noise (the worst:
// every coefficient set, about 1 byte per pixel).
std::string photos(bool noisy) {
    std::string root = make_root();
    const auto pixels =
        noisy ? jpegmake::noise_rgb(4000, 3000) : jpegmake::gradient_rgb(4000, 3000);
    const std::string jpeg = jpegmake::encode_jpeg(4000, 3000, JCS_RGB, 3, pixels);
    for (const char* name : {"/orvela/a.jpg", "/orvela/b.jpg"}) {
        const int fd = open((root + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0 || write(fd, jpeg.data(), jpeg.size()) != static_cast<ssize_t>(jpeg.size()))
            abort();
        close(fd);
    }
    return root;
}
const std::string& root_photos() {
    static const std::string r = photos(false);
    return r;
}
const std::string& root_noise() {
    static const std::string r = photos(true);
    return r;
}

// /orvela/tree: 100 albums of 100 files, one in ten of them music.
const std::string& root_tree() {
    static const std::string r = [] {
        std::string root = make_root();
        mkdir((root + "/orvela/tree").c_str(), 0755);
        for (int d = 0; d < 100; ++d) {
            const std::string dir = root + "/orvela/tree/album " + std::to_string(d);
            mkdir(dir.c_str(), 0755);
            for (int i = 0; i < 100; ++i)
                touch(dir + "/" + std::to_string(i) + (i % 10 == 0 ? " song.mp3" : " photo.JPG"));
        }
        return root;
    }();
    return r;
}

bool screen_ready(benchmark::State& state, const std::string& root) {
    platform::set_frame_root(root.c_str());
    setenv("ORVELA_VIDEO", "memory:1024x768x32", 1);
    display::the_screen = display::Screen{};
    if (display::screen_open(&display::the_screen) != 0) {
        state.SkipWithError("no memory screen");
        return false;
    }
    display::arena_init();
    frame::shared_state->upright = 1;
    input::key_flush();
    return true;
}

void wait_for_waits(unsigned n) {
    while (input::key_waits() < n) std::this_thread::sleep_for(50us);
}

void wait_taken() {
    while (input::key_count() > 0) std::this_thread::sleep_for(20us);
}

// Pushes key, waits until it was taken and the browser waits again; ms from taken to
// waiting, less key_wait's 50 ms.
double key_to_drawn(char key) {
    const unsigned waits = input::key_waits();
    input::key_push(key);
    wait_taken();
    const auto taken = Clock::now();
    wait_for_waits(waits + 1);
    return ms_since(taken) - 50.0;
}

// The browser on a helper thread, waiting for its first key.
struct RunningBrowser {
    std::thread t;
    RunningBrowser() {
        const unsigned waits = input::key_waits();
        t = std::thread([] { browser::browse_files(0); });
        wait_for_waits(waits + 1);
    }
    ~RunningBrowser() {
        input::key_push(input::KEY_PAUSE);
        t.join();
        free(display::the_screen.back_buf);
        display::the_screen = display::Screen{};
    }
};

// Select on the highlighted "many": both lists of 10,000 entries read, every region drawn.
void BM_OpenDirectoryOf10000Files(benchmark::State& state) {
    if (!screen_ready(state, root_many())) return;
    RunningBrowser b;
    for (auto _ : state) {
        key_to_drawn(input::KEY_DOWN); // [many]
        state.SetIterationTime(key_to_drawn(input::KEY_SELECT) / 1000.0);
        key_to_drawn(input::KEY_LEFT); // back to the top, on [.]
    }
}
BENCHMARK(BM_OpenDirectoryOf10000Files)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Down in the file pane of that directory: the pane and the info box drawn again.
void BM_KeyToRedrawnPaneOf10000(benchmark::State& state) {
    if (!screen_ready(state, root_many())) return;
    RunningBrowser b;
    key_to_drawn(input::KEY_DOWN);
    key_to_drawn(input::KEY_SELECT);
    key_to_drawn(input::KEY_RIGHT);
    for (auto _ : state) state.SetIterationTime(key_to_drawn(input::KEY_DOWN) / 1000.0);
}
BENCHMARK(BM_KeyToRedrawnPaneOf10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Down onto the other of two 12-megapixel JPEGs: pane, info box and thumbnail drawn.
void BM_Thumbnail12Megapixels(benchmark::State& state) {
    if (!screen_ready(state, state.range(0) ? root_noise() : root_photos())) return;
    RunningBrowser b;
    key_to_drawn(input::KEY_RIGHT);
    for (auto _ : state) state.SetIterationTime(key_to_drawn(input::KEY_DOWN) / 1000.0);
}
BENCHMARK(BM_Thumbnail12Megapixels)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A key pushed 30 ms into the decode of a thumbnail (of noise, the slowest to decode):
// time until the browser takes it.
void BM_KeyDuringThumbnailDecode(benchmark::State& state) {
    if (!screen_ready(state, root_noise())) return;
    RunningBrowser b;
    key_to_drawn(input::KEY_RIGHT);
    for (auto _ : state) {
        const unsigned waits = input::key_waits();
        input::key_push(input::KEY_DOWN);
        wait_taken();
        std::this_thread::sleep_for(80ms); // key_wait's 50 ms, then 30 ms into the decode
        const auto pushed = Clock::now();
        input::key_push(input::KEY_DOWN);
        wait_taken();
        state.SetIterationTime(ms_since(pushed) / 1000.0);
        wait_for_waits(waits + 2);
    }
}
BENCHMARK(BM_KeyDuringThumbnailDecode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The script builder over 100 albums of 100 files.
void BM_DirectorySlideshowOf10000Files(benchmark::State& state) {
    platform::set_frame_root(root_tree().c_str());
    for (auto _ : state)
        if (slideshow::make_directory_slideshow("/orvela/tree/autoscript.txt", "/orvela/tree") != 0)
            state.SkipWithError("not written");
}
BENCHMARK(BM_DirectorySlideshowOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
