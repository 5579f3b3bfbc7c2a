// The frame's configuration: one static record, persisted as KEY=value lines in
// /orvela/ovos.ini, which owners also edit by hand over the share.
//
// The record is filled with defaults and overlaid with the file at boot and whenever
// the file changed behind the program's back; it is saved whole after every change.
// The KEY=value line reader here also serves the remote command file and the upgrade
// version file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/item.h"

namespace settings {

// ---- records ---------------------------------------------------------------

constexpr const char* SETTINGS_PATH = "/orvela/ovos.ini";
constexpr size_t SETTINGS_LINES_SIZE = 16 * 1024; // string list of a settings file
// Longest line the reader keeps: a full SLIDESHOW value and its key. Longer ones are cut.
constexpr size_t SETTINGS_LINE_MAX = 2063;
// What is read of a settings or command file at most: the real content is a few KiB; the
// rest of a larger file is ignored (and said once on standard error).
constexpr int64_t SETTINGS_READ_MAX = 64 * 1024;
constexpr size_t LOCKOUT_SIZE = 256; // room for a crypt verifier ($y$ about 73, $6$ about 106)

struct Settings {
    frame::SlideItem default_item; // SLIDESHOW in name; the slideshow defaults

    char essid[65]; // wireless network name; not in the file, cleared at every load
    int32_t volume; // 0-100 in use; the file keeps the low 8 bits
    int32_t loglevel;
    char homepage[512];
    uint8_t shuffle;
    uint8_t playwaves;
    uint8_t smbnetwork;
    char smbworkgroup[129];
    char smbname[129];
    char smbroot[512];
    uint8_t webadmin; // WEBADMIN: 1 = the web pages are served (web/web.h follows it)
    uint8_t dhcpoverride;
    uint8_t dns[4]; // DNS1-DNS4, most significant first
    int32_t hddsleep;
    uint8_t hddquiet;
    char lockout[LOCKOUT_SIZE]; // verifier (or an earlier version's clear text); "" = none
    uint8_t autorotate;         // AUTOROTATE: pictures turned by their EXIF orientation
    int32_t caption;            // CAPTION: a CAPTION_ value (-1, an unlisted word, is off)
    int32_t caption_place;      // CAPTIONPOS: CAPTION_BOTTOM or CAPTION_TOP
    int32_t clock;              // CLOCK: a CLOCK_ corner, CLOCK_OFF (or -1) for none
    char night[128];            // NIGHT: windows "[days] HH:MM-HH:MM [off|dim]"; "" = never
    int32_t night_wake;         // NIGHTWAKE: minutes a button lights a dark frame
    uint8_t night_wake_motion;  // NIGHTWAKE's ",motion": motion lights the night as a button
    int32_t night_dim;          // NIGHTDIM: brightness of a dim window, percent
    int32_t motion_off;         // MOTIONOFF: minutes without motion that darken; 0 = never
    char motion_gpio[64];       // MOTIONGPIO: "CHIP:LINE" of a motion sensor's pin; "" = none
    // The house's message broker (mqtt/mqtt.h); its password lies apart, root's alone.
    char mqtt_broker[256]; // MQTT: the broker's host name or address; "" = off
    int32_t mqtt_port;     // MQTTPORT: 0 = the usual port (1883, 8883 with TLS)
    uint8_t mqtt_tls;      // MQTTTLS: 1 = TLS, the broker checked against MQTTCA
    char mqtt_ca[512];     // MQTTCA: a PEM file of the data directory
    char mqtt_user[129];   // MQTTUSER
    char mqtt_name[65];    // MQTTNAME: the frame's name in topics; "" = SMBNAME
    char mqtt_groups[256]; // MQTTGROUPS: names of groups, separated by commas
};

// CAPTION: what the line under or over a picture shows.
enum CaptionShows : int32_t {
    CAPTION_OFF = 0,
    CAPTION_DATE = 1,
    CAPTION_FOLDER = 2,
    CAPTION_BOTH = 3,
    // The picture's own description first, alone or with the others: bit 4 beside them.
    CAPTION_TEXT = 4,
    CAPTION_TEXT_DATE = 5,
    CAPTION_TEXT_FOLDER = 6,
    CAPTION_ALL = 7,
};
inline constexpr char CAPTION_WORDS[] =
    "off\0date\0folder\0both\0text\0text+date\0text+folder\0text+date+folder\0";
// CAPTIONPOS: the edge of the screen the caption's band lies on.
enum CaptionPlace : int32_t { CAPTION_BOTTOM = 0, CAPTION_TOP = 1 };
inline constexpr char CAPTION_PLACE_WORDS[] = "bottom\0top\0";
// CLOCK: the corner HH:MM stands in.
enum ClockCorner : int32_t {
    CLOCK_OFF = 0,
    CLOCK_TOP_LEFT = 1,
    CLOCK_TOP_RIGHT = 2,
    CLOCK_BOTTOM_LEFT = 3,
    CLOCK_BOTTOM_RIGHT = 4,
};
inline constexpr char CLOCK_WORDS[] = "off\0topleft\0topright\0bottomleft\0bottomright\0";
constexpr int32_t NIGHT_WAKE_DEFAULT = 5;
constexpr int32_t NIGHT_DIM_DEFAULT = 30;

// One window of the NIGHT setting: daily minutes start-end (start == end: never), on the
// weekdays of days (bit n: tm_wday n, Sunday 0), dark or dimmed. A window that crosses
// midnight belongs to the day it starts on.
constexpr int NIGHT_SPANS_MAX = 8;
constexpr uint8_t NIGHT_EVERY_DAY = 0x7F;
struct NightSpan {
    int start = 0;
    int end = 0;
    uint8_t days = NIGHT_EVERY_DAY;
    uint8_t dim = 0; // 1: the display stays on at NIGHTDIM percent
};

extern Settings settings;

// What "setdefault" items put in force for this run over the saved defaults: -1 (zoom
// 0xFF) = no override. They belong to the show (SLIDESHOW) whose script set them: another
// show starts from the saved defaults, as the defaults menu left them. Never saved;
// cleared by settings_defaults and settings_load.
struct RunDefaults {
    int32_t scale, transition, pause, rotate, blocksize;
    uint8_t zoom;
    char show[sizeof frame::SlideItem::name]; // SLIDESHOW when they were set
};

extern RunDefaults run_defaults;

// ---- the record ----------------------------------------------------------------

// Every field to its default; runs net_defaults and reads the wired MAC for SMBNAME.
void settings_defaults();
// Defaults, then ovos.ini over them; records the file's status in settings_stat.
// 0, or -1 when the file cannot be read (the defaults stay in effect).
int settings_load();
// Writes ovos.ini from the record beside the old file and renames it into place, then
// records its status. A clear-text LOCKOUT is replaced by its verifier first. 0, or -1
// when it could not be written or settings_format refused it (the old file is left whole).
int settings_save();
// The file's text in the writer's key order; its length, or -1 when it did not fit or a
// text value holds a line end (CR, LF, Ctrl-Z), which would make lines of its own.
long settings_format(char* out, size_t size);
// Applies line as the file's reader does when its key is one of the keys the command file
// also takes: CAPTION, CAPTIONPOS, CLOCK, NIGHT, NIGHTWAKE and the later display keys
// (NIGHTDIM, MOTIONOFF, MOTIONGPIO). Whether it was.
bool settings_apply_display_key(std::string_view line);
// Applies line as the file's reader does when its key is one of the message broker's
// (MQTT, MQTTPORT, MQTTTLS, MQTTCA, MQTTUSER, MQTTNAME, MQTTGROUPS). Whether it was.
bool settings_apply_mqtt_key(std::string_view line);
// A NIGHT window "HH:MM-HH:MM" (hours 0-23, minutes 0-59, one or two hour digits) as
// minutes of the day: 0, or -1 with *start and *end untouched. The reader keeps the old
// NIGHT in place of a value that is neither this nor "".
int night_window_parse(std::string_view text, int* start, int* end);

// The NIGHT setting: windows one after another, separated by commas or blanks, each
// "[DAYS] HH:MM-HH:MM [off|dim]", DAYS a list of Sun..Sat or ranges ("Mon-Fri", "Sat,Sun",
// any case); a window without days is every day's. The windows in out: their count (at
// least 1), or -1 for anything else (no window, days without a window, an unknown word,
// more than max windows). The described single window "23:00-07:00" is one daily span.
int night_spec_parse(std::string_view text, NightSpan* out, int max);

// "setdefault": the item's set options override the saved defaults for the rest of this
// run of the current show.
void settings_apply_setdefault(const frame::SlideItem& item);
// Drops every override of settings_apply_setdefault.
void settings_clear_run_defaults();
// The defaults a played item is completed from: default_item with this run's overrides
// when they were set by the current show.
frame::SlideItem settings_play_defaults();

// ---- KEY=value files -----------------------------------------------------------

// Reads a KEY=value file into out (a string list of size bytes) as its non-comment
// lines: line ends CR, LF, Ctrl-Z or any run of them; leading blanks (spaces) dropped;
// empty lines and lines starting with "#" or ";" skipped; lines cut at SETTINGS_LINE_MAX
// bytes (a NUL ends a line the same way). Lines that do not fit are left out.
// 0, or -1 when the file cannot be opened or read.
// The file is opened through the resolver beneath the data directory, and read no further
// than SETTINGS_READ_MAX bytes or the size fstat gave before reading, whichever is less.
int settings_read_lines(std::string_view path, char* out, size_t size);
// The same from a file already open (the command file, opened once at its first sight).
int settings_read_lines_fd(int fd, char* out, size_t size);
// line begins with key followed directly by "=".
bool key_matches(std::string_view line, std::string_view key);
// The number after the first "=": blanks, sign, then decimal, 0x hex or 0 octal as far as
// the digits go (0 when none), held to the 32-bit range. -1 when there is no "=".
int32_t value_number(std::string_view line);
// Everything after the first "=", or "" when there is none.
std::string_view value_text(std::string_view line);

} // namespace settings
