// The playing frame, seen from outside: the real program boots into its slideshow on
// Xvfb, the test presses the keypad's buttons and reads the screen back. Most shows are
// of solid-colour pictures, so what the screen shows names the item on it; notices and
// status lines are told by where their ink lies.
#include "harness.h"
#include "pictures.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <linux/input.h>

#include "../display/fixtures/jpeg_make.h"

namespace {

using e2e::Button;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::Shot;

// ---- text on the screen: see screen_text.h ----------------------------------------

using e2e::BOX;
using e2e::has_text;
using e2e::kept;
using e2e::LINE;
using e2e::menu_shows;
using e2e::text_at;
using e2e::WHITE;
constexpr uint32_t CYAN = 0x00FFFF;
constexpr uint32_t YELLOW = 0xFFFF00;

// ---- pictures: see pictures.h ---------------------------------------------------------

using e2e::BLUE;
using e2e::GREEN;
using e2e::jpeg_of;
using e2e::near;
using e2e::RED;
using e2e::shows;

// The colour name for a failure message.
std::string seen(const Shot& s) {
    if (s.width == 0) return "no screenshot";
    char buf[64];
    snprintf(buf, sizeof buf, "0x%06X at the bottom centre", s.at(s.width / 2, s.height - 20));
    return buf + kept(s);
}

// The on-screen keyboard's highlighted key: the row (0-3) of the one white label and
// the column where its ink starts; {-1, -1} when there is none.
std::pair<int, int> keyboard_key(const Shot& s) {
    const int top = s.height - 8 * LINE + 1; // the keyboard box's text window
    for (int row = 0; row < 4; ++row)
        for (int x = 121; x < s.width - 121; ++x)
            for (int y = top + row * LINE; y < top + (row + 1) * LINE; ++y)
                if (s.at(x, y) == WHITE) return {row, x};
    return {-1, -1};
}

// ---- the frame -------------------------------------------------------------------------

// A frame whose data directory holds red, green and blue pictures and the given show as
// /orvela/show.txt (the settings name it; WAV comments off; more settings lines after).
class Playing : public ::testing::Test {
  protected:
    explicit Playing(FrameConfig cfg = FrameConfig{1024, 768, 24}) : f_(cfg) {}
    // A colour as the screen under test shows it.
    uint32_t ink(uint32_t colour) const { return e2e::on_screen(colour, f_.config().depth); }
    void boot(const std::string& script, const std::string& settings = "") {
        ASSERT_TRUE(f_.ready()) << f_.error();
        ASSERT_TRUE(f_.add_file("/orvela/red.jpg", jpeg_of(64, 48, RED)));
        ASSERT_TRUE(f_.add_file("/orvela/green.jpg", jpeg_of(64, 48, GREEN)));
        ASSERT_TRUE(f_.add_file("/orvela/blue.jpg", jpeg_of(64, 48, BLUE)));
        ASSERT_TRUE(f_.add_file("/orvela/show.txt", script));
        ASSERT_TRUE(f_.add_file("/orvela/ovos.ini",
                                "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n" + settings));
        ASSERT_TRUE(f_.start()) << f_.error();
    }
    // Waits for the picture of colour rgb.
    ::testing::AssertionResult wait_for(uint32_t rgb, int timeout_ms = e2e::DEADLINE_MS) {
        if (f_.wait_screen([&](const Shot& s) { return shows(s, rgb); }, &last_, timeout_ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "waited for the picture 0x" << std::hex << rgb << "; the screen shows "
               << seen(last_) << ". " << f_.error();
    }
    ::testing::AssertionResult wait_text(int x, int y, std::string_view text, uint32_t rgb) {
        const uint32_t colour = ink(rgb);
        if (f_.wait_screen([&](const Shot& s) { return has_text(s, x, y, text, colour); }, &last_))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "waited for \"" << text << "\": " << text_at(last_, x, y, text, colour).message()
               << ". " << f_.error() << kept(last_);
    }
    // Holds b until the screen satisfies cond: the frame took the press.
    ::testing::AssertionResult press(Button b, const std::function<bool(const Shot&)>& cond,
                                     std::string_view awaited) {
        if (f_.press_until(b, cond, &last_)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pressed, but the screen never showed " << awaited
                                             << "; it shows " << seen(last_) << ". " << f_.error();
    }
    ::testing::AssertionResult press_for(Button b, uint32_t rgb) {
        return press(
            b, [&](const Shot& s) { return shows(s, rgb); }, "its picture");
    }
    ::testing::AssertionResult press_for_text(Button b, int x, int y, std::string_view text,
                                              uint32_t rgb) {
        const uint32_t colour = ink(rgb);
        if (f_.press_until(
                b, [&](const Shot& s) { return has_text(s, x, y, text, colour); }, &last_))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "pressed and waited for \"" << text
               << "\": " << text_at(last_, x, y, text, colour).message() << ". " << f_.error()
               << kept(last_);
    }
    // A press on the on-screen keyboard: the highlight moves off the key it was on.
    ::testing::AssertionResult keyboard_move(Button b) {
        if (!f_.wait_screen([](const Shot& s) { return keyboard_key(s).first >= 0; }, &last_))
            return ::testing::AssertionFailure() << "no keyboard. " << f_.error() << kept(last_);
        const auto from = keyboard_key(last_);
        return press(
            b,
            [&](const Shot& s) {
                const auto at = keyboard_key(s);
                return at.first >= 0 && at != from;
            },
            "the keyboard's highlight move");
    }
    // On the on-screen keyboard, from its first key "1": left wraps to "A/a", up is "?",
    // right is "enter", and select there ends the typing; cond is what it leads to.
    ::testing::AssertionResult type_enter(const std::function<bool(const Shot&)>& cond,
                                          std::string_view awaited) {
        for (Button b : {Button::LEFT, Button::UP, Button::RIGHT})
            if (auto moved = keyboard_move(b); !moved) return moved;
        return press(Button::SELECT, cond, awaited);
    }
    bool menu_open(const Shot& s) const { return s.at(64, 120) == ink(BOX); }
    Frame f_;
    Shot last_;
};

// The same frame at 800 x 600 and 16 bits per pixel.
class Playing16 : public Playing {
  protected:
    Playing16() : Playing(FrameConfig{800, 600, 16}) {}
};

// The solid pictures appear in the order of the show; left and right step with their
// notices over the picture at (32, 32). An unplayable item that holds the dark screen
// (backlight=0) keeps the notice in view while it waits.
constexpr const char* STEPPING_SHOW = "red.jpg,pause=60\n"
                                      "hold,backlight=0,pause=60\n"
                                      "green.jpg,pause=60\n";

TEST_F(Playing, BootsIntoTheShowAndPicturesAppearInOrder) {
    boot("red.jpg,pause=1\ngreen.jpg,pause=1\nblue.jpg,pause=1\n");
    for (uint32_t rgb : {RED, GREEN, BLUE, RED, GREEN}) ASSERT_TRUE(wait_for(rgb));
}

TEST_F(Playing, PicturesHoldForTheirPause) {
    boot("red.jpg,pause=6\ngreen.jpg,pause=1\n");
    ASSERT_TRUE(wait_for(RED));
    EXPECT_TRUE(f_.screen_holds_for([](const Shot& s) { return shows(s, RED); }, &last_, 3000))
        << "red holds for six seconds; " << seen(last_);
    ASSERT_TRUE(wait_for(GREEN));
}

TEST_F(Playing, RightAndLeftStepWithTheirNotices) {
    boot(STEPPING_SHOW);
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(press_for_text(Button::RIGHT, 32, 32, "\x7f Next", CYAN));
    EXPECT_TRUE(shows(last_, RED)) << "the hold item leaves the picture";
    ASSERT_TRUE(press_for(Button::RIGHT, GREEN));
    ASSERT_TRUE(press_for_text(Button::LEFT, 32, 32, "} Previous", CYAN));
    ASSERT_TRUE(press_for(Button::LEFT, RED));
    ASSERT_TRUE(press_for(Button::LEFT, GREEN)); // from the first item to the last
}

TEST_F(Playing, PauseHoldsThePictureUntilResumed) {
    boot("red.jpg,pause=2\ngreen.jpg,pause=2\n");
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(press_for_text(Button::PAUSE, 32, 32, "~ Paused", CYAN));
    // The notice goes after three seconds; the picture stays past its own pause.
    ASSERT_TRUE(f_.wait_screen(
        [](const Shot& s) { return shows(s, RED) && !has_text(s, 32, 32, "~ Paused", CYAN); },
        &last_))
        << "waited for the notice to go. " << seen(last_);
    EXPECT_TRUE(f_.screen_holds_for([](const Shot& s) { return shows(s, RED); }, &last_, 4000))
        << "paused: " << seen(last_);
    ASSERT_TRUE(press_for_text(Button::PAUSE, 32, 32, "\x7f Resumed", CYAN));
    ASSERT_TRUE(wait_for(GREEN));
}

TEST_F(Playing, UpShowsTheStatusLinesAndSelectOpensTheMenuOverThem) {
    boot("red.jpg,pause=60\ngreen.jpg,pause=60\n");
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(press_for_text(Button::UP, 32, 32, "Slideshow:/show.txt", CYAN));
    EXPECT_TRUE(text_at(last_, 32, 64, "Image:red.jpg", CYAN));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return menu_shows(s, "Orvela Main Menu", 0); },
        "the main menu"));
    EXPECT_TRUE(text_at(last_, 32, 32, "Slideshow:/show.txt", CYAN));
    EXPECT_TRUE(text_at(last_, 32, 64, "Image:red.jpg", CYAN));
    EXPECT_EQ(last_.at(64, 120), BOX);
    // Pause leaves the menu; the picture comes back whole.
    ASSERT_TRUE(press(
        Button::PAUSE, [](const Shot& s) { return shows(s, RED) && s.at(64, 120) != BOX; },
        "the red picture without the menu"));
}

TEST_F(Playing16, NoticesStatusLinesAndTheMenuShowAtSixteenBits) {
    boot(STEPPING_SHOW);
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(press_for_text(Button::RIGHT, 32, 32, "\x7f Next", CYAN));
    ASSERT_TRUE(press_for_text(Button::UP, 32, 32, "Slideshow:/show.txt", CYAN));
    EXPECT_TRUE(text_at(last_, 32, 64, "Image:hold", ink(CYAN)));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return menu_shows(s, "Orvela Main Menu", 0, 16); },
        "the main menu"));
    EXPECT_EQ(last_.at(64, 120), ink(BOX));
    EXPECT_TRUE(shows(last_, RED)) << "the menu opens over the picture";
    ASSERT_TRUE(press(
        Button::PAUSE, [&](const Shot& s) { return !menu_open(s); }, "the menu closed"));
    ASSERT_TRUE(press_for(Button::RIGHT, GREEN));
}

TEST_F(Playing, AShowStoppedWithSelectResumesAtTheSameItem) {
    boot("red.jpg,pause=60\ngreen.jpg,pause=60\nblue.jpg,pause=60\n");
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(press_for(Button::RIGHT, GREEN));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return menu_shows(s, "Orvela Main Menu", 0); },
        "the main menu"));
    ASSERT_TRUE(press(
        Button::PAUSE, [](const Shot& s) { return shows(s, GREEN) && s.at(64, 120) != BOX; },
        "the green picture without the menu"));
    // Had the show started over, right would step from red to green.
    ASSERT_TRUE(press_for(Button::RIGHT, BLUE)) << "the item after the second is the third";
}

TEST_F(Playing, AShowOfMissingFilesGetsTheMediaErrorBoxUnderTheMenu) {
    boot("missing.jpg\nnot-here.jpg,pause=1\n");
    ASSERT_TRUE(wait_text(66, 122, "Orvela Main Menu", WHITE));
    EXPECT_TRUE(
        text_at(last_, 33, 604, "Please verify media or select a different slideshow.", YELLOW));
    EXPECT_EQ(last_.at(32, 700), BOX) << "the error box's left edge";
    // Leaving the menu parses the show again, and the box comes back: a new menu, on its
    // first entry again.
    ASSERT_TRUE(e2e::menu_down_to(f_, "Orvela Main Menu", 1, &last_));
    ASSERT_TRUE(press(
        Button::PAUSE, [](const Shot& s) { return menu_shows(s, "Orvela Main Menu", 0); },
        "the main menu again"));
    EXPECT_TRUE(
        text_at(last_, 33, 604, "Please verify media or select a different slideshow.", YELLOW));
}

TEST_F(Playing, SelectAsksForThePasswordAndAWrongOneResumesWithoutTheMenu) {
    // An earlier version's clear-text password; the boot's save turns it into a verifier.
    boot("red.jpg,pause=60\ngreen.jpg,pause=60\n", "LOCKOUT=1\n");
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(press_for(Button::RIGHT, GREEN));

    ASSERT_TRUE(press_for_text(Button::SELECT, 0, 0, "Enter the locking password.", WHITE));
    // Nothing typed: wrong. The show resumes at its item, and no menu comes.
    ASSERT_TRUE(type_enter([](const Shot& s) { return shows(s, GREEN); }, "the green picture"));
    EXPECT_TRUE(f_.screen_holds_for(
        [](const Shot& s) { return shows(s, GREEN) && s.at(64, 120) != BOX; }, &last_, 2000))
        << "no menu after a wrong password: " << seen(last_);

    ASSERT_TRUE(press_for_text(Button::SELECT, 0, 0, "Enter the locking password.", WHITE));
    // Select types "1": the text line under the keys shows it.
    ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return keyboard_key(s).first == 0; }, &last_))
        << "no keyboard on its first key. " << f_.error() << kept(last_);
    ASSERT_TRUE(press(
        Button::SELECT,
        [](const Shot& s) {
            const int y = s.height - 8 * LINE + 1 + 5 * LINE;
            for (int row = y; row < y + LINE; ++row)
                for (int x = 129; x < 400; ++x)
                    if (s.at(x, row) == YELLOW) return true;
            return false;
        },
        "the typed character"));
    ASSERT_TRUE(type_enter([](const Shot& s) { return menu_shows(s, "Orvela Main Menu", 0); },
                           "the main menu"));

    std::ifstream ini(f_.host("/orvela/ovos.ini"));
    std::string line, lockout;
    while (std::getline(ini, line))
        if (line.rfind("LOCKOUT=", 0) == 0) lockout = line;
    EXPECT_EQ(lockout.rfind("LOCKOUT=$", 0), 0u) << lockout;
}

// ---- the end of the boot ----------------------------------------------------------------

// A start sound that never ends holds the boot on its last lines.
constexpr std::string_view HOLDING_PLAYWAVE = R"(#!/bin/sh
printf '%s\n' "/usr/bin/playwave $*" >>"$ORVELA_ROOT/var/log/commands.log"
while [ -d "$ORVELA_ROOT/var" ]; do sleep 1; done
)";

TEST(BootEnd, ClearsTheCacheStartsTheFtpDaemonThenWaitsForTheStartSound) {
    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/usr/bin/playwave", HOLDING_PLAYWAVE, 0755));
    ASSERT_TRUE(f.add_file("/orvela/cache/0A0B0C0D.jpg", "old download"));
    ASSERT_TRUE(f.add_file("/orvela/beach.jpg", "kept", 0600));
    ASSERT_TRUE(f.start()) << f.error();
    ASSERT_TRUE(f.wait_command("/usr/bin/playwave /etc/ovos/start.wav")) << f.error();

    // "Not requested." and the version line end with an empty line each.
    Shot s;
    ASSERT_TRUE(f.wait_screen(
        [](const Shot& shot) {
            return has_text(shot, 0, 8 * LINE, "* Initializing sound.", WHITE);
        },
        &s))
        << text_at(s, 0, 8 * LINE, "* Initializing sound.", WHITE);
    EXPECT_TRUE(text_at(s, 0, 6 * LINE, "* Clearing cache.", WHITE));
    EXPECT_TRUE(text_at(s, 0, 7 * LINE, "* Setting up wired and wireless networks.", WHITE));
    EXPECT_FALSE(has_text(s, 0, 9 * LINE, "Continuing ... ", WHITE)) << "before the sound ended";

    std::vector<std::string> order;
    for (const auto& l : f.commands())
        if (l == "/usr/local/sbin/proftpd" || l == "/usr/bin/playwave /etc/ovos/start.wav")
            order.push_back(l);
    EXPECT_EQ(order, (std::vector<std::string>{"/usr/local/sbin/proftpd",
                                               "/usr/bin/playwave /etc/ovos/start.wav"}));
    struct stat st;
    ASSERT_EQ(stat(f.host("/orvela/cache").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_NE(lstat(f.host("/orvela/cache/0A0B0C0D.jpg").c_str(), &st), 0) << "emptied";
    ASSERT_EQ(stat(f.host("/orvela/beach.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST(BootEnd, SelectAtTheFactoryResetQuestionRestoresTheDefaults) {
    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/usr/bin/playwave", HOLDING_PLAYWAVE, 0755));
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini", "PAUSE=17\nSLIDESHOW=/orvela/mine.txt\n"));
    ASSERT_TRUE(f.add_file("/orvela/log.out", "a.jpg,05,2024,01,02,03,04,05\n"));
    ASSERT_TRUE(f.add_file("/orvela/mine.txt", "a.jpg\n"));
    f.key_down(Button::PAUSE); // held from power-on
    ASSERT_TRUE(f.start()) << f.error();
    Shot s;
    ASSERT_TRUE(f.wait_screen(
        [](const Shot& shot) {
            return has_text(shot, 66, 66, "Restore Factory Settings?", WHITE, 64, 960);
        },
        &s))
        << f.error();
    f.key_up(Button::PAUSE);
    // The question empties the key stack once its last line is printed, so an answer
    // counts from then on (it is read a second later, to let go of pause).
    ASSERT_TRUE(f.wait_screen(
        [](const Shot& shot) {
            for (int i = 0; i < 12; ++i)
                if (has_text(shot, 65, 100 + i * LINE, "Canceling will resume the startup process.",
                             WHITE, 64, 960))
                    return true;
            return false;
        },
        &s))
        << "waited for the question's last line. " << f.error() << kept(s);
    // Should the frame have been held up between that line and the emptying, a press in
    // between was dropped: select is pressed again while the answer does not show. Any
    // press after the answer waits unread until the test ends.
    const auto restored = [](const Shot& shot) {
        return has_text(shot, 0, 0, "* Factory settings restored.", WHITE);
    };
    bool answered = false;
    for (int attempt = 0; attempt < e2e::DEADLINE_MS / 5000 && !answered; ++attempt)
        answered = f.press_until(Button::SELECT, restored, &s, 5000);
    ASSERT_TRUE(answered) << "pressed select and waited for the answer: "
                          << text_at(s, 0, 0, "* Factory settings restored.", WHITE).message()
                          << ". " << f.error() << kept(s);
    EXPECT_TRUE(text_at(s, 0, LINE, "* Clearing cache.", WHITE));
    std::ifstream ini(f.host("/orvela/ovos.ini"));
    std::string all((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("PAUSE=5\n"), std::string::npos) << all;
    EXPECT_NE(all.find("SLIDESHOW=/orvela/script.txt\n"), std::string::npos) << all;
    struct stat st;
    EXPECT_NE(stat(f.host("/orvela/log.out").c_str(), &st), 0) << "the log is gone";
    EXPECT_EQ(stat(f.host("/orvela/mine.txt").c_str(), &st), 0) << "scripts stay";
}

// ---- the demo content of the simulator ------------------------------------------------

TEST(DemoShow, TheSimulatorsDemoSlideshowPlaysEveryPictureInOrder) {
    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(f.ready()) << f.error();
    const std::string tool = std::string(ORVELA_TOOLS_DIR) + "/democontent/democontent";
    const std::string cmd = "'" + tool + "' '" + f.host("") + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // The pictures in the order of the demo's own script.
    std::vector<std::string> pictures;
    std::ifstream script(f.host("/orvela/script.txt"));
    for (std::string line; std::getline(script, line);) {
        std::string name = line.substr(0, line.find(','));
        if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg")
            pictures.push_back(name.substr(0, name.size() - 4));
    }
    ASSERT_GE(pictures.size(), 10u);
    ASSERT_TRUE(f.start()) << f.error();

    // Each picture's WAV comment is tried once it is on screen, so the comments name the
    // pictures that played, in the order they played.
    std::vector<std::string> want;
    for (const auto& p : pictures) want.push_back("/usr/bin/playwave /orvela/" + p + ".WAV");
    ASSERT_TRUE(f.wait_command(want.back(), 240000)) << "one whole round. " << f.error();
    std::vector<std::string> played;
    for (const auto& l : f.commands())
        if (l.rfind("/usr/bin/playwave /orvela/", 0) == 0) played.push_back(l);
    played.resize(std::min(played.size(), want.size()));
    EXPECT_EQ(played, want);
}

// ---- pictures as phones and web servers make them ------------------------------------------

// A solid picture in the progressive form web servers send.
std::string progressive_of(int width, int height, uint32_t rgb) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = static_cast<uint8_t>(rgb >> 16);
        px[i + 1] = static_cast<uint8_t>(rgb >> 8);
        px[i + 2] = static_cast<uint8_t>(rgb);
    }
    return jpegmake::encode_jpeg(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 JCS_RGB, 3, px, 90, true);
}

// A photo held upright, stored on its side as a phone stores it: red above blue as taken,
// red on the left as stored, with Orientation 6.
std::string phone_photo() {
    constexpr unsigned W = 64, H = 48;
    const uint32_t colours[4] = {RED, BLUE, RED, BLUE};
    return jpegmake::with_app1(
        jpegmake::encode_jpeg(W, H, JCS_RGB, 3, jpegmake::quarters_rgb(W, H, colours), 95),
        jpegmake::exif_app1(6));
}

// Red above blue at the middle of the screen: the photo stands upright.
bool upright_photo(const Shot& s) {
    return s.width && near(s.at(s.width / 2, s.height / 4), RED) &&
           near(s.at(s.width / 2, s.height * 3 / 4), BLUE);
}

TEST_F(Playing, APortraitPhoneShotStandsUprightAndALargeProgressivePicturePlays) {
    ASSERT_TRUE(f_.ready()) << f_.error();
    ASSERT_TRUE(f_.add_file("/orvela/phone.jpg", phone_photo()));
    ASSERT_TRUE(f_.add_file("/orvela/web.jpg", progressive_of(4000, 3000, GREEN)));
    boot("phone.jpg,pause=2\nweb.jpg,pause=60\n");
    EXPECT_TRUE(f_.wait_screen(upright_photo, &last_)) << seen(last_) << ". " << f_.error();
    EXPECT_TRUE(wait_for(GREEN));
}

TEST_F(Playing, WithAutorotateOffThePhoneShotShowsAsStored) {
    ASSERT_TRUE(f_.ready()) << f_.error();
    ASSERT_TRUE(f_.add_file("/orvela/phone.jpg", phone_photo()));
    boot("phone.jpg,pause=60\n", "AUTOROTATE=0\n");
    auto stored = [](const Shot& s) {
        return s.width && near(s.at(s.width / 4, s.height / 2), RED) &&
               near(s.at(s.width * 3 / 4, s.height / 2), BLUE);
    };
    EXPECT_TRUE(f_.wait_screen(stored, &last_)) << seen(last_) << ". " << f_.error();
}

// ---- a frame without a parallel port -----------------------------------------------

// A Debian PC or a small board: no /dev/parport0 in the root (an empty ORVELA_SIM keeps
// the real port backend), buttons from a keyboard-like device at /dev/input/event0.
class PlayingWithoutPort : public Playing {
  protected:
    PlayingWithoutPort() : Playing(FrameConfig{1024, 768, 24, ""}) {}
    static constexpr const char* KBD = "event0";
};

// A landscape photo without an orientation tag: red on the left, blue on the right.
std::string landscape_photo() {
    constexpr unsigned W = 64, H = 48;
    const uint32_t colours[4] = {RED, BLUE, RED, BLUE};
    return jpegmake::encode_jpeg(W, H, JCS_RGB, 3, jpegmake::quarters_rgb(W, H, colours), 95);
}

bool stands_as_stored(const Shot& s) {
    return s.width && near(s.at(s.width / 4, s.height / 2), RED) &&
           near(s.at(s.width * 3 / 4, s.height / 2), BLUE);
}

bool red_and_blue_stacked(const Shot& s) {
    uint32_t top = s.width ? s.at(s.width / 2, s.height / 4) : 0;
    uint32_t bottom = s.width ? s.at(s.width / 2, s.height * 3 / 4) : 0;
    return (near(top, RED) && near(bottom, BLUE)) || (near(top, BLUE) && near(bottom, RED));
}

TEST_F(PlayingWithoutPort, LandscapeStandsUprightAndAKeyTapMovesTheShowOn) {
    ASSERT_TRUE(f_.input_plug(KBD));
    ASSERT_TRUE(f_.add_file("/orvela/land.jpg", landscape_photo()));
    boot("land.jpg,pause=60\ngreen.jpg,pause=60\n");
    ASSERT_TRUE(f_.wait_screen(stands_as_stored, &last_)) << seen(last_) << ". " << f_.error();
    ASSERT_TRUE(f_.input_tap(KBD, KEY_RIGHT));
    ASSERT_TRUE(wait_for(GREEN));
    // The journal says once what the frame reads its buttons and orientation from.
    const std::string err = f_.program_stderr();
    EXPECT_NE(err.find("orvela: input: devices event0 (event0) in /dev/input; key map built in; "
                       "orientation: upright (no parallel port; /etc/ovos/orientation)\n"),
              std::string::npos)
        << err;
}

TEST_F(PlayingWithoutPort, AFrameMountedTurnedSaysSoInItsProfile) {
    ASSERT_TRUE(f_.add_file("/etc/ovos/orientation", "turned\n"));
    ASSERT_TRUE(f_.add_file("/orvela/land.jpg", landscape_photo()));
    boot("land.jpg,pause=60\n");
    EXPECT_TRUE(f_.wait_screen(red_and_blue_stacked, &last_)) << seen(last_) << ". " << f_.error();
}

TEST_F(PlayingWithoutPort, HeldSelectOpensTheMenuAndDevicesComeAndGo) {
    ASSERT_TRUE(f_.input_plug(KBD));
    boot("red.jpg,pause=60\ngreen.jpg,pause=60\n");
    ASSERT_TRUE(wait_for(RED));
    // Held, with the kernel's auto-repeat: one press of select, the menu.
    ASSERT_TRUE(f_.input_key(KBD, KEY_ENTER, 1));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(f_.input_key(KBD, KEY_ENTER, 2));
    ASSERT_TRUE(wait_text(66, 122, "Orvela Main Menu", WHITE));
    // Pulled out with the key still down: let go of, and nothing stalls.
    f_.input_unplug(KBD);
    ASSERT_TRUE(f_.wait_until([&] {
        return f_.program_stderr().find("input: let go of event0") != std::string::npos;
    })) << f_.program_stderr();
    // A remote plugged in later is taken up and works: its Back key leaves the menu.
    ASSERT_TRUE(f_.input_plug("event7"));
    ASSERT_TRUE(f_.wait_until([&] {
        return f_.program_stderr().find("input: added event7") != std::string::npos;
    })) << f_.program_stderr();
    ASSERT_TRUE(f_.input_tap("event7", KEY_BACK));
    ASSERT_TRUE(
        f_.wait_screen([](const Shot& s) { return shows(s, RED) && s.at(64, 120) != BOX; }, &last_))
        << seen(last_);
}

// A key map in the profile moves a button to another key and takes one away.
TEST_F(PlayingWithoutPort, TheProfilesKeyMapChangesTheKeys) {
    ASSERT_TRUE(f_.input_plug(KBD));
    ASSERT_TRUE(f_.add_file("/etc/ovos/keymap", "KEY_N right\nKEY_RIGHT none\nbad line here\n"));
    boot("red.jpg,pause=60\ngreen.jpg,pause=60\nblue.jpg,pause=60\n");
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(f_.input_tap(KBD, KEY_RIGHT)); // no longer a button
    ASSERT_TRUE(f_.input_tap(KBD, KEY_N));
    ASSERT_TRUE(wait_for(GREEN));
    // One press in all: the show went one picture on, not two.
    ASSERT_TRUE(f_.input_tap(KBD, KEY_UP));
    EXPECT_TRUE(wait_text(32, 64, "Image:green.jpg", CYAN));
    EXPECT_NE(f_.program_stderr().find("key map /etc/ovos/keymap;"), std::string::npos)
        << f_.program_stderr();
}

// A PIR on gpio-keys: its key, mapped to motion, wakes the night (which holds the show on its
// first picture all day long here) when NIGHTWAKE says motion, and the show goes on.
TEST_F(PlayingWithoutPort, AMotionSensorOnAnInputDeviceWakesTheNightWhenNightwakeSaysMotion) {
    constexpr int PIR = 194; // the code its overlay line gives it
    ASSERT_TRUE(f_.input_plug(KBD));
    ASSERT_TRUE(f_.add_file("/etc/ovos/keymap", "194 motion\n"));
    boot("red.jpg,pause=1\ngreen.jpg,pause=60\n",
         "NIGHT=00:00-12:00, 12:00-00:00\nNIGHTWAKE=1,motion\nMOTIONOFF=30\n");
    ASSERT_TRUE(wait_for(RED));
    // Held dark past red's pause until someone comes.
    ASSERT_TRUE(f_.input_key(KBD, PIR, 1));
    ASSERT_TRUE(wait_for(GREEN));
    ASSERT_TRUE(f_.input_key(KBD, PIR, 0));
}

// ---- idling ----------------------------------------------------------------------------

// Processor time of a process and all its threads, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 13) return -1;
    return std::stol(f[11]) + std::stol(f[12]); // utime, stime (fields 14 and 15)
}

TEST_F(Playing, AStandingPictureCostsAlmostNoProcessorTime) {
    boot("red.jpg,pause=600\n");
    ASSERT_TRUE(wait_for(RED));
    const auto standing = [](const Shot& s) { return shows(s, RED); };
    // Measured once the picture has stood a while, over ten seconds in which it stands.
    ASSERT_TRUE(f_.screen_holds_for(standing, &last_, 2000)) << seen(last_);
    const pid_t pid = f_.program_pid();
    ASSERT_GT(pid, 0);
    const long t0 = cpu_ticks(pid);
    const auto w0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(f_.screen_holds_for(standing, &last_, 10000)) << seen(last_);
    const long t1 = cpu_ticks(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    ASSERT_GE(t0, 0);
    ASSERT_GE(t1, t0);
    const double percent = 100.0 * static_cast<double>(t1 - t0) / sysconf(_SC_CLK_TCK) / wall;
    RecordProperty("cpu_percent", std::to_string(percent));
    printf("processor use while a picture stands: %.2f%% over %.1f s\n", percent, wall);
    EXPECT_LT(percent, 2.0);
}

// ---- the play log -----------------------------------------------------------------------

TEST_F(Playing, TheLogKeepsTheLastTenThousandLinesOfATwelveThousandItemShow) {
    ASSERT_TRUE(f_.ready()) << f_.error();
    const std::string dot = jpeg_of(8, 8, BLUE);
    const std::string dir = f_.host("/orvela/pics");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string script;
    char name[32];
    for (int i = 0; i < 11999; ++i) {
        snprintf(name, sizeof name, "p%05d.jpg", i);
        std::ofstream(dir + "/" + name, std::ios::binary) << dot;
        script += std::string("pics/") + name + ",pause=0\n";
    }
    ASSERT_TRUE(f_.add_file("/orvela/stop.jpg", jpeg_of(64, 48, RED)));
    script += "stop.jpg,pause=3600\n"; // the last item stands, so the log stops growing
    boot(script, "LOGLEVEL=1\n");
    ASSERT_TRUE(wait_for(RED, 600000)) << "the show did not reach its last item";
    // The standing item's line is the log's last.
    std::vector<std::string> lines;
    ASSERT_TRUE(f_.wait_until([&] {
        std::ifstream in(f_.host("/orvela/log.out"));
        lines.clear();
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return !lines.empty() && lines.back().rfind("stop.jpg,", 0) == 0;
    })) << "the log never ended with stop.jpg's line: "
        << (lines.empty() ? std::string("no lines") : lines.back());
    ASSERT_EQ(lines.size(), 10000u);
    const std::regex picture(R"(pics/p(\d{5})\.jpg,00,\d{4},\d{2},\d{2},\d{2},\d{2},\d{2})");
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, picture)) << i << ": " << lines[i];
        ASSERT_EQ(std::stoi(m[1]), static_cast<int>(i) + 2000) << lines[i];
    }
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex(R"(stop\.jpg,3600,\d{4},\d{2},\d{2},\d{2},\d{2},\d{2})")))
        << lines.back();
}

// ---- remote items ------------------------------------------------------------------------

// A small HTTP server on 127.0.0.1 that serves fixed bodies and counts the requests.
class HttpServer {
  public:
    HttpServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mu_);
        bodies_[path] = std::move(body);
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mu_);
        return counts_[path];
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            answer(c);
            close(c);
        }
    }
    void answer(int c) {
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) return;
            req.append(buf, static_cast<size_t>(n));
        }
        std::istringstream first(req.substr(0, req.find("\r\n")));
        std::string method, path;
        first >> method >> path;
        std::string body, status = "404 Not Found";
        {
            std::lock_guard lock(mu_);
            ++counts_[path];
            auto it = bodies_.find(path);
            if (it != bodies_.end()) body = it->second, status = "200 OK";
        }
        std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n" +
                           "Content-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        std::string all = head + (method == "HEAD" ? "" : body);
        for (size_t off = 0; off < all.size();) {
            ssize_t n = write(c, all.data() + off, all.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> counts_;
};

TEST_F(Playing, AnItemWithNocacheIsFetchedEveryTimeAndOneWithoutOnce) {
    HttpServer http;
    ASSERT_GT(http.port(), 0);
    http.put("/a.jpg", jpeg_of(64, 48, GREEN));
    http.put("/b.jpg", jpeg_of(64, 48, BLUE));
    boot(http.url("/a.jpg") + ",nocache,pause=1\n" + http.url("/b.jpg") + ",pause=1\n");
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(wait_for(GREEN)) << "round " << round;
        ASSERT_TRUE(wait_for(BLUE)) << "round " << round;
    }
    ASSERT_TRUE(wait_for(GREEN));
    EXPECT_GE(http.requests("/a.jpg"), 4);
    EXPECT_EQ(http.requests("/b.jpg"), 1);
}

TEST_F(Playing, AScriptFetchedByUrlTakesItsItemsFromTheUrlsDirectory) {
    HttpServer http;
    ASSERT_GT(http.port(), 0);
    http.put("/shows/remote.txt", "pic.jpg,pause=60\n");
    http.put("/shows/pic.jpg", jpeg_of(64, 48, GREEN));
    ASSERT_TRUE(f_.ready()) << f_.error();
    ASSERT_TRUE(f_.add_file("/orvela/ovos.ini",
                            "SLIDESHOW=" + http.url("/shows/remote.txt") + "\nPLAYWAVES=0\n"));
    ASSERT_TRUE(f_.start()) << f_.error();
    ASSERT_TRUE(wait_for(GREEN));
    EXPECT_EQ(http.requests("/shows/remote.txt"), 1);
    EXPECT_EQ(http.requests("/shows/pic.jpg"), 1);
}

} // namespace
