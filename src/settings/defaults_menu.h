// The slideshow defaults menu: slide time, transition, scaling, shuffle, rotation, WAV
// comments and the play log, each changed in memory at once and saved to the settings
// file before the menu is shown again.
#pragma once

namespace settings {

// ---- operations --------------------------------------------------------------

// Runs "Set Slideshow Defaults" on the program's screen until it is left with KEY_PAUSE,
// a restart request or a disc. Setting the log off deletes the play log.
void defaults_menu();

} // namespace settings
