// The remote command file: /orvela/update.ini, dropped over the share to change the
// running frame (slideshow, slide time, play log, home page, backlight, volume).
#pragma once

#include <cstdint>

namespace settings {

// ---- operations --------------------------------------------------------------

// Looks for the command file once, applies and deletes it. Non-zero when it chose another
// slideshow (restart_requested is then set), else 0. Called once per pass of the player.
int32_t remote_commands();

} // namespace settings
