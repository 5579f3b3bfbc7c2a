// The storage device menu: the memory card or USB disk "sda1", imported as a new
// slideshow or reformatted, after a look for a software upgrade on it.
#pragma once

namespace media {

// ---- operations --------------------------------------------------------------

// The "USB-Connected Storage Device" menu; -1 when an import made a new slideshow (the
// main loop then starts it), else 0.
int storage_menu();
// The confirmation screen and the reformat of device: only KEY_LEFT formats, with
// "/sbin/mkfs -t vfat /dev/DEVICE"; every other key leaves the device as it is.
void reformat_storage(const char* device);

} // namespace media
