#include "boot/command_file.h"

#include <chrono>
#include <cstring>

#include "albums/albums.h"
#include "display/screen.h"
#include "frame/item.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "platform/files.h"
#include "platform/mixer.h"
#include "platform/resolve.h"
#include "platform/watch.h"
#include "screens/volume.h"
#include "settings/settings.h"
#include "text/buffer.h"
#include "text/names.h"

namespace boot {

using settings::key_matches;
using settings::settings_read_lines_fd;
using settings::settings_save;
using settings::value_number;
using settings::value_text;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* DATA_DIR = "/orvela";
int g_wait_ms = 3000;

// The command file between its first sight and its reading: held open, so the file read
// is the very one that was checked (a name swapped for a link meanwhile reads nothing).
struct Pending {
    platform::Fd fd;
    bool unlocked = false;        // no writer held a lock at the last look
    Clock::time_point free_since; // when it was first seen without one
};
Pending g_pending;
constexpr int32_t SWAPPED = 1; // look_at_command_file: the name holds another file now
int32_t look_at_command_file();

struct Applied {
    bool save = false;
    bool reload = false;
};

void mixer_set(int32_t level) {
    platform::Mixer m;
    if (platform::mixer_open(&m) != 0) return; // the setting still changed
    platform::mixer_write_volume(&m, screens::volume_value(level));
    platform::mixer_close(&m);
}

void apply(std::string_view line, Applied* a) {
    if (key_matches(line, "SLIDESHOW")) {
        char path[frame::NAME_SIZE];
        // A value that leaves the data directory is refused: the frame plays what the
        // share holds, not the system's own files.
        if (command_slideshow(value_text(line), path, sizeof path) != 0) return;
        text::buf_copy(settings::settings.default_item.name, path);
        a->save = a->reload = true;
    } else if (key_matches(line, "PAUSETIME")) {
        settings::settings.default_item.pause = value_number(line);
        a->save = true;
    } else if (key_matches(line, "LOGLEVEL")) {
        settings::settings.loglevel = value_number(line);
        a->save = true;
    } else if (key_matches(line, "HOMEPAGE")) {
        char page[sizeof settings::settings.homepage];
        if (text::buf_copy(page, value_text(line)) == 0)
            text::buf_copy(settings::settings.homepage, page);
    } else if (key_matches(line, "BACKLIGHT")) {
        display::display_power(&display::the_screen, value_number(line) != 0);
    } else if (key_matches(line, "VOLUME")) {
        int32_t v = value_number(line);
        v = v < 0 ? 0 : v > screens::VOLUME_MAX ? screens::VOLUME_MAX : v;
        settings::settings.volume = v;
        mixer_set(v);
    } else if (key_matches(line, "WEBADMIN")) {
        settings::settings.webadmin = static_cast<uint8_t>(value_number(line));
        a->save = true; // the web pages start or stop at the next poll of the main thread
    } else if (key_matches(line, "LOOKNOW")) {
        // An album's look at its server, at once (on the albums' thread).
        albums::albums_look_now(value_text(line));
    } else if (settings::settings_apply_display_key(line)) {
        a->save = true; // CAPTION, CAPTIONPOS, CLOCK, NIGHT, NIGHTWAKE
    }
}

} // namespace

int command_slideshow(std::string_view value, char* out, size_t size) {
    // Only these schemes at the start make a URL: "/orvela/x://../.." is a path.
    if (text::is_url(value)) return text::buf_copy(out, size, value);
    while (!value.empty() && value[0] == '/') value.remove_prefix(1);
    char joined[frame::NAME_SIZE + 16];
    if (text::buf_format(joined, sizeof joined, "%s/%.*s", DATA_DIR, static_cast<int>(value.size()),
                         value.data()) != 0)
        return -1;
    if (std::memchr(value.data(), 0, value.size())) return -1;
    char normal[sizeof joined];
    if (platform::resolve_name(joined, platform::BENEATH_DATA, normal, sizeof normal) < 0)
        return -1;
    return text::buf_copy(out, size, normal);
}

int32_t remote_commands() {
    // A file swapped at the name since the first look is looked at afresh, once.
    for (int look = 0; look < 2; ++look) {
        const int32_t r = look_at_command_file();
        if (r != SWAPPED) return r;
    }
    return 0;
}

namespace {

int32_t look_at_command_file() {
    Pending& p = g_pending;
    const auto now = Clock::now();
    if (p.fd.ok() && !p.unlocked &&
        !platform::resolve_same(p.fd.get(), COMMAND_FILE_PATH, platform::BENEATH_DATA))
        p.fd.reset(); // gone or replaced while it was locked: look at the new one
    if (!p.fd.ok()) {
        // Opened once, beneath the data directory and never through a link; everything
        // after acts on this descriptor.
        p.fd.reset(platform::resolve_open_file(COMMAND_FILE_PATH, platform::BENEATH_DATA));
        if (!p.fd.ok()) return 0;
        p.unlocked = false;
    }
    if (!p.unlocked) {
        // A writer that holds a lock is still at work: look again at the next call.
        if (platform::fd_try_lock(p.fd.get()) != 0) return 0;
        platform::fd_unlock(p.fd.get());
        p.unlocked = true;
        p.free_since = now;
    }
    if (now - p.free_since < std::chrono::milliseconds(g_wait_ms)) return 0;
    const platform::Fd fd(p.fd.release());

    // Gone, or another file (a link, say) put at the name since it was opened: nothing
    // is applied, and a new file there is looked at afresh next time.
    if (!platform::resolve_same(fd.get(), COMMAND_FILE_PATH, platform::BENEATH_DATA))
        return SWAPPED;
    static char lines[COMMAND_LINES_SIZE];
    const int rc = settings_read_lines_fd(fd.get(), lines, sizeof lines);
    platform::resolve_unlink_same(fd.get(), COMMAND_FILE_PATH, platform::BENEATH_DATA);
    if (rc != 0) return 0;

    Applied a;
    for (const char* l = lines; *l; l += std::strlen(l) + 1) apply(l, &a);
    frame::resume_clear_ids();
    if (a.save) settings_save();
    if (!a.reload) return 0;
    frame::shared_state->restart_requested = 1;
    return -1;
}

} // namespace

int32_t command_line_apply(std::string_view line) {
    Applied a;
    apply(line, &a);
    if (a.reload) frame::resume_clear_ids();
    if (a.save) settings_save();
    if (!a.reload) return 0;
    frame::shared_state->restart_requested = 1;
    return -1;
}

void command_file_wait(int ms) {
    g_wait_ms = ms < 0 ? 3000 : ms;
}

} // namespace boot
