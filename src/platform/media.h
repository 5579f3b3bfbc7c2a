// Removable media: the mount of a card, USB disk or disc, and the CD-ROM drive's eject
// (its state is platform/watch.h's).
//
// Backends, chosen once from ORVELA_SIM (as the mixer's):
//   unset   mount(2) of /dev/DEVICE on /mnt/removable, umount(2); the CD-ROM request
//           CDROMEJECT on /dev/hdb
//   set     a medium is the directory /sim/media/DEVICE of the frame root: an eject
//           renames /sim/media/hdb to hdb.ejected, and while it is "mounted" the frame paths below
//           /mnt/removable name the files below /sim/media/DEVICE. hdb mounts only as iso9660,
//           every other device only as vfat, so the order of the tries matters as on a frame.
//
// On a real machine /dev/DEVICE is what the frame root's /dev names: on a PC the Debian
// profile gives the first card or USB disk partition and the first optical drive names
// of their own there, and media_device_check (which mount and mkfs rely on) asks the
// kernel, never the name, whether it is a medium: a fixed disk named sda1 is refused.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr const char* MOUNT_POINT = "/mnt/removable";
constexpr const char* SIM_MEDIA_DIR = "/sim/media";

// What media_device_check found.
enum DeviceCheck {
    DEVICE_MEDIUM = 0,        // a removable device holding nothing in use: mount or format it
    DEVICE_NOT_A_DEVICE = -1, // no such block device (or a bad name)
    DEVICE_FIXED = -2,        // the kernel says it is neither removable nor on a USB or MMC bus
    DEVICE_IN_USE = -3,       // it or a partition of it is mounted, swap, or held (RAID, LVM)
};

// ---- operations --------------------------------------------------------------

// Whether /dev/DEVICE may be mounted or formatted as a card, USB disk or disc: the
// block device's kernel record (/sys/dev/block) says removable, or that it hangs off a
// USB or MMC bus, and nothing of it is mounted (/proc/self/mountinfo), swapped on
// (/proc/swaps) or held. The simulated backend's media are folders: DEVICE_MEDIUM.
DeviceCheck media_device_check(std::string_view device);
// Mounts /dev/DEVICE on /mnt/removable as fstype with the given mount(2) flags; nosuid,
// nodev and noexec are always added. device is a bare name ("hdb", "sda1"): anything
// with a "/" or a leading "." is refused, and so is a device media_device_check refuses.
// 0 or -1.
int media_mount(std::string_view device, const char* fstype, unsigned long flags);
// Unmounts /mnt/removable; 0, or -1 when nothing was mounted there.
int media_unmount();
// Ejects the disc of /dev/hdb; errors are ignored.
void cdrom_eject();
// For tests: 1 forces the simulated backend, 0 the real one, -1 back to ORVELA_SIM.
void media_backend(int sim);

// For files.cpp: while a simulated medium is mounted, writes the frame path that a path
// below /mnt/removable stands for into out and returns 1; 0 when path is not below it
// (or nothing is mounted), -1 when the result does not fit.
int media_map_path(std::string_view path, char* out, size_t size);

} // namespace platform
