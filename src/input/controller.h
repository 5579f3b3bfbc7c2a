// The flat panel's display controller buttons, pressed through the parallel port.
//
// On remote hardware the controller's buttons hang on port lines: a press pulls a line to
// its active level for a few hundred milliseconds. MENU is on the strobe line when the
// variant is 6 and on data line 0 otherwise; the auxiliary button is on the other one.
// Every press holds port_lock (input/keypad.h) with port_busy set for its whole length,
// so presses from the main and the infrared thread never overlap and the keypad poll
// leaves the port alone meanwhile. data_out, the lines' idle pattern, is never changed.
#pragma once

namespace input {

// ---- records ---------------------------------------------------------------

constexpr int HOLD_DATA0_MS = 500;  // data line 0 pulse
constexpr int HOLD_STROBE_MS = 600; // strobe pulse
constexpr int HOLD_DATA_MS = 300;   // data lines 1-3

// ---- operations --------------------------------------------------------------

// MENU: strobe pulse when hw_variant is 6, else data line 0; on keypad hardware too
// (the data lines are inputs there, so the pulse reaches nothing but still takes 500 ms).
void controller_menu();
// Auxiliary button: data line 0 pulse when hw_variant is 6, else strobe; remote only.
void controller_aux();
void controller_right();  // data line 1, 300 ms; remote only
void controller_left();   // data line 2, 300 ms; remote only
void controller_select(); // data line 3, 300 ms; remote only
// Keypad hardware only: the init line to 0 while flag is non-zero, back to 1 when it is 0.
void init_line_set(int flag);

} // namespace input
