// What comes into the player from outside is bounded and never redirects its writes:
// planted links in /tmp and the cache, servers that drip or never end, special files,
// scripts too large to hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "input/keys.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/remote.h"
#include "slideshow/script.h"
#include "slideshow/shuffle.h"
#include "support/gcc_quirks.h"
#include "support/small_disk.h"
#include "support/temp_root.h"
#include "support/tiny_http.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks (its header comes with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace slideshow;

// A server on 127.0.0.1 that answers every request with a body that never ends: one byte
// every 50 ms (drip) or as fast as the peer takes it (flood).
class EndlessHttp {
  public:
    // When listen_loopback() fails, fd_ stays negative: no thread starts and the destructor has
    // nothing to undo. Tests check port() against 0 before they use the server.
    explicit EndlessHttp(bool drip) : drip_(drip) {
        fd_ = testhttp::listen_loopback(&port_);
        if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before the shutdown, so a body still being sent ends at the loop's next pass;
    // the shutdown then wakes an accept() that is waiting. Both ways lead serve() to its return,
    // without which the join would wait for ever.
    ~EndlessHttp() {
        if (fd_ < 0) return;
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

  private:
    // Serves one connection at a time: a second client waits in the backlog until the first hangs
    // up. A failing accept() is the only way out.
    void serve() {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            testhttp::read_request(c);
            // No Content-Length is sent, so under HTTP/1.0 the body lasts until the connection
            // closes and the client cannot tell beforehand how much is coming.
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n";
            bool ok = send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            static char chunk[65536];
            while (ok && !stop_) {
                // A peer that has hung up makes send() fail and ends this body. Without
                // MSG_NOSIGNAL it would raise SIGPIPE and end the whole test program.
                ok = send(c, chunk, drip_ ? 1 : sizeof chunk, MSG_NOSIGNAL) > 0;
                if (drip_) std::this_thread::sleep_for(50ms);
            }
            close(c);
        }
    }
    bool drip_;
    int fd_ = -1;
    int port_ = 0;
    // Written by the test's thread and read by the serving one, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A frame root with world-writable /orvela and /orvela/cache, and a file outside them that planted
// links point to. A write that follows such a link shows up as changed content in
// /victim/precious.
class Bounds : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ASSERT_EQ(chmod(host("/orvela").c_str(), 0777), 0);
        ASSERT_EQ(platform::file_mkdirs("/orvela/cache"), 0);
        ASSERT_EQ(chmod(host("/orvela/cache").c_str(), 0777), 0);
        write("/victim/precious", "precious", 0600);
        // The key queue outlives a test, and a key left in it would end a script fetch early.
        input::key_flush();
    }
    void TearDown() override {
        // The limits are process-wide, so a test that shortens one must not pass it on. TearDown
        // also runs after a failed ASSERT, which a reset at the end of the test would miss.
        download_timeout(FETCH_TIMEOUT_MS);
        script_fetch_timeout(FETCH_TIMEOUT_MS);
        input::key_flush();
        TempRoot::TearDown();
    }
    // The frame image's wget: the host's own, with its output paths mapped under the root.
    bool real_wget() {
        // False when the host has no wget or either image file cannot be read; callers then skip.
        // Both files go to the same frame paths under the root, with mode 0755 so that they can be
        // run.
        if (access("/usr/bin/wget", X_OK) != 0) return false;
        for (const char* f : {"/usr/bin/wget", "/usr/lib/orvela-sim/stub"}) {
            const std::string body = read_source(std::string("/sim/image") + f);
            if (body.empty()) return false;
            write(f, body, 0755);
        }
        return true;
    }
    // A file that cannot be opened gives an empty string, which real_wget() takes as failure.
    std::string read_source(const std::string& rel) {
        std::ifstream f(ORVELA_SOURCE_DIR + rel, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The target is the victim's host path, so the link leads there without any mapping. symlink()
    // fails on a name that exists, so the name must be free. The ASSERT leaves only this helper:
    // the calling test goes on, marked as failed.
    void plant_link(const std::string& frame) {
        ASSERT_EQ(symlink(host("/victim/precious").c_str(), host(frame).c_str()), 0) << frame;
    }
    void victim_untouched() { EXPECT_EQ(read("/victim/precious"), "precious"); }
    static std::string parsed_of(uint32_t id) {
        char p[32];
        parsed_path(id, p, sizeof p);
        return p;
    }
    static std::string download_of(uint32_t id) {
        char p[32];
        download_path(id, p, sizeof p);
        return p;
    }
};

TEST_F(Bounds, PlantedLinksInTmpAndTheCacheAreReplacedNeverWrittenThrough) {
    write("/orvela/show.txt", "a.jpg\nb.jpg\nc.jpg\n");
    const uint32_t id = script_id("/orvela/show.txt");
    plant_link(parsed_of(id));
    // Both names are planted: the final one and the ".new" one beside it.
    plant_link(parsed_of(id) + ".new");
    ASSERT_EQ(script_parse("/orvela/show.txt"), static_cast<int32_t>(id));
    struct stat st {};
    // lstat() looks at the name itself; stat() would follow a surviving link and report the victim
    // as a regular file.
    ASSERT_EQ(lstat(host(parsed_of(id)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // This planting succeeds only if the parse left no ".new" behind. The shuffle now meets a link
    // there too.
    plant_link(parsed_of(id) + ".new");
    shuffle_parsed(id);
    ASSERT_EQ(lstat(host(parsed_of(id)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The header and three items, one for each line: the shuffle neither drops nor repeats a
    // record's space.
    EXPECT_EQ(st.st_size, static_cast<off_t>(SLIDESHOW_SIZE + 3 * SLIDE_ITEM_SIZE));
    victim_untouched();

    // A parsed file someone else put there is not played.
    platform::file_unlink(parsed_of(id));
    plant_link(parsed_of(id));
    EXPECT_EQ(parsed_open(id), -1);

    // The checks above have run by now even where the test ends up reported as skipped.
    if (!real_wget()) GTEST_SKIP() << "no wget on this machine";
    plant_link(DOWNLOAD_TMP);
    const std::string url = "http://127.0.0.1:9/none.jpg"; // nothing listens: fails fast
    EXPECT_EQ(download(url, "/orvela/cache/x.jpg", 1), -1);
    const std::string show = "http://127.0.0.1:9/show.txt";
    // A script's download has a name made from the id of its URL, so it can be known, and planted,
    // before the fetch.
    plant_link(download_of(script_id(show)));
    EXPECT_EQ(script_parse(show), -1);
    victim_untouched();
}

TEST_F(Bounds, DownloadsFromADrippingOrEndlessServerEnd) {
    if (!real_wget()) GTEST_SKIP() << "no wget on this machine";
    EndlessHttp drip(true), flood(false);
    ASSERT_NE(drip.port(), 0);
    ASSERT_NE(flood.port(), 0);

    // A byte every 50 ms never finishes: the time limit ends it (shortened here).
    download_timeout(1500);
    auto t0 = Clock::now();
    EXPECT_EQ(download(drip.url("/slow.jpg"), "/orvela/cache/slow.jpg", 1), -1);
    EXPECT_LT(Clock::now() - t0, 30s);
    EXPECT_FALSE(exists("/orvela/cache/slow.jpg"));
    EXPECT_FALSE(exists(DOWNLOAD_TMP));

    // An endless body stops at the size cap, well within the time limit.
    download_timeout(FETCH_TIMEOUT_MS);
    // The server handles one peer at a time, so the script fetch below is answered only once this
    // download has closed its connection.
    EXPECT_EQ(download(flood.url("/big.jpg"), "/orvela/cache/big.jpg", 1), -1);
    EXPECT_FALSE(exists("/orvela/cache/big.jpg"));
    EXPECT_FALSE(exists(DOWNLOAD_TMP));

    // A script fetch is bounded the same way, and a key ends it at once.
    EXPECT_EQ(script_parse(flood.url("/endless.txt")), -1);
    EXPECT_FALSE(exists(download_of(script_id(flood.url("/endless.txt")))));
    // script_parse() blocks this thread, so the key has to come from another, started before the
    // fetch.
    std::thread presser([] {
        std::this_thread::sleep_for(300ms);
        input::key_push(input::KEY_SELECT);
    });
    t0 = Clock::now();
    EXPECT_EQ(script_parse(drip.url("/drip.txt")), -1);
    // Joined before the queue is read, so the push has surely happened; a thread destroyed while
    // joinable would also end the program.
    presser.join();
    EXPECT_LT(Clock::now() - t0, 30s);
    EXPECT_EQ(input::key_get(), input::KEY_SELECT) << "the key stays for the player";
}

TEST_F(Bounds, SpecialFilesAndOversizedScriptsAreRefused) {
    // A FIFO would block the parse for ever; a device would be read for ever.
    ASSERT_EQ(mkfifo(host("/orvela/fifo.txt").c_str(), 0666), 0);
    EXPECT_EQ(script_parse("/orvela/fifo.txt"), -1);
    // The name is a link inside /orvela, but what it leads to is a device.
    ASSERT_EQ(symlink("/dev/zero", host("/orvela/zero.txt").c_str()), 0);
    EXPECT_EQ(script_parse("/orvela/zero.txt"), -1);

    // 512 KB of one-character lines would be 547 MB parsed: refused, nothing left in /tmp.
    std::string tiny;
    // 262,144 lines of two bytes make the 512 KB. An item takes SLIDE_ITEM_SIZE bytes however
    // short its line is, which is where the growth comes from.
    for (int i = 0; i < 256 * 1024; ++i) tiny += "a\n";
    write("/orvela/tiny.txt", tiny);
    EXPECT_EQ(script_parse("/orvela/tiny.txt"), -1);
    EXPECT_FALSE(exists(parsed_of(script_id("/orvela/tiny.txt"))));
    EXPECT_FALSE(exists(parsed_of(script_id("/orvela/tiny.txt")) + ".new"));

    // One item past the cap is refused whole; the cap itself parses.
    std::string at_cap;
    for (int i = 0; i < SCRIPT_MAX_ITEMS; ++i) at_cap += "p.jpg\n";
    write("/orvela/cap.txt", at_cap);
    EXPECT_NE(script_parse("/orvela/cap.txt"), -1);
    // The same text with one line more, so the two results differ by the count alone.
    write("/orvela/over.txt", at_cap + "one-more.jpg\n");
    EXPECT_EQ(script_parse("/orvela/over.txt"), -1);
}

TEST_F(Bounds, ASlideshowSettingThatLeavesTheDataDirectoryIsRefused) {
    struct Case {
        const char* value;
        const char* kept; // what SLIDESHOW holds afterwards
    };
    // A relative value is taken from /orvela: "../etc/passwd" would climb out of it, while
    // "shows/../garden.txt" goes down one and up one, stays inside and is kept unresolved.
    // "/orvela2" shares the letters but is another directory. In a URL ".." is no file path and is
    // left alone.
    const Case cases[] = {
        {"/orvela/../dev/urandom", "/orvela/script.txt"},
        {"../etc/passwd", "/orvela/script.txt"},
        {"/orvela2/show.txt", "/orvela/script.txt"},
        {"shows/../garden.txt", "/orvela/shows/../garden.txt"},
        {"/orvela/shows/a.txt", "/orvela/shows/a.txt"},
        {"http://example.org/../x.txt", "http://example.org/../x.txt"},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that a refused value shows as the default and not as what the
        // case before it left.
        settings::settings_defaults();
        write("/orvela/ovos.ini", std::string("SLIDESHOW=") + c.value + "\n");
        settings::settings_load();
        EXPECT_STREQ(settings::settings.default_item.name, c.kept) << c.value;
    }
    settings::settings_defaults();
}

TEST_F(Bounds, ASettingsSaveKeepsTheModeAndOwnerTheShareUserNeeds) {
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    write("/orvela/ovos.ini", "PAUSE=7\n", 0777);
    // An owner other than root, who does the saving: a file simply created anew would belong to 0
    // and fail the checks below.
    ASSERT_EQ(chown(host("/orvela/ovos.ini").c_str(), 1234, 1234), 0);
    settings::settings_load();
    settings::settings.default_item.pause = 9;
    ASSERT_EQ(settings::settings_save(), 0);
    struct stat st {};
    ASSERT_EQ(stat(host("/orvela/ovos.ini").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    // Shows that the save did write, so the mode and owner are not just those of an untouched
    // file.
    EXPECT_NE(read("/orvela/ovos.ini").find("PAUSE=9"), std::string::npos);
    settings::settings_defaults();
}

#if defined(__SANITIZE_ADDRESS__)
// Per thread, so allocations made by other threads during the shuffle are not counted.
thread_local bool g_counting = false;
std::atomic<size_t> g_allocated{0};
// Adds up the bytes asked for and never subtracts what is freed, so the sum is at least the peak
// held by the counted thread.
void count_malloc(const volatile void*, size_t n) {
    if (g_counting) g_allocated += n;
}
void count_free(const volatile void*) {}
#endif

TEST_F(Bounds, ShuffleHoldsAByteAnItemNotTheItems) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so that a repeated run in the same process does not install the hooks twice.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
    ASSERT_TRUE(hooked);
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "p" + std::to_string(i) + ".jpg\n"; // 42 MB parsed
    write("/orvela/many.txt", body);
    const int32_t id = script_parse("/orvela/many.txt");
    ASSERT_NE(id, -1);
    // Read before counting starts, as this string alone holds the whole parsed file.
    const std::string before = read(parsed_of(static_cast<uint32_t>(id)));
    g_allocated = 0;
    g_counting = true;
    shuffle_parsed(static_cast<uint32_t>(id));
    g_counting = false;
    // The limit is 1 MiB: a byte for each of 20000 items is about 20 KB, while holding the 42 MB
    // of items would go far past it.
    EXPECT_LT(g_allocated.load(), size_t{1} << 20);
    const std::string after = read(parsed_of(static_cast<uint32_t>(id)));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    // The same items, in another order.
    std::vector<std::string> a, b;
    // Starts behind the header and cuts whole records; sorting both lists then makes them equal
    // only if no item was lost, doubled or altered.
    for (size_t at = SLIDESHOW_SIZE; at < before.size(); at += SLIDE_ITEM_SIZE) {
        a.push_back(before.substr(at, SLIDE_ITEM_SIZE));
        b.push_back(after.substr(at, SLIDE_ITEM_SIZE));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_TRUE(a == b);
#else
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
#endif
}

using testroot::SmallDisk;

GCC12_STRING_RESTRICT_BEGIN
TEST_F(Bounds, AParseThatRunsOutOfTmpStopsCleanly) {
    SmallDisk tmp(host("/tmp"), "1m");
    if (!tmp.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "p" + std::to_string(i) + ".jpg\n"; // 4 MB parsed
    // The script lies in /orvela, off the small disk, so only the parse's own output runs out of
    // space.
    write("/orvela/big.txt", body);
    const uint32_t id = script_id("/orvela/big.txt");
    EXPECT_EQ(script_parse("/orvela/big.txt"), -1);
    EXPECT_FALSE(exists(parsed_of(id)));
    EXPECT_FALSE(exists(parsed_of(id) + ".new"));
    // Space for it again: it parses.
    write("/orvela/small.txt", "a.jpg\nb.jpg\n");
    // A partial file left by the failed parse would still fill the disk and make this one fail.
    EXPECT_NE(script_parse("/orvela/small.txt"), -1);
}
GCC12_STRING_RESTRICT_END

TEST_F(Bounds, ThePlayLogOnAFullDiskStaysWholeAndNearItsCap) {
    SmallDisk data(host("/orvela"), "2m");
    if (!data.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    std::string log;
    for (int i = 0; i < LOG_KEEP_LINES; ++i)
        log += "old" + std::to_string(i) + ".jpg,10,2026,12,18,10,00,00\n";
    write("/orvela/log.out", log);
    // Room for a few lines more, but not for the kept tail beside the log.
    data.fill(16 * 1024);
    for (int i = 0; i < 400; ++i)
        play_log_append("new" + std::to_string(i) + ".jpg,10,2026,12,18,10,00,00\n");
    std::string now = read("/orvela/log.out");
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now.back(), '\n') << "a cut line";
    long lines = static_cast<long>(std::count(now.begin(), now.end(), '\n'));
    // More than the kept count means that new lines were added although the trim had no room; the
    // next check bounds how far that may go.
    EXPECT_GT(lines, LOG_KEEP_LINES);
    EXPECT_LE(lines, LOG_KEEP_LINES + LOG_SLACK_LINES);
    for (size_t at = 0; at < now.size();) {
        const size_t end = now.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        // Old and new lines share this nine-character ending, so one check finds a line cut short
        // anywhere in the file, not just at its end.
        EXPECT_EQ(now.compare(end - 9, 9, ",10,00,00"), 0) << now.substr(at, end - at);
        at = end + 1;
    }
    // Space again: the next line trims it back to its cap.
    data.empty();
    play_log_append("last.jpg,10,2026,12,18,10,00,00\n");
    now = read("/orvela/log.out");
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), LOG_KEEP_LINES);
    // 32 is the length of the last line with its newline: 8 for the name and 24 for the rest.
    EXPECT_EQ(now.substr(now.size() - 32), "last.jpg,10,2026,12,18,10,00,00\n");
}

} // namespace
