#include "media/upgrade.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "display/draw.h"
#include "display/font.h"
#include "display/screen.h"
#include "input/keys.h"
#include "media/import.h"
#include "media/upgrade_file.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/media.h"
#include "platform/runner.h"
#include "text/buffer.h"
#include "widgets/box.h"

namespace media {

namespace {

bool idle_a_second() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
}

} // namespace

// Called over and over by install while it waits; a hook that returns false ends the wait. The
// default one never does, so the wait then lasts until the process itself is ended.
bool (*install_idle)() = idle_a_second;

namespace {

using display::the_screen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bare name for use with a descriptor of DATA_DIR. It has to mean the same file as WORKING_COPY,
// the full path that install and remove_working_copy go by.
constexpr const char* WORKING_NAME = "autoupgrade.tar.gz";
// The archive carries this name until its check has succeeded, so an unfinished copy is not taken
// for a working copy.
constexpr const char* WORKING_TEMP = ".autoupgrade-part";
constexpr const char* MEDIUM_NAMES[] = {"orvela.tgz", "orvela.tar.gz"}; // the first found is taken
constexpr const char* WGET = "/usr/bin/wget";
constexpr const char* CURRENT_LINE = "Current software Version: 4.13 (Mar 18 2004 13:02:09)\n\n";

// Bounds of what an upgrade may bring.
constexpr int64_t VERSION_FETCH_MAX = 64 << 10;
constexpr auto VERSION_FETCH_TIME = 2min;
constexpr auto ARCHIVE_FETCH_TIME = 10min;
// fetch looks at time and size this often; a longer pause would let a runaway download grow
// further before it is stopped.
constexpr auto FETCH_POLL = 50ms;

void say(const char* text, uint32_t colour) {
    the_screen.text_colour = colour;
    widgets::box_print(&the_screen, text);
}

// The format may use fewer than three numbers, the rest being ignored as with printf. In the
// formats used here %.2d pads the minor number, so 4 and 5 print as 4.05.
void sayf(uint32_t colour, const char* fmt, int a, int b, int c = 0) {
    char line[160];
    text::buf_format(line, sizeof line, fmt, a, b, c);
    say(line, colour);
}

// Other keys are swallowed, so a stray press neither installs nor cancels.
int wait_select_or_pause() {
    for (;;) {
        int k = input::key_wait();
        if (k == input::KEY_SELECT || k == input::KEY_PAUSE) return k;
    }
}

void wait_any_key() {
    input::key_wait();
}

// The signature file beside an archive: exactly SIGNATURE_SIZE bytes, or "".
std::string_view read_signature(int dir, const char* archive, char* buf) {
    char name[300];
    if (text::buf_format(name, sizeof name, "%s%s", archive, SIGNATURE_SUFFIX) != 0) return {};
    platform::FileStat st;
    platform::Fd fd(platform::file_open_regular_at(dir, name, &st));
    // The size is compared before reading, so a longer file is refused too and not cut to fit.
    if (!fd.ok() || st.size != static_cast<int64_t>(SIGNATURE_SIZE)) return {};
    if (platform::fd_read_full(fd.get(), buf, SIGNATURE_SIZE) != static_cast<long>(SIGNATURE_SIZE))
        return {};
    // The view points into the caller's buffer, which has to live as long as the view is used.
    return {buf, SIGNATURE_SIZE};
}

void remove_working_copy() {
    platform::file_unlink(WORKING_COPY);
    platform::file_unlink(WORKING_SIGNATURE);
}

// The version file of the working copy.
UpgradeVersion working_copy_version() {
    static char text[VERSION_BUFFER];
    platform::Fd data(platform::dir_open(DATA_DIR));
    // A failure at any step gives a default UpgradeVersion, which the caller judges by its major
    // number just like a parsed one.
    if (!data.ok()) return {};
    platform::Fd fd(platform::file_open_regular_at(data.get(), WORKING_NAME));
    if (!fd.ok()) return {};
    long n = archive_read_version(fd.get(), text, sizeof text);
    if (n < 0) return {};
    return version_parse(std::string_view(text, static_cast<size_t>(n)));
}

void offer_screen(const char* title, int rows) {
    display::Screen* s = &the_screen;
    widgets::box_open(s, title, 32, s->font_height, s->width - 64, rows * s->font_height);
}

// Places the working copy and waits for the monitor thread's restart, however long the
// archive stays held open by another process: the restart is the only way on.
void install(bool from_medium) {
    if (from_medium) {
        display::gradient_clear(&the_screen);
        offer_screen("Upgrade Installing", 4);
        say("Installing the upgrade. The frame restarts by itself.\nPlease wait a moment...",
            display::COLOUR_YELLOW);
    }
    // The signature goes first: the monitor restarts as soon as the archive is in place.
    platform::Fd data(platform::dir_open(DATA_DIR));
    // Cuts "/orvela" and the slash, 7 + 1 characters, to get names relative to the open directory.
    // This holds only while the four path constants begin with DATA_DIR.
    const char* sig = WORKING_SIGNATURE + std::string_view(DATA_DIR).size() + 1;
    const char* archive = WORKING_COPY + std::string_view(DATA_DIR).size() + 1;
    const char* placed_sig = PLACED_SIGNATURE + std::string_view(DATA_DIR).size() + 1;
    const char* placed = PLACED_ARCHIVE + std::string_view(DATA_DIR).size() + 1;
    // The && keeps the order: the archive is moved only after its signature has been. Both renames
    // stay within one directory, so each file appears under its new name whole or not at all.
    if (data.ok() && platform::rename_at(data.get(), sig, data.get(), placed_sig) == 0 &&
        platform::rename_at(data.get(), archive, data.get(), placed) == 0) {
        // Gets the renamed entries onto the disk before the wait begins.
        platform::fd_fsync(data.get());
        while (install_idle()) {
        }
        return;
    }
    // Nothing was placed, so no restart will come.
    say("\nFailed.\n\n", display::COLOUR_RED);
    remove_working_copy();
    wait_any_key();
}

// Downloads go into a folder of root's alone in the data directory: on the frame's disk,
// where the working copy is made (never /tmp, which is memory on a frame), and closed to
// the share user, who may still rename it: it is used by descriptor only, and wget
// writes to a file made there (its standard output), never to a name.
constexpr const char* DOWNLOAD_DIR = ".orvela-download";

// The download folder made afresh (whatever stood at its name removed first, never
// followed); its descriptor, or -1.
int download_dir_make(int data) {
    if (platform::remove_tree_at(data, DOWNLOAD_DIR) != 0) return -1;
    if (platform::mkdir_private_at(data, DOWNLOAD_DIR) != 0) return -1;
    platform::Fd dir(platform::dir_open_at(data, DOWNLOAD_DIR));
    platform::FileStat st;
    // Still the folder just made: root's, nobody else's to enter.
    if (!dir.ok() || platform::fd_stat(dir.get(), &st) != 0 || !st.is_dir || (st.mode & 077) != 0)
        return -1;
    return dir.release();
}

// wget of url into name inside dir; the exit status, or -1 when it ran too long or
// brought more than max_bytes.
int fetch(int dir, const char* name, const char* server, const char* url_path, int64_t max_bytes,
          std::chrono::milliseconds limit) {
    char url[SERVER_SIZE + 64];
    if (!server[0] || server[0] == '-') return -1;
    if (text::buf_format(url, sizeof url, "%s%s", server, url_path) != 0) return -1;
    platform::unlink_at(dir, name);
    platform::Fd out(platform::file_create_at(dir, name, 0600));
    if (!out.ok()) return -1;
    const char* argv[] = {WGET, "-nd", "-O", "-", url};
    platform::RunSpec req;
    req.program = WGET;
    req.argv = argv;
    req.stdout_fd = out.get();
    platform::Child child;
    if (platform::run_start(req, &child) != 0) return -1;
    const auto end = Clock::now() + limit;
    int status = -1;
    while (platform::child_poll(&child, &status) != platform::CHILD_EXITED) {
        platform::FileStat st;
        if (Clock::now() >= end ||
            (platform::fd_stat(out.get(), &st) == 0 && st.size > max_bytes)) {
            platform::child_quit(&child);
            return -1;
        }
        std::this_thread::sleep_for(FETCH_POLL);
    }
    platform::FileStat st;
    if (platform::fd_stat(out.get(), &st) != 0 || st.size > max_bytes) return -1;
    return status;
}

} // namespace

int working_copy_make(int src_dir, const char* name, std::string_view sig) {
    UpgradeKeys keys;
    // The empty view that read_signature gives for a missing or odd-sized file fails on its size
    // here, before anything in the data directory is touched. Without a key nothing could be
    // checked, so that is a refusal as well.
    if (sig.size() != SIGNATURE_SIZE || upgrade_keys_load(&keys) != 0 || keys.count == 0) return -1;
    platform::FileStat st;
    platform::Fd in(platform::file_open_regular_at(src_dir, name, &st));
    if (!in.ok() || st.size <= 0 || st.size > ARCHIVE_MAX) return -1;
    platform::Fd data(platform::dir_open(DATA_DIR));
    if (!data.ok()) return -1;
    // A stale working copy or an unfinished one goes first (a link only loses its name).
    platform::unlink_at(data.get(), WORKING_NAME);
    platform::unlink_at(data.get(), WORKING_TEMP);
    platform::Fd out(platform::file_create_at(data.get(), WORKING_TEMP, 0644));
    if (!out.ok()) return -1;

    // A failure is only noted here; the steps below still run, so that closing and clean-up happen
    // in one place.
    bool ok = archive_copy_verified(in.get(), out.get(), keys, sig) == 0;
    out.reset();
    // The signature beside the working copy, made afresh (a planted link only loses its name).
    const char* sig_name = WORKING_SIGNATURE + std::string_view(DATA_DIR).size() + 1;
    platform::unlink_at(data.get(), sig_name);
    // After a failed check the -1 makes an Fd that is not ok, so no signature file is created.
    platform::Fd sig_out(ok ? platform::file_create_at(data.get(), sig_name, 0644) : -1);
    ok = ok && sig_out.ok() && platform::fd_write_all(sig_out.get(), sig.data(), sig.size()) >= 0 &&
         platform::fd_fsync(sig_out.get()) == 0;
    sig_out.reset();
    // The archive gets its working name last, once the signature is written and flushed. The
    // rename refuses to replace, so it fails if something has taken the name since the unlink
    // above, and then both new files are removed.
    if (!ok ||
        platform::rename_noreplace_at(data.get(), WORKING_TEMP, data.get(), WORKING_NAME) != 0) {
        platform::unlink_at(data.get(), WORKING_TEMP);
        platform::unlink_at(data.get(), sig_name);
        return -1;
    }
    platform::fd_fsync(data.get()); // both names survive a power cut
    return 0;
}

void medium_upgrade_check(const char* device) {
    if (medium_mount(device) != 0) return;
    // Nothing found and an archive refused look the same from here on: the function returns
    // without a word and the caller carries on.
    int placed = -1;
    {
        platform::Fd top(platform::dir_open(platform::MOUNT_POINT));
        for (const char* name : MEDIUM_NAMES) {
            platform::FileStat st;
            // A missing name moves on to the next one, but the first that exists ends the search
            // even if it is refused: with a refused orvela.tgz, orvela.tar.gz is not tried.
            if (!top.ok() || platform::lstat_at(top.get(), name, &st) != 0) continue;
            // An archive nobody signed is as good as none.
            char sig[SIGNATURE_SIZE];
            placed = working_copy_make(top.get(), name, read_signature(top.get(), name, sig));
            break;
        }
    }
    // The working copy holds what is needed from here on, so the medium is released before the
    // owner is asked anything.
    platform::media_unmount();
    if (placed != 0) return;

    const UpgradeVersion v = working_copy_version();
    const uint32_t Y = display::COLOUR_YELLOW, W = display::COLOUR_WHITE;
    // The major number has to match exactly; a higher one is turned away just like a lower one.
    if (v.major != VERSION_MAJOR) {
        offer_screen("Upgrade Error", 7);
        say("There is an upgrade file on the removable medium, but\n"
            "it is incompatible with the current operating system version.\n",
            Y);
        sayf(Y, "(Upgrade file: %d.%.2d beta=%d)\n\n", v.major, v.minor, v.beta);
        say("Press O to continue.", W);
        while (input::key_wait() != input::KEY_SELECT) {
        }
        remove_working_copy();
        return;
    }
    if (v.beta != 0) {
        offer_screen("Upgrade Warning", 9);
        say("The upgrade file on the removable medium is marked as\n"
            "being a BETA version. This version has not been through the\n"
            "exhaustive testing of an official release.\n",
            Y);
        sayf(Y, "(Upgrade file: %d.%.2d beta=%d)\n", v.major, v.minor, v.beta);
        say(CURRENT_LINE, Y);
        say("Press O to install, ~ to cancel.", Y);
    } else {
        offer_screen("Upgrade Found", 9);
        say("The removable medium contains a valid upgrade file. You\n"
            "may choose to install or to ignore this upgrade.\n",
            Y);
        sayf(Y, "(Upgrade file: %d.%.2d)\n", v.major, v.minor);
        say(CURRENT_LINE, Y);
        say("Press O to install, ~ to cancel.", W);
    }
    // wait_select_or_pause returns one of two keys, so whatever gets past this test is KEY_SELECT,
    // the consent to install.
    if (wait_select_or_pause() == input::KEY_PAUSE) {
        remove_working_copy();
        return;
    }
    install(true);
}

void online_upgrade() {
    display::Screen* s = &the_screen;
    const uint32_t Y = display::COLOUR_YELLOW, G = display::COLOUR_GREEN, R = display::COLOUR_RED,
                   W = display::COLOUR_WHITE;
    widgets::box_open(s, "Software Update", 64, 64, s->width - 128, 14 * s->font_height);
    s->shadow_colour = display::COLOUR_BLACK;
    s->shadow_on = 1;
    say("This feature requires an Internet connection. To check\n"
        "for a software update, press O. To cancel, press ~.\n",
        W);
    if (wait_select_or_pause() == input::KEY_PAUSE) return;

    say("Retrieving update information...", Y);
    UpgradeKeys keys;
    upgrade_keys_load(&keys);
    platform::Fd data(platform::dir_open(DATA_DIR));
    platform::Fd dir(data.ok() ? download_dir_make(data.get()) : -1);
    // Gone however the upgrade ends; the data directory's descriptor finds it by name,
    // and only a folder (never through a link) is removed.
    const auto drop_dir = [&] {
        dir.reset();
        if (data.ok()) platform::remove_tree_at(data.get(), DOWNLOAD_DIR);
    };
    static char version[VERSION_BUFFER];
    long got = -1;
    if (dir.ok() && fetch(dir.get(), "version.tag", keys.server, SERVER_VERSION_PATH,
                          VERSION_FETCH_MAX, VERSION_FETCH_TIME) == 0) {
        platform::Fd f(platform::file_open_regular_at(dir.get(), "version.tag"));
        if (f.ok()) got = platform::fd_read_full(f.get(), version, sizeof version - 1);
    }
    if (got < 0) {
        drop_dir();
        say("Failed.\n", R);
        say("\nNetwork problem or no upgrade available. Press any button.", Y);
        wait_any_key();
        return;
    }
    const UpgradeVersion v = version_parse(std::string_view(version, static_cast<size_t>(got)));
    if (v.major != VERSION_MAJOR) {
        drop_dir();
        say("Failed.\n", R);
        say("\nThe version available for download is not compatible with your\n"
            "Orvela. Press any button to return.\n",
            Y);
        sayf(Y, "(Upgrade file: %d.%.2d beta=%d)\n\n", v.major, v.minor, v.beta);
        wait_any_key();
        return;
    }
    say("Success.\n", G);
    say(v.minor > VERSION_MINOR ? "An upgrade is available for your Orvela. You may\n"
                                  "choose to install or ignore this upgrade.\n"
                                : "Your Orvela is running newer software than the\n"
                                  "version available on the Internet. You may choose to\n"
                                  "install or ignore this downgrade.\n",
        G);
    sayf(G, "(Upgrade file: %d.%.2d; current version is 4.13)\n", v.major, v.minor);
    say("Press O to install, ~ to cancel.\n", W);
    if (wait_select_or_pause() == input::KEY_PAUSE) {
        drop_dir();
        return;
    }

    say("Retrieving new software; please wait...", W);
    constexpr const char* ARCHIVE = "ovm1_400.tar.gz";
    char sig_path[64];
    text::buf_format(sig_path, sizeof sig_path, "%s%s", SERVER_ARCHIVE_PATH, SIGNATURE_SUFFIX);
    char sig_name[64];
    text::buf_format(sig_name, sizeof sig_name, "%s%s", ARCHIVE, SIGNATURE_SUFFIX);
    bool ok = fetch(dir.get(), ARCHIVE, keys.server, SERVER_ARCHIVE_PATH, ARCHIVE_MAX,
                    ARCHIVE_FETCH_TIME) == 0 &&
              fetch(dir.get(), sig_name, keys.server, sig_path,
                    static_cast<int64_t>(SIGNATURE_SIZE), VERSION_FETCH_TIME) == 0;
    if (ok) {
        char sig[SIGNATURE_SIZE];
        ok = working_copy_make(dir.get(), ARCHIVE, read_signature(dir.get(), ARCHIVE, sig)) == 0;
    }
    drop_dir();
    if (!ok) {
        say("Failed.\n", R);
        say("\nThe upgrade could not be retrieved. Press any button.", Y);
        remove_working_copy();
        wait_any_key();
        return;
    }
    say("Success.\n", G);
    say("\nUpgrade successfully retrieved.\nPlease wait a moment...", Y);
    install(false);
}

} // namespace media
