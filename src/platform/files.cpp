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

// Empty means that frame paths are used as host paths. Otherwise it has no trailing slash, so a
// path starting with "/" can be appended directly.
char g_root[PATH_MAX_FRAME];
bool g_root_read = false;

// Reads the environment once. set_frame_root raises the same flag, so a root set explicitly before
// first use is not replaced by the variable.
void root_from_env() {
    if (g_root_read) return;
    g_root_read = true;
    const char* r = getenv("ORVELA_ROOT");
    set_frame_root(r);
}

// Host path into a local buffer; every wrapper below starts with this.
struct HostPath {
    // Holds a usable path only while ok is true; a path that does not fit or cannot be mapped
    // clears ok.
    char p[PATH_MAX_FRAME];
    bool ok;
    explicit HostPath(std::string_view frame) { ok = host_path(frame, p, sizeof p) == 0; }
};

// Each level of a walk keeps descriptors and a stack frame in use, so the depth needs a bound.
constexpr int TREE_MAX_DEPTH = 128; // deeper trees are left as they are, with -1

// A directory that others may write into can hold a link someone planted; one that only
// root (or this process's user) can write into holds only links its owner made.
bool dir_is_trusted(int dirfd) {
    // Mode 0775 or 1777 fails even when root owns the directory, and so does a directory that
    // cannot be examined.
    struct stat st;
    if (fstat(dirfd, &st) != 0) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return st.st_uid == 0 || st.st_uid == geteuid();
}

bool is_link_at(int dirfd, const char* name) {
    struct stat st;
    return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the directory frame_dir ("" = the working directory for relative paths) one
// component at a time from the frame root, which is trusted. A link is followed only
// where it sits in a trusted directory; ".." is never taken. Descriptor or -1.
int open_dir_safely(std::string_view frame_dir, bool absolute) {
    // An absolute path starts at the frame root, or at "/" if none is set; a relative one starts
    // at the working directory.
    const char* start = absolute ? (g_root[0] ? g_root : "/") : ".";
    int cur = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) return -1;
    Fd holder(cur);
    while (!frame_dir.empty()) {
        size_t slash = frame_dir.find('/');
        std::string_view comp = frame_dir.substr(0, slash);
        frame_dir =
            slash == std::string_view::npos ? std::string_view{} : frame_dir.substr(slash + 1);
        // "/orvela/cfg" splits into "", "orvela" and "cfg"; the empty part from the leading slash,
        // or from a doubled one, is skipped.
        if (comp.empty() || comp == ".") continue;
        // Going up could leave the frame root, so the whole path is refused.
        if (comp == "..") return -1;
        char name[256];
        if (text::buf_copy(name, comp) != 0) return -1;
        // With O_NOFOLLOW a link fails as ELOOP or ENOTDIR. ENOTDIR also stands for a plain file,
        // hence the separate link test before the second open, which does follow.
        int next = openat(holder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link_at(holder.get(), name) &&
            dir_is_trusted(holder.get()))
            next = openat(holder.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return -1;
        // Closes the directory just left, so one descriptor is held however long the path is.
        holder.reset(next);
    }
    return holder.release();
}

// Splits a frame path into its directory, opened safely, and its last component.
int open_parent(std::string_view path, Fd* dir, char* leaf, size_t leaf_size) {
    root_from_env();
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const bool absolute = !path.empty() && path[0] == '/';
    size_t slash = path.rfind('/');
    std::string_view parent =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || text::buf_copy(leaf, leaf_size, name) != 0)
        return -1;
    dir->reset(open_dir_safely(parent, absolute));
    return dir->ok() ? 0 : -1;
}

// Reads the flags first so that only O_NONBLOCK changes and the others, such as O_APPEND, stay.
int clear_nonblock(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ? -1 : 0;
}

// Owner and modes given to what the program makes in the data directory.
struct DataOwner {
    bool set = false;
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;     // files
    unsigned dir_mode = 0; // folders
};
DataOwner g_data_owner;

// Exclusive creation in an opened directory, never through a link; a file made in a
// folder of the share user's is the share user's before its descriptor is handed on.
int create_at(int dirfd, const char* leaf, unsigned mode) {
    int fd;
    do fd = openat(dirfd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) share_new_node(dirfd, fd, false);
    return fd;
}

// mkdir of leaf in an opened directory, given to the share user like a new file; 0, 1
// when the name exists, -1.
int mkdir_shared_at(int dirfd, const char* leaf, unsigned mode) {
    if (mkdirat(dirfd, leaf, mode) != 0) return errno == EEXIST ? 1 : -1;
    Fd made(openat(dirfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.ok()) share_new_node(dirfd, made.get(), true);
    return 0;
}

// Removes what holds the name and creates it anew. Another process can take the name between the
// two calls, so EEXIST is tried up to three times; other errors return at once. A directory at the
// name is not removed and gives -1.
int create_fresh_at(int dirfd, const char* leaf, unsigned mode) {
    for (int tries = 0; tries < 3; ++tries) {
        if (unlinkat(dirfd, leaf, 0) != 0 && errno != ENOENT) return -1;
        int fd = create_at(dirfd, leaf, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool in_data_dir(std::string_view path) {
    // The closing slash is part of the test: "/orvela/x" matches, "/orvela" and "/orvela2/x" do
    // not.
    return path.substr(0, 8) == "/orvela/";
}

// Changes one entry of a walked tree, by descriptor: links are never followed and regular
// files with other names elsewhere are left alone. For directories *sub receives a
// descriptor of the very directory changed, to walk on from.
template <typename Fn>
int change_entry(int parent, const char* name, Fn&& fn, Fd* sub) {
    // O_PATH gets hold of the inode without opening it for reading, so a FIFO does not block and a
    // device does not act.
    Fd node(openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // An entry that vanished since it was listed counts as done.
    if (!node.ok()) return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(node.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) return 0;
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return 0;
    int rc = fn(node.get(), st);
    if (S_ISDIR(st.st_mode) && sub)
        sub->reset(openat(node.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return rc;
}

// Calls fn(name) for every entry of an open directory but "." and ".."; -1 when the
// directory cannot be read or any call gave -1.
template <typename Fn>
int for_each_entry(int dirfd, Fn&& fn) {
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller keeps its
    // own. Both share one read position: the directory must be freshly opened, or the listing
    // starts where the last one ended.
    int dup_fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return -1;
    DIR* d = fdopendir(dup_fd);
    if (!d) {
        close(dup_fd);
        return -1;
    }
    int rc = 0;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // A failure is remembered but the remaining entries are still visited.
        if (fn(static_cast<const char*>(e->d_name)) != 0) rc = -1;
    }
    closedir(d);
    return rc;
}

// The entry itself is changed first, then what lies below it. sub is open only for a directory, so
// other entries end the recursion.
template <typename Fn>
int walk_dir(int dirfd, Fn& fn, int depth) {
    if (depth > TREE_MAX_DEPTH) return -1;
    return for_each_entry(dirfd, [&](const char* name) {
        Fd sub;
        int rc = change_entry(dirfd, name, fn, &sub);
        if (sub.ok() && walk_dir(sub.get(), fn, depth + 1) != 0) rc = -1;
        return rc;
    });
}

// Applies fn to path and, for a real directory, to everything below it.
template <typename Fn>
int walk_tree(std::string_view path, Fn&& fn) {
    Fd dir;
    char leaf[256];
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return -1;
    Fd sub;
    int rc = change_entry(dir.get(), leaf, fn, &sub);
    if (sub.ok() && walk_dir(sub.get(), fn, 1) != 0) rc = -1;
    return rc;
}

// chmod of a node held by an O_PATH descriptor: through its /proc link, which names that
// very inode, so a name swapped meanwhile changes nothing else.
int chmod_node(int node, unsigned mode) {
    // fchmod refuses an O_PATH descriptor, hence the detour by name; it needs /proc to be mounted.
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", node);
    return chmod(proc, mode) == 0 ? 0 : -1;
}

int remove_dir_contents(int dirfd, int depth) {
    if (depth > TREE_MAX_DEPTH) return -1;
    return for_each_entry(dirfd, [&](const char* name) {
        // Unlinking is tried first, which removes files and links without asking for their type.
        // For a directory Linux answers EISDIR and POSIX allows EPERM, so both lead on to the
        // recursive part.
        if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
        if (errno != EISDIR && errno != EPERM) return -1;
        int rc = 0;
        // O_NOFOLLOW makes this fail if the name has become a link since, so nothing outside the
        // tree is emptied.
        Fd sub(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok() || remove_dir_contents(sub.get(), depth + 1) != 0) rc = -1;
        sub.reset();
        if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) rc = -1;
        return rc;
    });
}

} // namespace

// The self test matters: release followed by reset on the same object would otherwise do needless
// work on its own descriptor.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}
Fd::~Fd() {
    reset();
}
// Hands ownership to the caller, who must close the descriptor; the object is then empty and its
// destructor does nothing.
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}
// Closes the old descriptor before storing the new one, so passing the number already held would
// leave it closed.
void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

// Null, "" and "/" all mean no root. Trailing slashes are dropped: "/srv/frame/" is kept as
// "/srv/frame".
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
    // Below zero is failure, zero leaves the path as it is, above zero puts the mapped path in its
    // place. frame_path then points into mapped, which must live until the copy below.
    const int m = media_map_path(frame_path, mapped, sizeof mapped);
    if (m < 0) return -1;
    if (m > 0) frame_path = mapped;
    // Only absolute paths get the root: with "/srv/frame" set, "/dev/input" becomes
    // "/srv/frame/dev/input", while a relative path passes unchanged.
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
    // With OPEN_CREATE a link as the last component makes the open fail; links in earlier
    // components are still followed.
    if (flags & OPEN_CREATE) f |= O_CREAT | O_NOFOLLOW;
    if (flags & OPEN_TRUNCATE) f |= O_TRUNC;
    if (flags & OPEN_APPEND) f |= O_APPEND;
    if (flags & OPEN_EXCLUSIVE) f |= O_EXCL;
    int fd;
    do fd = open(h.p, f, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Repeats a read that a signal interrupted. The count may be below size; 0 is the end of the data.
long fd_read(int fd, void* buf, size_t size) {
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

// Goes on after short writes until n bytes are out. After -1 some of the data may already be
// written, and how much is not reported.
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

int flush_fsync_system(int fd) {
    int rc;
    do rc = fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

// 0 renamed, 1 the target name is taken (only with noreplace), -1 failed.
int flush_rename_system(int from_dir, const char* from, int to_dir, const char* to,
                        bool noreplace) {
    if (!noreplace) return renameat(from_dir, from, to_dir, to) == 0 ? 0 : -1;
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return 1;
    // EINVAL and ENOSYS mean that the flag or the call is not supported; other errors are real
    // failures and get no second attempt.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails just the same when the
    // name is taken, and leaves the temporary name to remove.
    if (linkat(from_dir, from, to_dir, to, 0) != 0) return errno == EEXIST ? 1 : -1;
    unlinkat(from_dir, from, 0);
    return 0;
}

int flush_syncfs_system(int fd) {
    return syncfs(fd) == 0 ? 0 : -1;
}

// fd_fsync and replace_commit make their calls through this table, so changing an entry changes
// what they do.
FlushIo flush_io = {flush_fsync_system, flush_rename_system, flush_syncfs_system};

int fd_fsync(int fd) {
    return flush_io.fsync(fd);
}

int fd_stat(int fd, FileStat* st) {
    struct stat s;
    if (fstat(fd, &s) != 0) return -1;
    *st = file_stat_from(s);
    return 0;
}

// whence 0 counts from the start, 1 from the current position, any other value from the end.
long fd_seek(int fd, long offset, int whence) {
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = lseek(fd, offset, w);
    return r < 0 ? -1 : static_cast<long>(r);
}

// Collects short reads, so a count below size means that the data ended, not that more is waiting.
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

// pread leaves the descriptor's position alone, so this can be mixed with sequential reads. Each
// pass asks from offset plus what it already has.
long fd_read_at(int fd, void* buf, size_t size, long offset) {
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, p + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

// Gives the bytes read. No terminator is added, and a file longer than size is cut without an
// error.
long file_read(std::string_view path, char* buf, size_t size) {
    Fd fd(file_open(path, OPEN_READ));
    if (!fd.ok()) return -1;
    return fd_read_full(fd.get(), buf, size);
}

// The old file stays in place until the rename in replace_commit, so a failed write leaves it as
// it was.
int file_write_atomic(std::string_view path, const void* data, size_t len, unsigned mode) {
    Replacement r;
    if (replace_begin(path, &r, mode) != 0) return -1;
    if (fd_write_all(r.fd.get(), data, len) < 0) {
        replace_abort(&r);
        return -1;
    }
    return replace_commit(&r, true);
}

int file_append(std::string_view path, const void* data, size_t len) {
    Fd dir;
    char leaf[256];
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return -1;
    // Made exclusively when missing, so that a new one can be given to the share user.
    constexpr int FLAGS = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd fd(openat(dir.get(), leaf, FLAGS | O_CREAT | O_EXCL, 0666));
    if (fd.ok())
        share_new_node(dir.get(), fd.get(), false);
    else if (errno == EEXIST)
        fd.reset(openat(dir.get(), leaf, FLAGS));
    // An append cannot be exclusive: the name is opened as it is, but never through a link
    // (O_NOFOLLOW) and never when it is a second name of a file elsewhere (a hard link).
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return -1;
    if (fd_write_all(fd.get(), data, len) >= 0) return 0;
    // A part written before the disk filled would leave a cut line: take it back.
    if (ftruncate(fd.get(), st.st_size) != 0) return -1;
    return -1;
}

int file_open_regular(std::string_view path, FileStat* st) {
    HostPath h(path);
    struct stat s;
    // A FIFO or a device is never opened at all: opening one can block or act.
    if (!h.ok || stat(h.p, &s) != 0 || !S_ISREG(s.st_mode)) return -1;
    int fd;
    do fd = open(h.p, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    Fd holder(fd);
    // Checked again on the open descriptor, since the name may have changed after stat. O_NONBLOCK
    // served only the open and is cleared, so callers get an ordinary blocking descriptor.
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || clear_nonblock(fd) != 0) return -1;
    if (st) *st = file_stat_from(s);
    return holder.release();
}

// Accepts only a regular file that the effective user owns and that has a single name; anything
// else gives -1 with the descriptor closed.
int file_open_own(std::string_view path) {
    Fd dir;
    char leaf[256];
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return -1;
    Fd fd(openat(dir.get(), leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat s;
    if (!fd.ok() || fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != geteuid() ||
        s.st_nlink != 1 || clear_nonblock(fd.get()) != 0)
        return -1;
    return fd.release();
}

int file_create_exclusive(std::string_view path, unsigned mode) {
    Fd dir;
    char leaf[256];
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return -1;
    return create_at(dir.get(), leaf, mode);
}

// Unlike file_create_exclusive, an existing file at the name is removed first, so the result is a
// new inode and not the old one emptied.
int file_create_fresh(std::string_view path, unsigned mode) {
    Fd dir;
    char leaf[256];
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return -1;
    return create_fresh_at(dir.get(), leaf, mode);
}

// The temporary file lies in the target's own directory, so the later rename stays inside one file
// system. Without temp_leaf, "a.cfg" is written as "a.cfg.new"; a leftover of that name is removed
// first.
int replace_begin(std::string_view path, Replacement* r, unsigned mode,
                  std::string_view temp_leaf) {
    r->fd.reset();
    if (open_parent(path, &r->dir, r->leaf, sizeof r->leaf) != 0) return -1;
    // The conditional binds more loosely than ||, so the slash test belongs to the temp_leaf
    // branch alone.
    if (temp_leaf.empty() ? text::buf_format(r->temp, sizeof r->temp, "%s.new", r->leaf) != 0
                          : text::buf_copy(r->temp, temp_leaf) != 0 ||
                                temp_leaf.find('/') != std::string_view::npos)
        return -1;
    r->fd.reset(create_fresh_at(r->dir.get(), r->temp, mode));
    if (!r->fd.ok()) return -1;
    // Remembered so that commit can tell a new file in the data directory.
    r->in_data_dir = in_data_dir(path);
    return 0;
}

int replace_begin_at(int dir, const char* leaf, Replacement* r, unsigned mode,
                     std::string_view temp_leaf) {
    r->fd.reset();
    // Works on a duplicate, so the caller keeps its own descriptor and may close it before the
    // commit.
    r->dir.reset(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!r->dir.ok() || text::buf_copy(r->leaf, leaf) != 0 || !r->leaf[0] ||
        std::strchr(r->leaf, '/') ||
        (temp_leaf.empty() ? text::buf_format(r->temp, sizeof r->temp, "%s.new", r->leaf) != 0
                           : text::buf_copy(r->temp, temp_leaf) != 0 ||
                                 temp_leaf.find('/') != std::string_view::npos)) {
        r->dir.reset();
        return -1;
    }
    r->fd.reset(create_fresh_at(r->dir.get(), r->temp, mode));
    if (!r->fd.ok()) return -1;
    // There is no path to test here, so the file is treated as one in the data directory.
    r->in_data_dir = true;
    return 0;
}

int replace_commit(Replacement* r, bool flush, bool keep_owner) {
    // Covers a begin that failed and a replacement already committed or aborted.
    if (!r->fd.ok()) return -1;
    struct stat old;
    int rc = 0;
    if (!keep_owner) {
        // the new file keeps the mode it was made with
    } else if (fstatat(r->dir.get(), r->leaf, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(old.st_mode)) {
        // chown first: it clears set-id bits that the mode then sets back, as the old had.
        if (fchown(r->fd.get(), old.st_uid, old.st_gid) != 0 && geteuid() == 0) rc = -1;
        if (fchmod(r->fd.get(), old.st_mode & 07777) != 0) rc = -1;
    } else if (r->in_data_dir && g_data_owner.set) {
        if (fchown(r->fd.get(), g_data_owner.uid, g_data_owner.gid) != 0 && geteuid() == 0) rc = -1;
        if (fchmod(r->fd.get(), g_data_owner.mode) != 0) rc = -1;
    }
    // The contents reach the disk before the rename, so after a power cut the name does not lead
    // to a file whose data was never written.
    if (rc == 0 && flush && fd_fsync(r->fd.get()) != 0) rc = -1;
    r->fd.reset();
    if (rc == 0 && flush_io.rename(r->dir.get(), r->temp, r->dir.get(), r->leaf, false) != 0)
        rc = -1;
    if (rc != 0) {
        // On failure only the temporary name is removed; the old file is untouched.
        unlinkat(r->dir.get(), r->temp, 0);
    } else if (flush) {
        fd_fsync(r->dir.get()); // the rename itself survives a power cut
    }
    r->dir.reset();
    return rc;
}

// Does nothing to the files after a commit, because that closed r->fd; the temporary name is
// removed only while a replacement is open.
void replace_abort(Replacement* r) {
    if (r->fd.ok()) {
        r->fd.reset();
        unlinkat(r->dir.get(), r->temp, 0);
    }
    r->dir.reset();
}

void set_data_dir_owner(const char* user, const char* group, unsigned mode, unsigned dir_mode) {
    const passwd* pw = getpwnam(user);
    const struct group* gr = getgrnam(group);
    g_data_owner.set = pw && gr;
    if (!g_data_owner.set) return;
    g_data_owner.uid = pw->pw_uid;
    g_data_owner.gid = gr->gr_gid;
    g_data_owner.mode = mode & 0777;
    g_data_owner.dir_mode = (dir_mode ? dir_mode : mode) & 0777;
}

int share_new_node(int dirfd, int node, bool is_dir) {
    if (!g_data_owner.set) return 0;
    struct stat parent;
    if (fstat(dirfd, &parent) != 0 || parent.st_uid != g_data_owner.uid) return 0;
    // chown first: it would clear set-id bits the mode sets (it sets none).
    int rc = fchown(node, g_data_owner.uid, g_data_owner.gid) == 0 ? 0 : -1;
    if (fchmod(node, is_dir ? g_data_owner.dir_mode : g_data_owner.mode) != 0) rc = -1;
    return rc;
}

bool share_owns(int fd) {
    struct stat st;
    return g_data_owner.set && fstat(fd, &st) == 0 && st.st_uid == g_data_owner.uid;
}

unsigned share_file_mode() {
    return g_data_owner.mode;
}

// Looks at the entry itself, so a link counts as existing even when its target is gone.
bool file_exists(std::string_view path) {
    HostPath h(path);
    struct stat s;
    return h.ok && lstat(h.p, &s) == 0;
}

FileStat file_stat_from(const struct stat& s) {
    FileStat f;
    // Widened before multiplying so that the product has 64 bits: 2 s and 5 ns give 2000000005.
    f.mtime_ns = static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    f.size = s.st_size;
    f.mode = s.st_mode;
    f.is_dir = S_ISDIR(s.st_mode);
    f.is_reg = S_ISREG(s.st_mode);
    f.is_link = S_ISLNK(s.st_mode); // only lstat sees a link
    f.device = static_cast<uint64_t>(s.st_dev);
    f.inode = static_cast<uint64_t>(s.st_ino);
    return f;
}

int file_stat(std::string_view path, FileStat* st) {
    HostPath h(path);
    struct stat s;
    if (!h.ok || stat(h.p, &s) != 0) return -1;
    *st = file_stat_from(s);
    return 0;
}

int file_lstat(std::string_view path, FileStat* st) {
    HostPath h(path);
    struct stat s;
    if (!h.ok || lstat(h.p, &s) != 0) return -1;
    *st = file_stat_from(s);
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
    Fd dir;
    char leaf[256];
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return -1;
    return mkdir_shared_at(dir.get(), leaf, mode) == 0 ? 0 : -1;
}

int file_mkdirs(std::string_view path, unsigned mode) {
    HostPath h(path);
    if (!h.ok) return -1;
    // Each missing folder on the way is made in its parent as file_mkdir makes it.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string_view part = path.substr(0, i);
        if (part.back() == '/') continue;
        struct stat s;
        char ph[PATH_MAX_FRAME];
        if (host_path(part, ph, sizeof ph) != 0) return -1;
        if (stat(ph, &s) == 0) continue;
        Fd dir;
        char leaf[256];
        if (open_parent(part, &dir, leaf, sizeof leaf) != 0 ||
            mkdir_shared_at(dir.get(), leaf, mode) < 0)
            return -1;
    }
    struct stat s;
    return stat(h.p, &s) == 0 && S_ISDIR(s.st_mode) ? 0 : -1;
}

int file_rmdir(std::string_view path) {
    HostPath h(path);
    return h.ok && rmdir(h.p) == 0 ? 0 : -1;
}

int file_remove_tree(std::string_view path) {
    Fd dir;
    char leaf[256];
    // A parent that cannot be opened is success when nothing is found at the path, so removing an
    // absent tree gives 0.
    if (open_parent(path, &dir, leaf, sizeof leaf) != 0) return file_exists(path) ? -1 : 0;
    return remove_tree_at(dir.get(), leaf);
}

// A link is unlinked itself and its target left alone. For a directory the contents go first, and
// its own removal is tried even if some entry failed.
int remove_tree_at(int dirfd, const char* leaf) {
    if (unlinkat(dirfd, leaf, 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return -1;
    Fd sub(openat(dirfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.ok()) return -1;
    int rc = remove_dir_contents(sub.get(), 1);
    sub.reset();
    if (unlinkat(dirfd, leaf, AT_REMOVEDIR) != 0 && errno != ENOENT) rc = -1;
    return rc;
}

int file_chmod_tree(std::string_view path, unsigned mode) {
    return walk_tree(path, [mode](int node, const struct stat&) { return chmod_node(node, mode); });
}

// Picks the mode by type, so directories can keep the search bit that files should not have: 0755
// with 0644, for example.
int file_chmod_tree(std::string_view path, unsigned dir_mode, unsigned file_mode) {
    return walk_tree(path, [dir_mode, file_mode](int node, const struct stat& st) {
        return chmod_node(node, S_ISDIR(st.st_mode) ? dir_mode : file_mode);
    });
}

bool frame_is_host_profile() {
    return file_exists(HOST_PROFILE_MARK);
}

int file_chown_tree(std::string_view path, const char* user, const char* group_name) {
    const passwd* pw = getpwnam(user);
    const struct group* gr = getgrnam(group_name);
    // Both names are looked up before the walk, so an unknown one changes nothing.
    if (!pw || !gr) return -1;
    uid_t uid = pw->pw_uid;
    gid_t gid = gr->gr_gid;
    return walk_tree(path, [uid, gid](int node, const struct stat&) {
        // The empty name with AT_EMPTY_PATH means the descriptor's own inode and, unlike fchown,
        // works on an O_PATH descriptor.
        return fchownat(node, "", uid, gid, AT_EMPTY_PATH) == 0 ? 0 : -1;
    });
}

int file_sync() {
    sync();
    return 0;
}

// Gives the number of entries passed to cb. The entry handed over is reused storage of this loop,
// so cb must copy what it wants to keep.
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
        struct stat st;
        // An entry that vanished since it was read is still passed on and counted, with its type
        // flags as DirEntry{} sets them.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
