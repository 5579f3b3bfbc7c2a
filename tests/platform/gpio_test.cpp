// The GPIO motion sensor's setting and what a line that cannot be had does. This machine's
// kernel has no gpio-sim, so a watched line's edges are tested through the input-device
// route (tests/input/devices_test.cpp), which a gpio-keys PIR takes.
#include "platform/gpio.h"

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace
