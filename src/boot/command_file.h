// The remote command file: /orvela/update.ini, dropped over the share to change the
// running frame (slideshow, slide time, play log, home page, backlight, volume).
//
// KEY=value lines as in the settings file, at most 8 KiB of them, applied in file order:
// SLIDESHOW (saved, reloads the show), PAUSETIME and LOGLEVEL (saved), HOMEPAGE,
// BACKLIGHT and VOLUME (this run only); the display keys and WEBADMIN (saved). The file
// is deleted once read.
//
// Where it is looked for. Only the main thread changes the settings, so only the main
// thread calls remote_commands: the player between items and all through an item's hold
// (through frame::hooks, which the boot points here), so a file is acted on three seconds
// after it was first found unlocked however long the pause; the main loop's idle wait
// after a quick pass; and the "Slideshow or media error" menu while it waits for a key,
// where nothing plays. While the owner is in any other menu or screen the file waits.
// A call never sleeps and never reads more than the bounded file: the first call that
// finds the file opens it through the resolver and keeps that descriptor, a later one
// (three seconds after no writer held a lock on it) reads and deletes that same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr const char* COMMAND_FILE_PATH = "/orvela/update.ini";
constexpr size_t COMMAND_LINES_SIZE = 8 * 1024;

// ---- operations --------------------------------------------------------------

// Looks at the command file without waiting: opens it at first sight, and once it has
// stood unlocked for the wait, reads it from that descriptor, applies and deletes it.
// Non-zero when it chose another slideshow (restart_requested is then set), else 0.
int32_t remote_commands();
// Applies one line as a line of the command file ("VOLUME=40"), saved and reloaded as the
// file's would be: the way other senders of commands (the message broker) take effect.
// Non-zero when it chose another slideshow (restart_requested is then set). Main thread.
int32_t command_line_apply(std::string_view line);
// The SLIDESHOW setting a command value stands for: URLs ("http://", "https://" or
// "ftp://" at the start, any case) as they are, any other value under /orvela with its leading "/"
// dropped, then normalised. -1 when the path leaves /orvela or does not fit.
int command_slideshow(std::string_view value, char* out, size_t size);

// For tests: how long an unlocked file is left to its writer (3 s); -1 restores. With 0
// the first call that finds the file applies it.
void command_file_wait(int ms);

} // namespace boot
