#include "platform/dirfd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> g_force_stat{false};

// O_NOFOLLOW covers only the last component, so a slash would let links in earlier ones be
// followed; ".." would leave the directory.
bool single_name(const char* name) {
    return name && name[0] && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

} // namespace

DirReader::~DirReader() {
    if (dir_) closedir(static_cast<DIR*>(dir_));
}

int DirReader::open(int dirfd) {
    // A reader can be opened again: the old stream goes first, and a failure below leaves next
    // returning -1.
    if (dir_) closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
    // fdopendir takes the descriptor it is given: hand it a copy.
    int fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    // The copy shares its reading position with dirfd: start from the beginning.
    rewinddir(d);
    dir_ = d;
    // Owned by the stream: closedir closes it, so it is never closed separately.
    fd_ = fd;
    return 0;
}

int DirReader::next(DirEntry* e) {
    if (!dir_) return -1;
    for (;;) {
        // readdir returns null both at the end and on error; only a changed errno tells them
        // apart.
        errno = 0;
        dirent* d = readdir(static_cast<DIR*>(dir_));
        if (!d) return errno ? -1 : 0;
        if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
        size_t n = strlen(d->d_name);
        if (n >= sizeof e->name) continue; // longer than any file system allows
        memcpy(e->name, d->d_name, n + 1);
        unsigned char type = g_force_stat ? static_cast<unsigned char>(DT_UNKNOWN) : d->d_type;
        // Only a file system that does not say an entry's kind costs a look-up.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // The entry is still returned, with all three kind flags false.
                type = DT_UNKNOWN;
            } else if (S_ISDIR(st.st_mode)) {
                type = DT_DIR;
            } else if (S_ISREG(st.st_mode)) {
                type = DT_REG;
            } else if (S_ISLNK(st.st_mode)) {
                type = DT_LNK;
            }
        }
        e->is_dir = type == DT_DIR;
        e->is_reg = type == DT_REG;
        e->is_link = type == DT_LNK;
        return 1;
    }
}

int dir_open(std::string_view path) {
    char h[PATH_MAX_FRAME];
    if (host_path(path, h, sizeof h) != 0) return -1;
    return ::open(h, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int dir_open_at(int dirfd, const char* name) {
    if (!single_name(name)) return -1;
    return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int file_open_regular_at(int dirfd, const char* name, FileStat* st) {
    if (!single_name(name)) return -1;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the fstat below then
    // refuses it.
    Fd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return -1;
    struct stat s;
    if (fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) return -1;
    // Regular files never block; reads go back to the ordinary kind.
    int fl = fcntl(fd.get(), F_GETFL);
    if (fl >= 0) fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    if (st) *st = file_stat_from(s);
    return fd.release();
}

int file_create_at(int dirfd, const char* name, unsigned mode, bool* exists) {
    if (exists) *exists = false;
    if (!single_name(name)) return -1;
    int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST && exists) *exists = true;
    if (fd >= 0) share_new_node(dirfd, fd, false);
    return fd;
}

int mkdir_at(int dirfd, const char* name, unsigned mode) {
    if (!single_name(name)) return -1;
    if (mkdirat(dirfd, name, mode) != 0) return errno == EEXIST ? 1 : -1;
    Fd made(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.ok()) share_new_node(dirfd, made.get(), true);
    return 0;
}

int mkdir_private_at(int dirfd, const char* name) {
    if (!single_name(name)) return -1;
    if (mkdirat(dirfd, name, 0700) != 0) return errno == EEXIST ? 1 : -1;
    return 0;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (!single_name(from) || !single_name(to)) return -1;
    return flush_io.rename(from_dir, from, to_dir, to, true);
}

int rename_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (!single_name(from) || !single_name(to)) return -1;
    return flush_io.rename(from_dir, from, to_dir, to, false);
}

int unlink_at(int dirfd, const char* name, bool dir) {
    if (!single_name(name)) return -1;
    return unlinkat(dirfd, name, dir ? AT_REMOVEDIR : 0) == 0 ? 0 : -1;
}

int lstat_at(int dirfd, const char* name, FileStat* st) {
    if (!single_name(name)) return -1;
    struct stat s;
    if (fstatat(dirfd, name, &s, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    *st = file_stat_from(s);
    return 0;
}

int fd_dup(int fd) {
    // Both descriptors share one file offset, so reading through one moves the other.
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int fs_sync(int fd) {
    return flush_io.syncfs(fd);
}

void fd_start_writeback(int fd) {
    // Offset 0 with length 0 covers the file through to its end.
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void fd_advise_sequential(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

int fd_chmod(int fd, unsigned mode) {
    if (share_owns(fd)) mode = share_file_mode();
    return fchmod(fd, mode) == 0 ? 0 : -1;
}

bool last_error_no_space() {
    // Must come right after the failed call, since a later one may overwrite errno.
    return errno == ENOSPC || errno == EDQUOT;
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, bool* cross) {
    if (cross) *cross = false;
    if (!single_name(from) || !single_name(to)) return -1;
    // linkat without AT_SYMLINK_FOLLOW links a link itself; only a regular file may go.
    struct stat s;
    if (fstatat(from_dir, from, &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(s.st_mode)) return -1;
    if (linkat(from_dir, from, to_dir, to, 0) == 0) return 0;
    if (cross && errno == EXDEV) *cross = true;
    return -1;
}

int rename_exchange_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (!single_name(from) || !single_name(to)) return -1;
    return renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0 ? 0 : -1;
}

int fd_chown(int fd, long uid, long gid) {
    return fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : -1;
}

int fd_chmod_exact(int fd, unsigned mode) {
    return fchmod(fd, mode) == 0 ? 0 : -1;
}

int pipe_open(Fd* read_end, Fd* write_end) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    read_end->reset(p[0]);
    write_end->reset(p[1]);
    return 0;
}

int fd_wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void dir_force_stat(bool force) {
    g_force_stat = force;
}

} // namespace platform
