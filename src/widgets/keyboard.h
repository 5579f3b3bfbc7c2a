// The on-screen keyboard: the frame has no keyboard, so every text the owner types
// (passwords, file and slideshow names, the home page, the wireless network name) is
// picked key by key from four staggered rows drawn in a box at the bottom of the screen.
//
// Only lower-case letters, digits, / - = ? . and space are typed directly; "A/a" switches
// the case of the last character, "del" removes it, "enter" accepts. The first key that
// types a character replaces the initial text; "del", "A/a" and "enter" work on it.
#pragma once

#include <cstddef>

#include "display/screen.h"

namespace widgets {

// ---- records ---------------------------------------------------------------

// Key rows as string lists of labels, left to right.
inline constexpr char KEYBOARD_ROWS[4][64] = {
    "1\0"
    "2\0"
    "3\0"
    "4\0"
    "5\0"
    "6\0"
    "7\0"
    "8\0"
    "9\0"
    "0\0"
    "/\0"
    "del\0",
    "q\0"
    "w\0"
    "e\0"
    "r\0"
    "t\0"
    "y\0"
    "u\0"
    "i\0"
    "o\0"
    "p\0"
    "-\0"
    "=\0",
    "a\0"
    "s\0"
    "d\0"
    "f\0"
    "g\0"
    "h\0"
    "j\0"
    "k\0"
    "l\0"
    "?\0"
    "enter\0",
    "z\0"
    "x\0"
    "c\0"
    "v\0"
    "b\0"
    "n\0"
    "m\0"
    ".\0"
    "spc\0"
    "A/a\0",
};

// ---- operations ----------------------------------------------------------------

// Edits the NUL-terminated text in buffer (max_length bytes, NUL included; at most
// max_length - 1 characters are kept) with key "1" highlighted at the start, in a box
// 120 pixels in from each side (wider, centred, where the rows would not fit). Returns
// buffer when "enter" is chosen, null on KEY_PAUSE; either way buffer holds the text as
// last edited. The keyboard stays on screen.
char* keyboard_edit(display::Screen* s, char* buffer, size_t max_length);

} // namespace widgets
