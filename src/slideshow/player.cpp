#include "slideshow/player.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "display/draw.h"
#include "display/font.h"
#include "display/transition.h"
#include "frame/hooks.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "screens/volume.h"
#include "settings/settings.h"
#include "slideshow/display_item.h"
#include "slideshow/players.h"
#include "slideshow/remote.h"
#include "slideshow/schedule.h"
#include "slideshow/shuffle.h"
#include "text/buffer.h"
#include "widgets/overlay.h"

namespace slideshow {

void (*on_volume_key)() = [] { screens::volume_screen(&display::the_screen); };
void (*player_watch)(PlayerEvent event) = nullptr;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using display::Screen;
using frame::shared_state;

// A standing picture sleeps until a key comes (a push wakes it at once) or its pause
// ends, and looks this often at what arrives without waking it: the command file, the
// schedule, a disc. The processor stays with the file-sharing daemons and the players.
constexpr auto LOOK = 50ms;
constexpr auto PAUSED_PASS = 25ms;
constexpr auto OVERLAY_LIFE = 5s;
constexpr auto NOTICE_LIFE = 3s;

constexpr const char* PLAYWAVE = "/usr/bin/playwave";

// Notices by key, unpaused and paused.
struct Notice {
    int key;
    const char* playing;
    const char* when_paused;
};
constexpr Notice NOTICES[] = {
    {input::KEY_LEFT, "} Previous", "}~ Previous (Paused)"},
    {input::KEY_RIGHT, "\x7f Next", "~\x7f Next (Paused)"},
    {input::KEY_PAUSE, "~ Paused", "\x7f Resumed"},
};

void watch(PlayerEvent e) {
    if (player_watch) player_watch(e);
}

bool stops_wait(int key) {
    return key == input::KEY_SELECT || key == input::KEY_LEFT || key == input::KEY_RIGHT ||
           key == input::KEY_PAUSE;
}

void notice_show(Screen* s, int key) {
    for (const Notice& n : NOTICES) {
        if (n.key != key) continue;
        display::text_reset(s);
        s->cursor_x = 32;
        s->cursor_y = 32;
        s->text_colour = display::COLOUR_CYAN;
        display::text_print(s, paused ? n.when_paused : n.playing);
        watch(PLAYER_NOTICE);
        return;
    }
}

// Options left unset by the script come from the defaults in force.
void complete_from_defaults(SlideItem* item) {
    const SlideItem d = settings::settings_play_defaults();
    item->rotate_own = item->rotate != -1;
    if (item->scale == -1) item->scale = d.scale;
    if (item->transition == -1) item->transition = d.transition;
    if (item->pause == -1) item->pause = d.pause;
    if (item->rotate == -1) item->rotate = d.rotate;
    if (item->blocksize == -1) item->blocksize = d.blocksize;
    if (item->zoom == 0xFF) item->zoom = d.zoom;
}

void cache_clear() {
    platform::file_remove_tree(CACHE_DIR);
    platform::file_mkdir(CACHE_DIR);
}

void log_item(const SlideItem& item) {
    const int32_t pause = item.pause != -1 ? item.pause : settings::settings_play_defaults().pause;
    char line[NAME_SIZE + 64];
    if (play_log_line(item.name, pause, time(nullptr), line, sizeof line) == 0)
        play_log_append(line);
}

// An item the resolver refuses is skipped like a missing file; the log says so, in the
// log's own form: "refused:" before the name, the reason after it.
void log_refused(const SlideItem& item, const char* why) {
    char name[NAME_SIZE + 96];
    char line[NAME_SIZE + 160];
    if (text::buf_format(name, sizeof name, "refused:%s (%s)", item.name, why ? why : "refused") ==
            0 &&
        play_log_line(name, 0, time(nullptr), line, sizeof line) == 0)
        play_log_append(line);
}

// The comment of pic.jpg is pic.WAV beside it; a missing one only makes playwave fail.
void wav_comment(const char* path) {
    const char* dot = strrchr(path, '.');
    if (!dot || path[0] == '-') return;
    char wav[ITEM_PATH_SIZE + 3];
    const size_t keep = static_cast<size_t>(dot - path) + 1;
    if (keep + 4 > sizeof wav) return;
    memcpy(wav, path, keep);
    memcpy(wav + keep, "WAV", 4);
    platform::run(PLAYWAVE, {PLAYWAVE, wav});
}

// The item after the one standing: where to read it.
struct NextItem {
    int parsed_fd;
    int32_t pos;
    const char* base;
};

// Has the next item, when it is a local picture, drawn ahead (see picture_prefetch).
//
// This runs on the player's thread, once at the start of each hold, rather than on a
// thread of its own: the decoder, its arena and the picture buffer are the program's
// one set, the decode already stops for the keys the player acts on (a key then works
// as during any decode, and the picture is decoded again when it is shown), and after
// it the hold waits for the keys as before.
void prefetch_next(const NextItem& next) {
    SlideItem item;
    if (parsed_read_item(next.parsed_fd, next.pos, &item) != 0 || item.type != MEDIA_JPEG ||
        is_url(item.name))
        return;
    char path[ITEM_PATH_SIZE];
    if (item_resolve(next.base, item, path) != 0) return;
    complete_from_defaults(&item);
    picture_prefetch(path, item);
}

// The hold of an item: its pause, or until a stop key or a disc, with the status overlay
// and the volume screen on up and down. Returns the key that ended it (0 when none).
int hold(Screen* s, const char* path, int key, const NextItem& next) {
    int32_t wait_s = current_item.pause;
    if (wait_s == -1) wait_s = settings::settings_play_defaults().pause;
    // Nobody hears a comment in the dark.
    if (!night_poll(s, true) && settings::settings.playwaves) wav_comment(path);
    auto start = Clock::now();
    const auto wait = std::chrono::seconds(wait_s < 0 ? 0 : wait_s);
    bool overlay = false;
    Clock::time_point overlay_since{};
    if (!key && input::key_count() == 0) prefetch_next(next);
    clock_tick(s, true);
    watch(PLAYER_WAIT);
    for (;;) {
        bool dark = night_poll(s);
        if (key && night_key(s)) {
            // The button only lit the frame: the picture stays its whole pause from now.
            key = 0;
            dark = false;
            start = Clock::now();
            clock_tick(s, true);
        }
        if (!paused && !dark && Clock::now() - start >= wait) return key;
        if (stops_wait(key) || shared_state->disc_present) return key;
        // A settings change must not wait for the morning.
        if (dark && shared_state->restart_requested) return key;
        // The command file is read within this hold, however long the pause: it is looked
        // at here as between items (with the web pages' requests), and one that chose
        // another show ends the hold.
        if (frame::remote_commands() != 0) return key;
        if (key == input::KEY_UP) {
            display::display_power(s, 1);
            if (!overlay) {
                widgets::status_overlay(overlay_status());
                overlay = true;
                overlay_since = Clock::now();
                watch(PLAYER_OVERLAY);
            } else {
                display::screen_flip(s);
                clock_tick(s, true);
                overlay = false;
                watch(PLAYER_OVERLAY_GONE);
            }
        } else if (key == input::KEY_DOWN) {
            display::display_power(s, 1);
            if (on_volume_key) on_volume_key();
            display::screen_flip(s);
            clock_tick(s, true);
            overlay = false;
        } else if (overlay && Clock::now() - overlay_since > OVERLAY_LIFE) {
            display::screen_flip(s);
            clock_tick(s, true);
            overlay = false;
            watch(PLAYER_OVERLAY_GONE);
        } else if (!overlay) {
            clock_tick(s, false);
        }
        if (!key) {
            auto until = Clock::now() + LOOK;
            if (!paused && !dark) until = std::min(until, start + wait);
            if (overlay) until = std::min(until, overlay_since + OVERLAY_LIFE + 1ms);
            input::key_wait_until(until, true);
        }
        key = input::key_get();
    }
}

// "~ Paused" or "Resumed" stays until a key is waiting (left for the next read) or for
// three seconds.
void pause_notice(Screen* s) {
    notice_show(s, input::KEY_PAUSE);
    const auto end = Clock::now() + NOTICE_LIFE;
    while (input::key_count() == 0 && Clock::now() < end) input::key_wait_until(end);
    display::screen_flip(s);
}

} // namespace

int32_t slideshow_play(uint32_t id, int32_t resume) {
    Screen* s = &display::the_screen;
    if (settings::settings.shuffle) shuffle_parsed(id);
    display::text_reset(s);
    const int32_t start_pos = resume & PLAY_POS_MASK;
    int32_t pos = start_pos;
    bool reload = true;
    bool played = false;

    platform::Fd fd(parsed_open(id));
    if (!fd.ok()) return PLAY_BADSCRIPT;
    Slideshow header;
    if (parsed_read_header(fd.get(), &header) != 0 || header.magic != SLIDESHOW_MAGIC) {
        fd.reset();
        char parsed[32];
        parsed_path(id, parsed, sizeof parsed);
        platform::file_unlink(parsed);
        return PLAY_BADSCRIPT;
    }
    if (header.count <= 0) return PLAY_NOTHING;
    if (pos >= header.count) return PLAY_END;
    input::key_flush();

    char path[ITEM_PATH_SIZE];
    path[0] = '\0';
    while (pos < header.count && !shared_state->restart_requested && !shared_state->disc_present &&
           frame::remote_commands() == 0) {
        bool present = false;
        bool timed = false;
        if (!paused) reload = true;
        if (reload) {
            if (parsed_read_item(fd.get(), pos, &current_item) != 0) {
                pos = header.count; // the file ends before its count: nothing more to play
                break;
            }
            shared_state->play_position = pos;
            shared_state->play_count = header.count;
            if (current_item.killsound) music_stop();
            const std::string_view name = current_item.name;
            if (name == "clearcache")
                cache_clear();
            else if (name == "setdefault")
                settings::settings_apply_setdefault(current_item);
            if (current_item.backlight == 0) display::display_power(s, 0);
            if (current_item.backlight == 1 && !night_dark()) display::display_power(s, 1);
            const char* why = nullptr;
            const int resolved = item_resolve(header.base, current_item, path, &why);
            if (settings::settings.loglevel) {
                log_item(current_item);
                if (resolved == ITEM_REFUSED) log_refused(current_item, why);
            }
            complete_from_defaults(&current_item);

            int result;
            if (current_item.type == MEDIA_SCRIPT) {
                // The nested show plays its own items through current_item; this one is
                // the item on screen again when it returns.
                const SlideItem mine = current_item;
                // A nested script given by URL resolves its items against its directory.
                char dir[NAME_SIZE];
                text::buf_copy(dir, name);
                result = media_play(MEDIA_SCRIPT, path, &mine,
                                    is_url(name) ? url_dir(dir) : header.base);
                current_item = mine;
            } else {
                result = media_play(current_item.type, path, &current_item, header.base);
            }
            if (result == 0) played = true;
            if (!s->display_on) display::display_power(s, 0);
            if (result == 0 && current_item.type == MEDIA_JPEG) {
                present = true;
                timed = current_item.pause != 0;
            }
            reload = false;
        } else {
            timed = true;
            input::key_wait_until(Clock::now() + PAUSED_PASS);
        }

        if (present) display::transition_show(s, current_item.transition, current_item.blocksize);

        int key = input::key_get();
        // Whatever the item, the show goes no further while the night holds it dark.
        if (timed || current_item.backlight == 0 || night_poll(s))
            key = hold(s, path, key, {fd.get(), pos + 1 < header.count ? pos + 1 : 0, header.base});

        if (key == input::KEY_LEFT) {
            display::display_power(s, 1);
            pos = pos > 0 ? pos - 1 : header.count - 1;
            notice_show(s, key);
            reload = true;
        } else if (key == input::KEY_RIGHT) {
            display::display_power(s, 1);
            display::screen_flip(s);
            pos = pos < header.count - 1 ? pos + 1 : 0;
            notice_show(s, key);
            reload = true;
        } else if (key == input::KEY_SELECT) {
            return PLAY_MENU + pos;
        } else if (key == input::KEY_PAUSE) {
            display::display_power(s, 1);
            pause_notice(s);
            paused = !paused;
        } else if (!paused) {
            ++pos;
        }
    }

    // A show stopped by a flag keeps its place whether or not anything played yet.
    if (shared_state->disc_present) return PLAY_DISC + pos;
    if (shared_state->restart_requested) return PLAY_RELOAD + pos;
    if (!played && start_pos == 0) return PLAY_NOTHING;
    return PLAY_END + pos;
}

// ---- the play log ----

namespace {

constexpr size_t LOG_CHUNK = 64 * 1024;

// What the log held when this program last wrote it, so that an append needs no count of
// its lines unless someone else changed the file in between.
struct LogState {
    bool known = false;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    long lines = 0;
};
LogState g_log;

// Calls fn(offset, byte) for every line end of an open file from its start until fn
// returns true; the bytes read, or -1 on a read error.
template <typename Fn>
long scan_line_ends(int fd, Fn&& fn) {
    if (platform::fd_seek(fd, 0, 0) != 0) return -1;
    static char buf[LOG_CHUNK];
    long at = 0;
    for (;;) {
        const long n = platform::fd_read(fd, buf, sizeof buf);
        if (n < 0) return -1;
        if (n == 0) return at;
        for (long i = 0; i < n; ++i)
            if (buf[i] == '\n' && fn(at + i)) return at + i + 1;
        at += n;
    }
}

// Lines of the file, a last one without its line end included; -1 when unreadable.
long count_lines(int fd) {
    long ends = 0;
    long last_end = -1;
    const long size = scan_line_ends(fd, [&](long off) {
        ++ends;
        last_end = off;
        return false;
    });
    if (size < 0) return -1;
    return ends + (size > 0 && last_end != size - 1 ? 1 : 0);
}

// Writes the part of log.out from offset on to log.tmp, flushed, and renames it over
// log.out; 0 or -1 (log.out then untouched, log.tmp gone).
int keep_from(int fd, long offset) {
    platform::Replacement out;
    if (platform::replace_begin(LOG_PATH, &out, 0755, "log.tmp") != 0) return -1;
    static char buf[LOG_CHUNK];
    bool ok = platform::fd_seek(fd, offset, 0) == offset;
    while (ok) {
        const long n = platform::fd_read(fd, buf, sizeof buf);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = platform::fd_write_all(out.fd.get(), buf, static_cast<size_t>(n)) == n;
    }
    if (!ok) {
        platform::replace_abort(&out);
        return -1;
    }
    return platform::replace_commit(&out, true);
}

// Keeps the last `keep` lines of the open log; 0 or -1.
int trim_to(int fd, long lines, long keep) {
    long drop = lines - keep;
    const long offset = scan_line_ends(fd, [&](long) { return --drop == 0; });
    return offset < 0 || drop != 0 ? -1 : keep_from(fd, offset);
}

} // namespace

void play_log_append(std::string_view line) {
    // One line, ended by its "\n": a name holding a line end would forge lines of its own.
    const std::string_view body = line.substr(0, line.empty() ? 0 : line.size() - 1);
    if (body.find_first_of("\r\n") != std::string_view::npos) return;
    platform::FileStat st;
    const bool unchanged = g_log.known && platform::file_stat(LOG_PATH, &st) == 0 &&
                           st.size == g_log.size && st.mtime_ns == g_log.mtime_ns;
    g_log.known = false;
    // Trims fail while the disk is too full to hold the kept tail beside the log; the log
    // may then grow by LOG_SLACK_LINES at most, and further lines are dropped until a trim
    // succeeds again.
    if (unchanged && g_log.lines >= LOG_KEEP_LINES + LOG_SLACK_LINES) {
        platform::Fd fd(platform::resolve_open_file(LOG_PATH, platform::BENEATH_DATA));
        if (!fd.ok() || trim_to(fd.get(), g_log.lines, LOG_KEEP_LINES - 1) != 0) {
            g_log.known = true; // nothing changed: the count still holds
            return;
        }
        if (platform::file_stat(LOG_PATH, &st) != 0) return;
        g_log = LogState{false, st.size, st.mtime_ns, LOG_KEEP_LINES - 1};
    }
    const long before = g_log.lines;
    if (platform::file_append(LOG_PATH, line.data(), line.size()) != 0) return;
    platform::Fd fd(platform::resolve_open_file(LOG_PATH, platform::BENEATH_DATA));
    if (!fd.ok()) return;
    long lines = unchanged ? before + 1 : count_lines(fd.get());
    if (lines < 0) return;
    if (lines > LOG_KEEP_LINES && trim_to(fd.get(), lines, LOG_KEEP_LINES) == 0)
        lines = LOG_KEEP_LINES;
    fd.reset();
    platform::file_chmod_tree(LOG_PATH, 0755);
    platform::file_chown_tree(LOG_PATH, "ov", "ov"); // fails where the frame's user is missing
    if (platform::file_stat(LOG_PATH, &st) != 0) return;
    g_log = LogState{true, st.size, st.mtime_ns, lines};
}

int play_log_line(std::string_view name, int32_t pause, int64_t when, char* out, size_t size) {
    const time_t t = static_cast<time_t>(when);
    tm local{};
    localtime_r(&t, &local);
    // "%.2d" is the classic "%-02.2d" without the flags the precision makes meaningless:
    // at least two digits with leading zeros, nothing padded.
    return text::buf_format(out, size, "%.*s,%.2d,%.4d,%.2d,%.2d,%.2d,%.2d,%.2d\n",
                            static_cast<int>(name.size()), name.data(), pause, local.tm_year + 1900,
                            local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                            local.tm_sec);
}

} // namespace slideshow
