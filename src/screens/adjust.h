// The picture adjustment screen: the frame's keys work the display controller's own
// on-screen menu (input/controller.h presses its buttons).
#pragma once

namespace display {
struct Screen;
}

namespace screens {

// ---- operations --------------------------------------------------------------

// "Adjust Picture and Sound": opens the controller's menu and hands the frame's keys to its
// buttons until KEY_PAUSE; the caller redraws afterwards.
void picture_adjust(display::Screen* s);

} // namespace screens
