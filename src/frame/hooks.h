// Requests a lower room makes of a higher one. A room never includes one above it; where
// it must ask one to act, it calls through this record, which the boot fills before any
// thread starts. An empty entry does nothing, so a lower room's unit tests run alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

// ---- records ---------------------------------------------------------------

struct Hooks {
    // The input thread, once it knows the hardware: starts the monitor thread.
    void (*monitor_start)() = nullptr;
    // The player between items and while an item stands, and the media-error menu while
    // it waits: looks for the remote command file and applies it, without waiting
    // (boot/command_file.h says where), and does what main_poll does. Non-zero when it
    // chose another slideshow or main_poll set restart_requested.
    int32_t (*remote_commands)() = nullptr;
    // Every other menu while it waits: lets the boot do on the main thread what another
    // thread asked of it (the web pages' requests, a code on screen). Non-zero when it
    // set restart_requested.
    int32_t (*main_poll)() = nullptr;
    // The input thread, for every press of one of the frame's own buttons: whether a
    // prompt on screen that waits for a person at the frame took it (it then reaches no
    // screen). Called on the input thread; cheap.
    bool (*button_taken)(char key) = nullptr;
    // System information: the albums' lines (one per album: its last look and result,
    // or what is moving), appended to out.
    void (*album_lines)(char* out, size_t size) = nullptr;
};

extern Hooks hooks;

// ---- operations --------------------------------------------------------------

// The hooks' calls; each does nothing (0) while its entry is empty.
void monitor_start();
int32_t remote_commands();
int32_t main_poll();
bool button_taken(char key);
void album_lines(char* out, size_t size);

} // namespace frame
