// The infrared remote, seen from outside: the real program on remote hardware, the test
// playing lircd on ROOT/dev/lircd. The boot's test pattern makes every key visible: it
// starts at red and each right or left press steps it, so the pattern on screen counts
// exactly the keys that got through.
#include "harness.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using e2e::Frame;
using e2e::FrameConfig;
using e2e::Shot;

constexpr uint32_t PATTERN_COLOUR[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF};

// How long a key that should not count is watched for: the frame has read the report
// by then (lircd_read_all), and takes a key within a few polls.
constexpr int NO_KEY_WINDOW_MS = 1500;

// Which solid pattern (0-4) the screen shows, or -1.
int solid_pattern(const Shot& s) {
    if (s.width == 0) return -1;
    for (int i = 0; i < 5; ++i) {
        bool all = true;
        for (int y = 0; y < s.height && all; y += 37)
            for (int x = 0; x < s.width && all; x += 41) all = s.at(x, y) == PATTERN_COLOUR[i];
        if (all) return i;
    }
    return -1;
}

// White ink on the version line's row (y 128-159 on 1024x768): the boot has reached the
// moment where it takes the up button.
bool version_line_shown(const Shot& s) {
    for (int y = 128; y < 160; ++y)
        for (int x = 0; x < 300; ++x)
            if (s.at(x, y) == 0xFFFFFF) return true;
    return false;
}

std::string port_log(const Frame& f) {
    std::ifstream in(f.host("/var/log/port.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Remote : public ::testing::Test {
  protected:
    // Boots on remote hardware with the test as the daemon, up to the test pattern.
    void boot_to_pattern(const char* sim) {
        f_ = std::make_unique<Frame>(FrameConfig{1024, 768, 24, sim});
        ASSERT_TRUE(f_->ready()) << f_->error();
        ASSERT_TRUE(f_->lircd_listen());
        ASSERT_TRUE(f_->start()) << f_->error();
        ASSERT_TRUE(f_->wait_until([&] { return f_->lircd_clients() > 0; })) << f_->error();
        Shot s;
        ASSERT_TRUE(f_->wait_screen(version_line_shown, &s)) << f_->error();
        ASSERT_EQ(f_->remote_press("w_up"), 1);
        expect_pattern(0);
    }
    void expect_pattern(int n) {
        Shot s;
        ASSERT_TRUE(f_->wait_screen([n](const Shot& shot) { return solid_pattern(shot) == n; }, &s))
            << "wanted pattern " << n << ", the screen shows " << solid_pattern(s) << ". "
            << f_->error() << e2e::kept(s);
    }
    // The frame has read everything sent, and the pattern stays n: no key more got through.
    void expect_pattern_stays(int n) {
        ASSERT_TRUE(f_->wait_until([&] { return f_->lircd_read_all(); }))
            << "the frame never read the reports";
        Shot s;
        EXPECT_TRUE(f_->screen_holds_for([n](const Shot& shot) { return solid_pattern(shot) == n; },
                                         &s, NO_KEY_WINDOW_MS))
            << "pattern " << n << " became " << solid_pattern(s) << ". " << f_->error()
            << e2e::kept(s);
    }
    std::unique_ptr<Frame> f_;
};

TEST_F(Remote, OnlyTheFirstReportOfAPressIsAKey) {
    ASSERT_NO_FATAL_FAILURE(boot_to_pattern("remote"));
    f_->remote_press("d_right", 0);
    expect_pattern(1);
    // A held button: repeat counts that are no first report, in hexadecimal.
    for (int repeat : {0x01, 0x02, 0x09, 0x0a, 0x1f}) f_->remote_press("d_right", repeat);
    f_->remote_press("d_right", 0);
    expect_pattern(2); // had any repeat counted, the pattern would go past 2
    expect_pattern_stays(2);
}

TEST_F(Remote, ReportsAreSplitIntoLinesWhateverTheReadsHold) {
    ASSERT_NO_FATAL_FAILURE(boot_to_pattern("remote"));
    // Two reports in one write: two keys, in order.
    f_->remote_send("0000000000000001 00 d_right frame\n0000000000000001 00 d_right frame\n");
    expect_pattern(2);
    // One report in two writes, the first read before the second is sent: one key once
    // its rest arrives.
    f_->remote_send("0000000000000001 00 a_le");
    ASSERT_TRUE(f_->wait_until([&] { return f_->lircd_read_all(); }))
        << "the frame never read the first half";
    f_->remote_send("ft frame\n");
    expect_pattern(1);
    // Garbage and malformed reports give nothing; the good report after them still counts.
    f_->remote_send(std::string("\x01\x02\xff garbage\n", 13));
    f_->remote_send("0000000000000001 zz d_right frame\n0000000000000001 00  frame\n");
    f_->remote_send(std::string(10000, 'd') + "\n");
    f_->remote_send("0000000000000001 00 d_right frame\n");
    expect_pattern(2);
    expect_pattern_stays(2);
}

TEST_F(Remote, AReportAfterTheDaemonRestartsIsDelivered) {
    ASSERT_NO_FATAL_FAILURE(boot_to_pattern("remote"));
    f_->lircd_stop();
    // The daemon stays away for longer than the client waits between attempts to connect,
    // and the frame runs on meanwhile.
    ASSERT_TRUE(f_->holds_for([&] { return f_->running(); }, 1500)) << f_->error();
    auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(f_->lircd_listen());
    ASSERT_TRUE(f_->wait_until([&] { return f_->lircd_clients() > 0; })) << f_->error();
    f_->remote_press("d_right");
    expect_pattern(1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - restarted)
                  .count();
    RecordProperty("restart_to_key_ms", static_cast<int>(ms)); // a figure, not a limit
}

TEST_F(Remote, AuxButtonPressesTheControllersAuxiliaryLine) {
    struct Case {
        const char* sim;
        const char* line; // the pulse the auxiliary button drives
    };
    for (const Case& c : {Case{"remote:6", "data0 0 "}, Case{"remote:2", "strobe 1 "}}) {
        SCOPED_TRACE(c.sim);
        ASSERT_NO_FATAL_FAILURE(boot_to_pattern(c.sim));
        f_->remote_press("3_aux");
        ASSERT_TRUE(f_->wait_until([&] { return port_log(*f_).find(c.line) != std::string::npos; }))
            << port_log(*f_);
        // The key itself reaches the screen, which ignores it; the next one still counts.
        f_->remote_press("d_right");
        expect_pattern(1);
        f_.reset();
    }
}

TEST(RemoteNoKeys, MarkerFileSilencesTheRemote) {
    Frame f(FrameConfig{1024, 768, 24, "remote"});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/nokeys", ""));
    ASSERT_TRUE(f.lircd_listen());
    ASSERT_TRUE(f.start()) << f.error();
    ASSERT_TRUE(f.wait_until([&] { return f.lircd_clients() > 0; })) << f.error();
    Shot s;
    ASSERT_TRUE(f.wait_screen(version_line_shown, &s)) << f.error();
    f.remote_press("w_up");
    f.remote_press("3_aux");
    ASSERT_TRUE(f.wait_until([&] { return f.lircd_read_all(); })) << "the reports were never read";
    // Past the boot's moment for the up button, which an up taken would have held on the
    // test pattern.
    ASSERT_TRUE(f.wait_screen(
        [](const Shot& shot) {
            return e2e::has_text(shot, 0, 6 * e2e::LINE, "* Clearing cache.", e2e::WHITE);
        },
        &s))
        << "the boot did not go on. " << f.error() << e2e::kept(s);
    EXPECT_EQ(solid_pattern(f.grab()), -1) << "a key got through";
    EXPECT_EQ(port_log(f).find("data0"), std::string::npos) << port_log(f);
    EXPECT_EQ(port_log(f).find("strobe"), std::string::npos) << port_log(f);
}

} // namespace
