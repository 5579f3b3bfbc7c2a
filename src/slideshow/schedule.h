// What the wall clock decides while a picture stands: the clock in its corner, and the
// night window during which the display is dark and the show held.
//
// The window is a daily local time span "HH:MM-HH:MM" (it may cross midnight). Whether
// the frame is in it is decided afresh from the wall clock at every check, as instants:
// the day's start and end, taken as local times of today and yesterday, so a
// daylight-saving change or a clock set by NTP moves it with the clock, and a repeated
// hour at the end of summer time never switches the display twice. Only the wake
// period after a button, a span of minutes, runs on the monotonic clock. The display is
// switched only when the decision changes. Both features cost nothing while off.
//
// Main thread only, from the player's hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "display/screen.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

// A daily window in minutes of the local day, 0-1439; start == end is never dark.
struct NightWindow {
    int start = 0;
    int end = 0;
};

using SteadyClock = std::chrono::steady_clock;

// The clocks the schedule reads; tests set their own. The wall clock gives seconds since
// the epoch (time()); local time comes from it through the system's time zone.
extern int64_t (*schedule_wall_now)();
extern SteadyClock::time_point (*schedule_steady_now)();

// ---- the night window --------------------------------------------------------

// "HH:MM-HH:MM" (hours 0-23, minutes 0-59, one or two hour digits): 0, or -1 with *out
// untouched.
int night_parse(std::string_view text, NightWindow* out);
// Whether the instant when (seconds since the epoch) lies in one of the window's daily
// spans, each from its start's local time to the next end's local time.
bool night_contains(const NightWindow& w, int64_t when);

// ---- the player's side ---------------------------------------------------------

// Whether the show is held dark now: inside the NIGHT setting's window and no wake period
// running. Decides again when the wall clock's minute changed since the last check (or
// the setting did) and when the wake period ends; switches the display off on entering
// the dark and on when leaving it. Without a valid NIGHT setting: never, and a frame it
// had darkened is lit again. With again (a hold begins: a menu or a dialogue may have lit
// the display since), a dark decision switches the display off even when it was already.
bool night_poll(display::Screen* s, bool again = false);
// A button came. While dark: the display goes on for NIGHTWAKE minutes and true says the
// key did nothing else. While a wake period runs inside the window, it starts anew and
// false lets the key act; false outside the window.
bool night_key(display::Screen* s);
// Whether the schedule holds the frame dark (as the last check decided); a loaded item
// must not light the display then.
bool night_dark();
// Forgets the schedule's state (tests).
void night_reset();

// Shows the clock of the CLOCK setting over the picture on screen when its minute changed
// since it was drawn, or at once with force (the picture was painted anew); takes it off
// when the setting was turned off. It keeps time while the display is off, so a frame lit
// by a button or from outside never shows a stale clock.
void clock_tick(display::Screen* s, bool force);

} // namespace slideshow
