// The slideshow player: shows a parsed slideshow item by item and tells the main loop
// why it stopped.
//
// What the player is doing is kept in two program-wide records that outlive a call, so
// that a nested show shares them with the outer one and the status overlay can read
// them. Only the main thread touches them.
//
// A play result is a status in the top byte and an item position in the low 24 bits:
// PLAY_MENU + 5 means select was pressed while item 5 was on screen. PLAY_END carries
// the position itself (top byte 0); PLAY_BADSCRIPT and PLAY_NOTHING carry position 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "slideshow/script.h"
#include "widgets/overlay.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

// The item being played, as read from the parsed file and completed from the defaults;
// its name is the one written in the script. All zero (empty name) before the first item.
extern SlideItem current_item;
// 1 while the show is paused, 0 otherwise.
extern int32_t paused;

// Play results: status byte | position.
constexpr int32_t PLAY_END = 0x00000000;    // ran past the last item, or started at or past it
constexpr int32_t PLAY_MENU = 0x01000000;   // KEY_SELECT; the position of the item on screen
constexpr int32_t PLAY_RELOAD = 0x02000000; // restart_requested was set
constexpr int32_t PLAY_DISC = 0x03000000;   // disc_present was set
constexpr int32_t PLAY_BADSCRIPT = static_cast<int32_t>(0xFE000000); // parsed file missing or bad
constexpr int32_t PLAY_NOTHING = static_cast<int32_t>(0xFF000000);   // nothing of it played
constexpr int32_t PLAY_POS_MASK = 0x00FFFFFF;

// The status of a result (one of the PLAY_ values) and its position.
inline int32_t play_status(int32_t result) {
    return static_cast<int32_t>(static_cast<uint32_t>(result) & 0xFF000000u);
}
inline int32_t play_position(int32_t result) {
    return result & PLAY_POS_MASK;
}

constexpr const char* LOG_PATH = "/orvela/log.out";
constexpr const char* LOG_TMP_PATH = "/orvela/log.tmp";
constexpr int LOG_KEEP_LINES = 10000;
// Lines the log may hold beyond LOG_KEEP_LINES while the disk is too full to trim it.
constexpr int LOG_SLACK_LINES = 100;

// Pressing down during a picture runs this (the volume screen) when it is set; the
// picture is shown again afterwards.
extern void (*on_volume_key)();

// What a running show reports to whoever watches it (tests): each call happens on the
// player's thread right after the event, with the screen as the event left it.
enum PlayerEvent {
    PLAYER_WAIT,         // the hold of an item starts (after its WAV comment)
    PLAYER_NOTICE,       // a "Next", "Previous", "Paused" or "Resumed" notice is on screen
    PLAYER_OVERLAY,      // the status overlay was drawn
    PLAYER_OVERLAY_GONE, // the picture was shown again over the overlay
    PLAYER_PREFETCH,     // the decode of the next picture into the second buffer starts
    PLAYER_PREFETCHED,   // the next picture is ready in the second buffer
};
extern void (*player_watch)(PlayerEvent event);

// ---- operations ------------------------------------------------------------

// Plays the parsed slideshow of script id `id` from position resume & 0xFFFFFF (the top
// byte is ignored) until it runs past its last item, a stop key comes or a flag stops it.
// Returns the play result: PLAY_BADSCRIPT when the parsed file is missing or its magic is
// wrong (the file is then deleted); PLAY_NOTHING when it holds no item, or when a call
// that started at position 0 played nothing; else PLAY_DISC or PLAY_RELOAD + pos when
// disc_present or restart_requested stopped it, PLAY_MENU + pos on select, PLAY_END + pos.
int32_t slideshow_play(uint32_t id, int32_t resume);
// What the status overlay tells now: the SLIDESHOW setting, current_item and paused.
widgets::OverlayStatus overlay_status();

// One play-log line for an item named name held pause seconds, loaded at local time
// when: "name,PP,YYYY,MM,DD,hh,mm,ss\n". 0, or -1 when it does not fit in out.
int play_log_line(std::string_view name, int32_t pause, int64_t when, char* out, size_t size);
// Appends a line to /orvela/log.out, then keeps only its last 10000 lines (the kept tail
// written to log.tmp, flushed and renamed over log.out); mode 0755, owner and group ov
// when that user exists. A line goes in whole or not at all; while the disk is too full
// to trim, the log holds at most LOG_SLACK_LINES lines more. A line holding a line end
// before its own final "\n" is not written (a name would forge lines). Failures are ignored.
void play_log_append(std::string_view line);

} // namespace slideshow
