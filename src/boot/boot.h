// The boot: everything from the program's entry to the first turn of the main loop,
// and the two small hardware switches other screens call.
#pragma once

#include "display/screen.h"

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr const char* VERSION_LINE = "Orvela OS 4.13 (Mar 18 2004 13:02:07)\n\n";

// ---- operations --------------------------------------------------------------

// Runs the start-up steps up to the main loop, which the caller then enters. Returns -1
// only when no video backend can be opened (the reason has then been written to the
// standard error the program started with).
int boot_run();
// The "Restore Factory Settings?" question after pause was held through the boot: select
// deletes the settings file and both logs, clears the resume table and saves the
// defaults; any other key leaves everything. 1 when the reset was done, else 0.
int factory_reset_dialogue();
// Empties the download cache: /orvela/cache removed and made again.
void cache_clear();
// Applies HDDQUIET and HDDSLEEP to the internal disk.
void disk_power_apply();
// The seven full-screen test patterns, changed with the arrows until pause or select.
void screen_test();
// Draws test pattern 0-6.
void screen_test_draw(display::Screen* s, int index);

} // namespace boot
