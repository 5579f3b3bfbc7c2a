// Copying a medium into the data directory, by descriptor.
//
// The copy never follows a symbolic link, copies only directories and regular files
// (links, devices, FIFOs and sockets are skipped, set-id bits dropped), never replaces a
// file that is already there, and keeps names byte for byte. Each file is written under
// a temporary name beside its final one and renamed only once it is complete and its
// data flushed: files go in batches (written whole, one flush of the file system, then
// all renamed), and the copy flushes once more before it reports done, so a medium that
// fails or is pulled half-way, a data directory that fills up or a power cut never leaves
// a half file under a final name. A file that cannot be read, written or flushed is left
// out and the copy goes on; a full destination stops it. What a power cut leaves under a
// temporary name, the next import removes (copy_sweep_leftovers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace media {

// ---- records ---------------------------------------------------------------

constexpr int COPY_DEPTH_MAX = 64; // deeper directories of a medium are left out

// What has been copied of how much; the totals come from medium_scan.
struct CopyProgress {
    uint64_t files_done = 0, files_total = 0;
    uint64_t bytes_done = 0, bytes_total = 0;
};

// Called now and then while copying (about every quarter second, and once at the end).
using ProgressFn = void (*)(const CopyProgress& p, void* ctx);

enum CopyStatus {
    COPY_DONE = 0,
    COPY_READ_FAILED = -1,  // the medium failed to read
    COPY_WRITE_FAILED = -2, // the data directory failed to take it
    COPY_DISK_FULL = -3,    // the data directory's file system is full (ENOSPC, EDQUOT)
};

// What a scan of a medium's top-level entries found.
struct MediumScan {
    bool playable = false; // a name of a pattern of the playable test, outside ocsmedia
    uint64_t files = 0;    // regular files that the copy will take
    uint64_t bytes = 0;
};

// The copy's reads and writes: platform::fd_read and fd_write_all, unless a test puts
// failing ones in.
struct CopyIo {
    long (*read)(int fd, void* buf, size_t size);
    long (*write)(int fd, const void* buf, size_t size);
};
extern CopyIo copy_io;

// ---- operations --------------------------------------------------------------

// The playable test of one name: it contains, in any letter case, one of jpeg, jpg,
// mpeg, mpg, mpe, m1v, avi, txt, mp4 or swf, or ends in .png, .webp, .heic, .heif, .avif,
// .mov, .m4v or .3gp (after at least one character).
bool name_is_playable(std::string_view name);
// Scans every entry below the directory open on top_fd except top-level names that
// begin with '.'; names inside a directory named ocsmedia do not count as playable.
// 0, or COPY_READ_FAILED when a directory could not be read.
int medium_scan(int top_fd, MediumScan* out);
// Copies every top-level entry of src_fd except names beginning with '.' into dst_fd,
// recursively, leaving out what fails to copy: COPY_DONE, or COPY_DISK_FULL when the
// destination filled up (what was copied whole stays, under its name).
int copy_tree(int src_fd, int dst_fd, const MediumScan& totals, ProgressFn progress, void* ctx);
// Copies the regular file name of src_dir to dst_name in dst_dir by the same rules:
// 0, 1 when dst_name already exists (nothing copied), or a COPY_ status.
int copy_one_file(int src_dir, const char* name, int dst_dir, const char* dst_name);
// Removes the temporaries an interrupted copy left anywhere below dir_fd (regular files
// whose names begin with ".orvela-part-"), never following a link.
void copy_sweep_leftovers(int dir_fd);

} // namespace media
