// What the frame takes from a topic and a payload, and the names it puts in topics.
#include <gtest/gtest.h>

#include <string>

#include "mqtt/mqtt.h"
#include "settings/settings.h"

namespace {

using namespace mqtt;

// The name and both groups are what the second topic level may be in the tests below: orvela/hall,
// orvela/house and orvela/upstairs are accepted, orvela/kitchen is not. group_count has to match
// the slots filled.
Config hall() {
    Config c;
    std::snprintf(c.name, sizeof c.name, "hall");
    std::snprintf(c.groups[0], sizeof c.groups[0], "house");
    std::snprintf(c.groups[1], sizeof c.groups[1], "upstairs");
    c.group_count = 2;
    return c;
}

// kind and number are compared only when the parse succeeds, why only when it is refused. The
// columns that don't apply hold filler: IGN_UNKNOWN in accepted rows, CMD_NONE and 0 in refused
// ones.
struct ParseCase {
    const char* topic;
    std::string payload;
    int rc;
    CommandKind kind;
    // For CMD_PAUSE, -1 is a PRESS, which names neither state; 1 pauses and 0 resumes, so
    // set/resume gives the same command as set/pause with "false".
    int32_t number;
    Ignored why;
};

TEST(MqttCommands, EachTopicAndPayloadMeansOneThingOrIsRefused) {
    // Neighbouring rows mark the limits. A payload of PAYLOAD_MAX bytes is taken and one byte more
    // is IGN_TOO_LARGE; "40.0" is the whole number 40, but "40.5" is malformed. A wrong topic is
    // IGN_UNKNOWN, a bad payload on a known topic IGN_MALFORMED.
    const ParseCase cases[] = {
        {"orvela/hall/set/next", "PRESS", 0, CMD_NEXT, 0, IGN_UNKNOWN},
        {"orvela/hall/set/next", "", 0, CMD_NEXT, 0, IGN_UNKNOWN},
        {"orvela/house/set/previous", "", 0, CMD_PREVIOUS, 0, IGN_UNKNOWN},
        {"orvela/upstairs/set/pause", "PRESS", 0, CMD_PAUSE, -1, IGN_UNKNOWN},
        {"orvela/hall/set/pause", "ON", 0, CMD_PAUSE, 1, IGN_UNKNOWN},
        {"orvela/hall/set/pause", "false", 0, CMD_PAUSE, 0, IGN_UNKNOWN},
        {"orvela/hall/set/resume", "", 0, CMD_PAUSE, 0, IGN_UNKNOWN},
        {"orvela/hall/set/display", "OFF", 0, CMD_DISPLAY, 0, IGN_UNKNOWN},
        {"orvela/hall/set/display", "ON", 0, CMD_DISPLAY, 1, IGN_UNKNOWN},
        {"orvela/hall/set/display", "PRESS", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/volume", "40", 0, CMD_VOLUME, 40, IGN_UNKNOWN},
        {"orvela/hall/set/volume", "40.0", 0, CMD_VOLUME, 40, IGN_UNKNOWN},
        {"orvela/hall/set/volume", "40.5", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/volume", "101", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/volume", "-1", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/volume", "4a", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/volume", "99999999999", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/pausetime", "12", 0, CMD_PAUSETIME, 12, IGN_UNKNOWN},
        {"orvela/hall/set/pausetime", "86401", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/slideshow", "/orvela/a.txt", 0, CMD_SLIDESHOW, 0, IGN_UNKNOWN},
        {"orvela/hall/set/slideshow", "", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/slideshow", "a\nSLIDESHOW=/etc", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/slideshow", std::string(PAYLOAD_MAX + 1, 'a'), -1, CMD_NONE, 0,
         IGN_TOO_LARGE},
        {"orvela/hall/set/slideshow", std::string(PAYLOAD_MAX, 'a'), 0, CMD_SLIDESHOW, 0,
         IGN_UNKNOWN},
        {"orvela/hall/set/slideshow", "\xff\xfe", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/reload", "", 0, CMD_RELOAD, 0, IGN_UNKNOWN},
        {"orvela/hall/set/presence", "ON", 0, CMD_PRESENCE, 1, IGN_UNKNOWN},
        {"orvela/hall/set/presence", "OFF", 0, CMD_PRESENCE, 0, IGN_UNKNOWN},
        {"orvela/house/set/looknow", "family", 0, CMD_LOOK_NOW, 0, IGN_UNKNOWN},
        {"orvela/hall/set/looknow", "", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/looknow", "../etc", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/looknow", "a/b", -1, CMD_NONE, 0, IGN_MALFORMED},
        {"orvela/hall/set/explode", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
        {"orvela/kitchen/set/next", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
        {"orvela/hall/next", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
        {"orvela/hall/set/next/more", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
        {"orvelax/hall/set/next", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
        {"orvela//set/next", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
        {"orvela/hal/set/next", "", -1, CMD_NONE, 0, IGN_UNKNOWN},
    };
    const Config c = hall();
    for (const ParseCase& k : cases) {
        Command cmd;
        Ignored why = IGN_UNKNOWN;
        const int rc = command_parse(c, k.topic, k.payload, &cmd, &why);
        // Cut to 20 bytes because two payloads are about PAYLOAD_MAX long. It has to stand before
        // the expectations, as a trace covers only what follows it in its scope.
        SCOPED_TRACE(std::string(k.topic) + " " + k.payload.substr(0, 20));
        EXPECT_EQ(rc, k.rc);
        if (rc == 0) {
            EXPECT_EQ(cmd.kind, k.kind);
            EXPECT_EQ(cmd.number, k.number);
            // These two commands carry the payload itself. The row of exactly PAYLOAD_MAX bytes
            // also shows that text has room for the longest payload and its terminator.
            if (k.kind == CMD_SLIDESHOW || k.kind == CMD_LOOK_NOW) {
                EXPECT_EQ(std::string(cmd.text), k.payload);
            }
        } else {
            EXPECT_EQ(why, k.why);
        }
    }
}

TEST(MqttState, TheAlbumTopicSaysTheLastLookOrNone) {
    const Config c = hall();
    const struct {
        const char* album;
        const char* said;
    } cases[] = {{"", "none"},
                 {"family: Up to date: 12 pictures", "family: Up to date: 12 pictures"}};
    for (const auto& k : cases) {
        State st;
        std::snprintf(st.album, sizeof st.album, "%s", k.album);
        Retained out[16];
        const int n = state_messages(c, st, out, 16);
        // Matches neither row, so a missing topic fails the test instead of passing for "none".
        std::string said = "(no album topic)";
        for (int i = 0; i < n; ++i)
            if (out[i].topic == "orvela/hall/album") said = out[i].payload;
        EXPECT_EQ(said, k.said) << k.album;
    }
}

TEST(MqttCommands, OnlyWellFormedTextIsText) {
    const struct {
        // A std::string with a given length, since "a\0b" as a plain literal would end at "a" and
        // look well formed. The "a\x01" "b" row is split because a hex escape would swallow the b
        // as one more digit.
        std::string bytes;
        bool ok;
    } cases[] = {
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac and \xf0\x9f\x96\xbc", true},
        {"tab\tok", true},
        {"\xc3", false},             // cut short
        {"\xe2\x82", false},         // cut short
        {"\xc0\xaf", false},         // overlong "/"
        {"\xe0\x80\xaf", false},     // overlong "/"
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // past the last code point
        {"\x80", false},
        {"a\x01"
         "b",
         false},
        {"a\x7f", false},
        {std::string("a\0b", 3), false},
        {"line\nend", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.bytes);
        EXPECT_EQ(payload_text_ok(k.bytes), k.ok);
    }
}

// The steps share one Rate, so their order matters. The half token at 1050 must outlast the
// refused request, or 1100 would find only another half and take none. From 1100 to 2100 is 1000
// ms, hence ten of the 15. The numbers hold only while RATE_BURST is from 10 to 25: less would cap
// the ten, more would not be used up by the first 25.
TEST(MqttCommands, TheRateLetsABurstThroughThenTenASecond) {
    // at this time (ms), so many asked for in a row: so many taken
    const struct {
        int64_t at_ms;
        int asked;
        int taken;
    } steps[] = {
        {1000, 25, RATE_BURST}, // a burst, and no more
        {1000, 1, 0},
        {1050, 1, 0},   // half a token came meanwhile
        {1100, 2, 1},   // one whole
        {2100, 15, 10}, // a second: ten
        {2100, 1, 0},
        {1500, 1, 0},             // a clock that went back gives nothing
        {200000, 40, RATE_BURST}, // a long quiet: the burst again, not more
    };
    Rate r;
    for (const auto& s : steps) {
        int taken = 0;
        for (int i = 0; i < s.asked; ++i) taken += rate_take(&r, s.at_ms) ? 1 : 0;
        EXPECT_EQ(taken, s.taken) << "at " << s.at_ms;
    }
}

// Replacement goes byte by byte: the two-byte é becomes two underscores. The characters / + #
// separate levels or act as wildcards in MQTT, so a name that kept them would change which topics
// it means.
TEST(MqttNames, NamesAreMadeFitForTopicsAndGroupsSplit) {
    const struct {
        const char* given;
        const char* name;
    } names[] = {
        {"OV-12AB34", "OV-12AB34"},
        {"living room", "living_room"},
        {"a/b+#", "a_b__"},
        {"", ""},
        {"\xc3\xa9t\xc3\xa9", "__t__"},
    };
    for (const auto& k : names) {
        char out[NAME_SIZE];
        topic_name(k.given, out, sizeof out);
        EXPECT_STREQ(out, k.name) << k.given;
    }
    char longer[NAME_SIZE];
    topic_name(std::string(200, 'x'), longer, sizeof longer);
    EXPECT_EQ(std::string(longer), std::string(NAME_SIZE - 1, 'x'));

    // Starts from a fresh global so that mqtt_name is empty and the share name is used.
    settings::settings = settings::Settings{};
    std::snprintf(settings::settings.smbname, sizeof settings::settings.smbname, "OV-ABCDEF");
    // Blanks around a name are trimmed, an inner blank becomes "_", and the empty entry and the
    // frame's own name are dropped. That leaves ten candidates, house, up_stairs and a to h, of
    // which the first GROUPS_MAX are kept.
    std::snprintf(settings::settings.mqtt_groups, sizeof settings::settings.mqtt_groups,
                  " house , up stairs,,OV-ABCDEF,a,b,c,d,e,f,g,h");
    Config c;
    config_from_settings(&c, "pw", "v1");
    EXPECT_STREQ(c.name, "OV-ABCDEF"); // the share name unless MQTTNAME says otherwise
    ASSERT_EQ(c.group_count, GROUPS_MAX);
    EXPECT_STREQ(c.groups[0], "house");
    EXPECT_STREQ(c.groups[1], "up_stairs");
    EXPECT_STREQ(c.groups[2], "a"); // the frame's own name is no group of it
    std::snprintf(settings::settings.mqtt_name, sizeof settings::settings.mqtt_name, "hall");
    config_from_settings(&c, "pw", "v1");
    EXPECT_STREQ(c.name, "hall");
    // The settings are global to the test program; without this, the names set here would reach
    // later tests.
    settings::settings = settings::Settings{};
}

} // namespace
