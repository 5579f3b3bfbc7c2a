// The external players, the monitor thread and the remote command file, on the real
// program under Xvfb with the frame image's recording stand-ins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pictures.h"
#include "screen_text.h"

namespace {

using e2e::BLUE;
using e2e::Button;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::GREEN;
using e2e::RED;
using e2e::Shot;

constexpr const char* PASSWD = "/usr/bin/passwd ";

class Players : public ::testing::Test {
  protected:
    Players() : f_(FrameConfig{1024, 768, 24}) {}
    void boot(const std::string& script, const std::string& settings = "") {
        ASSERT_TRUE(f_.ready()) << f_.error();
        for (auto [name, rgb] : {std::pair{"red", RED}, {"green", GREEN}, {"blue", BLUE}})
            ASSERT_TRUE(
                f_.add_file(std::string("/orvela/") + name + ".jpg", e2e::jpeg_of(64, 48, rgb)));
        ASSERT_TRUE(f_.add_file("/orvela/show.txt", script));
        ASSERT_TRUE(f_.add_file("/orvela/ovos.ini",
                                "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n" + settings));
        ASSERT_TRUE(f_.start()) << f_.error();
    }
    ::testing::AssertionResult wait_for(uint32_t rgb, int timeout_ms = e2e::DEADLINE_MS) {
        Shot last;
        if (f_.wait_screen([&](const Shot& s) { return e2e::shows(s, rgb); }, &last, timeout_ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "waited for the picture 0x" << std::hex << rgb << "; the bottom centre shows 0x"
               << (last.width ? last.at(last.width / 2, last.height - 20) : 0) << ". " << f_.error()
               << e2e::kept(last);
    }
    std::string read(const std::string& frame) const {
        std::ifstream in(f_.host(frame));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> lines(const std::string& frame) const {
        std::vector<std::string> out;
        std::istringstream in(read(frame));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    bool exists(const std::string& frame) const {
        struct stat st;
        return lstat(f_.host(frame).c_str(), &st) == 0;
    }
    size_t count(const std::string& line) const {
        const auto c = f_.commands();
        return static_cast<size_t>(std::count(c.begin(), c.end(), line));
    }
    size_t count_prefix(const std::string& prefix) const {
        const auto c = f_.commands();
        return static_cast<size_t>(std::count_if(
            c.begin(), c.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Holds b until frame_path (a player's log) has n lines.
    ::testing::AssertionResult press_for_lines(Button b, const std::string& frame_path, size_t n) {
        if (f_.press_until(b, [&] { return lines(frame_path).size() >= n; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "pressed, but " << frame_path << " never had " << n << " lines: \""
               << read(frame_path) << "\". " << f_.error();
    }
    // Waits for n more passes of the monitor. Each pass looks at the archive, the marker,
    // the settings and the script before it takes a password drop file, so a pass that
    // took a drop file made after the last one was taken has looked at all of them since.
    ::testing::AssertionResult monitor_passes(int n) {
        for (int i = 0; i < n; ++i) {
            const size_t runs = count_prefix(PASSWD);
            if (!f_.add_file("/orvela/password.txt", "probe\n"))
                return ::testing::AssertionFailure() << "cannot drop the password file";
            if (!f_.wait_until([&] { return count_prefix(PASSWD) > runs; }))
                return ::testing::AssertionFailure()
                       << "the monitor never took the password drop file. " << f_.error();
        }
        return ::testing::AssertionSuccess();
    }
    Frame f_;
};

constexpr const char* MOVIE_LINE =
    "/usr/local/bin/mplayer -vo dga -framedrop -really-quiet -slave -sound -nozoom /orvela/m.mpg";
constexpr const char* REBOOT_LINE = "/sbin/shutdown -r now";

// A show's movie takes the buttons as slave commands and leaves the monitor at work (only
// a preview holds it): a reboot request dropped while the movie plays is acted on, once.
TEST_F(Players, AMovieTakesTheButtonsAsSlaveCommandsAndLeavesTheMonitorAtWork) {
    boot("red.jpg,pause=1\nm.mpg\ngreen.jpg,pause=600\n");
    ASSERT_TRUE(f_.add_file("/orvela/m.mpg", "not really a movie"));
    ASSERT_TRUE(f_.wait_command(MOVIE_LINE)) << f_.error();
    ASSERT_TRUE(f_.add_file("/orvela/reboot.now", ""));
    ASSERT_TRUE(f_.wait_command(REBOOT_LINE))
        << "the monitor held still under a show's movie. " << f_.error();
    EXPECT_FALSE(exists("/orvela/reboot.now"));
    ASSERT_TRUE(press_for_lines(Button::UP, "/var/log/mplayer.log", 1));
    ASSERT_TRUE(press_for_lines(Button::DOWN, "/var/log/mplayer.log", 2));
    ASSERT_TRUE(press_for_lines(Button::PAUSE, "/var/log/mplayer.log", 3));
    ASSERT_TRUE(press_for_lines(Button::PAUSE, "/var/log/mplayer.log", 4));
    Shot last;
    ASSERT_TRUE(f_.press_until(
        Button::RIGHT, [](const Shot& s) { return e2e::shows(s, GREEN); }, &last))
        << "right did not end the movie. " << f_.error();
    EXPECT_EQ(
        lines("/var/log/mplayer.log"),
        (std::vector<std::string>{"seek +10 type=0", "seek -10 type=0", "pause", "pause", "quit"}));
    ASSERT_TRUE(monitor_passes(2));
    EXPECT_EQ(count(REBOOT_LINE), 1u);
}

TEST_F(Players, MusicPlaysOnUnlessAnItemReplacesItAndListsShuffle) {
    boot("a.mp3\nred.jpg,pause=2\nb.mp3,nointerrupt\ngreen.jpg,pause=2\nc.mp3\n"
         "l.lst,shuffledmusic\nblue.jpg,pause=600\n");
    for (const char* n : {"/orvela/a.mp3", "/orvela/b.mp3", "/orvela/c.mp3"})
        ASSERT_TRUE(f_.add_file(n, "mp3"));
    ASSERT_TRUE(f_.add_file("/orvela/l.lst", "a.mp3\n"));
    ASSERT_TRUE(wait_for(BLUE, 30000));
    const std::vector<std::string> c = f_.commands();
    auto has = [&](const std::string& l) { return std::find(c.begin(), c.end(), l) != c.end(); };
    EXPECT_TRUE(has("/usr/bin/mpg321 -q -b 32 --4to1 /orvela/a.mp3"));
    EXPECT_FALSE(has("/usr/bin/mpg321 -q -b 32 --4to1 /orvela/b.mp3")); // a plays on
    EXPECT_TRUE(has("/usr/bin/mpg321 -q -b 32 --4to1 /orvela/c.mp3"));  // replaces it
    // c still plays when the list comes: shuffledmusic leaves it alone too.
    EXPECT_FALSE(has("/usr/bin/mpg321 -q -b 32 --4to1 -Z -@ /orvela/l.lst"));
}

TEST_F(Players, AShuffledListWithoutMusicStartsShuffled) {
    boot("l.lst,shuffledmusic\nblue.jpg,pause=600\n");
    ASSERT_TRUE(f_.add_file("/orvela/l.lst", "a.mp3\n"));
    ASSERT_TRUE(f_.wait_command("/usr/bin/mpg321 -q -b 32 --4to1 -Z -@ /orvela/l.lst"))
        << f_.error();
}

TEST_F(Players, TheCommandFileChangesTheShowThePauseAndTheVolume) {
    boot("red.jpg,pause=1\ngreen.jpg,pause=1\n");
    ASSERT_TRUE(
        f_.add_file("/orvela/shows/garden.txt", "../blue.jpg,pause=1\n../red.jpg,pause=1\n"));
    ASSERT_TRUE(wait_for(GREEN));
    ASSERT_TRUE(f_.add_file("/orvela/update.ini", "SLIDESHOW=shows/garden.txt\n"));
    // The new show from its first item.
    ASSERT_TRUE(wait_for(BLUE));
    ASSERT_TRUE(wait_for(RED));
    EXPECT_FALSE(exists("/orvela/update.ini"));
    EXPECT_NE(read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/shows/garden.txt\n"),
              std::string::npos);

    ASSERT_TRUE(f_.add_file("/orvela/update.ini", "PAUSETIME=12\nVOLUME=150\n"));
    ASSERT_TRUE(f_.wait_until([&] { return !exists("/orvela/update.ini"); }))
        << "update.ini was never taken. " << f_.error();
    ASSERT_TRUE(f_.wait_until([&] {
        return read("/orvela/ovos.ini").find("PAUSE=12\n") != std::string::npos;
    })) << "the settings never said PAUSE=12: "
        << read("/orvela/ovos.ini");
    EXPECT_EQ(read("/sim/mixer"), "25700\n");
    // Only saved: the show goes on.
    EXPECT_TRUE(wait_for(BLUE));
    EXPECT_TRUE(wait_for(RED));

    // A slideshow outside the data directory is refused.
    ASSERT_TRUE(f_.add_file("/orvela/update.ini", "SLIDESHOW=../etc/passwd\n"));
    ASSERT_TRUE(f_.wait_until([&] { return !exists("/orvela/update.ini"); }))
        << "update.ini was never taken. " << f_.error();
    EXPECT_NE(read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/shows/garden.txt\n"),
              std::string::npos);
}

TEST_F(Players, ChangesBehindTheFrameRestartTheShowOnce) {
    // A music item makes each restart visible: the reload stops the music first. The
    // player looks at the flags between items, and each pass of the main loop records
    // the script afresh: changes are made while green stands, well within its pause.
    boot("a.mp3,nointerrupt\nred.jpg,pause=1\ngreen.jpg,pause=12\n");
    ASSERT_TRUE(f_.add_file("/orvela/a.mp3", "mp3"));
    ASSERT_TRUE(wait_for(RED));
    const std::string stop = "/usr/bin/killall mpg321";
    ASSERT_TRUE(monitor_passes(2));
    const size_t idle = count(stop);
    ASSERT_GE(idle, 1u);
    ASSERT_TRUE(monitor_passes(2));
    ASSERT_EQ(count(stop), idle) << "nothing changed, nothing restarts";

    // Each change restarts the show once: the count moves, then stands while the monitor
    // looks again, twice.
    auto restarted_once = [&](const char* what) {
        const size_t before = count(stop);
        ASSERT_TRUE(f_.wait_until([&] { return count(stop) > before; })) << what;
        ASSERT_TRUE(wait_for(RED)) << what << ": the show from its start";
        const size_t after = count(stop);
        ASSERT_TRUE(monitor_passes(2));
        EXPECT_EQ(count(stop), after) << what << " restarted the show more than once";
    };
    // The playing script touched, to an older time.
    timeval old_time[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_TRUE(wait_for(RED)); // then green from its start
    ASSERT_TRUE(wait_for(GREEN));
    ASSERT_EQ(utimes(f_.host("/orvela/show.txt").c_str(), old_time), 0);
    restarted_once("the touched script");
    // The settings edited behind the frame, the copy keeping an older date.
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(wait_for(GREEN));
    ASSERT_TRUE(f_.add_file("/orvela/ovos.ini", read("/orvela/ovos.ini") + "LOGLEVEL=0\n"));
    ASSERT_EQ(utimes(f_.host("/orvela/ovos.ini").c_str(), old_time), 0);
    restarted_once("the edited settings");
}

TEST_F(Players, APasswordDropSetsBothPasswordsWithoutWritingItDown) {
    boot("red.jpg,pause=600\n");
    ASSERT_TRUE(wait_for(RED));
    ASSERT_TRUE(f_.add_file("/orvela/password.txt", "  secret other\n"));
    ASSERT_TRUE(f_.wait_command("/usr/bin/passwd ov --stdin <<< (7 bytes, not recorded)"))
        << f_.error();
    ASSERT_TRUE(f_.wait_command("/usr/bin/smbpasswd -s ov <<< (14 bytes, not recorded)"));
    EXPECT_FALSE(exists("/orvela/password.txt"));
    for (const std::string& l : f_.commands()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(Players, RebootsWaitForAFinishedArchiveAndNeedAMarkerFile) {
    boot("red.jpg,pause=600\n");
    ASSERT_TRUE(wait_for(RED));
    // A directory of the marker's name reboots nothing.
    ASSERT_EQ(mkdir(f_.host("/orvela/reboot.now").c_str(), 0755), 0);
    // An archive still being written is left alone.
    ASSERT_TRUE(f_.add_file("/orvela/orvela.tar.gz", "archive"));
    const int writer = open(f_.host("/orvela/orvela.tar.gz").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(monitor_passes(2));
    EXPECT_EQ(count(REBOOT_LINE), 0u);
    EXPECT_TRUE(exists("/orvela/reboot.now"));
    close(writer);
    ASSERT_TRUE(f_.wait_command(REBOOT_LINE)) << f_.error();
}

} // namespace
