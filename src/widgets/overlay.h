// The slideshow status overlay: two cyan lines in the top-left corner of the picture
// saying which slideshow plays, whether it is paused, and which item is on screen.
//
// Drawn straight onto the visible screen over the picture; it stays until something
// repaints (the player hides it by showing the back buffer again). It keeps no state.
#pragma once

namespace widgets {

// ---- operations ----------------------------------------------------------------

// Prints "Slideshow:" and the display form of the SLIDESHOW setting, "(~ Paused)" while
// the player is paused, and below it "Image:" and the display form of the current item's
// name, from (32, 32) on the program's screen with the whole screen as text window.
void status_overlay();

} // namespace widgets
