// The simulator's infrared daemon under Xvfb: keys pressed on the X keyboard (XTEST)
// come out of ROOT/dev/lircd as report lines, a held key with counting repeats.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string SIMLIRCD = std::string(ORVELA_TOOLS_DIR) + "/simlircd/simlircd";
// Bounds a wait for the daemon; only a daemon that never answers reaches it.
constexpr int DEADLINE_MS = 60000;
// Down, a button no step below presses: its report shows that every report of the
// keys before it has come.
constexpr std::string_view FENCE = " x_down simulator";

pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* fa = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], fa, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int wait_exit(pid_t pid) {
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

class SimLircd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(fs::exists(SIMLIRCD)) << SIMLIRCD;
        char tmpl[] = "/tmp/orvela-simlircd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 3);
        xvfb_ = spawn(
            {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
            &fa);
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        ASSERT_GT(xvfb_, 0);
        // The number comes with a newline, maybe in a second write: read up to it, or
        // closing the pipe early would end the server.
        std::string num;
        while (num.find('\n') == std::string::npos) {
            pollfd pf{p[0], POLLIN, 0};
            char c[16];
            ssize_t n = poll(&pf, 1, 10000) == 1 ? read(p[0], c, sizeof c) : -1;
            if (n <= 0) break;
            num.append(c, static_cast<size_t>(n));
        }
        close(p[0]);
        ASSERT_NE(num.find('\n'), std::string::npos) << "Xvfb gave no display number";
        display_ = ":" + std::to_string(atoi(num.c_str()));
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("ORVELA_ROOT", root_.c_str(), 1);
        dpy_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(dpy_, nullptr) << display_;
    }
    void TearDown() override {
        if (daemon_pid() > 0) kill(daemon_pid(), SIGTERM);
        for (int i = 0; i < 100 && fs::exists(root_ + "/var/run/lircd.pid"); ++i)
            std::this_thread::sleep_for(20ms);
        if (dpy_) XCloseDisplay(dpy_);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            wait_exit(xvfb_);
        }
        unsetenv("ORVELA_ROOT");
        if (!root_.empty()) fs::remove_all(root_);
    }
    pid_t daemon_pid() const {
        std::ifstream f(root_ + "/var/run/lircd.pid");
        int pid = 0;
        f >> pid;
        return pid;
    }
    int connect_socket() const {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s/dev/lircd", root_.c_str());
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down, 0);
        XSync(dpy_, False);
    }
    // Reads whole lines until one ends with end, or for at most timeout_ms; the lines read.
    static std::vector<std::string> read_until(int fd, std::string_view end,
                                               int timeout_ms = DEADLINE_MS) {
        std::string buf;
        std::vector<std::string> lines;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (lines.empty() || !lines.back().ends_with(end)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pf{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&pf, 1, static_cast<int>(left.count())) != 1) break;
            char chunk[512];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<size_t>(n));
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1))
                lines.push_back(buf.substr(0, nl));
        }
        return lines;
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }

    std::string root_, display_;
    pid_t xvfb_ = -1;
    Display* dpy_ = nullptr;
};

TEST_F(SimLircd, KeyboardBecomesReportLines) {
    // Like lircd it returns once it serves, running on in the background.
    ASSERT_EQ(wait_exit(spawn({SIMLIRCD})), 0);
    int s = connect_socket();
    ASSERT_GE(s, 0);
    ASSERT_GT(daemon_pid(), 0);
    // Reports go to the clients the daemon has taken in: pause until one comes shows it
    // has us, and the fence after it that no report of those presses is still to come.
    std::vector<std::string> lines;
    for (int i = 0; i < DEADLINE_MS / 1000 && lines.empty(); ++i) {
        tap(XK_space);
        lines = read_until(s, " 1_pause simulator", 1000);
    }
    ASSERT_FALSE(lines.empty()) << "the daemon never reported";
    tap(XK_Down);
    ASSERT_TRUE(read_until(s, FENCE).back().ends_with(FENCE)) << "no report of down";

    tap(XK_Return);
    // Up is held until it has repeated.
    key(XK_Up, true);
    lines = read_until(s, " 01 w_up simulator");
    key(XK_Up, false);
    tap(XK_3);
    tap(XK_a); // not a button
    tap(XK_Down);
    for (const std::string& l : read_until(s, FENCE)) lines.push_back(l);
    ASSERT_GE(lines.size(), 5u);
    ASSERT_TRUE(lines.back().ends_with(FENCE)) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines.front(), "0000000000000005 00 s_select simulator");
    EXPECT_EQ(lines[1], "0000000000000001 00 w_up simulator");
    EXPECT_EQ(lines.back(), "0000000000000007 00 3_aux simulator") << "and nothing for a";
    // The held key repeats with counts 01, 02, ... and nothing else comes between.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        char want[64];
        snprintf(want, sizeof want, "0000000000000001 %02zx w_up simulator", i - 1);
        EXPECT_EQ(lines[i], want);
    }

    // A second start finds it serving and leaves it alone: this client still has it.
    ASSERT_EQ(wait_exit(spawn({SIMLIRCD})), 0);
    tap(XK_space);
    tap(XK_Down);
    lines = read_until(s, FENCE);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0000000000000006 00 1_pause simulator");
    close(s);

    kill(daemon_pid(), SIGTERM);
    for (int i = 0; i < 250 && fs::exists(root_ + "/dev/lircd"); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(root_ + "/dev/lircd"));
}

TEST_F(SimLircd, TheFrameImageScriptRunsTheHelperItIsGiven) {
    const std::string script = std::string(ORVELA_SOURCE_DIR) + "/sim/image/usr/local/sbin/lircd";
    unsetenv("ORVELA_SIMLIRCD");
    EXPECT_NE(wait_exit(spawn({script})), 0);
    EXPECT_FALSE(fs::exists(root_ + "/dev/lircd"));
    setenv("ORVELA_SIMLIRCD", SIMLIRCD.c_str(), 1);
    EXPECT_EQ(wait_exit(spawn({script})), 0);
    unsetenv("ORVELA_SIMLIRCD");
    int s = connect_socket();
    EXPECT_GE(s, 0);
    if (s >= 0) close(s);
}

} // namespace
