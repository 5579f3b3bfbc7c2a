// The web pages' request handling on arbitrary requests: every route with any fields, with
// and without a session and its token; the path, upload name and content checks. Every
// answer is valid JSON (or the page), no path that leaves /orvela is ever accepted, and a
// change without the session's token never happens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_root.h"
#include "platform/files.h"
#include "text/names.h"
#include "web/handler.h"

namespace {

// A strict JSON value reader: true when s[*i..] starts with one value.
bool value(const std::string& s, size_t* i, int depth);

void blanks(const std::string& s, size_t* i) {
    while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\n' || s[*i] == '\t' || s[*i] == '\r')) ++*i;
}

bool string_value(const std::string& s, size_t* i) {
    if (s[*i] != '"') return false;
    for (++*i; *i < s.size(); ++*i) {
        const unsigned char c = static_cast<unsigned char>(s[*i]);
        if (c == '"') {
            ++*i;
            return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
            if (++*i >= s.size()) return false;
            const char e = s[*i];
            if (e == 'u') {
                if (*i + 4 >= s.size()) return false;
                for (int k = 1; k <= 4; ++k)
                    if (!isxdigit(static_cast<unsigned char>(s[*i + k]))) return false;
                *i += 4;
            } else if (!strchr("\"\\/bfnrt", e)) {
                return false;
            }
        } else if (c >= 0x80) {
            // Whole UTF-8 sequences only.
            const size_t len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (len == 0 || *i + len > s.size()) return false;
            for (size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s[*i + k]) & 0xC0) != 0x80) return false;
            *i += len - 1;
        }
    }
    return false;
}

bool value(const std::string& s, size_t* i, int depth) {
    if (depth > 16) return false;
    blanks(s, i);
    if (*i >= s.size()) return false;
    const char c = s[*i];
    if (c == '"') return string_value(s, i);
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++*i;
        blanks(s, i);
        if (*i < s.size() && s[*i] == close) {
            ++*i;
            return true;
        }
        for (;;) {
            if (c == '{') {
                blanks(s, i);
                if (*i >= s.size() || !string_value(s, i)) return false;
                blanks(s, i);
                if (*i >= s.size() || s[*i] != ':') return false;
                ++*i;
            }
            if (!value(s, i, depth + 1)) return false;
            blanks(s, i);
            if (*i >= s.size()) return false;
            if (s[*i] == close) {
                ++*i;
                return true;
            }
            if (s[*i] != ',') return false;
            ++*i;
        }
    }
    for (const char* word : {"true", "false", "null"})
        if (s.compare(*i, strlen(word), word) == 0) {
            *i += strlen(word);
            return true;
        }
    const size_t start = *i;
    if (s[*i] == '-') ++*i;
    while (*i < s.size() && isdigit(static_cast<unsigned char>(s[*i]))) ++*i;
    return *i > start && isdigit(static_cast<unsigned char>(s[*i - 1]));
}

bool valid_json(const std::string& s) {
    size_t i = 0;
    if (!value(s, &i, 0)) return false;
    blanks(s, &i);
    return i == s.size();
}

// The routes the fuzzer picks from, plus whatever path its bytes name.
const char* const PATHS[] = {
    "/",           "/api/session",  "/api/login",       "/api/pair",    "/api/pair/finish",
    "/api/logout", "/api/status",   "/api/screen.png",  "/api/button",  "/api/files",
    "/api/mkdir",  "/api/delete",   "/api/folder-show", "/api/scripts", "/api/play",
    "/api/script", "/api/settings", "/api/log",         "/api/upload",  "/page.js",
};
constexpr size_t NPATHS = sizeof PATHS / sizeof PATHS[0];

char g_cookie[80], g_token[80];
unsigned g_runs = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    // No main thread polls here: anything that would need it is answered "busy" at once.
    web::main_jobs_close();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The data directory is laid out anew now and then, so what the routes made stays small.
    if (++g_runs % 2000 == 1) {
        platform::file_remove_tree("/orvela");
        platform::file_mkdirs("/orvela/pics");
        fuzzroot::put("/orvela/pics/a.jpg", reinterpret_cast<const uint8_t*>("\xff\xd8\xff\xe0"),
                      4);
        fuzzroot::put("/orvela/show.txt", reinterpret_cast<const uint8_t*>("a.jpg\n"), 6);
        web::sessions_clear();
        if (web::session_create(g_cookie, sizeof g_cookie, g_token, sizeof g_token, 0) != 0)
            abort();
    }
    char token[80];
    if (web::session_find(g_cookie, token, sizeof token) != 0 &&
        web::session_create(g_cookie, sizeof g_cookie, g_token, sizeof g_token, 0) != 0)
        abort(); // signed out by the last run
    const uint8_t pick = data[0], flags = data[1];
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);

    web::Request req;
    std::string path = PATHS[pick % NPATHS];
    size_t at = 0;
    if (pick >= 240) { // a path of the fuzzer's own
        const size_t nl = rest.find('\n');
        path = rest.substr(0, nl);
        at = nl == std::string::npos ? rest.size() : nl + 1;
    }
    req.method = flags & 1 ? "POST" : "GET";
    req.path = path;
    req.host = "localhost"; // one of the names the frame answers to
    if (flags & 2) req.cookie = g_cookie;
    const std::string wrong(64, 'f');
    if (flags & 4)
        req.csrf = g_token;
    else if (flags & 8)
        req.csrf = wrong;
    if (flags & 16) req.fetch_site = "cross-site";
    if (flags & 32) req.authorization = "Basic b3Y6eA==";
    req.peer = flags >> 6;
    // Fields: NAME=VALUE lines; "\x01" in a value stands for a newline.
    while (at < rest.size() && req.fields.size() < web::FIELDS_MAX) {
        const size_t nl = rest.find('\n', at);
        const std::string line =
            rest.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? rest.size() : nl + 1;
        const size_t eq = line.find('=');
        std::string v = eq == std::string::npos ? "" : line.substr(eq + 1);
        for (char& c : v)
            if (c == '\x01') c = '\n';
        req.fields.push_back({line.substr(0, eq), v});
    }

    const bool had_token = (flags & 2) && (flags & 4) && !(flags & 16);
    platform::FileStat before;
    const bool show_was = platform::file_lstat("/orvela/show.txt", &before) == 0;

    web::Response resp;
    web::handle(req, &resp);
    if (resp.status < 200 || resp.status > 599) abort();
    const bool page = std::strncmp(resp.type, "application/json", 16) != 0;
    if (!page && !valid_json(resp.body)) abort();
    // A change needs the session's token (the fuzzer never knows the password).
    if (req.method == "POST" && resp.status == 200 && !had_token && path != "/api/login" &&
        path != "/api/pair" && path != "/api/pair/finish")
        abort();
    if (!had_token && show_was && !platform::file_exists("/orvela/show.txt")) abort();

    // The checks on their own, on the same bytes.
    char normal[600];
    if (web::client_path(rest, normal, sizeof normal) == 0 && !text::path_within(normal, "/orvela"))
        abort();
    const char* why = nullptr;
    if (web::upload_name_check(rest, &why) == 0) {
        if (rest.find('/') != std::string::npos || rest.empty() || rest[0] == '.') abort();
    } else if (!why) {
        abort();
    }
    why = nullptr;
    if (web::upload_content_check(path, data, size, &why) != 0 && !why) abort();
    std::string j;
    web::json_string(&j, rest);
    if (!valid_json(j)) abort();
    return 0;
}
