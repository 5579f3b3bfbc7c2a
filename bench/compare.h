// Side-by-side comparisons against the system's own tools: the two sides run alternately,
// round after round, so that a load that comes and goes on a shared machine weighs on
// both alike. Each side's median is reported, and their ratio (ours / the reference), as
// counters and on one line of standard error.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace benchcompare {

using Clock = std::chrono::steady_clock;

// Runs a program with its arguments, its output to /dev/null; its exit status or -1.
inline int run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    pid_t pid;
    const int rc =
        posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One side: what it does untimed before each round, and what is timed. The timed part
// returns false when it failed.
struct Side {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> timed;
};

// ROUNDS (environment ORVELA_BENCH_ROUNDS, else `rounds`) of ours then the reference,
// alternately; the iteration's time is our median.
inline void compare(benchmark::State& state, const char* what, const Side& ours,
                    const Side& reference, int rounds) {
    if (const char* r = getenv("ORVELA_BENCH_ROUNDS")) rounds = std::max(1, atoi(r));
    for (auto _ : state) {
        std::vector<double> a, b;
        for (int i = 0; i < rounds; ++i) {
            for (int side = 0; side < 2; ++side) {
                const Side& s = (side == 0) == (i % 2 == 0) ? ours : reference;
                if (s.prepare) s.prepare();
                const auto t0 = Clock::now();
                if (!s.timed()) {
                    state.SkipWithError((std::string(s.name) + " failed").c_str());
                    return;
                }
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                (&s == &ours ? a : b).push_back(ms);
            }
        }
        const double ma = median(a), mb = median(b);
        state.SetIterationTime(ma / 1000.0);
        state.counters["ours_ms"] = ma;
        state.counters["ref_ms"] = mb;
        state.counters["ratio"] = mb > 0 ? ma / mb : 0;
        fprintf(stderr, "%s: %s %.1f ms, %s %.1f ms, ratio %.2f (median of %d each)\n", what,
                ours.name, ma, reference.name, mb, mb > 0 ? ma / mb : 0.0, rounds);
    }
}

} // namespace benchcompare
