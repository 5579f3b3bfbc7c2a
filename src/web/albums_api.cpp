// The albums' part of the JSON API: the list with each album's last look and what is
// moving, an album added or changed, removed, looked at now. Secrets never leave the
// frame: the list says only that one is set.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "albums/albums.h"
#include "text/buffer.h"
#include "web/handler.h"

namespace web {

namespace {

// A whole number field within lo..hi into *out; absent leaves *out. false when malformed.
bool number_field(const Request& req, const char* name, long lo, long hi, long* out) {
    // An absent field is no error and leaves *out alone, so callers load it with the value to
    // keep.
    if (!req.has(name)) return true;
    const std::string v(req.field(name));
    // Nine digits fit even a 32-bit long. Empty text is refused here because strtol would make it
    // 0 with nothing left over, which the range of "remove" would let through.
    if (v.empty() || v.size() > 9) return false;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (*end || n < lo || n > hi) return false;
    *out = n;
    return true;
}

} // namespace

void route_albums_get(const Request&, Response* out) {
    // Requests run side by side: each its own records.
    auto status = std::make_unique<albums::AlbumStatus[]>(albums::ALBUMS_MAX);
    // The states are taken once, before the loop, and matched to albums by name further down; an
    // album without one gets no "looking", "result" or counts.
    const int ns = albums::albums_status(status.get(), albums::ALBUMS_MAX);
    std::string j = "{\"albums\":[";
    const int n = albums::albums_count();
    auto record = std::make_unique<albums::Album>();
    albums::Album& a = *record;
    for (int i = 0; i < n; ++i) {
        if (albums::album_at(i, &a) != 0) continue;
        // Goes by the last character, not by i, so an album skipped above leaves no stray comma:
        // the text still ends in '[' until the first object is closed.
        if (j.back() == '}') j += ',';
        j += '{';
        json_member(&j, "name", a.name);
        json_member(&j, "type", a.type);
        json_member(&j, "folder", a.folder);
        json_member(&j, "every", a.every_minutes);
        // Sizes leave in MiB and the time limit in minutes, the units in which route_albums_put
        // takes them back.
        json_member(&j, "space", a.space_bytes / albums::MIB);
        json_member_bool(&j, "remove", a.remove_gone);
        json_member(&j, "timelimit", a.time_limit_seconds / 60);
        json_member(&j, "sizelimit", a.size_limit_bytes / albums::MIB);
        char script[128];
        text::buf_format(script, sizeof script, "%s/%s/%s", albums::ALBUMS_DIR, a.name,
                         albums::SHOW_NAME);
        json_member(&j, "slideshow", script);
        json_key(&j, "options");
        // This brace follows json_key's colon; json_member sees it and puts no comma before the
        // first option.
        j += '{';
        for (int k = 0; k < a.option_count; ++k)
            json_member(&j, a.options[k].key,
                        albums::option_is_secret(a.options[k].key) ? "(set)" : a.options[k].value);
        j += '}';
        for (int k = 0; k < ns; ++k) {
            const albums::AlbumStatus& s = status[k];
            if (std::strcmp(s.name, a.name) != 0) continue;
            json_member_bool(&j, "looking", s.looking);
            json_member(&j, "last_look", s.last_look);
            json_member(&j, "result", s.result);
            json_member(&j, "words", s.words);
            json_member(&j, "pictures", s.pictures);
            json_member(&j, "files_done", s.files_done);
            json_member(&j, "files_total", s.files_total);
            json_member(&j, "bytes_done", s.bytes_done);
            json_member(&j, "bytes_total", s.bytes_total);
        }
        j += '}';
    }
    j += "]}";
    out->status = 200;
    out->type = "application/json";
    out->body = std::move(j);
}

// All edits go to a local record, and a field absent from the request keeps its value there. A
// refusal before album_put therefore changes nothing that is stored.
void route_albums_put(const Request& req, Response* out) {
    auto record = std::make_unique<albums::Album>();
    albums::Album& a = *record;
    const std::string_view name = req.field("name");
    if (!albums::album_name_ok(name))
        return answer_error(out, 400, "an album needs a name (letters, digits, - and _)");
    text::buf_copy(a.name, name);
    // A change starts from what the album is; a new album from the defaults.
    const bool known = albums::album_find(name, &a) == 0;
    if (!known) {
        // Clears whatever the failed lookup may have left in a, the name included, so the name is
        // copied again.
        a = albums::Album{};
        text::buf_copy(a.name, name);
    }
    if (req.has("type") && text::buf_copy(a.type, req.field("type")) != 0)
        return answer_error(out, 400, "bad type");
    if (req.has("folder") && text::buf_copy(a.folder, req.field("folder")) != 0)
        return answer_error(out, 400, "the folder is too long");
    long every = a.every_minutes, space = static_cast<long>(a.space_bytes / albums::MIB);
    long tl = a.time_limit_seconds / 60, sl = static_cast<long>(a.size_limit_bytes / albums::MIB);
    long remove = a.remove_gone ? 1 : 0;
    // "every" and "timelimit" are minutes, at most a week (10080) and a day (1440); "space" and
    // "sizelimit" are MiB, at most 16777216, which is 16 TiB. The numbers in a change only once
    // all five have passed.
    if (!number_field(req, "every", 1, 7 * 24 * 60, &every) ||
        !number_field(req, "space", 1, 16 * 1024 * 1024, &space) ||
        !number_field(req, "timelimit", 1, 24 * 60, &tl) ||
        !number_field(req, "sizelimit", 1, 16 * 1024 * 1024, &sl) ||
        !number_field(req, "remove", 0, 1, &remove))
        return answer_error(out, 400, "a number out of range");
    a.every_minutes = static_cast<int32_t>(every);
    a.space_bytes = space * albums::MIB;
    a.time_limit_seconds = static_cast<int32_t>(tl * 60);
    a.size_limit_bytes = sl * albums::MIB;
    a.remove_gone = remove != 0;
    // The remote's settings, one "key=value" a line; a secret left empty stays as it was.
    if (req.has("options")) {
        std::string_view rest = req.field("options");
        auto given_record = std::make_unique<albums::Album>(a);
        albums::Album& given = *given_record;
        // The lines sent replace the whole set: an option without a line is no longer counted.
        // Working on a copy keeps a whole until the last line has been read.
        given.option_count = 0;
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            // The last line may lack its newline; rest is then emptied, which ends the loop.
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            // Only the first '=' divides: "a=b=c" is key "a" with value "b=c".
            const size_t eq = line.find('=');
            // The count is tested before the next slot is taken, so options is never indexed at
            // OPTIONS_MAX.
            if (eq == std::string_view::npos || given.option_count >= albums::OPTIONS_MAX)
                return answer_error(out, 400, "the remote's settings are lines of key=value");
            std::string_view value = line.substr(eq + 1);
            // What the list showed for a secret means "unchanged".
            if (value == "(set)") value = {};
            albums::Option& o = given.options[given.option_count++];
            if (text::buf_copy(o.key, line.substr(0, eq)) != 0 ||
                text::buf_copy(o.value, value) != 0)
                return answer_error(out, 400, "a setting is too long");
        }
        a = given;
    }
    const char* why = nullptr;
    if (albums::album_put(a, &why) != 0) return answer_error(out, 400, why ? why : "refused");
    // Comes after album_put has accepted the record. The result is not looked at: the answer is ok
    // even if no look could be started.
    albums::albums_look_now(a.name);
    out->status = 200;
    out->type = "application/json";
    out->body = "{\"ok\":true}";
}

void route_album_remove(const Request& req, Response* out) {
    if (albums::album_remove(req.field("name")) != 0)
        return answer_error(out, 404, "no such album");
    out->status = 200;
    out->type = "application/json";
    out->body = "{\"ok\":true}";
}

// The 200 says nothing of what the look found; that shows up in the "looking", "result" and
// "words" of route_albums_get.
void route_album_look(const Request& req, Response* out) {
    if (albums::albums_look_now(req.field("name")) != 0)
        return answer_error(out, 404, "no such album");
    out->status = 200;
    out->type = "application/json";
    out->body = "{\"ok\":true}";
}

} // namespace web
