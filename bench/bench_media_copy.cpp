// Copying a medium into the data directory against `cp -a` of the same tree, flushing
// included for both (the copy flushes before it reports done; cp is followed by a sync of
// the destination's file system, `sync -f`).
//
// The tree is ORVELA_BENCH_COPY_MB megabytes (1024 unless set) in 2,000 photos of equal
// size, 40 to a folder, made once in a temporary directory beside the destination. The
// goal: the copy within 1.3 times cp's time, its memory bounded whatever the tree (the
// max_rss counter stays flat as the tree grows).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/copy.h"
#include "platform/dirfd.h"
#include "platform/files.h"

extern char** environ;

namespace {

constexpr int PHOTOS = 2000;
constexpr int PER_FOLDER = 40;

int run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) !=
        0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The medium: made once for the whole run.
std::string dir; // the benchmark's own directory, removed at exit

const std::string& medium() {
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/orvela-bench-copy-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    std::atexit([] { run({"rm", "-rf", dir.c_str()}); });
    const char* mb_env = getenv("ORVELA_BENCH_COPY_MB");
    const long mb = mb_env ? atol(mb_env) : 1024;
    const size_t photo = static_cast<size_t>(mb) * (1 << 20) / PHOTOS;
    std::vector<char> body(photo);
    for (size_t i = 0; i < photo; ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);
    const std::string top = dir + "/medium";
    mkdir(top.c_str(), 0755);
    for (int i = 0; i < PHOTOS; ++i) {
        const std::string folder = top + "/DCIM" + std::to_string(100 + i / PER_FOLDER);
        mkdir(folder.c_str(), 0755);
        const std::string name = folder + "/IMG_" + std::to_string(1000 + i) + ".JPG";
        FILE* f = fopen(name.c_str(), "wb");
        body[0] = static_cast<char>(i);
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }
    sync();
    return dir;
}

std::string fresh_destination() {
    const std::string dst = medium() + "/dest";
    run({"rm", "-rf", dst.c_str()});
    mkdir(dst.c_str(), 0755);
    sync();
    return dst;
}

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_MediumCopy(benchmark::State& state) {
    const std::string src = medium() + "/medium";
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dst = fresh_destination();
        platform::Fd s(platform::dir_open(src)), d(platform::dir_open(dst));
        media::MediumScan scan;
        media::medium_scan(s.get(), &scan);
        state.ResumeTiming();
        if (media::copy_tree(s.get(), d.get(), scan, nullptr, nullptr) != media::COPY_DONE)
            state.SkipWithError("copy failed");
    }
    state.counters["max_rss_kB"] = static_cast<double>(max_rss_kb());
}

void BM_CpA(benchmark::State& state) {
    const std::string src = medium() + "/medium/.";
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dst = fresh_destination();
        state.ResumeTiming();
        if (run({"cp", "-a", src.c_str(), dst.c_str()}) != 0 ||
            run({"sync", "-f", dst.c_str()}) != 0)
            state.SkipWithError("cp -a failed");
    }
}

BENCHMARK(BM_MediumCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
