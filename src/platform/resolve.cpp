#include "platform/resolve.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dirfd.h"
#include "text/buffer.h"
#include "text/names.h"

namespace platform {

namespace {

// The anchors, in the order of ResolveWhere's bits.
struct Anchor {
    std::string_view frame_dir;
    unsigned bit;
};
constexpr Anchor ANCHORS[] = {
    {"/orvela", BENEATH_DATA},
    {"/mnt/removable", BENEATH_MEDIUM},
};

// -1 unknown, 0 the kernel lacks openat2 (or refuses it here), 1 in use.
std::atomic<int> g_openat2{-1};
std::atomic<bool> g_force_walk{false};

// The anchor's own directory. It belongs to root's part of the frame root (only what is
// below it is written by others), so the host path to it is taken as it is; the anchor
// itself must be a real directory.
int open_anchor(int anchor) {
    char host[PATH_MAX_FRAME];
    if (host_path(ANCHORS[anchor].frame_dir, host, sizeof host) != 0) return -1;
    return open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openat2_beneath(int anchor_fd, const char* rel) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = syscall(SYS_openat2, anchor_fd, rel, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// One component at a time, none of them a link and none "..".
int walk_beneath(int anchor_fd, std::string_view rel) {
    Fd cur(fd_dup(anchor_fd));
    while (cur.ok() && !rel.empty()) {
        const size_t slash = rel.find('/');
        const std::string_view comp = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
        if (comp.empty() || comp == ".") continue;
        char name[256];
        if (comp == ".." || text::buf_copy(name, comp) != 0) return -1;
        cur.reset(dir_open_at(cur.get(), name));
    }
    return cur.release();
}

// The directory rel (relative, normalised, "" for the anchor) beneath anchor_fd.
int open_dir_beneath(int anchor_fd, std::string_view rel) {
    if (rel.empty()) return fd_dup(anchor_fd);
    if (!g_force_walk && g_openat2 != 0) {
        char r[PATH_MAX_FRAME];
        if (text::buf_copy(r, rel) != 0) return -1;
        const int fd = openat2_beneath(anchor_fd, r);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
            g_openat2 = 1;
            return fd;
        }
        g_openat2 = 0; // older kernel, or a filter that forbids the call
    }
    return walk_beneath(anchor_fd, rel);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int resolve_name(std::string_view path, unsigned where, char* out, size_t size) {
    if (text::path_normalise(path, out, size) != 0) return -1;
    for (int i = 0; i < static_cast<int>(std::size(ANCHORS)); ++i)
        if ((where & ANCHORS[i].bit) && text::path_within(out, ANCHORS[i].frame_dir)) return i;
    if (size) out[0] = '\0';
    return -1;
}

int resolve_parent(std::string_view path, unsigned where, Beneath* b) {
    b->dir.reset();
    b->leaf[0] = '\0';
    char norm[PATH_MAX_FRAME];
    const int anchor = resolve_name(path, where, norm, sizeof norm);
    if (anchor < 0) return -1;
    std::string_view rel = std::string_view(norm).substr(ANCHORS[anchor].frame_dir.size());
    if (!rel.empty() && rel[0] == '/') rel.remove_prefix(1);
    Fd top(open_anchor(anchor));
    if (!top.ok()) return -1;
    if (rel.empty()) {
        b->dir = static_cast<Fd&&>(top);
        return 0;
    }
    const size_t slash = rel.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
    if (text::buf_copy(b->leaf, leaf) != 0) return -1;
    b->dir.reset(open_dir_beneath(top.get(), dir));
    return b->dir.ok() ? 0 : -1;
}

int resolve_open_file(std::string_view path, unsigned where, FileStat* st) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0 || !b.leaf[0]) return -1;
    // Looked at before it is opened: opening a device or a FIFO can block or act.
    struct stat before;
    if (fstatat(b.dir.get(), b.leaf, &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode) || before.st_nlink != 1)
        return -1;
    Fd fd(file_open_regular_at(b.dir.get(), b.leaf));
    struct stat after;
    // The name may have been swapped meanwhile: only the file looked at is used.
    if (!fd.ok() || fstat(fd.get(), &after) != 0 || !same_file(before, after) ||
        after.st_nlink != 1)
        return -1;
    if (st) *st = file_stat_from(after);
    return fd.release();
}

int resolve_open_dir(std::string_view path, unsigned where) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0) return -1;
    if (!b.leaf[0]) return b.dir.release();
    return dir_open_at(b.dir.get(), b.leaf);
}

int resolve_lstat(std::string_view path, unsigned where, FileStat* st) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0) return -1;
    if (!b.leaf[0]) return fd_stat(b.dir.get(), st);
    return lstat_at(b.dir.get(), b.leaf, st);
}

int resolve_check(std::string_view path, unsigned where) {
    char norm[PATH_MAX_FRAME];
    if (resolve_name(path, where, norm, sizeof norm) < 0) return RESOLVE_REFUSED;
    Beneath b;
    errno = 0;
    if (resolve_parent(norm, where, &b) != 0)
        return errno == ENOENT ? RESOLVE_MISSING : RESOLVE_REFUSED;
    if (!b.leaf[0]) return RESOLVE_FOUND;
    struct stat st;
    if (fstatat(b.dir.get(), b.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? RESOLVE_MISSING : RESOLVE_REFUSED;
    return S_ISLNK(st.st_mode) ? RESOLVE_REFUSED : RESOLVE_FOUND;
}

int resolve_unlink(std::string_view path, unsigned where) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0 || !b.leaf[0]) return -1;
    FileStat st;
    if (lstat_at(b.dir.get(), b.leaf, &st) != 0 || st.is_dir) return -1;
    return unlink_at(b.dir.get(), b.leaf);
}

int resolve_remove_tree(std::string_view path, unsigned where) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0) {
        // Gone with its directory counts as gone; a path that leaves is a failure.
        char norm[PATH_MAX_FRAME];
        return resolve_name(path, where, norm, sizeof norm) < 0 ? -1 : 0;
    }
    if (!b.leaf[0]) return -1; // never the anchor itself
    return remove_tree_at(b.dir.get(), b.leaf);
}

int resolve_rename(std::string_view from, std::string_view to, unsigned where) {
    Beneath a, b;
    if (resolve_parent(from, where, &a) != 0 || resolve_parent(to, where, &b) != 0 || !a.leaf[0] ||
        !b.leaf[0])
        return -1;
    return renameat(a.dir.get(), a.leaf, b.dir.get(), b.leaf) == 0 ? 0 : -1;
}

namespace {

bool same_at(int fd, const Beneath& b) {
    struct stat a, n;
    return b.leaf[0] && fstat(fd, &a) == 0 &&
           fstatat(b.dir.get(), b.leaf, &n, AT_SYMLINK_NOFOLLOW) == 0 && same_file(a, n);
}

} // namespace

bool resolve_same(int fd, std::string_view path, unsigned where) {
    Beneath b;
    return resolve_parent(path, where, &b) == 0 && same_at(fd, b);
}

int resolve_unlink_same(int fd, std::string_view path, unsigned where) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0 || !same_at(fd, b)) return -1;
    return unlink_at(b.dir.get(), b.leaf);
}

bool resolve_uses_openat2() {
    if (g_openat2 < 0) {
        Fd probe(openat2_beneath(AT_FDCWD, "."));
        g_openat2 = probe.ok() || (errno != ENOSYS && errno != EPERM && errno != E2BIG) ? 1 : 0;
    }
    return g_openat2 == 1 && !g_force_walk;
}

void resolve_force_walk(bool walk) {
    g_force_walk = walk;
}

} // namespace platform
