#include "boot/monitor.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "albums/albums.h"
#include "frame/shared_state.h"
#include "network/sharing.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "platform/watch.h"

namespace boot {

using frame::shared_state;
using frame::SharedState;

namespace {

constexpr const char* SHUTDOWN = "/sbin/shutdown";
constexpr const char* KILLALL = "/usr/bin/killall";
constexpr int MONITOR_NICE = 10;
constexpr int REBOOT_NICE = -10;

int g_pass_ms = 5000;
int g_settle_ms = 2000;
int g_reboot_ms = 3000;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A drop file is looked at only when it is a regular file (never a directory, a FIFO
// that would hold the thread, or a link someone planted).
bool regular_present(const char* path) {
    platform::Fd fd(platform::drop_file_open(path));
    return fd.ok();
}

void reboot() {
    platform::file_sync();
    platform::run(SHUTDOWN, {SHUTDOWN, "-r", "now"});
}

void check_cdrom(SharedState* ss) {
    if (ss->disc_present) return;
    if (platform::cdrom_state(CDROM_DEVICE) == platform::DRIVE_READY) ss->disc_present = 1;
}

void check_upgrade() {
    if (!regular_present(UPGRADE_ARCHIVE)) return;
    // A download or copy in progress still holds it: install only a finished archive.
    if (platform::file_held_open(UPGRADE_ARCHIVE) != 0) return;
    platform::thread_set_nice(REBOOT_NICE);
    // The music player is the main thread's child; ending it by name leaves that
    // thread's own record alone.
    platform::run(KILLALL, {KILLALL, "mpg321"});
    sleep_ms(g_reboot_ms);
    reboot();
}

void check_reboot_marker() {
    if (!regular_present(REBOOT_MARKER)) return;
    // A marker that cannot be deleted would reboot the frame at every start.
    if (platform::file_unlink(REBOOT_MARKER) != 0) return;
    reboot();
}

void check_settings(SharedState* ss) {
    platform::FileStat st;
    if (platform::file_stat("/orvela/ovos.ini", &st) != 0) return;
    int64_t recorded;
    {
        std::lock_guard lock(ss->path_lock);
        recorded = ss->settings_stat.mtime_ns;
    }
    // Copies over SMB and FTP keep their old dates: any difference counts.
    if (st.mtime_ns != recorded) {
        ss->restart_requested = 1;
        ss->settings_changed = 1;
    }
}

void check_script(SharedState* ss) {
    if (ss->restart_requested) return;
    char path[sizeof ss->script_path];
    {
        std::lock_guard lock(ss->path_lock);
        std::memcpy(path, ss->script_path, sizeof path);
    }
    if (!path[0]) return;
    platform::FileStat st;
    if (platform::file_stat(path, &st) != 0) return;
    std::lock_guard lock(ss->path_lock);
    // The main thread may have moved on to another script meanwhile.
    if (std::strcmp(path, ss->script_path) != 0) return;
    if (st.mtime_ns == ss->script_stat.mtime_ns) return;
    ss->script_stat = st;
    ss->restart_requested = 1;
}

// The albums' drop file: like password.txt, read once, its albums kept root's alone, and
// gone from the share.
void check_albums() {
    if (!regular_present(albums::DROP_FILE)) return;
    sleep_ms(g_settle_ms); // lets the writer finish
    if (albums::albums_drop_file() == 1) {
        // New albums are looked at at once.
        albums::Album a;
        for (int i = 0; albums::album_at(i, &a) == 0; ++i) albums::albums_look_now(a.name);
    }
}

void check_password() {
    if (!regular_present(PASSWORD_DROP)) return;
    sleep_ms(g_settle_ms); // lets the writer finish
    char line[PASSWORD_LINE_MAX + 1] = {};
    long n = -1;
    {
        platform::Fd fd(platform::drop_file_open(PASSWORD_DROP));
        if (!fd.ok()) return;
        n = platform::fd_read_full(fd.get(), line, PASSWORD_LINE_MAX);
    }
    // Used once, whatever it held.
    platform::file_unlink(PASSWORD_DROP);
    if (n < 0) return;
    line[n] = 0;
    if (char* nl = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(n)))) *nl = 0;
    char word[PASSWORD_LINE_MAX + 1];
    const int len = password_word(line, word, sizeof word);
    explicit_bzero(line, sizeof line);
    if (len > 0) network::share_password_set(std::string_view(word, static_cast<size_t>(len)));
    explicit_bzero(word, sizeof word);
}

} // namespace

int password_word(const char* line, char* out, int size) {
    auto blank = [](char c) { return static_cast<signed char>(c) <= 0x20; };
    const char* p = line;
    while (*p && blank(*p)) ++p;
    int len = 0;
    while (p[len] && !blank(p[len]) && len < size - 1) {
        out[len] = p[len];
        ++len;
    }
    out[len] = 0;
    return len;
}

void monitor_pass() {
    SharedState* ss = shared_state;
    // Background players that ended are collected here too, also while a movie runs.
    platform::children_reap();
    if (ss->player_running) return;
    check_cdrom(ss);
    check_upgrade();
    check_reboot_marker();
    check_settings(ss);
    check_script(ss);
    check_password();
    check_albums();
}

void monitor_thread() {
    platform::thread_set_nice(MONITOR_NICE);
    for (;;) {
        sleep_ms(g_pass_ms);
        monitor_pass();
    }
}

void monitor_start() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(monitor_thread).detach(); });
}

void monitor_timing(int pass_ms, int settle_ms, int reboot_ms) {
    g_pass_ms = pass_ms < 0 ? 5000 : pass_ms;
    g_settle_ms = settle_ms < 0 ? 2000 : settle_ms;
    g_reboot_ms = reboot_ms < 0 ? 3000 : reboot_ms;
}

} // namespace boot
