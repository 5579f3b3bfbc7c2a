// The client against the real infrared daemon, run without hardware: lircd serves a
// socket under the test's root and irsend makes it report simulated presses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/shared_state.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "input/remote.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/runner.h"
#include "support/temp_root.h"

namespace {

using namespace input;
using frame::shared_state;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* HOST_LIRCD = "/usr/sbin/lircd";
constexpr const char* HOST_IRSEND = "/usr/bin/irsend";

// Button names begin with the key codes they stand for.
constexpr const char* LIRCD_CONF = R"(begin remote
  name  frame
  bits  16
  eps   30
  aeps  100
  one   0 0
  zero  0 0
  gap   100000
  begin codes
    w_up       0x0001
    x_down     0x0002
    a_left     0x0003
    d_right    0x0004
    s_select   0x0005
    1_pause    0x0006
    3_aux      0x0007
  end codes
end remote
)";

// Polls cond every 10 ms for at most half a minute; the limit only keeps a broken client
// from hanging the suite, and holds for a sanitizer build on a loaded machine.
bool eventually(const std::function<bool()>& cond) {
    // 3000 rounds of 10 ms make the 30 s limit; the condition is tested once more after the last
    // sleep.
    for (int i = 0; i < 3000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

std::string drain() {
    std::string s;
    while (int k = key_get()) s += static_cast<char>(k);
    return s;
}

// Runs a real lircd, with its socket, pid file and logs inside the temporary root, and a client
// pumped by a helper thread. Tests call start_client once the daemon is up, inject presses with
// simulate, and watch the key stack and the port log for the result.
class Lircd : public testroot::TempRoot {
  protected:
    void SetUp() override {
        // Skipping before TempRoot::SetUp leaves root_ empty, which is how TearDown, still run by
        // GoogleTest after a skip, knows there is nothing to undo.
        if (!fs::exists(HOST_LIRCD) || !fs::exists(HOST_IRSEND))
            GTEST_SKIP() << "lircd or irsend is not installed";
        TempRoot::SetUp();
        unsetenv("DISPLAY");
        // The host's programs, reached from the frame root like every program.
        for (const char* p : {HOST_LIRCD, HOST_IRSEND}) {
            fs::create_directories(fs::path(root_ + p).parent_path());
            fs::create_symlink(p, root_ + p);
        }
        fs::create_directories(root_ + "/dev");
        fs::create_directories(root_ + "/var/run");
        fs::create_directories(root_ + "/var/log");
        fs::create_directories(root_ + "/etc");
        write("/etc/lircd.conf", LIRCD_CONF);
        socket_ = root_ + "/dev/lircd";
        key_flush();
        shared_state->keys_disabled = 0;
        setenv("ORVELA_SIM", "remote:0", 1);
        ASSERT_EQ(port_setup(), 0);
        // Without this, the init line entries would be counted by pulses(), and the test that
        // expects exactly one entry would fail.
        fs::remove(root_ + "/var/log/port.log"); // detection toggles the init line
        start_daemon();
    }
    void TearDown() override {
        if (root_.empty()) return;
        stop_ = true;
        // The pump thread uses both the client and the port, so it has to end before the daemon is
        // stopped and the port closed. It is not joinable when a test never got as far as
        // start_client.
        if (pump_.joinable()) pump_.join();
        platform::child_quit(&daemon_);
        platform::port_close(&the_port);
        shared_state->hw_type = frame::HW_NONE;
        unsetenv("ORVELA_SIM");
        TempRoot::TearDown();
    }
    void start_daemon() {
        // These strings are named locals because argv holds only pointers into them, which must
        // stay valid until run_start has returned.
        std::string output = "--output=" + socket_;
        std::string pidfile = "--pidfile=" + root_ + "/var/run/lircd.pid";
        std::string logfile = "--logfile=" + root_ + "/var/log/lircd.log";
        std::string conf = root_ + "/etc/lircd.conf";
        // With --nodaemon lircd stays in the foreground, so daemon_ refers to the server itself
        // and child_quit can end it. irsend's SIMULATE needs --allow-simulate, and the default
        // driver on /dev/null needs no receiver.
        const char* argv[] = {"lircd",
                              "--nodaemon",
                              "--allow-simulate",
                              "--driver=default",
                              "--device=/dev/null",
                              output.c_str(),
                              pidfile.c_str(),
                              logfile.c_str(),
                              conf.c_str()};
        platform::RunSpec req;
        req.program = HOST_LIRCD;
        req.argv = argv;
        ASSERT_EQ(platform::run_start(req, &daemon_), 0);
        // The process is started before its socket exists, so a client connecting at once could be
        // refused.
        ASSERT_TRUE(eventually([this] { return fs::exists(socket_); })) << "lircd has no socket";
    }
    void start_client() {
        // The first connection is made here, before the pump starts, so a later reconnection by
        // ir_poll brings connects to 2.
        ASSERT_EQ(ir_connect(&client_), 0);
        pump_ = std::thread([this] {
            while (!stop_) ir_poll(&client_, 50);
        });
    }
    // irsend SIMULATE "0000000000000005 00 s_select frame"
    void simulate(const char* code, const char* count, const char* name) {
        // Fifteen zeros and the one-digit code give the 16 hexadecimal digits of a report: code 5
        // becomes 0000000000000005.
        std::string line =
            std::string("000000000000000") + code + " " + count + " " + name + " frame";
        const char* argv[] = {"irsend", "-d", socket_.c_str(), "SIMULATE", line.c_str()};
        platform::RunSpec req;
        req.program = HOST_IRSEND;
        req.argv = argv;
        ASSERT_EQ(platform::run_wait(req), 0) << line;
    }
    std::vector<std::string> pulses() const {
        std::ifstream f(root_ + "/var/log/port.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }

    std::string socket_;
    platform::Child daemon_;
    IrClient client_;
    std::thread pump_;
    // Set by the test's thread and read by the pump, hence atomic; the pump looks at it again
    // after each ir_poll call.
    std::atomic<bool> stop_{false};
};

TEST_F(Lircd, PressesHoldsAndAuxReachTheKeyStack) {
    start_client();
    simulate("5", "00", "s_select");
    ASSERT_TRUE(eventually([] { return key_count() == 1; }));
    EXPECT_EQ(drain(), "s");

    // A held button: one key however long it repeats, hexadecimal counts included.
    for (const char* count : {"00", "01", "02", "09", "0a", "0f", "10", "1f"})
        simulate("1", count, "w_up");
    // A different button sent last marks the end of the repeats: reports arrive in order, so once
    // x is on the stack every w_up report has been handled, and a repeat wrongly taken as a press
    // would show as an extra w.
    simulate("2", "00", "x_down");
    ASSERT_TRUE(eventually([] { return key_count() == 2; }));
    EXPECT_EQ(drain(), "xw");

    simulate("7", "00", "3_aux");
    // Waits for the log rather than the key, because the pulse is what takes time here.
    ASSERT_TRUE(eventually([this] { return !pulses().empty(); }));
    EXPECT_EQ(drain(), "3");
    std::vector<std::string> log = pulses();
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 is a prefix test; the rest of the entry is the measured hold time,
    // which varies.
    EXPECT_EQ(log[0].rfind("strobe 1 ", 0), 0u) << log[0];
}

TEST_F(Lircd, TheClientComesBackAfterTheDaemonRestarts) {
    start_client();
    simulate("3", "00", "a_left");
    ASSERT_TRUE(eventually([] { return key_count() == 1; }));
    platform::child_quit(&daemon_);
    // A leftover socket file would satisfy the wait in start_daemon before the new daemon was
    // listening.
    fs::remove(socket_);
    start_daemon();
    // lircd sends a report only to clients connected at that moment, so the next press has to wait
    // for the reconnection.
    ASSERT_TRUE(eventually([this] { return client_.connects == 2; }));
    simulate("4", "00", "d_right");
    // The a from before the restart was never drained, so the count reaches 2 and the order shows
    // that the earlier key survived.
    ASSERT_TRUE(eventually([] { return key_count() == 2; }));
    EXPECT_EQ(drain(), "da");
}

} // namespace
