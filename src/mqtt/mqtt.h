// The frame in the house: its state and commands on a message broker (MQTT), and the
// entities a home-automation hub finds there by itself.
//
// Off until the MQTT setting names a broker. The client runs on a thread of its own that
// sleeps on its socket; the player's thread never waits for it. The main thread notices
// what changed when it polls (mqtt_main_poll, from the same places that look for the
// command file) and wakes the client, which publishes only what changed, retained, under
// orvela/NAME/. Commands arrive under orvela/NAME/set/... and orvela/GROUP/set/...; keys
// go onto the key stack as the buttons' do, everything else waits in a small mailbox that
// the main thread empties at its next poll, through the command file's own code. Every
// command is bounded in size and in rate; what is not understood is counted and said in
// the log, never acted on. The broker's password lies in a root-only file, set by a drop
// file the owner puts on the share (read once and deleted, like password.txt).
//
// Rooms: mqtt sits above web and below boot; it includes the rooms below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/mqtt_secret.h"

namespace mqtt {

// ---- records ---------------------------------------------------------------

constexpr const char* TOPIC_ROOT = "orvela";
constexpr const char* DISCOVERY_PREFIX = "homeassistant";
constexpr const char* SECRET_PATH = settings::MQTT_SECRET_PATH; // the password, 0600
constexpr const char* CA_COPY_PATH = "/etc/ovos/mqtt-ca.pem";   // MQTTCA as read beneath /orvela
constexpr const char* DROP_PATH = "/orvela/mqtt.txt";           // MQTT... lines, read and deleted
constexpr size_t DROP_MAX = 4096;
constexpr size_t CA_MAX = 64 * 1024;
constexpr int GROUPS_MAX = 8;
constexpr size_t NAME_SIZE = 65; // a frame's or a group's name in topics
constexpr size_t PASSWORD_SIZE = settings::MQTT_PASSWORD_SIZE;
constexpr size_t PAYLOAD_MAX = 600;       // a command's payload: a slideshow's path and more
constexpr int PACKET_MAX = 4096;          // the largest packet the broker may send the frame
constexpr size_t IMAGE_MAX = 1024 * 1024; // the screen's picture; a larger one is not sent
constexpr int RATE_PER_S = 10;            // commands taken in a second, over a burst of
constexpr int RATE_BURST = 20;
constexpr int SHOWS_MAX = 64; // slideshows offered to choose from
constexpr int KEEPALIVE_S = 30;

// What the client is set to: the settings, the password, and what the boot says.
struct Config {
    char host[256] = "";
    int port = 0; // 0: 1883, or 8883 with TLS
    bool tls = false;
    char ca_file[512] = ""; // a host path (the private copy), "" = the system's CAs
    char user[129] = "";
    char password[PASSWORD_SIZE] = "";
    char name[NAME_SIZE] = ""; // already made fit for topics
    char groups[GROUPS_MAX][NAME_SIZE] = {};
    int group_count = 0;
    char version[64] = "";
    uint32_t ca_copies = 0; // counts the CA copies made: a new one, a new session
};

// What the frame shows and does, as the main thread sees it.
struct State {
    char slideshow[2052] = "";
    char item[2052] = "";
    char caption[512] = "";
    int32_t position = -1; // from 0; -1 while nothing plays
    int32_t count = 0;
    bool paused = false;
    bool display_on = true;
    int32_t volume = 0;
    int32_t pause_s = 0;  // the slides' standing time
    char album[256] = ""; // the album looked at last: "NAME: result"; "" = none
};

enum CommandKind : uint8_t {
    CMD_NONE,
    CMD_NEXT,
    CMD_PREVIOUS,
    CMD_PAUSE,     // number: 1 pause, 0 resume, -1 the other of what it is
    CMD_DISPLAY,   // number: 1 on, 0 off
    CMD_VOLUME,    // number 0-100
    CMD_PAUSETIME, // number: seconds
    CMD_SLIDESHOW, // text: a path beneath the data directory, or a URL
    CMD_RELOAD,    // the settings file read again
    CMD_PRESENCE,  // number: 1 someone is there, 0 gone
    CMD_LOOK_NOW,  // text: an album's name, looked at at once
};

struct Command {
    CommandKind kind = CMD_NONE;
    int32_t number = 0;
    char text[PAYLOAD_MAX + 1] = "";
};

// Why a message was not acted on.
enum Ignored : uint8_t { IGN_UNKNOWN, IGN_MALFORMED, IGN_TOO_LARGE, IGN_TOO_FAST, IGN_KINDS };

struct IgnoredCounts {
    uint64_t of[IGN_KINDS] = {};
};

// The commands' rate: a burst of RATE_BURST, then RATE_PER_S a second.
struct Rate {
    double tokens = RATE_BURST;
    int64_t at_ms = -1; // when tokens was last brought up to date; -1 never
};

// How long the client waits for a broker and the drop file for its writer, for tests;
// each -1 restores.
struct Timing {
    int connect_wait_ms = 10000; // a broker that took the connection but never answered
    int retry_first_ms = 1000;   // then 2x each time, up to
    int retry_max_ms = 60000;
    int drop_settle_ms = 2000; // the drop file is left to its writer this long
};

// ---- names and messages ----------------------------------------------------------

// A name as topics may hold it: letters, digits, '-' and '_' kept, every other byte '_',
// cut to NAME_SIZE - 1. "" stays "".
void topic_name(std::string_view given, char* out, size_t size);
// Config from the settings record (name and groups made fit), the password given and the
// version line. The CA copy's path when TLS is asked for and MQTTCA names a file.
void config_from_settings(Config* c, const char* password, const char* version);
// What a message on topic with payload asks of this frame (named name, in the groups of
// c): 0 and *cmd filled, or -1 with *why set (a topic that is not a command for us is
// IGN_UNKNOWN too; the caller decides whether to count it).
int command_parse(const Config& c, std::string_view topic, std::string_view payload, Command* cmd,
                  Ignored* why);
// Whether bytes are well-formed UTF-8 without control bytes (tab aside).
bool payload_text_ok(std::string_view bytes);
// Whether one more command may be taken at now_ms (a monotonic clock): it then uses up
// its share of the rate.
bool rate_take(Rate* r, int64_t now_ms);
// The state topics' payloads, in a fixed order; *count gets their number (at most 16).
struct Retained {
    std::string topic;
    std::string payload;
};
int state_messages(const Config& c, const State& s, Retained* out, int size);
// The discovery records: one config message per entity, all with the same device record,
// the availability topic and a unique_id. shows: the slideshows offered (paths), n of them.
int discovery_messages(const Config& c, const char* const* shows, int n, Retained* out, int size);
// The availability topic and its two payloads.
std::string availability_topic(const Config& c);
constexpr const char* ONLINE = "online";
constexpr const char* OFFLINE = "offline";

// ---- the client --------------------------------------------------------------------

// Main thread: follows the settings (starts, restarts or stops the client as the broker's
// keys change), takes in the drop file, notices state changes and hands them on, and
// carries out the commands that wait. apply_line applies one command file line
// ("VOLUME=40") as the command file would, non-zero when it chose another slideshow.
// Non-zero when restart_requested was set.
int32_t mqtt_main_poll(int32_t (*apply_line)(std::string_view line));
// The version the frame announces (the boot's line); before the first poll.
void mqtt_version(const char* version);
// Ends the client: offline said to the broker where it still listens. Any thread.
void mqtt_stop();
// Whether the client holds a session with a broker now.
bool mqtt_connected();
// Messages not acted on since start.
IgnoredCounts mqtt_ignored();
// Connections the broker answered since start.
uint64_t mqtt_sessions();
void mqtt_timing(const Timing& t);
Timing mqtt_timing();
// Where presence commands go: motion_report (frame/motion.h) unless a test names another;
// nullptr restores it.
void mqtt_presence_to(void (*report)(bool present));
// Stores the broker's password root-only (a word of at most PASSWORD_SIZE - 1 bytes, no
// blanks; "" removes it). 0 or -1.
int mqtt_password_set(std::string_view word);

} // namespace mqtt
