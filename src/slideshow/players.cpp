#include "slideshow/players.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "display/draw.h"
#include "display/picture.h"
#include "display/screen.h"
#include "display/transition.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "platform/xdisplay.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "text/buffer.h"
#include "text/names.h"

namespace slideshow {

int32_t music_pid = 0;

namespace {

using Clock = std::chrono::steady_clock;
using input::KEY_DOWN;
using input::KEY_LEFT;
using input::KEY_PAUSE;
using input::KEY_RIGHT;
using input::KEY_SELECT;
using input::KEY_UP;

constexpr const char* MPLAYER = "/usr/local/bin/mplayer";
constexpr const char* MPG321 = "/usr/bin/mpg321";
constexpr const char* MPG123_NAME = "/usr/bin/mpg123"; // argv[0] of the playlist player
constexpr const char* PLAYWAVE = "/usr/bin/playwave";
constexpr const char* SWFPLAYER = "/usr/bin/swfplayer";
constexpr const char* DILLO = "/usr/bin/dillo";
constexpr const char* XPDF = "/usr/bin/xpdf";
constexpr const char* KILLALL = "/usr/bin/killall";

constexpr int MOVIE_POLL_MS = 100;
constexpr int FLASH_POLL_MS = 250;
constexpr int PDF_POLL_MS = 1000;
constexpr int MUSIC_NICE = -5;
constexpr int VIEWER_NICE = 7;
// A player that takes no notice of "quit\n" this long is ended with signals.
constexpr auto QUIT_GRACE = std::chrono::seconds(3);
constexpr int KILL_GRACE_MS = 3000;

platform::Child g_music;
int g_page_wait_ms = 4000;    // after a web page, for its window to go
int g_preview_wait_ms = 3000; // after a page preview

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sleeps one poll period, or less when a key arrives: a button reaches the player's
// pipe within a few milliseconds, while the other checks keep their period.
void poll_wait(int period_ms) {
    constexpr int STEP_MS = 5;
    for (int waited = 0; waited < period_ms && input::key_count() == 0; waited += STEP_MS)
        sleep_ms(STEP_MS);
}

bool disc() {
    return frame::shared_state->disc_present != 0;
}

// Where to start a player. A path that begins with "-" would be read as an option.
bool usable(std::string_view path) {
    return !path.empty() && path[0] != '-';
}

// The view as a NUL-terminated string for an argument vector; false when it is too long.
template <size_t N>
bool as_arg(std::string_view path, char (&out)[N]) {
    return text::buf_copy(out, N, path) == 0 && std::memchr(path.data(), 0, path.size()) == nullptr;
}

// A stream handed on by its URL: the scheme at the start, in any case, as items take it.
bool is_remote(std::string_view path) {
    return text::is_url(path);
}

bool local_file(std::string_view path) {
    platform::FileStat st;
    return platform::file_stat(path, &st) == 0 && st.is_reg;
}

int start(const char* program, std::span<const char* const> argv, platform::Child* c,
          bool pipe = false, const char* cwd = nullptr) {
    platform::RunSpec req;
    req.program = program;
    req.argv = argv;
    req.cwd = cwd;
    req.stdin_pipe = pipe;
    req.keep_stdin_open = pipe;
    return platform::run_start(req, c);
}

void black_screen() {
    display::Screen* s = &display::the_screen;
    display::fill_rect(s, 0, 0, s->width, s->height, display::COLOUR_BLACK);
    display::back_clear(s);
}

// Marks a preview movie or Flash animation on screen, so that the monitor leaves the frame
// alone. Only those: every other player ends on a disc, which the monitor must see.
struct PlayerRunning {
    PlayerRunning() { frame::shared_state->player_running = 1; }
    ~PlayerRunning() { frame::shared_state->player_running = 0; }
    PlayerRunning(const PlayerRunning&) = delete;
    PlayerRunning& operator=(const PlayerRunning&) = delete;
};

// The movie player's key loop until it ended. In the slideshow each command is followed
// by a key flush and the quitting key is given back; the file browser does neither.
// Returns the key to give back, or 0.
char movie_keys(platform::Child* c, bool slideshow) {
    bool quitting = false;
    char remembered = 0;
    Clock::time_point quit_at{};
    for (;;) {
        poll_wait(MOVIE_POLL_MS);
        platform::children_reap();
        const int k = input::key_get();
        const bool stop_key = k == KEY_RIGHT || k == KEY_LEFT || k == KEY_SELECT;
        if (!quitting && (stop_key || disc())) {
            if (slideshow && stop_key) remembered = static_cast<char>(k);
            platform::child_write(c, "quit\n");
            paused = 0;
            quitting = true;
            quit_at = Clock::now();
            if (slideshow) input::key_flush();
        } else if (!quitting && (k == KEY_UP || k == KEY_DOWN)) {
            paused = 0;
            platform::child_write(c, k == KEY_UP ? "seek +10 type=0\n" : "seek -10 type=0\n");
            if (slideshow) input::key_flush();
        } else if (!quitting && k == KEY_PAUSE) {
            paused = !paused;
            platform::child_write(c, "pause\n");
            if (slideshow) input::key_flush();
        }
        // A player that died while paused must not leave a black screen for ever.
        if (platform::child_poll(c) == platform::CHILD_EXITED) break;
        if (quitting) {
            if (Clock::now() - quit_at >= QUIT_GRACE) {
                platform::child_quit(c, KILL_GRACE_MS);
                break;
            }
            platform::child_write(c, "quit\n");
        }
    }
    platform::child_quit(c, KILL_GRACE_MS); // nothing when it already ended
    return remembered;
}

// The time limit of a Flash or page item in seconds; -1 for none.
int32_t limit_of(const SlideItem& record) {
    if (record.pause == -1) return settings::settings_play_defaults().pause;
    return record.pause < -1 ? -1 : record.pause;
}

bool limit_passed(Clock::time_point since, int32_t limit_s) {
    return limit_s >= 0 && Clock::now() - since >= std::chrono::seconds(limit_s);
}

// Ends a child on one of the keys in `stop` (or a disc when on_disc), polling every
// poll_ms. SIGQUIT, then SIGKILL for a child that takes no notice.
void until_stop(platform::Child* c, int poll_ms, std::string_view stop, bool on_disc) {
    for (;;) {
        sleep_ms(poll_ms);
        platform::children_reap();
        const int k = input::key_get();
        if (platform::child_poll(c) == platform::CHILD_EXITED) return;
        if ((k != 0 && stop.find(static_cast<char>(k)) != std::string_view::npos) ||
            (on_disc && disc())) {
            paused = 0;
            platform::child_quit(c, KILL_GRACE_MS);
            return;
        }
    }
}

void wave_start(const char* path) {
    music_stop();
    platform::run_background(PLAYWAVE, {PLAYWAVE, path});
}

void movie_preview(const char* path) {
    music_stop();
    black_screen();
    PlayerRunning running;
    const bool flip = settings::settings.default_item.rotate == 180;
    const char* with_flip[] = {MPLAYER,         "-vo",     "dga",  "-framedrop",
                               "-really-quiet", "-vop",    "flip", "-slave",
                               "-sound",        "-nozoom", path};
    const char* plain[] = {MPLAYER,  "-vo",    "dga",     "-framedrop", "-really-quiet",
                           "-slave", "-sound", "-nozoom", path};
    platform::Child c;
    const int r = flip ? start(MPLAYER, with_flip, &c, true) : start(MPLAYER, plain, &c, true);
    if (r == 0) movie_keys(&c, false);
}

void flash_preview(const char* path) {
    music_stop();
    black_screen();
    PlayerRunning running;
    const char* argv[] = {SWFPLAYER, "-root", path};
    platform::Child c;
    if (start(SWFPLAYER, argv, &c, true) != 0) return; // a pipe that nothing writes
    const char stop[] = {KEY_RIGHT, KEY_LEFT, KEY_SELECT};
    until_stop(&c, MOVIE_POLL_MS, std::string_view(stop, sizeof stop), true);
}

void page_preview(const char* path) {
    black_screen();
    const char* argv[] = {DILLO, "-f", path};
    platform::Child c;
    if (start(DILLO, argv, &c) == 0) {
        const char stop[] = {KEY_PAUSE};
        until_stop(&c, MOVIE_POLL_MS, std::string_view(stop, sizeof stop), true);
    }
    input::key_flush();
    sleep_ms(g_preview_wait_ms);
}

void picture_preview(std::string_view path) {
    input::key_flush();
    display::DecodeOptions options;
    options.orientation = settings::settings.autorotate;
    options.target_width = display::the_screen.width;
    options.target_height = display::the_screen.height;
    options.size_mode = settings::settings.default_item.scale;
    // The browser's entries are the share's: opened through the resolver, never a link.
    if (display::picture_decode_fd(platform::resolve_open_file(path, platform::BENEATH_ANY),
                                   options) != 0)
        return;
    int angle = settings::settings.default_item.rotate;
    if (!frame::shared_state->upright) {
        angle -= 90;
        if (angle < 0) angle += 360;
    }
    display::Screen* s = &display::the_screen;
    display::picture_render(s, angle, settings::settings.default_item.scale, s->width, s->height);
    display::screen_flip(s);
    input::key_wait();
}

// A viewer (Flash, a web page) at its fixed nice value; 0 or -1.
int viewer_start(const char* program, const char* option, const char* file, platform::Child* c) {
    const char* argv[] = {program, option, file};
    platform::RunSpec req;
    req.program = program;
    req.argv = argv;
    req.nice = VIEWER_NICE;
    req.nice_absolute = true;
    return platform::run_start(req, c);
}

} // namespace

int movie_play(std::string_view path, const SlideItem& record) {
    display::Screen* s = &display::the_screen;
    if (!s->display_on) {
        display::display_power(s, 0);
        return 0;
    }
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return 0;
    if (!record.nosound) music_stop();
    const char* argv[] = {MPLAYER,
                          "-vo",
                          "dga",
                          "-framedrop",
                          "-really-quiet",
                          "-slave",
                          record.nosound ? "-nosound" : "-sound",
                          record.zoom ? "-zoom" : "-nozoom",
                          file};
    char key = 0;
    {
        platform::Child c;
        if (start(MPLAYER, argv, &c, true) == 0) key = movie_keys(&c, true);
    }
    if (key) {
        input::key_flush();
        input::key_push(key);
    }
    if (!s->display_on) display::display_power(s, 0);
    return 0;
}

int music_item(int32_t type, std::string_view path, const SlideItem& record) {
    if (music_running() && (record.shuffledmusic || record.nointerrupt)) return 0;
    music_stop();
    if (type == MEDIA_MPEG_PLAYLIST)
        music_play_list(path, record.shuffledmusic);
    else
        music_play_file(path);
    return 0;
}

int32_t music_play_file(std::string_view path) {
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return -1;
    if (!is_remote(path) && !local_file(path)) return -1;
    if (music_pid) music_stop();
    const char* argv[] = {MPG321, "-q", "-b", "32", "--4to1", file};
    platform::RunSpec req;
    req.program = MPG321;
    req.argv = argv;
    req.nice = MUSIC_NICE;
    req.nice_absolute = true;
    if (platform::run_start(req, &g_music) != 0) return -1;
    music_pid = g_music.pid;
    return 0;
}

int32_t music_play_list(std::string_view path, int32_t shuffle) {
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return -1;
    char dir[NAME_SIZE + 8] = {};
    const bool remote = is_remote(path);
    if (!remote) {
        if (!local_file(path)) return -1;
        // Relative entries of the list are found beside it.
        const size_t slash = path.rfind('/');
        if (slash == 0)
            text::buf_copy(dir, sizeof dir, "/");
        else if (slash != std::string_view::npos)
            text::buf_copy(dir, sizeof dir, path.substr(0, slash));
    }
    if (music_pid) music_stop();
    const char* shuffled[] = {MPG123_NAME, "-q", "-b", "32", "--4to1", "-Z", "-@", file};
    const char* in_order[] = {MPG123_NAME, "-q", "--4to1", "-@", file};
    platform::RunSpec req;
    req.program = MPG321;
    req.argv =
        shuffle ? std::span<const char* const>(shuffled) : std::span<const char* const>(in_order);
    req.cwd = dir[0] ? dir : nullptr;
    req.nice = MUSIC_NICE;
    req.nice_absolute = true;
    if (platform::run_start(req, &g_music) != 0) return -1;
    music_pid = g_music.pid;
    return 0;
}

void music_stop() {
    if (music_pid) {
        platform::child_quit(&g_music, KILL_GRACE_MS);
        music_pid = 0;
    }
    // Music players started before this one (or by an earlier run of the program).
    platform::run(KILLALL, {KILLALL, "mpg321"});
}

bool music_running() {
    if (!music_pid) return false;
    if (platform::child_poll(&g_music) == platform::CHILD_EXITED) {
        music_pid = 0;
        return false;
    }
    return true;
}

int wave_play(std::string_view path) {
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return 0;
    wave_start(file);
    return 0;
}

int flash_play(std::string_view path, const SlideItem& record) {
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return 0;
    const auto since = Clock::now();
    const int32_t limit = limit_of(record);
    black_screen();
    platform::Child c;
    if (viewer_start(SWFPLAYER, "-root", file, &c) != 0) return 0;
    char remembered = 0;
    for (;;) {
        sleep_ms(FLASH_POLL_MS);
        platform::children_reap();
        const int k = input::key_get();
        if (platform::child_poll(&c) == platform::CHILD_EXITED) break;
        if (k == KEY_LEFT || k == KEY_RIGHT || k == KEY_SELECT || limit_passed(since, limit)) {
            platform::child_quit(&c, KILL_GRACE_MS);
            paused = 0;
            remembered = static_cast<char>(k);
            break;
        }
    }
    if (remembered) input::key_push(remembered);
    return 0;
}

int page_play(std::string_view path, const SlideItem& record) {
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return 0;
    const auto since = Clock::now();
    const int32_t limit = limit_of(record);
    display::back_clear(&display::the_screen);
    {
        platform::Child c;
        if (viewer_start(DILLO, "-f", file, &c) != 0) return 0; // no window to wait for
        for (;;) {
            sleep_ms(FLASH_POLL_MS);
            platform::children_reap();
            const int k = input::key_get(); // other keys are dropped
            if (platform::child_poll(&c) == platform::CHILD_EXITED) break;
            if (k == KEY_PAUSE || limit_passed(since, limit)) {
                platform::child_quit(&c, KILL_GRACE_MS);
                paused = 0;
                break;
            }
        }
    }
    // Events the browser left behind would otherwise reach the next screen.
    platform::x_sync_discard();
    sleep_ms(g_page_wait_ms);
    return 0;
}

void media_preview(std::string_view path, int32_t type) {
    input::key_flush();
    if (type == 1) {
        picture_preview(path);
        return;
    }
    char file[NAME_SIZE + 8];
    if (type == 0 || !usable(path) || !as_arg(path, file)) return;
    switch (type) {
    case 2:
        movie_preview(file);
        break;
    case 3:
        music_play_file(path);
        break;
    case 4:
        music_play_list(path, 0);
        break;
    case 5:
        wave_start(file);
        break;
    case 6:
        flash_preview(file);
        break;
    case 7:
    case 8:
        page_preview(file);
        break;
    case 9:
        pdf_view(path);
        input::key_flush();
        break;
    default:
        break;
    }
}

void pdf_view(std::string_view path) {
    char file[NAME_SIZE + 8];
    if (!usable(path) || !as_arg(path, file)) return;
    display::Screen* s = &display::the_screen;
    char geometry[32];
    text::buf_format(geometry, sizeof geometry, "%dx%d", s->width, s->height);
    char title[text::DISPLAY_PATH_WIDTH + 1];
    text::buf_copy(title, sizeof title, text::display_path(path));
    black_screen();
    display::pointer_arrow();
    {
        const char* argv[] = {XPDF, "-g", geometry, "-title", title, "-z", "width", file};
        platform::Child c;
        if (start(XPDF, argv, &c) == 0) {
            const char stop[] = {KEY_PAUSE};
            until_stop(&c, PDF_POLL_MS, std::string_view(stop, sizeof stop), true);
        }
    }
    display::pointer_hide();
}

void players_after_wait(int page_ms, int preview_ms) {
    g_page_wait_ms = page_ms < 0 ? 4000 : page_ms;
    g_preview_wait_ms = preview_ms < 0 ? 3000 : preview_ms;
}

} // namespace slideshow
