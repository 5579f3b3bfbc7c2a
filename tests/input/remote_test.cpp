#include "input/remote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/shared_state.h"
#include "input/controller.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/unixsock.h"
#include "support/temp_root.h"

namespace {

using namespace input;
using frame::shared_state;
using namespace std::chrono_literals;

// One report line as the daemon writes it.
std::string report(const char* count, const char* name, const char* remote = "frame") {
    return std::string("0000000000000001 ") + count + " " + name + " " + remote + "\n";
}

std::string drain() {
    std::string s;
    while (int k = key_get()) s += static_cast<char>(k);
    return s;
}

// Polls cond every 10 ms for at most half a minute; the limit only keeps a broken client
// from hanging the suite, and holds for a sanitizer build on a loaded machine.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

std::vector<std::string> port_log(const std::string& root) {
    std::ifstream f(root + "/var/log/port.log");
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
        if (l.rfind("init ", 0) != 0) out.push_back(l); // detection toggles the init line
    return out;
}

// A frame root whose /dev/lircd is served by the test, and a client that a helper thread
// pumps the way ir_thread does.
class Remote : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        unsetenv("DISPLAY");
        ASSERT_EQ(platform::file_mkdirs("/dev"), 0);
        shared_state->keys_disabled = 0;
        shared_state->hw_type = frame::HW_NONE;
        key_flush();
        listen_daemon();
    }
    void TearDown() override {
        stop_ = true;
        if (pump_.joinable()) pump_.join();
        conn_.reset();
        listen_.reset();
        if (shared_state->hw_type != frame::HW_NONE) platform::port_close(&the_port);
        shared_state->hw_type = frame::HW_NONE;
        shared_state->keys_disabled = 0;
        unsetenv("ORVELA_SIM");
        TempRoot::TearDown();
    }
    void listen_daemon() {
        listen_.reset(platform::unix_listen("/dev/lircd"));
        ASSERT_TRUE(listen_.ok());
    }
    // The daemon goes away: its connection and its socket.
    void daemon_down() {
        conn_.reset();
        listen_.reset();
        platform::file_unlink("/dev/lircd");
    }
    void accept_client() {
        conn_.reset(platform::unix_accept(listen_.get(), 5000));
        ASSERT_TRUE(conn_.ok());
    }
    // Connects the client, accepts it and starts pumping.
    void start() {
        ASSERT_EQ(ir_connect(&client_), 0);
        accept_client();
        pump_ = std::thread([this] {
            while (!stop_) ir_poll(&client_, 50);
        });
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(platform::sock_write_all(conn_.get(), bytes.data(), bytes.size()),
                  static_cast<long>(bytes.size()));
    }
    // Sends bytes and waits until the client has taken lines more complete lines.
    void send_lines(const std::string& bytes, int lines) {
        int before = client_.lines;
        send(bytes);
        ASSERT_TRUE(eventually([&] { return client_.lines >= before + lines; }))
            << "client took " << client_.lines - before << " of " << lines << " lines";
    }
    void setup_port(const char* sim) {
        setenv("ORVELA_SIM", sim, 1);
        ASSERT_EQ(port_setup(), 0);
    }

    platform::Fd listen_, conn_;
    IrClient client_;
    std::thread pump_;
    std::atomic<bool> stop_{false};
};

TEST_F(Remote, OnlyTheFirstReportOfAPressGivesAKey) {
    start();
    struct Case {
        const char* count;
        bool key;
    };
    const Case cases[] = {
        {"00", true},  {"0", true},   {"0000", true}, {"01", false}, {"09", false},
        {"0a", false}, {"0A", false}, {"1f", false},  {"10", false}, {"ff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        send_lines(report(c.count, "w_up") + report("00", "x_down"), 2);
        EXPECT_EQ(drain(), c.key ? "xw" : "x");
    }
}

TEST_F(Remote, AHeldButtonIsOneKey) {
    start();
    std::string held;
    for (const char* n : {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0a", "0b",
                          "0c", "0d", "0e", "0f", "10", "1f"})
        held += report(n, "w_up");
    send_lines(held, 18);
    EXPECT_EQ(drain(), "w");
}

TEST_F(Remote, MalformedReportsGiveNothingAndSpoilNoGoodOneAfter) {
    start();
    const std::string bad[] = {
        "",
        "garbage",
        "0000000000000001 00  frame",           // empty button name
        "0000000000000001 00 ",                 // nothing after the count
        "0000000000000001 zz w_up frame",       // count not hexadecimal
        "0000000000000001 -1 w_up frame",       //
        "0000000000000001 0x0 w_up frame",      //
        "0000000000000001  00 w_up frame",      // empty count
        "0000000000000001 w_up frame",          // no count at all
        "0000000000000001 00 w_up",             // no remote
        "0000000000000001 00 w_up frame extra", // a field too many
        "0000000000000001 00 w_up frame ",      //
        "zzzz 00 w_up frame",                   // code not hexadecimal
        " 00 w_up frame",                       // empty code
        "0000000000000001\t00\tw_up\tframe",    // other blanks
        std::string("0000000000000001 00 w_\0p frame", 30),
        "\x01\x02\xff 00 w_up frame",
        "0000000000000001 00 \x80w_up frame", // not a key code
        "0000000000000001 00 w_up frame\r",
        "BEGIN",
        "SIGHUP",
        "END", // the daemon's own broadcast
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(testing::PrintToString(b));
        send_lines(b + "\n" + report("00", "x_down"), 2);
        EXPECT_EQ(drain(), "x");
    }
}

TEST_F(Remote, BinaryGarbageGivesNoKey) {
    start();
    std::string junk;
    uint32_t seed = 12345;
    for (int i = 0; i < 8192; ++i) {
        seed = seed * 1103515245 + 12345;
        junk += static_cast<char>(seed >> 24);
    }
    send(junk + "\n" + report("00", "x_down"));
    ASSERT_TRUE(eventually([] { return key_count() > 0; }));
    EXPECT_EQ(drain(), "x");
}

TEST_F(Remote, ReportsInOneWriteGiveKeysInOrder) {
    start();
    // 111 bytes: more than one read takes, so the second report crosses a read boundary.
    send_lines(report("00", "w_up") + report("00", "x_down") + report("00", "a_left"), 3);
    EXPECT_EQ(drain(), "axw"); // the stack gives the newest first
}

TEST_F(Remote, AReportSplitOverTwoWritesGivesOneKey) {
    start();
    const std::string r = report("00", "s_select");
    for (size_t cut : {size_t{1}, size_t{10}, size_t{17}, size_t{20}, r.size() - 1}) {
        SCOPED_TRACE(cut);
        send(r.substr(0, cut));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(key_count(), 0);
        send_lines(r.substr(cut), 1);
        EXPECT_EQ(drain(), "s");
    }
}

TEST_F(Remote, ALineLongerThanTheBufferIsDroppedWhole) {
    start();
    // Were the client to keep the tail of the long line, it would read as a report.
    std::string longline = std::string(10 * 1024, 'A') + " 00 w_up frame\n";
    send_lines(longline + report("00", "x_down"), 1);
    EXPECT_EQ(drain(), "x");

    // The limit: a line that fits with its newline, and one byte more.
    std::string head = "0000000000000001 00 w_up ";
    std::string fits = head + std::string(REPORT_LINE_MAX - 1 - head.size(), 'r') + "\n";
    std::string over = head + std::string(REPORT_LINE_MAX - head.size(), 'r') + "\n";
    send_lines(fits, 1);
    EXPECT_EQ(drain(), "w");
    send_lines(over + report("00", "x_down"), 1);
    EXPECT_EQ(drain(), "x");
}

TEST_F(Remote, ADaemonThatClosesMidLineIsReconnectedAndItsHalfLineForgotten) {
    start();
    send("0000000000000001 00 w_u");
    std::this_thread::sleep_for(100ms);
    daemon_down();
    ASSERT_TRUE(eventually([&] { return client_.attempts >= 2; })); // tried, refused
    listen_daemon();
    accept_client();
    // Glued to the forgotten half this would make "w_up frame".
    send_lines("p frame\n" + report("00", "s_select"), 2);
    EXPECT_EQ(drain(), "s");
    EXPECT_EQ(client_.connects, 2);
}

TEST_F(Remote, AnAbsentDaemonIsTriedAboutOnceASecond) {
    daemon_down();
    pump_ = std::thread([this] {
        while (!stop_) ir_poll(&client_, 50);
    });
    std::this_thread::sleep_for(3500ms);
    stop_ = true;
    pump_.join();
    // One attempt at once, then one a second: never a burst.
    EXPECT_GE(client_.attempts, 1);
    EXPECT_LE(client_.attempts, 5);
    EXPECT_EQ(client_.connects, 0);
    // It comes back: the next attempt finds it.
    listen_daemon();
    stop_ = false;
    pump_ = std::thread([this] {
        while (!stop_) ir_poll(&client_, 50);
    });
    accept_client();
    send_lines(report("00", "d_right"), 1);
    EXPECT_EQ(drain(), "d");
}

TEST_F(Remote, ASilentDaemonKeepsTheConnection) {
    start();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(client_.attempts, 1);
    EXPECT_EQ(key_count(), 0);
    send_lines(report("00", "s_select"), 1);
    EXPECT_EQ(drain(), "s");
}

TEST_F(Remote, AuxPressesTheControllerButtonBeforeTheNextReport) {
    setup_port("remote:0");
    start();
    send(report("00", "3_aux") + report("00", "s_select"));
    ASSERT_TRUE(eventually([] { return key_count() == 2; }));
    // The pulse, and the pause after it, came before the next report was taken.
    std::vector<std::string> log = port_log(root_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(0, 9), "strobe 1 ");
    EXPECT_EQ(drain(), "s3");
}

TEST_F(Remote, NokeysSilencesEveryReport) {
    setup_port("remote:6");
    shared_state->keys_disabled = 1;
    start();
    send_lines(report("00", "s_select") + report("00", "3_aux") + report("00", "w_up"), 3);
    EXPECT_EQ(key_count(), 0);
    EXPECT_TRUE(port_log(root_).empty()); // the auxiliary button is not pressed either
}

TEST(RemoteReport, KeyIsTheFirstCharacterOfTheButtonName) {
    struct Case {
        const char* line;
        char key;
    };
    const Case cases[] = {
        {"0000000000000001 00 s_select frame", 's'},
        {"0000000000000001 00 1 frame", '1'},
        {"0000000000000001 00 3aux frame", '3'},
        {"0000000000000001 00 q_other frame", 'q'}, // pushed as it is
        {"1 0 w r", 'w'},
        {"0000000000000001 01 s_select frame", 0},
        {"0000000000000001 00  frame", 0},
        // Four fields, no more and no fewer, of which the first two are hexadecimal.
        {"0000000000000001 00 s_select", 0},
        {"0000000000000001 00 s_select ", 0},
        {"0000000000000001 00 s_select frame extra", 0},
        {"000000000000000g 00 s_select frame", 0},
        {"0000000000000001 0x s_select frame", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(report_key(c.line), c.key) << c.line;
}

// ---- the whole input thread on the simulated remote wiring ------------------------

// Runs in a child process of its own, since the input thread never ends: sets up a frame
// root with stand-ins for modprobe and lircd, serves /dev/lircd, starts the input thread
// and checks keys, the auxiliary pulse and a daemon restart. Returns 0 when all held.
int whole_input_thread(bool nokeys) {
    std::string errors;
    auto check = [&](bool ok, const char* what) {
        if (!ok) errors += std::string(what) + "\n";
        return ok;
    };
    char tmpl[] = "/tmp/orvela-inputthread-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string root = tmpl;
    platform::set_frame_root(tmpl);
    setenv("ORVELA_SIM", "remote", 1);
    unsetenv("DISPLAY");
    auto stand_in = [&](const std::string& path, const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path)
            << "#!/bin/sh\necho " << name << " \"$@\" >> \"$ORVELA_ROOT/ran\"\n";
        std::filesystem::permissions(root + path, std::filesystem::perms::owner_all);
    };
    stand_in("/sbin/modprobe", "modprobe");
    stand_in("/usr/local/sbin/lircd", "lircd");
    platform::file_mkdirs("/dev");
    if (nokeys) {
        platform::file_mkdirs("/orvela");
        std::ofstream(root + "/orvela/nokeys") << "";
    }
    platform::Fd listener(platform::unix_listen("/dev/lircd"));
    if (!listener.ok()) return 3;

    input_start();
    platform::Fd conn(platform::unix_accept(listener.get(), 10000));
    if (!check(conn.ok(), "the input thread never connected")) {
        std::fputs(errors.c_str(), stderr);
        return 1;
    }
    std::string ran;
    std::getline(std::ifstream(root + "/ran"), ran, '\0');
    check(ran == "modprobe lirc_sir\nlircd\n", "modprobe and lircd not run as expected");
    check(shared_state->hw_type == frame::HW_REMOTE, "remote hardware not detected");

    std::string reports = report("00", "s_select") + report("00", "3_aux") + report("01", "3_aux");
    platform::sock_write_all(conn.get(), reports.data(), reports.size());
    // The daemon restarts; the client's reconnection shows it has taken all sent before.
    conn.reset();
    conn.reset(platform::unix_accept(listener.get(), 10000));
    check(conn.ok(), "no reconnection after the daemon closed");
    std::string after = report("00", "w_up");
    platform::sock_write_all(conn.get(), after.data(), after.size());

    std::vector<std::string> log;
    if (nokeys) {
        conn.reset();
        platform::Fd again(platform::unix_accept(listener.get(), 10000));
        check(again.ok(), "no second reconnection");
        check(key_count() == 0, "a key came through despite nokeys");
        check(port_log(root).empty(), "the auxiliary button was pressed despite nokeys");
    } else {
        check(eventually([] { return key_count() == 3; }), "not three keys");
        check(drain() == "w3s", "keys not s, 3, w");
        log = port_log(root);
        check(log.size() == 1 && log[0].rfind("strobe 1 ", 0) == 0, "no single strobe pulse");
    }
    std::filesystem::remove_all(root);
    std::fputs(errors.c_str(), stderr);
    return errors.empty() ? 0 : 1;
}

TEST(InputThreadDeathTest, RemoteStartUpThroughIrThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(whole_input_thread(false)), testing::ExitedWithCode(0), "");
}

TEST(InputThreadDeathTest, NokeysSilencesTheRemote) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(whole_input_thread(true)), testing::ExitedWithCode(0), "");
}

} // namespace
