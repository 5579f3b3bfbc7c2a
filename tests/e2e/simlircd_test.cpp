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
    // Reads whole lines until none came for quiet_ms.
    static std::vector<std::string> read_lines(int fd, int quiet_ms) {
        std::string buf;
        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, quiet_ms) != 1) break;
            char chunk[512];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<size_t>(n));
        }
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t nl; (nl = buf.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(buf.substr(at, nl - at));
        return lines;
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
    // Reports go to the clients the daemon has taken in; a first press shows it has us.
    std::vector<std::string> lines;
    for (int i = 0; i < 50 && lines.empty(); ++i) {
        key(XK_space, true);
        key(XK_space, false);
        lines = read_lines(s, 100);
    }
    ASSERT_FALSE(lines.empty()) << "the daemon never reported";
    read_lines(s, 300);

    key(XK_Return, true);
    key(XK_Return, false);
    key(XK_Up, true);
    std::this_thread::sleep_for(600ms);
    key(XK_Up, false);
    key(XK_3, true);
    key(XK_3, false);
    key(XK_a, true); // not a button
    key(XK_a, false);
    lines = read_lines(s, 500);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "0000000000000005 00 s_select simulator");
    EXPECT_EQ(lines[1], "0000000000000001 00 w_up simulator");
    EXPECT_EQ(lines.back(), "0000000000000007 00 3_aux simulator");
    // The held key repeats with counts 01, 02, ... and nothing else comes between.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        char want[64];
        snprintf(want, sizeof want, "0000000000000001 %02zx w_up simulator", i - 1);
        EXPECT_EQ(lines[i], want);
    }
    EXPECT_GE(lines.size(), 5u) << "no repeat while Up was held";

    // A second start finds it serving and leaves it alone.
    ASSERT_EQ(wait_exit(spawn({SIMLIRCD})), 0);
    key(XK_space, true);
    key(XK_space, false);
    lines = read_lines(s, 300);
    ASSERT_EQ(lines.size(), 1u);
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
