#include "boot/boot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "input/keys.h"
#include "platform/video.h"
#include "settings/settings.h"
#include "support/temp_root.h"

namespace {

using namespace display;

class Patterns : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("ORVELA_VIDEO", "memory:64x48x24", 1);
        the_screen = Screen{};
        ASSERT_EQ(screen_open(&the_screen), 0);
        // Keys left in the queue by an earlier test would otherwise steer this one.
        input::key_flush();
    }
    void TearDown() override {
        free(the_screen.back_buf);
        the_screen.back_buf = nullptr;
        platform::video_close();
        unsetenv("ORVELA_VIDEO");
    }
    uint32_t px(int x, int y) const {
        return static_cast<const uint32_t*>(the_screen.video_mem)[y * the_screen.width + x];
    }
    // Which pattern the screen shows, or -1.
    int shown() const {
        // The position in this array is the pattern number returned, so the order must match
        // screen_test_draw.
        const uint32_t solid[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF};
        int w = the_screen.width, h = the_screen.height;
        // Pattern 5 has white even columns and black odd ones; pattern 6 is a white one-pixel
        // frame on black. Pixel (1, 0) tells them apart: black in the stripes, white in the frame.
        if (px(0, 0) == 0xFFFFFF && px(1, 0) == 0 && px(2, h - 1) == 0xFFFFFF &&
            px(w - 1, h / 2) == 0)
            return 5;
        if (px(0, 0) == 0xFFFFFF && px(1, 1) == 0 && px(w - 2, h - 2) == 0 &&
            px(w - 1, h - 1) == 0xFFFFFF && px(w / 2, 0) == 0xFFFFFF)
            return 6;
        for (int i = 0; i < 5; ++i) {
            bool all = true;
            for (int y = 0; y < h && all; y += 7)
                for (int x = 0; x < w && all; x += 5) all = px(x, y) == solid[i];
            if (all && px(w - 1, h - 1) == solid[i]) return i;
        }
        return -1;
    }
};

TEST_F(Patterns, EachIndexDrawsItsPattern) {
    for (int i = 0; i <= 6; ++i) {
        boot::screen_test_draw(&the_screen, i);
        EXPECT_EQ(shown(), i);
    }
}

TEST_F(Patterns, KeysStepAndWrapAndPauseOrSelectLeave) {
    // Each row: keys to press, and the pattern on screen once the test has left.
    struct Case {
        // Each string must end in a key that leaves, 1 or s, or join would wait forever.
        const char* keys;
        int pattern;
    };
    const Case cases[] = {
        {"a1", 6},                    // left at 0 wraps to 6
        {"w1", 6},                    // up does the same
        {"dd1", 2},                   // right twice
        {"xs", 1},                    // down, then select leaves
        {"aad1", 6}, {"ddddddd1", 0}, // right at 6 wraps to 0
        {"q3d1", 1},                  // other keys change nothing
    };
    for (const Case& c : cases) {
        input::key_flush();
        std::thread t(boot::screen_test);
        for (const char* k = c.keys; *k; ++k) {
            while (input::key_count()) std::this_thread::yield();
            // The queue is empty here, so the test has taken the previous key before the next
            // arrives.
            input::key_push(*k);
        }
        t.join();
        EXPECT_EQ(shown(), c.pattern) << c.keys;
    }
}

TEST(DisplayPower, CyrixTogglesSyncAndBlankBitsOnly) {
    static uint32_t regs[0x8400 / 4];
    // The low byte F1 has the three bits of mask 0x0E clear and others set: switching on must give
    // FF, and a change to any other bit would show.
    regs[0x8308 / 4] = 0xA5A5A5F1;
    video_regs = regs;
    video_chip = VIDEO_CYRIX_5530;
    Screen s;
    display::display_power(&s, 0);
    EXPECT_EQ(regs[0x8300 / 4], 0x4758u);
    EXPECT_EQ(regs[0x8308 / 4], 0xA5A5A5F1u & ~0x0Eu);
    EXPECT_EQ(s.display_on, 0);
    display::display_power(&s, 1);
    EXPECT_EQ(regs[0x8308 / 4], 0xA5A5A5F1u | 0x0Eu);
    EXPECT_EQ(s.display_on, 1);

    // Zeroed so that a write by the other chip types would be seen at the end.
    regs[0x8300 / 4] = 0;
    uint32_t before = regs[0x8308 / 4];
    for (int32_t chip :
         {static_cast<int32_t>(VIDEO_PROSAVAGE), static_cast<int32_t>(VIDEO_UNKNOWN)}) {
        video_chip = chip;
        display::display_power(&s, 0);
        EXPECT_EQ(s.display_on, 0);
        display::display_power(&s, 1);
        EXPECT_EQ(s.display_on, 1);
    }
    EXPECT_EQ(regs[0x8300 / 4], 0u);
    EXPECT_EQ(regs[0x8308 / 4], before);
    // These are globals, so later tests must not find the array or chip type set here.
    video_regs = nullptr;
    video_chip = VIDEO_UNKNOWN;
}

using DiskPower = testroot::TempRoot;

TEST_F(DiskPower, QuietModeAndSpinDownInFiveSecondUnits) {
    write("/sbin/hdparm", "#!/bin/sh\necho \"$@\" >> \"$ORVELA_ROOT/hdparm.log\"\n", 0755);
    struct Case {
        int sleep_minutes;
        uint8_t quiet;
        const char* log;
        int kept;
    };
    // A unit is five seconds, so 5 minutes give 60, and 30 are held to 20 minutes, 240 units.
    // -178956971 is the first negative value whose product with 12 no longer fits in 32 bits.
    const Case cases[] = {
        {30, 0, "-M 254 /dev/hda\n-S 240 /dev/hda\n", 20},
        {0, 1, "-M 128 /dev/hda\n-S 0 /dev/hda\n", 0},
        {20, 0, "-M 254 /dev/hda\n-S 240 /dev/hda\n", 20},
        {5, 1, "-M 128 /dev/hda\n-S 60 /dev/hda\n", 5},
        // Negative values mean no spin-down: never a negative count, never an overflow.
        {-1, 0, "-M 254 /dev/hda\n-S 0 /dev/hda\n", -1},
        {-178956971, 0, "-M 254 /dev/hda\n-S 0 /dev/hda\n", -178956971},
        {INT32_MIN, 0, "-M 254 /dev/hda\n-S 0 /dev/hda\n", INT32_MIN},
        {INT32_MAX, 0, "-M 254 /dev/hda\n-S 240 /dev/hda\n", 20},
    };
    for (const Case& c : cases) {
        // The script appends, so the lines of the previous case must go first.
        platform::file_unlink("/hdparm.log");
        settings::settings.hddsleep = c.sleep_minutes;
        settings::settings.hddquiet = c.quiet;
        boot::disk_power_apply();
        EXPECT_EQ(read("/hdparm.log"), c.log) << c.sleep_minutes;
        // The limit is written back to the setting (30 becomes 20), while negative values stay as
        // they were.
        EXPECT_EQ(settings::settings.hddsleep, c.kept);
    }
}

} // namespace
