// The real program on a real broker: what it plays is said there, and a group's command
// reaches its screen.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "harness.h"
#include "mqtt/broker.h"
#include "pictures.h"
#include "screen_text.h"

namespace {

using e2e::BLUE;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::GREEN;
using e2e::RED;
using e2e::Shot;

// Each test starts its own broker first and then calls boot with that broker's port, because the
// port goes into the settings file that the program is started with.
class MqttE2e : public ::testing::Test {
  protected:
    MqttE2e() : f_(FrameConfig{800, 600, 24}) {}
    void boot(const std::string& script, int port) {
        ASSERT_TRUE(f_.ready()) << f_.error();
        // One plain colour per picture, so wait_for can tell from the screen alone which item of
        // the show is up.
        for (auto [name, rgb] : {std::pair{"red", RED}, {"green", GREEN}, {"blue", BLUE}})
            ASSERT_TRUE(
                f_.add_file(std::string("/orvela/") + name + ".jpg", e2e::jpeg_of(64, 48, rgb)));
        ASSERT_TRUE(f_.add_file("/orvela/show.txt", script));
        // MQTTNAME and MQTTGROUPS decide the topics used below: state and commands go under
        // orvela/hall, and commands sent to orvela/house must work too.
        ASSERT_TRUE(
            f_.add_file("/orvela/ovos.ini",
                        "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\nMQTT=127.0.0.1\nMQTTPORT=" +
                            std::to_string(port) + "\nMQTTNAME=hall\nMQTTGROUPS=house\n"));
        ASSERT_TRUE(f_.start()) << f_.error();
    }
    ::testing::AssertionResult wait_for(uint32_t rgb) {
        // Keeps the last screen seen, so a timeout can report what was there instead.
        Shot last;
        if (f_.wait_screen([&](const Shot& s) { return e2e::shows(s, rgb); }, &last))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "waited for the picture 0x" << std::hex << rgb
                                             << ". " << f_.error() << e2e::kept(last);
    }
    Frame f_;
};

TEST_F(MqttE2e, TheStateIsSaidAndAGroupsCommandsReachTheScreen) {
    testbroker::Broker b;
    ASSERT_TRUE(b.start());
    // With 600 seconds per item the show does not move on during the test, so each change of
    // picture comes from a command.
    boot("red.jpg,pause=600\ngreen.jpg,pause=600\nblue.jpg,pause=600\n", b.port());
    ASSERT_TRUE(wait_for(RED));
    testbroker::Listener l(b.port());
    ASSERT_TRUE(l.ok());
    const struct {
        const char* topic;
        const char* payload;
    } said[] = {
        {"orvela/hall/availability", "online"}, {"orvela/hall/item", "red.jpg"},
        {"orvela/hall/position", "1 of 3"},     {"orvela/hall/slideshow", "/orvela/show.txt"},
        {"orvela/hall/paused", "OFF"},          {"orvela/hall/display", "ON"},
    };
    // EXPECT rather than ASSERT, so one silent topic does not hide the others.
    for (const auto& s : said)
        EXPECT_TRUE(l.wait_is(s.topic, s.payload, std::chrono::milliseconds(e2e::DEADLINE_MS)))
            << s.topic << " says " << l.last(s.topic);
    EXPECT_TRUE(
        l.wait("homeassistant/select/orvela_hall/slideshow/config", [](const std::string& p) {
            return p.find("/orvela/show.txt") != std::string::npos;
        }));

    // Sent to the group, but the answer is read under the frame's own name: from item 1, next
    // gives green.jpg and "2 of 3".
    l.publish("orvela/house/set/next", "PRESS");
    ASSERT_TRUE(wait_for(GREEN));
    EXPECT_TRUE(l.wait_is("orvela/hall/item", "green.jpg"));
    EXPECT_TRUE(l.wait_is("orvela/hall/position", "2 of 3"));

    l.publish("orvela/hall/set/previous", "PRESS");
    ASSERT_TRUE(wait_for(RED));

    // Paused was seen as OFF above, so ON can only come from this command.
    l.publish("orvela/hall/set/pause", "PRESS");
    EXPECT_TRUE(l.wait_is("orvela/hall/paused", "ON"));
    l.publish("orvela/house/set/volume", "40");
    EXPECT_TRUE(l.wait_is("orvela/hall/volume", "40"));
    l.publish("orvela/hall/set/display", "OFF");
    EXPECT_TRUE(l.wait_is("orvela/hall/display", "OFF"));
    // Checks only that the payload begins with the PNG signature; the hex escape ends at 89
    // because P is no hex digit.
    EXPECT_TRUE(l.wait("orvela/hall/screen",
                       [](const std::string& p) { return p.rfind("\x89PNG", 0) == 0; }));

    // A frame that dies without a word: the broker says offline for it (its last will).
    EXPECT_EQ(l.last("orvela/hall/availability"), "online");
    // SIGKILL cannot be caught, so the program has no chance to publish offline itself.
    ASSERT_EQ(kill(f_.program_pid(), SIGKILL), 0);
    EXPECT_TRUE(l.wait_is("orvela/hall/availability", "offline"));
    f_.wait_exit(5000);
}

} // namespace
