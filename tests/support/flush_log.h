// The flushes and renames of whole-file writers, recorded in order through platform's
// flush seam: "fsync NAME SIZE" for a file (its size when flushed shows what was written
// before), "fsync NAME" for a directory, "syncfs NAME" for the flush of the file system
// that holds NAME, "rename FROM TO". NAME is the last component.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"

namespace flushlog {

inline std::vector<std::string>& events() {
    static std::vector<std::string> e;
    return e;
}

inline std::string fd_name(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return "?";
    std::string t(target, static_cast<size_t>(n));
    t = t.substr(t.rfind('/') + 1);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) t += " " + std::to_string(st.st_size);
    return t;
}

inline int fsync_recorded(int fd) {
    events().push_back("fsync " + fd_name(fd));
    return platform::flush_fsync_system(fd);
}

inline int rename_recorded(int from_dir, const char* from, int to_dir, const char* to,
                           bool noreplace) {
    events().push_back(std::string("rename ") + from + " " + to);
    return platform::flush_rename_system(from_dir, from, to_dir, to, noreplace);
}

inline int syncfs_recorded(int fd) {
    events().push_back("syncfs " + fd_name(fd));
    return platform::flush_syncfs_system(fd);
}

// Records while it lives.
class Recording {
  public:
    Recording() {
        events().clear();
        platform::flush_io = {fsync_recorded, rename_recorded, syncfs_recorded};
    }
    ~Recording() {
        platform::flush_io = {platform::flush_fsync_system, platform::flush_rename_system,
                              platform::flush_syncfs_system};
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

} // namespace flushlog
