// The monitor thread: watches the CD-ROM drive and the files the owner drops into the
// data directory over the share, every five seconds, and either acts itself (reboot, a
// new password) or raises a flag in SharedState for the main loop.
//
// It never touches the screen, the keys or the settings record; while an external player
// is on screen (player_running) it does nothing.
#pragma once

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr const char* CDROM_DEVICE = "/dev/hdb";
constexpr const char* UPGRADE_ARCHIVE = "/orvela/orvela.tar.gz";
constexpr const char* REBOOT_MARKER = "/orvela/reboot.now";
constexpr const char* PASSWORD_DROP = "/orvela/password.txt";
constexpr int PASSWORD_LINE_MAX = 511; // bytes of the drop file's first line that count

// ---- operations --------------------------------------------------------------

// For ever: sleep, then one pass. Started by the input thread, which sets it to nice 10.
[[noreturn]] void monitor_thread();
// Starts monitor_thread on a thread of its own at nice 10 (once).
void monitor_start();
// One pass of the checks (nothing while player_running is set).
void monitor_pass();
// The first word of a password line: leading bytes at most 0x20 as signed characters
// (controls, blanks, every byte from 0x80) dropped, ended before the next such byte.
// Its length; out holds it NUL-terminated (out must hold the line).
int password_word(const char* line, char* out, int size);

// For tests: the sleep between passes (5 s), the drop files' settle time (2 s) and the
// wait before an upgrade reboot (3 s); -1 restores each.
void monitor_timing(int pass_ms, int settle_ms, int reboot_ms);

} // namespace boot
