// The topics and payloads: what the frame says, what it takes as a command, and how it
// announces itself to a home-automation hub. No network here.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "albums/albums.h"
#include "mqtt/mqtt.h"
#include "settings/settings.h"
#include "text/buffer.h"

namespace mqtt {

namespace {

// Plain range tests keep the result free of the locale. Taking an unsigned char matters: bytes
// from 0x80 up land above 'z' and are refused, so each byte of a UTF-8 letter fails by itself.
bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Appends v in quotes. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays UTF-8 and is
// not turned into escapes.
void json_string(std::string* j, std::string_view v) {
    *j += '"';
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            *j += '\\';
            *j += ch;
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            *j += e;
        } else {
            *j += ch;
        }
    }
    *j += '"';
}

// The comma depends on the last character written: right after '{' none is needed. So j must
// already hold the opening brace, as back() on an empty string is undefined.
void field(std::string* j, const char* key, std::string_view v) {
    if (j->back() != '{') *j += ',';
    json_string(j, key);
    *j += ':';
    json_string(j, v);
}

// raw goes in unescaped and must already be valid JSON: a number, a list or an object. Free text
// belongs in field().
void field_raw(std::string* j, const char* key, std::string_view raw) {
    if (j->back() != '{') *j += ',';
    json_string(j, key);
    *j += ':';
    *j += raw;
}

std::string topic(const Config& c, const char* leaf) {
    std::string t = TOPIC_ROOT;
    t += '/';
    t += c.name;
    t += '/';
    t += leaf;
    return t;
}

// Words a switch-like payload may be, and what they mean: 1, 0, or -1 for a press.
struct Word {
    const char* word;
    int32_t means;
};
constexpr Word ON_OFF[] = {
    {"ON", 1},  {"on", 1}, {"1", 1},     {"true", 1},   {"OFF", 0},
    {"off", 0}, {"0", 0},  {"false", 0}, {"PRESS", -1}, {"", -1},
};

// The match is exact and case-sensitive, so "On" is refused. With press_ok an empty payload or
// "PRESS" gives -1, the toggle; without it both are refused. On failure *out keeps its old value.
int word_value(std::string_view p, bool press_ok, int32_t* out) {
    for (const Word& w : ON_OFF) {
        if (p != w.word) continue;
        if (w.means < 0 && !press_ok) return -1;
        *out = w.means;
        return 0;
    }
    return -1;
}

// A whole decimal number within [low, high]; blanks around it allowed.
int number_value(std::string_view p, int32_t low, int32_t high, int32_t* out) {
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    // A number entity may send "40.0".
    if (const size_t dot = p.find('.'); dot != std::string_view::npos) {
        // Zeros alone may follow the dot: "40.0" is read as 40, while "40.5" is refused and not
        // rounded.
        for (size_t i = dot + 1; i < p.size(); ++i)
            if (p[i] != '0') return -1;
        p = p.substr(0, dot);
    }
    // Nine digits are at most 999999999, so v cannot overflow and the cast to int32_t is exact.
    // Leading zeros count towards the nine. ".0" is empty by now and is refused too.
    if (p.empty() || p.size() > 9) return -1;
    int64_t v = 0;
    for (const char ch : p) {
        // A sign is no digit, so "-5" and "+5" both fail here.
        if (ch < '0' || ch > '9') return -1;
        v = v * 10 + (ch - '0');
    }
    if (v < low || v > high) return -1;
    *out = static_cast<int32_t>(v);
    return 0;
}

// The commands by their last topic level.
// leaf          kind            payload
enum Payload { P_ANY, P_SWITCH, P_PRESS_OR_SWITCH, P_VOLUME, P_SECONDS, P_PATH, P_ALBUM };
// Ties a topic's last level to the command it makes and to the rule by which command_parse reads
// its payload.
struct CommandRow {
    const char* leaf;
    CommandKind kind;
    Payload payload;
};
// "pause" and "resume" share CMD_PAUSE and differ in number alone. "pause" takes it from the
// payload, while "resume" accepts any text and yields 0.
constexpr CommandRow COMMANDS[] = {
    {"next", CMD_NEXT, P_ANY},
    {"previous", CMD_PREVIOUS, P_ANY},
    {"pause", CMD_PAUSE, P_PRESS_OR_SWITCH},
    {"resume", CMD_PAUSE, P_ANY},
    {"display", CMD_DISPLAY, P_SWITCH},
    {"volume", CMD_VOLUME, P_VOLUME},
    {"pausetime", CMD_PAUSETIME, P_SECONDS},
    {"slideshow", CMD_SLIDESHOW, P_PATH},
    {"reload", CMD_RELOAD, P_ANY},
    {"presence", CMD_PRESENCE, P_SWITCH},
    {"looknow", CMD_LOOK_NOW, P_ALBUM},
};
// A day, 86400 seconds. The "max" of the pausetime entity in discovery_messages states the same
// limit as text, so change both together, or the hub offers values that are refused here.
constexpr int32_t PAUSE_S_MAX = 24 * 3600;

} // namespace

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores: "Küche" gives "K__che".
// The result is terminated whenever size is not 0.
void topic_name(std::string_view given, char* out, size_t size) {
    size_t n = 0;
    for (const char ch : given) {
        if (n + 1 >= size || n + 1 >= NAME_SIZE) break;
        out[n++] = name_byte(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    if (size) out[n] = 0;
}

void config_from_settings(Config* c, const char* password, const char* version) {
    const settings::Settings& s = settings::settings;
    *c = Config{};
    text::buf_copy(c->host, s.mqtt_broker);
    // A port outside 1 to 65535 becomes 0, which stands for the default port.
    c->port = s.mqtt_port > 0 && s.mqtt_port < 65536 ? s.mqtt_port : 0;
    c->tls = s.mqtt_tls != 0;
    if (c->tls && s.mqtt_ca[0]) text::buf_copy(c->ca_file, CA_COPY_PATH);
    text::buf_copy(c->user, s.mqtt_user);
    text::buf_copy(c->password, password ? password : "");
    // The name must be set before the groups are read, since each group is compared with it below.
    // Both are compared in cleaned form, so "living room" and "living_room" count as the same.
    topic_name(s.mqtt_name[0] ? s.mqtt_name : s.smbname, c->name, sizeof c->name);
    std::string_view g = s.mqtt_groups;
    // Empty entries are skipped and take no place: "up, ,down" gives two groups. Entries after the
    // first GROUPS_MAX kept ones are dropped.
    while (!g.empty() && c->group_count < GROUPS_MAX) {
        const size_t comma = g.find(',');
        std::string_view one = g.substr(0, comma);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
        char name[NAME_SIZE];
        topic_name(one, name, sizeof name);
        // A group of the frame's own name would take every command twice.
        if (name[0] && std::strcmp(name, c->name) != 0)
            text::buf_copy(c->groups[c->group_count++], name);
        if (comma == std::string_view::npos) break;
        g.remove_prefix(comma + 1);
    }
    text::buf_copy(c->version, version ? version : "");
}

// Walks the bytes one code point at a time. An empty payload passes, and a zero byte is refused,
// so accepted text is not cut short when it is later read as a C string.
bool payload_text_ok(std::string_view b) {
    size_t i = 0;
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
            ++i;
            continue;
        }
        int more;
        uint32_t cp;
        // The lead byte tells how many bytes follow. 0xC0 and 0xC1 could only start overlong
        // forms, and 0xF5 and up would pass the last code point, so they fall through to the
        // refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more and must lie inside b; this check keeps the
        // loop below from reading past the end.
        if (i + static_cast<size_t>(more) >= b.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(b[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: 0xC3 0xA9 gives 3 * 64 + 41 = 233, which is
            // U+00E9.
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and beyond the last code point are not text.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

// Peels the topic from the left, then checks the payload. *why has a meaning only when -1 is
// returned, and *cmd may already be partly filled by then, so callers must go by the return value.
int command_parse(const Config& c, std::string_view t, std::string_view payload, Command* cmd,
                  Ignored* why) {
    *why = IGN_UNKNOWN;
    // orvela/WHO/set/LEAF, WHO this frame or one of its groups.
    const std::string_view root = TOPIC_ROOT;
    // The length is tested before t[root.size()] is read. The slash is required so that a longer
    // first level that merely begins with the root does not match.
    if (t.substr(0, root.size()) != root || t.size() <= root.size() || t[root.size()] != '/')
        return -1;
    t.remove_prefix(root.size() + 1);
    const size_t slash = t.find('/');
    if (slash == std::string_view::npos) return -1;
    const std::string_view who = t.substr(0, slash);
    bool ours = who == c.name;
    for (int g = 0; g < c.group_count && !ours; ++g) ours = who == c.groups[g];
    // With an empty c.name, "orvela//set/next" would otherwise count as addressed to this frame.
    if (!ours || who.empty()) return -1;
    t.remove_prefix(slash + 1);
    if (t.substr(0, 4) != "set/") return -1;
    t.remove_prefix(4);
    const CommandRow* row = nullptr;
    for (const CommandRow& r : COMMANDS)
        if (t == r.leaf) row = &r;
    if (!row) return -1;
    // Size comes before the text check, so a large payload is reported as too large and is not
    // scanned. It holds for every command, even those that ignore their payload.
    if (payload.size() > PAYLOAD_MAX) {
        *why = IGN_TOO_LARGE;
        return -1;
    }
    *why = IGN_MALFORMED;
    if (!payload_text_ok(payload)) return -1;
    *cmd = Command{};
    cmd->kind = row->kind;
    switch (row->payload) {
    case P_ANY:
        if (row->kind == CMD_PAUSE) cmd->number = 0; // resume
        break;
    case P_SWITCH:
        // No press here: -1 would mean toggle, which display and presence do not have, so an empty
        // payload is malformed.
        if (word_value(payload, false, &cmd->number) != 0) return -1;
        break;
    case P_PRESS_OR_SWITCH:
        if (word_value(payload, true, &cmd->number) != 0) return -1;
        break;
    case P_VOLUME:
        if (number_value(payload, 0, 100, &cmd->number) != 0) return -1;
        break;
    case P_SECONDS:
        if (number_value(payload, 0, PAUSE_S_MAX, &cmd->number) != 0) return -1;
        break;
    case P_PATH:
        // text has room for PAYLOAD_MAX bytes and the terminating zero, so what passed the size
        // check above fits whole.
        if (payload.empty() || text::buf_copy(cmd->text, payload) != 0) return -1;
        break;
    case P_ALBUM:
        if (!albums::album_name_ok(payload) || text::buf_copy(cmd->text, payload) != 0) return -1;
        break;
    }
    return 0;
}

// A token bucket. From 20 tokens, 20 commands pass at once and the next is refused; 100 ms later
// 100 * 0.01 = 1 token is back and one more passes. Fractions are kept, so frequent refused calls
// lose no credit.
bool rate_take(Rate* r, int64_t now_ms) {
    if (r->at_ms >= 0 && now_ms > r->at_ms)
        r->tokens =
            std::min<double>(RATE_BURST, r->tokens + (now_ms - r->at_ms) * (RATE_PER_S / 1000.0));
    // The first call just starts the clock, as the bucket begins full. A time that has not moved
    // on adds nothing and does not set at_ms back, so no interval is credited twice.
    if (r->at_ms < 0 || now_ms > r->at_ms) r->at_ms = now_ms;
    if (r->tokens < 1) return false;
    r->tokens -= 1;
    return true;
}

std::string availability_topic(const Config& c) {
    return topic(c, "availability");
}

int state_messages(const Config& c, const State& s, Retained* out, int size) {
    char n_of_m[32] = "none";
    // position counts from 0 and people count from 1: position 0 of 12 reads "1 of 12". Without a
    // position or a count the text stays "none".
    if (s.position >= 0 && s.count > 0)
        std::snprintf(n_of_m, sizeof n_of_m, "%d of %d", s.position + 1, s.count);
    char volume[16], pause_s[16];
    std::snprintf(volume, sizeof volume, "%d", s.volume);
    std::snprintf(pause_s, sizeof pause_s, "%d", s.pause_s);
    // Retained holds strings, so the local buffers are copied and may go when the function
    // returns. If size is too small, the entries at the end are left out.
    const Retained all[] = {
        {topic(c, "slideshow"), s.slideshow},
        {topic(c, "item"), s.item},
        {topic(c, "caption"), s.caption},
        {topic(c, "position"), n_of_m},
        {topic(c, "paused"), s.paused ? "ON" : "OFF"},
        {topic(c, "display"), s.display_on ? "ON" : "OFF"},
        {topic(c, "volume"), volume},
        {topic(c, "pausetime"), pause_s},
        {topic(c, "version"), c.version},
        {topic(c, "album"), s.album[0] ? s.album : "none"},
    };
    int n = 0;
    for (const Retained& r : all)
        if (n < size) out[n++] = r;
    return n;
}

// Builds the device record and the slideshow list once, then one JSON object per entity. The
// shared device identifier lets the hub show them all as one device. Returns how many records were
// written, at most size.
int discovery_messages(const Config& c, const char* const* shows, int shows_n, Retained* out,
                       int size) {
    std::string device = "{";
    {
        std::string ids = "[";
        json_string(&ids, std::string("orvela_") + c.name);
        ids += ']';
        field_raw(&device, "identifiers", ids);
    }
    field(&device, "name", c.name);
    field(&device, "manufacturer", "Orvela");
    field(&device, "model", "Orvela picture frame");
    field(&device, "sw_version", c.version);
    device += '}';

    std::string options = "[";
    for (int i = 0; i < shows_n; ++i) {
        if (i) options += ',';
        json_string(&options, shows[i]);
    }
    options += ']';

    // component, object, name, then the entity's own fields as key/value pairs; a value
    // that starts with '/' is a topic leaf under orvela/NAME, one that starts with '#' is
    // written raw (numbers, lists).
    struct Entity {
        const char* component;
        const char* object;
        const char* name;
        const char* icon;
        // Six key/value pairs at most; unused slots are nullptr and end the loop below. The two
        // number entities fill all twelve, so a further pair there needs a larger array and loop
        // bound.
        const char* fields[12];
    };
    // Must be a named string that outlives entities, because the select entity keeps a bare
    // pointer into it.
    const std::string options_raw = "#" + options;
    const Entity entities[] = {
        {"button",
         "next",
         "Next picture",
         "mdi:skip-next",
         {"command_topic", "/set/next", "payload_press", "PRESS"}},
        {"button",
         "previous",
         "Previous picture",
         "mdi:skip-previous",
         {"command_topic", "/set/previous", "payload_press", "PRESS"}},
        {"button",
         "pause",
         "Pause or resume",
         "mdi:play-pause",
         {"command_topic", "/set/pause", "payload_press", "PRESS"}},
        {"switch",
         "display",
         "Display",
         "mdi:monitor",
         {"command_topic", "/set/display", "state_topic", "/display", "payload_on", "ON",
          "payload_off", "OFF"}},
        {"number",
         "volume",
         "Volume",
         "mdi:volume-high",
         {"command_topic", "/set/volume", "state_topic", "/volume", "min", "#0", "max", "#100",
          "step", "#1", "mode", "slider"}},
        {"number",
         "pausetime",
         "Picture time",
         "mdi:timer-outline",
         {"command_topic", "/set/pausetime", "state_topic", "/pausetime", "min", "#0", "max",
          "#86400", "step", "#1", "unit_of_measurement", "s"}},
        {"select",
         "slideshow",
         "Slideshow",
         "mdi:folder-play",
         {"command_topic", "/set/slideshow", "state_topic", "/slideshow", "options",
          options_raw.c_str()}},
        {"sensor", "picture", "Picture shown", "mdi:image", {"state_topic", "/item"}},
        {"image",
         "screen",
         "Screen",
         nullptr,
         {"image_topic", "/screen", "content_type", "image/png"}},
    };
    int n = 0;
    for (const Entity& e : entities) {
        if (n >= size) break;
        std::string j = "{";
        field(&j, "name", e.name);
        // For a frame named hall this gives "orvela_hall_volume". The hub knows an entity by this
        // id, so a changed name or object makes it appear as a new one.
        const std::string id = std::string("orvela_") + c.name + "_" + e.object;
        field(&j, "unique_id", id);
        field(&j, "object_id", id);
        if (e.icon) field(&j, "icon", e.icon);
        field(&j, "availability_topic", availability_topic(c));
        field(&j, "payload_available", ONLINE);
        field(&j, "payload_not_available", OFFLINE);
        for (int f = 0; f + 1 < 12 && e.fields[f]; f += 2) {
            const char* v = e.fields[f + 1];
            // "/set/volume" becomes orvela/NAME/set/volume, the form command_parse takes. A
            // literal value therefore cannot start with '/' or '#'.
            if (v[0] == '/')
                field(&j, e.fields[f], topic(c, v + 1));
            else if (v[0] == '#')
                field_raw(&j, e.fields[f], v + 1);
            else
                field(&j, e.fields[f], v);
        }
        field_raw(&j, "device", device);
        j += '}';
        // For example homeassistant/button/orvela_hall/next/config. topic_name leaves no slash in
        // c.name, so the name cannot add a topic level.
        out[n].topic = std::string(DISCOVERY_PREFIX) + "/" + e.component + "/orvela_" + c.name +
                       "/" + e.object + "/config";
        out[n].payload = std::move(j);
        ++n;
    }
    return n;
}

} // namespace mqtt
