// What the wall clock and the motion sensor decide while a picture stands: the clock in
// its corner, the night windows during which the display is dark (the show held) or
// dimmed, and the minutes without motion after which it goes dark too.
//
// A window is a local time span "HH:MM-HH:MM" (it may cross midnight) on some weekdays or
// every day; one that crosses midnight belongs to the day it starts on. Whether the frame
// is in one is decided afresh from the wall clock at every check, as instants: the day's
// start and end, taken as local times of today and yesterday, so a daylight-saving change
// or a clock set by NTP moves it with the clock, and a repeated hour at the end of summer
// time never switches the display twice. Where windows overlap, dark wins over dim. The
// wake period after a button and the minutes since motion run on the monotonic clock.
// The night wins over motion: inside a window motion lights nothing, unless NIGHTWAKE
// carries ",motion", and then it wakes the frame as a button does (without acting). The
// display is switched only when the decision changes. All of it costs nothing while off.
//
// Main thread only, from the player's hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "display/screen.h"
#include "settings/settings.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

// A window in minutes of the local day, 0-1439, on the weekdays of days (bit n: tm_wday
// n); start == end is never dark.
struct NightWindow {
    int start = 0;
    int end = 0;
    uint8_t days = 0x7F;
    uint8_t dim = 0; // dimmed rather than dark
};

// The NIGHT setting's windows.
struct NightSchedule {
    NightWindow windows[settings::NIGHT_SPANS_MAX];
    int count = 0;
};

// What the schedule holds the display at.
enum NightLevel : int { NIGHT_LIT = 0, NIGHT_DIM = 1, NIGHT_OFF = 2 };

using SteadyClock = std::chrono::steady_clock;

// The clocks the schedule reads; tests set their own. The wall clock gives seconds since
// the epoch (time()); local time comes from it through the system's time zone.
extern int64_t (*schedule_wall_now)();
extern SteadyClock::time_point (*schedule_steady_now)();

// ---- the night window --------------------------------------------------------

// "HH:MM-HH:MM" (hours 0-23, minutes 0-59, one or two hour digits): 0, or -1 with *out
// untouched.
int night_parse(std::string_view text, NightWindow* out);
// Whether the instant when (seconds since the epoch) lies in one of the window's spans,
// each from its start's local time on one of its days to the next end's local time.
bool night_contains(const NightWindow& w, int64_t when);
// The NIGHT setting's form (settings::night_spec_parse): 0, or -1 with *out untouched.
int night_schedule_parse(std::string_view text, NightSchedule* out);
// The darkest level of the windows that contain when.
NightLevel night_level(const NightSchedule& n, int64_t when);

// ---- the player's side ---------------------------------------------------------

// Whether the show is held dark now: inside a dark window of the NIGHT setting and no
// wake period running, or MOTIONOFF minutes without motion. A dim window dims the display
// and the show goes on. Decides the windows again when the wall clock's minute changed
// since the last check (or the setting did) and when the wake period ends, the motion at
// every check; switches the display off on entering the dark, dims or lights it on
// leaving it. Without a valid NIGHT setting and MOTIONOFF 0: never, and a frame it had
// darkened is lit again. With again (a hold begins: a menu or a dialogue may have lit the
// display since), a dark or dim decision switches the display so even when it was already.
bool night_poll(display::Screen* s, bool again = false);
// A button came. It is motion seen. While dark: the display goes on (for NIGHTWAKE minutes
// inside a window) and true says the key did nothing else. While a wake period runs
// inside a window, or in a dim one, the wake starts anew and false lets the key act;
// false outside the windows.
bool night_key(display::Screen* s);
// Whether the schedule holds the frame dark or dimmed (as the last check decided); a
// loaded item must not light the display then.
bool night_dark();
// Forgets the schedule's state (tests).
void night_reset();

// Shows the clock of the CLOCK setting over the picture on screen when its minute changed
// since it was drawn, or at once with force (the picture was painted anew); takes it off
// when the setting was turned off. It keeps time while the display is off, so a frame lit
// by a button or from outside never shows a stale clock.
void clock_tick(display::Screen* s, bool force);

} // namespace slideshow
