// The x11 backend's rows asked for at once (a transition's first frame) reach the X server
// without the refresher's wait for the rest of a burst. The burst wait is made an hour
// here, so only video_show_now can bring the rows to the server within the test. And
// video_settle waits until the server has what was touched before it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/video.h"

namespace {

using namespace std::chrono_literals;

// An Xvfb of its own on a display it picks itself, stopped at the end; run as another
// user when one is given (root only).
class OwnXvfb {
  public:
    explicit OwnXvfb(const passwd* as = nullptr) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (as &&
                (setgroups(0, nullptr) != 0 || setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0))
                _exit(126);
            // A test process that dies (an X error ends it) takes its server along.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        size_t got = 0;
        // The server writes its display number once it listens.
        while (got < sizeof buf - 1) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0 || memchr(buf, '\n', got + static_cast<size_t>(n))) {
                got += n > 0 ? static_cast<size_t>(n) : 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        close(fds[0]);
        if (got > 0) display_ = ":" + std::string(buf, strcspn(buf, "\n"));
    }
    ~OwnXvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The root window's pixel as the server has it, 0xRRGGBB.
uint32_t server_pixel(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFF;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
}

// The x11 backend opened on a server, 24 bits deep, with a display of the test's own to
// read the server's pixels back; closed again, with the batch wait as it was, at the end.
struct ShownOn {
    explicit ShownOn(const OwnXvfb& server) {
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("ORVELA_VIDEO", "x11", 1);
        const char* why_not = nullptr;
        if (platform::video_open(0, 0, &surface, &why_not) != 0) {
            why = why_not ? why_not : "video_open failed";
            return;
        }
        opened = true;
        if (surface.depth != 24) {
            why = "not 24 bits deep";
            return;
        }
        look = XOpenDisplay(server.display().c_str());
        if (!look) why = "the test's own display did not open";
    }
    ~ShownOn() {
        if (look) XCloseDisplay(look);
        platform::video_batch_ms(8);
        if (opened) platform::video_close();
        unsetenv("ORVELA_VIDEO");
        unsetenv("DISPLAY");
    }
    ShownOn(const ShownOn&) = delete;
    ShownOn& operator=(const ShownOn&) = delete;
    bool ok() const { return look != nullptr; }
    uint32_t* pixels() const { return static_cast<uint32_t*>(surface.pixels); }

    platform::VideoSurface surface;
    Display* look = nullptr;
    bool opened = false;
    std::string why;
};

// The image goes to the server through shared memory where the server can attach it, and
// by plain requests where it cannot (a server of another user may not attach root's
// memory): the screen shows what was drawn either way.
TEST(X11Show, TheScreenShowsTheImageWhetherOrNotTheServerSharesItsMemory) {
    const passwd* other = getpwnam("nobody");
    struct Case {
        const char* what;
        const passwd* server_user;
    };
    const Case cases[] = {{"a server of the same user", nullptr},
                          {"a server of another user", other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.server_user && (geteuid() != 0 || !other)) continue; // needs root and nobody
        OwnXvfb server(c.server_user);
        if (server.display().empty()) GTEST_SKIP() << "no Xvfb here";
        const ShownOn shown(server);
        ASSERT_TRUE(shown.ok()) << shown.why;
        const platform::VideoSurface& surface = shown.surface;
        for (int i = 0; i < surface.width * surface.height; ++i) shown.pixels()[i] = 0x40A0C0;
        platform::video_touch(0, surface.height);
        platform::video_settle();
        EXPECT_EQ(server_pixel(shown.look, 0, 0), 0x40A0C0u);
        EXPECT_EQ(server_pixel(shown.look, surface.width - 1, surface.height - 1), 0x40A0C0u);
    }
}

TEST(X11Show, RowsAskedForAtOnceReachTheServerWithoutWaitingForTheBurst) {
    OwnXvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb here";
    const ShownOn shown(server);
    ASSERT_TRUE(shown.ok()) << shown.why;
    const platform::VideoSurface& surface = shown.surface;
    Display* look = shown.look;
    platform::video_batch_ms(3600 * 1000);

    // Frames one after another, each a band of rows in a colour of its own: each is asked
    // for at once, while the refresher would otherwise still let its burst run on.
    struct Frame {
        int y, h;
        uint32_t colour;
    };
    const Frame frames[] = {{100, 10, 0x20A040}, {0, 240, 0xC03020}, {30, 1, 0x3050E0}};
    uint32_t* px = shown.pixels();
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.colour);
        for (int y = f.y; y < f.y + f.h; ++y)
            for (int x = 0; x < surface.width; ++x) px[y * surface.width + x] = f.colour;
        platform::video_touch(f.y, f.h);
        platform::video_show_now();
        // Bounded only against a hang: the rows come at once or (the fault) in an hour.
        const auto bound = std::chrono::steady_clock::now() + 30s;
        bool there = false;
        while (!there && std::chrono::steady_clock::now() < bound) {
            there = server_pixel(look, 5, f.y + f.h - 1) == f.colour;
            if (!there) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(there) << "the rows asked for at once did not reach the server";
    }
}

// video_settle returns once the server has every row touched before it, however long the
// refresher lets a burst run on (a second here): the server's pixels are looked at once,
// with no wait of the test's own.
TEST(X11Show, SettleReturnsOnceTheServerHasEveryTouchedRow) {
    OwnXvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb here";
    const ShownOn shown(server);
    ASSERT_TRUE(shown.ok()) << shown.why;
    const platform::VideoSurface& surface = shown.surface;
    Display* look = shown.look;
    platform::video_batch_ms(1000);
    struct Band {
        int y, h;
        uint32_t colour;
    };
    const Band bands[] = {{0, 240, 0x204080}, {200, 3, 0xE0C010}};
    uint32_t* px = shown.pixels();
    for (const Band& b : bands) {
        SCOPED_TRACE(b.colour);
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = 0; x < surface.width; ++x) px[y * surface.width + x] = b.colour;
        platform::video_touch(b.y, b.h);
        platform::video_settle();
        EXPECT_EQ(server_pixel(look, 5, b.y), b.colour);
        EXPECT_EQ(server_pixel(look, surface.width - 1, b.y + b.h - 1), b.colour);
    }
}

} // namespace
