#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/media.h"
#include "text/buffer.h"

namespace platform {

namespace {

char g_root[PATH_MAX_FRAME];
bool g_root_read = false;

void root_from_env() {
    if (g_root_read) return;
    g_root_read = true;
    const char* r = getenv("ORVELA_ROOT");
    set_frame_root(r);
}

FileStat to_file_stat(const struct stat& s, bool from_lstat) {
    FileStat f;
    f.mtime_ns = static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    f.size = s.st_size;
    f.mode = s.st_mode;
    f.is_dir = S_ISDIR(s.st_mode);
    f.is_reg = S_ISREG(s.st_mode);
    f.is_link = from_lstat && S_ISLNK(s.st_mode);
    return f;
}

// Host path into a local buffer; every wrapper below starts with this.
struct HostPath {
    char p[PATH_MAX_FRAME];
    bool ok;
    explicit HostPath(std::string_view frame) { ok = host_path(frame, p, sizeof p) == 0; }
};

int remove_tree_host(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path);
    DIR* d = opendir(path);
    if (!d) return -1;
    int rc = 0;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char child[PATH_MAX_FRAME];
        if (text::buf_format(child, sizeof child, "%s/%s", path, e->d_name) != 0) {
            rc = -1;
            continue;
        }
        if (remove_tree_host(child) != 0) rc = -1;
    }
    closedir(d);
    if (rmdir(path) != 0) rc = -1;
    return rc;
}

// Applies fn to path and, for real directories (never links), to everything below.
template <typename Fn>
int walk_host(const char* path, Fn&& fn) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    int rc = fn(path, st);
    if (!S_ISDIR(st.st_mode)) return rc;
    DIR* d = opendir(path);
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char child[PATH_MAX_FRAME];
        if (text::buf_format(child, sizeof child, "%s/%s", path, e->d_name) != 0) {
            rc = -1;
            continue;
        }
        if (walk_host(child, fn) != 0) rc = -1;
    }
    closedir(d);
    return rc;
}

} // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}
Fd::~Fd() {
    reset();
}
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}
void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

void set_frame_root(const char* host_dir) {
    g_root_read = true;
    g_root[0] = '\0';
    if (!host_dir || !*host_dir) return;
    std::string_view r(host_dir);
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    if (r == "/") return;
    text::buf_copy(g_root, r);
}

const char* frame_root() {
    root_from_env();
    return g_root;
}

int host_path(std::string_view frame_path, char* out, size_t size) {
    root_from_env();
    // A simulated medium's mount: /mnt/removable/... stands for /sim/media/DEVICE/...
    char mapped[PATH_MAX_FRAME];
    const int m = media_map_path(frame_path, mapped, sizeof mapped);
    if (m < 0) return -1;
    if (m > 0) frame_path = mapped;
    if (frame_path.empty() || frame_path[0] != '/' || !g_root[0])
        return text::buf_copy(out, size, frame_path);
    if (text::buf_copy(out, size, g_root) != 0) return -1;
    return text::buf_append(out, size, frame_path);
}

int file_open(std::string_view path, unsigned flags, unsigned mode) {
    HostPath h(path);
    if (!h.ok) return -1;
    int f = O_CLOEXEC;
    if ((flags & OPEN_READ) && (flags & OPEN_WRITE))
        f |= O_RDWR;
    else if (flags & OPEN_WRITE)
        f |= O_WRONLY;
    else
        f |= O_RDONLY;
    if (flags & OPEN_CREATE) f |= O_CREAT;
    if (flags & OPEN_TRUNCATE) f |= O_TRUNC;
    if (flags & OPEN_APPEND) f |= O_APPEND;
    if (flags & OPEN_EXCLUSIVE) f |= O_EXCL;
    int fd;
    do fd = open(h.p, f, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

long fd_read(int fd, void* buf, size_t size) {
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

long fd_write_all(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<long>(done);
}

int fd_fsync(int fd) {
    return fsync(fd) == 0 ? 0 : -1;
}

int fd_stat(int fd, FileStat* st) {
    struct stat s;
    if (fstat(fd, &s) != 0) return -1;
    *st = to_file_stat(s, false);
    return 0;
}

long fd_seek(int fd, long offset, int whence) {
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = lseek(fd, offset, w);
    return r < 0 ? -1 : static_cast<long>(r);
}

long fd_read_full(int fd, void* buf, size_t size) {
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < size) {
        long n = fd_read(fd, p + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

long file_read(std::string_view path, char* buf, size_t size) {
    Fd fd(file_open(path, OPEN_READ));
    if (!fd.ok()) return -1;
    return fd_read_full(fd.get(), buf, size);
}

int file_write_atomic(std::string_view path, const void* data, size_t len, unsigned mode) {
    char tmp[PATH_MAX_FRAME];
    if (text::buf_copy(tmp, path) != 0 || text::buf_append(tmp, ".new") != 0) return -1;
    Fd fd(file_open(tmp, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, mode));
    if (!fd.ok()) return -1;
    if (fd_write_all(fd.get(), data, len) < 0 || fd_fsync(fd.get()) != 0) {
        fd.reset();
        file_unlink(tmp);
        return -1;
    }
    fd.reset();
    if (file_rename(tmp, path) != 0) {
        file_unlink(tmp);
        return -1;
    }
    return 0;
}

int file_append(std::string_view path, const void* data, size_t len) {
    Fd fd(file_open(path, OPEN_WRITE | OPEN_CREATE | OPEN_APPEND));
    if (!fd.ok()) return -1;
    return fd_write_all(fd.get(), data, len) < 0 ? -1 : 0;
}

bool file_exists(std::string_view path) {
    HostPath h(path);
    struct stat s;
    return h.ok && lstat(h.p, &s) == 0;
}

int file_stat(std::string_view path, FileStat* st) {
    HostPath h(path);
    struct stat s;
    if (!h.ok || stat(h.p, &s) != 0) return -1;
    *st = to_file_stat(s, false);
    return 0;
}

int file_lstat(std::string_view path, FileStat* st) {
    HostPath h(path);
    struct stat s;
    if (!h.ok || lstat(h.p, &s) != 0) return -1;
    *st = to_file_stat(s, true);
    return 0;
}

int file_unlink(std::string_view path) {
    HostPath h(path);
    return h.ok && unlink(h.p) == 0 ? 0 : -1;
}

int file_rename(std::string_view from, std::string_view to) {
    HostPath a(from), b(to);
    return a.ok && b.ok && rename(a.p, b.p) == 0 ? 0 : -1;
}

int file_mkdir(std::string_view path, unsigned mode) {
    HostPath h(path);
    return h.ok && mkdir(h.p, mode) == 0 ? 0 : -1;
}

int file_mkdirs(std::string_view path, unsigned mode) {
    HostPath h(path);
    if (!h.ok) return -1;
    for (char* p = h.p + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(h.p, mode) != 0 && errno != EEXIST) return -1;
        *p = '/';
    }
    if (mkdir(h.p, mode) != 0 && errno != EEXIST) return -1;
    struct stat s;
    return stat(h.p, &s) == 0 && S_ISDIR(s.st_mode) ? 0 : -1;
}

int file_rmdir(std::string_view path) {
    HostPath h(path);
    return h.ok && rmdir(h.p) == 0 ? 0 : -1;
}

int file_remove_tree(std::string_view path) {
    HostPath h(path);
    return h.ok ? remove_tree_host(h.p) : -1;
}

int file_chmod_tree(std::string_view path, unsigned mode) {
    HostPath h(path);
    if (!h.ok) return -1;
    return walk_host(h.p, [mode](const char* p, const struct stat& st) {
        if (S_ISLNK(st.st_mode)) return 0; // links have no mode of their own
        return chmod(p, mode) == 0 ? 0 : -1;
    });
}

int file_chown_tree(std::string_view path, const char* user, const char* group_name) {
    HostPath h(path);
    if (!h.ok) return -1;
    const passwd* pw = getpwnam(user);
    const struct group* gr = getgrnam(group_name);
    if (!pw || !gr) return -1;
    uid_t uid = pw->pw_uid;
    gid_t gid = gr->gr_gid;
    return walk_host(h.p, [uid, gid](const char* p, const struct stat&) {
        return lchown(p, uid, gid) == 0 ? 0 : -1;
    });
}

int file_sync() {
    sync();
    return 0;
}

int dir_list_raw(std::string_view path, DirCallback cb, void* ctx) {
    HostPath h(path);
    if (!h.ok) return -1;
    DIR* d = opendir(h.p);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        DirEntry de{};
        text::buf_copy(de.name, e->d_name);
        char child[PATH_MAX_FRAME];
        struct stat st;
        if (text::buf_format(child, sizeof child, "%s/%s", h.p, e->d_name) == 0 &&
            lstat(child, &st) == 0) {
            de.is_dir = S_ISDIR(st.st_mode);
            de.is_reg = S_ISREG(st.st_mode);
            de.is_link = S_ISLNK(st.st_mode);
        }
        cb(de, ctx);
        ++n;
    }
    closedir(d);
    return n;
}

} // namespace platform
