// Walks of trees that others can write into, by descriptor.
//
// A copy from a medium into /orvela must never follow a link it did not make, never
// replace a file, and never block on a FIFO or device: every step here is relative to
// an open directory, with O_NOFOLLOW on the last name, O_EXCL on every creation and
// O_NONBLOCK on every open of a file to read. Names are single components (no "/").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"

namespace platform {

// ---- records ---------------------------------------------------------------

// A directory being read entry by entry; closes itself.
class DirReader {
  public:
    DirReader() = default;
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;
    ~DirReader();
    // Starts reading the directory open on dirfd (the descriptor stays the caller's).
    // 0 or -1.
    int open(int dirfd);
    // The next entry except "." and ".."; 1, or 0 at the end, -1 on a read error. The
    // entry's kind is taken from lstat when the directory does not give it.
    int next(DirEntry* e);

  private:
    void* dir_ = nullptr; // DIR*
    int fd_ = -1;
};

// ---- operations --------------------------------------------------------------

// Opens a directory by frame path, never through a link as its last name; fd or -1.
int dir_open(std::string_view path);
// Opens the directory name inside dirfd, never through a link; fd or -1.
int dir_open_at(int dirfd, const char* name);
// Opens name inside dirfd to read, without blocking and without following a link; fd,
// or -1 when it cannot be opened or is not a regular file. st receives its status.
int file_open_regular_at(int dirfd, const char* name, FileStat* st = nullptr);
// Creates name inside dirfd for writing, exclusively (it must not exist, not even as a
// link); fd or -1. *exists is set when it failed because the name was taken.
int file_create_at(int dirfd, const char* name, unsigned mode, bool* exists = nullptr);
// mkdir of one name inside dirfd; 0, 1 when the name already exists, -1 on failure.
// Made in a folder of the share user's, it is the share user's (see share_new_node).
int mkdir_at(int dirfd, const char* name, unsigned mode);
// A folder of root's alone (0700), even inside a folder of the share user's; 0, 1 when
// the name exists, -1.
int mkdir_private_at(int dirfd, const char* name);
// Renames from (in from_dir) to to (in to_dir) only when to does not exist; 0, 1 when
// it exists (nothing renamed), -1 on failure.
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);
// Renames from over to, replacing what is there (a link there only loses its name); 0 or -1.
int rename_at(int from_dir, const char* from, int to_dir, const char* to);
// Removes the file (or, with dir, the empty directory) name inside dirfd; 0 or -1.
int unlink_at(int dirfd, const char* name, bool dir = false);
// Status of name inside dirfd, not following a link; 0 or -1.
int lstat_at(int dirfd, const char* name, FileStat* st);
// A second descriptor for the same open file or directory; fd or -1.
int fd_dup(int fd);
// Flushes the whole file system that holds fd (syncfs, through flush_io); 0 or -1.
int fs_sync(int fd);
// Starts writing back what has been written to fd so far, without waiting; errors are
// ignored (a later flush reports them).
void fd_start_writeback(int fd);
// Tells the kernel that fd will be read from start to end once.
void fd_advise_sequential(int fd);
// Sets the permission bits of an open file; 0 or -1. A file of the share user's takes
// the share's file mode instead.
int fd_chmod(int fd, unsigned mode);
// Tells whether the last failed call of this thread failed for lack of space (ENOSPC or
// EDQUOT).
bool last_error_no_space();
// ---- albums: a private mirror given to the share by second names -------------------

// A second name to inside to_dir for the regular file from inside from_dir (never
// through a link); 0, or -1 (*cross set when the two lie on different file systems).
int link_at(int from_dir, const char* from, int to_dir, const char* to, bool* cross = nullptr);
// Swaps the two names at once (both must exist); 0 or -1.
int rename_exchange_at(int from_dir, const char* from, int to_dir, const char* to);
// Gives an open file or directory to a user and group; 0 or -1.
int fd_chown(int fd, long uid, long gid);
// Sets the permission bits of an open file or directory as they are; 0 or -1.
int fd_chmod_exact(int fd, unsigned mode);
// A pipe, both ends close-on-exec; 0 or -1.
int pipe_open(Fd* read_end, Fd* write_end);
// Waits at most timeout_ms for fd to be readable: 1, 0 after the wait, -1.
int fd_wait_readable(int fd, int timeout_ms);

// For tests: true makes DirReader take every entry's kind from lstat, as on a file system
// whose directory entries carry none.
void dir_force_stat(bool force);

} // namespace platform
