#include "platform/media.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

} // namespace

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
