// The web pages' request handling, apart from the HTTP transport: a request record in, a
// response record out. server.cpp fills the record from libmicrohttpd (headers, the query,
// form fields through its post processor) and streams uploads; everything that decides
// what a request may do and does is here, so the fuzz target drives it without a socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/item.h"
#include "web/web.h"

namespace web {

// ---- records ---------------------------------------------------------------

constexpr const char* SESSION_COOKIE = "orvela_session";
constexpr size_t FIELDS_MAX = 64; // query arguments and form fields of one request
constexpr size_t FIELD_VALUE_MAX = 256 * 1024;
constexpr int MAIN_WAIT_MS = 20000;   // a request waits this long for the main thread
constexpr int PAIR_CODE_SECONDS = 60; // the code stays on the frame's screen
constexpr int SESSION_IDLE_SECONDS = 24 * 3600;
constexpr size_t PASSWORD_MAX = 128;

struct Field {
    std::string name;
    std::string value;
};

struct Request {
    std::string_view method;        // "GET", "POST", ...
    std::string_view path;          // without the query
    std::string_view cookie;        // the session cookie's value, "" when none
    std::string_view csrf;          // the X-CSRF-Token header
    std::string_view authorization; // the Authorization header
    std::string_view fetch_site;    // Sec-Fetch-Site, "" when the client sent none
    std::string_view origin;        // Origin
    std::string_view host;          // Host
    uint64_t peer = 0;              // the client's address, folded into a number
    uint32_t local_ip = 0;          // the frame's address the client reached (IPv4), 0 if none
    std::vector<Field> fields;      // query arguments, then form fields, in arrival order

    std::string_view field(std::string_view name) const;
    bool has(std::string_view name) const;
};

struct Response {
    int status = 200;
    const char* type = "application/json";
    std::string body;
    std::shared_ptr<const std::string> shared_body; // sent in place of body when set
    std::string set_cookie;                         // a Set-Cookie value, or ""
};

// What the page reports of the frame; brought up to date by the main thread.
struct Status {
    char slideshow[2052] = "";
    char item[2052] = "";
    int32_t position = -1; // from 0
    int32_t count = 0;
    bool paused = false;
    int32_t pause = 0, transition = 0, size_mode = 0, rotate = 0, volume = 0;
    bool shuffle = false, webadmin = false;
    char share_name[129] = ""; // SMBNAME: one of the names the frame answers to
    // The message broker's keys, and whether a password for it is stored.
    char mqtt_broker[256] = "";
    int32_t mqtt_port = 0;
    bool mqtt_tls = false;
    char mqtt_ca[512] = "";
    char mqtt_user[129] = "";
    char mqtt_name[65] = "";
    char mqtt_groups[256] = "";
    bool mqtt_password = false;
};

// A request the main thread carries out.
enum JobKind { JOB_SETTINGS, JOB_PLAY, JOB_FOLDER_SHOW, JOB_MQTT };
constexpr int32_t UNCHANGED = -0x7FFF; // a setting the job leaves as it is

struct MainJob {
    JobKind kind = JOB_SETTINGS;
    int32_t pause = UNCHANGED, transition = UNCHANGED, size_mode = UNCHANGED;
    int32_t rotate = UNCHANGED, volume = UNCHANGED, shuffle = UNCHANGED, webadmin = UNCHANGED;
    char path[512] = ""; // JOB_PLAY: the script; JOB_FOLDER_SHOW: the folder (frame paths)
    // JOB_MQTT: the broker's keys as settings lines ("MQTT=host\n..."), and its password
    // when one was given.
    char mqtt_lines[1536] = "";
    char mqtt_password[130] = "";
    bool mqtt_password_given = false;
    int result = -1; // 0 done, -1 failed, -2 the main thread did not come (busy, or stopping)
};

// ---- requests ------------------------------------------------------------------

// Answers a request that carries no upload.
void handle(const Request& req, Response* out);
// Whether req may go on: 0, or -1 with out filled with the refusal (401 without a session
// or password, 403 for a change without its token or from another site, 429 while the
// address must wait after failed logins). change: the request changes something.
int request_access(const Request& req, bool change, Response* out);
// Whether the browser said the request comes from another site (Sec-Fetch-Site).
bool cross_site(const Request& req);
// cross_site, or an Origin that is not the site asked (Host): every change, signing in
// and pairing are refused then.
bool from_other_site(const Request& req);
// Whether Host names the frame: one of its addresses (the one reached included), its host
// name, its share name or localhost, each with or without the port listened on; a page
// that rebinds another name to the frame's address is refused.
bool host_is_ours(const Request& req);
// Whether a name or value holds a control byte (below 0x20, or 0x7F).
bool has_control(std::string_view v);
// Refusal and error answers: {"error": why}.
void answer_error(Response* out, int status, std::string_view why);

// ---- uploads -------------------------------------------------------------------------

// The media type the player gives a file of this name (its extension, in any case).
frame::MediaType media_type_of_name(std::string_view name);
// Whether a file name from an upload may become a file in the data directory: one
// component, no leading ".", no control bytes or "/", at most 255 bytes, and an extension
// of a picture, movie or sound the player plays. 0, or -1 with *why set.
int upload_name_check(std::string_view name, const char** why);
// Whether the first bytes of a file are those of its extension's kind (JPEG, PNG, WebP,
// HEIF, MPEG, AVI, MP4 and QuickTime, MP3, WAV). 0, or -1 with *why set.
int upload_content_check(std::string_view name, const unsigned char* head, size_t len,
                         const char** why);
// The normalised frame path beneath /orvela of a path given by a client ("" and
// relative paths are taken from /orvela). 0, or -1 when it leaves the data directory or
// holds a control byte.
int client_path(std::string_view given, char* out, size_t size);

// ---- JSON ------------------------------------------------------------------------------

// Appends s as a JSON string (quoted; control bytes, quotes, backslashes and bytes that are
// no UTF-8 escaped, so the output is valid JSON whatever s holds).
void json_string(std::string* out, std::string_view s);
// A member of the object being built in *j (its "{" and any members so far): the key, with
// the comma before it where one is due, then the value.
void json_key(std::string* j, const char* key);
void json_member(std::string* j, const char* key, std::string_view v);
void json_member(std::string* j, const char* key, long long v);
void json_member_bool(std::string* j, const char* key, bool v);

// ---- sessions, logins and the pairing code ---------------------------------------------

// The account whose password guards everything.
constexpr const char* SHARE_USER = "ov";
// Whether the share user has a password.
bool password_is_set();
// Checks password against the share user's shadow entry; true when it matches.
bool password_matches(std::string_view password);
// Seconds the address must still wait before its next guess (0: none): its own wait
// after failures, or the one all addresses share.
int login_wait(uint64_t peer);
// Whether the address may guess now (a password, Basic credentials, a pairing code): 0,
// and the guess is counted against the allowance of all addresses; else the seconds to
// wait, decided before anything is checked.
int login_begin(uint64_t peer);
// Records a failed guess of the address (its own wait doubles, up to a minute).
void login_failed(uint64_t peer);
// A right guess: the address's wait is forgotten and its guess given back.
void login_succeeded(uint64_t peer);
// Tests: the clock (milliseconds, steady) that waits, sessions, the code, the tries of a
// port that could not be had and the grace of a stop go by; nullptr for the real one.
void session_clock_set(int64_t (*now_ms)());
// That clock's time now.
int64_t web_clock_ms();
// Whether a request is being read or answered on some connection (an idle one waiting for
// its next request is not).
bool web_answering();
// A new session; its cookie and CSRF token (hex) into the buffers. It lives while the
// share's password is the one of password_changes, read before the password was checked.
// 0 or -1.
int session_create(char* cookie, size_t cookie_size, char* token, size_t token_size,
                   uint32_t password_changes);
// The session's CSRF token when cookie names a live session made under the password of
// now (its idle time restarts). 0 or -1.
int session_find(std::string_view cookie, char* token, size_t token_size);
void session_end(std::string_view cookie);
// Every session ended and every wait forgotten (a new password, tests).
void sessions_clear();
// Asks for a code: the frame shows a prompt, and a press of its select button shows the
// code (pair_button). 0 (also when one is asked or shown already), or -1 while the
// address must wait or a new code may not be asked yet.
int pair_start(uint64_t peer);
// A press of one of the frame's buttons (frame::hooks.button_taken, input thread):
// select while the prompt stands makes the six-digit code and takes the press.
bool pair_button(char key);
// Whether code is the one on screen. A wrong one counts, from any address: after a few
// the code is gone, and a new one may be asked only after a wait.
bool pair_check(std::string_view code);
// What the main thread shows: the code ("" when none shown), the seconds it or the prompt
// has left, and whether the prompt stands (asked, no press yet).
void pair_current(char* code, size_t size, int* seconds_left, bool* asked);
void pair_end();
// Constant-time comparison of two secrets.
bool secret_equal(std::string_view a, std::string_view b);

// ---- the main thread ---------------------------------------------------------------------

// Hands job to the main thread and waits for it (at most MAIN_WAIT_MS); job->result.
int main_job_run(MainJob* job);
// Answers every waiting job with -2; later jobs are refused until main_jobs_open.
void main_jobs_close();
void main_jobs_open();
// A copy of what the pages show.
Status status_snapshot();

// ---- albums -----------------------------------------------------------------------------

// GET /api/albums, POST /api/albums (add or change), /api/albums/remove, /api/albums/look.
void route_albums_get(const Request& req, Response* out);
void route_albums_put(const Request& req, Response* out);
void route_album_remove(const Request& req, Response* out);
void route_album_look(const Request& req, Response* out);

// ---- the screen ----------------------------------------------------------------------

// The frame's screen as it is now, as a PNG, at most about 640 pixels wide. A picture
// taken less than 150 ms ago is handed out again (the same bytes, shared by every
// answer that sends them). 0 or -1.
int screen_png(std::shared_ptr<const std::string>* out);

// The page itself: its markup, style and script (all of it here; nothing is fetched
// from elsewhere).
extern const char PAGE_HTML[];
extern const char PAGE_CSS[];
extern const char PAGE_JS[];

// The bounds in force (set by web_start).
extern WebLimits g_limits;

} // namespace web
