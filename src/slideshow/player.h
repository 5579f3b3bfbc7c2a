// The slideshow player: shows a parsed slideshow item by item and tells the main loop
// why it stopped.
//
// What the player is doing is kept in two program-wide records that outlive a call, so
// that a nested show shares them with the outer one and the status overlay can read
// them. Only the main thread touches them.
#pragma once

#include <cstdint>

#include "slideshow/script.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

// The item being played, as read from the parsed file and completed from the defaults;
// its name is the one written in the script. All zero (empty name) before the first item.
extern SlideItem current_item;
// 1 while the show is paused, 0 otherwise.
extern int32_t paused;

} // namespace slideshow
