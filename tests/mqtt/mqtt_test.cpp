// The frame against a real broker: the state it says, the commands it takes, its groups,
// its announcement to the hub, and brokers that go away, never answer, or carry abuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/command_file.h"
#include "display/screen.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "mqtt/broker.h"
#include "mqtt/client.h"
#include "mqtt/json.h"
#include "mqtt/mqtt.h"
#include "platform/mixer.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "support/temp_root.h"
#include "text/buffer.h"

namespace {

using namespace std::chrono_literals;
using testbroker::Broker;
using testbroker::Listener;
namespace st = settings;

// Runs the frame's MQTT client against a broker inside the test process and looks at it from
// outside, through a second client that listens and publishes. The fixture resets the global
// settings, screen, player and key state that the frame reads, then a test starts a broker, points
// the settings at it and keeps calling the main thread's poll until the expected effect shows.
// Commands are judged by the keys they push and the globals they change, state by what the
// listener received. Nothing moves on the main thread's side unless a test polls, so waits go
// through the pumping helpers.
std::atomic<int> g_presence_on{0}, g_presence_off{0};
// The counters are atomic, so the count holds whichever thread makes the call. They run on through
// the whole process, and the command table expects exactly one of each.
void presence_seen(bool present) {
    ++(present ? g_presence_on : g_presence_off);
}

class MqttFrame : public testroot::TempRoot {
  protected:
    // The temporary root comes first because the files written below go into it. The frame's state
    // lives in globals, so what an earlier test left is overwritten here before the client starts
    // afresh.
    void SetUp() override {
        TempRoot::SetUp();
        st::settings_defaults();
        platform::mixer_backend(1);
        platform::file_mkdirs("/sim");
        write("/sim/mixer", "23130\n");
        platform::file_mkdirs("/etc/ovos");
        display::the_screen.display_on = 1;
        frame::shared_state->restart_requested = 0;
        frame::shared_state->settings_changed = 0;
        // -1 stands for no position and is published as "none"; real positions count from 0.
        frame::shared_state->play_position = -1;
        frame::shared_state->play_count = 0;
        slideshow::paused = 0;
        slideshow::current_item = frame::SlideItem{};
        input::key_flush();
        mqtt::client_restart_for_tests();
        mqtt::side_reset_for_tests();
        // The line ends are part of the check: the version is expected on its topic and in the
        // device record without them.
        mqtt::mqtt_version("Orvela OS test\n\n");
        // Short times let several connection attempts fit into waits of a second or so, which the
        // tests of refused and silent brokers rely on.
        mqtt::mqtt_timing({.connect_wait_ms = 500,
                           .retry_first_ms = 50,
                           .retry_max_ms = 400,
                           .drop_settle_ms = 0});
        mqtt::mqtt_presence_to(presence_seen);
    }
    void TearDown() override {
        // The client is stopped before the screen and the settings are put back, so that it does
        // not work on globals while they change under it.
        mqtt::mqtt_stop();
        // saved_ holds a real screen only after fake_screen(). Copying it back without that check
        // would wipe the screen in the other tests.
        if (screen_faked_) display::the_screen = saved_;
        mqtt::client_restart_for_tests();
        mqtt::mqtt_timing({-1, -1, -1, -1});
        mqtt::mqtt_presence_to(nullptr);
        platform::mixer_backend(-1);
        input::key_flush();
        frame::shared_state->restart_requested = 0;
        frame::shared_state->settings_changed = 0;
        st::settings_defaults();
        TempRoot::TearDown();
    }
    // Writes settings and nothing more; the client picks them up during the polls that follow. The
    // default name and groups are what the literal topics in the tests are built on, such as
    // orvela/hall/... and orvela/house/set/...
    void point_at(int port, const char* name = "hall", const char* groups = "house,upstairs") {
        text::buf_copy(st::settings.mqtt_broker, "127.0.0.1");
        st::settings.mqtt_port = port;
        text::buf_copy(st::settings.mqtt_name, name);
        text::buf_copy(st::settings.mqtt_groups, groups);
    }
    // The main thread's polls, as the player's hold makes them, until pred holds.
    template <class Pred>
    bool pump_until(Pred pred, std::chrono::milliseconds within = 10s) {
        // The limit is looked at between rounds, so a slow predicate can overrun it. A predicate
        // that stays false turns this into a timed wait during which the polls go on.
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            // The poll comes before the test of pred, so even a condition that already holds is
            // preceded by one poll.
            mqtt::mqtt_main_poll(boot::command_line_apply);
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool pump_until_seen(Listener& l, const std::string& leaf, const std::string& payload) {
        const std::string topic = "orvela/hall/" + leaf;
        // last() is the newest payload the listener has for the topic, so a value that was
        // replaced between two looks is missed. The tests therefore make one change and wait for
        // it before the next.
        return pump_until([&] { return l.last(topic) == payload; });
    }
    bool connected() {
        return pump_until([] { return mqtt::mqtt_connected(); });
    }
    // A command, then next as a marker behind it: once the marker's key arrived, the
    // command before it was carried out (the broker keeps one client's order, and so does
    // the frame). The other keys it pushed, or -1 when the marker never came.
    int command_then_marker(Listener& l, const std::string& topic, const std::string& payload,
                            std::chrono::milliseconds within = 10s) {
        // Keys left over from an earlier command would be counted as this one's.
        input::key_flush();
        l.publish(topic, payload);
        l.publish("orvela/hall/set/next", "PRESS");
        // Lives outside the predicate because the keys may arrive over several polls; each look
        // drains the queue, which ends with 0, and adds to what was collected.
        std::vector<int> keys;
        const bool seen = pump_until(
            [&] {
                while (int k = input::key_get()) keys.push_back(k);
                return std::find(keys.begin(), keys.end(), input::KEY_RIGHT) != keys.end();
            },
            within);
        // Kept apart from 0, which means that the marker came and the command pushed no key.
        if (!seen) return -1;
        keys.erase(std::find(keys.begin(), keys.end(), input::KEY_RIGHT));
        // Sorted by value, so the result does not depend on the order of arrival.
        std::sort(keys.begin(), keys.end());
        int others = 0;
        // Packs the keys as digits to base 256: none gives 0, a single key gives its own code, and
        // codes 3 and 5 give 3 * 256 + 5 = 773.
        for (int k : keys) others = others * 256 + k;
        return others;
    }
    // A small screen in memory, so that the frame has a picture of it to send.
    void fake_screen() {
        // Has to run at most once in a test: a second call would save the fake screen as the one
        // to restore.
        saved_ = display::the_screen;
        display::the_screen.video_mem = pixels_;
        display::the_screen.width = 64;
        display::the_screen.height = 48;
        // The same as the width, so the rows lie without gaps and 64 * 48 pixels of 4 bytes fill
        // pixels_ exactly.
        display::the_screen.line_pixels = 64;
        display::the_screen.bytes_per_pixel = 4;
        display::the_screen.depth = 24;
        screen_faked_ = true;
    }
    // The global screen points into this array while a test runs, so TearDown must restore the
    // screen before the fixture is destroyed.
    uint32_t pixels_[64 * 48] = {};
    display::Screen saved_;
    bool screen_faked_ = false;
};

TEST_F(MqttFrame, EveryChangeOfStateIsPublishedRetained) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    text::buf_copy(st::settings.default_item.name, "/orvela/script.txt");
    ASSERT_TRUE(connected());
    // Connects after the frame did, so the first values may reach it as retained messages; the
    // checks below accept either way.
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(pump_until_seen(l, "availability", "online"));
    EXPECT_TRUE(pump_until_seen(l, "version", "Orvela OS test"));
    EXPECT_TRUE(pump_until_seen(l, "album", "none"));
    EXPECT_TRUE(pump_until_seen(l, "position", "none"));

    struct Change {
        const char* what;
        // A plain function pointer: the lambdas capture nothing and work on the globals alone.
        void (*make)();
        const char* leaf;
        const char* payload;
    };
    // The rows run in order and build on each other. The caption row expects "roses", the folder
    // of the roses/red.jpg set by the item row, and position 2 of 12 is published as "3 of 12"
    // because positions start at 0.
    const Change changes[] = {
        {"slideshow", [] { text::buf_copy(st::settings.default_item.name, "/orvela/garden.txt"); },
         "slideshow", "/orvela/garden.txt"},
        {"item", [] { text::buf_copy(slideshow::current_item.name, "roses/red.jpg"); }, "item",
         "roses/red.jpg"},
        {"n of m",
         [] {
             frame::shared_state->play_position = 2;
             frame::shared_state->play_count = 12;
         },
         "position", "3 of 12"},
        {"paused", [] { slideshow::paused = 1; }, "paused", "ON"},
        {"resumed", [] { slideshow::paused = 0; }, "paused", "OFF"},
        {"display off", [] { display::the_screen.display_on = 0; }, "display", "OFF"},
        {"display on", [] { display::the_screen.display_on = 1; }, "display", "ON"},
        {"volume", [] { st::settings.volume = 35; }, "volume", "35"},
        {"pause time", [] { st::settings.default_item.pause = 9; }, "pausetime", "9"},
        {"caption", [] { st::settings.caption = st::CAPTION_FOLDER; }, "caption", "roses"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_TRUE(pump_until_seen(l, c.leaf, c.payload))
            << l.last("orvela/hall/" + std::string(c.leaf));
    }
    // Retained: a newcomer reads the whole state at once, without a change.
    Listener late(b.port());
    ASSERT_TRUE(late.ok());
    for (const Change& c : changes) {
        // The broker retains the last payload of a topic. "paused" and "display off" were each
        // replaced by the row after them, so a newcomer cannot see them any more.
        if (std::string(c.what) == "display off" || std::string(c.what) == "paused") continue;
        EXPECT_TRUE(late.wait_is("orvela/hall/" + std::string(c.leaf), c.payload, 5s)) << c.what;
    }
    // Nothing changed, nothing said again.
    const int before = l.count("orvela/hall/volume");
    // A change on another topic serves as the marker: once the 10 has arrived, a repeated volume
    // would have had its chance to show in the count.
    st::settings.default_item.pause = 10;
    EXPECT_TRUE(pump_until_seen(l, "pausetime", "10"));
    EXPECT_EQ(l.count("orvela/hall/volume"), before);
}

TEST_F(MqttFrame, TheScreenIsPublishedAsAPictureOnChange) {
    Broker b;
    ASSERT_TRUE(b.start());
    // Set up before the frame is pointed at the broker, so the first picture already comes from
    // the small screen.
    fake_screen();
    point_at(b.port());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    text::buf_copy(slideshow::current_item.name, "a.jpg");
    // rfind with position 0 asks whether the payload begins with the text, here the first four
    // bytes of the PNG signature.
    EXPECT_TRUE(pump_until([&] { return l.last("orvela/hall/screen").rfind("\x89PNG", 0) == 0; }));
    const int first = l.count("orvela/hall/screen");
    text::buf_copy(slideshow::current_item.name, "b.jpg");
    // The pixels stay as they were and only the item's name changes, so a new picture is
    // recognised by the count and not by its content.
    EXPECT_TRUE(pump_until([&] { return l.count("orvela/hall/screen") > first; }));
}

TEST_F(MqttFrame, EveryCommandTakesThePathOfTheButtonsOrTheCommandFile) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    ASSERT_TRUE(connected());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    // Lies below the data directory, so the slideshow row can name it as shows/a.txt and expect
    // the full path in the settings.
    write("/orvela/shows/a.txt", "x.jpg\n");
    using input::KEY_LEFT;
    using input::KEY_PAUSE;
    using input::KEY_RIGHT;
    struct Case {
        const char* leaf;
        const char* payload;
        // Runs before the command is sent, to set the state its result depends on; null when the
        // row can start from whatever the rows before it left.
        void (*before)();
        int keys; // the keys it pushed before the marker, oldest first (one byte each)
        bool (*after)();
    };
    // PRESS on pause pushes the pause key whether or not the show is paused, while ON and resume
    // push it just when the state has to change. The rows share one frame: a row without a before
    // starts from what the last one left.
    const Case cases[] = {
        {"next", "PRESS", nullptr, KEY_RIGHT, nullptr},
        {"previous", "PRESS", nullptr, KEY_LEFT, nullptr},
        {"pause", "PRESS", [] { slideshow::paused = 0; }, KEY_PAUSE, nullptr},
        {"pause", "PRESS", [] { slideshow::paused = 1; }, KEY_PAUSE, nullptr},
        {"pause", "ON", [] { slideshow::paused = 1; }, 0, nullptr},
        {"resume", "", [] { slideshow::paused = 1; }, KEY_PAUSE, nullptr},
        {"resume", "", [] { slideshow::paused = 0; }, 0, nullptr},
        {"display", "OFF", nullptr, 0, [] { return display::the_screen.display_on == 0; }},
        {"display", "ON", nullptr, 0, [] { return display::the_screen.display_on == 1; }},
        {"volume", "40", nullptr, 0, [] { return st::settings.volume == 40; }},
        {"pausetime", "12", nullptr, 0,
         [] {
             // Zeroed and read with one byte to spare, so the text is always terminated for
             // strstr.
             char text[512] = {};
             platform::file_read("/orvela/ovos.ini", text, sizeof text - 1);
             // The new time must be in the running settings and in the file, so that it outlasts a
             // restart.
             return st::settings.default_item.pause == 12 && std::strstr(text, "PAUSE=12\n");
         }},
        {"slideshow", "shows/a.txt", nullptr, 0,
         [] {
             return std::string(st::settings.default_item.name) == "/orvela/shows/a.txt" &&
                    frame::shared_state->restart_requested != 0;
         }},
        {"slideshow", "../../etc/shadow", [] { frame::shared_state->restart_requested = 0; }, 0,
         [] {
             // The refused path leaves the show set by the row before it. That row also asked for
             // a restart, which is why before clears the flag: a request seen here could then come
             // from this command alone.
             return std::string(st::settings.default_item.name) == "/orvela/shows/a.txt" &&
                    frame::shared_state->restart_requested == 0;
         }},
        {"reload", "", [] { frame::shared_state->settings_changed = 0; }, 0,
         [] { return frame::shared_state->settings_changed != 0; }},
        {"presence", "ON", nullptr, 0, [] { return g_presence_on == 1; }},
        {"presence", "OFF", nullptr, 0, [] { return g_presence_off == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " " + c.payload);
        if (c.before) c.before();
        // On return the marker behind the command has been handled, so after can look at the
        // globals at once without waiting.
        EXPECT_EQ(command_then_marker(l, std::string("orvela/hall/set/") + c.leaf, c.payload),
                  c.keys);
        if (c.after) {
            EXPECT_TRUE(c.after());
        }
    }
}

TEST_F(MqttFrame, GroupCommandsReachEveryMemberAndNoOther) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    ASSERT_TRUE(connected());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    const struct {
        const char* topic;
        const char* payload;
        int keys;
        // The volume expected after the row, not the one sent. It carries over: 90 until the
        // upstairs row sets 20, and the rows after it must leave it at 20.
        int32_t volume;
    } cases[] = {
        {"orvela/house/set/previous", "", input::KEY_LEFT, 90},
        {"orvela/upstairs/set/volume", "20", 0, 20},
        {"orvela/garden/set/previous", "", 0, 20},
        {"orvela/garden/set/volume", "70", 0, 20},
        {"orvela/+/set/volume", "70", 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(command_then_marker(l, c.topic, c.payload), c.keys);
        EXPECT_EQ(st::settings.volume, c.volume);
    }
}

TEST_F(MqttFrame, RetainedCommandsFromBeforeAreNotActedOn) {
    Broker b;
    ASSERT_TRUE(b.start());
    {
        // This listener is gone before the frame connects, so the broker alone still holds the
        // command.
        Listener early(b.port());
        ASSERT_TRUE(early.ok());
        early.publish("orvela/hall/set/volume", "5", true);
        // Waits until the broker has handed the message back. Otherwise the frame might subscribe
        // first and rightly take the command as a fresh one.
        ASSERT_TRUE(early.wait_is("orvela/hall/set/volume", "5"));
    }
    point_at(b.port());
    ASSERT_TRUE(connected());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    // A fresh command is carried out on the same connection, so an unchanged volume means the
    // retained one was passed over and not that commands fail to arrive.
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/pausetime", "7"), 0);
    EXPECT_EQ(st::settings.default_item.pause, 7);
    EXPECT_EQ(st::settings.volume, 90);
}

// Schema of the hub's discovery records: what each kind of entity must and may hold.
struct Schema {
    const char* component;
    std::set<std::string> required;
    std::set<std::string> optional;
};
// Allowed in a record of any component. Being listed here does not make a field required; the test
// checks several of them by value.
const std::set<std::string> COMMON = {"name",
                                      "unique_id",
                                      "object_id",
                                      "icon",
                                      "availability_topic",
                                      "payload_available",
                                      "payload_not_available",
                                      "device"};
// Looked up by the component in the record's topic. A new kind of entity needs a row here, or its
// record is reported as an unknown component.
const Schema SCHEMAS[] = {
    {"button", {"command_topic"}, {"payload_press"}},
    {"switch", {"command_topic"}, {"state_topic", "payload_on", "payload_off"}},
    {"number",
     {"command_topic"},
     {"state_topic", "min", "max", "step", "mode", "unit_of_measurement"}},
    {"select", {"command_topic", "options"}, {"state_topic"}},
    {"sensor", {"state_topic"}, {}},
    {"image", {"image_topic"}, {"content_type"}},
};
// These must be JSON numbers. Apart from them, device is an object, options is an array, and the
// remaining fields are strings.
const std::set<std::string> NUMBER_FIELDS = {"min", "max", "step"};

// Accepts a non-empty run of letters, digits, underscores and hyphens. The cast matters because
// isalnum is undefined for negative values, which a plain char can have.
bool topic_part_ok(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

TEST_F(MqttFrame, DiscoveryRecordsFollowTheHubsSchemaFieldByField) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    write("/orvela/script.txt", "a.jpg\n");
    write("/orvela/shows/garden.txt", "a.jpg\n");
    // Lies among the shows without being a .txt file, so it must not turn up in the list of
    // options.
    write("/orvela/shows/notes.doc", "");
    // A share user's name in Latin-1 is no UTF-8 text, which a record may not hold.
    write("/orvela/shows/caf\xE9.txt", "a.jpg\n");
    fake_screen();
    text::buf_copy(st::settings.default_item.name, "/orvela/script.txt");
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    // The topics are published one after another. The snapshot below is worth taking once the
    // image's record, the current show and the picture are all there.
    ASSERT_TRUE(pump_until([&] {
        return l.last("homeassistant/image/orvela_hall/screen/config") != "<none>" &&
               l.last("orvela/hall/slideshow") != "<none>" &&
               l.last("orvela/hall/screen") != "<none>";
    }));
    // One copy of all topics, so that the records and the state topics they name are compared at
    // the same moment.
    const auto all = l.all();
    std::set<std::string> components, ids;
    std::string device;
    int records = 0;
    // Every topic the records name that the frame publishes itself must exist.
    auto published = [&](const std::string& t) { return all.count(t) != 0; };
    for (const auto& [topic, payload] : all) {
        if (topic.rfind("homeassistant/", 0) != 0) continue;
        SCOPED_TRACE(topic);
        ++records;
        // homeassistant/<component>/<node_id>/<object_id>/config
        std::vector<std::string> parts;
        size_t from = 0;
        for (size_t at; (at = topic.find('/', from)) != std::string::npos; from = at + 1)
            parts.push_back(topic.substr(from, at - from));
        // The loop stores the pieces that end in a slash, so the last one is added here:
        // homeassistant/image/orvela_hall/screen/config gives five parts.
        parts.push_back(topic.substr(from));
        ASSERT_EQ(parts.size(), 5u);
        EXPECT_EQ(parts[4], "config");
        EXPECT_TRUE(topic_part_ok(parts[2]) && topic_part_ok(parts[3]));
        testjson::Value v;
        ASSERT_TRUE(testjson::Reader(payload).parse(&v)) << payload;
        ASSERT_EQ(v.type, testjson::OBJECT);
        const Schema* schema = nullptr;
        for (const Schema& s : SCHEMAS)
            if (parts[1] == s.component) schema = &s;
        ASSERT_NE(schema, nullptr) << "unknown component " << parts[1];
        components.insert(parts[1]);
        // Both field checks come before the lookups with [] further down. Those insert an empty
        // value for a missing key, which would hide a missing field from these loops.
        for (const std::string& k : schema->required) {
            EXPECT_TRUE(v.o.count(k)) << k;
        }
        for (const auto& [k, field] : v.o) {
            EXPECT_TRUE(COMMON.count(k) || schema->required.count(k) || schema->optional.count(k))
                << "field not in the schema: " << k;
            if (k == "device") {
                EXPECT_EQ(field.type, testjson::OBJECT);
            } else if (k == "options") {
                EXPECT_EQ(field.type, testjson::ARRAY);
            } else if (NUMBER_FIELDS.count(k)) {
                EXPECT_EQ(field.type, testjson::NUMBER) << k;
            } else {
                EXPECT_EQ(field.type, testjson::STRING) << k;
            }
        }
        // insert() reports false when the id was already taken by an earlier record.
        EXPECT_TRUE(ids.insert(v.o["unique_id"].s).second) << "unique_id twice";
        EXPECT_EQ(v.o["availability_topic"].s, "orvela/hall/availability");
        // The value retained now must be the one the record calls available; otherwise the hub
        // would show a running frame as gone.
        EXPECT_EQ(all.at(v.o["availability_topic"].s), v.o["payload_available"].s);
        EXPECT_EQ(v.o["payload_not_available"].s, "offline");
        // One device record for them all, with an identifier.
        const testjson::Value& d = v.o["device"];
        ASSERT_TRUE(d.o.count("identifiers"));
        EXPECT_EQ(d.o.at("identifiers").type, testjson::ARRAY);
        ASSERT_FALSE(d.o.at("identifiers").a.empty());
        // A missing key counts as NUL here, so it fails as a wrong type with its name shown, where
        // at() would throw.
        for (const char* k : {"name", "manufacturer", "model", "sw_version"})
            EXPECT_EQ(d.o.count(k) ? d.o.at(k).type : testjson::NUL, testjson::STRING) << k;
        EXPECT_EQ(d.o.at("sw_version").s, "Orvela OS test");
        const std::string dev = d.o.at("identifiers").a[0].s;
        // The first record sets the identifier and the later ones are held to it, so the hub
        // groups the entities under one device.
        if (device.empty()) device = dev;
        EXPECT_EQ(dev, device);
        for (const char* t : {"state_topic", "image_topic"})
            if (v.o.count(t)) {
                // A topic the record names but nobody publishes would leave the entity without a
                // state.
                EXPECT_TRUE(published(v.o[t].s)) << t << " " << v.o[t].s;
            }
        if (v.o.count("command_topic")) {
            EXPECT_EQ(v.o["command_topic"].s.rfind("orvela/hall/set/", 0), 0u);
        }
        if (parts[1] == "number") {
            EXPECT_LT(v.o["min"].n, v.o["max"].n);
            if (v.o.count("mode")) {
                EXPECT_TRUE(v.o["mode"].s == "box" || v.o["mode"].s == "slider" ||
                            v.o["mode"].s == "auto");
            }
        }
        if (parts[1] == "select") {
            std::vector<std::string> options;
            for (const auto& o : v.o["options"].a) options.push_back(o.s);
            // The list is compared whole and in order: notes.doc and the file with the Latin-1
            // name are both left out.
            EXPECT_EQ(options,
                      (std::vector<std::string>{"/orvela/script.txt", "/orvela/shows/garden.txt"}));
            // The state is one of the options.
            EXPECT_NE(std::find(options.begin(), options.end(), all.at(v.o["state_topic"].s)),
                      options.end());
        }
        if (parts[1] == "switch") {
            const std::string state = all.at(v.o["state_topic"].s);
            EXPECT_TRUE(state == v.o["payload_on"].s || state == v.o["payload_off"].s);
        }
        if (parts[1] == "image") {
            EXPECT_EQ(v.o["content_type"].s, "image/png");
        }
    }
    // Counts the records announced, so an entity added to or taken from the announcement changes
    // this number.
    EXPECT_EQ(records, 9);
    // Another show playing is among the options at once, so the choice can show it.
    text::buf_copy(st::settings.default_item.name, "/orvela/elsewhere/new.txt");
    EXPECT_TRUE(pump_until(
        [&] {
            // Looks for the path in the raw record, as the listener is sent the record anew when
            // the options change.
            return l.last("homeassistant/select/orvela_hall/slideshow/config")
                       .find("/orvela/elsewhere/new.txt") != std::string::npos;
        },
        5s));
    EXPECT_EQ(components,
              (std::set<std::string>{"button", "switch", "number", "select", "sensor", "image"}));
}

TEST_F(MqttFrame, ARestartedBrokerIsToldEverythingAgain) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    text::buf_copy(slideshow::current_item.name, "first.jpg");
    ASSERT_TRUE(connected());
    {
        // Closed at the end of the block, before the broker stops; the listener that follows knows
        // nothing from before the restart.
        Listener l(b.port());
        ASSERT_TRUE(l.ok());
        EXPECT_TRUE(pump_until_seen(l, "item", "first.jpg"));
    }
    b.stop(); // a broker without persistence: all it held is gone
    // Waits until the frame has noticed the loss. No point_at follows the restart, so it has to
    // find its way back by its own retries.
    EXPECT_TRUE(pump_until([] { return !mqtt::mqtt_connected(); }));
    ASSERT_TRUE(b.start());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(pump_until_seen(l, "availability", "online"));
    EXPECT_TRUE(pump_until_seen(l, "item", "first.jpg"));
    EXPECT_TRUE(pump_until(
        [&] { return l.last("homeassistant/button/orvela_hall/next/config") != "<none>"; }));
    // One session before the restart and one after it; more are allowed, since a reconnection may
    // take several tries.
    EXPECT_GE(mqtt::mqtt_sessions(), 2u);
    // And its commands work again.
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/volume", "33"), 0);
    EXPECT_EQ(st::settings.volume, 33);
}

TEST_F(MqttFrame, AStopSaysOfflineToTheBroker) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    ASSERT_TRUE(connected());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(pump_until_seen(l, "availability", "online"));
    // The message has to go out within the stop itself, as no poll follows. TearDown stops the
    // client once more, so a second stop must do no harm.
    mqtt::mqtt_stop();
    EXPECT_TRUE(l.wait_is("orvela/hall/availability", "offline"));
}

TEST_F(MqttFrame, ABrokerThatNeverAnswersIsLeftAndTriedAgain) {
    // Takes connections and leaves them without an answer, so the client has to give up by its own
    // time limit.
    testbroker::SilentBroker silent;
    ASSERT_GT(silent.port(), 0);
    point_at(silent.port());
    // Each poll returns at once while the client waits for the answer that never comes.
    EXPECT_TRUE(pump_until([&] { return silent.wait_accepted(3, 0ms); }, 20s));
    // An accepted connection is not yet a session: connected has to wait for the broker's answer.
    EXPECT_FALSE(mqtt::mqtt_connected());
    // A real broker set meanwhile is taken at once.
    Broker b;
    ASSERT_TRUE(b.start());
    // Changes the port while an attempt on the old one may still be waiting or a retry may be due.
    point_at(b.port());
    EXPECT_TRUE(connected());
}

TEST_F(MqttFrame, TheBrokersNameIsUsedWholeUpToTheLongestTheSettingHolds) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    // The loopback address in octal, padded with zeros to the longest name MQTT= holds: a
    // name cut by its last byte names no host.
    const std::string dotted = "0177.0.0.1";
    // The zeros fill what the address leaves free. With a buffer of 64 bytes, 64 - 1 - 10 gives 53
    // zeros and a name of 63 characters; further leading zeros do not change the octal 0177, which
    // is 127.
    const std::string longest =
        std::string(sizeof st::settings.mqtt_broker - 1 - dotted.size(), '0') + dotted;
    // Comes after point_at, which writes the short address into the same setting.
    ASSERT_EQ(text::buf_copy(st::settings.mqtt_broker, longest), 0);
    EXPECT_TRUE(connected());
}

TEST_F(MqttFrame, OversizedMalformedAndFloodingPayloadsAreCountedNotActedOn) {
    Broker b;
    ASSERT_TRUE(b.start());
    point_at(b.port());
    ASSERT_TRUE(connected());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    const struct {
        const char* leaf;
        std::string payload;
        // The counter that must rise by exactly one for this payload.
        mqtt::Ignored why;
    } cases[] = {
        {"slideshow", "/orvela/" + std::string(mqtt::PAYLOAD_MAX, 'a') + ".txt",
         mqtt::IGN_TOO_LARGE},
        {"slideshow", "/orvela/\xff\xfe.txt", mqtt::IGN_MALFORMED},
        {"volume", "\xc3\x28", mqtt::IGN_MALFORMED},
        {"volume", "loud", mqtt::IGN_MALFORMED},
        {"launch", "now", mqtt::IGN_UNKNOWN},
    };
    // A copy of the text, not a pointer into the settings, so that it can be compared after the
    // commands.
    const std::string show_before = st::settings.default_item.name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        // Taken anew for each row, because the counters add up from row to row and just the
        // difference belongs to this command.
        const mqtt::IgnoredCounts before = mqtt::mqtt_ignored();
        EXPECT_EQ(command_then_marker(l, std::string("orvela/hall/set/") + c.leaf, c.payload), 0);
        const mqtt::IgnoredCounts after = mqtt::mqtt_ignored();
        EXPECT_EQ(after.of[c.why], before.of[c.why] + 1);
    }
    // Larger than the frame said it takes: the broker keeps it, the frame never reads it.
    const mqtt::IgnoredCounts before_huge = mqtt::mqtt_ignored();
    // 4 << 20 is 4194304 bytes of 'a'. The marker behind it must still arrive, so the connection
    // has to survive such a message.
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/slideshow",
                                  "/orvela/" + std::string(4 << 20, 'a') + ".txt"),
              0);
    // Unchanged, unlike in the first row of the table: that payload reached the frame and was
    // counted there, this one did not.
    EXPECT_EQ(mqtt::mqtt_ignored().of[mqtt::IGN_TOO_LARGE], before_huge.of[mqtt::IGN_TOO_LARGE]);
    EXPECT_TRUE(mqtt::mqtt_connected());
    EXPECT_EQ(st::settings.default_item.name, show_before);
    EXPECT_EQ(st::settings.volume, 90);

    // A flood: no more than the burst and the rate let through, the rest counted.
    const mqtt::IgnoredCounts before = mqtt::mqtt_ignored();
    const int flood = 500;
    // i % 100 stays within 0 to 99, so the payloads are fit to be taken and the speed is what gets
    // them dropped.
    for (int i = 0; i < flood; ++i) l.publish("orvela/hall/set/volume", std::to_string(i % 100));
    EXPECT_TRUE(pump_until([&] {
        const mqtt::IgnoredCounts now = mqtt::mqtt_ignored();
        // At least 250 of the 500 must be dropped. The exact number depends on how quickly they
        // arrive, so it is not checked.
        return now.of[mqtt::IGN_TOO_FAST] - before.of[mqtt::IGN_TOO_FAST] >= flood / 2;
    }));
    // The frame still answers once the flood has passed.
    // (A command sent while the rate is still spent is dropped too: tried until one is taken.)
    EXPECT_TRUE(pump_until(
        [&] {
            // If the rate drops the marker, the helper returns -1 after 500 ms and the next round
            // sends both again. The volume is looked at after the marker came.
            return command_then_marker(l, "orvela/hall/set/volume", "61", 500ms) == 0 &&
                   st::settings.volume == 61;
        },
        20s));
}

// The lines of said that tell of ignored commands.
std::vector<std::string> ignored_lines(const std::string& said) {
    // Keeps the matching lines whole and in order, so the caller can compare both their number and
    // their wording.
    std::vector<std::string> lines;
    std::istringstream in(said);
    for (std::string l; std::getline(in, l);)
        if (l.find("commands ignored") != std::string::npos) lines.push_back(l);
    return lines;
}

TEST_F(MqttFrame, IgnoredCommandsAreSaidInTheLogOnlyWhenThereAreNewOnes) {
    Broker b;
    ASSERT_TRUE(b.start());
    // Starts before the frame is given a broker, so whatever it says while connecting is caught
    // too.
    testing::internal::CaptureStderr();
    point_at(b.port());
    ASSERT_TRUE(connected());
    Listener l(b.port());
    ASSERT_TRUE(l.ok());
    // Commands taken, each a round of the client's loop: nothing ignored, nothing said.
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/volume", "30"), 0);
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/previous", ""), input::KEY_LEFT);
    // One ignored: said at once, and once.
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/launch", "now"), 0);
    // An absolute number, so the counts have to start from zero in this test.
    EXPECT_TRUE(pump_until([] { return mqtt::mqtt_ignored().of[mqtt::IGN_UNKNOWN] == 1; }));
    // One more command that is taken, to give a needless repeat of the message its chance to
    // appear.
    EXPECT_EQ(command_then_marker(l, "orvela/hall/set/volume", "31"), 0);
    // Stopped before the captured text is fetched, so that the client's last words are in it.
    mqtt::mqtt_stop();
    // Compares the whole list: a second report, or one with other counts, fails as well as a
    // missing one.
    EXPECT_EQ(ignored_lines(testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"mqtt: 1 commands ignored: 1 unknown, 0 malformed, 0 too "
                                       "large, 0 too fast"});
}

TEST_F(MqttFrame, APasswordFromTheDropFileIsKeptRootOnlyAndOpensTheBroker) {
    Broker b({.user = "frame", .password = "s3cret-word", .tls = false});
    ASSERT_TRUE(b.start());
    point_at(b.port());
    // Only the user is set; the password is left for the file dropped further down.
    text::buf_copy(st::settings.mqtt_user, "frame");
    // Without the password the broker refuses the frame.
    pump_until([] { return false; }, 600ms);
    // The polls ran for 600 ms before this, time enough for attempts to be made. Checked at once,
    // it would hold simply because none had been tried.
    EXPECT_FALSE(mqtt::mqtt_connected());
    // The file mixes the secret with ordinary settings, which part ways: the password goes to its
    // own file and the groups to ovos.ini.
    write("/orvela/mqtt.txt", "MQTTPASSWORD=s3cret-word\nMQTTGROUPS=house\nMQTT=127.0.0.1\n");
    EXPECT_TRUE(pump_until([] { return mqtt::mqtt_connected(); }, 15s));
    // The drop file lies on the share, so it must be gone once it has been taken; otherwise the
    // password could still be read there.
    EXPECT_FALSE(exists("/orvela/mqtt.txt"));
    struct stat s {};
    ASSERT_EQ(stat(host(mqtt::SECRET_PATH).c_str(), &s), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner read and
    // write and nobody else do either.
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(read(mqtt::SECRET_PATH), "s3cret-word");
    const std::string ini = read("/orvela/ovos.ini");
    EXPECT_EQ(ini.find("s3cret"), std::string::npos);
    EXPECT_NE(ini.find("MQTTGROUPS=house\n"), std::string::npos);
    // The user was set in memory and was not in the dropped file, so the settings are written out
    // as they stand and not just the lines that came in.
    EXPECT_NE(ini.find("MQTTUSER=frame\n"), std::string::npos);
    // A wrong one is refused again.
    write("/orvela/mqtt.txt", "MQTTPASSWORD=wrong\n");
    // The session opened with the right password has to end too: a new password takes effect at
    // once, not at the next connection.
    EXPECT_TRUE(pump_until([] { return !mqtt::mqtt_connected(); }, 15s));
    EXPECT_EQ(read(mqtt::SECRET_PATH), "wrong");
    const uint64_t sessions = mqtt::mqtt_sessions();
    pump_until([] { return false; }, 800ms);
    // A refused attempt must not count as a session, though retries go on during the 800 ms.
    EXPECT_EQ(mqtt::mqtt_sessions(), sessions);
}

TEST_F(MqttFrame, TlsChecksTheBrokerAgainstTheCaOfTheShare) {
    Broker b({.user = "", .password = "", .tls = true});
    ASSERT_TRUE(b.start());
    // Is not started in this test; it supplies a CA file that did not sign the certificate of b.
    Broker other(
        {.user = "", .password = "", .tls = true}); // a CA that signed nothing of this broker
    // How the case names its file: briefly, or by the longest name MQTTCA holds, as a path
    // or relative to the data directory.
    enum Naming { SHORT, LONGEST_PATH, LONGEST_RELATIVE };
    const struct {
        const char* what;
        // The path of a PEM file outside the frame's root, from which the case copies or to which
        // it links.
        std::string ca;
        bool link;
        Naming naming;
        // A case that must not connect may follow one that did, as the link does. The frame then
        // has to drop a session that is up, not merely fail to open one.
        bool connects;
    } cases[] = {
        {"a stranger's CA", other.ca(), false, SHORT, false},
        {"the broker's CA by the longest relative name", b.ca(), false, LONGEST_RELATIVE, true},
        {"a link to the CA", b.ca(), true, SHORT, false},
        {"the broker's CA", b.ca(), false, SHORT, true},
        {"the broker's CA by the longest path", b.ca(), false, LONGEST_PATH, true},
    };
    // One frame throughout: each case names another file, which the frame copies anew.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "ca-" + std::to_string(++n) + ".pem";
        if (c.naming != SHORT) {
            const std::string start = c.naming == LONGEST_PATH ? "/orvela/" : "";
            const std::string file = "/" + name;
            // What is left for the two directory names after the start, the file and the slash
            // between them. With a buffer of 128 bytes and the longest path, 127 - 8 - 9 - 1 = 109
            // splits into 54 and 55, and 8 + 54 + 1 + 55 + 9 is 127 again.
            const size_t fill = sizeof st::settings.mqtt_ca - 1 - start.size() - file.size() - 1;
            name =
                start + std::string(fill / 2, 'd') + "/" + std::string(fill - fill / 2, 'e') + file;
            ASSERT_EQ(name.size(), sizeof st::settings.mqtt_ca - 1);
        }
        // The setting keeps the name as the case gives it, while the file has to be placed where a
        // relative name leads, below /orvela/.
        const std::string path = name[0] == '/' ? name : "/orvela/" + name;
        if (c.link) {
            // The link leads to the right CA, so a refusal can come from its being a link and not
            // from its content. symlink() knows nothing of the temporary root, hence host().
            ASSERT_EQ(symlink(c.ca.c_str(), host(path).c_str()), 0);
        } else {
            std::ifstream in(c.ca);
            std::stringstream pem;
            pem << in.rdbuf();
            write(path, pem.str());
        }
        // Read before the settings change, so that a session left by the case before is not taken
        // for this one's.
        const uint64_t before = mqtt::mqtt_sessions();
        point_at(b.port());
        st::settings.mqtt_tls = 1;
        ASSERT_EQ(text::buf_copy(st::settings.mqtt_ca, name.c_str()), 0);
        if (c.connects) {
            // A session of its own (the case before may have left one up).
            ASSERT_TRUE(pump_until(
                [&] { return mqtt::mqtt_connected() && mqtt::mqtt_sessions() > before; }));
            // And stays in that one session, its CA copied once.
            const uint64_t sessions = mqtt::mqtt_sessions();
            pump_until([] { return false; }, 1500ms);
            EXPECT_TRUE(mqtt::mqtt_connected());
            // The same number after 1500 ms of polls means that the frame did not reconnect in
            // between, as it would if it took its CA file for changed again and again.
            EXPECT_EQ(mqtt::mqtt_sessions(), sessions);
        } else {
            pump_until([] { return false; }, 1500ms);
            // By now a session from the case before must have ended, and no new one may have come
            // up with this CA.
            EXPECT_FALSE(mqtt::mqtt_connected());
        }
    }
    // Off again: the broker speaks TLS alone, and the frame no longer reaches it.
    st::settings.mqtt_tls = 0;
    // The last case left a session up, so this waits for a real loss and does not pass on a frame
    // that was never connected.
    EXPECT_TRUE(pump_until([] { return !mqtt::mqtt_connected(); }));
}

} // namespace
