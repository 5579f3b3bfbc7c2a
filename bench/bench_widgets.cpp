// Key-to-redraw time of the menu and the on-screen keyboard on a 1024 x 768 x 32 memory
// screen: from a key_push until the entry (or key) it moves to is drawn white.
//
// The screen takes keys with key_wait, which polls every 50 ms and sleeps 50 ms after the
// key it takes, so push-to-drawn is that pacing plus the drawing. Keys are pushed at a
// random moment of the poll period, as a press comes: 75 ms of pacing on average. The
// counter taken_to_drawn_ms is the time from the key leaving the stack to the new entry on
// screen: the 50 ms sleep plus the drawing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "display/draw.h"
#include "input/keys.h"
#include "widgets/box.h"
#include "widgets/keyboard.h"

namespace {

using namespace display;
using Clock = std::chrono::steady_clock;

constexpr char MAIN_MENU[] = "Browse and Play Slideshows\0Browse All Files\0"
                             "Change Slideshow Defaults\0Set/Clear Lockout Password\0"
                             "Scan Card or USB Disk\0Set Audio Volume\0Modify Network Settings\0"
                             "Upgrade Software\0System and Network Information\0"
                             "Browse the Internet\0";
constexpr const char* HELP = "Use }\x7f to navigate and OV to select.\n"
                             "Press ~ to exit menu and resume slideshow.";

struct Point {
    int x, y;
};

uint32_t pixel(Point p) {
    return static_cast<volatile uint32_t*>(the_screen.video_mem)[p.y * the_screen.width + p.x];
}

// The first glyph pixel (white or dim) in the w x h cell at (x, y).
Point ink_in(int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w && i < the_screen.width; ++i)
            if (pixel({i, j}) == COLOUR_DIM || pixel({i, j}) == COLOUR_WHITE) return {i, j};
    abort();
}

void wait_for_waits(unsigned n) {
    while (input::key_waits() < n) std::this_thread::yield();
}

// Runs screen on a helper thread and, per iteration, pushes key and times until the pixel
// of the next target turns white. targets[i] is reached after i keys (wrapping).
template <typename Fn>
void key_to_drawn(benchmark::State& state, Fn screen, char key,
                  const std::vector<Point>& (*targets)()) {
    setenv("ORVELA_VIDEO", "memory:1024x768x32", 1);
    the_screen = display::Screen{};
    if (screen_open(&the_screen) != 0) {
        state.SkipWithError("no memory screen");
        return;
    }
    input::key_flush();
    unsigned waits = input::key_waits() + 1;
    std::thread t(screen);
    wait_for_waits(waits);
    const std::vector<Point>& ink = targets();
    size_t at = 0;
    double taken_total = 0;
    std::minstd_rand random(6);
    std::uniform_int_distribution<int> phase_us(0, 49999);
    for (auto _ : state) {
        const Point next = ink[(at + 1) % ink.size()];
        std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
        const auto t0 = Clock::now();
        input::key_push(key);
        while (input::key_count() > 0) std::this_thread::yield();
        const auto taken = Clock::now();
        while (pixel(next) != COLOUR_WHITE) std::this_thread::yield();
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        taken_total += std::chrono::duration<double, std::milli>(t1 - taken).count();
        at = (at + 1) % ink.size();
        wait_for_waits(++waits);
    }
    state.counters["taken_to_drawn_ms"] = taken_total / static_cast<double>(state.iterations());
    input::key_push(input::KEY_PAUSE);
    t.join();
    free(the_screen.back_buf);
    the_screen = display::Screen{};
}

const std::vector<Point>& menu_entries() {
    static std::vector<Point> ink = [] {
        std::vector<Point> out;
        for (int i = 0; i < 10; ++i) out.push_back(ink_in(65, 156 + 32 * i, 894, 32));
        return out;
    }();
    return ink;
}

// Every key in the order KEY_RIGHT visits them, from "1".
const std::vector<Point>& keyboard_keys() {
    static std::vector<Point> ink = [] {
        std::vector<Point> out;
        for (int r = 0; r < 4; ++r) {
            const int n = r == 0 || r == 1 ? 12 : r == 2 ? 11 : 10;
            for (int c = 0; c < n; ++c)
                out.push_back(ink_in(121 + c * 64 + (r % 2 ? 32 : 16), 513 + r * 32, 64, 32));
        }
        return out;
    }();
    return ink;
}

void BM_MenuKeyToEntryDrawn(benchmark::State& state) {
    key_to_drawn(
        state, [] { widgets::menu_run(&the_screen, "Orvela Main Menu", MAIN_MENU, HELP, 0); },
        input::KEY_DOWN, menu_entries);
}
BENCHMARK(BM_MenuKeyToEntryDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_KeyboardKeyToKeyDrawn(benchmark::State& state) {
    static char buffer[129] = "frame";
    key_to_drawn(
        state, [] { widgets::keyboard_edit(&the_screen, buffer, sizeof buffer); }, input::KEY_RIGHT,
        keyboard_keys);
}
BENCHMARK(BM_KeyboardKeyToKeyDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(90);

} // namespace
