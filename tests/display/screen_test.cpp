/*
 * Tests opening a screen on the memory backend, converting colours, detecting the video chip from
 * a PCI listing, and switching a backlight. Inputs arrive through the environment or through files
 * written by the fixtures, and results are read back from Screen fields, the video_ globals or the
 * brightness file. Environment variables and those globals are shared by the whole process, so a
 * test that sets a variable also clears it. The two fixtures build on TempRoot, whose files stand
 * in for the system's own.
 */
#include "display/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "display/memory_screen.h"
#include "platform/files.h"
#include "platform/screen_power.h"
#include "platform/video.h"
#include "support/temp_root.h"

namespace {

using namespace display;

// Opens a fresh screen on the memory backend.
Screen open_memory(const char* req) {
    // The request is set only around screen_open, so a later open does not inherit it. EXPECT is
    // used because gtest's ASSERT macros need a function returning void; after a failure the
    // screen is still returned and the caller's checks run on it.
    setenv("ORVELA_VIDEO", req, 1);
    Screen s;
    EXPECT_EQ(screen_open(&s), 0) << req;
    unsetenv("ORVELA_VIDEO");
    return s;
}

// Nulling back_buf makes a second call harmless to the buffer, as free accepts null.
void close_memory(Screen* s) {
    free(s->back_buf);
    s->back_buf = nullptr;
    platform::video_close();
}

TEST(ScreenOpen, CorrectsOnlyTheHeightsPanelsOverReport) {
    struct Case {
        const char* video;
        int width, height, bpp;
    };
    // A height one above 768, 600, 1024 or 480 loses that line. The last two rows guard the
    // limits: a width of 1025 and a height of 770 stay as requested. The bpp column counts bytes,
    // so a depth of 24 expects 4 and 16 expects 2.
    const Case cases[] = {
        {"memory:1024x769x24", 1024, 768, 4},   {"memory:800x601x16", 800, 600, 2},
        {"memory:1280x1025x32", 1280, 1024, 4}, {"memory:640x481x16", 640, 480, 2},
        {"memory:1025x768x24", 1025, 768, 4},   {"memory:1024x770x24", 1024, 770, 4},
    };
    for (const Case& c : cases) {
        Screen s = open_memory(c.video);
        EXPECT_EQ(s.width, c.width) << c.video;
        EXPECT_EQ(s.height, c.height) << c.video;
        EXPECT_EQ(s.line_pixels, c.width) << c.video;
        EXPECT_EQ(s.bytes_per_pixel, c.bpp) << c.video;
        close_memory(&s);
    }
}

// Clip edges are inclusive: a 1024x768 screen ends at 1023 and 767.
TEST(ScreenOpen, InstallsFontAndResetsTextState) {
    Screen s = open_memory("memory:1024x768x24");
    EXPECT_EQ(s.font_first, 0x20);
    EXPECT_EQ(s.font_strip_width, 1792u);
    EXPECT_EQ(s.font_height, 32);
    EXPECT_NE(s.font_bits, nullptr);
    EXPECT_EQ(s.cursor_x, 0);
    EXPECT_EQ(s.cursor_y, 0);
    EXPECT_EQ(s.clip_left, 0);
    EXPECT_EQ(s.clip_right, 1023);
    EXPECT_EQ(s.clip_top, 0);
    EXPECT_EQ(s.clip_bottom, 767);
    EXPECT_EQ(s.text_colour, 0xFFFFFFu);
    EXPECT_EQ(s.shadow_colour, 0u);
    EXPECT_EQ(s.shadow_on, 1);
    EXPECT_EQ(s.display_on, 1);
    close_memory(&s);
}

TEST(ScreenOpen, NoBackendOrAnUndrawableDepthIsAFailureWithAReason) {
    for (const char* req : {"memory:0x0x0", "memory:64x48x15", "memory:64x48x8", "bogus"}) {
        setenv("ORVELA_VIDEO", req, 1);
        Screen s;
        // Starts null on every pass, so a reason left by the previous request cannot satisfy the
        // check.
        const char* why = nullptr;
        EXPECT_EQ(screen_open(&s, &why), -1) << req;
        EXPECT_NE(why, nullptr) << req;
        platform::video_close();
    }
    unsetenv("ORVELA_VIDEO");
}

TEST(PixelOf, ConvertsToTheScreensFormat) {
    Screen s16, s24;
    s16.depth = 16;
    s24.depth = 24;
    EXPECT_EQ(pixel_of(&s16, 0xFF0000), 0xF800u);
    EXPECT_EQ(pixel_of(&s16, 0x00FF00), 0x07E0u);
    EXPECT_EQ(pixel_of(&s16, 0x0000FF), 0x001Fu);
    // Red and blue keep their top five bits and green its top six: 0x5F gives 11 for red and 23
    // for green, 0x7F gives 15 for blue, which pack to 0x5AEF.
    EXPECT_EQ(pixel_of(&s16, 0x5F5F7F), ((0x5Fu >> 3) << 11) | ((0x5Fu >> 2) << 5) | (0x7Fu >> 3));
    EXPECT_EQ(pixel_of(&s24, 0x20204F), 0x20204Fu);
}

class VideoDetect : public testroot::TempRoot {
  protected:
    void pci(const std::string& text) { write("/proc/pci", text); }
};

constexpr const char* PROSAVAGE =
    "    VGA compatible controller: VIA Technologies, Inc. VT8603 [ProSavage PN133] (rev 0).\n";
constexpr const char* CYRIX =
    "    VGA compatible controller: Cyrix Corporation 5530 Video (rev 0).\n";
// Shares the maker and the ProSavage name with the real match but lacks "VGA", so alone it must
// leave the chip unknown.
constexpr const char* OTHER = "    Host bridge: VIA Technologies, Inc. VT8605 [ProSavage PM133].\n";

TEST_F(VideoDetect, LaterMatchesWinAndUnknownChipsFallBack) {
    struct Case {
        std::string listing;
        int32_t chip;
        uint64_t phys;
        uint32_t len;
    };
    // The second and third rows hold the same two lines in opposite order, and the later one
    // decides. Unknown and Cyrix expect the same address and length, so only the chip value tells
    // them apart.
    const Case cases[] = {
        {std::string(OTHER) + PROSAVAGE, VIDEO_PROSAVAGE, 0xE0000000, 0x800000},
        {std::string(PROSAVAGE) + CYRIX, VIDEO_CYRIX_5530, 0x40800000, 0x400000},
        {std::string(CYRIX) + PROSAVAGE, VIDEO_PROSAVAGE, 0xE0000000, 0x800000},
        {OTHER, VIDEO_UNKNOWN, 0x40800000, 0x400000},
        // The words must share one line that also says VGA.
        {"Cyrix bridge\nVGA 5530\n", VIDEO_UNKNOWN, 0x40800000, 0x400000},
        {"VT8603 ProSavage PN133 audio\n", VIDEO_UNKNOWN, 0x40800000, 0x400000},
        // A line past 511 characters is cut, so words beyond that do not count.
        {"VGA " + std::string(600, 'x') + " Cyrix 5530\n", VIDEO_UNKNOWN, 0x40800000, 0x400000},
    };
    for (const Case& c : cases) {
        // Each pass replaces the listing and detects again over the same globals, so a chip found
        // by one row must not survive into the next.
        pci(c.listing);
        video_detect();
        EXPECT_EQ(video_chip, c.chip) << c.listing;
        EXPECT_EQ(video_phys, c.phys) << c.listing;
        EXPECT_EQ(video_len, c.len) << c.listing;
    }
}

TEST_F(VideoDetect, MissingListingLeavesUnknown) {
    video_detect();
    EXPECT_EQ(video_chip, VIDEO_UNKNOWN);
    EXPECT_EQ(video_regs, nullptr);
}

// Off, dim and on reach a PC's backlight; the player lights the display for every picture,
// which must not put back a level the owner set meanwhile.
class ScreenPower : public testroot::TempRoot {
  protected:
    void SetUp() override {
        // The root has to exist before the brightness files are written into it.
        TempRoot::SetUp();
        setenv("ORVELA_SCREEN_POWER", "1", 1);
        // Never the monitor of the machine the tests run on.
        if (const char* d = getenv("DISPLAY")) display_ = d;
        unsetenv("DISPLAY");
        platform::backlight_base_set(nullptr);
        write("/sys/class/backlight/panel/max_brightness", "100\n");
        write("/sys/class/backlight/panel/brightness", "80\n");
    }
    void TearDown() override {
        // Lights the display while the variable and the temporary root are still in place; the
        // base teardown comes last.
        display::display_power(&m.s, 1);
        unsetenv("ORVELA_SCREEN_POWER");
        if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
        platform::backlight_base_set(nullptr);
        TempRoot::TearDown();
    }
    std::string display_;
    // atoi stops at the newline, so "80\n" reads as 80; text without a number reads as 0, the same
    // as off.
    int level() { return std::atoi(read("/sys/class/backlight/panel/brightness").c_str()); }
    MemoryScreen m{16, 16, 32};
};

TEST_F(ScreenPower, OffDimAndOnReachTheBacklightAndLightingAgainKeepsTheOwnersLevel) {
    struct Step {
        int call; // 0 off, 1 on, 2 dim
        int percent;
        int level; // the backlight's brightness afterwards
        int on, dim;
    };
    // With a maximum of 100, percent and level are equal. Dimming twice to 30 and then to 60 must
    // not replace the remembered 80, which the next "on" brings back. A dimmed display still
    // counts as on, and both off and on clear the dim flag.
    const Step steps[] = {
        {0, 0, 0, 0, 0},  {2, 30, 30, 1, 1}, {2, 30, 30, 1, 1}, {2, 60, 60, 1, 1},
        {1, 0, 80, 1, 0}, {0, 0, 0, 0, 0},   {1, 0, 80, 1, 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::to_string(st.call) + " " + std::to_string(st.percent));
        if (st.call == 2)
            display::display_dim(&m.s, st.percent);
        else
            display::display_power(&m.s, st.call);
        EXPECT_EQ(level(), st.level);
        EXPECT_EQ(m.s.display_on, st.on);
        EXPECT_EQ(m.s.display_dim, st.dim);
    }
    // The owner set another level while lit: lighting again leaves it.
    write("/sys/class/backlight/panel/brightness", "55\n");
    // The last step left the display lit, so this is a repeated "on"; restoring the remembered
    // level here would give 80 instead of 55.
    display::display_power(&m.s, 1);
    EXPECT_EQ(level(), 55);
}

} // namespace
