#include "boot/command_file.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "display/screen.h"
#include "frame/item.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "platform/files.h"
#include "platform/mixer.h"
#include "platform/watch.h"
#include "screens/volume.h"
#include "settings/settings.h"
#include "text/buffer.h"
#include "text/names.h"

namespace boot {

using settings::key_matches;
using settings::settings_read_lines;
using settings::settings_save;
using settings::value_number;
using settings::value_text;

namespace {

constexpr const char* DATA_DIR = "/orvela";
int g_wait_ms = 3000;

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
    } else if (settings::settings_apply_display_key(line)) {
        a->save = true; // CAPTION, CAPTIONPOS, CLOCK, NIGHT, NIGHTWAKE
    }
}

} // namespace

int command_slideshow(std::string_view value, char* out, size_t size) {
    if (value.find("://") != std::string_view::npos) return text::buf_copy(out, size, value);
    while (!value.empty() && value[0] == '/') value.remove_prefix(1);
    char joined[frame::NAME_SIZE + 16];
    if (text::buf_format(joined, sizeof joined, "%s/%.*s", DATA_DIR, static_cast<int>(value.size()),
                         value.data()) != 0)
        return -1;
    if (std::memchr(value.data(), 0, value.size())) return -1;
    char normal[sizeof joined];
    if (text::path_normalise(joined, normal, sizeof normal) != 0) return -1;
    if (!text::path_within(normal, DATA_DIR)) return -1;
    return text::buf_copy(out, size, normal);
}

int32_t remote_commands() {
    {
        platform::Fd fd(platform::drop_file_open(COMMAND_FILE_PATH));
        if (!fd.ok()) return 0;
        // A writer that holds a lock is still at work: look again at the next pass.
        if (platform::fd_try_lock(fd.get()) != 0) return 0;
    } // closing drops the lock
    std::this_thread::sleep_for(std::chrono::milliseconds(g_wait_ms));

    static char lines[COMMAND_LINES_SIZE];
    const int rc = settings_read_lines(COMMAND_FILE_PATH, lines, sizeof lines);
    platform::file_unlink(COMMAND_FILE_PATH);
    if (rc != 0) return 0;

    Applied a;
    for (const char* l = lines; *l; l += std::strlen(l) + 1) apply(l, &a);
    frame::resume_clear_ids();
    if (a.save) settings_save();
    if (!a.reload) return 0;
    frame::shared_state->restart_requested = 1;
    return -1;
}

void command_file_wait(int ms) {
    g_wait_ms = ms < 0 ? 3000 : ms;
}

} // namespace boot
