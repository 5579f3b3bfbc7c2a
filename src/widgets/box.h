// Boxes and menus: the one kind of dialog box every screen is built from, and the
// vertical menu worked with the frame's buttons.
//
// A box is a teal rectangle with an optional white title in a 35-pixel top bar and a dark
// blue inside that becomes the text window, so text printed afterwards stays inside and
// wraps at its edges. Menu entries are a string list (text/strlist.h); the highlighted
// entry is white, the others dim, an optional help text is yellow at the bottom.
#pragma once

#include "display/screen.h"

namespace widgets {

// ---- operations ----------------------------------------------------------------

// Draws a box of w x h pixels at (x, y), moved and cut to fit the screen, with title (or
// none) in its top bar. The text window becomes the box's inside: cursor at its top-left
// corner, white text with black shadow.
void box_open(display::Screen* s, const char* title, int x, int y, int w, int h);
// Prints text into the box's text window in the text colour, as text_print does, except
// that a line breaks at its last blank that fits (a word wider than the window breaks
// where it must) and that a line below the window's bottom moves the lines printed so far
// up by one instead of starting again at the top: nothing is printed over other text.
// Lines longer than 199 bytes, or more than 48, are not kept for the move.
void box_print(display::Screen* s, const char* text);
// The lines box_print printed so far, and the cursor's line, stay where they are: only
// lines printed from the next one on move up (a heading that must stay in view).
void box_hold_above(display::Screen* s);
// The lines text takes when box_print prints it from the left edge of a text window
// width pixels wide, in the Screen's font (a last line break adds none).
int box_rows(const display::Screen* s, const char* text, int width);
// menu_run's flags.
constexpr int MENU_STOP_ON_DISC = 1; // a disc closes the menu
constexpr int MENU_COMMANDS = 2;     // the command file is acted on while it waits
// Shows the entries of items in a box at (64, 120), entry first (0 when out of range)
// highlighted, and lets the owner choose one. Returns its index, or -1 when left with
// KEY_PAUSE, when the list is empty, or as soon as restart_requested (or, with
// MENU_STOP_ON_DISC, disc_present) is set, even while waiting for a key. While it waits it
// carries out the web pages' requests (frame::main_poll) and, with MENU_COMMANDS only,
// looks at the command file (frame::remote_commands). The box stays on screen. The help is
// printed as box_print prints, broken at blanks, and the box holds all its lines; a box
// that would not fit the screen so is drawn in the small font (display/font.h), and the
// Screen prints in the 32-pixel font again on return.
int menu_run(display::Screen* s, const char* title, const char* items, const char* help, int flags,
             int first = 0);
// The rows the box of menu_run with n entries and help (or null) takes once fitted to the
// screen: its top edge and the row below its bottom edge.
void menu_box_rows(const display::Screen* s, int n, const char* help, int* top, int* end);

} // namespace widgets
