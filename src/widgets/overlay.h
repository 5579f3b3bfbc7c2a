// The slideshow status overlay: two cyan lines in the top-left corner of the picture
// saying which slideshow plays, whether it is paused, and which item is on screen.
//
// Drawn straight onto the visible screen over the picture; it stays until something
// repaints (the player hides it by showing the back buffer again). It keeps no state.
#pragma once

namespace widgets {

// ---- records ---------------------------------------------------------------

// What the overlay tells; the player fills it (slideshow::overlay_status).
struct OverlayStatus {
    const char* slideshow = ""; // the SLIDESHOW setting, as a frame path or URL
    const char* item = "";      // the current item's name
    bool paused = false;
};

// ---- operations ----------------------------------------------------------------

// Prints "Slideshow:" and the display form of the slideshow, "(~ Paused)" while paused,
// and below it "Image:" and the display form of the item's name, from (32, 32) on the
// program's screen with the whole screen as text window.
void status_overlay(const OverlayStatus& status);

} // namespace widgets
