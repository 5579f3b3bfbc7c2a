// System information: software version, hardware generation, the network adapters'
// addresses and the screen mode, with the network reset, the picture adjustment screen
// and the restart a key away.
#pragma once

#include "display/screen.h"

namespace screens {

// ---- operations --------------------------------------------------------------

// Shows the screen, with both interfaces queried afresh, until KEY_PAUSE. KEY_LEFT resets
// the network and redraws, KEY_UP opens the picture adjustment screen and redraws,
// KEY_RIGHT blacks the screen and restarts the system; other keys change nothing.
void system_information(display::Screen* s);

} // namespace screens
