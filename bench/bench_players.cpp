// The external players' and the monitor's costs: an idle monitor pass, the time from a
// movie item's start to the player's exec, and from a key to its slave command on the
// pipe. The movie player here is a script that copies its pipe into a file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "boot/monitor.h"
#include "display/screen.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "platform/watch.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/players.h"

namespace {

using Clock = std::chrono::steady_clock;

// A frame root in /tmp with a movie player that copies its pipe to ROOT/slave.out.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/orvela-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        platform::set_frame_root(dir.c_str());
        platform::file_mkdirs("/orvela");
        platform::file_mkdirs("/usr/local/bin");
        platform::file_mkdirs("/sim/media");
        const std::string player = dir + "/usr/local/bin/mplayer";
        std::ofstream(player) << "#!/bin/sh\nexec cat >\"$ORVELA_ROOT/slave.out\"\n";
        chmod(player.c_str(), 0755);
        std::ofstream(dir + "/orvela/m.mpg") << "movie";
        setenv("ORVELA_ROOT", dir.c_str(), 1);
        platform::cdrom_backend(1);
        platform::ignore_sigpipe();
        settings::settings_defaults();
        display::the_screen.display_on = 1;
    }
    ~Root() {
        platform::set_frame_root(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) { /* a leftover in /tmp */
        }
    }
    long slave_bytes() const {
        struct stat st;
        return stat((dir + "/slave.out").c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
};

// The one child of this process that is not the bench itself any more (it has exec'd),
// or 0.
pid_t execed_child() {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 0;
    DIR* d = opendir("/proc/self/task");
    pid_t found = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
        for (pid_t pid; f >> pid;) {
            char exe[PATH_MAX] = {};
            const std::string link = "/proc/" + std::to_string(pid) + "/exe";
            if (readlink(link.c_str(), exe, sizeof exe - 1) > 0 && std::string(exe) != self)
                found = pid;
        }
    }
    closedir(d);
    return found;
}

void BM_MonitorIdlePass(benchmark::State& state) {
    Root root;
    for (auto _ : state) boot::monitor_pass();
}
BENCHMARK(BM_MonitorIdlePass)->Unit(benchmark::kMicrosecond);

void BM_MovieStartToExec(benchmark::State& state) {
    Root root;
    slideshow::SlideItem item = settings::settings_play_defaults();
    item.nosound = 1; // no music to stop first
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread movie([&] { slideshow::movie_play("/orvela/m.mpg", item); });
        while (execed_child() == 0) {
        }
        const auto exec = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(exec - start).count());
        input::key_push(input::KEY_RIGHT);
        movie.join();
        input::key_flush();
    }
}
BENCHMARK(BM_MovieStartToExec)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_KeyToSlaveCommand(benchmark::State& state) {
    Root root;
    slideshow::SlideItem item = settings::settings_play_defaults();
    item.nosound = 1;
    std::thread movie([&] { slideshow::movie_play("/orvela/m.mpg", item); });
    while (root.slave_bytes() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unsigned seed = 1;
    for (auto _ : state) {
        // Keys come at any moment of the player's poll period.
        std::this_thread::sleep_for(std::chrono::milliseconds(rand_r(&seed) % 100));
        const long before = root.slave_bytes();
        const auto start = Clock::now();
        input::key_push(input::KEY_PAUSE);
        while (root.slave_bytes() <= before) {
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    input::key_push(input::KEY_RIGHT);
    movie.join();
    input::key_flush();
    slideshow::paused = 0;
}
BENCHMARK(BM_KeyToSlaveCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
