// What the monitor and the remote command file ask of the system about dropped files:
// the CD-ROM drive's state, whether any process holds a file open, and file locks.
//
// CD-ROM backends, chosen once from ORVELA_SIM:
//   unset   the device (under the frame root), opened read-only and non-blocking, asked
//           with CDROM_DRIVE_STATUS for the current slot
//   set     the directory /sim/media/NAME (under the frame root) for /dev/NAME: a disc
//           is ready exactly while that directory exists
#pragma once

#include <string_view>

#include "platform/files.h"

namespace platform {

// ---- records ---------------------------------------------------------------

enum DriveState { DRIVE_NONE = -1, DRIVE_EMPTY = 0, DRIVE_READY = 1 };

// ---- operations --------------------------------------------------------------

// The state of the CD-ROM drive at a frame device path ("/dev/hdb"): DRIVE_READY when a
// disc is ready, DRIVE_EMPTY for any other answer, DRIVE_NONE when it cannot be opened.
DriveState cdrom_state(std::string_view device);
// For tests: 1 forces the simulated drive, 0 the device, -1 goes back to ORVELA_SIM.
void cdrom_backend(int sim);

// 1 when some process has the file at a frame path open (its open-file links under
// /proc lead to the same file), 0 when none does, -1 when the file cannot be found.
int file_held_open(std::string_view path);

// Opens a file that others dropped into a shared directory, for reading: only a regular
// file that is itself no link, never blocking on a FIFO or a device. Descriptor or -1.
int drop_file_open(std::string_view path);

// Takes an exclusive lock on an open file without waiting (flock). 0 when taken (it
// goes with the descriptor), -1 when another holds one or the call failed.
int fd_try_lock(int fd);
// Drops the lock fd_try_lock took; the descriptor stays open.
void fd_unlock(int fd);

} // namespace platform
