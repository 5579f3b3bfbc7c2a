// Pressing "next": from the key to the first frame of the next picture's transition on
// the X server, on a 1920 x 1080 x 24 Xvfb of its own through the x11 backend, with a
// machine's decoder memory, for a 12 and a 24 megapixel next picture, drawn ahead while the
// first one stood (prefetched) or not (its file touched after the prefetch, so it is
// decoded when the key comes). The key comes at a random moment of the hold, and the clock
// stops once the server has the first frame (the refresher's XSync after it). The two
// sides alternate round by round; medians and worst cases are printed. Goal: under 8 ms
// prefetched at 24 MP.
//
// StandingWithPrefetch: processor time of the player's thread over a 10-second pause
// whose next picture (12 MP) is drawn ahead, prefetch included. Goal: below 2 %.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "display/screen.h"
#include "display/transition.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/video.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/script.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int> g_holds{0};
std::atomic<bool> g_prefetched{false};
std::atomic<bool> g_watch_pace{false};
std::atomic<int64_t> g_first_frame{0}; // steady clock ns, 0 until it came
void (*g_pace)(display::PaceClock::time_point) = nullptr;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A frame root with the X screen and the two pictures, removed at the end.
struct Root {
    std::string dir;
    benchx::Xvfb server{1920, 1080, 24};
    explicit Root(unsigned w, unsigned h) {
        if (server.display().empty()) {
            fprintf(stderr, "bench_next_picture: no Xvfb\n");
            abort();
        }
        char tmpl[] = "/tmp/orvela-bench-next-XXXXXX";
        dir = mkdtemp(tmpl);
        platform::set_frame_root(dir.c_str());
        platform::file_mkdirs("/tmp");
        platform::file_mkdirs("/orvela/cache");
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("ORVELA_VIDEO", "x11", 1);
        display::the_screen = display::Screen{};
        display::screen_open(&display::the_screen);
        display::arena_init();
        settings::settings_defaults();
        settings::settings.playwaves = 0;
        frame::shared_state->upright = 1;
        put("/orvela/a.jpg",
            jpegmake::encode_jpeg(640, 480, JCS_RGB, 3, jpegmake::gradient_rgb(640, 480)));
        put("/orvela/b.jpg", jpegmake::encode_jpeg(w, h, JCS_RGB, 3, jpegmake::gradient_rgb(w, h)));
        g_pace = display::pace_until;
        // The first pacing step follows the first frame: the clock stops once the server
        // has everything drawn so far.
        display::pace_until = [](display::PaceClock::time_point deadline) {
            if (g_watch_pace && g_first_frame == 0) {
                platform::video_settle();
                g_first_frame = now_ns();
            }
            g_pace(deadline);
        };
        slideshow::player_watch = [](slideshow::PlayerEvent e) {
            if (e == slideshow::PLAYER_WAIT) ++g_holds;
            if (e == slideshow::PLAYER_PREFETCHED) g_prefetched = true;
        };
    }
    ~Root() {
        slideshow::player_watch = nullptr;
        display::pace_until = g_pace;
        platform::video_close();
        free(display::the_screen.back_buf);
        display::the_screen = display::Screen{};
        platform::set_frame_root(nullptr);
        if (system(("rm -rf '" + dir + "'").c_str()) != 0) { /* a leftover in /tmp is harmless */
        }
    }
    void put(const std::string& frame, const std::string& bytes) {
        const int fd = open((dir + frame).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            abort();
        close(fd);
    }
    // A new modification time for b.jpg: what was drawn ahead no longer counts.
    void touch_b() {
        timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec += 1;
        t[1] = t[0];
        utimensat(AT_FDCWD, (dir + "/orvela/b.jpg").c_str(), t, 0);
    }
    uint32_t script(const std::string& text) {
        put("/orvela/show.txt", text);
        return static_cast<uint32_t>(slideshow::script_parse("/orvela/show.txt"));
    }
};

void wait_until(const std::atomic<int>& n, int at_least) {
    while (n < at_least) std::this_thread::sleep_for(200us);
}

// One round: the show started, the first picture standing with b drawn ahead; "next"
// pressed at a random moment up to 50 ms later (after b was touched when not prefetched);
// ms from the key to b's first transition frame on the server.
double key_to_first_frame(uint32_t id, Root* root, bool prefetched) {
    static std::mt19937 random_phase(std::random_device{}());
    g_holds = 0;
    g_prefetched = false;
    g_first_frame = 0;
    std::thread player([id] { slideshow::slideshow_play(id, 0); });
    wait_until(g_holds, 1);
    if (!g_prefetched) fprintf(stderr, "the next picture was not drawn ahead\n");
    if (!prefetched) root->touch_b();
    platform::video_settle(); // the first picture on the server: nothing else pending
    std::this_thread::sleep_for(std::chrono::microseconds(random_phase() % 50000));
    g_watch_pace = true;
    const int64_t t0 = now_ns();
    input::key_push(input::KEY_RIGHT);
    while (g_first_frame == 0) std::this_thread::sleep_for(100us);
    const double ms = static_cast<double>(g_first_frame - t0) / 1e6;
    g_watch_pace = false;
    wait_until(g_holds, 2);
    input::key_push(input::KEY_SELECT);
    player.join();
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

void BM_KeyToFirstTransitionFrame(benchmark::State& state) {
    const unsigned mp = static_cast<unsigned>(state.range(0));
    const unsigned w = mp == 24 ? 6000 : 4000, h = mp == 24 ? 4000 : 3000;
    Root root(w, h);
    const uint32_t id = root.script("a.jpg,pause=600,transition=crossfade\n"
                                    "b.jpg,pause=600,transition=crossfade\n");
    int rounds = 9;
    if (const char* r = getenv("ORVELA_BENCH_ROUNDS")) rounds = std::max(1, atoi(r));
    for (auto _ : state) {
        std::vector<double> ahead, decoded;
        for (int i = 0; i < rounds; ++i) {
            for (int side = 0; side < 2; ++side) {
                const bool pre = (side == 0) == (i % 2 == 0);
                (pre ? ahead : decoded).push_back(key_to_first_frame(id, &root, pre));
            }
        }
        state.SetIterationTime(median(ahead) / 1000.0);
        state.counters["prefetched_ms"] = median(ahead);
        state.counters["decoded_ms"] = median(decoded);
        state.counters["prefetched_worst_ms"] = worst(ahead);
        fprintf(stderr,
                "next picture of %u MP, key to first transition frame on the X server: "
                "prefetched %.1f ms (worst %.1f), decoded %.1f ms (worst %.1f), of %d each\n",
                mp, median(ahead), worst(ahead), median(decoded), worst(decoded), rounds);
    }
}
BENCHMARK(BM_KeyToFirstTransitionFrame)
    ->Arg(12)
    ->Arg(24)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Processor time of the player's thread from the first picture on screen to the end of
// its 10-second pause, the next picture's prefetch included.
void BM_StandingWithPrefetch(benchmark::State& state) {
    Root root(4000, 3000);
    const uint32_t id = root.script("a.jpg,pause=10\nb.jpg,pause=600\n");
    static std::atomic<double> cpu_at_prefetch{0}, cpu_at_end{0};
    static std::atomic<int64_t> at_prefetch{0}, at_end{0};
    slideshow::player_watch = [](slideshow::PlayerEvent e) {
        if (e == slideshow::PLAYER_PREFETCH && at_prefetch == 0) {
            cpu_at_prefetch = thread_cpu_seconds();
            at_prefetch = now_ns();
        }
        if (e == slideshow::PLAYER_WAIT && ++g_holds == 2) {
            cpu_at_end = thread_cpu_seconds();
            at_end = now_ns();
            input::key_push(input::KEY_SELECT);
        }
    };
    for (auto _ : state) {
        g_holds = 0;
        at_prefetch = at_end = 0;
        slideshow::slideshow_play(id, 0);
        const double wall = static_cast<double>(at_end - at_prefetch) / 1e9;
        state.counters["cpu_percent"] = 100 * (cpu_at_end - cpu_at_prefetch) / wall;
        fprintf(stderr, "a standing picture with the next drawn ahead: %.2f %% of a processor\n",
                100 * (cpu_at_end - cpu_at_prefetch) / wall);
    }
}
BENCHMARK(BM_StandingWithPrefetch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
