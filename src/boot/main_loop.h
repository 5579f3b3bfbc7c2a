// The main loop: what the main thread does for the rest of its life after the boot.
//
// Each pass parses the current slideshow afresh, plays it from where it last stopped and
// acts on why the player stopped: play on, ask for the lockout password, open the main
// menu (over the "Slideshow or media error" box when nothing could play), deal with a
// newly inserted disc, or reload the settings and start over. The resume table
// (frame/resume.h) keeps the stopping place of the last 64 slideshows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr size_t PASSWORD_ENTRY_SIZE = 129; // a typed lockout password, NUL included
constexpr size_t PASSWORD_NEW_SIZE = 33;    // a new lockout password, NUL included

// Play results: status in the top byte, item index in the low 24 bits.
constexpr uint32_t RESULT_STATUS = 0xFF000000;
constexpr uint32_t RESULT_INDEX = 0x00FFFFFF;

// The loop's own state, kept between passes.
struct LoopState {
    int32_t id = -1;     // script id of the current slideshow; -1 when it did not parse
    uint32_t result = 0; // the current play result
    int slot = -1;       // its slot in the resume table
    uint8_t menu_finished = 0;
    char password[PASSWORD_ENTRY_SIZE] = {};
    bool last_play_quick = false; // the previous play call came back within a second
};

extern LoopState loop_state;

// Calls the main loop makes into subsystems that are built elsewhere. A null entry is
// skipped (the new-disc dialogue then only clears the flag and resumes the show).
struct LoopHooks {
    void (*music_stop)(); // stops the background music before a reload
    void (*mixer_init)(); // readies the sound system and applies VOLUME (boot, reload)
    // Runs the "New CD inserted" dialogue for a PLAY_DISC result and returns the result
    // the loop carries on with: PLAY_RELOAD after a successful import, else PLAY_MENU with
    // the index kept, disc_present cleared. It repaints the picture itself.
    uint32_t (*new_disc_dialogue)(uint32_t result);
};

extern LoopHooks loop_hooks;

// The player the loop calls; the slideshow player unless a test puts another in.
using PlayFn = uint32_t (*)(uint32_t id, uint32_t resume);
extern PlayFn loop_play;

// ---- operations --------------------------------------------------------------

// Parses and plays the current slideshow for ever.
[[noreturn]] void main_loop();
// One turn of the loop: parse, the play cycle until it ends, the reload. Returns the
// result the play cycle ended with.
uint32_t main_loop_pass();
// Records path as the playing script for the monitor: its status in script_stat (kept
// as it was when stat fails) and the path in script_path. A path longer than 511
// characters is refused (script_path emptied). Null: script_path emptied and
// restart_requested cleared.
void set_script_path(const char* path);
// The lockout question for a non-zero status: asks for the password and, when the entry
// does not open the lock, ejects a present disc, clears the flags and gives PLAY_RELOAD
// with index 0. The result to go on with.
uint32_t lockout_question(uint32_t result);
// The "Set/Clear Lockout Password" dialogue: clears a set password without asking,
// otherwise lets the owner type a new one (up to 32 characters) and saves it.
void lockout_dialogue();
// The menu cycle: the main menu (over the media-error box after a failed script) until
// an entry or a flag finishes it. The result to go on with.
uint32_t menu_cycle(uint32_t result);

} // namespace boot
