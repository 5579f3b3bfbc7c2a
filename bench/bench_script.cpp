// Parsing a 10,000-item script and shuffling its parsed file (about 20 MiB), in a frame
// root under /tmp. Compare with the time cp takes for a file of the parsed file's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "slideshow/script.h"
#include "slideshow/shuffle.h"

namespace {

// The item count sets both the number of lines written to the script and the parsed size that
// throughput is computed from.
constexpr int ITEMS = 10000;
constexpr const char* SCRIPT = "/orvela/big.txt";

// A frame root holding the script, made once for all benchmarks.
struct Root {
    std::string dir;
    size_t script_bytes = 0;
    Root() {
        char tmpl[] = "/tmp/orvela-bench-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        // The root must be set before the calls below, whose absolute paths are meant to land
        // inside the temporary directory.
        platform::set_frame_root(tmpl);
        platform::file_mkdirs("/orvela");
        platform::file_mkdirs("/tmp");
        std::string body;
        char line[128];
        // The longest line is 64 characters, well inside the buffer; pauses cycle from 0 to 29, so
        // item 31 gets pause=1.
        for (int i = 0; i < ITEMS; ++i) {
            snprintf(line, sizeof line,
                     "photos/2009/holiday/IMG_%05d.JPG,pause=%d,transition=dissolve\r\n", i,
                     i % 30);
            body += line;
        }
        script_bytes = body.size();
        platform::Fd fd(platform::file_open(SCRIPT, platform::OPEN_WRITE | platform::OPEN_CREATE |
                                                        platform::OPEN_TRUNCATE));
        platform::fd_write_all(fd.get(), body.data(), body.size());
    }
    ~Root() {
        platform::set_frame_root(nullptr);
        platform::file_remove_tree(dir);
    }
};

// Built on the first call and removed at process exit, so each benchmark calls this before its
// loop to keep the setup untimed.
Root& root() {
    static Root r;
    return r;
}

// One header plus a fixed-size record per item; the int64_t operand makes the product 64-bit.
constexpr int64_t PARSED_BYTES =
    slideshow::SLIDESHOW_SIZE + int64_t{ITEMS} * slideshow::SLIDE_ITEM_SIZE;

void BM_ParseScript10k(benchmark::State& state) {
    root();
    for (auto _ : state) {
        int32_t id = slideshow::script_parse(SCRIPT);
        if (id == -1) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(id);
    }
    state.SetBytesProcessed(state.iterations() * PARSED_BYTES);
    state.counters["script_bytes"] = static_cast<double>(root().script_bytes);
}
BENCHMARK(BM_ParseScript10k)->Unit(benchmark::kMillisecond);

void BM_ShuffleParsed10k(benchmark::State& state) {
    root();
    int32_t id = slideshow::script_parse(SCRIPT);
    // Skipping before the loop makes it run zero times, so an id of -1 never reaches
    // shuffle_parsed.
    if (id == -1) state.SkipWithError("parse failed");
    for (auto _ : state) slideshow::shuffle_parsed(static_cast<uint32_t>(id));
    state.SetBytesProcessed(state.iterations() * PARSED_BYTES);
}
BENCHMARK(BM_ShuffleParsed10k)->Unit(benchmark::kMillisecond);

} // namespace
