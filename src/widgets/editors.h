// Value editors and choosers: small dialogs that change one setting with the frame's
// buttons, drawn into a box on the program's screen (display::the_screen).
//
// Up and down change the highlighted value, left and right move between the parts of a
// value, select accepts and pause cancels. The boxes stay on screen after the return.
#pragma once

#include <cstdint>
#include <span>

namespace widgets {

// ---- records ---------------------------------------------------------------

constexpr int CHOOSER_LINES = 9;      // entries option_choose shows at once
constexpr int TIME_EDIT_MAX = 359999; // 99 h 59 m 59 s

// ---- operations ----------------------------------------------------------------

// Lets the owner pick one entry of the string list options, starting at current (-1 or
// out of range: nothing highlighted). The list scrolls, never wraps. The index chosen
// with KEY_SELECT (-1 when nothing was highlighted), or -1 on KEY_PAUSE.
int option_choose(const char* title, const char* options, int current);
// Edits a duration as six digits hh:mm:ss (seconds held to 0 .. TIME_EDIT_MAX first).
// The edited duration in seconds, or -1 on KEY_PAUSE.
int time_edit(int seconds, const char* title);
// Edits the four bytes of a network address in place, each wrapping at 255. -1 when
// accepted with KEY_SELECT, 0 on KEY_PAUSE; the bytes keep every change in both cases.
int address_edit(std::span<uint8_t, 4> bytes, const char* title);

} // namespace widgets
