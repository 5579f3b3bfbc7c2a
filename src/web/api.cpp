// The routes of the page and the JSON API.
//
// Reads (status, the screen, listings, a script's text, the log) run here on the web's
// thread through the resolver; changes that only the main thread may make (settings, the
// current slideshow) go to it through the mailbox; keys go onto the key stack.
#include <cstdio>
#include <cstring>

#include "frame/shared_state.h"
#include "input/keys.h"
#include "media/upgrade.h"
#include "network/sharing.h"
#include "platform/account.h"
#include "platform/dirfd.h"
#include "platform/netif.h"
#include "platform/resolve.h"
#include "settings/mqtt_secret.h"
#include "slideshow/player.h"
#include "slideshow/script.h"
#include "text/buffer.h"
#include "text/names.h"
#include "web/handler.h"
#include "widgets/editors.h"

namespace web {

namespace {

// Given to each resolve_ call of these routes, so a new route that opens, checks or deletes by
// path must pass it too.
constexpr unsigned DATA = platform::BENEATH_DATA;
// Equal to FIELD_VALUE_MAX in handler.h. Keep the two in step, so that a text route_script_get
// hands out still fits the field in which it comes back.
constexpr size_t SCRIPT_TEXT_MAX = 256 * 1024;
constexpr size_t LIST_MAX = 2000;   // entries of one folder listing
constexpr size_t SCRIPTS_MAX = 500; // scripts listed
// The data directory itself is searched at depth 4 and each folder down takes one off, so
// a/b/c/d/x.txt is still listed, while folders inside d are not entered.
constexpr int SCRIPT_DEPTH = 4;     // folders below /orvela searched for scripts
constexpr int LOG_LINES_MAX = 200;
// Only this much of the log's end is read, so a log with long lines can yield fewer lines than
// were asked for.
constexpr size_t LOG_TAIL = 32 * 1024;

// ---- answers ----

void answer_json(Response* out, std::string body) {
    out->status = 200;
    out->type = "application/json";
    out->body = std::move(body);
}

void answer_ok(Response* out) {
    answer_json(out, "{\"ok\":true}");
}

// ---- numbers and words of the forms ----

// A whole decimal number within [lo, hi]; false for anything else.
bool number_in(std::string_view v, long lo, long hi, int32_t* out) {
    // Leaves *out alone unless the whole text passes. "-5" is read as a number, while "", "-",
    // "+5", " 5" and "5s" are refused.
    if (v.empty() || v.size() > 10) return false;
    long n = 0;
    size_t i = 0;
    const bool neg = v[0] == '-';
    if (neg) ++i;
    if (i == v.size()) return false;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        n = n * 10 + (v[i] - '0');
    }
    if (neg) n = -n;
    if (n < lo || n > hi) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// A word of a settings list ("fit\0center\0...") or its index.
bool word_or_index(std::string_view v, const char* const* words, int n, int32_t* out) {
    // The words are tried first, then the index: with TRANSITION_WORDS both "dissolve" and "1"
    // give 1, and "4" is refused because the last index is n - 1.
    for (int i = 0; i < n; ++i)
        if (v == words[i]) {
            *out = i;
            return true;
        }
    return number_in(v, 0, n - 1, out);
}

// A word's position is the number that Status and MainJob carry as size_mode, so the order is part
// of the meaning. A word added here also needs the counts in route_settings_get and
// route_settings_set raised.
constexpr const char* SIZE_WORDS[] = {"fit", "center", "stretch"};
// Indexed by the transition number in the same way as SIZE_WORDS, with the count 4 written out
// where it is used.
constexpr const char* TRANSITION_WORDS[] = {"flip", "dissolve", "blocks", "crossfade"};

struct KeyName {
    const char* name;
    char key;
};
constexpr KeyName KEYS[] = {
    {"up", input::KEY_UP},       {"down", input::KEY_DOWN},     {"left", input::KEY_LEFT},
    {"right", input::KEY_RIGHT}, {"select", input::KEY_SELECT}, {"pause", input::KEY_PAUSE},
    {"aux", input::KEY_AUX},
};

// ---- paths ----

bool is_script_name(std::string_view name) {
    return media_type_of_name(name) == frame::MEDIA_SCRIPT;
}

// The client's path as a frame path beneath /orvela, or an answer saying why not.
bool path_of(const Request& req, const char* field, char* out, size_t size, Response* resp) {
    // Tested ahead of client_path, which also fails on a control byte, so that the client gets 400
    // for a malformed name and 403 only for a path that leads outside.
    if (has_control(req.field(field))) {
        answer_error(resp, 400, "a name holds no control characters");
        return false;
    }
    if (client_path(req.field(field), out, size) != 0) {
        answer_error(resp, 403, "the path leaves the data directory");
        return false;
    }
    return true;
}

// The frame's own files in the data directory, which the page offers for no deletion.
constexpr const char* OWN_FILES[] = {
    "ovos.ini",
    "ovos.ini.new",
    "log.out",
    "log.tmp",
    "update.ini",
    "reboot.now",
    "password.txt",
    "orvela.tar.gz",
    "orvela.tar.gz.sig",
    "autoupgrade.tar.gz",
    "autoupgrade.tar.gz.sig",
    "cache",
};

// Decides the "own" mark in route_files. The two endings count in any folder, while the names in
// OWN_FILES count only directly in the data directory, so a "cache" folder deeper down is an
// ordinary one.
bool frame_own(const char* dir, const char* name) {
    const std::string_view n = name;
    // The strict comparison needs something before the ending: "a.new" matches, a file called just
    // ".new" does not.
    for (std::string_view end : {".parsed", ".new"})
        if (n.size() > end.size() && n.substr(n.size() - end.size()) == end) return true;
    if (std::strcmp(dir, platform::FRAME_DATA_DIR) != 0) return false;
    for (const char* own : OWN_FILES)
        if (std::strcmp(name, own) == 0) return true;
    return false;
}

// ---- routes ----

void route_session(const Request& req, Response* out) {
    std::string j = "{";
    char token[80];
    // The token is filled only when session_find succeeds, so it may be read only under in. A
    // successful lookup also restarts the session's idle time.
    const bool in = !req.cookie.empty() && session_find(req.cookie, token, sizeof token) == 0;
    json_member_bool(&j, "password_set", password_is_set());
    json_member_bool(&j, "signed_in", in);
    if (in) json_member(&j, "csrf", token);
    j += "}";
    explicit_bzero(token, sizeof token);
    answer_json(out, std::move(j));
}

// password_changes: read before the password was checked (see session_create).
void sign_in(Response* out, uint32_t password_changes) {
    // These buffers hold the secrets in clear. They are wiped at the end, once the response has
    // its own copies.
    char cookie[80], token[80];
    if (session_create(cookie, sizeof cookie, token, sizeof token, password_changes) != 0) {
        answer_error(out, 500, "no session could be made");
        return;
    }
    // The cookie's Max-Age of 86400 s equals SESSION_IDLE_SECONDS (24 * 3600), so change them
    // together. HttpOnly keeps the cookie from the page's script, which is why the CSRF token
    // travels in the JSON body instead.
    out->set_cookie = std::string(SESSION_COOKIE) + "=" + cookie +
                      "; Path=/; HttpOnly; SameSite=Strict; Max-Age=86400";
    std::string j = "{\"ok\":true";
    j += ",\"csrf\":";
    json_string(&j, token);
    j += "}";
    answer_json(out, std::move(j));
    explicit_bzero(cookie, sizeof cookie);
    explicit_bzero(token, sizeof token);
}

void route_login(const Request& req, Response* out) {
    // Routes marked OPEN do not pass through request_access, so the ones that sign in or pair must
    // make this test themselves.
    if (from_other_site(req)) return answer_error(out, 403, "a request from another site");
    // Decided before the password's hash is computed: a refusal costs nothing.
    if (const int wait = login_begin(req.peer); wait > 0)
        return answer_error(out, 429,
                            "too many failed logins: wait " + std::to_string(wait) + " s");
    // Read before the password is checked: if the password changes in between, the session carries
    // the older count and does not live on under the new password.
    const uint32_t changes = frame::shared_state->password_changes.load();
    if (!password_matches(req.field("password"))) {
        login_failed(req.peer);
        return answer_error(out, 401, "wrong password");
    }
    // login_begin has already counted this as a guess, and a right password gives it back. Each
    // path after login_begin must therefore end in login_failed or login_succeeded.
    login_succeeded(req.peer);
    sign_in(out, changes);
}

void route_logout(const Request& req, Response* out) {
    // A request let in by the password instead of a session may have no cookie here, and it is
    // answered with ok all the same.
    session_end(req.cookie);
    // An empty value with Max-Age=0 makes the browser drop the cookie. Name and Path must be those
    // used in sign_in, or the browser would treat it as a different cookie.
    out->set_cookie =
        std::string(SESSION_COOKIE) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
    answer_ok(out);
}

void route_pair(const Request& req, Response* out) {
    if (from_other_site(req)) return answer_error(out, 403, "a request from another site");
    // Pairing exists to set the first password, so it is closed as soon as there is one.
    // route_pair_finish asks again, since a password may have been set between the two requests.
    if (password_is_set()) return answer_error(out, 409, "a password is set: sign in with it");
    if (pair_start(req.peer) != 0)
        return answer_error(out, 429, "wait a moment before asking again");
    answer_json(out, "{\"ok\":true,\"seconds\":" + std::to_string(PAIR_CODE_SECONDS) + "}");
}

// The word rule of password.txt: no blanks or control bytes, nothing past its bound.
bool password_acceptable(std::string_view p) {
    if (p.empty() || p.size() > PASSWORD_MAX) return false;
    // The signed cast turns bytes from 0x80 up into negative numbers, so they fall under the same
    // comparison and only ASCII passes. The colon is refused as well.
    for (char c : p)
        if (static_cast<signed char>(c) <= 0x20 || c == ':') return false;
    return true;
}

void route_pair_finish(const Request& req, Response* out) {
    if (from_other_site(req)) return answer_error(out, 403, "a request from another site");
    if (password_is_set()) return answer_error(out, 409, "a password is set: sign in with it");
    const std::string_view password = req.field("password");
    // Checked before login_begin, so a password that breaks the word rule costs neither a guess
    // nor the code on the screen, and the user can send another one.
    if (!password_acceptable(password))
        return answer_error(out, 400,
                            "a password is 1 to 128 characters without blanks, colons or "
                            "control characters");
    if (const int wait = login_begin(req.peer); wait > 0)
        return answer_error(out, 429, "wait " + std::to_string(wait) + " s");
    if (!pair_check(req.field("code"))) {
        login_failed(req.peer);
        return answer_error(out, 403, "wrong or expired code");
    }
    login_succeeded(req.peer);
    // The code is ended before the password is stored, so it serves for one successful pairing. If
    // storing then fails, a new code has to be asked for.
    pair_end();
    network::share_password_set(password);
    // The result is judged by the state itself: whether the share user has a password now.
    if (!password_is_set()) return answer_error(out, 500, "the password could not be set");
    // Read after the password was set, unlike in route_login, because the session must belong to
    // the password just made.
    const uint32_t changes = frame::shared_state->password_changes.load();
    // Must come before sign_in, or it would end the session made there too. It also forgets the
    // waits of all addresses.
    sessions_clear();
    sign_in(out, changes);
}

void route_status(const Request& req, Response* out) {
    // One copy is taken and used throughout, so the members of the answer belong to the same
    // snapshot.
    const Status st = status_snapshot();
    std::string j = "{";
    char version[32];
    text::buf_format(version, sizeof version, "Orvela OS %d.%02d", media::VERSION_MAJOR,
                     media::VERSION_MINOR);
    json_member(&j, "version", version);
    json_member(&j, "slideshow", st.slideshow);
    json_member(&j, "item", st.item);
    // Status counts from 0 with -1 for no item, while the page gets numbers from 1 with 0 for
    // none: -1 becomes 0, 0 becomes 1, 4 becomes 5.
    json_member(&j, "position", st.position >= 0 ? st.position + 1 : 0);
    json_member(&j, "count", st.count);
    json_member_bool(&j, "paused", st.paused);
    // The address this client reached the frame at: the one that works for it.
    char ip[20] = "", url[48] = "";
    // The highest byte is the first number of the dotted address. With local_ip 0 both "address"
    // and "url" go out as empty strings, so the members are there in either case.
    if (const uint32_t a = req.local_ip; a != 0) {
        text::buf_format(ip, sizeof ip, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                         a & 255);
        text::buf_format(url, sizeof url, "http://%s:%d/", ip, web_port());
    }
    json_member(&j, "address", ip);
    json_member(&j, "url", url);
    // Host is the client's own text. One with control bytes is reported as empty.
    json_member(&j, "host", has_control(req.host) ? std::string_view() : req.host);
    json_member(&j, "port", web_port());
    // Starts at -1 so that a failed query need not look like a full disk.
    int64_t free_bytes = -1;
    platform::disk_free(platform::FRAME_DATA_DIR, &free_bytes);
    json_member(&j, "free_bytes", free_bytes);
    j += "}";
    answer_json(out, std::move(j));
}

void route_screen(const Request&, Response* out) {
    std::shared_ptr<const std::string> png;
    if (screen_png(&png) != 0) return answer_error(out, 503, "the screen cannot be read");
    out->status = 200;
    out->type = "image/png";
    // Handed over as shared_body, which is sent in place of body, so several answers can use the
    // same picture without copying its bytes.
    out->shared_body = std::move(png);
}

void route_button(const Request& req, Response* out) {
    const std::string_view k = req.field("key");
    for (const KeyName& n : KEYS)
        if (k == n.name) {
            // The key is only pushed here. The answer says that it was queued, not that the frame
            // has acted on it.
            input::key_push(n.key);
            return answer_ok(out);
        }
    answer_error(out, 400, "key is one of up, down, left, right, select, pause, aux");
}

void route_files(const Request& req, Response* out) {
    char dir[512];
    if (!path_of(req, "dir", dir, sizeof dir, out)) return;
    platform::Fd fd(platform::resolve_open_dir(dir, DATA));
    if (!fd.ok()) return answer_error(out, 404, "no such folder");
    platform::DirReader r;
    if (r.open(fd.get()) != 0) return answer_error(out, 500, "the folder cannot be read");
    std::string j = "{";
    json_member(&j, "dir", dir);
    // json_member sets its own commas, but text appended by hand must bring them, hence the
    // leading one here.
    j += ",\"entries\":[";
    platform::DirEntry e;
    size_t n = 0;
    bool more = false;
    while (r.next(&e) == 1) {
        // Tested after an entry was read, so "truncated" means that at least one more exists: a
        // folder of exactly 2000 entries gives false, one of 2001 gives true.
        if (n == LIST_MAX) {
            more = true;
            break;
        }
        platform::FileStat st;
        // An entry whose lstat fails, for instance because it was deleted meanwhile, is still
        // listed, with size 0.
        const bool got = platform::lstat_at(fd.get(), e.name, &st) == 0;
        if (n++) j += ",";
        j += "{\"name\":";
        json_string(&j, e.name);
        j += ",\"kind\":";
        // The link test comes first, so a link is reported as "link" whatever else the entry says
        // of it.
        json_string(&j, e.is_link ? "link" : e.is_dir ? "dir" : e.is_reg ? "file" : "other");
        j += ",\"size\":" + std::to_string(got ? st.size : 0);
        if (frame_own(dir, e.name)) j += ",\"own\":true";
        j += "}";
    }
    j += "]";
    json_member_bool(&j, "truncated", more);
    j += "}";
    answer_json(out, std::move(j));
}

void route_mkdir(const Request& req, Response* out) {
    char path[512];
    if (!path_of(req, "path", path, sizeof path, out)) return;
    platform::Beneath b;
    // Yields the parent as an open directory and the last component as a name, so the folder is
    // made in the very directory that was resolved, without walking the path a second time.
    if (platform::resolve_parent(path, DATA, &b) != 0)
        return answer_error(out, 404, "no such folder");
    // The leaf is empty when the path names no entry below the data directory. Names with a
    // leading dot are refused too, and list_scripts skips such names.
    if (!b.leaf[0] || b.leaf[0] == '.') return answer_error(out, 400, "a folder needs a name");
    const int rc = platform::mkdir_at(b.dir.get(), b.leaf, 0777);
    // Only a negative result is an error. Any other value of mkdir_at is answered with ok.
    if (rc < 0) return answer_error(out, 500, "the folder cannot be made");
    answer_ok(out);
}

void route_delete(const Request& req, Response* out) {
    char path[512];
    if (!path_of(req, "path", path, sizeof path, out)) return;
    // A plain comparison is enough because client_path has normalised the path: an empty field,
    // which stands for the data directory, ends up here as well.
    if (std::strcmp(path, platform::FRAME_DATA_DIR) == 0)
        return answer_error(out, 403, "the data directory itself stays");
    platform::FileStat st;
    if (platform::resolve_lstat(path, DATA, &st) != 0)
        return answer_error(out, 404, "no such file");
    // A directory goes with everything in it, and anything else is unlinked as a single entry.
    const int rc = st.is_dir ? platform::resolve_remove_tree(path, DATA)
                             : platform::resolve_unlink(path, DATA);
    if (rc != 0) return answer_error(out, 500, "it could not be deleted");
    answer_ok(out);
}

// Blocks the web's thread until the main thread has done the job or MAIN_WAIT_MS has passed. The
// -2 for a main thread that did not come becomes 503, which tells the client that trying again
// makes sense; other failures become 500.
void job_answer(MainJob* job, Response* out) {
    const int rc = main_job_run(job);
    if (rc == 0) return answer_ok(out);
    if (rc == -2) return answer_error(out, 503, "the frame is busy; try again");
    answer_error(out, 500, "the frame could not do it");
}

void route_folder_show(const Request& req, Response* out) {
    MainJob job;
    job.kind = JOB_FOLDER_SHOW;
    if (!path_of(req, "dir", job.path, sizeof job.path, out)) return;
    // The descriptor is a temporary that closes at once. It only lets a missing folder be answered
    // with 404 here, without troubling the main thread.
    if (!platform::Fd(platform::resolve_open_dir(job.path, DATA)).ok())
        return answer_error(out, 404, "no such folder");
    job_answer(&job, out);
}

// Scripts below dir (a frame path) into j, depth folders further down at most.
void list_scripts(int dirfd, const char* dir, int depth, std::string* j, size_t* n) {
    platform::DirReader r;
    // A folder that cannot be read is passed over, so it does not cost the client the rest of the
    // list.
    if (r.open(dirfd) != 0) return;
    platform::DirEntry e;
    while (*n < SCRIPTS_MAX && r.next(&e) == 1) {
        if (e.name[0] == '.') continue;
        char path[512];
        // A path that does not fit the buffer is skipped: cut short, it would name a different
        // file.
        if (text::buf_format(path, sizeof path, "%s/%s", dir, e.name) != 0) continue;
        // Links to folders are not followed, so a link pointing back up cannot make the search
        // list the same scripts again.
        if (e.is_dir && !e.is_link && depth > 0) {
            platform::Fd sub(platform::dir_open_at(dirfd, e.name));
            if (sub.ok()) list_scripts(sub.get(), path, depth - 1, j, n);
        } else if (e.is_reg && is_script_name(e.name)) {
            if ((*n)++) j->push_back(',');
            json_string(j, path);
        }
    }
}

void route_scripts(const Request&, Response* out) {
    platform::Fd fd(platform::resolve_open_dir(platform::FRAME_DATA_DIR, DATA));
    if (!fd.ok()) return answer_error(out, 500, "the data directory cannot be read");
    std::string j = "{\"scripts\":[";
    size_t n = 0;
    list_scripts(fd.get(), platform::FRAME_DATA_DIR, SCRIPT_DEPTH, &j, &n);
    j += "]}";
    answer_json(out, std::move(j));
}

void route_play(const Request& req, Response* out) {
    MainJob job;
    job.kind = JOB_PLAY;
    if (!path_of(req, "script", job.path, sizeof job.path, out)) return;
    if (!is_script_name(job.path))
        return answer_error(out, 400, "a slideshow ends in .txt or .scr");
    // Asked here so that a missing script gets a clear 404. The main thread's failure would only
    // come back as a general 500.
    if (platform::resolve_check(job.path, DATA) != platform::RESOLVE_FOUND)
        return answer_error(out, 404, "no such slideshow");
    job_answer(&job, out);
}

void route_script_get(const Request& req, Response* out) {
    char path[512];
    if (!path_of(req, "path", path, sizeof path, out)) return;
    platform::FileStat st;
    platform::Fd fd(platform::resolve_open_file(path, DATA, &st));
    if (!fd.ok()) return answer_error(out, 404, "no such file");
    // Tested before the buffer is made, since the file's size decides how much memory is taken.
    if (st.size > static_cast<int64_t>(SCRIPT_TEXT_MAX))
        return answer_error(out, 413, "the file is too large to edit here");
    std::string text(static_cast<size_t>(st.size), '\0');
    const long n = platform::fd_read_full(fd.get(), text.data(), text.size());
    if (n < 0) return answer_error(out, 500, "the file cannot be read");
    // The file may have become shorter since its size was taken. Without this the text would end
    // in zero bytes.
    text.resize(static_cast<size_t>(n));
    std::string j = "{";
    json_member(&j, "path", path);
    json_member(&j, "text", text);
    j += "}";
    answer_json(out, std::move(j));
}

void route_script_put(const Request& req, Response* out) {
    char path[512];
    if (!path_of(req, "path", path, sizeof path, out)) return;
    if (!is_script_name(path)) return answer_error(out, 400, "a slideshow ends in .txt or .scr");
    const std::string_view text = req.field("text");
    if (text.size() > SCRIPT_TEXT_MAX) return answer_error(out, 413, "the text is too long");
    platform::Beneath b;
    if (platform::resolve_parent(path, DATA, &b) != 0 || !b.leaf[0])
        return answer_error(out, 404, "no such folder");
    platform::FileStat st;
    // A name that does not exist yet fails the lstat and passes, which is how a new script is
    // made. An existing folder or other entry that is no regular file is refused.
    if (platform::lstat_at(b.dir.get(), b.leaf, &st) == 0 && !st.is_reg)
        return answer_error(out, 403, "not a plain file");
    platform::Replacement r;
    char temp[64];
    unsigned char rnd[8];
    platform::random_fill(rnd, sizeof rnd);
    // Eight random bytes give 16 hex digits, so two saves at once do not share a temporary file.
    // The leading dot keeps a leftover one out of list_scripts.
    text::buf_format(temp, sizeof temp, ".orvela-web-%02x%02x%02x%02x%02x%02x%02x%02x", rnd[0],
                     rnd[1], rnd[2], rnd[3], rnd[4], rnd[5], rnd[6], rnd[7]);
    if (platform::replace_begin_at(b.dir.get(), b.leaf, &r, 0666, temp) != 0)
        return answer_error(out, 500, "the file cannot be written");
    // The text goes to the temporary file, and only replace_commit puts it under the real name. If
    // the write fails, the abort leaves the old script as it was.
    if (platform::fd_write_all(r.fd.get(), text.data(), text.size()) < 0) {
        platform::replace_abort(&r);
        return answer_error(out, 507, "the disk is full");
    }
    if (platform::replace_commit(&r) != 0)
        return answer_error(out, 500, "the file cannot be written");
    answer_ok(out);
}

void route_settings_get(const Request&, Response* out) {
    const Status st = status_snapshot();
    std::string j = "{";
    json_member(&j, "pause", st.pause);
    // A number outside the list becomes an empty word, which also keeps it from reading past the
    // array.
    json_member(&j, "transition",
                st.transition >= 0 && st.transition < 4 ? TRANSITION_WORDS[st.transition] : "");
    json_member(&j, "sizemode",
                st.size_mode >= 0 && st.size_mode < 3 ? SIZE_WORDS[st.size_mode] : "");
    json_member(&j, "rotate", st.rotate);
    json_member_bool(&j, "shuffle", st.shuffle);
    json_member(&j, "volume", st.volume);
    json_member_bool(&j, "webadmin", st.webadmin);
    j += "}";
    answer_json(out, std::move(j));
}

void route_settings_set(const Request& req, Response* out) {
    // Each setting starts as UNCHANGED, so a field the client did not send keeps that value and
    // the main thread leaves the setting as it is.
    MainJob job;
    job.kind = JOB_SETTINGS;
    struct Check {
        const char* field;
        int32_t* into;
        long lo, hi;
    };
    // Each row points into job, so a number that passes is stored directly. The job is handed over
    // only after all fields have passed: one bad field refuses the whole request.
    const Check numbers[] = {
        {"pause", &job.pause, 0, widgets::TIME_EDIT_MAX},
        {"volume", &job.volume, 0, 100},
        {"shuffle", &job.shuffle, 0, 1},
        {"webadmin", &job.webadmin, 0, 1},
    };
    bool any = false;
    for (const Check& c : numbers) {
        if (!req.has(c.field)) continue;
        std::string_view v = req.field(c.field);
        // Applied to all four rows, so "on" also reads as 1 for pause and volume.
        if (v == "true" || v == "on") v = "1";
        if (v == "false" || v == "off") v = "0";
        if (!number_in(v, c.lo, c.hi, c.into))
            return answer_error(out, 400,
                                std::string(c.field) + " is a number from " + std::to_string(c.lo) +
                                    " to " + std::to_string(c.hi));
        any = true;
    }
    if (req.has("rotate")) {
        // The range alone would let 45 through; the remainder leaves 0, 90, 180 and 270. The
        // division is reached only when number_in has set job.rotate.
        if (!number_in(req.field("rotate"), 0, 270, &job.rotate) || job.rotate % 90 != 0)
            return answer_error(out, 400, "rotate is 0, 90, 180 or 270");
        any = true;
    }
    if (req.has("transition")) {
        if (!word_or_index(req.field("transition"), TRANSITION_WORDS, 4, &job.transition))
            return answer_error(out, 400, "transition is flip, dissolve, blocks or crossfade");
        any = true;
    }
    if (req.has("sizemode")) {
        if (!word_or_index(req.field("sizemode"), SIZE_WORDS, 3, &job.size_mode))
            return answer_error(out, 400, "sizemode is fit, center or stretch");
        any = true;
    }
    if (!any) return answer_error(out, 400, "nothing to change");
    job_answer(&job, out);
}

// The house's message broker: its keys, and whether a password is stored (never the
// password itself).
void route_mqtt_get(const Request&, Response* out) {
    const Status st = status_snapshot();
    std::string j = "{";
    json_member(&j, "broker", st.mqtt_broker);
    json_member(&j, "port", st.mqtt_port);
    json_member_bool(&j, "tls", st.mqtt_tls);
    json_member(&j, "ca", st.mqtt_ca);
    json_member(&j, "user", st.mqtt_user);
    json_member(&j, "name", st.mqtt_name);
    json_member(&j, "groups", st.mqtt_groups);
    json_member_bool(&j, "password", st.mqtt_password);
    j += "}";
    answer_json(out, std::move(j));
}

void route_mqtt_set(const Request& req, Response* out) {
    MainJob job;
    job.kind = JOB_MQTT;
    // field, key, longest value
    struct Text {
        const char* field;
        const char* key;
        size_t max;
    };
    // Each bound is one less than the matching buffer in Status, which leaves room for the closing
    // zero: 255 for mqtt_broker[256], 64 for mqtt_name[65].
    constexpr Text texts[] = {
        {"broker", "MQTT", 255},  {"ca", "MQTTCA", 511},         {"user", "MQTTUSER", 128},
        {"name", "MQTTNAME", 64}, {"groups", "MQTTGROUPS", 255},
    };
    std::string lines;
    for (const Text& t : texts) {
        if (!req.has(t.field)) continue;
        const std::string_view v = req.field(t.field);
        // Each value becomes one "KEY=value" line, so a newline inside it would start a further
        // settings line of the client's choosing.
        if (has_control(v)) return answer_error(out, 400, "a value holds no control characters");
        if (v.size() > t.max) return answer_error(out, 400, std::string(t.field) + " is too long");
        // A field sent empty still adds its line, such as "MQTTUSER=", so it counts as a change. A
        // field that is absent adds nothing.
        lines += std::string(t.key) + "=" + std::string(v) + "\n";
    }
    if (req.has("port")) {
        int32_t port;
        if (!number_in(req.field("port"), 0, 65535, &port))
            return answer_error(out, 400, "port is a number from 0 to 65535");
        lines += "MQTTPORT=" + std::to_string(port) + "\n";
    }
    if (req.has("tls")) {
        std::string_view v = req.field("tls");
        if (v == "true" || v == "on") v = "1";
        if (v == "false" || v == "off") v = "0";
        // Compared with the two words themselves, as the text goes straight into the line: "01" is
        // refused here, though number_in would take it.
        if (v != "0" && v != "1") return answer_error(out, 400, "tls is 0 or 1");
        lines += "MQTTTLS=" + std::string(v) + "\n";
    }
    if (req.has("password")) {
        const std::string_view p = req.field("password");
        for (const char ch : p)
            if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) // as the secret's store
                return answer_error(out, 400, "a password holds no blanks");
        if (text::buf_copy(job.mqtt_password, p) != 0 || p.size() >= settings::MQTT_PASSWORD_SIZE)
            return answer_error(out, 400, "the password is too long");
        // Kept apart from the text because a password field sent empty is valid too. The flag
        // tells that case from no field at all.
        job.mqtt_password_given = true;
    }
    if (lines.empty() && !job.mqtt_password_given)
        return answer_error(out, 400, "nothing to change");
    // With all fields at their longest the lines come to 1284 bytes, within the 1536 of
    // mqtt_lines. Redo that sum when a key is added or a bound raised.
    if (text::buf_copy(job.mqtt_lines, lines) != 0)
        return answer_error(out, 400, "the settings are too long");
    job_answer(&job, out);
    explicit_bzero(job.mqtt_password, sizeof job.mqtt_password);
}

void route_log(const Request& req, Response* out) {
    int32_t want = 50;
    if (req.has("lines") && !number_in(req.field("lines"), 1, LOG_LINES_MAX, &want))
        return answer_error(out, 400, "lines is 1 to 200");
    std::string j = "{\"lines\":[";
    platform::FileStat st;
    platform::Fd fd(platform::resolve_open_file(slideshow::LOG_PATH, DATA, &st));
    // A log that is missing or empty is no error: the client gets an empty list.
    if (fd.ok() && st.size > 0) {
        // With a log of 40000 bytes, from is 7232 and the last 32768 bytes are read. A smaller log
        // is read from 0.
        const int64_t from = st.size > static_cast<int64_t>(LOG_TAIL) ? st.size - LOG_TAIL : 0;
        std::string tail(static_cast<size_t>(st.size - from), '\0');
        const long n =
            platform::fd_read_at(fd.get(), tail.data(), tail.size(), static_cast<long>(from));
        tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // The last want whole lines (a line cut by the tail's start is left out).
        size_t end = tail.size();
        // The newline that closes the last line is left out, or it would count as the start of one
        // more, empty line.
        if (end && tail[end - 1] == '\n') --end;
        size_t start = end;
        int lines = 0;
        // Walks back one newline per line, leaving start on the newline before the oldest line
        // taken. For "a\nb\nc\n" and want 2, end is 5 and start goes to 3, then to 1, which leaves
        // "b" and "c".
        while (start > 0 && lines < want) {
            const size_t nl = tail.rfind('\n', start - 1);
            if (nl == std::string::npos) {
                // No newline is left before this line. It is whole only if the tail begins at the
                // start of the file; otherwise its beginning was cut off and it is dropped.
                if (from == 0) {
                    start = 0;
                    ++lines;
                }
                break;
            }
            start = nl;
            ++lines;
            // The newline found is the tail's first byte. Going on would compute start - 1 from 0,
            // which wraps around to a huge position.
            if (start == 0) break;
        }
        std::string_view rest(tail.data() + start, end - start);
        // start usually rests on the newline before the first line, and that one belongs to the
        // line before it.
        if (!rest.empty() && rest[0] == '\n') rest.remove_prefix(1);
        bool first = true;
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            if (!first) j += ",";
            first = false;
            json_string(&j, line);
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
    j += "]}";
    answer_json(out, std::move(j));
}

void route_page(const Request&, Response* out) {
    out->status = 200;
    out->type = "text/html; charset=utf-8";
    out->body = PAGE_HTML;
}
void route_page_css(const Request&, Response* out) {
    out->status = 200;
    out->type = "text/css; charset=utf-8";
    out->body = PAGE_CSS;
}
void route_page_js(const Request&, Response* out) {
    out->status = 200;
    out->type = "text/javascript; charset=utf-8";
    out->body = PAGE_JS;
}

// ---- the table ----

enum Guard {
    OPEN,   // anyone: the page, the session's state, signing in, pairing
    READ,   // a session or the password
    CHANGE, // a session with its token, or the password
};

struct Route {
    const char* method;
    const char* path;
    Guard guard;
    void (*run)(const Request&, Response*);
};

// method  path                   who may                what it does
constexpr Route ROUTES[] = {
    {"GET", "/", OPEN, route_page},
    {"GET", "/page.css", OPEN, route_page_css},
    {"GET", "/page.js", OPEN, route_page_js},
    {"GET", "/api/session", OPEN, route_session},
    {"POST", "/api/login", OPEN, route_login},
    {"POST", "/api/pair", OPEN, route_pair},
    {"POST", "/api/pair/finish", OPEN, route_pair_finish},
    {"POST", "/api/logout", CHANGE, route_logout},
    {"GET", "/api/status", READ, route_status},
    {"GET", "/api/screen.png", READ, route_screen},
    {"POST", "/api/button", CHANGE, route_button},
    {"GET", "/api/files", READ, route_files},
    {"POST", "/api/mkdir", CHANGE, route_mkdir},
    {"POST", "/api/delete", CHANGE, route_delete},
    {"POST", "/api/folder-show", CHANGE, route_folder_show},
    {"GET", "/api/scripts", READ, route_scripts},
    {"POST", "/api/play", CHANGE, route_play},
    {"GET", "/api/script", READ, route_script_get},
    {"POST", "/api/script", CHANGE, route_script_put},
    {"GET", "/api/settings", READ, route_settings_get},
    {"POST", "/api/settings", CHANGE, route_settings_set},
    {"GET", "/api/log", READ, route_log},
    {"GET", "/api/mqtt", READ, route_mqtt_get},
    {"POST", "/api/mqtt", CHANGE, route_mqtt_set},
    // albums (albums_api.cpp)
    {"GET", "/api/albums", READ, route_albums_get},
    {"POST", "/api/albums", CHANGE, route_albums_put},
    {"POST", "/api/albums/remove", CHANGE, route_album_remove},
    {"POST", "/api/albums/look", CHANGE, route_album_look},
};

} // namespace

std::string_view Request::field(std::string_view name) const {
    // The first match wins. As query arguments stand before form fields, an argument in the query
    // hides a form field of the same name.
    for (const Field& f : fields)
        if (f.name == name) return f.value;
    // An absent field looks the same as an empty one here, so routes that must tell them apart ask
    // has first. The view points into the request and must not outlive it.
    return {};
}

bool Request::has(std::string_view name) const {
    for (const Field& f : fields)
        if (f.name == name) return true;
    return false;
}

void answer_error(Response* out, int status, std::string_view why) {
    out->status = status;
    out->type = "application/json";
    out->body = "{\"error\":";
    // The reason is escaped, so a text put together from several parts still gives valid JSON.
    json_string(&out->body, why);
    out->body += "}";
}

void handle(const Request& req, Response* out) {
    // Comes before the table, so a request under a foreign host name reaches no route at all, not
    // even the page.
    if (!host_is_ours(req)) return answer_error(out, 421, "the frame does not answer to that name");
    bool path_known = false;
    for (const Route& r : ROUTES) {
        if (req.path != r.path) continue;
        path_known = true;
        // Goes on searching because a path may have one row per method, as /api/script has for GET
        // and POST. path_known remembers the match, so that a wrong method gives 405 and not 404.
        if (req.method != r.method) continue;
        // request_access has already filled out with the refusal, so nothing more may be written
        // here.
        if (r.guard != OPEN && request_access(req, r.guard == CHANGE, out) != 0) return;
        r.run(req, out);
        return;
    }
    // /api/upload has no row in the table, since uploads are streamed elsewhere. A request for it
    // that arrives here is answered as a known path with the wrong method.
    if (path_known || req.path == "/api/upload")
        return answer_error(out, 405, "not with this method");
    answer_error(out, 404, "no such page");
}

} // namespace web
