// The frame root and the file API on frame paths.
//
// All code outside platform/ names files by their frame paths ("/orvela/ovos.ini",
// "/dev/lircd"), exactly as a frame sees them. This module maps a frame path to a host
// path under ORVELA_ROOT (unset or "/" on a real frame) and is the only place that
// calls open, stat, opendir, mkdir, unlink, rename and their kin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

struct stat;

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr int PATH_MAX_FRAME = 1024; // longest host path the API builds

// What the system needs of a file's status: the rest of struct stat stays here.
struct FileStat {
    int64_t mtime_ns = 0; // modification time, nanoseconds since the epoch
    int64_t size = 0;
    uint32_t mode = 0; // permission bits and type bits as stat gives them
    bool is_dir = false;
    bool is_reg = false;
    bool is_link = false; // only from calls that do not follow a link (file_lstat, lstat_at)
    uint64_t device = 0;  // with inode: which file it is, whatever its names
    uint64_t inode = 0;
};

// An open descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Flags for file_open, independent of <fcntl.h>.
enum OpenFlags : unsigned {
    OPEN_READ = 1,
    OPEN_WRITE = 2,
    OPEN_CREATE = 4,   // create when missing (never through a final link): for tools writing
                       // where their user says; the frame creates beside others' files
                       // only exclusively (file_create_at, replace_begin_at, file_write_atomic)
    OPEN_TRUNCATE = 8, // empty it
    OPEN_APPEND = 16,
    OPEN_EXCLUSIVE = 32, // fail when it exists
};

// ---- the frame root --------------------------------------------------------

// The host directory that stands for the frame's "/", without a trailing slash ("" on a
// real frame). Read once from ORVELA_ROOT.
const char* frame_root();
// Writes the host path of a frame path into out; -1 when it does not fit (never cut).
// Relative paths are taken as they are (relative to the working directory).
int host_path(std::string_view frame_path, char* out, size_t size);
// For tests: point the root elsewhere (nullptr or "" = real "/").
void set_frame_root(const char* host_dir);

// ---- files -----------------------------------------------------------------

// Opens a frame path; returns the descriptor or -1. Descriptors are close-on-exec.
// Creating through this never follows a link in the last component (O_NOFOLLOW); files in
// directories that others write into are better made with the functions below.
int file_open(std::string_view path, unsigned flags, unsigned mode = 0666);
// Reads up to size bytes from the start of a file; returns bytes read or -1.
long file_read(std::string_view path, char* buf, size_t size);
// Replaces a file's contents so that a power cut leaves the old or the new contents,
// never a mixture: written beside it ("NAME.new", made exclusively), flushed, renamed into
// place. The new file takes the mode and owner of the one it replaces; a new file takes
// `mode`, or in the data directory those the boot gives its content. 0 or -1.
int file_write_atomic(std::string_view path, const void* data, size_t len, unsigned mode = 0666);
// Appends bytes to a file, creating it (never through a link, never to a file with a
// second name); 0 or -1. The bytes go in whole or not at all: a write cut short (a full
// disk) is taken back.
int file_append(std::string_view path, const void* data, size_t len);

// ---- files in directories that others write into ------------------------------
//
// The program runs as root beside /orvela and /tmp, where others can plant links and
// files. These functions reach a file's directory one component at a time and never
// follow a link that sits in a directory writable by others; the last component is never
// followed at all.

// Opens an outside file (a script, a picture, a sound, a drop file) for reading without
// ever blocking on a FIFO or a device: only a regular file is returned, in blocking mode.
// st (optional) receives its status. Descriptor or -1.
int file_open_regular(std::string_view path, FileStat* st = nullptr);
// Opens a file the program itself made in a shared directory (a parsed script in /tmp):
// a regular file, owned by this process's user, with one link, not through a link.
int file_open_own(std::string_view path);
// Creates a new file for writing, exclusively: fails when anything exists at path. fd or -1.
int file_create_exclusive(std::string_view path, unsigned mode = 0600);
// Creates path afresh for writing: whatever sits at the name (a stale file, a planted link)
// is removed first, never followed. fd or -1.
int file_create_fresh(std::string_view path, unsigned mode = 0600);

// A file being replaced: written under NAME.new, renamed over NAME by replace_commit.
struct Replacement {
    Fd fd;  // write the new contents here
    Fd dir; // the directory both names are in
    char leaf[256] = "";
    char temp[264] = "";
    bool in_data_dir = false;
};
// Starts replacing path; the new file is made under temp_leaf in the same directory
// (NAME.new when empty). 0 or -1.
int replace_begin(std::string_view path, Replacement* r, unsigned mode = 0666,
                  std::string_view temp_leaf = {});
// The same for the name leaf inside the open directory dir (a resolver's Beneath in the
// data directory); dir stays the caller's. 0 or -1.
int replace_begin_at(int dir, const char* leaf, Replacement* r, unsigned mode = 0666,
                     std::string_view temp_leaf = {});
// Gives the new file the old one's mode and owner (see file_write_atomic) unless
// keep_owner is false (the program's own files in /tmp, where the old one may be a file
// someone planted), flushes it when flush is set, and renames it into place; 0, or -1
// with the old file untouched.
int replace_commit(Replacement* r, bool flush = true, bool keep_owner = true);
// Drops the new file; the old one stays.
void replace_abort(Replacement* r);

// Owner and modes that new files and folders in the data directory get (the boot's
// chmod and chown of /orvela; dir_mode 0: folders get mode too); the boot sets them,
// nothing is changed until then.
void set_data_dir_owner(const char* user, const char* group, unsigned mode, unsigned dir_mode = 0);
// Gives a node the program has just made inside dirfd (node: its open descriptor) to the
// share user, with the share's mode for a file or a folder, when dirfd is a folder of the
// share user's (the data directory and every folder in it): so what the frame makes in
// the share is writable over SMB and FTP from the moment its name exists. Every creating
// call of this module and of dirfd.h does it. 0, or -1 when it could not be given.
int share_new_node(int dirfd, int node, bool is_dir);
// Whether the file open on fd belongs to the share user; the share's file mode.
bool share_owns(int fd);
unsigned share_file_mode();
bool file_exists(std::string_view path);
int file_stat(std::string_view path, FileStat* st);  // follows links
int file_lstat(std::string_view path, FileStat* st); // does not
// The record of what stat, lstat or fstat gave (for the platform's own descriptor calls).
FileStat file_stat_from(const struct stat& s);
int file_unlink(std::string_view path); // 0, or -1 (missing counts as -1)
int file_rename(std::string_view from, std::string_view to);
int file_mkdir(std::string_view path, unsigned mode = 0777);
int file_mkdirs(std::string_view path, unsigned mode = 0777); // mkdir -p
int file_rmdir(std::string_view path);
// rm -rf: removes a file or a tree, never following symbolic links; 0 when gone.
int file_remove_tree(std::string_view path);
// The same for the name leaf inside the open directory dirfd.
int remove_tree_at(int dirfd, const char* leaf);
// chmod -R / chown -R by descriptor: never following a link, never leaving the tree even
// when a directory is swapped for a link during the walk, and leaving regular files with
// more than one link alone (their other names may be outside). Owner and group are
// looked up by name.
int file_chmod_tree(std::string_view path, unsigned mode);
// The same with one mode for directories and one for everything else.
int file_chmod_tree(std::string_view path, unsigned dir_mode, unsigned file_mode);
// True when the frame root is a host's frame profile (the Debian package's, which holds
// the profile's shared library) rather than a frame's own image: other accounts may
// share such a machine.
bool frame_is_host_profile();
constexpr const char* HOST_PROFILE_MARK = "/usr/lib/orvela-profile/common";
int file_chown_tree(std::string_view path, const char* user, const char* group);
int file_sync(); // sync(2)

// Descriptor-level helpers for modules that stream a file.
long fd_read(int fd, void* buf, size_t size);         // one read(2); -1 on error, EINTR retried
long fd_read_full(int fd, void* buf, size_t size);    // until size bytes or the end; -1 on error
long fd_write_all(int fd, const void* buf, size_t n); // all of it or -1
int fd_fsync(int fd); // through flush_io: a file's or a directory's descriptor
int fd_stat(int fd, FileStat* st);
long fd_seek(int fd, long offset, int whence); // whence 0 = start, 1 = current, 2 = end
// pread until size bytes or the end, at offset; bytes read or -1.
long fd_read_at(int fd, void* buf, size_t size, long offset);

// ---- flushes -------------------------------------------------------------------
//
// What makes a written file last through a power cut: the flush of its descriptor, the
// rename that gives it its name, the flush of its directory, or one flush of the whole
// file system for many files at once. No test can see a missing flush (a killed process
// keeps the page cache), so every whole-file writer calls them through this record, and
// tests put recording ones in to check their order.
int flush_fsync_system(int fd);
int flush_rename_system(int from_dir, const char* from, int to_dir, const char* to, bool noreplace);
int flush_syncfs_system(int fd);
struct FlushIo {
    int (*fsync)(int fd); // 0 or -1
    // renameat; with noreplace only when to does not exist: 0, 1 when it exists, -1.
    int (*rename)(int from_dir, const char* from, int to_dir, const char* to, bool noreplace);
    // syncfs of the file system that holds fd: 0 or -1.
    int (*syncfs)(int fd) = flush_syncfs_system;
};
// The system's calls until a test changes them.
extern FlushIo flush_io;

// ---- directories -------------------------------------------------------------

struct DirEntry {
    char name[256];
    bool is_dir; // as lstat sees it
    bool is_reg;
    bool is_link;
};

// Calls fn for every entry of a directory except "." and "..", in the order the
// file system gives. Returns the number of entries or -1 when it cannot be read.
template <typename Fn>
int dir_list(std::string_view path, Fn&& fn);

// The non-template core of dir_list.
using DirCallback = void (*)(const DirEntry& e, void* ctx);
int dir_list_raw(std::string_view path, DirCallback cb, void* ctx);

template <typename Fn>
int dir_list(std::string_view path, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    return dir_list_raw(
        path, [](const DirEntry& e, void* ctx) { (*static_cast<F*>(ctx))(e); },
        const_cast<void*>(static_cast<const void*>(&fn)));
}

} // namespace platform
