// The real screens' power on a PC: the X server's DPMS (the monitor's own power saving,
// the DPMS extension of libXext) and, where the kernel offers one, each backlight of
// /sys/class/backlight with its brightness. The frame's own board switches its display
// controller instead (display/screen.cpp); these act on the Debian host profile only
// (or with ORVELA_SCREEN_POWER=1), so the simulator and the tests' frames never switch
// the monitor of the machine they run on.
#pragma once

namespace platform {

// ---- records ---------------------------------------------------------------

enum ScreenPower : int { SCREEN_ON = 0, SCREEN_DIM = 1, SCREEN_OFF = 2 };

constexpr const char* BACKLIGHT_DIR = "/sys/class/backlight"; // a frame path
constexpr int BACKLIGHTS_MAX = 8;                             // more are left alone

// ---- operations --------------------------------------------------------------

// Whether screen_power acts: the Debian host profile, or ORVELA_SCREEN_POWER=1.
bool screen_power_used();
// Every real screen to p: DPMS on (on and dim) or off, and every backlight to the
// brightness it had before the frame first darkened it (on; its maximum when nothing is
// remembered of a backlight left at 0), percent of its maximum (dim, at least 1), or 0 and
// its power off (off). Nothing when screen_power_used is false.
void screen_power(ScreenPower p, int percent);

// The parts, for tests and for screen_power.
// DPMS of DISPLAY forced on or off (dim is on); 0, or -1 without a server or DPMS.
int dpms_force(ScreenPower p);
// DISPLAY's DPMS power level now: SCREEN_ON, SCREEN_OFF (standby and suspend included),
// or -1 without a server or DPMS.
int dpms_level();
// Sets every backlight under the backlight directory as screen_power says; how many were
// set, 0 when there is none.
int backlight_set(ScreenPower p, int percent);
// For tests: the host directory standing for /sys/class/backlight (nullptr: the frame
// root's), and what was remembered of the brightness before forgotten.
void backlight_base_set(const char* host_dir);

} // namespace platform
