// The monitor's passes: the simulated drive, the dropped files and the two watched
// modification times, with a recording stand-in for shutdown, passwd and smbpasswd.
#include "boot/monitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "boot/main_loop.h"
#include "frame/shared_state.h"
#include "platform/watch.h"
#include "settings/settings.h"
#include "support/temp_root.h"

namespace {

using frame::shared_state;

// SetUp puts a recorder in place of each of these programs. runs() later reports a start under the
// same path, as in "/usr/bin/killall mpg321".
constexpr const char* TOOLS[] = {"/sbin/shutdown", "/usr/bin/passwd", "/usr/bin/smbpasswd",
                                 "/usr/bin/killall"};

// Fixture whose tests call monitor_pass() by hand and read the outcome from two places: the flags
// in shared_state and the recorded program runs. Both the flags and the monitor's settings outlive
// a single test, so SetUp establishes them and TearDown takes them back.
class Monitor : public testroot::TempRoot {
  protected:
    void SetUp() override {
        // The base comes first because the recorders, directories and ORVELA_ROOT below all need
        // root_.
        TempRoot::SetUp();
        for (const char* p : TOOLS) install_recorder(p);
        platform::file_mkdirs("/var/log");
        platform::file_mkdirs("/sim/media");
        setenv("ORVELA_ROOT", root_.c_str(), 1);
        setenv("RECORDER_MODE", "wait", 1); // passwd reads its input to the end
        platform::cdrom_backend(1);
        // The tests call monitor_pass() back to back without sleeping and expect the later call to
        // act at once, so the timings are zero here.
        boot::monitor_timing(0, 0, 0);
        settings::settings_defaults();
        // Without a saved file and its recorded time, the first pass of a test could not count as
        // "nothing changed".
        settings::settings_save(); // records settings_stat
        clear_flags();
    }
    void TearDown() override {
        boot::set_script_path(nullptr);
        clear_flags();
        boot::monitor_timing(-1, -1, -1);
        platform::cdrom_backend(-1);
        unsetenv("RECORDER_MODE");
        unsetenv("ORVELA_ROOT");
        TempRoot::TearDown();
    }
    // Also called in the middle of a test: a flag left from an earlier pass would otherwise
    // satisfy the next check by itself.
    static void clear_flags() {
        shared_state->disc_present = 0;
        shared_state->restart_requested = 0;
        shared_state->settings_changed = 0;
        shared_state->player_running = 0;
    }
    // The recorded runs: one entry per run, its argv joined by blanks, then "<<<" and
    // each input line.
    std::vector<std::string> runs() const {
        // out and pids grow together, so pids[i] is the process behind out[i]. Input lines are
        // matched by pid rather than by position, which keeps them with their run even when two
        // runs mix in the log.
        std::vector<std::string> out;
        std::vector<std::string> pids;
        std::istringstream in(read("/var/log/recorder.log"));
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("START ", 0) == 0) {
                // The pid lies between "START " (6 characters) and the next blank: "START 412 ..."
                // gives "412". The argv text starts 6 characters after the find, the length of "
                // argv=".
                pids.push_back(l.substr(6, l.find(' ', 6) - 6));
                std::string argv = l.substr(l.find(" argv=") + 6);
                for (char& c : argv)
                    if (c == '\t') c = ' ';
                out.push_back(argv);
            } else if (l.rfind("IN ", 0) == 0) {
                const std::string pid = l.substr(3, l.find(' ', 3) - 3);
                // The text begins after "IN ", the pid and one blank. For "IN 412 secret" that is
                // 4 + 3 = 7, leaving "secret". Input from a pid without a START line is dropped.
                for (size_t i = 0; i < pids.size(); ++i)
                    if (pids[i] == pid) out[i] += " <<< " + l.substr(4 + pid.size());
            }
        }
        return out;
    }
    // Sets access and modification time to the same whole second. A failed assertion here leaves
    // only this helper; the calling test is marked failed but goes on.
    void set_mtime(const std::string& frame, time_t when) {
        timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(host(frame).c_str(), tv), 0);
    }
};

TEST_F(Monitor, NothingToDoChangesNothing) {
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->disc_present);
    EXPECT_FALSE(shared_state->restart_requested);
    EXPECT_FALSE(shared_state->settings_changed);
    EXPECT_TRUE(runs().empty());
}

TEST_F(Monitor, AReadyDiscIsNoticedAndWhilePlayersRunNothingIsChecked) {
    ASSERT_EQ(platform::file_mkdir("/sim/media/hdb"), 0);
    write("/orvela/reboot.now", "");
    // Disc and marker are both waiting now, so the unchanged flag, file and run list show that the
    // pass skipped its checks and not that it had nothing to find.
    shared_state->player_running = 1;
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->disc_present);
    EXPECT_TRUE(exists("/orvela/reboot.now"));
    EXPECT_TRUE(runs().empty());
    shared_state->player_running = 0;
    // The marker has to go before the next pass, which would otherwise reboot and mix a second
    // effect into the disc check.
    platform::file_unlink("/orvela/reboot.now");
    boot::monitor_pass();
    EXPECT_TRUE(shared_state->disc_present);
    // The drive is the simulated one: a medium that is not a directory is no disc.
    shared_state->disc_present = 0;
    platform::file_rmdir("/sim/media/hdb");
    write("/sim/media/hdb", "");
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->disc_present);
}

TEST_F(Monitor, TheRebootMarkerRebootsOnceAndOnlyAsAFile) {
    write("/orvela/reboot.now", "anything");
    boot::monitor_pass();
    EXPECT_FALSE(exists("/orvela/reboot.now"));
    // The second pass finds no marker, so the list compared below must still hold a single
    // shutdown.
    boot::monitor_pass();
    EXPECT_EQ(runs(), (std::vector<std::string>{"/sbin/shutdown -r now"}));
    // A directory or a link of that name reboots nothing.
    ASSERT_EQ(platform::file_mkdir("/orvela/reboot.now"), 0);
    boot::monitor_pass();
    platform::file_rmdir("/orvela/reboot.now");
    write("/orvela/elsewhere", "");
    // Both ends go through host(), so the link resolves inside the temporary root. The target's
    // survival, checked at the end, shows that the link was not followed for deletion.
    ASSERT_EQ(symlink(host("/orvela/elsewhere").c_str(), host("/orvela/reboot.now").c_str()), 0);
    boot::monitor_pass();
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_TRUE(exists("/orvela/elsewhere"));
}

TEST_F(Monitor, AnArchiveStillHeldOpenWaitsForItsWriter) {
    write("/orvela/orvela.tar.gz", "archive");
    // The test itself plays the writer: this descriptor alone makes file_held_open answer 1. After
    // close it answers 0, and a missing file gives -1.
    const int writer = open(host("/orvela/orvela.tar.gz").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(platform::file_held_open("/orvela/orvela.tar.gz"), 1);
    boot::monitor_pass();
    EXPECT_TRUE(runs().empty());
    close(writer);
    EXPECT_EQ(platform::file_held_open("/orvela/orvela.tar.gz"), 0);
    EXPECT_EQ(platform::file_held_open("/orvela/none.tar.gz"), -1);
    boot::monitor_pass();
    // Comparing whole vectors also fixes the order: mpg321 is stopped before the reboot is asked
    // for.
    const std::vector<std::string> expected = {"/usr/bin/killall mpg321", "/sbin/shutdown -r now"};
    EXPECT_EQ(runs(), expected);
    platform::file_unlink("/orvela/orvela.tar.gz");
}

TEST_F(Monitor, TheSettingsFileCountsWhenItsTimeDiffersEitherWay) {
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->settings_changed); // the program's own save
    set_mtime("/orvela/ovos.ini", 1000000000);    // a copy that keeps an older date
    boot::monitor_pass();
    EXPECT_TRUE(shared_state->settings_changed);
    EXPECT_TRUE(shared_state->restart_requested);
    clear_flags();
    // Loading takes the file's present time as the known one. The next pass therefore stays quiet
    // although the date is still the old one.
    settings::settings_load();
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->settings_changed);
    // A time 100 seconds ahead covers the other direction, a file newer than the recorded time.
    set_mtime("/orvela/ovos.ini", time(nullptr) + 100);
    boot::monitor_pass();
    EXPECT_TRUE(shared_state->settings_changed);
}

TEST_F(Monitor, TouchingThePlayingScriptRestartsTheShowOnce) {
    write("/orvela/show.txt", "a.jpg\n");
    boot::set_script_path("/orvela/show.txt");
    // The first pass after the script is set raises nothing; a restart needs a time that differs
    // from the one already known.
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->restart_requested);
    set_mtime("/orvela/show.txt", 1000000000); // older counts too
    boot::monitor_pass();
    EXPECT_TRUE(shared_state->restart_requested);
    EXPECT_FALSE(shared_state->settings_changed);
    // Only the flag is reset, not the file time. That the next pass leaves it at 0 shows the pass
    // before had taken over the new time.
    shared_state->restart_requested = 0;
    boot::monitor_pass();
    EXPECT_FALSE(shared_state->restart_requested);
    // This is later than the previous 1000000000 but still far in the past, so the comparison is
    // with the last time seen and not with the clock.
    set_mtime("/orvela/show.txt", 1100000000);
    boot::monitor_pass();
    EXPECT_TRUE(shared_state->restart_requested);
}

TEST_F(Monitor, APasswordReachesBothProgramsOnlyOnTheirInput) {
    write("/orvela/password.txt", "  secret other\nsecond line\n");
    boot::monitor_pass();
    EXPECT_FALSE(exists("/orvela/password.txt"));
    // The word stands only after "<<<", so it was not in the arguments, where a process list would
    // show it. smbpasswd gets it twice because it asks for the new password and its repetition.
    // "other" and the second line are dropped.
    const std::vector<std::string> expected = {"/usr/bin/passwd ov --stdin <<< secret",
                                               "/usr/bin/smbpasswd -s ov <<< secret <<< secret"};
    EXPECT_EQ(runs(), expected);
}

TEST_F(Monitor, PasswordFilesWithoutAWordOrOfOddShapesSetNothing) {
    // Blank, tab, 0x01, carriage return and newline are all at most 0x20, so the file holds no
    // word.
    write("/orvela/password.txt", " \t \x01\r\n");
    boot::monitor_pass();
    EXPECT_FALSE(exists("/orvela/password.txt")); // used once all the same
    ASSERT_EQ(platform::file_mkdir("/orvela/password.txt"), 0);
    boot::monitor_pass();
    EXPECT_TRUE(exists("/orvela/password.txt"));
    EXPECT_TRUE(runs().empty());
    platform::file_rmdir("/orvela/password.txt");
    // Ten thousand characters: the first 511 count.
    write("/orvela/password.txt", std::string(10000, 'p'));
    boot::monitor_pass();
    // An assertion and not an expectation, since runs()[0] below needs an entry to exist.
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[0], "/usr/bin/passwd ov --stdin <<< " + std::string(511, 'p'));
}

// A word starts at the first byte from 0x21 to 0x7F and ends before the next byte outside that
// range. Without such a byte the result is "" with length 0.
TEST(PasswordWord, FirstWordBetweenBytesOfAtMostBlank) {
    struct Case {
        const char* line;
        const char* word;
    };
    const Case cases[] = {
        {"  secret other", "secret"},
        {"\x01\x02word\x03rest", "word"},
        {"\xC3\xA9t\xC3\xA9", "t"}, // bytes from 0x80 up end a word
        {"tab\there", "tab"},
        {"del\x7fkept", "del\x7fkept"}, // 0x7F is above 0x20
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        const int n = boot::password_word(c.line, out, sizeof out);
        EXPECT_STREQ(out, c.word) << c.line;
        EXPECT_EQ(n, static_cast<int>(strlen(c.word)));
    }
    // Four bytes hold three characters and the terminating zero. The result is the stored length,
    // 3, and not the 6 of the full word.
    char small[4];
    EXPECT_EQ(boot::password_word("abcdef", small, sizeof small), 3);
    EXPECT_STREQ(small, "abc");
}

} // namespace
