// The remote command file: /orvela/update.ini, dropped over the share to change the
// running frame (slideshow, slide time, play log, home page, backlight, volume).
//
// KEY=value lines as in the settings file, at most 8 KiB of them, applied in file order:
// SLIDESHOW (saved, reloads the show), PAUSETIME and LOGLEVEL (saved), HOMEPAGE,
// BACKLIGHT and VOLUME (this run only). The file is deleted once read.
//
// It lives beside the monitor, among the other dropped files; the player looks for it
// once per pass through frame::hooks, which the boot points here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr const char* COMMAND_FILE_PATH = "/orvela/update.ini";
constexpr size_t COMMAND_LINES_SIZE = 8 * 1024;

// ---- operations --------------------------------------------------------------

// Looks for the command file once, applies and deletes it. Non-zero when it chose another
// slideshow (restart_requested is then set), else 0. Called once per pass of the player.
int32_t remote_commands();
// The SLIDESHOW setting a command value stands for: URLs (with "://") as they are, any
// other value under /orvela with its leading "/" dropped. -1 when the path leaves
// /orvela or does not fit.
int command_slideshow(std::string_view value, char* out, size_t size);

// For tests: how long an unlocked file is left to its writer (3 s); -1 restores.
void command_file_wait(int ms);

} // namespace boot
