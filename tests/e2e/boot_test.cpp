// The boot screen and the boot's commands, seen from outside: the real program on Xvfb,
// its screen read back pixel by pixel, its commands read from the frame image's log.
#include "font_widths.h"
#include "harness.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Button;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::on_screen;
using e2e::Shot;

using e2e::char_width;
using e2e::kept;
using e2e::text_width;

constexpr int LINE = 32; // font height: one text line
constexpr int SHADOW = 3;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;

constexpr std::string_view WELCOME = "Welcome to Orvela";
constexpr std::string_view PRESS = "Press ~ NOW to set factory defaults...";
constexpr std::string_view NOT_REQUESTED = "Not requested.";
constexpr std::string_view RESETTING = "Resetting.";
constexpr std::string_view VERSION = "Orvela OS 4.13 (Mar 18 2004 13:02:07)";

// ---- reading text off the screen -------------------------------------------------

// One printed run of text: where its first glyph's top-left corner is.
struct TextRun {
    int x;
    std::string_view text;
};

// A text line of the screen (rows y .. y+31) and the runs printed on it; none = blank.
struct Band {
    int y;
    std::vector<TextRun> runs;
};

struct Ink {
    int count = 0;
    int left = INT_MAX;
    int right = -1;
};

Ink white_ink(const Shot& s, int x0, int x1, int y0, int y1) {
    Ink ink;
    for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x)
            if (s.at(x, y) == WHITE) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
    return ink;
}

// True when a run's glyphs are there: ink that starts inside its first glyph's cell and
// ends inside its last one's.
bool run_visible(const Shot& s, int y, const TextRun& r) {
    int end = r.x + text_width(r.text);
    Ink ink = white_ink(s, r.x, end, y, y + LINE);
    return ink.count > 0 && ink.left < r.x + char_width(r.text.front()) &&
           ink.right >= end - char_width(r.text.back());
}

// The band holds exactly its runs in white, each with its black shadow 3 pixels down and
// to the right: white nowhere else on these rows, and under every white pixel at +3,+3
// either more of the text or its shadow.
::testing::AssertionResult band_shows(const Shot& s, const Band& band) {
    for (const TextRun& r : band.runs)
        if (!run_visible(s, band.y, r))
            return ::testing::AssertionFailure()
                   << "\"" << r.text << "\" is not at (" << r.x << ", " << band.y << ")";
    int shadows = 0;
    for (int y = band.y; y < std::min(band.y + LINE, s.height); ++y)
        for (int x = 0; x < s.width; ++x) {
            if (s.at(x, y) != WHITE) continue;
            bool inside = false;
            for (const TextRun& r : band.runs)
                inside = inside || (x >= r.x && x < r.x + text_width(r.text));
            if (!inside)
                return ::testing::AssertionFailure() << "white at (" << x << ", " << y
                                                     << ") outside the text of line y=" << band.y;
            if (!s.inside(x + SHADOW, y + SHADOW)) continue;
            uint32_t under = s.at(x + SHADOW, y + SHADOW);
            if (under != WHITE && under != BLACK)
                return ::testing::AssertionFailure()
                       << "no shadow under (" << x << ", " << y << "): 0x" << std::hex << under;
            shadows += under == BLACK;
        }
    if (!band.runs.empty() && shadows == 0)
        return ::testing::AssertionFailure() << "line y=" << band.y << " has no shadow";
    return ::testing::AssertionSuccess();
}

// The menu background: bands of height/256 lines, band i blue i, read at a column text
// never reaches (a glyph always ends left of clip_right = width - 1). Lines below the
// 256 bands are left as they were, which is never a shade of the gradient's blue.
::testing::AssertionResult gradient_shows(const Shot& s, int depth) {
    const int b = s.height / 256;
    const int x = s.width - 1;
    for (int y = 0; y < s.height; ++y) {
        uint32_t got = s.at(x, y);
        if (y < 256 * b) {
            uint32_t want = on_screen(static_cast<uint32_t>(y / b), depth);
            if (got != want)
                return ::testing::AssertionFailure()
                       << "line " << y << " is 0x" << std::hex << got << ", not 0x" << want;
        } else if (got != 0 && got <= 0xFF) {
            return ::testing::AssertionFailure()
                   << "line " << y << " below the bands is painted blue 0x" << std::hex << got;
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- the two screens under test ---------------------------------------------------

struct BootCase {
    const char* name;
    int width, height, depth;
    std::vector<Band> normal; // after "Not requested."
    std::vector<Band> reset;  // after "Resetting."
};

std::vector<Band> reset_bands(int width) {
    const int press_end = text_width(PRESS);
    return {
        {0, {{(width - text_width(WELCOME)) / 2, WELCOME}}},
        {LINE, {}},
        {2 * LINE, {{0, PRESS}, {press_end, RESETTING}}},
        {3 * LINE, {{0, VERSION}}}, // "Resetting.\n" ends with one new line only
    };
}

BootCase case_1024() {
    const int press_end = text_width(PRESS);
    return {"1024x768x24",
            1024,
            768,
            24,
            {
                {0, {{(1024 - text_width(WELCOME)) / 2, WELCOME}}},
                {LINE, {}},
                {2 * LINE, {{0, PRESS}, {press_end, NOT_REQUESTED}}},
                {3 * LINE, {}},
                {4 * LINE, {{0, VERSION}}},
            },
            reset_bands(1024)};
}

BootCase case_800() {
    const int press_end = text_width(PRESS);
    // "Not requested." starts at x 616 and reaches 795 with "Not request"; the next 'e'
    // would end at 811, past clip_right 799, so "ed." goes to the start of the next line
    // (in both passes: the shadow's 't' ends at 798, its 'e' would end at 814).
    return {"800x600x16",
            800,
            600,
            16,
            {
                {0, {{(800 - text_width(WELCOME)) / 2, WELCOME}}},
                {LINE, {}},
                {2 * LINE, {{0, PRESS}, {press_end, "Not request"}}},
                {3 * LINE, {{0, "ed."}}},
                {4 * LINE, {}},
                {5 * LINE, {{0, VERSION}}},
            },
            reset_bands(800)};
}

// ---- the frame under test ----------------------------------------------------------

// The start sound (run and waited for at the end of the boot) never ends here, so the
// boot screen stays on screen for as long as a test looks at it instead of giving way
// to the slideshow.
constexpr std::string_view HOLDING_PLAYWAVE = R"(#!/bin/sh
printf '%s\n' "/usr/bin/playwave $*" >>"$ORVELA_ROOT/var/log/commands.log"
while [ -d "$ORVELA_ROOT/var" ]; do sleep 1; done
)";

::testing::AssertionResult prepare(Frame& f) {
    if (!f.ready()) return ::testing::AssertionFailure() << f.error();
    if (!f.add_file("/usr/bin/playwave", HOLDING_PLAYWAVE, 0755))
        return ::testing::AssertionFailure() << "cannot place the holding playwave";
    return ::testing::AssertionSuccess();
}

bool bands_visible(const Shot& s, const std::vector<Band>& bands) {
    const Band& last = bands.back();
    return run_visible(s, last.y, last.runs.back());
}

// The factory-reset question's box: teal frame and title bar, dark blue inside.
bool reset_box_visible(const Shot& s, int depth) {
    const int x = 64, y = 64, w = s.width - 128, h = 12 * LINE;
    return s.at(x, y + h - 4) == on_screen(0x007F7F, depth) &&
           s.at(x + w - 1, y + h - 4) == on_screen(0x007F7F, depth) &&
           s.at(x + w / 2, y) == on_screen(0x007F7F, depth) &&
           s.at(x + w - 3, y + h - 4) == on_screen(0x20204F, depth);
}

void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class BootScreen : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootScreen, ShowsGradientWelcomeAndVersionInShadowedWhite) {
    const BootCase& c = GetParam();
    Frame f(FrameConfig{c.width, c.height, c.depth});
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f.start()) << f.error();

    Shot s;
    ASSERT_TRUE(f.wait_screen([&](const Shot& shot) { return bands_visible(shot, c.normal); }, &s))
        << "the version line did not appear. " << f.error() << kept(s);

    EXPECT_TRUE(gradient_shows(s, c.depth));
    // Top band is black and the bottom one pure blue across the whole width, wherever the
    // welcome line leaves it uncovered.
    const int b = c.height / 256;
    const TextRun& welcome = c.normal.front().runs.front();
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < c.width; ++x) {
            if (x >= welcome.x && x < welcome.x + text_width(WELCOME) + SHADOW) continue;
            ASSERT_EQ(s.at(x, y), BLACK) << x << "," << y;
        }
    for (int y = 255 * b; y < 256 * b; ++y)
        for (int x = 0; x < c.width; ++x) ASSERT_EQ(s.at(x, y), 0x0000FFu) << x << "," << y;

    for (const Band& band : c.normal) EXPECT_TRUE(band_shows(s, band));
}

TEST_P(BootScreen, PauseHeldFromPowerOnAsksForTheFactoryReset) {
    const BootCase& c = GetParam();
    Frame f(FrameConfig{c.width, c.height, c.depth});
    ASSERT_TRUE(prepare(f));
    f.key_down(Button::PAUSE); // held before the program starts, through the window
    ASSERT_TRUE(f.start()) << f.error();

    Shot s;
    bool shown = f.wait_screen(
        [&](const Shot& shot) {
            return bands_visible(shot, c.reset) || bands_visible(shot, c.normal) ||
                   reset_box_visible(shot, c.depth);
        },
        &s);
    f.key_up(Button::PAUSE);
    ASSERT_TRUE(shown) << "the boot did not get past the reset window. " << f.error() << kept(s);
    ASSERT_FALSE(bands_visible(s, c.normal)) << "the held pause was not seen: Not requested.";
    if (reset_box_visible(s, c.depth)) return; // the question already covers the lines
    for (const Band& band : c.reset) EXPECT_TRUE(band_shows(s, band));
}

// A pause pressed and released during the window, held for hold_ms.
void tap_pause_during_window(const BootCase& c, int hold_ms) {
    Frame f(FrameConfig{c.width, c.height, c.depth});
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f.start()) << f.error();
    // The input thread runs before the welcome text is printed; the window closes two
    // seconds after it, and a press released before then still counts.
    Shot s;
    ASSERT_TRUE(f.wait_screen(
        [&](const Shot& shot) {
            return run_visible(shot, 2 * LINE, {0, PRESS});
        },
        &s))
        << f.error() << kept(s);
    f.press(Button::PAUSE, hold_ms);

    ASSERT_TRUE(f.wait_screen(
        [&](const Shot& shot) {
            return bands_visible(shot, c.reset) || bands_visible(shot, c.normal) ||
                   reset_box_visible(shot, c.depth);
        },
        &s))
        << f.error() << kept(s);
    ASSERT_FALSE(bands_visible(s, c.normal))
        << "the tapped pause (" << hold_ms << " ms) was lost: Not requested.";
    if (reset_box_visible(s, c.depth)) return;
    for (const Band& band : c.reset) EXPECT_TRUE(band_shows(s, band));
}

TEST_P(BootScreen, PauseTappedDuringTheWindowAsksForTheFactoryReset) {
    tap_pause_during_window(GetParam(), 300);
}

// Down and up reach the program together, well inside one 50 ms poll of the keypad.
TEST_P(BootScreen, PauseTappedQuickerThanAPollStillCounts) {
    tap_pause_during_window(GetParam(), 0);
}

bool is_pattern_red(const Shot& s) {
    for (uint32_t p : s.px)
        if (p != 0xFF0000) return false;
    return true;
}

// Pattern 6: a one-pixel white frame on black.
bool is_pattern_frame(const Shot& s) {
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            bool edge = x == 0 || y == 0 || x == s.width - 1 || y == s.height - 1;
            if (s.at(x, y) != (edge ? WHITE : BLACK)) return false;
        }
    return true;
}

// The boot gives the up button a moment once the version line shows.
TEST_P(BootScreen, UpAfterTheVersionLineShowsTestPatternsAndLeftWrapsToTheLast) {
    const BootCase& c = GetParam();
    Frame f(FrameConfig{c.width, c.height, c.depth});
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f.start()) << f.error();
    Shot s;
    ASSERT_TRUE(f.wait_screen([&](const Shot& shot) { return bands_visible(shot, c.normal); }, &s))
        << f.error() << kept(s);

    ASSERT_TRUE(f.press_until(Button::UP, is_pattern_red, &s))
        << "no red test pattern; (0,0) is 0x" << std::hex << s.at(0, 0) << ". " << f.error()
        << kept(s);

    ASSERT_TRUE(f.press_until(Button::LEFT, is_pattern_frame, &s))
        << "no frame pattern; (0,0) 0x" << std::hex << s.at(0, 0) << ", (1,1) 0x" << s.at(1, 1)
        << ". " << f.error() << kept(s);
    EXPECT_EQ(s.at(0, 0), WHITE);
    EXPECT_EQ(s.at(1, 1), BLACK);
    EXPECT_EQ(s.at(c.width - 1, c.height - 1), WHITE);
}

// Both key windows of the boot from a keyboard on a frame without a parallel port: space
// held from power-on asks for the factory reset, up after the version line shows the
// test patterns, and select leaves them for the reset question.
TEST_P(BootScreen, KeyWindowsWorkFromAKeyboardWithoutAParallelPort) {
    const BootCase& c = GetParam();
    Frame f(FrameConfig{c.width, c.height, c.depth, ""});
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f.input_plug("event0"));
    ASSERT_TRUE(f.input_key("event0", KEY_SPACE, 1));
    ASSERT_TRUE(f.start()) << f.error();

    Shot s;
    ASSERT_TRUE(f.wait_screen(
        [&](const Shot& shot) {
            return bands_visible(shot, c.reset) || bands_visible(shot, c.normal);
        },
        &s))
        << f.error() << kept(s);
    ASSERT_TRUE(bands_visible(s, c.reset)) << "the held space was not seen: Not requested.";
    ASSERT_TRUE(f.input_key("event0", KEY_SPACE, 0));
    ASSERT_TRUE(f.input_tap("event0", KEY_UP));
    ASSERT_TRUE(f.wait_screen(is_pattern_red, &s)) << f.error() << kept(s);
    ASSERT_TRUE(f.input_tap("event0", KEY_ENTER));
    ASSERT_TRUE(
        f.wait_screen([&](const Shot& shot) { return reset_box_visible(shot, c.depth); }, &s))
        << f.error() << kept(s);
}

// The simulated keypad gives every press the X server delivered, however quickly they
// follow each other and however late the frame's poll comes: two taps of right made
// between two polls step the test pattern twice.
TEST(SimKeypad, TapsQuickerThanAPollAllCount) {
    const BootCase c = case_1024();
    Frame f(FrameConfig{c.width, c.height, c.depth});
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f.start()) << f.error();
    Shot s;
    ASSERT_TRUE(f.wait_screen([&](const Shot& shot) { return bands_visible(shot, c.normal); }, &s))
        << f.error() << kept(s);
    ASSERT_TRUE(f.press_until(Button::UP, is_pattern_red, &s))
        << "no red test pattern. " << f.error() << kept(s);
    for (int i = 0; i < 2; ++i) {
        f.key_down(Button::RIGHT);
        f.key_up(Button::RIGHT);
    }
    ASSERT_TRUE(f.wait_screen(
        [](const Shot& shot) {
            for (uint32_t p : shot.px)
                if (p != 0x0000FF) return false;
            return true;
        },
        &s))
        << "two taps of right should give the blue pattern; (0,0) is 0x" << std::hex << s.at(0, 0)
        << ". " << f.error() << kept(s);
}

INSTANTIATE_TEST_SUITE_P(Screens, BootScreen, ::testing::Values(case_1024(), case_800()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == 'x') ch = '_';
                             return n;
                         });

// ---- the boot's commands ------------------------------------------------------------

// A log line is the program's frame path and its arguments. A command the boot names
// without a directory ("setterm ...") matches whatever directory of the frame's search
// path holds it.
bool command_matches(const std::string& line, std::string_view want) {
    if (want.find('/') == 0) return line == want;
    size_t space = line.find(' ');
    std::string_view program = std::string_view(line).substr(0, space);
    size_t slash = program.rfind('/');
    if (slash == std::string_view::npos) return line == want;
    return std::string_view(line).substr(slash + 1) == want;
}

// The log as the failure message shows it.
std::string listing(const std::vector<std::string>& log) {
    std::string all;
    for (const auto& l : log) all += "  " + l + "\n";
    return all;
}

// want[] appears in the log in this order (other runs may come between), each once.
::testing::AssertionResult ran_in_order(const std::vector<std::string>& log,
                                        const std::vector<std::string_view>& want) {
    size_t next = 0;
    for (const auto& line : log)
        if (next < want.size() && command_matches(line, want[next])) ++next;
    if (next < want.size())
        return ::testing::AssertionFailure()
               << "missing or out of order: \"" << want[next] << "\"; the log:\n"
               << listing(log);
    for (std::string_view w : want) {
        int runs = 0;
        for (const auto& line : log) runs += command_matches(line, w);
        if (runs != 1)
            return ::testing::AssertionFailure()
                   << "\"" << w << "\" ran " << runs << " times; the log:\n"
                   << listing(log);
    }
    return ::testing::AssertionSuccess();
}

const std::string POINTER_HIDE = "/usr/X11R6/bin/xsetroot -cursor /etc/blank.xpm /etc/blank.xpm";

class BootCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(prepare(f_));
        ASSERT_TRUE(f_.start()) << f_.error();
        // Hiding the pointer is the boot's last command before the welcome screen.
        ASSERT_TRUE(f_.wait_command(POINTER_HIDE)) << f_.error() << listing(f_.commands());
    }
    Frame f_{FrameConfig{1024, 768, 24}};
};

TEST_F(BootCommands, ConsoleAndRootWindowSetUpInOrder) {
    EXPECT_TRUE(ran_in_order(f_.commands(), {
                                                "/usr/X11R6/bin/xsetroot -solid black",
                                                "/usr/bin/killall monpwr",
                                                "setterm -powersave off",
                                                "setterm -blank 0",
                                                "setterm -powerdown 0",
                                                "setterm -cursor off",
                                                "setterm -msg off",
                                                POINTER_HIDE,
                                            }));
}

// The disk set-up follows the settings file: quiet mode picks the acoustic level, the
// sleep time in minutes becomes five-second units, capped at 20 minutes in memory only.
struct DiskCase {
    const char* name;
    const char* settings; // /orvela/ovos.ini before the boot; null = none
    const char* acoustic;
    const char* standby;
    const char* saved_sleep; // the line the boot's save leaves in ovos.ini
};

class BootDiskPower : public ::testing::TestWithParam<DiskCase> {};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(BootDiskPower, RunsBetweenConsoleAndPointerWithTheSettings) {
    const DiskCase& c = GetParam();
    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(prepare(f));
    if (c.settings) {
        ASSERT_TRUE(f.add_file("/orvela/ovos.ini", c.settings));
    } else {
        unlink(f.host("/orvela/ovos.ini").c_str()); // whatever the image may ship
    }
    ASSERT_TRUE(f.start()) << f.error();
    ASSERT_TRUE(f.wait_command(POINTER_HIDE)) << f.error() << listing(f.commands());

    EXPECT_TRUE(
        ran_in_order(f.commands(), {"setterm -msg off", c.acoustic, c.standby, POINTER_HIDE}));
    std::ifstream saved(f.host("/orvela/ovos.ini"));
    std::string line, sleep_line;
    while (std::getline(saved, line))
        if (line.rfind("HDDSLEEP=", 0) == 0) sleep_line = line;
    EXPECT_EQ(sleep_line, c.saved_sleep);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BootDiskPower,
    ::testing::Values(
        // No file: defaults HDDQUIET 0, HDDSLEEP 10; the save writes the file at once.
        DiskCase{"NoSettingsFile", nullptr, "/sbin/hdparm -M 254 /dev/hda",
                 "/sbin/hdparm -S 120 /dev/hda", "HDDSLEEP=10"},
        DiskCase{"QuietAndLongSleep", "HDDQUIET=1\nHDDSLEEP=30\n", "/sbin/hdparm -M 128 /dev/hda",
                 "/sbin/hdparm -S 240 /dev/hda", "HDDSLEEP=30"},
        DiskCase{"NeverSleep", "HDDQUIET=0\nHDDSLEEP=0\n", "/sbin/hdparm -M 254 /dev/hda",
                 "/sbin/hdparm -S 0 /dev/hda", "HDDSLEEP=0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- start-up without a screen ------------------------------------------------------

TEST(BootFailure, NoVideoBackendEndsWithOneLineOnStandardError) {
    Frame f(FrameConfig{1024, 768, 24, "keypad", false}); // DISPLAY names no server
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f.start()) << f.error();
    int status = f.wait_exit(e2e::DEADLINE_MS);
    ASSERT_NE(status, -1) << "still running without a display";
    EXPECT_NE(status, 0);
    EXPECT_LT(status, 128) << "ended by signal " << status - 128;
    std::string err = f.program_stderr();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n') << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_GT(err.size(), 10u) << err;
}

} // namespace
