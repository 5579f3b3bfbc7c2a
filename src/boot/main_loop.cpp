#include "boot/main_loop.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "boot/boot.h"
#include "boot/command_file.h"
#include "boot/main_menu.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/transition.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "media/import.h"
#include "media/upgrade.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "screens/volume.h"
#include "settings/lockout.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/players.h"
#include "slideshow/script.h"
#include "text/buffer.h"
#include "text/strlist.h"
#include "widgets/box.h"
#include "widgets/keyboard.h"
#include "widgets/overlay.h"

namespace boot {

using frame::resume_slot;
using frame::resume_table;
using frame::shared_state;
using frame::SharedState;

namespace {

using Clock = std::chrono::steady_clock;
using display::the_screen;

// Statuses of a play result (its top byte).
constexpr uint32_t status_byte(int32_t play_result) {
    return static_cast<uint32_t>(play_result) >> 24;
}
constexpr uint32_t ST_END = status_byte(slideshow::PLAY_END);
constexpr uint32_t ST_MENU = status_byte(slideshow::PLAY_MENU);
constexpr uint32_t ST_RELOAD = status_byte(slideshow::PLAY_RELOAD);
constexpr uint32_t ST_DISC = status_byte(slideshow::PLAY_DISC);
constexpr uint32_t ST_BADSCRIPT = status_byte(slideshow::PLAY_BADSCRIPT);
constexpr uint32_t ST_NOTHING = status_byte(slideshow::PLAY_NOTHING);

uint32_t play(uint32_t id, uint32_t resume) {
    return static_cast<uint32_t>(slideshow::slideshow_play(id, static_cast<int32_t>(resume)));
}

constexpr const char* DISC_TITLE = "New CD inserted";
constexpr const char* DISC_HELP = "Use }\x7f to navigate and OV to select.\n"
                                  "Press ~ to eject disc and resume slideshow.\n";
inline constexpr char DISC_ITEMS[] = "Create new slideshow with automatic name\0"
                                     "Create new slideshow and name it\0"
                                     "Eject the disc\0";

// The "New CD inserted" dialogue: an upgrade on the disc first, then its import.
uint32_t new_disc_dialogue(uint32_t result) {
    media::medium_upgrade_check(media::CDROM_NAME);
    const int choice = widgets::menu_run(&the_screen, DISC_TITLE, DISC_ITEMS, DISC_HELP, 0);
    if (choice == 0 || choice == 1) {
        if (media::import_medium(choice, 1, media::CDROM_NAME))
            result = static_cast<uint32_t>(slideshow::PLAY_RELOAD);
    } else {
        media::eject_disc();
        shared_state->disc_present = 0;
        result = (static_cast<uint32_t>(slideshow::PLAY_MENU) & 0xFF000000) | (result & 0x00FFFFFF);
    }
    display::screen_flip(&the_screen);
    return result;
}

} // namespace

LoopState loop_state;
PlayFn loop_play = play;

// Each hook is wired in here once its subsystem exists.
LoopHooks loop_hooks = {
    .music_stop = slideshow::music_stop,
    .mixer_init = screens::mixer_init,
    .new_disc_dialogue = new_disc_dialogue,
};

namespace {

constexpr const char* ERROR_TITLE = "Slideshow or media error";
constexpr const char* ERROR_TEXT = "Please verify media or select a different slideshow.\n"
                                   "To load new media from a CD-ROM, insert the disc and\n"
                                   "wait for the system to recognize it. This menu will\n"
                                   "disappear automatically once valid content is loaded.\n";

// A play call that comes back sooner than this, twice running, has neither waited nor run
// a blocking player: the loop then idles for the rest of it instead of parsing again.
constexpr auto QUICK_PLAY = std::chrono::seconds(1);
constexpr auto IDLE_POLL = std::chrono::milliseconds(20);

constexpr uint32_t status_of(uint32_t result) {
    return result >> 24;
}
constexpr uint32_t with_status(uint32_t result, uint32_t status) {
    return (status << 24) | (result & RESULT_INDEX);
}
constexpr bool failed(uint32_t result) {
    return status_of(result) == ST_BADSCRIPT || status_of(result) == ST_NOTHING;
}

void print(const char* t) {
    display::text_print(&the_screen, t);
}

template <typename Fn, typename... Args>
void call(Fn* fn, Args... args) {
    if (fn) fn(args...);
}

// "/bin/rm -f /tmp/*.parsed": every parsed file goes, so each pass parses afresh. The
// glob's rules: no names that start with a dot, and rm -f leaves directories alone.
void remove_parsed_files() {
    platform::dir_list("/tmp", [](const platform::DirEntry& e) {
        std::string_view name = e.name;
        constexpr std::string_view EXT = ".parsed";
        if (e.is_dir || name.empty() || name[0] == '.' || name.size() < EXT.size() ||
            name.substr(name.size() - EXT.size()) != EXT)
            return;
        char path[300];
        if (text::buf_format(path, sizeof path, "/tmp/%s", e.name) == 0)
            platform::file_unlink(path);
    });
}

// The rest of a second after a play call that came back at once, polling the flags and
// the keys. Select still opens the menu; every other key is dropped, as the player
// would drop it.
uint32_t idle_after(uint32_t result, Clock::time_point started) {
    const auto end = started + QUICK_PLAY;
    while (Clock::now() < end) {
        remote_commands(); // nothing plays now: the command file is still acted on
        if (shared_state->disc_present || shared_state->restart_requested) break;
        if (input::key_get() == input::KEY_SELECT) return with_status(result, ST_MENU);
        platform::children_reap();
        std::this_thread::sleep_for(IDLE_POLL);
    }
    return result;
}

// Step 1 of the play cycle: play the show from its stored position and store where it
// stopped.
uint32_t play_step(LoopState& st) {
    if (st.id == -1) return ST_BADSCRIPT << 24;
    st.slot = resume_slot(static_cast<uint32_t>(st.id));
    uint32_t& position = resume_table.resume_positions[st.slot];
    const uint32_t resume = (st.result & RESULT_STATUS) | (position & RESULT_INDEX);
    const auto started = Clock::now();
    uint32_t result = loop_play(static_cast<uint32_t>(st.id), resume);
    position = result & RESULT_INDEX;
    const bool quick = Clock::now() - started < QUICK_PLAY;
    if (quick && st.last_play_quick && status_of(result) == ST_END)
        result = idle_after(result, started);
    st.last_play_quick = quick;
    return result;
}

// Without the media subsystem's dialogue the disc is left where it is and the show goes
// on.
uint32_t new_disc(uint32_t result) {
    if (loop_hooks.new_disc_dialogue) return loop_hooks.new_disc_dialogue(result);
    shared_state->disc_present = 0;
    display::screen_flip(&the_screen);
    return with_status(result, ST_MENU);
}

// The play cycle: repeated while the player's status says to resume the same parsed show.
uint32_t play_cycle(LoopState& st) {
    for (;;) {
        st.result = play_step(st);
        if (settings::settings.lockout[0] && status_of(st.result) != ST_END)
            st.result = lockout_question(st.result);
        const uint32_t s = status_of(st.result);
        if (!shared_state->disc_present && (s == ST_MENU || s == ST_BADSCRIPT || s == ST_NOTHING))
            st.result = menu_cycle(st.result);
        if (shared_state->disc_present)
            st.result = with_status(st.result, ST_DISC);
        else if (shared_state->restart_requested)
            st.result = with_status(st.result, ST_RELOAD);
        if (status_of(st.result) == ST_DISC) st.result = new_disc(st.result);
        switch (status_of(st.result)) {
        case ST_END:
        case ST_RELOAD:
        case ST_BADSCRIPT:
        case ST_NOTHING:
            return st.result;
        default:
            break;
        }
    }
}

} // namespace

void set_script_path(const char* path) {
    SharedState* ss = shared_state;
    if (!path) {
        {
            std::lock_guard lock(ss->path_lock);
            ss->script_path[0] = 0;
        }
        ss->restart_requested = 0;
        return;
    }
    platform::FileStat st;
    const bool have = platform::file_stat(path, &st) == 0;
    std::lock_guard lock(ss->path_lock);
    if (have) ss->script_stat = st;
    // A cut path would name another file, so the monitor watches nothing instead.
    if (text::buf_copy(ss->script_path, path) != 0) ss->script_path[0] = 0;
}

uint32_t lockout_question(uint32_t result) {
    char* pw = loop_state.password;
    display::gradient_clear(&the_screen);
    memset(pw, 0, PASSWORD_ENTRY_SIZE);
    print("Enter the locking password.");
    if (!widgets::keyboard_edit(&the_screen, pw, PASSWORD_ENTRY_SIZE)) pw[0] = 0;
    const bool open = settings::lockout_check(pw);
    memset(pw, 0, PASSWORD_ENTRY_SIZE); // no typed password stays in memory
    if (open) {
        // The picture goes back under the menu that follows.
        if (!failed(result)) display::screen_flip(&the_screen);
        return result;
    }
    if (shared_state->disc_present) platform::run("/usr/bin/eject", {"/usr/bin/eject", "hdb"});
    shared_state->restart_requested = 0;
    shared_state->disc_present = 0;
    return ST_RELOAD << 24;
}

void lockout_dialogue() {
    display::gradient_clear(&the_screen);
    if (settings::settings.lockout[0]) {
        // Only reachable past the lockout question, so nothing more is asked.
        print("Password has been cleared. Press any button to continue.");
        settings::lockout_set("");
        settings::settings_save();
        input::key_flush();
        input::key_wait();
        return;
    }
    print("Enter your desired locking password.");
    char pw[PASSWORD_NEW_SIZE] = {};
    if (widgets::keyboard_edit(&the_screen, pw, sizeof pw)) {
        if (settings::lockout_set(pw) == 0) settings::settings_save();
    }
    memset(pw, 0, sizeof pw);
}

namespace {

// The error box goes where the main menu, drawn after it, leaves it whole: below the menu
// where its text fits there, else above it; in the 32-pixel font where that fits, else in
// the small one, across the whole width if it must. Only when nothing fits does it take
// the top of the screen, its title in view above the menu.
void error_box(display::Screen* s) {
    int menu_top = 0, menu_end = 0;
    widgets::menu_box_rows(s, text::strlist_count(MAIN_MENU_ITEMS), MAIN_MENU_HELP, &menu_top,
                           &menu_end);
    struct Place {
        bool below;
        display::FontSize font;
        int margin;
    };
    constexpr Place PLACES[] = {
        {true, display::FONT_LARGE, 32},  {false, display::FONT_LARGE, 32},
        {false, display::FONT_SMALL, 32}, {true, display::FONT_SMALL, 32},
        {false, display::FONT_SMALL, 0},  {true, display::FONT_SMALL, 0},
    };
    int x = 32, y = 0, w = s->width - 64, h = 6 * s->font_height;
    display::FontSize font = display::FONT_LARGE;
    for (const Place& p : PLACES) {
        display::Screen t = *s;
        display::font_select(&t, p.font);
        const int L = t.font_height;
        const int room = p.below ? s->height - menu_end : menu_top;
        const int box_h = std::min(6 * L, room);
        const int box_w = s->width - 2 * p.margin;
        // The title bar, the text's lines and the window's edges.
        if (L + 3 + widgets::box_rows(&t, ERROR_TEXT, box_w - 2) * L + 2 > box_h) continue;
        x = p.margin;
        y = p.below ? menu_end : menu_top - box_h;
        w = box_w;
        h = box_h;
        font = p.font;
        break;
    }
    display::font_select(s, font);
    widgets::box_open(s, ERROR_TITLE, x, y, w, h);
    s->text_colour = display::COLOUR_YELLOW;
    widgets::box_print(s, ERROR_TEXT);
    display::font_select(s, display::FONT_LARGE);
}

} // namespace

uint32_t menu_cycle(uint32_t result) {
    display::Screen* s = &the_screen;
    loop_state.menu_finished = 0;
    while (!loop_state.menu_finished) {
        display_power(s, 1);
        input::key_flush();
        if (failed(result)) display::gradient_clear(s);
        widgets::status_overlay(slideshow::overlay_status());
        // Where the error box goes above the menu, it covers the status lines, not they it.
        if (failed(result)) error_box(s);
        // In the media-error state nothing plays, so the menu acts on the command file
        // itself; opened from a show, it leaves the file for the show.
        const int flags =
            widgets::MENU_STOP_ON_DISC | (failed(result) ? widgets::MENU_COMMANDS : 0);
        int choice = widgets::menu_run(s, MAIN_MENU_TITLE, MAIN_MENU_ITEMS, MAIN_MENU_HELP, flags);
        loop_state.menu_finished = static_cast<uint8_t>(main_menu_act(choice, &result));
        if (!failed(result)) display::screen_flip(s);
    }
    return result;
}

uint32_t main_loop_pass() {
    LoopState& st = loop_state;
    const char* show = settings::settings.default_item.name;
    remove_parsed_files();
    st.id = slideshow::script_parse(show, nullptr);
    set_script_path(show);
    st.result = 0;
    play_cycle(st);
    set_script_path(nullptr);
    if (status_of(st.result) == ST_RELOAD) {
        call(loop_hooks.music_stop);
        // Never cleared: once the file changed behind the program's back, every reload
        // reads it again.
        if (shared_state->settings_changed) {
            settings::settings_load();
            call(loop_hooks.mixer_init);
        }
    }
    platform::children_reap();
    return st.result;
}

void main_loop() {
    for (;;) main_loop_pass();
}

} // namespace boot
