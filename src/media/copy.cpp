#include "media/copy.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/dirfd.h"
#include "platform/files.h"
#include "text/buffer.h"

namespace media {

CopyIo copy_io = {platform::fd_read, platform::fd_write_all};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view PLAYABLE[] = {"jpeg", "jpg", "mpeg", "mpg", "mpe",
                                         "m1v",  "avi", "txt",  "mp4", "swf"};
// The kinds phones and the web brought count by their extension alone: as words they would
// be found inside ordinary names ("remove", "movie").
constexpr std::string_view PLAYABLE_EXTENSIONS[] = {".png",  ".webp", ".heic", ".heif",
                                                    ".avif", ".mov",  ".m4v",  ".3gp"};
constexpr std::string_view OCSMEDIA = "ocsmedia";

// Reads and writes of 128 KiB: measured faster than larger ones, which fall out of the
// processor's caches between the read and the write.
constexpr size_t COPY_BUFFER = 1 << 17;
constexpr uint64_t EARLY_WRITE_MIN = 1 << 20;
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(250);
// A file written under this name is not finished.
constexpr const char* TEMP_PREFIX = ".orvela-part-";

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_nocase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

int scan_dir(int fd, int depth, bool top, bool in_ocsmedia, MediumScan* out) {
    platform::DirReader r;
    if (r.open(fd) != 0) return COPY_READ_FAILED;
    platform::DirEntry e;
    int got;
    while ((got = r.next(&e)) > 0) {
        if (top && e.name[0] == '.') continue;
        if (!in_ocsmedia && name_is_playable(e.name)) out->playable = true;
        if (e.is_reg) {
            platform::FileStat st;
            if (platform::lstat_at(fd, e.name, &st) == 0 && st.is_reg) {
                ++out->files;
                out->bytes += static_cast<uint64_t>(st.size);
            }
        } else if (e.is_dir && depth + 1 < COPY_DEPTH_MAX) {
            // A directory that cannot be read is left out, as the copy leaves it out.
            platform::Fd sub(platform::dir_open_at(fd, e.name));
            if (sub.ok())
                scan_dir(sub.get(), depth + 1, false, in_ocsmedia || e.name == OCSMEDIA, out);
        }
    }
    return got < 0 && top ? COPY_READ_FAILED : 0;
}

// Files written whole under their temporary names and not yet named. A power cut must
// never leave a part of a file under its final name, and one flush of the whole file
// system costs about what the flush of one file does: so a batch of files is written,
// the file system flushed once, and only then are they all renamed. A cut before that
// flush leaves temporaries only (the next import removes them), after it whole files; the
// names themselves last from the next flush on, the batch's or the copy's last.
struct Batch {
    // The kernel bounds the unwritten data by itself (writers wait once too much of it
    // is dirty), so the limits only bound this table and what a cut costs: the files
    // of a batch not yet flushed are lost to it, as temporaries.
    static constexpr int FILES = 4096;
    static constexpr int DIRS = 64;
    static constexpr size_t NAMES = 128 * 1024;
    static constexpr uint64_t BYTES = 1ull << 30;
    struct Pending {
        int dir;          // index into dirs
        unsigned temp;    // the number of its temporary name
        uint32_t name_at; // its final name in names
    };
    Pending files[FILES];
    int count = 0;
    char names[NAMES];
    size_t names_used = 0;
    platform::Fd dirs[DIRS];
    int dir_count = 0;
    uint64_t bytes = 0;
    unsigned generation = 0; // counts the commits: a slot of an earlier batch is gone

    // A copy of the directory open on fd for the batch; its index, or -1 when none is
    // left (the batch is full then).
    int add_dir(int fd) {
        if (dir_count == DIRS) return -1;
        dirs[dir_count].reset(platform::fd_dup(fd));
        if (!dirs[dir_count].ok()) return -1;
        return dir_count++;
    }
    void add(int dir, unsigned temp, const char* name, uint64_t size) {
        const size_t n = strlen(name) + 1;
        memcpy(names + names_used, name, n);
        files[count++] = {dir, temp, static_cast<uint32_t>(names_used)};
        names_used += n;
        bytes += size;
    }
    bool full() const {
        return count == FILES || dir_count == DIRS || names_used + 256 > NAMES || bytes >= BYTES;
    }
};

// A destination directory's place in the batch, kept by the walk of that directory.
struct DirSlot {
    int index = -1;
    unsigned generation = 0;
};

void temp_name(char* out, size_t size, unsigned number) {
    text::buf_format(out, size, "%s%u", TEMP_PREFIX, number);
}

// One copy run: its buffer and its progress.
struct Copier {
    unsigned temp_counter = 0;
    CopyProgress progress;
    ProgressFn report = nullptr;
    void* ctx = nullptr;
    Clock::time_point next_report = Clock::now();
    char* buffer = nullptr;
    Batch* batch = nullptr; // null: each file is flushed and named at once
    bool wrote = false;     // something of this run may not be flushed yet

    void tick(bool force) {
        if (!report) return;
        const auto now = Clock::now();
        if (!force && now < next_report) return;
        next_report = now + PROGRESS_PERIOD;
        report(progress, ctx);
    }

    // A destination that failed for lack of room stops the copy; any other failure costs
    // only the file or directory at hand.
    static int write_failed() {
        return platform::last_error_no_space() ? COPY_DISK_FULL : COPY_WRITE_FAILED;
    }

    // Flushes the batch's files and names them. A flush that fails names none of them: what
    // the disk holds of them is not known to be whole.
    void commit() {
        Batch& b = *batch;
        ++b.generation;
        if (b.count == 0) {
            for (int d = 0; d < b.dir_count; ++d) b.dirs[d].reset();
            b.dir_count = 0;
            b.bytes = 0;
            return;
        }
        const bool flushed = platform::fs_sync(b.dirs[0].get()) == 0;
        for (int i = 0; i < b.count; ++i) {
            const Batch::Pending& f = b.files[i];
            const int dir = b.dirs[f.dir].get();
            char temp[24];
            temp_name(temp, sizeof temp, f.temp);
            // A name taken meanwhile keeps what it holds; the finished copy is dropped.
            if (!flushed ||
                platform::rename_noreplace_at(dir, temp, dir, b.names + f.name_at) != 0) {
                platform::unlink_at(dir, temp);
                --progress.files_done;
            }
        }
        b.count = 0;
        b.names_used = 0;
        for (int d = 0; d < b.dir_count; ++d) b.dirs[d].reset();
        b.dir_count = 0;
        b.bytes = 0;
    }

    // The batch's index of dst_dir, whose walk keeps *slot; -1 when it cannot be held.
    int slot_of(int dst_dir, DirSlot* slot) {
        if (slot->index < 0 || slot->generation != batch->generation) {
            slot->index = batch->add_dir(dst_dir);
            slot->generation = batch->generation;
        }
        return slot->index;
    }

    // The file under a temporary name, whole, then under its final name: at once (flushed,
    // renamed, before anything else is copied) or with its batch. A name already taken is
    // never replaced.
    int copy_file(int src_dir, const char* name, int dst_dir, const char* dst_name,
                  DirSlot* dir_slot = nullptr) {
        platform::FileStat dst_st;
        // A batch learns of a taken name from its rename; a single file looks first.
        if (!batch && platform::lstat_at(dst_dir, dst_name, &dst_st) == 0) return 1;
        platform::FileStat st;
        platform::Fd in(platform::file_open_regular_at(src_dir, name, &st));
        if (!in.ok()) return COPY_READ_FAILED;
        if (st.size > static_cast<int64_t>(COPY_BUFFER)) platform::fd_advise_sequential(in.get());
        const int slot = batch ? slot_of(dst_dir, dir_slot) : 0;
        if (slot < 0) return COPY_WRITE_FAILED;

        char temp[24];
        platform::Fd out;
        unsigned number = 0;
        for (int tries = 0; tries < 1000 && !out.ok(); ++tries) {
            bool exists = false;
            number = temp_counter++;
            temp_name(temp, sizeof temp, number);
            out.reset(platform::file_create_at(dst_dir, temp, 0600, &exists));
            if (!out.ok() && !exists) return write_failed();
        }
        if (!out.ok()) return COPY_WRITE_FAILED;
        wrote = true;

        int rc = COPY_DONE;
        uint64_t size = 0;
        for (;;) {
            long n = copy_io.read(in.get(), buffer, COPY_BUFFER);
            if (n < 0) {
                rc = COPY_READ_FAILED;
                break;
            }
            if (n == 0) break;
            if (copy_io.write(out.get(), buffer, static_cast<size_t>(n)) < 0) {
                rc = write_failed();
                break;
            }
            size += static_cast<uint64_t>(n);
            progress.bytes_done += static_cast<uint64_t>(n);
            tick(false);
        }
        // The medium's permission bits, without set-id: the owner changes afterwards.
        if (rc == COPY_DONE && platform::fd_chmod(out.get(), st.mode & 0777) != 0)
            rc = write_failed();
        if (rc == COPY_DONE && !batch && platform::fd_fsync(out.get()) != 0) rc = write_failed();
        // A large file goes to the disk while the next is read, so that the batch's flush
        // finds little left to write; for small files the call would cost more than it saves.
        if (rc == COPY_DONE && batch && size >= EARLY_WRITE_MIN)
            platform::fd_start_writeback(out.get());
        out.reset();
        if (rc == COPY_DONE && !batch &&
            platform::rename_noreplace_at(dst_dir, temp, dst_dir, dst_name) != 0)
            rc = COPY_WRITE_FAILED;
        if (rc != COPY_DONE) {
            platform::unlink_at(dst_dir, temp);
            return rc;
        }
        ++progress.files_done;
        if (batch) {
            batch->add(slot, number, dst_name, size);
            if (batch->full()) commit();
        }
        return COPY_DONE;
    }

    // Copies what it can: a file or directory that fails to read or to write is left
    // out and the copy goes on; only a full destination stops it.
    int copy_dir(int src, int dst, int depth, bool top) {
        platform::DirReader r;
        if (r.open(src) != 0) return COPY_READ_FAILED;
        platform::DirEntry e;
        int got;
        int rc = COPY_DONE;
        DirSlot slot;
        while (rc != COPY_DISK_FULL && (got = r.next(&e)) > 0) {
            if (top && e.name[0] == '.') continue;
            if (e.is_reg) {
                if (copy_file(src, e.name, dst, e.name, &slot) == COPY_DISK_FULL)
                    rc = COPY_DISK_FULL;
            } else if (e.is_dir && depth + 1 < COPY_DEPTH_MAX) {
                platform::Fd sub(platform::dir_open_at(src, e.name));
                if (!sub.ok()) continue;
                platform::FileStat st;
                unsigned mode = 0755;
                if (platform::fd_stat(sub.get(), &st) == 0) mode = (st.mode & 0777) | 0700;
                const int made = platform::mkdir_at(dst, e.name, mode);
                if (made < 0) {
                    if (write_failed() == COPY_DISK_FULL) rc = COPY_DISK_FULL;
                    continue;
                }
                if (made == 0) wrote = true;
                // A name already taken by something other than a directory is left as it is.
                platform::Fd to(platform::dir_open_at(dst, e.name));
                if (!to.ok()) continue;
                if (copy_dir(sub.get(), to.get(), depth + 1, false) == COPY_DISK_FULL)
                    rc = COPY_DISK_FULL;
            }
            // links, devices, FIFOs and sockets are not copied
        }
        return rc;
    }
};

// A temporary left by a copy that a power cut stopped: a regular file of our prefix.
bool is_leftover(const platform::DirEntry& e) {
    return e.is_reg && std::string_view(e.name).substr(0, std::strlen(TEMP_PREFIX)) == TEMP_PREFIX;
}

void sweep_dir(int fd, int depth) {
    platform::DirReader r;
    if (r.open(fd) != 0) return;
    platform::DirEntry e;
    while (r.next(&e) > 0) {
        if (is_leftover(e)) {
            platform::unlink_at(fd, e.name);
        } else if (e.is_dir && depth + 1 < COPY_DEPTH_MAX) {
            platform::Fd sub(platform::dir_open_at(fd, e.name));
            if (sub.ok()) sweep_dir(sub.get(), depth + 1);
        }
    }
}

// One buffer and one batch for every copy: imports run on the main thread, one at a time.
char g_buffer[COPY_BUFFER];
Batch g_batch;
Copier g_copier;

Copier& start(ProgressFn progress, void* ctx, bool batched) {
    Copier& c = g_copier;
    c.temp_counter = 0;
    c.progress = CopyProgress{};
    c.report = progress;
    c.ctx = ctx;
    c.next_report = Clock::now();
    c.buffer = g_buffer;
    c.batch = batched ? &g_batch : nullptr;
    c.wrote = false;
    return c;
}

} // namespace

bool name_is_playable(std::string_view name) {
    for (std::string_view ext : PLAYABLE)
        if (contains_nocase(name, ext)) return true;
    for (std::string_view ext : PLAYABLE_EXTENSIONS)
        if (name.size() > ext.size() && contains_nocase(name.substr(name.size() - ext.size()), ext))
            return true;
    return false;
}

int medium_scan(int top_fd, MediumScan* out) {
    *out = MediumScan{};
    return scan_dir(top_fd, 0, true, false, out);
}

int copy_tree(int src_fd, int dst_fd, const MediumScan& totals, ProgressFn progress, void* ctx) {
    Copier& c = start(progress, ctx, true);
    c.progress.files_total = totals.files;
    c.progress.bytes_total = totals.bytes;
    c.tick(true);
    const int rc = c.copy_dir(src_fd, dst_fd, 0, true);
    c.commit();
    // The last names, and the directories made, survive a power cut before the copy is
    // reported done.
    if (c.wrote) platform::fs_sync(dst_fd);
    c.tick(true);
    return rc == COPY_DISK_FULL ? rc : COPY_DONE;
}

int copy_one_file(int src_dir, const char* name, int dst_dir, const char* dst_name) {
    Copier& c = start(nullptr, nullptr, false);
    const int rc = c.copy_file(src_dir, name, dst_dir, dst_name);
    if (rc == COPY_DONE) platform::fd_fsync(dst_dir);
    return rc;
}

void copy_sweep_leftovers(int dir_fd) {
    sweep_dir(dir_fd, 0);
}

} // namespace media
