// The player's costs on a 1024 x 768 x 32 memory screen in a temporary frame root:
//
// - StandingPicture: processor time of the player's thread while one picture is held
//   (3 seconds per iteration); the counter cpu_percent is processor time / wall time.
//   With argument 1 the caption, the clock and a night window (twelve hours away) are
//   on: the goal is below 2 % there too, as without them.
// - UnplayableItems: a pass over items whose files are missing, per item.
// - LogAppend: one play-log line appended to a full 10000-line log, trim included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "display/picture.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/script.h"

namespace {

using Clock = std::chrono::steady_clock;

// The project's own test images (CMake passes full paths).
const std::string BENCH_DIR = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
const std::string TESTDATA = BENCH_DIR + "/../tests/data";

struct Root {
    Root() {
        char tmpl[] = "/tmp/orvela-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        platform::set_frame_root(dir.c_str());
        platform::file_mkdirs("/tmp");
        platform::file_mkdirs("/orvela/cache");
        setenv("ORVELA_VIDEO", "memory:1024x768x32", 1);
        display::screen_open(&display::the_screen);
        display::arena_init();
        settings::settings_defaults();
        settings::settings.playwaves = 0;
        frame::shared_state->upright = 1;
        const std::string link = dir + "/orvela/pic.jpg";
        if (symlink((TESTDATA + "/jpeg/testorig.jpg").c_str(), link.c_str()) != 0) dir.clear();
    }
    ~Root() {
        platform::set_frame_root(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) { /* a leftover directory in /tmp is harmless */
        }
    }
    uint32_t script(const std::string& text) {
        const std::string path = dir + "/orvela/show.txt";
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return static_cast<uint32_t>(slideshow::script_parse("/orvela/show.txt"));
    }
    std::string dir;
};

double thread_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double g_cpu_at_hold = 0;

void StandingPicture(benchmark::State& state) {
    Root root;
    if (state.range(0)) {
        settings::settings.caption = settings::CAPTION_BOTH;
        settings::settings.clock = settings::CLOCK_TOP_RIGHT;
        const time_t later = time(nullptr) + 12 * 3600;
        tm t{};
        localtime_r(&later, &t);
        snprintf(settings::settings.night, sizeof settings::settings.night, "%02d:%02d-%02d:%02d",
                 t.tm_hour, t.tm_min, t.tm_hour, (t.tm_min + 1) % 60);
    }
    const uint32_t id = root.script("pic.jpg,pause=60\n");
    slideshow::player_watch = [](slideshow::PlayerEvent e) {
        if (e == slideshow::PLAYER_WAIT) g_cpu_at_hold = thread_cpu_seconds();
    };
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        std::thread later([] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            input::key_push(input::KEY_SELECT);
        });
        const auto t0 = Clock::now();
        slideshow::slideshow_play(id, 0);
        later.join();
        cpu += thread_cpu_seconds() - g_cpu_at_hold;
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    slideshow::player_watch = nullptr;
    state.counters["cpu_percent"] = 100 * cpu / wall;
}
BENCHMARK(StandingPicture)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void UnplayableItems(benchmark::State& state) {
    Root root;
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "gone/" + std::to_string(i) + ".jpg\n";
    const uint32_t id = root.script(text);
    for (auto _ : state) slideshow::slideshow_play(id, 0);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(UnplayableItems)->Unit(benchmark::kMillisecond);

void LogAppend(benchmark::State& state) {
    Root root;
    for (int i = 0; i < slideshow::LOG_KEEP_LINES; ++i)
        slideshow::play_log_append("holidays/2004/beach-" + std::to_string(i) +
                                   ".jpg,05,2004,03,18,13,02,07\n");
    for (auto _ : state)
        slideshow::play_log_append("holidays/2004/beach.jpg,05,2004,03,18,13,02,07\n");
}
BENCHMARK(LogAppend)->Unit(benchmark::kMicrosecond);

} // namespace
