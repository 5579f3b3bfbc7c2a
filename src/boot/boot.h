// The boot: everything from the program's entry to the first turn of the main loop,
// and the two small hardware switches other screens call.
#pragma once

#include "display/screen.h"

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr const char* VERSION_LINE = "Orvela OS 4.13 (Mar 18 2004 13:02:07)\n\n";

// ---- operations --------------------------------------------------------------

// Runs the start-up steps. Returns -1 only when no video backend can be opened (the
// reason has then been written to the standard error the program started with).
int boot_run();
// Switches the display's video output on (non-zero) or off and records it in display_on.
void display_power(display::Screen* s, int on);
// Applies HDDQUIET and HDDSLEEP to the internal disk.
void disk_power_apply();
// The seven full-screen test patterns, changed with the arrows until pause or select.
void screen_test();
// Draws test pattern 0-6.
void screen_test_draw(display::Screen* s, int index);

} // namespace boot
