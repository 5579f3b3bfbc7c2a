// The input thread: claims the parallel port, tells keypad from remote hardware, and
// polls the keypad and tilt switch for ever, turning new presses into keys. On keypad
// hardware the arrows also nudge the X pointer one pixel per press.
#pragma once

#include <mutex>

#include "platform/port.h"

namespace input {

// ---- records ---------------------------------------------------------------

// The claimed port, shared with the display-controller pulses. Whoever drives a line
// holds port_lock from setting port_busy until clearing it.
extern platform::Port the_port;
extern std::mutex port_lock;

// ---- operations --------------------------------------------------------------

// Starts input_thread on a thread of its own; returns at once.
void input_start();
// The thread body: port_setup, then keypad_poll every 50 ms (keypad) or 250 ms (remote).
void input_thread();
// Opens and claims the port and detects the hardware; -1 when the port cannot be opened.
int port_setup();
// One poll of the port.
void keypad_poll();

} // namespace input
