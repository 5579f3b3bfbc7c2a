// orvela-soak: the whole frame for a long time, under the things owners and networks do to it.
//
// The real program runs under Xvfb on remote hardware, with the driver playing the infrared
// daemon. It plays, with pause 0, a slideshow of several thousand items: good pictures of many
// sizes and kinds, corrupt and truncated files, missing files, movies, MP3s and WAVs through the
// frame image's stand-ins, a nested script and remote scripts and pictures from an HTTP server on
// 127.0.0.1 that is sometimes slow, sometimes failing and sometimes cuts a body off. Meanwhile the
// driver presses random buttons, opens and leaves the menus and the browser, drops settings edits
// and rewrites a script under the player, and restarts the infrared daemon.
//
// Every SAMPLE_MS it samples the program's resident memory, descriptors, threads, children and
// CPU time into DIR/soak.csv. It fails (exit 1) on
//   - the program ending;
//   - a zombie child still there at the next sample;
//   - a stall: no new play-log line for STALL_MS (after random presses the driver leaves the
//     menus and viewers they opened, as an owner would, and waits for the show to go on;
//     the screen is hashed too, for the record only: the network reset of the system
//     information screen changes it without anything playing);
//   - growth after the warm-up: the lowest resident memory of the last quarter of the run above
//     the highest of the quarter after the warm-up by more than RSS_SLACK_KB, or the same for
//     descriptors (FD_SLACK) and threads (THREAD_SLACK).
// The lowest values of the late window are compared because players, downloads and menus come and
// go: a leak raises the floor, a busy moment only the peaks.
//
// File-system faults come every FAULT_EVERY_MS, each for FAULT_MS: the data directory full,
// /tmp full, the data directory read-only (unwritable settings and log), the cache directory
// replaced by a file. Both are small file systems of their own mounted in the root. After
// each, the settings and the play log must be whole and the script as the driver wrote it.
// The play log stands still while a fault lasts, so the driver waits out a fault before it
// judges whether the show goes on.
//
// Then, with --kills N, power cuts: N times the program is killed with SIGKILL at a random
// moment (often right after a settings or script edit, so mid-save or mid-parse) and started
// again; each time the settings file and the play log must be whole and the frame must play
// again within RESTART_MS.
//
//   orvela-soak [--minutes N] [--kills N] [--out DIR] [--seed N]
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "../display/fixtures/jpeg_make.h"
#include "../support/tiny_http.h"

namespace {

constexpr int SAMPLE_MS = 2000;
constexpr int STALL_MS = 45000; // pause 0 everywhere; the slowest item is a 2 s sound or a
                                // slow download's 4 s, plus a reparse of several thousand items
constexpr long RSS_SLACK_KB = 12 * 1024;
constexpr int FD_SLACK = 3;
constexpr int THREAD_SLACK = 2;
constexpr int RESTART_MS = 60000;
constexpr int FAULT_EVERY_MS = 30000;
constexpr int FAULT_MS = 12000;

using Clock = std::chrono::steady_clock;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- the HTTP server -----------------------------------------------------------------

// Thread per connection, so a slow answer holds up nobody else. Paths under /slow/ wait 4 s
// first, /fail/ answer 500, /cut/ promise the whole body and close after half of it; the rest
// is served from the table or answered 404.
class Http {
  public:
    Http() {
        fd_ = testhttp::listen_loopback(&port_);
        if (fd_ >= 0) std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void put(const std::string& path, const std::string& body) {
        std::lock_guard l(lock_);
        bodies_[path] = body;
    }
    int requests() const { return requests_; }

  private:
    void serve() {
        for (;;) {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
                return;
            }
            std::thread([this, c] { answer(c); }).detach();
        }
    }
    void answer(int c) {
        const std::string req = testhttp::read_request(c);
        ++requests_;
        std::string path;
        if (req.rfind("GET ", 0) == 0) path = req.substr(4, req.find(' ', 4) - 4);
        std::string body;
        bool found = false;
        std::string key = path;
        for (const char* p : {"/slow", "/cut"})
            if (key.rfind(p, 0) == 0) key = key.substr(strlen(p));
        {
            std::lock_guard l(lock_);
            auto it = bodies_.find(key);
            if (it != bodies_.end()) found = true, body = it->second;
        }
        std::string head;
        size_t send = body.size();
        if (path.rfind("/fail/", 0) == 0) {
            head = "HTTP/1.0 500 Internal Server Error\r\n\r\n";
            send = 0;
        } else if (!found) {
            head = "HTTP/1.0 404 Not Found\r\n\r\n";
            send = 0;
        } else {
            if (path.rfind("/slow/", 0) == 0) sleep_ms(4000);
            if (path.rfind("/cut/", 0) == 0) send = body.size() / 2;
            head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        }
        (void)!write(c, head.data(), head.size());
        size_t off = 0;
        while (off < send) {
            const ssize_t n = write(c, body.data() + off, send - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::map<std::string, std::string> bodies_;
    std::atomic<int> requests_{0};
};

// ---- the content ---------------------------------------------------------------------

// An AVI file whose main header says it lasts `frames` frames of `us` microseconds.
std::string avi(uint32_t us, uint32_t frames) {
    std::string s(64, '\0');
    memcpy(&s[0], "RIFF", 4);
    memcpy(&s[8], "AVI LIST", 8);
    memcpy(&s[32], &us, 4);
    memcpy(&s[48], &frames, 4);
    return s;
}

struct Content {
    std::vector<std::string> good, broken, sounds, movies;
};

std::string picture(std::mt19937& rng, unsigned w, unsigned h, int kind) {
    switch (kind) {
    case 0:
        return jpegmake::encode_jpeg(w, h, JCS_RGB, 3, jpegmake::noise_rgb(w, h), 80);
    case 1:
        return jpegmake::encode_jpeg(w, h, JCS_RGB, 3, jpegmake::gradient_rgb(w, h), 90, true);
    case 2: {
        std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
        for (auto& g : grey) g = static_cast<uint8_t>(rng());
        return jpegmake::encode_jpeg(w, h, JCS_GRAYSCALE, 1, grey, 70);
    }
    case 3:
        return jpegmake::flat_jpeg(w, h, false);
    default:
        return jpegmake::with_app1(
            jpegmake::encode_jpeg(w, h, JCS_RGB, 3, jpegmake::gradient_rgb(w, h), 85),
            jpegmake::exif_app1(1 + rng() % 8));
    }
}

// Lays out /orvela/soak/ and the HTTP server's bodies; returns the script's lines.
std::vector<std::string> make_content(e2e::Frame& f, Http& http, std::mt19937& rng) {
    static const unsigned sizes[][2] = {{16, 16},    {64, 48},     {320, 240},   {640, 480},
                                        {1024, 768}, {1600, 1200}, {2048, 1536}, {3000, 2000},
                                        {768, 1024}, {4000, 3000}, {8192, 6144}, {33, 7}};
    Content c;
    int n = 0;
    for (auto& sz : sizes)
        for (int kind = 0; kind < 5; ++kind) {
            // Only the flat kind at the largest sizes: the encoder is slow and memory-bound.
            if (sz[0] * sz[1] > 4000u * 3000u && kind != 3) continue;
            char name[64];
            snprintf(name, sizeof name, "soak/p%03d.jpg", n++);
            const std::string body = picture(rng, sz[0], sz[1], kind);
            f.add_file(std::string("/orvela/") + name, body);
            c.good.push_back(name);
            if (n % 4 == 0) {
                std::string t = name;
                t.replace(t.size() - 4, 4, "-cut.jpg");
                f.add_file("/orvela/" + t, body.substr(0, body.size() / 3));
                c.broken.push_back(t);
                std::string bad = body;
                for (size_t i = 200; i < bad.size(); i += 97) bad[i] = static_cast<char>(rng());
                std::string b = name;
                b.replace(b.size() - 4, 4, "-bad.jpg");
                f.add_file("/orvela/" + b, bad);
                c.broken.push_back(b);
            }
            if (n < 8) http.put("/p" + std::to_string(n) + ".jpg", body);
        }
    f.add_file("/orvela/soak/empty.jpg", "");
    f.add_file("/orvela/soak/text.jpg", "this is not a picture\n");
    c.broken.push_back("soak/empty.jpg");
    c.broken.push_back("soak/text.jpg");
    for (int i = 0; i < 3; ++i) {
        std::string m = "soak/m" + std::to_string(i) + ".avi";
        f.add_file("/orvela/" + m, avi(100000, 5 + 5 * i));
        c.movies.push_back(m);
    }
    f.add_file("/orvela/soak/s.mp3", std::string(4096, '\xFF'));
    f.add_file("/orvela/soak/s.wav", "RIFF\x24\0\0\0WAVEfmt " + std::string(64, '\0'));
    c.sounds = {"soak/s.mp3,pause=1", "soak/s.wav,pause=1"};

    // The remote script names pictures beside it, some slow, failing or cut off.
    std::string remote;
    for (int i = 1; i < 8; ++i) remote += "p" + std::to_string(i) + ".jpg\n";
    for (const char* how : {"/slow", "/cut", "/fail"})
        remote += http.url(std::string(how) + "/p" + std::to_string(1 + rng() % 7) + ".jpg") + "\n";
    http.put("/remote.txt", remote);

    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        const unsigned r = rng() % 100;
        if (r < 60)
            lines.push_back(c.good[rng() % c.good.size()]);
        else if (r < 75)
            lines.push_back(c.broken[rng() % c.broken.size()]);
        else if (r < 80)
            lines.push_back("soak/missing" + std::to_string(rng() % 50) + ".jpg");
        else if (r < 83)
            lines.push_back(c.movies[rng() % c.movies.size()]);
        else if (r < 85)
            lines.push_back(c.sounds[rng() % c.sounds.size()]);
        else if (r < 90)
            lines.push_back("soak/nested.txt");
        else if (r < 95) {
            // One remote line in about forty: each holds a slow download.
            static const char* const how[] = {"", "/slow", "/fail", "/cut"};
            if (rng() % 8 == 0)
                lines.push_back(http.url(std::string(how[rng() % 4]) + "/remote.txt"));
            else
                lines.push_back(c.good[rng() % c.good.size()]);
        } else
            lines.push_back(c.good[rng() % c.good.size()] +
                            ",transition=" + std::to_string(rng() % 4) +
                            ",rotate=" + std::to_string(90 * (rng() % 4)));
    }
    return lines;
}

std::string nested_script(std::mt19937& rng) {
    std::string s;
    const int n = 3 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
        char name[32];
        snprintf(name, sizeof name, "p%03u.jpg\n", static_cast<unsigned>(rng() % 48));
        s += name;
    }
    if (rng() % 3 == 0) s += "gone.jpg\n";
    return s;
}

std::string settings_text(std::mt19937& rng) {
    std::string s = "SLIDESHOW=/orvela/show.txt\nPAUSE=0\nLOGLEVEL=1\nPLAYWAVES=0\n";
    s += "SHUFFLE=" + std::to_string(rng() % 2) + "\n";
    s += "TRANSITION=" + std::to_string(rng() % 4) + "\n";
    s += "AUTOROTATE=" + std::to_string(rng() % 2) + "\n";
    if (rng() % 4 == 0) s += "GARBAGE LINE " + std::to_string(rng()) + "\n";
    return s;
}

// Whole files after a kill or a fault: the script as the driver wrote it, every settings line
// a KEY=value line, the play log whole lines.
std::string g_script;        // show.txt as the driver wrote it
std::string g_media_picture; // the picture on simulated cards and discs

std::string whole_files(const e2e::Frame& f) {
    if (read_text(f.host("/orvela/show.txt")) != g_script) return "show.txt changed";
    const std::string ini = read_text(f.host("/orvela/ovos.ini"));
    if (ini.empty() || ini.back() != '\n') return "ovos.ini is empty or cut";
    std::istringstream in(ini);
    bool slideshow = false;
    for (std::string l; std::getline(in, l);) {
        if (l.find('=') == std::string::npos && l.rfind("GARBAGE", 0) != 0)
            return "ovos.ini holds \"" + l + "\"";
        slideshow = slideshow || l.rfind("SLIDESHOW=", 0) == 0;
    }
    if (!slideshow) return "ovos.ini lost its SLIDESHOW";
    const std::string log = read_text(f.host("/orvela/log.out"));
    if (!log.empty() && log.back() != '\n') return "log.out ends in a cut line";
    return "";
}

// ---- file-system faults ------------------------------------------------------------------

// tmpfs mounts over /orvela and /tmp of the root, detached when the driver ends.
struct Mounts {
    std::vector<std::string> dirs;
    bool add(const std::string& dir, const char* size) {
        const std::string opt = std::string("size=") + size;
        if (mount("orvela-soak", dir.c_str(), "tmpfs", 0, opt.c_str()) != 0) return false;
        dirs.push_back(dir);
        return true;
    }
    ~Mounts() {
        for (auto& d : dirs) umount2(d.c_str(), MNT_DETACH);
    }
};

// Fills the file system of dir to the last byte with dir/.filler.
void fill(const std::string& dir) {
    const int fd = open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static char block[1 << 20];
    for (size_t n = sizeof block; n >= 512;)
        if (write(fd, block, n) < 0) n /= 2;
    close(fd);
}

enum Fault { DATA_FULL, TMP_FULL, DATA_READ_ONLY, CACHE_A_FILE, FAULT_KINDS };
const char* const FAULT_NAMES[] = {"data directory full", "/tmp full", "data directory read-only",
                                   "cache directory a file"};

// Starts fault kind; false when it could not be made here.
bool fault_begin(e2e::Frame& f, int kind) {
    switch (kind) {
    case DATA_FULL:
        fill(f.host("/orvela"));
        return true;
    case TMP_FULL:
        fill(f.host("/tmp"));
        return true;
    case DATA_READ_ONLY:
        return mount(nullptr, f.host("/orvela").c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                     nullptr) == 0;
    default: {
        const std::string cache = f.host("/orvela/cache");
        const std::string aside = f.host("/orvela/.cache-aside");
        if (rename(cache.c_str(), aside.c_str()) != 0) return false;
        return f.add_file("/orvela/cache", "not a directory\n");
    }
    }
}

void fault_end(e2e::Frame& f, int kind) {
    switch (kind) {
    case DATA_FULL:
        unlink(f.host("/orvela/.filler").c_str());
        break;
    case TMP_FULL:
        unlink(f.host("/tmp/.filler").c_str());
        break;
    case DATA_READ_ONLY:
        mount(nullptr, f.host("/orvela").c_str(), nullptr, MS_REMOUNT, nullptr);
        break;
    default:
        // The frame may have replaced the file by a directory again itself.
        unlink(f.host("/orvela/cache").c_str());
        rmdir(f.host("/orvela/cache").c_str());
        rename(f.host("/orvela/.cache-aside").c_str(), f.host("/orvela/cache").c_str());
        std::string rm = f.host("/orvela/.cache-aside");
        if (access(rm.c_str(), F_OK) == 0) {
            // Both existed: keep the frame's own cache, drop the old one.
            if (DIR* d = opendir(rm.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') unlink((rm + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(rm.c_str());
        }
        break;
    }
}

// The fault in force, ended on time wherever the driver waits. A wait for the show that let
// a full or read-only disk stand past its time would see no new play-log line and call the
// frame stalled.
struct FaultClock {
    int kind = -1;
    int64_t until = 0;
    int64_t ended = 0; // when the last one ended: the play log could stand still until then
    long count[FAULT_KINDS] = {};
    std::string failure; // what a fault left broken
};
FaultClock g_fault;

void fault_tick(e2e::Frame& f) {
    if (g_fault.kind < 0 || now_ms() < g_fault.until) return;
    fault_end(f, g_fault.kind);
    const std::string broken = whole_files(f);
    if (!broken.empty() && g_fault.failure.empty())
        g_fault.failure = std::string("after ") + FAULT_NAMES[g_fault.kind] + ": " + broken;
    g_fault.kind = -1;
    g_fault.ended = now_ms();
}

// ---- sampling ------------------------------------------------------------------------

struct Sample {
    double t = 0; // seconds since the start
    long rss_kb = 0;
    int fds = 0, threads = 0, children = 0, zombies = 0;
    double cpu_s = 0;
    long played = 0;
};

bool sample(pid_t pid, Sample* s) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream status(read_text(dir + "/status"));
    std::string line;
    bool any = false;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) s->rss_kb = atol(line.c_str() + 6), any = true;
        if (line.rfind("Threads:", 0) == 0) s->threads = atoi(line.c_str() + 8);
    }
    if (!any) return false;
    s->fds = 0;
    if (DIR* d = opendir((dir + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++s->fds;
        closedir(d);
    }
    const std::string stat = read_text(dir + "/stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren != std::string::npos) {
        std::istringstream rest(stat.substr(close_paren + 2));
        std::string field;
        unsigned long ut = 0, st = 0;
        for (int i = 3; rest >> field; ++i) {
            if (i == 14) ut = std::stoul(field);
            if (i == 15) {
                st = std::stoul(field);
                break;
            }
        }
        s->cpu_s = static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    s->children = s->zombies = 0;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const std::string st = read_text(std::string("/proc/") + e->d_name + "/stat");
            const size_t p = st.rfind(')');
            if (p == std::string::npos || p + 4 > st.size()) continue;
            char state = st[p + 2];
            if (atoi(st.c_str() + p + 4) != pid) continue;
            ++s->children;
            if (state == 'Z') ++s->zombies;
        }
        closedir(d);
    }
    return true;
}

// Counts play-log lines that are new since the last call, through trims of the log: the last
// line seen is looked for again, from the end (lines carry a name and the second they played).
class PlayCounter {
  public:
    long take(const std::string& log) {
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        if (lines.empty()) return 0;
        size_t from = 0;
        if (!last_.empty()) {
            from = lines.size();
            for (size_t i = lines.size(); i-- > 0;)
                if (lines[i] == last_ && (i + 1 < lines.size() || lines.size() == last_count_)) {
                    from = i + 1;
                    break;
                }
            if (from == lines.size() && lines.back() != last_) from = 0;
        }
        last_ = lines.back();
        last_count_ = lines.size();
        return static_cast<long>(lines.size() - from);
    }

  private:
    std::string last_;
    size_t last_count_ = 0;
};

// Samples every SAMPLE_MS on a thread of its own, so that the driver's own waits (a burst of
// presses, a wait for the show) leave no hole in the record. Writes each sample to the CSV
// as it is taken.
class Sampler {
  public:
    Sampler(pid_t pid, std::string log, FILE* csv, int64_t t0)
        : pid_(pid), log_(std::move(log)), csv_(csv), t0_(t0), last_play_(now_ms()) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Sampler() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int64_t last_play() const { return last_play_; }
    long played() const { return played_; }
    std::string failure() {
        std::lock_guard l(lock_);
        return failure_;
    }
    const std::vector<Sample>& samples() const { return samples_; } // once stopped

  private:
    void loop() {
        int zombie_seen = 0;
        for (int64_t next = now_ms(); !stop_; next += SAMPLE_MS) {
            while (!stop_ && now_ms() < next) sleep_ms(20);
            if (stop_) break;
            const int64_t t = now_ms();
            next = std::max(next, t);
            Sample s;
            if (!sample(pid_, &s)) {
                fail("the frame's process is gone");
                break;
            }
            const long fresh = counter_.take(read_text(log_));
            if (fresh > 0) last_play_ = t;
            played_ += fresh;
            s.t = static_cast<double>(t - t0_) / 1000.0;
            s.played = played_;
            samples_.push_back(s);
            fprintf(csv_, "%.1f,%ld,%d,%d,%d,%d,%.2f,%ld\n", s.t, s.rss_kb, s.fds, s.threads,
                    s.children, s.zombies, s.cpu_s, s.played);
            fflush(csv_);
            // A zombie is a child nobody waited for: one seen at three samples in a row is one.
            zombie_seen = s.zombies ? zombie_seen + 1 : 0;
            if (zombie_seen >= 3) fail("a zombie child outlived three samples");
        }
    }
    void fail(const char* why) {
        std::lock_guard l(lock_);
        if (failure_.empty()) failure_ = why;
    }
    const pid_t pid_;
    const std::string log_;
    FILE* const csv_;
    const int64_t t0_;
    PlayCounter counter_;
    std::vector<Sample> samples_;
    std::atomic<int64_t> last_play_;
    std::atomic<long> played_{0};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string failure_;
    std::thread thread_;
};

// ---- the plot --------------------------------------------------------------------------

int write_plot(const std::string& csv, const std::string& png) {
    // The plot is drawn by the project's own small tool beside this one.
    const std::string tool = std::string(ORVELA_TOOLS_DIR) + "/soakplot/orvela-soakplot";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(tool.c_str(), tool.c_str(), csv.c_str(), png.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

// ---- the driver ---------------------------------------------------------------------------

// Pause is pressed in pairs of its own (a paused show is no stall).
const char* const BUTTONS[] = {"w_up", "x_down", "a_left", "d_right", "s_select", "3_aux"};

struct Totals {
    long presses = 0, settings_edits = 0, script_edits = 0, lircd_restarts = 0, browser_visits = 0;
    long menu_visits = 0, media_inserts = 0, media_pulls = 0, command_files = 0, password_files = 0;
};

// The play log's size and change time: a new item changes one of them.
std::string log_stamp(const e2e::Frame& f) {
    struct stat st {};
    if (stat(f.host("/orvela/log.out").c_str(), &st) != 0) return "";
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// A hash of every 7th pixel of the screen: a new item changes it, a frame stuck in a menu
// or on one picture does not. The play log alone cannot tell: random presses in the
// slideshow defaults may switch it off.
uint64_t screen_hash(e2e::Frame& f) {
    const e2e::Shot s = f.grab();
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < s.px.size(); i += 7) h = (h ^ s.px[i]) * 1099511628211ull;
    return h;
}

// Back to the slideshow from wherever random presses left the frame: pause leaves every
// menu, the browser, the system information screen and a web page or Flash viewer, and
// resumes a paused show. Waits for the next played item, pressing pause while none comes.
// Random presses in the slideshow defaults may have switched the play log off: from the
// third round on, the driver's settings switch it on again.
void recover(e2e::Frame& f, std::mt19937& rng) {
    // No line can reach a full or read-only disk: the show is judged once the fault is over.
    while (g_fault.kind >= 0) {
        f.lircd_clients();
        fault_tick(f);
        sleep_ms(200);
    }
    // Two new items in a row: one could have been logged just before a pause took hold.
    std::string seen = log_stamp(f);
    int fresh = 0;
    for (int round = 0; round < 8 && fresh < 2; ++round) {
        if (round == 2) f.add_file("/orvela/ovos.ini", settings_text(rng));
        const int64_t until = now_ms() + 5000;
        while (now_ms() < until && fresh < 2) {
            f.lircd_clients();
            const std::string now = log_stamp(f);
            if (now != seen) ++fresh, seen = now;
            sleep_ms(200);
        }
        if (fresh < 2) {
            fresh = 0;
            f.remote_press("1_pause");
        }
    }
}

// Kills the program at random moments and starts it again; "" or what went wrong.
std::string power_cuts(e2e::Frame& f, int kills, std::mt19937& rng, long* survived) {
    for (int k = 0; k <= kills; ++k) {
        const std::string before = log_stamp(f);
        const int64_t until = now_ms() + RESTART_MS;
        // Played again: a new play-log line (the driver's settings keep the log on).
        f.add_file("/orvela/ovos.ini", settings_text(rng));
        bool helped = false;
        while (log_stamp(f) == before) {
            if (!f.running()) return "the frame stopped after restart " + std::to_string(k);
            f.lircd_clients();
            // Before the first kill the random presses may have left a screen open.
            if (k == 0 && !helped && now_ms() > until - RESTART_MS / 2) {
                recover(f, rng);
                helped = true;
            }
            if (now_ms() > until)
                return "no item played within " + std::to_string(RESTART_MS / 1000) +
                       " s of restart " + std::to_string(k);
            sleep_ms(50);
        }
        if (k == kills) break; // the last restart played too
        if (rng() % 2) f.add_file("/orvela/ovos.ini", settings_text(rng));
        if (rng() % 3 == 0) f.add_file("/orvela/soak/nested.txt", nested_script(rng));
        sleep_ms(static_cast<int>(rng() % 1500));
        kill(f.program_pid(), SIGKILL);
        if (f.wait_exit(5000) < 0) return "the frame outlived SIGKILL";
        const std::string broken = whole_files(f);
        if (!broken.empty()) return "after kill " + std::to_string(k + 1) + ": " + broken;
        if (!f.start()) return "restart: " + f.error();
        ++*survived;
    }
    return "";
}

bool g_growth = true; // --no-growth: a sanitizer build keeps freed memory in quarantine

int run(int minutes, int kills, const std::string& out, unsigned seed) {
    std::mt19937 rng(seed);
    e2e::Frame f(e2e::FrameConfig{800, 600, 24, "remote"});
    if (!f.ready()) {
        fprintf(stderr, "soak: %s\n", f.error().c_str());
        return 1;
    }
    Http http;
    Mounts mounts;
    const bool disks = mounts.add(f.host("/orvela"), "256m") && mounts.add(f.host("/tmp"), "64m");
    if (!disks) printf("soak: no tmpfs mounts here (needs root): no full or read-only disks\n");
    const std::vector<std::string> lines = make_content(f, http, rng);
    std::string script;
    for (auto& l : lines) script += l + "\n";
    f.add_file("/orvela/show.txt", script);
    g_script = script;
    g_media_picture =
        jpegmake::encode_jpeg(320, 240, JCS_RGB, 3, jpegmake::gradient_rgb(320, 240), 80);
    f.add_file("/sim/media/.keep", "");
    f.add_file("/orvela/soak/nested.txt", nested_script(rng));
    f.add_file("/orvela/ovos.ini", settings_text(rng));
    if (!f.lircd_listen() || !f.start()) {
        fprintf(stderr, "soak: %s\n", f.error().c_str());
        return 1;
    }
    const pid_t pid = f.program_pid();
    const int64_t t0 = now_ms(), end = t0 + int64_t(minutes) * 60000;
    FILE* csv = fopen((out + "/soak.csv").c_str(), "w");
    if (!csv) return 1;
    fprintf(csv, "seconds,rss_kb,fds,threads,children,zombies,cpu_seconds,played\n");

    Sampler sampler(pid, f.host("/orvela/log.out"), csv, t0);
    Totals tot;
    int64_t last_pause = 0, next_look = t0, next_action = t0 + 10000;
    uint64_t last_screen = 0;
    long looks = 0, screens = 0; // looks at the screen, and those that found a new one
    int64_t next_fault = t0 + FAULT_EVERY_MS;
    std::string failure;
    bool in_menu = false;
    while (now_ms() < end && failure.empty()) {
        if (!f.running()) {
            failure = "the frame stopped: " + f.error() + "\n" + f.program_stderr();
            break;
        }
        f.lircd_clients();
        const int64_t t = now_ms();
        failure = sampler.failure();
        const long played = sampler.played();
        const int64_t last_play = sampler.last_play();
        // A fault holds the play log still: the stall clock starts again when it ends.
        if (failure.empty() && t - std::max({last_play, last_pause, g_fault.ended}) > STALL_MS)
            failure = "stall: no new item for " + std::to_string((t - last_play) / 1000) + " s";
        if (t >= next_look) {
            next_look = t + SAMPLE_MS;
            const uint64_t shown = screen_hash(f);
            ++looks;
            if (shown != last_screen) ++screens;
            last_screen = shown;
        }
        fault_tick(f);
        if (!g_fault.failure.empty()) failure = g_fault.failure;
        if (g_fault.kind < 0 && t >= next_fault && played > 0) {
            next_fault = t + FAULT_EVERY_MS;
            const int kind =
                static_cast<int>(rng() % (disks ? FAULT_KINDS : 1)) + (disks ? 0 : CACHE_A_FILE);
            if (fault_begin(f, kind)) {
                g_fault.kind = kind;
                g_fault.until = t + FAULT_MS;
                ++g_fault.count[kind];
            }
        }
        if (t >= next_action && played > 0) {
            next_action = t + 1000 + rng() % 4000;
            const unsigned r = rng() % 100;
            if (r < 30) {
                // A burst of random buttons, then back to the show.
                const int n = 1 + static_cast<int>(rng() % 8);
                for (int i = 0; i < n; ++i) {
                    f.remote_press(BUTTONS[rng() % std::size(BUTTONS)]);
                    ++tot.presses;
                    sleep_ms(150 + static_cast<int>(rng() % 400));
                }
                recover(f, rng);
            } else if (r < 40) {
                // The main menu, its first or second entry (the browser), a look, and out.
                f.remote_press("s_select");
                sleep_ms(800);
                in_menu = true;
                if (rng() % 2) {
                    if (rng() % 2) f.remote_press("x_down"), sleep_ms(200);
                    f.remote_press("s_select");
                    ++tot.browser_visits;
                    sleep_ms(800);
                    for (int i = 0; i < 4; ++i) {
                        f.remote_press(rng() % 2 ? "x_down" : "d_right");
                        sleep_ms(300);
                    }
                } else {
                    ++tot.menu_visits;
                }
                tot.presses += 6;
                recover(f, rng);
                in_menu = false;
            } else if (((r >= 40 && r < 70) || (r >= 80 && r < 85)) && g_fault.kind >= 0) {
                // The driver's own writes would fail on a full disk: no edits meanwhile.
            } else if (r < 55) {
                f.add_file("/orvela/ovos.ini", settings_text(rng));
                ++tot.settings_edits;
            } else if (r < 70) {
                f.add_file("/orvela/soak/nested.txt", nested_script(rng));
                ++tot.script_edits;
            } else if (r < 80) {
                // Media: a disc goes in whole or comes out; a card appears or goes. The
                // frame's question about a new disc is left with left, as an owner might.
                const bool disc = rng() % 2;
                const std::string dev = f.host(disc ? "/sim/media/hdb" : "/sim/media/sda1");
                if (access(dev.c_str(), F_OK) == 0) {
                    for (const char* n : {"/a.jpg", "/show.txt"}) unlink((dev + n).c_str());
                    rmdir(dev.c_str());
                    ++tot.media_pulls;
                } else {
                    const std::string tmp = dev + ".new";
                    f.add_file((disc ? "/sim/media/hdb.new" : "/sim/media/sda1.new") +
                                   std::string("/a.jpg"),
                               g_media_picture);
                    f.add_file((disc ? "/sim/media/hdb.new" : "/sim/media/sda1.new") +
                                   std::string("/show.txt"),
                               "a.jpg\na.jpg,rotate=90\n");
                    rename(tmp.c_str(), dev.c_str());
                    ++tot.media_inserts;
                    sleep_ms(3000);
                    recover(f, rng);
                }
            } else if (r < 85) {
                // The remote command file and the password drop, over the share.
                if (rng() % 2) {
                    std::string cmd =
                        "PAUSETIME=0\nLOGLEVEL=1\nVOLUME=" + std::to_string(rng() % 101) + "\n";
                    if (rng() % 3 == 0) cmd += "SLIDESHOW=show.txt\n";
                    f.add_file("/orvela/update.ini", cmd);
                    ++tot.command_files;
                } else {
                    f.add_file("/orvela/password.txt",
                               "soak" + std::to_string(rng() % 1000) + "\n");
                    ++tot.password_files;
                }
            } else if (r < 88) {
                f.remote_press("1_pause");
                sleep_ms(1000 + static_cast<int>(rng() % 2000));
                f.remote_press("1_pause");
                tot.presses += 2;
                last_pause = now_ms();
            } else if (r < 92) {
                f.lircd_stop();
                sleep_ms(1500);
                f.lircd_listen();
                ++tot.lircd_restarts;
            }
        }
        sleep_ms(in_menu ? 10 : 100);
    }
    sampler.stop();
    fclose(csv);
    const std::vector<Sample>& samples = sampler.samples();
    const long played = sampler.played();
    if (g_fault.kind >= 0) fault_end(f, g_fault.kind), g_fault.kind = -1;
    const bool alive = f.running();

    // Growth: the floor of the last quarter against the peaks of the quarter after the warm-up.
    if (g_growth && failure.empty() && samples.size() >= 8) {
        const size_t q = samples.size() / 4;
        long warm_rss = 0, late_rss = LONG_MAX;
        int warm_fd = 0, late_fd = INT32_MAX, warm_th = 0, late_th = INT32_MAX;
        for (size_t i = q; i < 2 * q; ++i) {
            warm_rss = std::max(warm_rss, samples[i].rss_kb);
            warm_fd = std::max(warm_fd, samples[i].fds);
            warm_th = std::max(warm_th, samples[i].threads);
        }
        for (size_t i = samples.size() - q; i < samples.size(); ++i) {
            late_rss = std::min(late_rss, samples[i].rss_kb);
            late_fd = std::min(late_fd, samples[i].fds);
            late_th = std::min(late_th, samples[i].threads);
        }
        if (late_rss > warm_rss + RSS_SLACK_KB)
            failure = "resident memory grew: " + std::to_string(warm_rss) + " kB after warm-up, " +
                      std::to_string(late_rss) + " kB at least at the end";
        else if (late_fd > warm_fd + FD_SLACK)
            failure =
                "descriptors grew: " + std::to_string(warm_fd) + " -> " + std::to_string(late_fd);
        else if (late_th > warm_th + THREAD_SLACK)
            failure = "threads grew: " + std::to_string(warm_th) + " -> " + std::to_string(late_th);
    }
    if (failure.empty() && played == 0) failure = "nothing played";

    long peak_rss = 0;
    int peak_fd = 0, peak_children = 0;
    for (auto& s : samples) {
        peak_rss = std::max(peak_rss, s.rss_kb);
        peak_fd = std::max(peak_fd, s.fds);
        peak_children = std::max(peak_children, s.children);
    }
    const Sample last = samples.empty() ? Sample{} : samples.back();
    printf("soak: %d min, seed %u: %ld items played, %ld button presses, %ld menu and %ld browser "
           "visits, %ld settings edits, %ld script edits, %ld infrared daemon restarts, %d HTTP "
           "requests\n",
           minutes, seed, played, tot.presses, tot.menu_visits, tot.browser_visits,
           tot.settings_edits, tot.script_edits, tot.lircd_restarts, http.requests());
    printf("soak: %ld of %ld looks at the screen found a new one\n", screens, looks);
    printf("soak: %ld media inserted, %ld pulled, %ld command files, %ld password files dropped\n",
           tot.media_inserts, tot.media_pulls, tot.command_files, tot.password_files);
    printf("soak: faults injected: %ld data directory full, %ld /tmp full, %ld data directory "
           "read-only, %ld cache directory a file\n",
           g_fault.count[DATA_FULL], g_fault.count[TMP_FULL], g_fault.count[DATA_READ_ONLY],
           g_fault.count[CACHE_A_FILE]);
    printf("soak: resident memory peak %ld kB, final %ld kB; descriptors peak %d, final %d; "
           "threads final %d; children peak %d; CPU %.1f s\n",
           peak_rss, last.rss_kb, peak_fd, last.fds, last.threads, peak_children, last.cpu_s);
    if (write_plot(out + "/soak.csv", out + "/soak.png") == 0)
        printf("soak: plot %s/soak.png, samples %s/soak.csv\n", out.c_str(), out.c_str());
    else
        printf("soak: the plot could not be drawn; samples %s/soak.csv\n", out.c_str());
    if (!alive && failure.empty()) failure = "the frame stopped at the end";
    long survived = 0;
    if (failure.empty() && kills > 0) {
        failure = power_cuts(f, kills, rng, &survived);
        printf("soak: %ld of %d kills survived (killed with SIGKILL, started again, played)\n",
               survived, kills);
    }
    if (!failure.empty()) {
        // What the frame showed and wrote, for whoever looks into it.
        if (f.running()) e2e::shot_write(f.grab(), out + "/soak-failure.ppm");
        std::ofstream(out + "/soak-failure.txt")
            << "stderr:\n"
            << f.program_stderr() << "\ncommands.log:\n"
            << read_text(f.host("/var/log/commands.log")) << "\nlog.out:\n"
            << read_text(f.host("/orvela/log.out")) << "\nls /orvela /tmp:\n";
        for (const char* d : {"/orvela", "/orvela/cache", "/tmp"})
            if (DIR* dir = opendir(f.host(d).c_str())) {
                while (dirent* e = readdir(dir))
                    std::ofstream(out + "/soak-failure.txt", std::ios::app)
                        << d << "/" << e->d_name << "\n";
                closedir(dir);
            }
        printf("soak: FAILED: %s (screen and files in %s/soak-failure.*)\n", failure.c_str(),
               out.c_str());
        return 1;
    }
    printf("soak: passed\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int minutes = 30, kills = 0;
    std::string out = ".";
    unsigned seed = static_cast<unsigned>(time(nullptr));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc)
            minutes = atoi(argv[++i]);
        else if (a == "--kills" && i + 1 < argc)
            kills = atoi(argv[++i]);
        else if (a == "--no-growth")
            g_growth = false;
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--seed" && i + 1 < argc)
            seed = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        else {
            fprintf(stderr, "usage: orvela-soak [--minutes N] [--kills N] [--no-growth] "
                            "[--out DIR] [--seed N]\n");
            return 2;
        }
    }
    if (minutes < 1) minutes = 1;
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(minutes, kills, out, seed);
}
