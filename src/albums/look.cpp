// One look at an album: rclone's listing, the choice of what the album keeps, the
// transfer into the private mirror and the swap of the rebuilt folder.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "albums/albums.h"
#include "albums/lock.h"
#include "platform/account.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "slideshow/directory_show.h"
#include "text/buffer.h"

namespace albums {

using platform::PATH_MAX_FRAME;

std::mutex status_lock;
LookLimits look_limits;

namespace {

using Clock = std::chrono::steady_clock;

// What the album keeps of a remote: the pictures and movies a folder's slideshow plays,
// phones' among them.
constexpr const char* KEPT_EXTENSIONS[] = {"jpg",  "jpeg", "png",  "webp", "heic", "heif",
                                           "avif", "mpg",  "mpeg", "mpe",  "m1v",  "avi",
                                           "mp4",  "mov",  "m4v",  "3gp"};
constexpr int PATH_PARTS_MAX = 16;
constexpr size_t LINE_MAX_LOG = 8192; // longer log lines are skipped
constexpr int KILL_GRACE_MS = 5000;

// rclone's words for what went wrong, in the order they decide (lower case).
struct Cause {
    const char* words;
    int result;
};
constexpr Cause CAUSES[] = {
    {"no space left", LOOK_DISK_FULL},
    {"401", LOOK_LOGIN},
    {"unauthorized", LOOK_LOGIN},
    {"unable to authenticate", LOOK_LOGIN},
    {"authentication failed", LOOK_LOGIN},
    {"couldn't decrypt password", LOOK_LOGIN},
    {"directory not found", LOOK_NOT_FOUND},
    {"404 not found", LOOK_NOT_FOUND},
    {"connection reset", LOOK_SERVER_GONE},
    {"unexpected eof", LOOK_SERVER_GONE},
    {"broken pipe", LOOK_SERVER_GONE},
    {"connection lost", LOOK_SERVER_GONE},
    {"connection refused", LOOK_NO_NETWORK},
    {"no such host", LOOK_NO_NETWORK},
    {"network is unreachable", LOOK_NO_NETWORK},
    {"no route to host", LOOK_NO_NETWORK},
    {"i/o timeout", LOOK_NO_NETWORK},
    {"dial tcp", LOOK_NO_NETWORK},
};

// One file of the remote (or, for an album that keeps what the remote dropped, of the
// mirror), with its path relative to the album.
struct Entry {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;  // seconds since the epoch
    bool whole = false; // the mirror holds it as listed
    bool remote = true; // listed by the remote this look
};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

void set_status(AlbumStatus* st, auto&& fn) {
    if (!st) return;
    std::lock_guard lock(status_lock);
    fn(*st);
}

// ---- names from the remote ---------------------------------------------------

bool extension_kept(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return false;
    const std::string_view ext = path.substr(dot + 1);
    for (const char* k : KEPT_EXTENSIONS) {
        if (ext.size() != strlen(k)) continue;
        bool same = true;
        for (size_t i = 0; i < ext.size(); ++i)
            if ((ext[i] | 0x20) != k[i]) same = false;
        if (same) return true;
    }
    return false;
}

} // namespace

// Whether a path the remote named may become a file of the album: relative, each part a
// plain name (no "", ".", ".." or control byte), not too deep or long for the player.
bool remote_path_ok(std::string_view path, size_t room) {
    if (path.empty() || path.size() > room || path.front() == '/' || path.back() == '/')
        return false;
    int parts = 0;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7F || c == '\\') return false;
        if (++parts > PATH_PARTS_MAX) return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

namespace {

// ---- rclone's JSON, a line at a time ------------------------------------------

// The value of "key": in a JSON object on one line, as a string (escapes decoded into
// UTF-8); false when missing or malformed.
bool json_text(std::string_view line, std::string_view key, std::string* out) {
    std::string pat = "\"";
    pat += key;
    pat += "\":\"";
    const size_t at = line.find(pat);
    if (at == std::string_view::npos) return false;
    out->clear();
    for (size_t i = at + pat.size(); i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= line.size()) return false;
        c = line[i];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out->push_back(c);
            break;
        case 'b':
            out->push_back('\b');
            break;
        case 'f':
            out->push_back('\f');
            break;
        case 'n':
            out->push_back('\n');
            break;
        case 'r':
            out->push_back('\r');
            break;
        case 't':
            out->push_back('\t');
            break;
        case 'u': {
            auto hex4 = [&](size_t p, unsigned* v) {
                if (p + 4 > line.size()) return false;
                *v = 0;
                for (size_t k = p; k < p + 4; ++k) {
                    const char h = line[k];
                    *v <<= 4;
                    if (h >= '0' && h <= '9')
                        *v |= static_cast<unsigned>(h - '0');
                    else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f')
                        *v |= static_cast<unsigned>((h | 0x20) - 'a' + 10);
                    else
                        return false;
                }
                return true;
            };
            unsigned cp;
            if (!hex4(i + 1, &cp)) return false;
            i += 4;
            if (cp >= 0xD800 && cp < 0xDC00) {
                unsigned lo;
                if (i + 2 < line.size() && line[i + 1] == '\\' && line[i + 2] == 'u' &&
                    hex4(i + 3, &lo) && lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 6;
                } else {
                    return false;
                }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                return false;
            }
            if (cp < 0x80) {
                out->push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
                out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
                out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
                out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
                out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// The number after "key": (a whole one, not negative); false when missing.
bool json_number(std::string_view line, std::string_view key, int64_t* out) {
    std::string pat = "\"";
    pat += key;
    pat += "\":";
    const size_t at = line.find(pat);
    if (at == std::string_view::npos) return false;
    size_t i = at + pat.size();
    int64_t n = 0;
    size_t digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 18) {
        n = n * 10 + (line[i++] - '0');
        ++digits;
    }
    if (digits == 0) return false;
    *out = n;
    return true;
}

bool json_true(std::string_view line, std::string_view key) {
    std::string pat = "\"";
    pat += key;
    pat += "\":true";
    return line.find(pat) != std::string_view::npos;
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

// An RFC 3339 time ("2024-05-01T10:00:00.5+02:00", "...Z") as seconds since the epoch;
// false when it is none.
bool parse_time(std::string_view t, int64_t* out) {
    auto num = [&](size_t p, size_t n, int* v) {
        if (p + n > t.size()) return false;
        *v = 0;
        for (size_t i = p; i < p + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            *v = *v * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, &y) || t.size() < 19 || t[4] != '-' || !num(5, 2, &mo) || t[7] != '-' ||
        !num(8, 2, &d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !num(11, 2, &h) ||
        t[13] != ':' || !num(14, 2, &mi) || t[16] != ':' || !num(17, 2, &s))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    size_t i = 19;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        }
    int64_t offset = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int oh, om;
        if (!num(i + 1, 2, &oh) || i + 3 >= t.size() || t[i + 3] != ':' || !num(i + 4, 2, &om))
            return false;
        offset = (oh * 60 + om) * 60 * (t[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return false;
    }
    if (i != t.size()) return false;
    *out = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
           h * 3600 + mi * 60 + s - offset;
    return true;
}

namespace {

// ---- the run of rclone ------------------------------------------------------------

struct Run {
    int status = -1;
    bool timed_out = false;
    bool signalled = false;
    int cause = 0; // from CAUSES, 0 when its words named none
};

// Reads rclone's log (one JSON record a line) for its stats and its complaints.
struct LogReader {
    char line[LINE_MAX_LOG];
    size_t used = 0;
    bool skipping = false;
    AlbumStatus* status = nullptr;
    int cause = 0;

    void take(std::string_view l) {
        int64_t v;
        if (l.find("\"stats\":{") != std::string_view::npos) {
            int64_t b = -1, tb = -1, t = -1, tt = -1;
            if (json_number(l, "bytes", &v)) b = v;
            if (json_number(l, "totalBytes", &v)) tb = v;
            if (json_number(l, "transfers", &v)) t = v;
            if (json_number(l, "totalTransfers", &v)) tt = v;
            set_status(status, [&](AlbumStatus& s) {
                if (b >= 0) s.bytes_done = b;
                if (tb >= 0) s.bytes_total = tb;
                if (t >= 0) s.files_done = t;
                if (tt >= 0) s.files_total = tt;
            });
            return;
        }
        // Only complaints decide the cause: an information line may name a file "401.jpg".
        const bool json = !l.empty() && l[0] == '{';
        if (json && l.find("\"level\":\"error\"") == std::string_view::npos &&
            l.find("\"level\":\"critical\"") == std::string_view::npos &&
            l.find("\"level\":\"fatal\"") == std::string_view::npos)
            return;
        char low[LINE_MAX_LOG];
        const size_t n = std::min(l.size(), sizeof low - 1);
        for (size_t i = 0; i < n; ++i)
            low[i] = static_cast<char>(l[i] >= 'A' && l[i] <= 'Z' ? l[i] | 0x20 : l[i]);
        const std::string_view lw(low, n);
        for (const Cause& c : CAUSES)
            if (lw.find(c.words) != std::string_view::npos) {
                // The first complaint that names a cause decides.
                if (!cause) cause = c.result;
                return;
            }
    }

    void feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n') {
                if (!skipping) take(std::string_view(line, used));
                used = 0;
                skipping = false;
            } else if (used + 1 < sizeof line) {
                line[used++] = c;
            } else {
                skipping = true; // bounded: the rest of an endless line is dropped
            }
        }
    }
};

// Runs rclone with argv and env, as user, its standard output into out_fd (or nowhere),
// its log read as it comes; ended after limit_ms.
Run run_rclone(const std::vector<const char*>& argv, const std::vector<const char*>& env, long uid,
               long gid, int out_fd, int limit_ms, AlbumStatus* st) {
    Run r;
    platform::Fd rd, wr;
    if (platform::pipe_open(&rd, &wr) != 0) return r;
    platform::RunSpec job;
    job.program = RCLONE;
    job.argv = std::span<const char* const>(argv.data(), argv.size());
    job.env = std::span<const char* const>(env.data(), env.size());
    job.env_only = true;
    job.stdout_fd = out_fd;
    job.stderr_fd = wr.get();
    job.nice = look_limits.nice;
    job.uid = uid;
    job.gid = gid;
    platform::Child c;
    if (platform::run_start(job, &c) != 0) return r;
    wr.reset();
    static thread_local LogReader log;
    log.used = 0;
    log.skipping = false;
    log.status = st;
    log.cause = 0;
    const int64_t end = now_ms() + limit_ms;
    char buf[4096];
    bool open = true;
    for (;;) {
        if (open) {
            const int w = platform::fd_wait_readable(rd.get(), 200);
            if (w == 1) {
                const long n = platform::fd_read(rd.get(), buf, sizeof buf);
                if (n > 0)
                    log.feed(buf, static_cast<size_t>(n));
                else
                    open = false; // every writer gone: rclone has ended
            } else if (w < 0) {
                open = false;
            }
        }
        int status = -1;
        if (!open) {
            // The log is done: rclone ends now, at most after the grace.
            if (platform::child_poll(&c, &status) == platform::CHILD_EXITED) {
                r.status = status;
                break;
            }
        }
        if (now_ms() >= end) {
            r.timed_out = true;
            platform::child_terminate(&c, KILL_GRACE_MS);
            r.status = -1;
            break;
        }
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.signalled = r.status < 0 && !r.timed_out;
    if (log.used && !log.skipping) log.take(std::string_view(log.line, log.used));
    r.cause = log.cause;
    return r;
}

// ---- the mirror ---------------------------------------------------------------------

// Opens the directory of rel's parent inside top (creating the parts when make); its leaf
// into leaf. Descriptor or -1; no link is followed, every part is a real directory.
int open_parent_in(int top, std::string_view rel, bool make, char* leaf, size_t size,
                   bool share_dirs = false) {
    platform::Fd dir(platform::fd_dup(top));
    for (;;) {
        const size_t slash = rel.find('/');
        if (slash == std::string_view::npos) break;
        char part[256];
        if (text::buf_copy(part, rel.substr(0, slash)) != 0) return -1;
        if (make) {
            const int m = share_dirs ? platform::mkdir_at(dir.get(), part, 0755)
                                     : platform::mkdir_private_at(dir.get(), part);
            if (m < 0) return -1;
        }
        platform::Fd sub(platform::dir_open_at(dir.get(), part));
        if (!sub.ok()) return -1;
        dir = std::move(sub);
        rel.remove_prefix(slash + 1);
    }
    if (text::buf_copy(leaf, size, rel) != 0) return -1;
    return dir.release();
}

// Whether the mirror holds rel as a regular file of that size and time.
bool mirror_whole(int mirror, const Entry& e) {
    char leaf[256];
    platform::Fd dir(open_parent_in(mirror, e.path, false, leaf, sizeof leaf));
    platform::FileStat st;
    if (!dir.ok() || platform::lstat_at(dir.get(), leaf, &st) != 0 || !st.is_reg) return false;
    const int64_t secs = st.mtime_ns / 1000000000;
    return st.size == e.size && secs >= e.mtime - 1 && secs <= e.mtime + 1;
}

// Every regular file below dir (path prefix rel) into out, with its size and time.
void mirror_walk(int dir, std::string& rel, std::vector<Entry>* out, int depth) {
    if (depth > PATH_PARTS_MAX) return;
    platform::DirReader r;
    if (r.open(dir) != 0) return;
    platform::DirEntry e;
    while (r.next(&e) == 1) {
        const size_t keep = rel.size();
        if (!rel.empty()) rel += '/';
        rel += e.name;
        if (e.is_dir) {
            platform::Fd sub(platform::dir_open_at(dir, e.name));
            if (sub.ok()) mirror_walk(sub.get(), rel, out, depth + 1);
        } else if (e.is_reg) {
            platform::FileStat st;
            if (platform::lstat_at(dir, e.name, &st) == 0) {
                Entry x;
                x.path = rel;
                x.size = st.size;
                x.mtime = st.mtime_ns / 1000000000;
                x.whole = true;
                x.remote = false;
                out->push_back(std::move(x));
            }
        }
        rel.resize(keep);
    }
}

// Removes from below dir every file whose path is not in keep (sorted), and the
// folders left empty; anything else there (links, leftovers of a cut) goes too.
// Whether dir is empty afterwards.
bool mirror_prune(int dir, std::string& rel, const std::vector<std::string>& keep, int depth) {
    platform::DirReader r;
    if (depth > PATH_PARTS_MAX + 1 || r.open(dir) != 0) return false;
    platform::DirEntry e;
    bool empty = true;
    std::vector<std::string> gone_dirs;
    while (r.next(&e) == 1) {
        const size_t at = rel.size();
        if (!rel.empty()) rel += '/';
        rel += e.name;
        if (e.is_dir) {
            platform::Fd sub(platform::dir_open_at(dir, e.name));
            if (sub.ok() && mirror_prune(sub.get(), rel, keep, depth + 1))
                gone_dirs.push_back(e.name);
            else
                empty = false;
        } else if (e.is_reg && std::binary_search(keep.begin(), keep.end(), rel)) {
            empty = false;
        } else {
            if (platform::unlink_at(dir, e.name) != 0) empty = false;
        }
        rel.resize(at);
    }
    for (const std::string& d : gone_dirs)
        if (platform::unlink_at(dir, d.c_str(), true) != 0) empty = false;
    return empty;
}

// ---- the album's folder ---------------------------------------------------------------

// Copies the regular file name of from into a new file name in to (another file system).
int copy_into(int from, const char* name, int to) {
    platform::FileStat st;
    platform::Fd in(platform::file_open_regular_at(from, name, &st));
    if (!in.ok()) return -1;
    platform::Fd out(platform::file_create_at(to, name, 0644));
    if (!out.ok()) return -1;
    static thread_local char buf[1 << 16];
    for (;;) {
        const long n = platform::fd_read(in.get(), buf, sizeof buf);
        if (n < 0) return -1;
        if (n == 0) break;
        if (platform::fd_write_all(out.get(), buf, static_cast<size_t>(n)) < 0) return -1;
    }
    return 0;
}

// The album's new folder beside the old one, from the whole files of the mirror, its
// slideshow written, then swapped in. 0 or -1 (the old folder stays).
int folder_rebuild(const Album& a, int mirror, const std::vector<const Entry*>& kept) {
    platform::Fd albums(platform::resolve_open_dir(ALBUMS_DIR, platform::BENEATH_DATA));
    if (!albums.ok()) {
        platform::Beneath b;
        if (platform::resolve_parent(ALBUMS_DIR, platform::BENEATH_DATA, &b) != 0 ||
            platform::mkdir_at(b.dir.get(), b.leaf, 0755) < 0)
            return -1;
        albums.reset(platform::resolve_open_dir(ALBUMS_DIR, platform::BENEATH_DATA));
        if (!albums.ok()) return -1;
    }
    char temp[ALBUM_NAME_MAX + 8];
    text::buf_format(temp, sizeof temp, ".%s.new", a.name);
    // What a cut rebuild left, or what anyone put at the name, goes first.
    if (platform::remove_tree_at(albums.get(), temp) != 0) return -1;
    if (platform::mkdir_at(albums.get(), temp, 0755) != 0) return -1;
    platform::Fd fresh(platform::dir_open_at(albums.get(), temp));
    if (!fresh.ok()) return -1;
    for (const Entry* e : kept) {
        char leaf[256], to_leaf[256];
        platform::Fd from(open_parent_in(mirror, e->path, false, leaf, sizeof leaf));
        platform::Fd to(open_parent_in(fresh.get(), e->path, true, to_leaf, sizeof to_leaf, true));
        if (!from.ok() || !to.ok()) continue;
        bool cross = false;
        if (platform::link_at(from.get(), leaf, to.get(), to_leaf, &cross) == 0) {
            // A second name is read when the share user could read it anyway.
            platform::Fd f(platform::file_open_regular_at(to.get(), to_leaf));
            if (f.ok()) platform::fd_chmod_exact(f.get(), 0644);
        } else if (!cross || copy_into(from.get(), leaf, to.get()) != 0) {
            if (platform::last_error_no_space()) return -1;
        }
    }
    char script[PATH_MAX_FRAME], folder[PATH_MAX_FRAME];
    text::buf_format(folder, sizeof folder, "%s/%s", ALBUMS_DIR, temp);
    text::buf_format(script, sizeof script, "%s/%s", folder, SHOW_NAME);
    if (slideshow::make_directory_slideshow(script, folder) != 0) return -1;
    platform::fs_sync(fresh.get());
    // One change: the old folder and the new swap names, then the old one goes.
    platform::FileStat st;
    if (platform::lstat_at(albums.get(), a.name, &st) == 0) {
        if (platform::rename_exchange_at(albums.get(), temp, albums.get(), a.name) != 0) return -1;
        platform::remove_tree_at(albums.get(), temp);
    } else if (platform::rename_noreplace_at(albums.get(), temp, albums.get(), a.name) != 0) {
        return -1;
    }
    platform::fs_sync(albums.get());
    return 0;
}

// A fingerprint of what the folder holds, so an unchanged album is not rebuilt.
uint64_t fingerprint(const std::vector<const Entry*>& kept) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const Entry* e : kept) {
        mix(e->path.data(), e->path.size() + 1);
        mix(&e->size, sizeof e->size);
        mix(&e->mtime, sizeof e->mtime);
    }
    return h;
}

int count_in_folder(const Album& a) {
    char script[PATH_MAX_FRAME];
    text::buf_format(script, sizeof script, "%s/%s/%s", ALBUMS_DIR, a.name, SHOW_NAME);
    platform::FileStat st;
    platform::Fd fd(platform::resolve_open_file(script, platform::BENEATH_DATA, &st));
    if (!fd.ok() || st.size > 64 * MIB) return 0;
    std::string t(static_cast<size_t>(st.size), '\0');
    const long n = platform::fd_read_full(fd.get(), t.data(), t.size());
    if (n <= 0) return 0;
    return static_cast<int32_t>(std::count(t.begin(), t.begin() + n, '\n'));
}

// The private places of one album: its folder (root's) and the mirror in it (rclone's
// user's). Descriptors into *state and *mirror; 0 or -1.
int private_dirs(const Album& a, long uid, long gid, platform::Fd* state, platform::Fd* mirror) {
    if (platform::file_mkdirs(STATE_DIR, 0711) != 0) return -1;
    platform::Fd top(platform::dir_open(STATE_DIR));
    if (!top.ok() || platform::fd_chmod_exact(top.get(), 0711) != 0) return -1;
    if (platform::mkdir_private_at(top.get(), a.name) < 0) return -1;
    state->reset(platform::dir_open_at(top.get(), a.name));
    if (!state->ok() || platform::fd_chmod_exact(state->get(), 0711) != 0) return -1;
    if (platform::mkdir_private_at(state->get(), "mirror") < 0) return -1;
    mirror->reset(platform::dir_open_at(state->get(), "mirror"));
    if (!mirror->ok()) return -1;
    // rclone writes here and in its home, nowhere else.
    if (platform::mkdir_private_at(state->get(), "home") < 0) return -1;
    platform::Fd home(platform::dir_open_at(state->get(), "home"));
    if (!home.ok()) return -1;
    long me_uid = 0, me_gid = 0;
    platform::process_ids(&me_uid, &me_gid);
    for (int fd : {mirror->get(), home.get()})
        if ((uid != me_uid && platform::fd_chown(fd, uid, gid) != 0) ||
            platform::fd_chmod_exact(fd, 0700) != 0)
            return -1;
    return 0;
}

// The environment that names the remote: rclone's own variables, nothing inherited.
void remote_env(const Album& a, const char* home, std::vector<std::string>* store) {
    store->push_back("PATH=/usr/bin:/bin");
    store->push_back(std::string("HOME=") + home);
    store->push_back(std::string("XDG_CACHE_HOME=") + home + "/cache");
    store->push_back("RCLONE_CONFIG=/dev/null");
    store->push_back("RCLONE_SKIP_LINKS=true");
    store->push_back(std::string("RCLONE_CONFIG_ALBUM_TYPE=") + a.type);
    bool skip_links = false;
    for (int i = 0; i < a.option_count; ++i) {
        std::string v = "RCLONE_CONFIG_ALBUM_";
        for (const char* k = a.options[i].key; *k; ++k)
            v += static_cast<char>(*k >= 'a' && *k <= 'z' ? *k - 32 : *k);
        v += '=';
        v += a.options[i].value;
        if (strcmp(a.options[i].key, "skip_links") == 0) skip_links = true;
        store->push_back(std::move(v));
    }
    // A link on an SFTP server is not followed to wherever it points.
    if (!skip_links) store->push_back("RCLONE_CONFIG_ALBUM_SKIP_LINKS=true");
}

int finish(const Album& a, AlbumStatus* st, int result, bool more) {
    const int32_t pictures = count_in_folder(a);
    char words[sizeof st->words];
    look_words(result, pictures, more, words, sizeof words);
    const int64_t when = static_cast<int64_t>(time(nullptr));
    set_status(st, [&](AlbumStatus& s) {
        s.looking = false;
        s.last_look = when;
        s.result = result;
        s.pictures = pictures;
        text::buf_copy(s.words, words);
        s.files_done = s.files_total = s.bytes_done = s.bytes_total = 0;
    });
    // The last look, for the next start of the frame.
    char path[PATH_MAX_FRAME], line[64];
    text::buf_format(path, sizeof path, "%s/%s/last", STATE_DIR, a.name);
    text::buf_format(line, sizeof line, "%lld %d %d %d\n", static_cast<long long>(when), result,
                     more, static_cast<int>(pictures));
    platform::file_write_atomic(path, line, strlen(line), 0600);
    return result;
}

int result_of(const Run& r, bool listed) {
    if (r.timed_out) return LOOK_TIME_LIMIT;
    if (r.status == 126) return LOOK_NO_USER;
    if (r.status == 127) return LOOK_NO_RCLONE;
    int c = r.cause;
    // Once the listing came, a server that stops answering went away during the look.
    if (listed && c == LOOK_NO_NETWORK) c = LOOK_SERVER_GONE;
    if (c) return c;
    if (r.signalled) return LOOK_CUT;
    if (r.status == 3) return LOOK_NOT_FOUND;
    if (r.status == 10) return LOOK_TIME_LIMIT;
    return LOOK_FAILED;
}

} // namespace

void look_words(int result, int32_t pictures, bool more, char* out, size_t size) {
    static constexpr const char* WORDS[] = {
        "Not looked at yet",
        "Up to date",
        "Could not reach the server (is the network up?)",
        "The server refused the user name or password",
        "The server went away during the look",
        "The folder was not found on the server",
        "The frame's disk is full",
        "The look took too long and was stopped",
        "The look was cut off",
        "rclone is not installed",
        "The albums' user is missing",
        "The look failed",
    };
    const char* w = result >= 0 && result <= LOOK_FAILED ? WORDS[result] : WORDS[LOOK_FAILED];
    if (result == LOOK_OK)
        text::buf_format(out, size, "%s: %d picture%s%s", w, pictures, pictures == 1 ? "" : "s",
                         more ? ", more at the next look" : "");
    else if (result == LOOK_NEVER)
        text::buf_copy(out, size, w);
    else
        text::buf_format(out, size, "%s; kept %d picture%s", w, pictures, pictures == 1 ? "" : "s");
}

int rclone_user(long* uid, long* gid) {
    // A frame, and a package on a machine with other accounts, give rclone a user of its
    // own; the simulator's and the tests' roots run it as whoever runs them.
    if (platform::frame_root()[0] == 0 || platform::frame_is_host_profile())
        return platform::account_ids(ALBUM_USER, uid, gid);
    platform::process_ids(uid, gid);
    return 0;
}

int album_look(const Album& a, AlbumStatus* st) {
    set_status(st, [&](AlbumStatus& s) {
        text::buf_copy(s.name, a.name);
        s.looking = true;
        s.files_done = s.files_total = s.bytes_done = s.bytes_total = 0;
    });
    long uid = -1, gid = -1;
    if (rclone_user(&uid, &gid) != 0) return finish(a, st, LOOK_NO_USER, false);
    if (!platform::file_exists(RCLONE)) return finish(a, st, LOOK_NO_RCLONE, false);
    platform::Fd state, mirror;
    if (private_dirs(a, uid, gid, &state, &mirror) != 0) return finish(a, st, LOOK_FAILED, false);
    const int64_t started = now_ms();
    const int64_t limit_ms = static_cast<int64_t>(a.time_limit_seconds) * 1000;

    char state_path[PATH_MAX_FRAME], home[PATH_MAX_FRAME], mirror_path[PATH_MAX_FRAME];
    char want_path[PATH_MAX_FRAME];
    text::buf_format(state_path, sizeof state_path, "%s/%s", STATE_DIR, a.name);
    text::buf_format(mirror_path, sizeof mirror_path, "%s/mirror", state_path);
    text::buf_format(want_path, sizeof want_path, "%s/want.txt", state_path);
    char home_frame[PATH_MAX_FRAME];
    text::buf_format(home_frame, sizeof home_frame, "%s/home", state_path);
    if (platform::host_path(home_frame, home, sizeof home) != 0)
        return finish(a, st, LOOK_FAILED, false);
    std::vector<std::string> env_store;
    remote_env(a, home, &env_store);
    std::vector<const char*> env;
    for (const std::string& e : env_store) env.push_back(e.c_str());
    std::string remote = "album:";
    remote += a.folder;

    // 1. What the remote holds.
    platform::Fd listing(platform::file_create_at(state.get(), "listing.json", 0600));
    if (!listing.ok()) {
        platform::unlink_at(state.get(), "listing.json");
        listing.reset(platform::file_create_at(state.get(), "listing.json", 0600));
    }
    if (!listing.ok()) return finish(a, st, LOOK_FAILED, false);
    // rclone writes through one descriptor, we read through another; no name stays.
    platform::Fd listing_in(platform::file_open_regular_at(state.get(), "listing.json"));
    platform::unlink_at(state.get(), "listing.json");
    if (!listing_in.ok()) return finish(a, st, LOOK_FAILED, false);
    {
        std::vector<const char*> argv = {RCLONE,
                                         "lsjson",
                                         "-R",
                                         "--files-only",
                                         "--no-mimetype",
                                         "--use-json-log",
                                         "--retries",
                                         "1",
                                         "--low-level-retries",
                                         "2",
                                         "--contimeout",
                                         "20s",
                                         "--timeout",
                                         "60s",
                                         "--",
                                         remote.c_str()};
        const Run r =
            run_rclone(argv, env, uid, gid, listing.get(), static_cast<int>(limit_ms), st);
        if (r.status != 0) return finish(a, st, result_of(r, false), false);
    }

    // 2. The files of that listing the album may keep.
    std::vector<Entry> entries;
    {
        platform::FileStat ls;
        if (platform::fd_stat(listing_in.get(), &ls) != 0) return finish(a, st, LOOK_FAILED, false);
        const int64_t take = std::min<int64_t>(ls.size, look_limits.listing_bytes);
        std::string text(static_cast<size_t>(take), '\0');
        const long n = platform::fd_read_at(listing_in.get(), text.data(), text.size(), 0);
        if (n < 0) return finish(a, st, LOOK_FAILED, false);
        text.resize(static_cast<size_t>(n));
        const size_t room = slideshow::PATH_MAX_ITEM - strlen(ALBUMS_DIR) - 2 - strlen(a.name);
        std::string_view rest(text);
        std::string path, mt;
        while (!rest.empty() && static_cast<int>(entries.size()) < look_limits.listing_entries) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            if (line.empty() || line[0] != '{' || json_true(line, "IsDir")) continue;
            Entry e;
            if (!json_text(line, "Path", &path) || !json_number(line, "Size", &e.size) ||
                !json_text(line, "ModTime", &mt) || !parse_time(mt, &e.mtime))
                continue;
            if (!remote_path_ok(path, room) || !extension_kept(path)) continue;
            e.path = path;
            entries.push_back(std::move(e));
        }
    }
    listing.reset();
    listing_in.reset();

    // Files the remote dropped stay when the album keeps them.
    for (Entry& e : entries) e.whole = mirror_whole(mirror.get(), e);
    if (!a.remove_gone) {
        std::vector<Entry> held;
        std::string rel;
        mirror_walk(mirror.get(), rel, &held, 0);
        std::vector<std::string> listed;
        for (const Entry& e : entries) listed.push_back(e.path);
        std::sort(listed.begin(), listed.end());
        for (Entry& h : held)
            if (!std::binary_search(listed.begin(), listed.end(), h.path) && extension_kept(h.path))
                entries.push_back(std::move(h));
    }

    // 3. Newest first, within the album's space, the look's size limit and the disk's
    // free space less its reserve (twice over where the folder takes copies).
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        return x.mtime != y.mtime ? x.mtime > y.mtime : x.path < y.path;
    });
    platform::Fd albums_top(platform::resolve_open_dir("/orvela", platform::BENEATH_DATA));
    int64_t free_mirror = 0, free_share = 0;
    platform::FileStat ms{}, ss{};
    if (!albums_top.ok() || platform::disk_free_fd(mirror.get(), &free_mirror) != 0 ||
        platform::disk_free_fd(albums_top.get(), &free_share) != 0 ||
        platform::fd_stat(mirror.get(), &ms) != 0 || platform::fd_stat(albums_top.get(), &ss) != 0)
        return finish(a, st, LOOK_FAILED, false);
    const bool same_disk = ms.device == ss.device;
    int64_t space = 0, fresh_bytes = 0, copies = 0;
    bool more = false;
    std::vector<const Entry*> kept;
    for (const Entry& e : entries) {
        if (space + e.size > a.space_bytes) break; // the rest are older
        const int64_t add = e.whole ? 0 : e.size;
        if (fresh_bytes + add > a.size_limit_bytes ||
            fresh_bytes + add > free_mirror - DISK_RESERVE ||
            (!same_disk && copies + e.size > free_share - DISK_RESERVE)) {
            more = true;
            break;
        }
        space += e.size;
        fresh_bytes += add;
        copies += e.size;
        kept.push_back(&e);
    }
    if (kept.empty() && more) return finish(a, st, LOOK_DISK_FULL, false);

    // 4. The transfer of what the mirror lacks.
    std::string want;
    for (const Entry* e : kept)
        if (!e->whole) {
            want += e->path;
            want += '\n';
        }
    // Leftovers of a cut transfer and what the album no longer keeps go before anything
    // new comes (a cut file at a kept name is fetched again: its size or time differs).
    {
        std::vector<std::string> keep;
        for (const Entry* e : kept) keep.push_back(e->path);
        std::sort(keep.begin(), keep.end());
        std::string rel;
        mirror_prune(mirror.get(), rel, keep, 0);
    }
    if (!want.empty()) {
        platform::unlink_at(state.get(), "want.txt");
        platform::Fd w(platform::file_create_at(state.get(), "want.txt", 0644));
        if (!w.ok() || platform::fd_write_all(w.get(), want.data(), want.size()) < 0)
            return finish(a, st, LOOK_FAILED, false);
        w.reset();
        const int64_t left_ms = limit_ms - (now_ms() - started);
        if (left_ms <= 0) return finish(a, st, LOOK_TIME_LIMIT, false);
        char duration[32], transfer[32];
        text::buf_format(duration, sizeof duration, "%llds",
                         static_cast<long long>(left_ms / 1000 + 1));
        text::buf_format(transfer, sizeof transfer, "%lldB",
                         static_cast<long long>(std::max<int64_t>(fresh_bytes, 1) + 1024 * 1024));
        // Every file listed is one the mirror lacks or holds at another size or time, so
        // each is fetched, whatever rclone would judge: a WebDAV server that keeps no
        // modification times is compared by size alone, and a picture put there again at
        // its size would be skipped at every look and never played again.
        std::vector<const char*> argv = {RCLONE,
                                         "copy",
                                         "--ignore-times",
                                         "--files-from-raw",
                                         want_path,

                                         "--use-json-log",
                                         "--stats",
                                         "1s",
                                         "--stats-log-level",
                                         "NOTICE",
                                         "--max-duration",
                                         duration,
                                         "--max-transfer",
                                         transfer,
                                         "--cutoff-mode",
                                         "HARD",
                                         "--retries",
                                         "1",
                                         "--low-level-retries",
                                         "2",
                                         "--contimeout",
                                         "20s",
                                         "--timeout",
                                         "60s",
                                         "--transfers",
                                         "4",
                                         "--",
                                         remote.c_str(),
                                         mirror_path};
        const Run r =
            run_rclone(argv, env, uid, gid, -1, static_cast<int>(left_ms + KILL_GRACE_MS), st);
        platform::unlink_at(state.get(), "want.txt");
        if (r.status != 0) return finish(a, st, result_of(r, true), false);
    }

    // 5. Only whole files are played; the folder is rebuilt when what it holds changed.
    std::vector<const Entry*> whole;
    for (const Entry* e : kept)
        if (e->whole || mirror_whole(mirror.get(), *e)) whole.push_back(e);
    std::sort(whole.begin(), whole.end(),
              [](const Entry* x, const Entry* y) { return x->path < y->path; });
    const uint64_t print = fingerprint(whole);
    char print_text[32];
    text::buf_format(print_text, sizeof print_text, "%016llx\n",
                     static_cast<unsigned long long>(print));
    char built_path[PATH_MAX_FRAME], album_path[PATH_MAX_FRAME], old_print[32] = "";
    text::buf_format(built_path, sizeof built_path, "%s/built", state_path);
    text::buf_format(album_path, sizeof album_path, "%s/%s/%s", ALBUMS_DIR, a.name, SHOW_NAME);
    const long got = platform::file_read(built_path, old_print, sizeof old_print - 1);
    if (got > 0) old_print[got] = 0;
    const bool unchanged =
        got > 0 && strcmp(old_print, print_text) == 0 &&
        platform::resolve_check(album_path, platform::BENEATH_DATA) == platform::RESOLVE_FOUND;
    if (!unchanged) {
        if (folder_rebuild(a, mirror.get(), whole) != 0)
            return finish(a, st, platform::last_error_no_space() ? LOOK_DISK_FULL : LOOK_FAILED,
                          false);
        platform::file_write_atomic(built_path, print_text, strlen(print_text), 0600);
    }
    return finish(a, st, LOOK_OK, more || whole.size() < kept.size());
}

} // namespace albums
