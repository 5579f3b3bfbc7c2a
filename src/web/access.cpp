// Who may do what, and the checks on what clients name: paths, upload names and contents.
#include <cstring>
#include <sodium.h>

#include "display/picture.h"
#include "platform/account.h"
#include "platform/netif.h"
#include "platform/resolve.h"
#include "slideshow/script.h"
#include "text/buffer.h"
#include "text/names.h"
#include "web/handler.h"

namespace web {

namespace {

// Standard base64 into out; the decoded length, or -1 when it is no such text or too long.
long base64_decode(std::string_view in, char* out, size_t size) {
    size_t n = 0;
    // With no end pointer given, libsodium fails on text it cannot consume to the end, so trailing
    // characters are refused, not dropped. out gets no NUL: the returned length alone bounds it.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out), size, in.data(), in.size(),
                          nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return -1;
    return static_cast<long>(n);
}

// An Origin that names another site than the one asked (Host).
bool foreign_origin(const Request& req) {
    if (req.origin.empty()) return false;
    std::string_view o = req.origin;
    if (text::starts_with(o, "http://"))
        o.remove_prefix(7);
    else
        return true; // "null", another scheme
    return o != req.host;
}

// Equality with ASCII letters folded. Two empty words are not equal, so an unset name matches
// nothing.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// name is n, or n followed by ".local" (the name's own multicast DNS form).
bool names(std::string_view name, std::string_view n) {
    if (n.empty()) return false;
    if (same_word(name, n)) return true;
    // The 6 is the length of ".local": for n "frame", "Frame.local" has 5 + 6 = 11 bytes and is
    // split after the fifth.
    return name.size() == n.size() + 6 && same_word(name.substr(0, n.size()), n) &&
           same_word(name.substr(n.size()), ".local");
}

bool dotted_is(std::string_view name, uint32_t ip) {
    if (ip == 0) return false;
    char d[20];
    text::buf_format(d, sizeof d, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                     ip & 255);
    return name == d;
}

} // namespace

bool has_control(std::string_view v) {
    for (char c : v)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

bool host_is_ours(const Request& req) {
    std::string_view h = req.host;
    if (h.empty()) return true; // HTTP/1.0 without Host: no browser's request
    if (has_control(h) || h.size() > 255) return false;
    // The port, when given, is the one listened on.
    const size_t colon = h.rfind(':');
    if (colon != std::string_view::npos) {
        int32_t port = 0;
        const std::string_view p = h.substr(colon + 1);
        // Five digits at most, so the sum below stays within 99999 and cannot overflow. The last
        // colon is taken as the port's: "[::1]" leaves "1]" and is refused.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != p.npos) return false;
        for (char c : p) port = port * 10 + (c - '0');
        if (port != web_port()) return false;
        h = h.substr(0, colon);
    }
    if (names(h, "localhost") || dotted_is(h, 0x7F000001) || dotted_is(h, req.local_ip))
        return true;
    for (const char* ifname : {"eth0", "eth1"}) {
        platform::NetIfInfo n;
        if (platform::netif_query(ifname, &n) == 3 && dotted_is(h, n.ip)) return true;
    }
    char host[256];
    if (platform::host_name(host, sizeof host) == 0 && names(h, host)) return true;
    const Status st = status_snapshot();
    return names(h, st.share_name);
}

bool from_other_site(const Request& req) {
    return cross_site(req) || foreign_origin(req);
}

// An absent fetch_site is no evidence either way, which is why from_other_site looks at Origin as
// well. "same-site" counts as foreign: a sibling host is still another site here.
bool cross_site(const Request& req) {
    return !req.fetch_site.empty() && req.fetch_site != "same-origin" && req.fetch_site != "none";
}

// Returns 0 with out untouched, or -1 with the refusal in out. A live session decides alone: if
// its CSRF token is wrong, a Basic password in the same request is not tried. A cookie that finds
// no session falls through to Basic.
int request_access(const Request& req, bool change, Response* out) {
    if (change && from_other_site(req)) {
        answer_error(out, 403, "a request from another site");
        return -1;
    }
    char token[80];
    if (!req.cookie.empty() && session_find(req.cookie, token, sizeof token) == 0) {
        // The verdict is kept in ok so that the token is wiped on both outcomes before returning.
        const bool ok = !change || secret_equal(req.csrf, token);
        explicit_bzero(token, sizeof token);
        if (!ok) {
            answer_error(out, 403, "missing or wrong CSRF token (X-CSRF-Token)");
            return -1;
        }
        return 0;
    }
    if (text::starts_with(req.authorization, "Basic ")) {
        // Decided before the password's hash is computed: a refusal costs nothing.
        if (const int wait = login_begin(req.peer); wait > 0) {
            answer_error(out, 429, "too many failed logins: wait " + std::to_string(wait) + " s");
            return -1;
        }
        char plain[PASSWORD_MAX + 64];
        // n is -1 for bad base64 and 0 for empty text; both leave ok false and count as a failed
        // login, like a wrong password.
        const long n = base64_decode(req.authorization.substr(6), plain, sizeof plain);
        bool ok = false;
        if (n > 0) {
            const std::string_view up(plain, static_cast<size_t>(n));
            // The first colon ends the user name, so a password may hold colons itself: "u:a:b"
            // gives "a:b".
            const size_t colon = up.find(':');
            ok = colon != std::string_view::npos && up.substr(0, colon) == SHARE_USER &&
                 password_matches(up.substr(colon + 1));
        }
        explicit_bzero(plain, sizeof plain);
        if (ok) {
            login_succeeded(req.peer);
            return 0;
        }
        login_failed(req.peer);
        answer_error(out, 401, "wrong user or password");
        return -1;
    }
    answer_error(out, 401, "sign in first");
    return -1;
}

// Empty means the data directory, a leading '/' an absolute path, and anything else is joined to
// the data directory; resolve_name then has the last word. A path too long for joined is refused,
// since a cut one would name another file.
int client_path(std::string_view given, char* out, size_t size) {
    if (has_control(given)) return -1;
    char joined[1100];
    if (given.empty()) given = platform::FRAME_DATA_DIR;
    if (given[0] == '/') {
        if (text::buf_copy(joined, given) != 0) return -1;
    } else if (text::buf_format(joined, sizeof joined, "%s/%.*s", platform::FRAME_DATA_DIR,
                                static_cast<int>(given.size()), given.data()) != 0) {
        return -1;
    }
    if (platform::resolve_name(joined, platform::BENEATH_DATA, out, size) != 0) return -1;
    return 0;
}

frame::MediaType media_type_of_name(std::string_view name) {
    char lower[16];
    const std::string_view ext = text::path_extension(name);
    // An extension of 16 bytes or more would overrun lower. No NUL is written after a shorter one,
    // hence the view with its own length below.
    if (ext.size() >= sizeof lower) return frame::MEDIA_DEFAULT;
    for (size_t i = 0; i < ext.size(); ++i)
        lower[i] = static_cast<char>(ext[i] >= 'A' && ext[i] <= 'Z' ? ext[i] + 32 : ext[i]);
    return slideshow::media_type_of(std::string_view(lower, ext.size()));
}

int upload_name_check(std::string_view name, const char** why) {
    *why = nullptr;
    // The empty case comes first, so name[0] exists in the tests after it. The type is looked up
    // only for a name that passed them all.
    if (name.empty() || name.size() > 255)
        *why = "a file name is 1 to 255 bytes";
    else if (name[0] == '.')
        *why = "a file name may not start with a dot";
    else if (name[0] == '-')
        *why = "a file name may not start with a dash";
    else
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7F) {
                *why = "a file name holds no slashes or control characters";
                break;
            }
    if (*why) return -1;
    switch (media_type_of_name(name)) {
    case frame::MEDIA_JPEG:
    case frame::MEDIA_MPEG_VIDEO:
    case frame::MEDIA_MPEG_AUDIO:
    case frame::MEDIA_WAVE_AUDIO:
        return 0;
    default:
        *why = "not a picture, movie or sound the frame plays";
        return -1;
    }
}

// The type picks the group of tests and the extension the test within it. at() compares only when
// h holds enough bytes, so a short file fails instead of being read past its end.
int upload_content_check(std::string_view name, const unsigned char* h, size_t n,
                         const char** why) {
    char lower[16] = "";
    const std::string_view ext = text::path_extension(name);
    for (size_t i = 0; i < ext.size() && i + 1 < sizeof lower; ++i)
        lower[i] = static_cast<char>(ext[i] >= 'A' && ext[i] <= 'Z' ? ext[i] + 32 : ext[i]);
    const std::string_view e = lower;
    const frame::MediaType type = media_type_of_name(name);
    auto at = [&](size_t off, const char* magic) {
        const size_t len = std::strlen(magic);
        return n >= off + len && std::memcmp(h + off, magic, len) == 0;
    };
    bool ok = false;
    switch (type) {
    case frame::MEDIA_JPEG: {
        // Each picture's name says which of the decoder's formats its bytes must be.
        const display::PictureFormat f = display::picture_format({h, n});
        if (e == ".png")
            ok = f == display::FORMAT_PNG, *why = "not a PNG picture";
        else if (e == ".webp")
            ok = f == display::FORMAT_WEBP, *why = "not a WebP picture";
        else if (e == ".heic" || e == ".heif" || e == ".avif")
            ok = f == display::FORMAT_HEIF, *why = "not a HEIF picture";
        else
            ok = f == display::FORMAT_JPEG, *why = "not a JPEG picture";
        // The branches above set *why whether or not the format matched, so a match has to clear
        // it.
        if (ok) *why = nullptr;
        break;
    }
    case frame::MEDIA_MPEG_VIDEO:
        // In a RIFF file bytes 4 to 7 hold a size, so the kind stands at 8 and 12 bytes are
        // needed. In the MP4 family a four-byte box size comes before "ftyp".
        if (e == ".avi")
            ok = at(0, "RIFF") && at(8, "AVI ");
        else if (e == ".mp4" || e == ".m4v" || e == ".3gp")
            ok = at(4, "ftyp");
        else if (e == ".mov")
            // Older QuickTime files begin with their movie or data atom, not a file type.
            ok = at(4, "ftyp") || at(4, "moov") || at(4, "mdat") || at(4, "wide") ||
                 at(4, "free") || at(4, "skip");
        else
            ok = n >= 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[3] == 0xBA || h[3] == 0xB3);
        if (!ok) *why = "not a movie of its kind";
        break;
    case frame::MEDIA_MPEG_AUDIO:
        // Without an ID3 tag the first eleven bits must be set, the MPEG audio frame sync: FF FB
        // passes, as FB & E0 is E0.
        ok = at(0, "ID3") || (n >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0);
        if (!ok) *why = "not an MP3 sound";
        break;
    case frame::MEDIA_WAVE_AUDIO:
        ok = at(0, "RIFF") && at(8, "WAVE");
        if (!ok) *why = "not a WAV sound";
        break;
    default:
        *why = "not a picture, movie or sound the frame plays";
        break;
    }
    return ok ? 0 : -1;
}

void json_string(std::string* out, std::string_view s) {
    static const char HEX[] = "0123456789abcdef";
    out->push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out->push_back('\\');
            out->push_back(c == '\n' ? 'n' : c == '\t' ? 't' : 'r');
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            *out += "\\u00";
            out->push_back(HEX[c >> 4]);
            out->push_back(HEX[c & 15]);
            ++i;
        } else if (c < 0x80) {
            // "<" escaped too, so a name can never close a script element of the page.
            if (c == '<')
                *out += "\\u003c";
            else
                out->push_back(static_cast<char>(c));
            ++i;
        } else {
            // A whole UTF-8 sequence passes; any other byte becomes U+FFFD.
            const size_t len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            // len 0 marks bytes that cannot begin a sequence: continuation bytes, C0, C1 and F5
            // upwards. The length test keeps s[i + k] inside s when the text ends in mid-sequence.
            bool good = len > 0 && i + len <= s.size();
            for (size_t k = 1; good && k < len; ++k)
                good = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (good && len == 3) {
                const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                // After E0, a second byte below A0 would be an overlong form; after ED, one from
                // A0 up would encode a surrogate half.
                good = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            } else if (good && len == 4) {
                const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                // After F0, a second byte below 90 is overlong; after F4, one from 90 up goes
                // beyond U+10FFFF.
                good = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (good) {
                out->append(s.data() + i, len);
                i += len;
            } else {
                *out += "\\ufffd";
                ++i;
            }
        }
    }
    out->push_back('"');
}

void json_key(std::string* j, const char* key) {
    // The need for a comma is read off the last character, so no nesting state is kept: none after
    // an opening bracket, one after a finished value. A caller that adds a comma itself would get
    // two.
    if (!j->empty() && j->back() != '{' && j->back() != '[') j->push_back(',');
    json_string(j, key);
    j->push_back(':');
}

void json_member(std::string* j, const char* key, std::string_view v) {
    json_key(j, key);
    json_string(j, v);
}

void json_member(std::string* j, const char* key, long long v) {
    json_key(j, key);
    *j += std::to_string(v);
}

// Has its own name because, as an overload of json_member, it would win over the string_view one
// for a const char* value: pointer to bool is a standard conversion and ranks higher.
void json_member_bool(std::string* j, const char* key, bool v) {
    json_key(j, key);
    *j += v ? "true" : "false";
}

} // namespace web
