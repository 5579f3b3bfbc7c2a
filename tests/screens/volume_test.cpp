/*
 * Drives the volume screen and the start-up mixer setting against a simulated mixer, which is a
 * text file holding one number. A test writes the entry value, runs the screen, presses keys, and
 * then checks the mixer file, the drawn bar and the settings file. The number holds the left level
 * in its low byte and the right level in the next one. The keys s and 1 end the screen, one saving
 * the level and the other restoring the entry value, so whatever is checked while the screen is
 * open comes before them.
 */
#include "screens/volume.h"

#include <gtest/gtest.h>

#include <string>

#include "display/draw.h"
#include "input/keys.h"
#include "platform/mixer.h"
#include "platform/netif.h"
#include "settings/settings.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"

namespace {

using namespace display;
using screens::volume_value;
using widgetkit::WidgetScreen;

// A frame root with the simulated mixer; the settings at their defaults.
class Volume : public testroot::TempRoot {
  protected:
    // The settings are global and several tests change the volume in them, so each test starts
    // from the defaults again.
    void SetUp() override {
        TempRoot::SetUp();
        platform::mixer_backend(1);
        platform::netif_backend(1);
        settings::settings_defaults();
    }
    void TearDown() override {
        platform::mixer_backend(-1);
        platform::netif_backend(-1);
        TempRoot::TearDown();
    }
    void mixer_set(uint32_t v) { write("/sim/mixer", std::to_string(v) + "\n"); }
    // The mixer's value, or -1 when it cannot be read.
    long long mixer() const {
        // An absent file and an empty one both read as an empty string here, and both give -1. The
        // wide return type has room for any uint32_t value beside that -1.
        const std::string t = read("/sim/mixer");
        return t.empty() ? -1 : std::stoll(t);
    }
    std::string saved() const { return read(settings::SETTINGS_PATH); }
};

// Where the bar lies on a 610 x 480 screen: text window from x 97, 416 pixels wide, top 292.
constexpr int BAR_X = 105, BAR_Y = 300, BAR_W = 400, BAR_H = 16;

// The keys w and d go up, x and a go down, and a step past either end stops at it: 97 + 5 gives
// 100 and 3 - 5 gives 0. "wdxxa" from 50 passes 55, 60, 55 and 50 and ends at 45.
TEST_F(Volume, LevelsStepByFiveWithinTheRangeOnBothChannels) {
    struct Case {
        uint32_t entry;
        const char* keys;
        int level; // both channels, heard at once
    };
    const Case cases[] = {
        {volume_value(97), "w", 100},
        {volume_value(97), "ww", 100},
        {volume_value(97), "d", 100},
        {volume_value(3), "x", 0},
        {volume_value(3), "xx", 0},
        {volume_value(3), "a", 0},
        {volume_value(50), "wdxxa", 45},
        {40 + 256 * 70, "w", 45}, // the left level counts
        {volume_value(0), "wwwwwwwwwwwwwwwwwwwwwwww", 100},
        {volume_value(50), "q3", 50}, // other keys change nothing
    };
    WidgetScreen ws(610, 480, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " keys " << c.keys);
        mixer_set(c.entry);
        ws.run([&] { screens::volume_screen(ws.screen()); });
        ws.press(c.keys);
        // Checked while the screen is still open, because the key 1 below puts the entry value
        // back.
        EXPECT_EQ(mixer(), volume_value(c.level));
        // One level is 400 / 100 = 4 pixels wide and the bar is 16 lines high, so level 45 has 180
        // x 16 = 2880 white pixels.
        EXPECT_EQ(ws.count(BAR_X, BAR_Y, BAR_W, BAR_H, COLOUR_WHITE), c.level * 4 * BAR_H);
        ws.press("1");
        ws.join();
    }
}

TEST_F(Volume, PauseRestoresTheExactEntryValue) {
    // These are mostly values the screen itself would not write: unequal channels, and bits above
    // the two level bytes. They come back only if the whole entry number is kept, not just the
    // level.
    const uint32_t entries[] = {40 + 256 * 70, 100 + 256 * 3, 0x12345678, volume_value(55)};
    WidgetScreen ws(1024, 768, 16);
    for (uint32_t entry : entries) {
        SCOPED_TRACE(entry);
        mixer_set(entry);
        ws.run([&] { screens::volume_screen(ws.screen()); });
        ws.press("wwwxd");
        // Shows that the keys did change the mixer, without which the restored value below would
        // prove nothing. From 100 + 256 * 3 the left level ends at 100 again, but the right one
        // has moved from 3 to 100.
        EXPECT_NE(mixer(), entry);
        ws.press("1");
        ws.join();
        EXPECT_EQ(mixer(), entry);
        EXPECT_FALSE(exists(settings::SETTINGS_PATH));
    }
}

TEST_F(Volume, SelectSavesTheLeftLevel) {
    struct Case {
        uint32_t entry;
        const char* keys;
        int saved;
        long long mixer_after;
    };
    const Case cases[] = {
        {40 + 256 * 70, "s", 40, 40 + 256 * 70}, // without a change the mixer is left alone
        {40 + 256 * 70, "xs", 35, volume_value(35)},
        {volume_value(95), "wws", 100, volume_value(100)},
        {volume_value(0), "s", 0, 0},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " keys " << c.keys);
        platform::file_unlink(settings::SETTINGS_PATH);
        // No case saves 77, so finding the expected level afterwards shows that the screen stored
        // it.
        settings::settings.volume = 77;
        mixer_set(c.entry);
        ws.run([&] { screens::volume_screen(ws.screen()); });
        ws.press(c.keys);
        // The key s, last in every case, ends the screen by itself, so no 1 is sent.
        ws.join();
        EXPECT_EQ(settings::settings.volume, c.saved);
        // The line break in front keeps the name from matching the end of a longer one, and the
        // one behind keeps 40 from matching 400.
        EXPECT_NE(saved().find("\nVOLUME=" + std::to_string(c.saved) + "\n"), std::string::npos);
        EXPECT_EQ(mixer(), c.mixer_after);
    }
}

TEST_F(Volume, BarIsWhiteForTheLevelAndRedForTheRest) {
    struct Case {
        int level, white;
    };
    // B = 416 - 16 = 400 and F = level * B / 100
    const Case cases[] = {{50, 200}, {0, 0}, {100, 400}, {33, 132}, {1, 4}};
    for (unsigned depth : {16u, 32u}) {
        WidgetScreen ws(610, 480, depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << depth << " bits, level " << c.level);
            mixer_set(volume_value(c.level));
            ws.run([&] { screens::volume_screen(ws.screen()); });
            const display::Screen* s = ws.screen();
            // The positions and widths below hold only for a window 416 pixels wide, so any other
            // width stops the test here.
            ASSERT_EQ(s->clip_right - s->clip_left, 416);
            // The bar is set in by 8 pixels from the window's corner: 97 + 8 = 105 across and 292
            // + 8 = 300 down.
            EXPECT_EQ(s->clip_left + 8, BAR_X);
            EXPECT_EQ(s->clip_top + 8, BAR_Y);
            // At level 33 the white part is 33 * 400 / 100 = 132 pixels and the red part 268. At
            // level 0 the white area is empty, and at 100 the red one is.
            EXPECT_TRUE(ws.all(BAR_X, BAR_Y, c.white, BAR_H, COLOUR_WHITE));
            EXPECT_TRUE(ws.all(BAR_X + c.white, BAR_Y, BAR_W - c.white, BAR_H, COLOUR_RED));
            // Nothing beyond the bar's 400 pixels and 16 lines.
            EXPECT_TRUE(ws.all(BAR_X - 1, BAR_Y, 1, BAR_H, COLOUR_WINDOW));
            EXPECT_TRUE(ws.all(BAR_X + BAR_W, BAR_Y, 1, BAR_H, COLOUR_WINDOW));
            EXPECT_TRUE(ws.all(BAR_X, BAR_Y - 1, BAR_W, 1, COLOUR_WINDOW));
            EXPECT_TRUE(ws.all(BAR_X, BAR_Y + BAR_H, BAR_W, 1, COLOUR_WINDOW));
            ws.press("1");
            ws.join();
        }
    }
}

TEST_F(Volume, BoxAndHelp) {
    mixer_set(volume_value(50));
    WidgetScreen ws(1024, 768, 32);
    ws.run([&] { screens::volume_screen(ws.screen()); });
    EXPECT_TRUE(ws.all(96, 256, 832, 1, COLOUR_BOX)); // (96, 256), 832 x 160
    EXPECT_TRUE(ws.all(96, 415, 832, 1, COLOUR_BOX));
    EXPECT_EQ(ws.text_at(98, 258, COLOUR_WHITE), "Set Audio Volume");
    EXPECT_EQ(ws.text_at(97, 324, COLOUR_WHITE), "Use }\x7f to set volume.");
    EXPECT_EQ(ws.text_at(97, 356, COLOUR_WHITE), "Press ~ to cancel, O to set volume and exit.");
    ws.press("1");
    ws.join();
}

TEST_F(Volume, WithoutAMixerItSaysSoAndWaitsForAnyKey) {
    struct Case {
        const char* file; // contents of /sim/mixer, nullptr = no mixer
    };
    // No file, no number, an empty file and a number too large for 32 bits must all be treated as
    // having no mixer.
    const Case cases[] = {{nullptr}, {"loud\n"}, {""}, {"99999999999\n"}};
    for (unsigned w : {1024u, 800u}) {
        WidgetScreen ws(static_cast<int>(w), w * 3 / 4, 16);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << w << " wide, " << (c.file ? c.file : "(none)"));
            platform::file_unlink("/sim/mixer");
            if (c.file) write("/sim/mixer", c.file);
            ws.run([&] { screens::volume_screen(ws.screen()); });
            EXPECT_FALSE(ws.finished());
            EXPECT_EQ(ws.text_at(97, 292, COLOUR_RED), "Failed.");
            // The explanation fits on the window's last whole line.
            EXPECT_EQ(ws.text_at(97, 356, COLOUR_WHITE), "No sound mixer. Press any button.");
            // The window is 97 pixels in from both sides, hence the 194. No white may show in the
            // row of the red message.
            EXPECT_EQ(ws.count(97, 292, static_cast<int>(w) - 194, 24, COLOUR_WHITE), 0);
            ws.press("q");
            ws.join();
            // The file must be left as it was, with an absent one reading as an empty string.
            EXPECT_EQ(read("/sim/mixer"), c.file ? c.file : "");
            EXPECT_FALSE(exists(settings::SETTINGS_PATH));
        }
    }
}

// A button pressed before the message is up (on the way into the screen) is no answer to it.
TEST_F(Volume, AButtonAlreadyWaitingDoesNotDismissTheFailure) {
    WidgetScreen ws(1024, 768, 32);
    // Each of these keys has a meaning on the working volume screen: a step, saving and
    // cancelling.
    for (char early : {'w', 's', '1'}) {
        SCOPED_TRACE(early);
        platform::file_unlink("/sim/mixer");
        input::key_press(early);
        ws.run([&] { screens::volume_screen(ws.screen()); });
        EXPECT_FALSE(ws.finished());
        EXPECT_EQ(ws.text_at(97, 292, COLOUR_RED), "Failed.");
        ws.press("q");
        ws.join();
    }
}

TEST_F(Volume, TheDeviceBackendFailsCleanlyWithoutASoundCard) {
    platform::mixer_backend(0);
    platform::Mixer m;
    EXPECT_EQ(platform::mixer_open(&m), -1); // no /dev/mixer under the root
    // A plain file in its place opens but answers no mixer request.
    write("/dev/mixer", "");
    ASSERT_EQ(platform::mixer_open(&m), 0);
    // The 7 is a marker: a failed read has to leave the caller's value alone.
    uint32_t v = 7;
    EXPECT_EQ(platform::mixer_read_volume(&m, &v), -1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(platform::mixer_write_volume(&m, volume_value(50)), -1);
    platform::mixer_close(&m);
    WidgetScreen ws(1024, 768, 32);
    // The plain file is still in place, so here the mixer opens and it is the volume request that
    // fails.
    ws.run([&] { screens::volume_screen(ws.screen()); });
    EXPECT_EQ(ws.text_at(97, 292, COLOUR_RED), "Failed.");
    ws.press("s");
    ws.join();
    EXPECT_FALSE(exists(settings::SETTINGS_PATH));
}

// Stand-ins that record their runs; aumix also sets the mixer, as loading /etc/aumixrc does.
class MixerInit : public Volume {
  protected:
    void SetUp() override {
        Volume::SetUp();
        write("/usr/bin/killall", "#!/bin/sh\necho \"killall $*\" >>\"$ORVELA_ROOT/runs\"\n", 0755);
        write("/usr/bin/aumix",
              "#!/bin/sh\necho \"aumix $*\" >>\"$ORVELA_ROOT/runs\"\n"
              "[ -f \"$ORVELA_ROOT/sim/mixer\" ] && echo 1 >\"$ORVELA_ROOT/sim/mixer\"\nexit 0\n",
              0755);
    }
};

TEST_F(MixerInit, RunsTheCommandsThenAppliesVolume) {
    struct Case {
        int volume;
        uint32_t applied;
    };
    // Levels outside 0 to 100 are brought to the nearer end: 150 is applied as 100 and -20 as 0.
    const Case cases[] = {{70, volume_value(70)},
                          {0, 0},
                          {100, volume_value(100)},
                          {150, volume_value(100)},
                          {-20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        platform::file_unlink("/runs");
        mixer_set(12345);
        settings::settings.volume = c.volume;
        screens::mixer_init();
        EXPECT_EQ(read("/runs"), "killall esd\naumix -L -f /etc/aumixrc\n");
        EXPECT_EQ(mixer(), c.applied);
    }
}

TEST_F(MixerInit, WithoutAMixerOnlyTheCommandsRun) {
    settings::settings.volume = 70;
    screens::mixer_init();
    EXPECT_EQ(read("/runs"), "killall esd\naumix -L -f /etc/aumixrc\n");
    EXPECT_FALSE(exists("/sim/mixer"));
}

} // namespace
