#include "platform/resolve.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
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

// Links followed on one resolution, the kernel's own bound for a path.
constexpr int LINKS_MAX = 40;
constexpr size_t LINK_TARGET_MAX = 4096;

// The share user, whose reading rights decide whether a file with a second name is read.
struct ShareUser {
    bool known = false;
    uid_t uid = 0;
    gid_t groups[64] = {};
    int ngroups = 0;
};
ShareUser g_share;

thread_local const char* g_refusal = nullptr; // why this thread's last resolution refused

void refuse(const char* why, int err = EACCES) {
    g_refusal = why;
    errno = err;
}

// A file with a second name may be a file from elsewhere linked in; it is read only when
// the share user could read it anyway (so the frame shows nothing the share's user could
// not already see). With protected hard links, as Debian sets them, nobody can link a
// file he neither owns nor may read and write.
bool share_could_read(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1 || (st.st_mode & S_IROTH)) return true;
    if (!g_share.known) return false;
    if (st.st_uid == g_share.uid) return true;
    if (st.st_mode & S_IRGRP)
        for (int i = 0; i < g_share.ngroups; ++i)
            if (g_share.groups[i] == st.st_gid) return true;
    return false;
}

constexpr const char* WHY_LINK = "a link";
constexpr const char* WHY_SECOND_NAME = "a second name of a file the share user cannot read";
constexpr const char* WHY_OUTSIDE = "outside the data directory";

// Links the resolver follows: on the Debian host profile, where the share writes as its
// own user, a link owned by root (the machine's administrator linked, say, a photo
// library into the data directory); anyone else's never (nor can the share user link one
// of root's links into the share: protected hard links forbid it). A frame's own image,
// where everything is root's, follows none.
bool link_followed(const struct stat& st) {
    return S_ISLNK(st.st_mode) && st.st_uid == 0 && frame_is_host_profile();
}

// The target of the link name in dir when the resolver follows it; false (with errno and
// the refusal set) otherwise. *links counts the links followed so far.
bool followed_target(int dir, const char* name, char* out, size_t size, int* links) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (!link_followed(st)) {
        refuse(WHY_LINK, ELOOP);
        return false;
    }
    if (++*links > LINKS_MAX) {
        refuse(WHY_LINK, ELOOP);
        return false;
    }
    const ssize_t n = readlinkat(dir, name, out, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        refuse(WHY_LINK, ELOOP);
        return false;
    }
    out[n] = '\0';
    return true;
}

int walk_dirs(int start, std::string_view rel, bool in_target, int* links);

// The directory a followed link's target names, from dir where the link stands (an
// absolute target starts at the machine's root, as the kernel would take it).
int open_target_dir(int dir, std::string_view target, int* links) {
    if (!target.empty() && target[0] == '/') {
        Fd top(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.ok()) return -1;
        return walk_dirs(top.get(), target.substr(1), true, links);
    }
    return walk_dirs(dir, target, true, links);
}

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

// One component at a time, none of them "..", and no link but those the resolver
// follows (whose targets are walked the same way; ".." is taken there as it stands, as
// the administrator wrote it).
int walk_dirs(int start, std::string_view rel, bool in_target, int* links) {
    Fd cur(fd_dup(start));
    while (cur.ok() && !rel.empty()) {
        const size_t slash = rel.find('/');
        const std::string_view comp = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (!in_target) return -1;
            cur.reset(openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            continue;
        }
        char name[256];
        if (text::buf_copy(name, comp) != 0) return -1;
        Fd next(dir_open_at(cur.get(), name));
        if (!next.ok() && (errno == ELOOP || errno == ENOTDIR)) {
            char target[LINK_TARGET_MAX];
            if (!followed_target(cur.get(), name, target, sizeof target, links)) return -1;
            next.reset(open_target_dir(cur.get(), target, links));
        }
        cur = static_cast<Fd&&>(next);
    }
    return cur.release();
}

int walk_beneath(int anchor_fd, std::string_view rel) {
    int links = 0;
    return walk_dirs(anchor_fd, rel, false, &links);
}

// The directory rel (relative, normalised, "" for the anchor) beneath anchor_fd.
int open_dir_beneath(int anchor_fd, std::string_view rel) {
    if (rel.empty()) return fd_dup(anchor_fd);
    if (!g_force_walk && g_openat2 != 0) {
        char r[PATH_MAX_FRAME];
        if (text::buf_copy(r, rel) != 0) return -1;
        const int fd = openat2_beneath(anchor_fd, r);
        // A link on the way (ELOOP), or as the last name (ENOTDIR): the walk follows it
        // when it is one the resolver follows.
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            g_openat2 = 1;
            return walk_beneath(anchor_fd, rel);
        }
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

namespace {

// When the leaf of b is a link the resolver follows, b becomes the directory its target
// lies in and the target's own name, link after link; 0, or -1 (b emptied) when a link
// there is not followed or its target cannot be reached. A target that ends in "." or
// ".." names no leaf and is not taken.
int follow_leaf(Beneath* b) {
    int links = 0;
    for (;;) {
        struct stat st;
        if (fstatat(b->dir.get(), b->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            return 0; // missing or no link: the caller sees what is there
        char target[LINK_TARGET_MAX];
        if (!followed_target(b->dir.get(), b->leaf, target, sizeof target, &links)) return -1;
        std::string_view t = target;
        while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
        const size_t slash = t.rfind('/');
        const std::string_view leaf = slash == std::string_view::npos ? t : t.substr(slash + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") {
            refuse(WHY_LINK, ELOOP);
            return -1;
        }
        Fd dir;
        if (slash == std::string_view::npos)
            dir.reset(fd_dup(b->dir.get()));
        else
            dir.reset(open_target_dir(b->dir.get(),
                                      slash == 0 ? t.substr(0, 1) : t.substr(0, slash), &links));
        if (!dir.ok() || text::buf_copy(b->leaf, leaf) != 0) return -1;
        b->dir = static_cast<Fd&&>(dir);
    }
}

int resolve_parent_leaf(std::string_view path, unsigned where, Beneath* b) {
    if (resolve_parent(path, where, b) != 0) return -1;
    if (b->leaf[0] && follow_leaf(b) != 0) {
        const int why = errno; // for resolve_check: missing or refused
        b->dir.reset();
        b->leaf[0] = '\0';
        errno = why;
        return -1;
    }
    return 0;
}

} // namespace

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
    if (resolve_parent_leaf(path, where, &b) != 0 || !b.leaf[0]) return -1;
    // Looked at before it is opened: opening a device or a FIFO can block or act.
    struct stat before;
    if (fstatat(b.dir.get(), b.leaf, &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode) || !share_could_read(before))
        return -1;
    Fd fd(file_open_regular_at(b.dir.get(), b.leaf));
    struct stat after;
    // The name may have been swapped meanwhile: only the file looked at is used.
    if (!fd.ok() || fstat(fd.get(), &after) != 0 || !same_file(before, after) ||
        !share_could_read(after))
        return -1;
    if (st) *st = file_stat_from(after);
    return fd.release();
}

int resolve_open_dir(std::string_view path, unsigned where) {
    Beneath b;
    if (resolve_parent_leaf(path, where, &b) != 0) return -1;
    if (!b.leaf[0]) return b.dir.release();
    return dir_open_at(b.dir.get(), b.leaf);
}

int resolve_lstat(std::string_view path, unsigned where, FileStat* st) {
    Beneath b;
    if (resolve_parent(path, where, &b) != 0) return -1;
    if (!b.leaf[0]) return fd_stat(b.dir.get(), st);
    return lstat_at(b.dir.get(), b.leaf, st);
}

int resolve_stat(std::string_view path, unsigned where, FileStat* st) {
    Beneath b;
    if (resolve_parent_leaf(path, where, &b) != 0) return -1;
    if (!b.leaf[0]) return fd_stat(b.dir.get(), st);
    struct stat s;
    if (fstatat(b.dir.get(), b.leaf, &s, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    *st = file_stat_from(s);
    return 0;
}

int resolve_check(std::string_view path, unsigned where, const char** why) {
    if (why) *why = nullptr;
    char norm[PATH_MAX_FRAME];
    if (resolve_name(path, where, norm, sizeof norm) < 0) {
        if (why) *why = WHY_OUTSIDE;
        return RESOLVE_REFUSED;
    }
    Beneath b;
    errno = 0;
    g_refusal = nullptr;
    auto refused = [&] {
        if (why) *why = g_refusal ? g_refusal : WHY_LINK;
        return RESOLVE_REFUSED;
    };
    if (resolve_parent_leaf(norm, where, &b) != 0)
        return errno == ENOENT ? RESOLVE_MISSING : refused();
    if (!b.leaf[0]) return RESOLVE_FOUND;
    struct stat st;
    if (fstatat(b.dir.get(), b.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? RESOLVE_MISSING : refused();
    if (S_ISLNK(st.st_mode)) {
        g_refusal = WHY_LINK;
        return refused();
    }
    if (!share_could_read(st)) {
        g_refusal = WHY_SECOND_NAME;
        return refused();
    }
    return RESOLVE_FOUND;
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

void resolve_share_user(const char* user) {
    g_share = ShareUser{};
    const passwd* pw = user ? getpwnam(user) : nullptr;
    if (!pw) return;
    int n = static_cast<int>(std::size(g_share.groups));
    if (getgrouplist(pw->pw_name, pw->pw_gid, g_share.groups, &n) < 0) {
        n = 1; // more groups than kept: the account's own group at least
        g_share.groups[0] = pw->pw_gid;
    }
    g_share.uid = pw->pw_uid;
    g_share.ngroups = n;
    g_share.known = true;
}

void resolve_share_ids(long uid, long gid) {
    g_share = ShareUser{};
    if (uid < 0) return;
    g_share.uid = static_cast<uid_t>(uid);
    g_share.groups[0] = static_cast<gid_t>(gid);
    g_share.ngroups = 1;
    g_share.known = true;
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
