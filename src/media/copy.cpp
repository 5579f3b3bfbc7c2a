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
constexpr std::string_view OCSMEDIA = "ocsmedia";

// Files renamed into place together after one flush of the file system.
constexpr int BATCH_FILES = 64;
constexpr uint64_t BATCH_BYTES = 64ull << 20;
constexpr size_t COPY_BUFFER = 1 << 20;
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
            platform::Fd sub(platform::dir_open_at(fd, e.name));
            if (!sub.ok()) return COPY_READ_FAILED;
            int rc = scan_dir(sub.get(), depth + 1, false, in_ocsmedia || e.name == OCSMEDIA, out);
            if (rc != 0) return rc;
        }
    }
    return got < 0 ? COPY_READ_FAILED : 0;
}

struct Pending {
    platform::Fd dir; // a copy of the destination directory's descriptor
    char temp[40];
    char name[256];
};

// One copy run: its buffer, its batch of files waiting for their rename, its progress.
struct Copier {
    Pending batch[BATCH_FILES];
    int pending = 0;
    uint64_t pending_bytes = 0;
    int fs_fd = -1; // any descriptor on the destination file system
    unsigned temp_counter = 0;
    CopyProgress progress;
    ProgressFn report = nullptr;
    void* ctx = nullptr;
    Clock::time_point next_report = Clock::now();
    char* buffer = nullptr;

    void tick(bool force) {
        if (!report) return;
        const auto now = Clock::now();
        if (!force && now < next_report) return;
        next_report = now + PROGRESS_PERIOD;
        report(progress, ctx);
    }

    // Flushes the data of every file of the batch, then gives each its final name. A
    // name taken meanwhile keeps what it holds; the finished copy is dropped.
    int commit() {
        if (pending == 0) return COPY_DONE;
        int rc = platform::fs_sync(fs_fd) == 0 ? COPY_DONE : COPY_WRITE_FAILED;
        for (int i = 0; i < pending; ++i) {
            Pending& p = batch[i];
            if (rc != COPY_DONE ||
                platform::rename_noreplace_at(p.dir.get(), p.temp, p.dir.get(), p.name) != 0)
                platform::unlink_at(p.dir.get(), p.temp);
            p.dir.reset();
        }
        pending = 0;
        pending_bytes = 0;
        return rc;
    }

    int copy_file(int src_dir, const char* name, int dst_dir, const char* dst_name) {
        platform::FileStat dst_st;
        if (platform::lstat_at(dst_dir, dst_name, &dst_st) == 0) return 1; // never replaced
        platform::FileStat st;
        platform::Fd in(platform::file_open_regular_at(src_dir, name, &st));
        if (!in.ok()) return COPY_READ_FAILED;
        platform::fd_advise_sequential(in.get());

        char temp[40];
        platform::Fd out;
        for (int tries = 0; tries < 1000 && !out.ok(); ++tries) {
            bool exists = false;
            text::buf_format(temp, sizeof temp, "%s%u", TEMP_PREFIX, temp_counter++);
            out.reset(platform::file_create_at(dst_dir, temp, 0600, &exists));
            if (!out.ok() && !exists) return COPY_WRITE_FAILED;
        }
        if (!out.ok()) return COPY_WRITE_FAILED;

        int rc = COPY_DONE;
        for (;;) {
            long n = copy_io.read(in.get(), buffer, COPY_BUFFER);
            if (n < 0) {
                rc = COPY_READ_FAILED;
                break;
            }
            if (n == 0) break;
            if (copy_io.write(out.get(), buffer, static_cast<size_t>(n)) < 0) {
                rc = COPY_WRITE_FAILED;
                break;
            }
            progress.bytes_done += static_cast<uint64_t>(n);
            pending_bytes += static_cast<uint64_t>(n);
            tick(false);
        }
        // The medium's permission bits, without set-id: the owner changes afterwards.
        if (rc == COPY_DONE && platform::fd_chmod(out.get(), st.mode & 0777) != 0)
            rc = COPY_WRITE_FAILED;
        if (rc != COPY_DONE) {
            out.reset();
            platform::unlink_at(dst_dir, temp);
            return rc;
        }
        platform::fd_start_writeback(out.get());
        out.reset();

        Pending& p = batch[pending];
        p.dir.reset(platform::fd_dup(dst_dir));
        if (!p.dir.ok()) {
            platform::unlink_at(dst_dir, temp);
            return COPY_WRITE_FAILED;
        }
        text::buf_copy(p.temp, temp);
        text::buf_copy(p.name, dst_name);
        ++pending;
        ++progress.files_done;
        if (pending == BATCH_FILES || pending_bytes >= BATCH_BYTES) return commit();
        return COPY_DONE;
    }

    int copy_dir(int src, int dst, int depth, bool top) {
        platform::DirReader r;
        if (r.open(src) != 0) return COPY_READ_FAILED;
        platform::DirEntry e;
        int got;
        while ((got = r.next(&e)) > 0) {
            if (top && e.name[0] == '.') continue;
            if (e.is_reg) {
                int rc = copy_file(src, e.name, dst, e.name);
                if (rc < 0) return rc;
            } else if (e.is_dir && depth + 1 < COPY_DEPTH_MAX) {
                platform::Fd sub(platform::dir_open_at(src, e.name));
                if (!sub.ok()) return COPY_READ_FAILED;
                platform::FileStat st;
                unsigned mode = 0755;
                if (platform::fd_stat(sub.get(), &st) == 0) mode = (st.mode & 0777) | 0700;
                if (platform::mkdir_at(dst, e.name, mode) < 0) return COPY_WRITE_FAILED;
                // A name already taken by something other than a directory is left as it is.
                platform::Fd to(platform::dir_open_at(dst, e.name));
                if (!to.ok()) continue;
                int rc = copy_dir(sub.get(), to.get(), depth + 1, false);
                if (rc < 0) return rc;
            }
            // links, devices, FIFOs and sockets are not copied
        }
        return got < 0 ? COPY_READ_FAILED : COPY_DONE;
    }
};

// One buffer for every copy: imports run on the main thread, one at a time.
char g_buffer[COPY_BUFFER];
Copier g_copier;

Copier& start(int dst_fd, ProgressFn progress, void* ctx) {
    Copier& c = g_copier;
    c.pending = 0;
    c.pending_bytes = 0;
    c.fs_fd = dst_fd;
    c.progress = CopyProgress{};
    c.report = progress;
    c.ctx = ctx;
    c.next_report = Clock::now();
    c.buffer = g_buffer;
    return c;
}

// Whatever happened, what was copied completely gets its name.
int finish(Copier& c, int rc) {
    int committed = c.commit();
    c.tick(true);
    return rc != COPY_DONE ? rc : committed;
}

} // namespace

bool name_is_playable(std::string_view name) {
    for (std::string_view ext : PLAYABLE)
        if (contains_nocase(name, ext)) return true;
    return false;
}

int medium_scan(int top_fd, MediumScan* out) {
    *out = MediumScan{};
    return scan_dir(top_fd, 0, true, false, out);
}

int copy_tree(int src_fd, int dst_fd, const MediumScan& totals, ProgressFn progress, void* ctx) {
    Copier& c = start(dst_fd, progress, ctx);
    c.progress.files_total = totals.files;
    c.progress.bytes_total = totals.bytes;
    c.tick(true);
    return finish(c, c.copy_dir(src_fd, dst_fd, 0, true));
}

int copy_one_file(int src_dir, const char* name, int dst_dir, const char* dst_name) {
    Copier& c = start(dst_dir, nullptr, nullptr);
    int rc = c.copy_file(src_dir, name, dst_dir, dst_name);
    return rc == 1 ? 1 : finish(c, rc);
}

} // namespace media
