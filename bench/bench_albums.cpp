// Albums: the first look of an album of 1,000 photos of 3 MiB each from a WebDAV server on
// the loopback (Apache's WebDAV module, as Nextcloud serves), against rclone copy of the
// same album run by hand with the same settings; the rounds alternate, medians printed with
// their ratio. Goal: at most 1.1x.
//
// Then the show's next picture during a look: ms for the decode and render of a 12 MP next
// picture not drawn ahead (what "next" costs the player) on a 1920 x 1080 x 32 memory
// screen, without a look and while one runs, side by side (stretches without and with
// alternate), and the program's resident memory before and after the looks. Goal: no
// difference beyond noise, no growth.
//
// The photos are made once into /tmp (ORVELA_BENCH_ALBUM_FILES, ORVELA_BENCH_ALBUM_MIB to
// change their number and size); the server runs as the current user (nobody as root).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "albums/albums.h"
#include "albums/servers.h"
#include "display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "display/screen.h"
#include "platform/files.h"
#include "text/buffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int env_int(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

long rss_kib() {
    std::ifstream f("/proc/self/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmRSS:", 0) == 0) return atol(l.c_str() + 6);
    return -1;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double p90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
}

// ---- the next picture: what the player does when "next" comes and the picture was not
// drawn ahead: its decode and its render into the back buffer ----------------------------

void put(const std::string& host, const std::string& bytes) {
    const int fd = open(host.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abort();
    close(fd);
}

double next_picture_ms(const char* frame_path) {
    const auto t0 = Clock::now();
    display::picture_decode(frame_path, 0);
    display::picture_render(&display::the_screen, 0, 0, display::the_screen.width,
                            display::the_screen.height);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Bench {
    std::string root;
    albums::Album album;
    std::vector<std::string> env;

    void setup(const albumtest::Server& s) {
        char tmpl[] = "/tmp/orvela-bench-albums-XXXXXX";
        root = mkdtemp(tmpl);
        platform::set_frame_root(root.c_str());
        platform::file_mkdirs("/tmp");
        platform::file_mkdirs("/orvela");
        platform::file_mkdirs("/usr/bin");
        platform::file_mkdirs("/usr/lib/orvela-sim");
        platform::file_mkdirs("/var/log");
        for (const char* f : {"/usr/bin/rclone", "/usr/lib/orvela-sim/stub"}) {
            std::ifstream in(std::string(ORVELA_SOURCE_DIR) + "/sim/image" + f, std::ios::binary);
            std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            put(root + f, b);
            chmod((root + f).c_str(), 0755);
        }
        text::buf_copy(album.name, "bench");
        text::buf_copy(album.type, "webdav");
        text::buf_copy(album.folder, "photos");
        album.space_bytes = 64LL << 30;
        album.size_limit_bytes = 64LL << 30;
        album.time_limit_seconds = 3600;
        const std::string url = "http://127.0.0.1:" + std::to_string(s.port()) + "/";
        char obscured[256] = "";
        albums::secret_obscure("p", obscured, sizeof obscured);
        const char* opts[][2] = {
            {"url", url.c_str()}, {"vendor", "other"}, {"user", "u"}, {"pass", obscured}};
        for (auto& o : opts) {
            albums::Option& opt = album.options[album.option_count++];
            text::buf_copy(opt.key, o[0]);
            text::buf_copy(opt.value, o[1]);
        }
        env = {"PATH=/usr/bin:/bin",
               "RCLONE_CONFIG=/dev/null",
               "RCLONE_CONFIG_ALBUM_TYPE=webdav",
               "RCLONE_CONFIG_ALBUM_URL=" + url,
               "RCLONE_CONFIG_ALBUM_VENDOR=other",
               "RCLONE_CONFIG_ALBUM_USER=u",
               std::string("RCLONE_CONFIG_ALBUM_PASS=") + obscured};
    }
    void forget_album() {
        albumtest::sh("rm -rf '" + root + "/orvela/albums' '" + root + "/var/lib/albums'");
        sync();
    }
    // rclone copy of the same folder, by hand, with the settings a look gives it.
    double by_hand() {
        const std::string dst = root + "/by-hand";
        albumtest::sh("rm -rf '" + dst + "'");
        sync();
        std::string cmd = "env -i";
        for (const std::string& e : env) cmd += " '" + e + "'";
        cmd += " /usr/bin/rclone copy --transfers 4 --retries 1 album:photos '" + dst + "'";
        const auto t0 = Clock::now();
        if (albumtest::sh(cmd) != 0) fprintf(stderr, "rclone copy by hand failed\n");
        const double s = seconds_since(t0);
        albumtest::sh("rm -rf '" + dst + "'");
        return s;
    }
    double look() {
        forget_album();
        const auto t0 = Clock::now();
        albums::AlbumStatus st;
        const int r = albums::album_look(album, &st);
        const double s = seconds_since(t0);
        if (r != albums::LOOK_OK) fprintf(stderr, "the look failed: %s\n", st.words);
        return s;
    }
};

void BM_AlbumFirstLook(benchmark::State& state) {
    const int count = env_int("ORVELA_BENCH_ALBUM_FILES", 1000);
    const int mib = env_int("ORVELA_BENCH_ALBUM_MIB", 3);
    const std::string photos = albumtest::photo_album(count, mib);
    char wtmpl[] = "/tmp/orvela-bench-albumsrv-XXXXXX";
    const std::string work = mkdtemp(wtmpl);
    chmod(photos.c_str(), 0755);
    albumtest::sh("chmod -R a+rX '" + photos + "'");
    albumtest::Server server(albumtest::APACHE_DAV, photos, work);
    if (!server.start()) {
        state.SkipWithError("the WebDAV server did not start");
        return;
    }
    Bench b;
    b.setup(server);
    const long rss_before = rss_kib();
    std::vector<double> hand, looks;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            hand.push_back(b.by_hand());
            looks.push_back(b.look());
        }
    }
    const long rss_after = rss_kib();
    printf("\nFirst look of %d photos of %d MiB from Apache WebDAV on the loopback:\n", count, mib);
    printf("  rclone copy by hand: %.1f s (rounds:", median(hand));
    for (double h : hand) printf(" %.1f", h);
    printf(")\n  the frame's look:    %.1f s (rounds:", median(looks));
    for (double l : looks) printf(" %.1f", l);
    printf(")\n  ratio look / by hand: %.2fx (goal: at most 1.1x)\n", median(looks) / median(hand));
    printf("  resident memory: %ld KiB before the looks, %ld KiB after\n", rss_before, rss_after);
    state.counters["hand_s"] = median(hand);
    state.counters["look_s"] = median(looks);
    state.counters["ratio"] = median(looks) / median(hand);

    // ---- the next picture without and during a look ----
    fflush(stdout);
    setenv("ORVELA_VIDEO", "memory:1920x1080x32", 1);
    display::the_screen = display::Screen{};
    display::screen_open(&display::the_screen);
    display::arena_init();
    put(b.root + "/orvela/b.jpg",
        jpegmake::encode_jpeg(4000, 3000, JCS_RGB, 3, jpegmake::gradient_rgb(4000, 3000)));
    std::vector<double> quiet, busy;
    // Stretches alternate: rounds without a look, then a look with rounds beside it.
    for (int stretch = 0; stretch < 2; ++stretch) {
        for (int i = 0; i < 20; ++i) {
            quiet.push_back(next_picture_ms("/orvela/b.jpg"));
            std::this_thread::sleep_for(200ms);
        }
        b.forget_album();
        std::atomic<bool> done{false};
        std::thread look([&] {
            albums::album_look(b.album, nullptr);
            done = true;
        });
        std::this_thread::sleep_for(1s); // the listing is over, bytes move
        while (!done) {
            busy.push_back(next_picture_ms("/orvela/b.jpg"));
            std::this_thread::sleep_for(200ms);
        }
        look.join();
    }
    printf(
        "\nNext picture (12 MP, not drawn ahead): its decode and render into the back buffer:\n");
    printf("  without a look: median %.1f ms, p90 %.1f ms (%zu rounds)\n", median(quiet),
           p90(quiet), quiet.size());
    printf("  during a look:  median %.1f ms, p90 %.1f ms (%zu rounds)\n", median(busy), p90(busy),
           busy.size());
    printf("  resident memory after everything: %ld KiB\n", rss_kib());
    state.counters["next_quiet_ms"] = median(quiet);
    state.counters["next_busy_ms"] = median(busy);
    server.stop();
    platform::set_frame_root(nullptr);
    albumtest::sh("rm -rf '" + b.root + "' '" + work + "'");
}
BENCHMARK(BM_AlbumFirstLook)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
