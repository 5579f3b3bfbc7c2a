#include "settings/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>

#include "frame/shared_state.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "settings/lockout.h"
#include "settings/netif.h"
#include "text/buffer.h"
#include "text/names.h"
#include "text/strlist.h"

namespace settings {

Settings settings;
RunDefaults run_defaults{-1, -1, -1, -1, -1, 0xFF, {}};

namespace {

using settings::wired_if;
using settings::wireless_if;

constexpr const char* DEFAULT_HOMEPAGE = "http://www.orvela.com/";
constexpr const char* DEFAULT_SLIDESHOW = "/orvela/script.txt";
constexpr std::string_view DATA_DIR = "/orvela";
constexpr size_t READ_CHUNK = 8 * 1024;

enum Kind {
    K_TEXT,      // copied unchanged, cut to its field
    K_SLIDESHOW, // a path under the data directory or a URL; refused when too long
    K_NIGHT,     // "" or night windows (night_spec_parse); anything else is refused
    K_WAKE,      // number, and ",motion" after it sets the u8 flag; written the same way
    K_I32,       // number, written in decimal
    K_VOLUME,    // number, written as its low 8 bits
    K_FLAG,      // u8 number, written as a signed byte
    K_BYTE,      // u8 number, written 0-255
    K_WORD,      // a word of a list, -1 when unlisted; not written while -1
    K_OPTION,    // u8 number, written as a signed byte, and only when not its default
};

// The newer keys, written only when they differ from their default: a text other than "",
// a number or a listed word other than `fallback`.
enum Written : uint8_t { ALWAYS, WHEN_CHANGED };

struct Key {
    const char* key;
    Kind kind;
    char* text = nullptr;
    size_t size = 0;
    int32_t* i32 = nullptr;
    uint8_t* u8 = nullptr;
    const char* words = nullptr;
    uint8_t fallback = 0; // K_OPTION: the default, which is not written
    Written written = ALWAYS;
    int32_t fallback_i32 = 0; // WHEN_CHANGED numbers and words: the default
};

constexpr Key text_key(const char* k, char* field, size_t size) {
    return {.key = k, .kind = K_TEXT, .text = field, .size = size};
}
constexpr Key i32_key(const char* k, int32_t* field, Kind kind = K_I32) {
    return {.key = k, .kind = kind, .i32 = field};
}
constexpr Key u8_key(const char* k, uint8_t* field, Kind kind) {
    return {.key = k, .kind = kind, .u8 = field};
}

// Every key of the file, in the order the writer produces them.
// key               kind / field
constexpr Key KEYS[] = {
    text_key("HOMEPAGE", settings.homepage, sizeof settings.homepage),
    i32_key("LOGLEVEL", &settings.loglevel),
    u8_key("PLAYWAVES", &settings.playwaves, K_FLAG),
    i32_key("VOLUME", &settings.volume, K_VOLUME),
    {.key = "SLIDESHOW",
     .kind = K_SLIDESHOW,
     .text = settings.default_item.name,
     .size = sizeof settings.default_item.name},
    i32_key("HDDSLEEP", &settings.hddsleep),
    u8_key("HDDQUIET", &settings.hddquiet, K_FLAG),
    text_key("LOCKOUT", settings.lockout, sizeof settings.lockout),
    u8_key("SHUFFLE", &settings.shuffle, K_FLAG),
    i32_key("PAUSE", &settings.default_item.pause),
    i32_key("ROTATE", &settings.default_item.rotate),
    i32_key("BLOCKSIZE", &settings.default_item.blocksize),
    {.key = "SIZEMODE",
     .kind = K_WORD,
     .i32 = &settings.default_item.scale,
     .words = frame::SCALE_WORDS},
    {.key = "TRANSITION",
     .kind = K_WORD,
     .i32 = &settings.default_item.transition,
     .words = frame::TRANSITION_WORDS},
    u8_key("WIREDIP1", &wired_if.cfg_ip[0], K_BYTE),
    u8_key("WIREDIP2", &wired_if.cfg_ip[1], K_BYTE),
    u8_key("WIREDIP3", &wired_if.cfg_ip[2], K_BYTE),
    u8_key("WIREDIP4", &wired_if.cfg_ip[3], K_BYTE),
    u8_key("USBIP1", &wireless_if.cfg_ip[0], K_BYTE),
    u8_key("USBIP2", &wireless_if.cfg_ip[1], K_BYTE),
    u8_key("USBIP3", &wireless_if.cfg_ip[2], K_BYTE),
    u8_key("USBIP4", &wireless_if.cfg_ip[3], K_BYTE),
    u8_key("WIREDNETMASK1", &wired_if.cfg_netmask[0], K_BYTE),
    u8_key("WIREDNETMASK2", &wired_if.cfg_netmask[1], K_BYTE),
    u8_key("WIREDNETMASK3", &wired_if.cfg_netmask[2], K_BYTE),
    u8_key("WIREDNETMASK4", &wired_if.cfg_netmask[3], K_BYTE),
    u8_key("USBNETMASK1", &wireless_if.cfg_netmask[0], K_BYTE),
    u8_key("USBNETMASK2", &wireless_if.cfg_netmask[1], K_BYTE),
    u8_key("USBNETMASK3", &wireless_if.cfg_netmask[2], K_BYTE),
    u8_key("USBNETMASK4", &wireless_if.cfg_netmask[3], K_BYTE),
    u8_key("WIREDGATEWAY1", &wired_if.cfg_gateway[0], K_BYTE),
    u8_key("WIREDGATEWAY2", &wired_if.cfg_gateway[1], K_BYTE),
    u8_key("WIREDGATEWAY3", &wired_if.cfg_gateway[2], K_BYTE),
    u8_key("WIREDGATEWAY4", &wired_if.cfg_gateway[3], K_BYTE),
    u8_key("USBGATEWAY1", &wireless_if.cfg_gateway[0], K_BYTE),
    u8_key("USBGATEWAY2", &wireless_if.cfg_gateway[1], K_BYTE),
    u8_key("USBGATEWAY3", &wireless_if.cfg_gateway[2], K_BYTE),
    u8_key("USBGATEWAY4", &wireless_if.cfg_gateway[3], K_BYTE),
    u8_key("DHCPOVERRIDE", &settings.dhcpoverride, K_BYTE),
    u8_key("DNS1", &settings.dns[0], K_BYTE),
    u8_key("DNS2", &settings.dns[1], K_BYTE),
    u8_key("DNS3", &settings.dns[2], K_BYTE),
    u8_key("DNS4", &settings.dns[3], K_BYTE),
    u8_key("SMBNETWORK", &settings.smbnetwork, K_FLAG),
    text_key("SMBWORKGROUP", settings.smbworkgroup, sizeof settings.smbworkgroup),
    text_key("SMBNAME", settings.smbname, sizeof settings.smbname),
    text_key("SMBROOT", settings.smbroot, sizeof settings.smbroot),
    u8_key("WEBADMIN", &settings.webadmin, K_FLAG),
    // Keys newer than the frame's own file: a frame left at their defaults writes the
    // file it always wrote.
    {.key = "AUTOROTATE", .kind = K_OPTION, .u8 = &settings.autorotate, .fallback = 1},
    {.key = "CAPTION",
     .kind = K_WORD,
     .i32 = &settings.caption,
     .words = CAPTION_WORDS,
     .written = WHEN_CHANGED,
     .fallback_i32 = CAPTION_OFF},
    {.key = "CAPTIONPOS",
     .kind = K_WORD,
     .i32 = &settings.caption_place,
     .words = CAPTION_PLACE_WORDS,
     .written = WHEN_CHANGED,
     .fallback_i32 = CAPTION_BOTTOM},
    {.key = "CLOCK",
     .kind = K_WORD,
     .i32 = &settings.clock,
     .words = CLOCK_WORDS,
     .written = WHEN_CHANGED,
     .fallback_i32 = CLOCK_OFF},
    {.key = "NIGHT",
     .kind = K_NIGHT,
     .text = settings.night,
     .size = sizeof settings.night,
     .written = WHEN_CHANGED},
    {.key = "NIGHTWAKE",
     .kind = K_WAKE,
     .i32 = &settings.night_wake,
     .u8 = &settings.night_wake_motion,
     .written = WHEN_CHANGED,
     .fallback_i32 = NIGHT_WAKE_DEFAULT},
    // The dim night and the motion sensor.
    {.key = "NIGHTDIM",
     .kind = K_I32,
     .i32 = &settings.night_dim,
     .written = WHEN_CHANGED,
     .fallback_i32 = NIGHT_DIM_DEFAULT},
    {.key = "MOTIONOFF",
     .kind = K_I32,
     .i32 = &settings.motion_off,
     .written = WHEN_CHANGED,
     .fallback_i32 = 0},
    {.key = "MOTIONGPIO",
     .kind = K_TEXT,
     .text = settings.motion_gpio,
     .size = sizeof settings.motion_gpio,
     .written = WHEN_CHANGED},
    // The message broker's keys.
    {.key = "MQTT",
     .kind = K_TEXT,
     .text = settings.mqtt_broker,
     .size = sizeof settings.mqtt_broker,
     .written = WHEN_CHANGED},
    {.key = "MQTTPORT", .kind = K_I32, .i32 = &settings.mqtt_port, .written = WHEN_CHANGED},
    {.key = "MQTTTLS", .kind = K_OPTION, .u8 = &settings.mqtt_tls, .fallback = 0},
    {.key = "MQTTCA",
     .kind = K_TEXT,
     .text = settings.mqtt_ca,
     .size = sizeof settings.mqtt_ca,
     .written = WHEN_CHANGED},
    {.key = "MQTTUSER",
     .kind = K_TEXT,
     .text = settings.mqtt_user,
     .size = sizeof settings.mqtt_user,
     .written = WHEN_CHANGED},
    {.key = "MQTTNAME",
     .kind = K_TEXT,
     .text = settings.mqtt_name,
     .size = sizeof settings.mqtt_name,
     .written = WHEN_CHANGED},
    {.key = "MQTTGROUPS",
     .kind = K_TEXT,
     .text = settings.mqtt_groups,
     .size = sizeof settings.mqtt_groups,
     .written = WHEN_CHANGED},
};

// The message broker's keys, the table's last rows: the command file never sets them.
const Key* mqtt_keys() {
    return std::find_if(std::begin(KEYS), std::end(KEYS),
                        [](const Key& k) { return std::strcmp(k.key, "MQTT") == 0; });
}

// What the reader ends a line at (a NUL cannot be in a value).
constexpr const char* LINE_ENDS = "\r\n\x1a";

// A WHEN_CHANGED key still at its default, which the writer leaves out.
bool at_default(const Key& k) {
    if (k.written == ALWAYS) return false;
    switch (k.kind) {
    case K_TEXT:
    case K_NIGHT:
        return k.text[0] == '\0';
    case K_I32:
    case K_WORD:
        return *k.i32 == k.fallback_i32;
    case K_WAKE:
        return *k.i32 == k.fallback_i32 && *k.u8 == 0;
    default:
        return false;
    }
}

void record_stat() {
    platform::FileStat st;
    if (platform::file_stat(SETTINGS_PATH, &st) != 0) st = platform::FileStat{};
    std::lock_guard<std::mutex> lock(frame::shared_state->path_lock);
    frame::shared_state->settings_stat = st;
}

// A SLIDESHOW value as the record keeps it: URLs and paths under the data directory as
// they are, anything else put under the data directory. -1 when it would not fit.
int store_slideshow(std::string_view v, char* field, size_t size) {
    char tmp[frame::NAME_SIZE];
    int rc;
    // Only these schemes at the start make a URL: "/orvela/x://../.." is a path.
    if (text::is_url(v)) return text::buf_copy(field, size, v);
    if (text::starts_with(v, DATA_DIR)) {
        rc = text::buf_copy(tmp, v);
    } else {
        rc = text::buf_copy(tmp, DATA_DIR);
        if (v.empty() || v[0] != '/') rc |= text::buf_append(tmp, "/");
        rc |= text::buf_append(tmp, v);
    }
    // "/orvela/../dev/urandom" starts right but leads out: ".." is resolved first, and
    // whatever leaves the data directory is refused like a value that does not fit.
    char norm[frame::NAME_SIZE];
    if (rc != 0 || text::path_normalise(tmp, norm, sizeof norm) != 0 ||
        !text::path_within(norm, DATA_DIR))
        return -1;
    return text::buf_copy(field, size, tmp);
}

// NIGHTWAKE's "5,motion" (or "5 motion"): the number as value_number reads it, which is
// all an earlier version reads, then the word.
bool wake_motion(std::string_view v) {
    const size_t word = v.find_first_not_of(" \t,+-0123456789xXabcdefABCDEF");
    if (word == std::string_view::npos || v.substr(word) != "motion") return false;
    return word > 0 && (v[word - 1] == ',' || v[word - 1] == ' ');
}

// Applies line to the key of KEYS it names, if any; whether one took it.
bool apply_key(std::string_view line, std::span<const Key> keys) {
    for (const Key& k : keys) {
        if (!key_matches(line, k.key)) continue;
        switch (k.kind) {
        case K_TEXT:
            text::buf_copy(k.text, k.size, value_text(line));
            break;
        case K_SLIDESHOW:
            store_slideshow(value_text(line), k.text, k.size); // a refused value keeps the old
            break;
        case K_NIGHT: {
            // "25:00-07:00" would never darken the frame, yet be saved as if it did; a
            // value cut to the field would be other windows than the owner wrote.
            const std::string_view v = value_text(line);
            NightSpan spans[NIGHT_SPANS_MAX];
            if (v.size() < k.size && (v.empty() || night_spec_parse(v, spans, NIGHT_SPANS_MAX) > 0))
                text::buf_copy(k.text, k.size, v); // a refused value keeps the old
            break;
        }
        case K_WAKE:
            *k.i32 = value_number(line);
            *k.u8 = wake_motion(value_text(line)) ? 1 : 0;
            break;
        case K_I32:
        case K_VOLUME:
            *k.i32 = value_number(line);
            break;
        case K_FLAG:
        case K_BYTE:
        case K_OPTION:
            *k.u8 = static_cast<uint8_t>(value_number(line));
            break;
        case K_WORD:
            *k.i32 = text::word_index(value_text(line), k.words);
            break;
        }
        return true;
    }
    return false;
}

void apply_line(std::string_view line) {
    apply_key(line, KEYS);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

} // namespace

// ---- the night window ----

namespace {

// "H" or "HH", ":", "MM": minutes of the day; -1 when it is not a time of day.
int time_of_day(std::string_view t) {
    const size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || t.size() != colon + 3)
        return -1;
    int hours = 0, minutes = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == colon) continue;
        if (t[i] < '0' || t[i] > '9') return -1;
        int& field = i < colon ? hours : minutes;
        field = field * 10 + (t[i] - '0');
    }
    if (hours > 23 || minutes > 59) return -1;
    return hours * 60 + minutes;
}

} // namespace

int night_window_parse(std::string_view text, int* start, int* end) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) return -1;
    const int from = time_of_day(text.substr(0, dash));
    const int to = time_of_day(text.substr(dash + 1));
    if (from < 0 || to < 0) return -1;
    *start = from;
    *end = to;
    return 0;
}

namespace {

constexpr const char* WEEKDAYS[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// "Mon" as its tm_wday, any case; -1 when it is no day.
int weekday(std::string_view w) {
    if (w.size() != 3) return -1;
    for (int d = 0; d < 7; ++d) {
        bool same = true;
        for (size_t i = 0; i < 3; ++i)
            if ((w[i] | 0x20) != WEEKDAYS[d][i]) same = false;
        if (same) return d;
    }
    return -1;
}

// "Mon" or "Mon-Fri" (a range may wrap past Saturday: "Fri-Mon") as a mask; 0 when it is
// neither.
uint8_t weekday_mask(std::string_view w) {
    const size_t dash = w.find('-');
    const int from = weekday(w.substr(0, dash));
    const int to = dash == std::string_view::npos ? from : weekday(w.substr(dash + 1));
    if (from < 0 || to < 0) return 0;
    uint8_t mask = 0;
    for (int d = from;; d = (d + 1) % 7) {
        mask = static_cast<uint8_t>(mask | 1u << d);
        if (d == to) break;
    }
    return mask;
}

bool separator(char c) {
    return c == ',' || c == ' ' || c == '\t';
}

} // namespace

int night_spec_parse(std::string_view text, NightSpan* out, int max) {
    // The described single window was refused with a blank around it: so it stays.
    if (text.empty() || separator(text.front()) || separator(text.back())) return -1;
    int count = 0;
    uint8_t days = 0;  // the days named since the last window
    bool moded = true; // the last word was no window: a mode word has nothing to take
    size_t i = 0;
    while (i < text.size()) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !separator(text[j])) ++j;
        const std::string_view w = text.substr(i, j - i);
        i = j;
        NightSpan span;
        if (night_window_parse(w, &span.start, &span.end) == 0) {
            if (count == max) return -1;
            span.days = days ? days : NIGHT_EVERY_DAY;
            out[count++] = span;
            days = 0;
            moded = false;
        } else if (w == "off" || w == "dim") {
            if (moded) return -1;
            out[count - 1].dim = w == "dim" ? 1 : 0;
            moded = true;
        } else if (const uint8_t d = weekday_mask(w)) {
            days = static_cast<uint8_t>(days | d);
            moded = true;
        } else {
            return -1;
        }
    }
    return count > 0 && days == 0 ? count : -1;
}

// ---- KEY=value files ----

bool key_matches(std::string_view line, std::string_view key) {
    return line.size() > key.size() && text::starts_with(line, key) && line[key.size()] == '=';
}

std::string_view value_text(std::string_view line) {
    size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

int32_t value_number(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return -1;
    std::string_view v = line.substr(eq + 1);
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
    int base = 10;
    if (i + 2 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X') &&
        digit_value(v[i + 2]) < 16) {
        base = 16;
        i += 2;
    } else if (i < v.size() && v[i] == '0') {
        base = 8;
    }
    constexpr uint64_t CAP = uint64_t{1} << 31;
    uint64_t n = 0;
    for (; i < v.size(); ++i) {
        int d = digit_value(v[i]);
        if (d >= base) break;
        n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (n > CAP) n = CAP;
    }
    if (neg) return n >= CAP ? INT32_MIN : -static_cast<int32_t>(n);
    return n >= CAP ? INT32_MAX : static_cast<int32_t>(n);
}

int settings_read_lines(std::string_view path, char* out, size_t size) {
    if (text::strlist_clear(out, size) != 0) return -1;
    // Files dropped over the share: opened beneath the data directory, never through a
    // link, and a FIFO or device there must not hold the frame.
    platform::Fd fd(platform::resolve_open_file(path, platform::BENEATH_DATA));
    if (!fd.ok()) return -1;
    return settings_read_lines_fd(fd.get(), out, size);
}

int settings_read_lines_fd(int fd_in, char* out, size_t size) {
    if (text::strlist_clear(out, size) != 0) return -1;
    platform::FileStat st;
    if (platform::fd_stat(fd_in, &st) != 0 || !st.is_reg) return -1;
    // The size is taken once, before reading: a file that grows meanwhile, or a sparse
    // giant, is read no further than this.
    int64_t left = st.size < SETTINGS_READ_MAX ? st.size : SETTINGS_READ_MAX;
    if (st.size > SETTINGS_READ_MAX) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            fprintf(stderr,
                    "orvela: a settings or command file of %lld bytes: only the first "
                    "%lld are read\n",
                    static_cast<long long>(st.size), static_cast<long long>(SETTINGS_READ_MAX));
    }

    char line[SETTINGS_LINE_MAX + 1];
    size_t len = 0;
    bool started = false, closed = false;
    auto end_line = [&] {
        std::string_view l(line, len);
        if (!l.empty() && l[0] != '#' && l[0] != ';') text::strlist_append(l, out, size);
        len = 0;
        started = closed = false;
    };

    char chunk[READ_CHUNK];
    while (left > 0) {
        const size_t want =
            left < static_cast<int64_t>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
        long n = platform::fd_read(fd_in, chunk, want);
        if (n < 0) return -1;
        if (n == 0) break;
        left -= n;
        for (long i = 0; i < n; ++i) {
            char c = chunk[i];
            if (c == '\r' || c == '\n' || c == 0x1A) {
                end_line();
            } else if (closed) {
            } else if (c == '\0' || len == SETTINGS_LINE_MAX) {
                closed = true;
            } else if (!started && c == ' ') {
            } else {
                started = true;
                line[len++] = c;
            }
        }
    }
    end_line();
    return 0;
}

// ---- the record ----

void settings_clear_run_defaults() {
    run_defaults = RunDefaults{-1, -1, -1, -1, -1, 0xFF, {}};
}

void settings_defaults() {
    settings = Settings{};
    settings_clear_run_defaults();
    text::buf_copy(settings.homepage, DEFAULT_HOMEPAGE);
    settings.volume = 90;
    settings.playwaves = 1;
    frame::SlideItem& d = settings.default_item;
    d.scale = 0;
    d.transition = 0;
    d.pause = 5;
    d.rotate = 0;
    d.zoom = 0;
    d.blocksize = 64;
    text::buf_copy(d.name, DEFAULT_SLIDESHOW);
    settings.hddsleep = 10;
    settings.hddquiet = 0;
    settings::net_defaults();
    settings.smbnetwork = 1;
    text::buf_copy(settings.smbworkgroup, "WORKGROUP");
    settings::net_query(&settings::wired_if);
    const uint8_t* m = settings::wired_if.mac;
    text::buf_format(settings.smbname, sizeof settings.smbname, "%s%02X%02X%02X", "OV-", m[3], m[4],
                     m[5]);
    settings.smbroot[0] = '\0';
    settings.autorotate = 1;
    settings.caption = CAPTION_OFF;
    settings.caption_place = CAPTION_BOTTOM;
    settings.clock = CLOCK_OFF;
    settings.night[0] = '\0';
    settings.night_wake = NIGHT_WAKE_DEFAULT;
    settings.night_wake_motion = 0;
    settings.night_dim = NIGHT_DIM_DEFAULT;
    settings.motion_off = 0;
    settings.motion_gpio[0] = '\0';
}

int settings_load() {
    record_stat();
    settings_defaults();
    char lines[SETTINGS_LINES_SIZE];
    if (settings_read_lines(SETTINGS_PATH, lines, sizeof lines) != 0) return -1;
    for (const char* l = lines; *l; l += strlen(l) + 1) apply_line(l);
    return 0;
}

long settings_format(char* out, size_t size) {
    if (text::buf_copy(out, size, "") != 0) return -1;
    char line[SETTINGS_LINE_MAX + 2];
    for (const Key& k : KEYS) {
        if (at_default(k)) continue;
        int rc = 0;
        switch (k.kind) {
        case K_TEXT:
        case K_SLIDESHOW:
        case K_NIGHT:
            // A line end in a value would make lines of its own (other keys) in the file:
            // the whole file is refused, whoever set the value.
            if (std::strpbrk(k.text, LINE_ENDS)) return -1;
            rc = text::buf_format(line, sizeof line, "%s=%s\n", k.key, k.text);
            break;
        case K_I32:
            rc = text::buf_format(line, sizeof line, "%s=%d\n", k.key, *k.i32);
            break;
        case K_WAKE:
            rc = text::buf_format(line, sizeof line, "%s=%d%s\n", k.key, *k.i32,
                                  *k.u8 ? ",motion" : "");
            break;
        case K_VOLUME:
            rc = text::buf_format(line, sizeof line, "%s=%d\n", k.key, *k.i32 & 0xFF);
            break;
        case K_FLAG:
            rc = text::buf_format(line, sizeof line, "%s=%d\n", k.key, static_cast<int8_t>(*k.u8));
            break;
        case K_BYTE:
            rc = text::buf_format(line, sizeof line, "%s=%u\n", k.key, unsigned{*k.u8});
            break;
        case K_OPTION:
            if (*k.u8 == k.fallback) continue;
            rc = text::buf_format(line, sizeof line, "%s=%d\n", k.key, static_cast<int8_t>(*k.u8));
            break;
        case K_WORD:
            if (*k.i32 < 0 || *k.i32 >= text::strlist_count(k.words)) continue;
            rc = text::buf_format(line, sizeof line, "%s=%s\n", k.key,
                                  text::strlist_get(*k.i32, k.words));
            break;
        }
        if (rc != 0 || text::buf_append(out, size, line) != 0) return -1;
    }
    return static_cast<long>(strlen(out));
}

int settings_save() {
    // An earlier version kept the password in the clear: it leaves the file now.
    if (settings.lockout[0] && !lockout_is_verifier(settings.lockout)) {
        char clear[LOCKOUT_SIZE];
        text::buf_copy(clear, settings.lockout);
        lockout_set(clear);
    }
    char text_buf[8 * 1024];
    long n = settings_format(text_buf, sizeof text_buf);
    int rc =
        n < 0 ? -1 : platform::file_write_atomic(SETTINGS_PATH, text_buf, static_cast<size_t>(n));
    record_stat();
    return rc;
}

bool settings_apply_display_key(std::string_view line) {
    // The keys written only when changed are the last rows of the table.
    const auto* first = std::find_if(std::begin(KEYS), std::end(KEYS),
                                     [](const Key& k) { return k.written == WHEN_CHANGED; });
    return apply_key(line, std::span<const Key>(first, mqtt_keys()));
}

bool settings_apply_mqtt_key(std::string_view line) {
    return apply_key(line, std::span<const Key>(mqtt_keys(), std::end(KEYS)));
}

// ---- this run's defaults ----

namespace {

bool run_defaults_current() {
    return std::strcmp(run_defaults.show, settings.default_item.name) == 0;
}

} // namespace

void settings_apply_setdefault(const frame::SlideItem& item) {
    // Another show's overrides end where this one's begin.
    if (!run_defaults_current()) {
        settings_clear_run_defaults();
        text::buf_copy(run_defaults.show, settings.default_item.name);
    }
    if (item.scale != -1) run_defaults.scale = item.scale;
    if (item.transition != -1) run_defaults.transition = item.transition;
    if (item.pause != -1) run_defaults.pause = item.pause;
    if (item.rotate != -1) run_defaults.rotate = item.rotate;
    if (item.blocksize != -1) run_defaults.blocksize = item.blocksize;
    if (item.zoom != 0xFF) run_defaults.zoom = item.zoom;
}

frame::SlideItem settings_play_defaults() {
    frame::SlideItem d = settings.default_item;
    if (!run_defaults_current()) return d;
    if (run_defaults.scale != -1) d.scale = run_defaults.scale;
    if (run_defaults.transition != -1) d.transition = run_defaults.transition;
    if (run_defaults.pause != -1) d.pause = run_defaults.pause;
    if (run_defaults.rotate != -1) d.rotate = run_defaults.rotate;
    if (run_defaults.blocksize != -1) d.blocksize = run_defaults.blocksize;
    if (run_defaults.zoom != 0xFF) d.zoom = run_defaults.zoom;
    return d;
}

} // namespace settings
