#include "platform/media.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/files.h"
#include "text/buffer.h"

namespace platform {

namespace {

int g_forced = -1;
// The simulated medium now mounted. Mounts happen on the main thread only, but every
// thread maps paths: the name is written before the flag is raised.
char g_sim_mounted[64];
std::atomic<bool> g_sim_active{false};

bool use_sim() {
    if (g_forced >= 0) return g_forced != 0;
    static const bool from_env = getenv("ORVELA_SIM") != nullptr;
    return from_env;
}

bool device_name_ok(std::string_view device) {
    if (device.empty() || device.size() >= sizeof g_sim_mounted || device[0] == '.') return false;
    for (char c : device)
        if (c == '/' || c == '\0') return false;
    return true;
}

int sim_medium_dir(std::string_view device, char* out, size_t size) {
    if (text::buf_format(out, size, "%s/", SIM_MEDIA_DIR) != 0) return -1;
    return text::buf_append(out, size, device);
}

bool sim_accepts(std::string_view device, const char* fstype) {
    return strcmp(fstype, device == "hdb" ? "iso9660" : "vfat") == 0;
}

constexpr const char* CDROM_DEVICE = "/dev/hdb";

// Read-only and non-blocking: a drive without a disc must not hold the open up.
int open_device() {
    char dev[PATH_MAX_FRAME];
    if (host_path(CDROM_DEVICE, dev, sizeof dev) != 0) return -1;
    return open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// ---- the removable-device check ----
//
// Everything is asked of the kernel by the device number, never by the name: sysfs for
// what the device is, mountinfo and swaps for what uses it. All three are read at their
// frame paths (/sys, /proc), which lead to the system's on a host.

// The host path of a frame path, links resolved (realpath); 0 or -1.
int real_host_path(const char* frame_path, char* out) {
    char host[PATH_MAX_FRAME];
    if (host_path(frame_path, host, sizeof host) != 0) return -1;
    char resolved[PATH_MAX];
    if (!realpath(host, resolved)) return -1;
    return text::buf_copy(out, PATH_MAX_FRAME, resolved) == 0 ? 0 : -1;
}

// The kernel's record of block device number dev: its sysfs directory as a host path.
int sysfs_dir_of(dev_t dev, char* out) {
    char link[96];
    if (text::buf_format(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev)) != 0)
        return -1;
    return real_host_path(link, out);
}

// The first byte of a small sysfs attribute (host path dir + "/" + name), or 0.
char sysfs_attr(const char* dir, const char* name) {
    char path[PATH_MAX_FRAME];
    if (text::buf_format(path, sizeof path, "%s/%s", dir, name) != 0) return 0;
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    char c = 0;
    if (!fd.ok() || read(fd.get(), &c, 1) != 1) return 0;
    return c;
}

bool sysfs_has(const char* dir, const char* name) {
    char path[PATH_MAX_FRAME];
    struct stat st;
    return text::buf_format(path, sizeof path, "%s/%s", dir, name) == 0 && stat(path, &st) == 0;
}

// True when dir (a host path) has an entry other than "." and "..".
bool dir_has_entries(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            any = true;
            break;
        }
    closedir(d);
    return any;
}

// A card reader, a USB disk or a disc drive: the disk (a partition's parent) is
// marked removable, or its device path runs through a USB or MMC controller. A loop
// device, a SATA or NVMe disk, a RAID or LVM volume is none of these.
bool sysfs_is_removable(const char* dev_dir) {
    char disk[PATH_MAX_FRAME];
    if (text::buf_copy(disk, dev_dir) != 0) return false;
    if (sysfs_has(dev_dir, "partition")) {
        char* slash = std::strrchr(disk, '/');
        if (!slash) return false;
        *slash = '\0';
    }
    if (sysfs_attr(disk, "removable") == '1') return true;
    return std::strstr(disk, "/usb") != nullptr || std::strstr(disk, "/mmc_host/") != nullptr;
}

// True when the device numbered num is dev itself or lies below it (a partition of the
// disk whose sysfs directory is dev_dir).
bool is_or_below(dev_t num, dev_t dev, const char* dev_dir) {
    if (num == dev) return true;
    char dir[PATH_MAX_FRAME];
    if (major(num) == 0 || sysfs_dir_of(num, dir) != 0) return false;
    const size_t n = std::strlen(dev_dir);
    return std::strncmp(dir, dev_dir, n) == 0 && dir[n] == '/';
}

// True when a file system on the device (or a partition of it) is mounted anywhere the
// machine can see: mountinfo's third field is the device number.
bool mounted_anywhere(dev_t dev, const char* dev_dir) {
    char host[PATH_MAX_FRAME];
    if (host_path("/proc/self/mountinfo", host, sizeof host) != 0) return true;
    FILE* f = fopen(host, "re");
    if (!f) return true; // unknown counts as in use
    bool found = false;
    char line[4096];
    while (!found && fgets(line, sizeof line, f)) {
        unsigned id, parent, maj, min;
        if (std::sscanf(line, "%u %u %u:%u", &id, &parent, &maj, &min) == 4)
            found = is_or_below(makedev(maj, min), dev, dev_dir);
    }
    fclose(f);
    return found;
}

bool swapped_on(dev_t dev, const char* dev_dir) {
    char host[PATH_MAX_FRAME];
    if (host_path("/proc/swaps", host, sizeof host) != 0) return false;
    FILE* f = fopen(host, "re");
    if (!f) return false;
    bool found = false;
    char line[1024], name[512];
    while (!found && fgets(line, sizeof line, f)) {
        struct stat st;
        if (std::sscanf(line, "%511s", name) == 1 && name[0] == '/' && stat(name, &st) == 0 &&
            S_ISBLK(st.st_mode))
            found = is_or_below(st.st_rdev, dev, dev_dir);
    }
    fclose(f);
    return found;
}

} // namespace

DeviceCheck media_device_check(std::string_view device) {
    if (!device_name_ok(device)) return DEVICE_NOT_A_DEVICE;
    if (use_sim()) return DEVICE_MEDIUM;
    char dev_frame[80], dev_host[PATH_MAX_FRAME];
    if (text::buf_copy(dev_frame, "/dev/") != 0 || text::buf_append(dev_frame, device) != 0 ||
        host_path(dev_frame, dev_host, sizeof dev_host) != 0)
        return DEVICE_NOT_A_DEVICE;
    struct stat st;
    if (stat(dev_host, &st) != 0 || !S_ISBLK(st.st_mode)) return DEVICE_NOT_A_DEVICE;
    char dir[PATH_MAX_FRAME], holders[PATH_MAX_FRAME];
    if (sysfs_dir_of(st.st_rdev, dir) != 0) return DEVICE_NOT_A_DEVICE;
    if (!sysfs_is_removable(dir)) return DEVICE_FIXED;
    if (text::buf_format(holders, sizeof holders, "%s/holders", dir) != 0 ||
        dir_has_entries(holders) || mounted_anywhere(st.st_rdev, dir) ||
        swapped_on(st.st_rdev, dir))
        return DEVICE_IN_USE;
    return DEVICE_MEDIUM;
}

void media_backend(int sim) {
    g_forced = sim;
    g_sim_active = false;
}

int media_mount(std::string_view device, const char* fstype, unsigned long flags) {
    if (!device_name_ok(device) || !fstype) return -1;
    if (use_sim()) {
        if (g_sim_active || !sim_accepts(device, fstype)) return -1;
        char dir[128];
        FileStat st;
        if (sim_medium_dir(device, dir, sizeof dir) != 0 || file_stat(dir, &st) != 0 || !st.is_dir)
            return -1;
        text::buf_copy(g_sim_mounted, device);
        g_sim_active = true;
        return 0;
    }
    char dev_frame[80], dev[PATH_MAX_FRAME], target[PATH_MAX_FRAME];
    if (text::buf_copy(dev_frame, "/dev/") != 0 || text::buf_append(dev_frame, device) != 0 ||
        host_path(dev_frame, dev, sizeof dev) != 0 ||
        host_path(MOUNT_POINT, target, sizeof target) != 0)
        return -1;
    if (media_device_check(device) != DEVICE_MEDIUM) return -1;
    flags |= MS_NOSUID | MS_NODEV | MS_NOEXEC;
    return mount(dev, target, fstype, flags, "") == 0 ? 0 : -1;
}

int media_unmount() {
    if (use_sim()) {
        if (!g_sim_active) return -1;
        g_sim_active = false;
        return 0;
    }
    char target[PATH_MAX_FRAME];
    if (host_path(MOUNT_POINT, target, sizeof target) != 0) return -1;
    return umount(target) == 0 ? 0 : -1;
}

void cdrom_eject() {
    if (use_sim()) {
        char dir[128], ejected[160];
        if (sim_medium_dir("hdb", dir, sizeof dir) != 0 ||
            text::buf_format(ejected, sizeof ejected, "%s.ejected", dir) != 0)
            return;
        FileStat st;
        if (file_lstat(dir, &st) != 0) return;
        file_remove_tree(ejected);
        file_rename(dir, ejected);
        return;
    }
    Fd fd(open_device());
    if (fd.ok()) ioctl(fd.get(), CDROMEJECT, 0);
}

int media_map_path(std::string_view path, char* out, size_t size) {
    if (!g_sim_active) return 0;
    const std::string_view mp = MOUNT_POINT;
    if (path.substr(0, mp.size()) != mp || (path.size() > mp.size() && path[mp.size()] != '/'))
        return 0;
    if (sim_medium_dir(g_sim_mounted, out, size) != 0 ||
        text::buf_append(out, size, path.substr(mp.size())) != 0)
        return -1;
    return 1;
}

} // namespace platform
