// The GPIO motion sensor's setting and what a line that cannot be had does. This machine's
// kernel has no gpio-sim, so a watched line's edges are tested through the input-device
// route (tests/input/devices_test.cpp), which a gpio-keys PIR takes.
#include "platform/gpio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_root.h"

namespace {

using namespace platform;

TEST(GpioPin, ChipAndLineOrRefused) {
    struct Case {
        const char* pin;
        const char* device; // nullptr: refused
        unsigned line;
    };
    const Case cases[] = {
        {"gpiochip0:17", "/dev/gpiochip0", 17},
        {"0:17", "/dev/gpiochip0", 17},
        {"gpiochip12:1023", "/dev/gpiochip12", 1023},
        {"gpiochip0:1024", nullptr, 0},
        {"gpiochip100:1", nullptr, 0},
        {"gpiochip0", nullptr, 0},
        {"gpiochip0:", nullptr, 0},
        {":4", nullptr, 0},
        {"gpiochip:4", nullptr, 0},
        {"gpiochip0:-4", nullptr, 0},
        {"gpiochip0:4x", nullptr, 0},
        {"../../tmp/x:4", nullptr, 0},
        {"/dev/gpiochip0:4", nullptr, 0},
        {"gpiochip0:4:5", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        char device[32] = "untouched";
        unsigned line = 7;
        EXPECT_EQ(gpio_pin_parse(c.pin, device, sizeof device, &line), c.device ? 0 : -1);
        EXPECT_STREQ(device, c.device ? c.device : "untouched");
        EXPECT_EQ(line, c.device ? c.line : 7u);
    }
}

std::atomic<int> g_levels{0};
void count_level(bool) {
    ++g_levels;
}

class GpioWatch : public testroot::TempRoot {};

TEST_F(GpioWatch, ALineThatCannotBeHadIsRefusedAndNothingIsCalled) {
    g_levels = 0;
    // No chip under the frame root; a regular file named like one is no chip either.
    write("/dev/gpiochip1", "not a chip\n");
    for (const char* pin : {"gpiochip0:17", "gpiochip1:3", "gpiochip0", "x:1"}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(gpio_watch(pin, count_level), -1);
        EXPECT_EQ(gpio_watch(pin, count_level), -1); // tried again, said once
    }
    EXPECT_EQ(gpio_watch("", count_level), 0);
    EXPECT_EQ(g_levels.load(), 0);
}

// Stand-in lines: each watch's line is opened and closed here, the levels read from it.
struct FakeLines {
    std::mutex lock;
    std::vector<std::string> opened; // "DEVICE:LINE", in order
    int closed = 0;
    std::atomic<int> high{1};
};
FakeLines g_fake;

void* fake_open(const char* host_device, unsigned line, const char**) {
    std::lock_guard hold(g_fake.lock);
    const std::string dev = host_device;
    g_fake.opened.push_back(dev.substr(dev.rfind('/') + 1) + ":" + std::to_string(line));
    return &g_fake;
}
int fake_level(void*) {
    return g_fake.high.load();
}
int fake_wait(void*, long) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no edge on this line
    return 0;
}
void fake_close(void*) {
    std::lock_guard hold(g_fake.lock);
    ++g_fake.closed;
}
constexpr GpioLines FAKE_LINES = {fake_open, fake_level, fake_wait, fake_close};

std::atomic<int> g_last_level{-1};
void keep_level(bool high) {
    g_last_level = high ? 1 : 0;
}

class GpioFakeWatch : public GpioWatch {
  protected:
    void SetUp() override {
        GpioWatch::SetUp();
        gpio_lines(&FAKE_LINES);
    }
    void TearDown() override {
        gpio_watch("", keep_level);
        gpio_lines(nullptr);
        GpioWatch::TearDown();
    }
};

// The setting given again keeps its watch; another pin moves the watch there, the old
// line given back first; "" ends it, and a sensor no longer read sees nobody.
TEST_F(GpioFakeWatch, TheSamePinKeepsItsWatchAndAnotherMovesIt) {
    struct Step {
        const char* pin;
        const char* opened; // every line opened so far, in order
        int closed;
        int level; // what the sensor was last said to see (-1: nothing said)
    };
    const Step steps[] = {
        {"gpiochip0:17", "gpiochip0:17", 0, 1},
        {"gpiochip0:17", "gpiochip0:17", 0, 1},
        {"gpiochip0:18", "gpiochip0:17 gpiochip0:18", 1, 1},
        {"gpiochip0:18", "gpiochip0:17 gpiochip0:18", 1, 1},
        {"gpiochip3:18", "gpiochip0:17 gpiochip0:18 gpiochip3:18", 2, 1},
        {"", "gpiochip0:17 gpiochip0:18 gpiochip3:18", 3, 0},
        {"", "gpiochip0:17 gpiochip0:18 gpiochip3:18", 3, 0},
    };
    g_last_level = -1;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("pin \"") + s.pin + "\"");
        EXPECT_EQ(gpio_watch(s.pin, keep_level), 0);
        // A new watch says the line's level from its own thread: wait for it.
        while (s.level == 1 && g_last_level.load() != 1) std::this_thread::yield();
        std::string opened;
        int closed;
        {
            std::lock_guard hold(g_fake.lock);
            for (const std::string& o : g_fake.opened) opened += (opened.empty() ? "" : " ") + o;
            closed = g_fake.closed;
        }
        EXPECT_EQ(opened, s.opened);
        EXPECT_EQ(closed, s.closed);
        EXPECT_EQ(g_last_level.load(), s.level);
    }
}

} // namespace
