/*
 * Asks the kernel afresh about drives, open files and locks on each call; only the choice between
 * the real and the simulated drive is remembered. The real drive and both path-taking file calls
 * first turn a frame path into a host path and give their failure value when that does not work.
 * file_held_open lists the processes and lets process_holds compare device and inode numbers, so
 * names play no part. The lock calls work on a descriptor the caller already has, such as one from
 * drop_file_open.
 */
#include "platform/watch.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "text/buffer.h"

namespace platform {

namespace {

// Any negative value means no override, which leaves the choice to the environment.
int g_cdrom_sim = -1;

bool cdrom_simulated() {
    // Read on the first call and kept, so changing ORVELA_SIM later has no effect. Being set is
    // what counts, even to an empty value.
    static const bool from_env = getenv("ORVELA_SIM") != nullptr;
    return g_cdrom_sim >= 0 ? g_cdrom_sim != 0 : from_env;
}

bool all_digits(const char* s) {
    // Without this an empty name would pass, as the loop would find nothing to reject.
    if (!*s) return false;
    for (; *s; ++s)
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// True when any descriptor of process pid leads to dev/ino.
bool process_holds(const char* pid, dev_t dev, ino_t ino) {
    char dir_path[64];
    if (text::buf_format(dir_path, sizeof dir_path, "/proc/%s/fd", pid) != 0) return false;
    DIR* d = opendir(dir_path);
    if (!d) return false; // gone, or not ours to look at
    const int dfd = dirfd(d);
    bool found = false;
    while (dirent* e = readdir(d)) {
        // Skips "." and ".."; the other entries are descriptor numbers.
        if (!all_digits(e->d_name)) continue;
        struct stat st;
        // Following the link reaches the open file itself, whatever name it has now.
        if (fstatat(dfd, e->d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

void cdrom_backend(int sim) {
    g_cdrom_sim = sim;
}

DriveState cdrom_state(std::string_view device) {
    if (cdrom_simulated()) {
        constexpr std::string_view DEV = "/dev/";
        if (device.substr(0, DEV.size()) != DEV) return DRIVE_NONE;
        const std::string_view name = device.substr(DEV.size());
        // The name must be a single path component: "/dev/hdb" gives "hdb", while "/dev/" and
        // "/dev/a/b" are no drive.
        if (name.empty() || name.find('/') != std::string_view::npos) return DRIVE_NONE;
        char medium[PATH_MAX_FRAME];
        if (text::buf_format(medium, sizeof medium, "/sim/media/%.*s",
                             static_cast<int>(name.size()), name.data()) != 0)
            return DRIVE_NONE;
        FileStat st;
        // A missing directory is an empty drive, not an absent one.
        return file_lstat(medium, &st) == 0 && st.is_dir ? DRIVE_READY : DRIVE_EMPTY;
    }
    char host[PATH_MAX_FRAME];
    if (host_path(device, host, sizeof host) != 0) return DRIVE_NONE;
    // O_NONBLOCK lets the open succeed with no disc in the drive, so an empty drive can be told
    // from a missing one.
    Fd fd(open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return DRIVE_NONE;
    const int status = ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
    // An open tray, a drive still getting ready and a failed ioctl (-1) all count as empty.
    return status == CDS_DISC_OK ? DRIVE_READY : DRIVE_EMPTY;
}

int file_held_open(std::string_view path) {
    char host[PATH_MAX_FRAME];
    if (host_path(path, host, sizeof host) != 0) return -1;
    struct stat target;
    // Follows links, as process_holds does, so both sides compare the final file.
    if (stat(host, &target) != 0) return -1;
    // The processes are the host's own, so this is the host's /proc, not one under the root.
    DIR* d = opendir("/proc");
    if (!d) return -1;
    int held = 0;
    while (dirent* e = readdir(d)) {
        if (!all_digits(e->d_name)) continue;
        // This process is in the list too: a descriptor it has open on the file makes the answer
        // 1.
        if (process_holds(e->d_name, target.st_dev, target.st_ino)) {
            held = 1;
            break;
        }
    }
    closedir(d);
    return held;
}

int drop_file_open(std::string_view path) {
    char host[PATH_MAX_FRAME];
    if (host_path(path, host, sizeof host) != 0) return -1;
    Fd fd(open(host, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    // The type is checked on the open descriptor, so the answer holds even if the name is given to
    // another file meanwhile.
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int flags = fcntl(fd.get(), F_GETFL);
    // Non-blocking mode was needed only for the open; the caller gets a descriptor with ordinary
    // reads.
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

int fd_try_lock(int fd) {
    // flock ties the lock to the open file description: a second open of the same file is refused
    // even within this process, while a duplicated descriptor shares the lock.
    return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -1;
}

void fd_unlock(int fd) {
    flock(fd, LOCK_UN);
}

} // namespace platform
