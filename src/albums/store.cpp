// The albums' list: the file the frame keeps (root's alone, it holds the credentials) and
// the drop file that adds to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "albums/albums.h"
#include "albums/lock.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "platform/watch.h"
#include "text/buffer.h"

namespace albums {

// Guards g_albums and g_count, and with them the static buffers in store_save and album_put. It is
// not recursive: the public functions take it themselves, so none of them may be called with it
// held.
std::mutex albums_lock;

namespace {

// Entries 0 to g_count - 1 are in use, without gaps; album_remove closes the hole it makes.
Album g_albums[ALBUMS_MAX];
int g_count = 0;

// 524288 bytes, the limit for both the store and the drop file, checked before a string of the
// file's size is made.
constexpr int64_t STORE_READ_MAX = 512 * 1024;
// Room for one album as text: a line for each setting and 12 more, which covers the eight fixed
// lines of album_format, each line counted as a full value plus 48 bytes for the rest.
constexpr size_t BLOCK_TEXT_MAX = (OPTIONS_MAX + 12) * (OPTION_VALUE_MAX + 48);

// Remote settings that are secrets: never shown, never in a log. The first group rclone
// takes obscured, the others as they are.
constexpr const char* OBSCURED_KEYS[] = {"pass", "password", "key_file_pass"};
// These only feed option_is_secret; album_put stores their values just as given.
constexpr const char* PLAIN_SECRET_KEYS[] = {
    "token",         "client_secret", "secret_access_key",
    "session_token", "key_pem",       "bearer_token",
    "account_key",   "sas_url",       "service_account_credentials",
    "access_key_id"};

// The bytes are taken as unsigned so that UTF-8 text, 0x80 and above, passes; as negative chars
// they would count as below 0x20. A tab is a control character here.
bool has_control(std::string_view v) {
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Lower case only, so a setting can never be mistaken for a word of the list's own such as TYPE.
// The length stays under OPTION_KEY_MAX to leave room for the closing zero.
bool key_ok(std::string_view k) {
    if (k.empty() || k.size() >= OPTION_KEY_MAX) return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Plain digits only, no sign or blanks. At most 18 of them keeps n below 10^18, so the sum cannot
// overflow an int64_t before the range is checked. *out is left alone on failure.
bool parse_int(std::string_view v, int64_t lo, int64_t hi, int64_t* out) {
    if (v.empty() || v.size() > 18) return false;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < lo || n > hi) return false;
    *out = n;
    return true;
}

// One KEY=value line into the album being read; 0, or -1 with why.
int take_line(Album* a, bool* deleted, std::string_view key, std::string_view value,
              const char** why) {
    int64_t n = 0;
    if (key == "TYPE") {
        if (!key_ok(value) || value.size() >= sizeof a->type) return *why = "bad TYPE", -1;
        text::buf_copy(a->type, value);
    } else if (key == "FOLDER") {
        if (text::buf_copy(a->folder, value) != 0) return *why = "FOLDER too long", -1;
    } else if (key == "EVERY") {
        if (!parse_int(value, 1, 7 * 24 * 60, &n)) return *why = "bad EVERY", -1;
        // In minutes, from 1 to 10080, which is a week.
        a->every_minutes = static_cast<int32_t>(n);
    } else if (key == "SPACE") {
        if (!parse_int(value, 1, 16 * 1024 * 1024, &n)) return *why = "bad SPACE", -1;
        a->space_bytes = n * MIB;
    } else if (key == "REMOVE") {
        if (value != "0" && value != "1") return *why = "bad REMOVE", -1;
        a->remove_gone = value == "1";
    } else if (key == "TIMELIMIT") {
        if (!parse_int(value, 1, 24 * 60, &n)) return *why = "bad TIMELIMIT", -1;
        // The text counts minutes, the album seconds: TIMELIMIT=120 becomes 7200. album_format
        // divides by 60 again on the way out.
        a->time_limit_seconds = static_cast<int32_t>(n * 60);
    } else if (key == "SIZELIMIT") {
        if (!parse_int(value, 1, 16 * 1024 * 1024, &n)) return *why = "bad SIZELIMIT", -1;
        a->size_limit_bytes = n * MIB;
    } else if (key == "DELETE") {
        *deleted = value == "1";
    } else if (key_ok(key)) {
        if (value.size() >= OPTION_VALUE_MAX) return *why = "a setting too long", -1;
        // The same key again replaces the first.
        Option* o = nullptr;
        for (int i = 0; i < a->option_count; ++i)
            if (key == a->options[i].key) o = &a->options[i];
        if (!o) {
            // Checked only for a new key, so repeating a key still works when the album is full.
            if (a->option_count >= OPTIONS_MAX) return *why = "too many settings", -1;
            o = &a->options[a->option_count++];
        }
        text::buf_copy(o->key, key);
        text::buf_copy(o->value, value);
    } else {
        return *why = "unknown key", -1;
    }
    return 0;
}

// Hands a finished album to fn: 1 when it did, 0 when no ALBUM= has been seen yet. A deletion
// needs no TYPE, since the name alone is enough for it.
int block_end(Album* a, bool deleted, bool open, BlockFn fn, void* ctx, const char** why) {
    if (!open) return 0;
    if (!deleted && !a->type[0]) return *why = "an album without TYPE", -1;
    fn(*a, deleted, ctx);
    return 1;
}

} // namespace

// The name becomes a folder name in album_remove. With no slash or dot allowed it stays a single
// path component and can't be "..", and with a letter or digit first it can't look like a command
// option.
bool album_name_ok(std::string_view name) {
    if (name.empty() || name.size() > ALBUM_NAME_MAX) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '-' && c != '_'))) return false;
    }
    return true;
}

// Decides which new values album_put sends through rclone before they are stored.
bool option_is_obscured(std::string_view key) {
    for (const char* k : OBSCURED_KEYS)
        if (key == k) return true;
    return false;
}

bool option_is_secret(std::string_view key) {
    if (option_is_obscured(key)) return true;
    for (const char* k : PLAIN_SECRET_KEYS)
        if (key == k) return true;
    return false;
}

// Returns the number of albums passed to fn, or -1. Each album is passed on as soon as the next
// ALBUM= or the end of the text closes it, so those before a bad line have already been handled
// when -1 comes back. A caller that wants all or nothing must undo them, as albums_load does.
int albums_parse(std::string_view text, BlockFn fn, void* ctx, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    *why = nullptr;
    // fn gets a reference to this one, so it must copy what it wants to keep and must not call
    // albums_parse itself on the same thread.
    static thread_local Album a;
    bool open = false, deleted = false;
    int blocks = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The npos case is kept apart because npos + 1 wraps to 0: nothing would be removed and
        // the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Taken off before the control character check, which would otherwise refuse every file
        // with Windows line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        // Only leading blanks go; those at the end of a line are part of the value.
        line.remove_prefix(lead);
        if (line.empty() || line[0] == '#') continue;
        if (has_control(line)) return *why = "a control character", -1;
        // Split at the first '=', so a value may hold more of them: "token=ab=" gives the key
        // "token" and the value "ab=".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return *why = "a line without '='", -1;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ALBUM") {
            const int r = block_end(&a, deleted, open, fn, ctx, why);
            if (r < 0) return -1;
            blocks += r;
            if (!album_name_ok(value)) return *why = "bad album name", -1;
            // Start from the defaults, or settings of the previous album would leak into this one.
            a = Album{};
            text::buf_copy(a.name, value);
            open = true;
            deleted = false;
            continue;
        }
        if (!open) return *why = "a setting before ALBUM=", -1;
        if (take_line(&a, &deleted, key, value, why) != 0) return -1;
    }
    // The last album has no ALBUM= after it to close it. For a text without albums, open is still
    // false and the result is 0.
    const int r = block_end(&a, deleted, open, fn, ctx, why);
    if (r < 0) return -1;
    return blocks + r;
}

// Writes what albums_parse reads, in the same units. Divisions round down, so 90 seconds is
// written as TIMELIMIT=1. The text includes the secrets; -1 means it did not fit.
int album_format(const Album& a, char* out, size_t size) {
    if (text::buf_format(out, size,
                         "ALBUM=%s\nTYPE=%s\nFOLDER=%s\nEVERY=%d\nSPACE=%lld\nREMOVE=%d\n"
                         "TIMELIMIT=%d\nSIZELIMIT=%lld\n",
                         a.name, a.type, a.folder, a.every_minutes,
                         static_cast<long long>(a.space_bytes / MIB), a.remove_gone ? 1 : 0,
                         a.time_limit_seconds / 60,
                         static_cast<long long>(a.size_limit_bytes / MIB)) != 0)
        return -1;
    for (int i = 0; i < a.option_count; ++i) {
        if (text::buf_append(out, size, a.options[i].key) != 0 ||
            text::buf_append(out, size, "=") != 0 ||
            text::buf_append(out, size, a.options[i].value) != 0 ||
            text::buf_append(out, size, "\n") != 0)
            return -1;
    }
    return 0;
}

// Runs rclone's obscure command as the user from rclone_user. The plain text goes in through
// stdin, as the argument "-" asks, because arguments can be seen in the process list.
int secret_obscure(std::string_view plain, char* out, size_t size) {
    if (plain.empty() || has_control(plain)) return -1;
    platform::Fd rd, wr;
    if (platform::pipe_open(&rd, &wr) != 0) return -1;
    long uid = -1, gid = -1;
    if (rclone_user(&uid, &gid) != 0) return -1;
    const char* argv[] = {RCLONE, "obscure", "-"};
    const char* env[] = {"PATH=/usr/bin:/bin", "RCLONE_CONFIG=/dev/null"};
    platform::RunSpec job;
    job.program = RCLONE;
    job.argv = argv;
    job.env = env;
    job.env_only = true;
    job.stdin_pipe = true;
    job.stdin_data = plain;
    job.stdout_fd = wr.get();
    job.uid = uid;
    job.gid = gid;
    platform::Child c;
    if (platform::run_start(job, &c) != 0) return -1;
    // Our copy of the write end must be closed once the child has its own; while it is open, the
    // read below never sees the end of the output.
    wr.reset();
    char buf[1024];
    size_t got = 0;
    for (;;) {
        if (platform::fd_wait_readable(rd.get(), 10000) != 1) break;
        const long n = platform::fd_read(rd.get(), buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        // One byte short of the buffer is the limit; going on would ask for a read of 0 bytes.
        if (got >= sizeof buf - 1) break;
    }
    const int status = platform::child_wait_timeout(&c, 10000);
    while (got > 0 && (buf[got - 1] == '\n' || buf[got - 1] == '\r')) --got;
    // The loop above also ends on a timeout or a read error, so the output counts only when the
    // child ended with status 0.
    if (status != 0 || got == 0) return -1;
    return text::buf_copy(out, size, std::string_view(buf, got));
}

// ---- the list ----------------------------------------------------------------

namespace {

// Mode 0711 lets others pass through but not list the folder. It is set again on the open folder,
// as the umask can narrow the mode given at creation and an existing folder keeps its old one.
int state_dir_make() {
    if (platform::file_mkdirs(STATE_DIR, 0711) != 0) return -1;
    // Its own folder, root's: others may pass through to the album user's mirrors only.
    platform::Fd d(platform::dir_open(STATE_DIR));
    return d.ok() && platform::fd_chmod_exact(d.get(), 0711) == 0 ? 0 : -1;
}

// The list as it is now into the store; the lock is held. 0 or -1.
int store_save() {
    if (state_dir_make() != 0) return -1;
    static char block[BLOCK_TEXT_MAX];
    std::string text = "# The frame's albums (kept by the frame; secrets obscured).\n";
    for (int i = 0; i < g_count; ++i) {
        // Fails before anything is written, so the file on disk stays as it was.
        if (album_format(g_albums[i], block, sizeof block) != 0) return -1;
        text += block;
        text += '\n';
    }
    const int rc = platform::file_write_atomic(STORE_FILE, text.data(), text.size(), 0600);
    // explicit_bzero, because the compiler may drop a plain memset on memory that is about to be
    // freed.
    explicit_bzero(text.data(), text.size());
    return rc;
}

// Called by albums_parse while albums_load holds the lock, so it touches the list directly. A
// later block with the same name replaces the earlier one in its place; once the list is full,
// further blocks are ignored.
void load_one(const Album& a, bool deleted, void*) {
    if (deleted || g_count >= ALBUMS_MAX) return;
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_albums[i].name, a.name) == 0) {
            g_albums[i] = a;
            return;
        }
    g_albums[g_count++] = a;
}

int find_locked(std::string_view name) {
    for (int i = 0; i < g_count; ++i)
        if (name == g_albums[i].name) return i;
    return -1;
}

} // namespace

// Returns the number of albums, 0 when there is no store yet, or -1 with the list left empty.
int albums_load() {
    std::lock_guard lock(albums_lock);
    g_count = 0;
    platform::FileStat st;
    if (platform::file_lstat(STORE_FILE, &st) != 0) return 0;
    // Root's own file: anything else at the name (a link, a FIFO) is not read.
    platform::Fd fd(platform::file_open_own(STORE_FILE));
    // The size is taken again from the opened file, since the name may have pointed to something
    // else at the first look.
    if (!fd.ok() || platform::fd_stat(fd.get(), &st) != 0 || st.size > STORE_READ_MAX) return -1;
    std::string text(static_cast<size_t>(st.size), '\0');
    const long n = platform::fd_read_full(fd.get(), text.data(), text.size());
    if (n < 0) return -1;
    text.resize(static_cast<size_t>(n));
    const char* why = nullptr;
    if (albums_parse(text, load_one, nullptr, &why) < 0) {
        // load_one has already added the albums before the bad line; half a list is not kept.
        g_count = 0;
        return -1;
    }
    return g_count;
}

// Adds an album or changes the one with the same name. The new version is built in merged, and the
// list changes only once every check has passed, so a refusal leaves the old album whole.
int album_put(const Album& given, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    *why = nullptr;
    if (!album_name_ok(given.name)) return *why = "bad album name", -1;
    Album a = given;
    if (a.folder[0] && has_control(a.folder)) return *why = "bad folder", -1;
    // The floors match what the store can express: 59 seconds would be written as TIMELIMIT=0,
    // which the parser refuses, and the next albums_load would then lose the whole list.
    if (a.every_minutes < 1 || a.space_bytes < MIB || a.time_limit_seconds < 60 ||
        a.size_limit_bytes < MIB)
        return *why = "a limit out of range", -1;
    std::lock_guard lock(albums_lock);
    const int at = find_locked(a.name);
    // A change may leave the type out; a new album can't, as key_ok below refuses an empty one.
    if (!a.type[0] && at >= 0) text::buf_copy(a.type, g_albums[at].type);
    if (!key_ok(a.type)) return *why = "bad TYPE", -1;
    // Settings given empty keep their old value; the new secrets are obscured.
    static Album merged;
    merged = a;
    merged.option_count = 0;
    for (int i = 0; i < a.option_count; ++i) {
        const Option& o = a.options[i];
        if (!key_ok(o.key) || has_control(o.value)) return *why = "bad setting", -1;
        // The place is taken first and given back below if there turns out to be no value for it.
        Option& m = merged.options[merged.option_count++];
        m = o;
        if (!o.value[0]) {
            m.value[0] = 0;
            if (at >= 0)
                for (int k = 0; k < g_albums[at].option_count; ++k)
                    if (strcmp(g_albums[at].options[k].key, o.key) == 0)
                        text::buf_copy(m.value, g_albums[at].options[k].value);
            if (!m.value[0]) --merged.option_count; // nothing to keep
        } else if (option_is_obscured(o.key)) {
            // Only newly given values come here. Those kept from the old album are obscured
            // already, and a second pass would spoil them.
            if (secret_obscure(o.value, m.value, sizeof m.value) != 0)
                return *why = "the password could not be obscured (is rclone installed?)", -1;
        }
    }
    // Old settings not given at all stay as well; one that finds no room is not dropped
    // unseen (it may be the password): the change is refused.
    if (at >= 0)
        for (int k = 0; k < g_albums[at].option_count; ++k) {
            bool given_key = false;
            for (int i = 0; i < a.option_count; ++i)
                if (strcmp(a.options[i].key, g_albums[at].options[k].key) == 0) given_key = true;
            if (given_key) continue;
            if (merged.option_count >= OPTIONS_MAX) return *why = "too many settings", -1;
            merged.options[merged.option_count++] = g_albums[at].options[k];
        }
    const Album before = at >= 0 ? g_albums[at] : Album{};
    if (at >= 0) {
        g_albums[at] = merged;
    } else {
        if (g_count >= ALBUMS_MAX) return *why = "too many albums", -1;
        g_albums[g_count++] = merged;
    }
    // Memory and file have to agree, so a failed save is undone: the old album goes back, or the
    // new one, which is the last, is cut off by the count.
    if (store_save() != 0) {
        if (at >= 0)
            g_albums[at] = before;
        else
            --g_count;
        return *why = "the list could not be saved", -1;
    }
    return 0;
}

// Takes the album off the list and saves first, and only then deletes its folders, so a failed
// save leaves both the entry and the pictures.
int album_remove(std::string_view name) {
    if (!album_name_ok(name)) return -1;
    {
        std::lock_guard lock(albums_lock);
        const int at = find_locked(name);
        if (at < 0) return -1;
        const Album gone = g_albums[at];
        for (int i = at; i + 1 < g_count; ++i) g_albums[i] = g_albums[i + 1];
        --g_count;
        if (store_save() != 0) {
            // Undoes the shift from the top down, so that no entry is overwritten before it is
            // copied. With 4 albums and at = 1, entry 2 goes back to 3, 1 to 2, and gone to 1.
            for (int i = g_count; i > at; --i) g_albums[i] = g_albums[i - 1];
            g_albums[at] = gone;
            ++g_count;
            return -1;
        }
    }
    char path[256];
    // The name is a string_view, which need not end in a zero, hence the explicit length.
    text::buf_format(path, sizeof path, "%s/%.*s", STATE_DIR, static_cast<int>(name.size()),
                     name.data());
    platform::file_remove_tree(path);
    text::buf_format(path, sizeof path, "%s/%.*s", ALBUMS_DIR, static_cast<int>(name.size()),
                     name.data());
    platform::resolve_remove_tree(path, platform::BENEATH_DATA);
    return 0;
}

// The count can be out of date as soon as the lock is released; a loop over it must expect
// album_at to return -1.
int albums_count() {
    std::lock_guard lock(albums_lock);
    return g_count;
}

int album_at(int i, Album* out) {
    std::lock_guard lock(albums_lock);
    if (i < 0 || i >= g_count) return -1;
    *out = g_albums[i];
    return 0;
}

// out may be null when only the answer whether the album exists is wanted. Otherwise it gets a
// copy, which stays valid when the list changes.
int album_find(std::string_view name, Album* out) {
    std::lock_guard lock(albums_lock);
    const int at = find_locked(name);
    if (at < 0) return -1;
    if (out) *out = g_albums[at];
    return 0;
}

// ---- the drop file -------------------------------------------------------------

namespace {

struct DropApply {
    int failed = 0;
};

// Runs without the lock, as the functions it calls take it. Deleting an album that isn't there is
// no failure, and one failed album does not stop the ones after it.
void drop_one(const Album& a, bool deleted, void* ctx) {
    auto* d = static_cast<DropApply*>(ctx);
    if (deleted) {
        if (album_find(a.name, nullptr) == 0 && album_remove(a.name) != 0) ++d->failed;
        return;
    }
    const char* why = nullptr;
    if (album_put(a, &why) != 0) ++d->failed;
}

} // namespace

// Returns 0 when there is no drop file, 1 when all of it was applied, and -1 when any part failed;
// albums that did go through stay applied.
int albums_drop_file() {
    platform::FileStat st;
    platform::Fd fd(platform::resolve_open_file(DROP_FILE, platform::BENEATH_DATA, &st));
    if (!fd.ok()) return 0;
    // Used once, whatever it holds: its secrets do not stay in the share.
    platform::resolve_unlink_same(fd.get(), DROP_FILE, platform::BENEATH_DATA);
    if (st.size < 0 || st.size > STORE_READ_MAX) return -1;
    std::string text(static_cast<size_t>(st.size), '\0');
    // Reading still works after the unlink: the open descriptor keeps the file's contents until it
    // is closed.
    const long n = platform::fd_read_full(fd.get(), text.data(), text.size());
    if (n < 0) return -1;
    text.resize(static_cast<size_t>(n));
    DropApply d;
    const char* why = nullptr;
    const int blocks = albums_parse(text, drop_one, &d, &why);
    explicit_bzero(text.data(), text.size());
    return blocks < 0 || d.failed ? -1 : 1;
}

} // namespace albums
