// Removable media import: a CD-ROM, memory card or USB disk becomes a new slideshow.
//
// The medium is mounted read-only on /mnt/removable (iso9660, then vfat), searched for
// a script of its own or for playable items, and copied whole into a new directory
// below /orvela (media/copy.h says how the copy keeps the data directory safe).
// SLIDESHOW then names the medium's script, copied under a timestamped name, or a script
// made for the copy.
#pragma once

#include <cstddef>
#include <string_view>

#include "media/copy.h"

namespace media {

// ---- records ---------------------------------------------------------------

constexpr const char* CDROM_NAME = "hdb";    // the CD-ROM drive, /dev/hdb
constexpr const char* STORAGE_NAME = "sda1"; // a card reader or USB disk
constexpr const char* DATA_DIR = "/orvela";
constexpr size_t IMPORT_PATH_SIZE = 512; // paths and names: 511 characters
constexpr size_t TIMESTAMP_SIZE = 18;    // YYYYMMDD-HH.MM.SS and its NUL
// Read-only, no access times: MS_RDONLY | MS_NOATIME | MS_NODIRATIME.
constexpr unsigned long MEDIUM_MOUNT_FLAGS = 0xC01;

// Results of copy_medium.
enum CopyMediumResult {
    MEDIUM_COPIED = 0, // also when some files could not be copied: they are left out
    MEDIUM_UNREADABLE = 1,
    MEDIUM_NOTHING_PLAYABLE = 2,
    MEDIUM_DISK_FULL = 3, // the frame's own disk filled up; what was copied whole stays
};

// ---- operations --------------------------------------------------------------

// The whole import with its screen; -1 when a new slideshow is ready (saved in the
// settings), 0 otherwise. ask_name lets the owner name the directory; is_cdrom picks the
// CD-ROM texts and ejects the disc after a successful import. A copy that the frame's full
// disk stopped says so and still makes the slideshow of what it kept, as a whole one does;
// only when it kept nothing, or the script for it finds no room, does the old one stay.
int import_medium(int ask_name, int is_cdrom, const char* device);
// Mounts, examines and copies the medium of device into directory (a frame path);
// MEDIUM_COPIED, MEDIUM_UNREADABLE, MEDIUM_NOTHING_PLAYABLE or MEDIUM_DISK_FULL; first
// it removes what an import cut off by a power cut left under temporary names. script_name
// (IMPORT_PATH_SIZE bytes) receives the name of the copied script in directory, or "". progress,
// when given, sees the copy.
int copy_medium(const char* device, const char* directory, char* script_name,
                ProgressFn progress = nullptr, void* ctx = nullptr);
// The automatic import directory, /orvela/removable-YYYYMMDD-HH.MM.SS, into buffer
// (IMPORT_PATH_SIZE bytes); created with its parents when create is non-zero.
void import_directory_name(char* buffer, int create);
// YYYYMMDD-HH.MM.SS of the local time into buffer (TIMESTAMP_SIZE bytes).
void timestamp_text(char* buffer);
// Ejects the disc in the CD-ROM drive; errors are ignored.
void eject_disc();
// Mounts device on /mnt/removable read-only, iso9660 first, then vfat; 0 or -1.
int medium_mount(const char* device);
// A typed import name that stays one level below /orvela: not empty, no "/", not "."
// or "..".
bool import_name_ok(std::string_view name);

} // namespace media
