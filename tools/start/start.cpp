// orvela-start: the step between a frame's X session and the program.
//
//   orvela-start        (no arguments; ORVELA_ROOT names the frame root as for the program)
//
// 1. The upgrade hand-over. The program places a release it accepted as
//    /orvela/orvela.tar.gz with its signature /orvela/orvela.tar.gz.sig and restarts the
//    frame. Others write into /orvela too, so the archive is copied into a directory only
//    root can write while its signature is checked against /etc/ovos/upgrade-keys (the
//    format upgradesign writes), and only that copy is unpacked, into a fresh directory
//    that becomes /var/upgrades/current; the version it replaces becomes
//    /var/upgrades/previous. Only a release newer than the running one, of the same major
//    version, is installed: a signed older or foreign release is refused like an unsigned
//    one. Archive and signature are removed in every case, so a refused archive never
//    restarts the frame again.
// 2. The program: current's orvela/bin/orvela, unless it failed to start twice (it ended
//    within the grace time of its start), in which case it is dropped and previous takes
//    its place, or unless it is older than the packaged program /usr/lib/orvela/orvela,
//    which runs when there is nothing newer.
// 3. It runs as our child with our standard error; its exit status is ours, so whoever
//    started us (the session's loop, the service) starts it again.
//
// An archive holds orvela/version.tag and orvela/bin/orvela, and may hold more under
// orvela/; members elsewhere or links leading out are tar's to refuse.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "media/upgrade.h"
#include "media/upgrade_file.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "text/buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ARCHIVE_SIG = "/orvela/orvela.tar.gz.sig";
constexpr const char* UPGRADES = "/var/upgrades";
constexpr const char* INCOMING = "/var/upgrades/incoming.tar.gz";
constexpr const char* UNPACKED = "/var/upgrades/new";
constexpr const char* CURRENT = "/var/upgrades/current";
constexpr const char* PREVIOUS = "/var/upgrades/previous";
constexpr const char* FAILURES = "/var/upgrades/current.failures";
constexpr const char* CURRENT_PROGRAM = "/var/upgrades/current/orvela/bin/orvela";
constexpr const char* CURRENT_VERSION = "/var/upgrades/current/orvela/version.tag";
constexpr const char* PACKAGED_PROGRAM = "/usr/lib/orvela/orvela";
constexpr const char* TAR = "/bin/tar";
constexpr int FAILED_STARTS_MAX = 2;
constexpr int START_GRACE_MS = 30000;  // a program still running then has started
constexpr int PROGRAM_STOP_MS = 25000; // the program's own stop takes up to 18 s

std::atomic<int> g_stop_signal{0};

void say(const char* fmt, const char* a = "") {
    char line[400];
    text::buf_format(line, sizeof line, fmt, a);
    std::fprintf(stderr, "orvela-start: %s\n", line);
}

// Copies the placed archive into INCOMING while its signature is checked; 0 when the
// copy exists and a listed key signed it.
int copy_verified(const media::UpgradeKeys& keys) {
    char sig[media::SIGNATURE_SIZE];
    platform::FileStat st;
    platform::Fd sfd(platform::file_open_regular(ARCHIVE_SIG, &st));
    if (!sfd.ok() || st.size != static_cast<int64_t>(sizeof sig) ||
        platform::fd_read_full(sfd.get(), sig, sizeof sig) != static_cast<long>(sizeof sig)) {
        say("%s is missing or not a signature", ARCHIVE_SIG);
        return -1;
    }
    platform::Fd in(platform::file_open_regular(media::PLACED_ARCHIVE, &st));
    if (!in.ok() || st.size <= 0 || st.size > media::ARCHIVE_MAX) return -1;
    platform::Fd out(platform::file_create_fresh(INCOMING, 0600));
    if (!out.ok()) return -1;
    bool is_signed = false;
    const int copied = media::archive_copy_verified(in.get(), out.get(), keys,
                                                    std::string_view(sig, sizeof sig), &is_signed);
    if (!is_signed) say("%s: no key of the frame signed it", media::PLACED_ARCHIVE);
    return copied;
}

media::UpgradeVersion version_read(const char* path) {
    static char text[media::VERSION_BUFFER];
    long n = platform::file_read(path, text, sizeof text - 1);
    return media::version_parse(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
}

// True when the installed upgrade is older than the packaged program (the package was
// upgraded since): then the packaged one runs.
bool current_is_older() {
    const media::UpgradeVersion v = version_read(CURRENT_VERSION);
    if (v.major != media::VERSION_MAJOR) return v.major < media::VERSION_MAJOR;
    return v.minor < media::VERSION_MINOR;
}

// The version that runs when nothing is installed now: current's unless the package is
// newer, or there is no current.
media::UpgradeVersion running_version() {
    if (platform::file_exists(CURRENT_PROGRAM) && !current_is_older())
        return version_read(CURRENT_VERSION);
    media::UpgradeVersion v;
    v.major = media::VERSION_MAJOR;
    v.minor = media::VERSION_MINOR;
    return v;
}

// An archive replaces the running version only when it is newer within the same major
// version: anyone who can write into the share may have placed an older signed one.
bool version_acceptable() {
    const media::UpgradeVersion v = version_read("/var/upgrades/new/orvela/version.tag");
    const media::UpgradeVersion now = running_version();
    if (v.major == now.major && v.minor > now.minor) return true;
    char line[160];
    if (v.major != now.major)
        text::buf_format(line, sizeof line,
                         "%d.%02d is of another major version than the running %d.%02d", v.major,
                         v.minor, now.major, now.minor);
    else
        text::buf_format(line, sizeof line, "%d.%02d is not newer than the running %d.%02d",
                         v.major, v.minor, now.major, now.minor);
    say("%s: refused", line);
    return false;
}

// Unpacks INCOMING into a fresh UNPACKED; 0 when it holds a program.
int unpack() {
    platform::file_remove_tree(UNPACKED);
    if (platform::file_mkdir(UNPACKED, 0755) != 0) return -1;
    if (platform::run(TAR, {TAR, "-xzf", INCOMING, "-C", UNPACKED, "--no-same-owner"}) != 0) {
        say("%s could not be unpacked", media::PLACED_ARCHIVE);
        return -1;
    }
    platform::FileStat st;
    if (platform::file_lstat("/var/upgrades/new/orvela/bin/orvela", &st) != 0 || !st.is_reg ||
        !(st.mode & 0100)) {
        say("%s holds no orvela/bin/orvela", media::PLACED_ARCHIVE);
        return -1;
    }
    return 0;
}

// Step 1: 1 when an upgrade was installed, 0 when none was placed, -1 when one was refused.
int handover() {
    platform::FileStat st;
    if (platform::file_lstat(media::PLACED_ARCHIVE, &st) != 0) return 0;
    platform::file_mkdirs(UPGRADES, 0700);
    int result = -1;
    media::UpgradeKeys keys;
    if (!st.is_reg) {
        say("%s is not a regular file", media::PLACED_ARCHIVE);
    } else if (media::upgrade_keys_load(&keys) != 0 || keys.count == 0) {
        say("no key in %s: upgrades are refused", media::UPGRADE_KEYS_PATH);
    } else if (copy_verified(keys) == 0 && unpack() == 0 && version_acceptable()) {
        platform::file_remove_tree(PREVIOUS);
        platform::file_rename(CURRENT, PREVIOUS);
        if (platform::file_rename(UNPACKED, CURRENT) == 0) {
            platform::file_unlink(FAILURES);
            result = 1;
        }
    }
    platform::file_unlink(INCOMING);
    platform::file_remove_tree(UNPACKED);
    platform::file_unlink(media::PLACED_ARCHIVE);
    platform::file_unlink(ARCHIVE_SIG);
    platform::file_sync();
    say(result == 1 ? "upgrade installed as %s" : "upgrade refused; %s is unchanged", CURRENT);
    return result;
}

int failures_read() {
    char buf[16] = {};
    long n = platform::file_read(FAILURES, buf, sizeof buf - 1);
    return n > 0 ? std::atoi(buf) : 0;
}

void failures_write(int n) {
    char buf[16];
    text::buf_format(buf, sizeof buf, "%d\n", n);
    platform::file_write_atomic(FAILURES, buf, std::strlen(buf), 0600);
}

// Step 2: the frame path of the program to run; *upgraded says it is current's.
const char* program_choose(bool* upgraded) {
    *upgraded = false;
    if (!platform::file_exists(CURRENT_PROGRAM)) return PACKAGED_PROGRAM;
    if (failures_read() >= FAILED_STARTS_MAX) {
        say("%s failed to start twice: falling back", CURRENT);
        platform::file_remove_tree(CURRENT);
        platform::file_unlink(FAILURES);
        if (platform::file_rename(PREVIOUS, CURRENT) != 0 ||
            !platform::file_exists(CURRENT_PROGRAM))
            return PACKAGED_PROGRAM;
    }
    if (current_is_older()) return PACKAGED_PROGRAM;
    *upgraded = true;
    return CURRENT_PROGRAM;
}

void on_stop(int sig) {
    g_stop_signal.store(sig);
}

int grace_ms() {
    const char* v = getenv("ORVELA_START_GRACE_MS"); // tests shorten it
    int ms = v ? std::atoi(v) : 0;
    return ms > 0 ? ms : START_GRACE_MS;
}

// Step 3.
int program_run(const char* program, bool upgraded) {
    const char* argv[] = {program};
    platform::RunSpec req;
    req.program = program;
    req.argv = argv;
    req.inherit_output = true;
    platform::Child child;
    if (platform::run_start(req, &child) != 0) {
        say("cannot start %s", program);
        if (upgraded) failures_write(failures_read() + 1);
        return 1;
    }
    const auto started = Clock::now();
    const auto grace = std::chrono::milliseconds(grace_ms());
    bool counted = false;
    int status = -1;
    while (platform::child_poll(&child, &status) != platform::CHILD_EXITED) {
        if (int sig = g_stop_signal.load()) {
            // The program stops its players and daemons before it exits: give it the
            // time that takes.
            platform::child_terminate(&child, PROGRAM_STOP_MS);
            return 128 + sig;
        }
        if (!counted && Clock::now() - started >= grace) {
            counted = true;
            if (upgraded) platform::file_unlink(FAILURES);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!counted && upgraded) {
        failures_write(failures_read() + 1);
        say("%s ended during its start", program);
    }
    return status < 0 ? 1 : status;
}

} // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: orvela-start (no arguments)\n");
        return 2;
    }
    std::signal(SIGTERM, on_stop);
    std::signal(SIGINT, on_stop);
    std::signal(SIGHUP, on_stop);
    handover();
    bool upgraded = false;
    const char* program = program_choose(&upgraded);
    return program_run(program, upgraded);
}
