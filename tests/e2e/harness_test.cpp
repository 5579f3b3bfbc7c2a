// The harness itself, against a bare Xvfb: what it reads back from the screen, what its
// key presses deliver, and that it leaves nothing behind.
#include "../support/gcc_quirks.h"
#include "harness.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using e2e::Button;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::on_screen;
using e2e::Shot;

// One screen to test. Its depth both goes into the server's configuration and decides which
// colours are expected back. The fixed patches of the drawing test reach to x 420 and y 302, so a
// smaller screen would clip them.
struct ScreenCase {
    int width, height, depth;
};

// The next key event of a connection, skipping others (the keymap notices XTEST causes);
// type 0 when none arrives within a few seconds.
XEvent next_key_event(Display* d) {
    XEvent ev{};
    // Only the sleeps count towards the limit: 500 empty polls of 10 ms each. Skipped events cost
    // no waiting time.
    for (int waited = 0; waited < 5000;) {
        // XNextEvent blocks on an empty queue, so it is called only once XPending has reported an
        // event; otherwise a lost key press would hang the test instead of timing out.
        if (XPending(d) == 0) {
            usleep(10000);
            waited += 10;
            continue;
        }
        XNextEvent(d, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) return ev;
    }
    // A skipped event may have left its own type in ev; clearing it is what lets callers recognise
    // the timeout.
    ev.type = 0;
    return ev;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScreenCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.depth;
}

class HarnessScreen : public ::testing::TestWithParam<ScreenCase> {};

// The pixel value a colour has on a true-colour visual, built from its masks.
unsigned long pixel_of(Visual* v, uint32_t rgb) {
    // Keeps the top bits of an 8-bit channel and moves them to where the mask lies. With a red
    // mask of 0xF800 there are 5 bits at shift 11, so 0x12 becomes 2 and then 0x1000. The mask
    // must be one unbroken run of one to eight bits: __builtin_ctzl is undefined for zero, and a
    // wider mask would make the right shift negative.
    auto part = [](uint32_t c8, unsigned long mask) {
        int bits = __builtin_popcountl(mask);
        int shift = __builtin_ctzl(mask);
        return (static_cast<unsigned long>(c8) >> (8 - bits)) << shift;
    };
    return part(rgb >> 16 & 0xFF, v->red_mask) | part(rgb >> 8 & 0xFF, v->green_mask) |
           part(rgb & 0xFF, v->blue_mask);
}

GCC12_STRING_RESTRICT_BEGIN
TEST_P(HarnessScreen, ReadsBackWhatAnotherClientDrew) {
    const ScreenCase c = GetParam();
    Frame f(FrameConfig{c.width, c.height, c.depth, "keypad", true, false});
    ASSERT_TRUE(f.ready()) << f.error();

    std::string name = ":" + std::to_string(f.display());
    Display* d = XOpenDisplay(name.c_str());
    ASSERT_NE(d, nullptr);
    // The expected colours are worked out from c.depth, so a server running at another depth has
    // to stop the test here rather than show up as wrong pixels.
    ASSERT_EQ(DefaultDepth(d, DefaultScreen(d)), c.depth);
    Visual* v = DefaultVisual(d, DefaultScreen(d));
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    struct Patch {
        int x, y, w, h;
        uint32_t rgb;
    };
    // The patches cover a single pixel, narrow shapes, the last row and column of the screen (x
    // 1019 to 1023 at width 1024) and colours whose low bits a 16-bit screen cannot hold. As x and
    // y differ in nearly all of them, swapped coordinates would show.
    const Patch patches[] = {
        {10, 20, 30, 40, 0xFF0000},
        {100, 5, 7, 3, 0x00FF00},
        {c.width - 5, c.height - 5, 5, 5, 0x0000FF},
        {200, 200, 50, 50, 0x123456},
        {300, 100, 1, 1, 0xFFFFFF},
        {400, 300, 20, 2, 0x20204F},
    };
    // Black everywhere first, so that the pixels checked just outside the red patch have a known
    // value.
    XSetForeground(d, gc, pixel_of(v, 0x000000));
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, static_cast<unsigned>(c.width),
                   static_cast<unsigned>(c.height));
    for (const Patch& p : patches) {
        XSetForeground(d, gc, pixel_of(v, p.rgb));
        XFillRectangle(d, DefaultRootWindow(d), gc, p.x, p.y, static_cast<unsigned>(p.w),
                       static_cast<unsigned>(p.h));
    }
    // Xlib buffers requests. XSync sends them and waits until the server has handled them; without
    // it the grab could come before the drawing.
    XSync(d, False);

    Shot s = f.grab();
    ASSERT_EQ(s.width, c.width);
    ASSERT_EQ(s.height, c.height);
    for (const Patch& p : patches) {
        // The exact colour cannot be expected at 16 bits, so the comparison uses what is left of
        // it at this depth.
        uint32_t want = on_screen(p.rgb, c.depth);
        EXPECT_EQ(s.at(p.x, p.y), want) << p.x << "," << p.y;
        // The far corner is inclusive: the red patch at 10,20 of 30x40 ends at 39,59. Together
        // with the first corner this catches a picture shifted by one pixel.
        EXPECT_EQ(s.at(p.x + p.w - 1, p.y + p.h - 1), want) << p.x << "," << p.y;
        // The middle is read through pixel() rather than from the shot, so both ways of reading
        // the screen must agree.
        EXPECT_EQ(f.pixel(p.x + p.w / 2, p.y + p.h / 2), want) << p.x << "," << p.y;
    }
    EXPECT_EQ(s.at(9, 20), 0x000000u);  // just left of the red patch
    EXPECT_EQ(s.at(10, 60), 0x000000u); // just below it
    XFreeGC(d, gc);
    XCloseDisplay(d);
}
GCC12_STRING_RESTRICT_END

INSTANTIATE_TEST_SUITE_P(Sizes, HarnessScreen,
                         ::testing::Values(ScreenCase{1024, 768, 24}, ScreenCase{800, 600, 16}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, hence "1024x768x24" without separators.
                             const ScreenCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                    std::to_string(c.depth);
                         });

TEST(HarnessColour, SixteenBitRoundTripKeepsPureColoursAndDropsLowBits) {
    EXPECT_EQ(on_screen(0xFFFFFF, 16), 0xFFFFFFu);
    EXPECT_EQ(on_screen(0x0000FF, 16), 0x0000FFu);
    EXPECT_EQ(on_screen(0xFF0000, 16), 0xFF0000u);
    EXPECT_EQ(on_screen(0x000007, 16), 0x000000u); // below one step of 5-bit blue
    EXPECT_EQ(on_screen(0x000008, 16), 0x000008u);
    // Green keeps 6 bits: 0x7F becomes 31 of 63, which widens to 125, 0x7D. Blue keeps 5: 0x7F
    // becomes 15 of 31, which widens to 123, 0x7B. The same input thus comes back differently in
    // the two channels.
    EXPECT_EQ(on_screen(0x007F7F, 16), 0x007D7Bu);
    EXPECT_EQ(on_screen(0x123456, 24), 0x123456u);
}

GCC12_STRING_RESTRICT_BEGIN
TEST(HarnessKeys, PressesReachTheClientThatGrabbedThem) {
    Frame f(FrameConfig{640, 480, 24, "keypad", true, false});
    ASSERT_TRUE(f.ready()) << f.error();
    std::string name = ":" + std::to_string(f.display());
    Display* d = XOpenDisplay(name.c_str());
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    const struct {
        Button button;
        KeySym sym;
    } keys[] = {{Button::UP, XK_Up},       {Button::DOWN, XK_Down},     {Button::LEFT, XK_Left},
                {Button::RIGHT, XK_Right}, {Button::SELECT, XK_Return}, {Button::PAUSE, XK_space},
                {Button::TILT, XK_t}};
    for (const auto& k : keys) {
        // A grab on the root window delivers the keys to this connection without any window or
        // focus. AnyModifier keeps a lock key from hiding them, and the asynchronous modes keep
        // the keyboard from freezing after the first event.
        XGrabKey(d, XKeysymToKeycode(d, k.sym), AnyModifier, root, True, GrabModeAsync,
                 GrabModeAsync);
    }
    // The grabs must be in force at the server before the first press, or that press would go
    // elsewhere.
    XSync(d, False);
    for (const auto& k : keys) {
        f.press(k.button, 20);
        // Each press must yield exactly one pair, read in order. A leftover event would shift the
        // pairs of the following keys, and a timeout gives type 0, which fails the type checks.
        XEvent down = next_key_event(d);
        XEvent up = next_key_event(d);
        EXPECT_EQ(down.type, KeyPress);
        EXPECT_EQ(up.type, KeyRelease);
        EXPECT_EQ(down.xkey.keycode, XKeysymToKeycode(d, k.sym));
        EXPECT_EQ(up.xkey.keycode, XKeysymToKeycode(d, k.sym));
    }
    XCloseDisplay(d);
}
GCC12_STRING_RESTRICT_END

// press_until holds the key until its condition holds, and only then lets go; holds_for
// watches until its condition first fails, not for the rest of its window.
TEST(HarnessWaits, PressUntilReleasesOnceSeenAndHoldsForStopsAtTheFirstFailure) {
    Frame f(FrameConfig{640, 480, 24, "keypad", true, false});
    ASSERT_TRUE(f.ready()) << f.error();
    Display* d = XOpenDisplay((":" + std::to_string(f.display())).c_str());
    ASSERT_NE(d, nullptr);
    const KeyCode code = XKeysymToKeycode(d, XK_Return);
    XGrabKey(d, code, AnyModifier, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    // The condition holds from the poll after the one that saw the press: a release made
    // before it would have arrived by then.
    bool pressed = false, released_early = false;
    ASSERT_TRUE(f.press_until(Button::SELECT, [&] {
        // Taken before the queue is drained, so the poll that finds the press still returns false
        // and the next one drains once more before returning true.
        const bool seen_before = pressed;
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == KeyRelease) released_early = true;
            if (ev.type == KeyPress && ev.xkey.keycode == code) pressed = true;
        }
        return seen_before;
    }));
    EXPECT_FALSE(released_early);
    // The condition has emptied the queue on every poll, so this release can only have arrived
    // after the last of them.
    EXPECT_EQ(next_key_event(d).type, KeyRelease);
    XCloseDisplay(d);

    int polls = 0;
    // The condition is true on polls 1 and 2 and false on the third. A count of exactly 3 shows
    // that watching ended there, although the window allowed many more.
    EXPECT_FALSE(f.holds_for([&] { return ++polls < 3; }, e2e::DEADLINE_MS));
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(f.holds_for([] { return true; }, 100));
}

// A line of text as blocks of ink: each glyph's cell but a pixel or two at its sides.
Shot ink_line(std::string_view text) {
    Shot s;
    s.width = 640;
    s.height = e2e::LINE;
    s.px.assign(static_cast<size_t>(s.width) * s.height, 0);
    int x = 0;
    for (char c : text) {
        // The ink leaves two columns free on either side, so a cell 16 wide is filled from column
        // 2 to 13 and neighbouring letters stand 4 apart. A space only moves x on, which makes the
        // gap between words wider than that between letters.
        const int w = e2e::char_width(c);
        if (c != ' ')
            for (int col = x + 2; col < x + w - 2; ++col)
                for (int row = 8; row < 24; ++row)
                    s.px[static_cast<size_t>(row) * s.width + col] = e2e::WHITE;
        x += w;
    }
    return s;
}

// Texts are told by the outline of their ink: the ends of every word and the gaps between
// them. An outline alone let "17 bytes, Sat" pass for "123456 bytes," and b.txt for a.TXT.
TEST(HarnessText, WordsAndTheirEndsTellTextsApart) {
    struct Case {
        std::string_view shown, sought;
        bool same;
    } const cases[] = {
        {"123456 bytes, Sat Dec 19", "123456 bytes,", true},
        {"17 bytes, Sat Dec 19", "123456 bytes,", false}, // "bytes," lies in the sought gap
        {"8 bytes, Sat Dec 19", "12345 bytes,", false},
        {"b.txt", "a.TXT", false}, // the ink ends a glyph short of the sought end
        {"a.TXT", "a.TXT", true},
        {"Orvela Main Menu", "Orvela Main Menu", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " / " + std::string(c.sought));
        const int end = e2e::text_width(c.sought) + 8; // the line up to just after the sought text
        // Only whether the text was found is compared, hence the cast to bool.
        EXPECT_EQ(
            static_cast<bool>(e2e::text_at(ink_line(c.shown), 0, 0, c.sought, e2e::WHITE, 0, end)),
            c.same);
    }
}

TEST(HarnessRoot, FilesAndCommandLog) {
    Frame f(FrameConfig{640, 480, 24, "keypad", true, false});
    ASSERT_TRUE(f.ready()) << f.error();
    EXPECT_EQ(f.host("/var/log/commands.log"), f.dir() + "/root/var/log/commands.log");
    EXPECT_TRUE(f.commands().empty());
    // Two lines with a final newline must come back as two commands, with no empty third one.
    ASSERT_TRUE(f.add_file("/var/log/commands.log", "/sbin/hdparm -S 120 /dev/hda\n/bin/x\n"));
    EXPECT_EQ(f.commands(), (std::vector<std::string>{"/sbin/hdparm -S 120 /dev/hda", "/bin/x"}));
    EXPECT_TRUE(f.wait_command("/bin/x", 1000));
    // The command is never logged, so this runs through its whole wait before it returns false.
    EXPECT_FALSE(f.wait_command("/bin/y", 200));
    ASSERT_TRUE(f.add_file("/usr/bin/tool", "#!/bin/sh\n", 0755));
    struct stat st;
    ASSERT_EQ(stat(f.host("/usr/bin/tool").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// A client of the test's lircd socket, as the program's infrared thread is.
int lircd_connect(const std::string& path) {
    // Returns a connected descriptor that the caller must close, or -1, in which case the socket
    // is already closed.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A single read that blocks until something arrives; it gives "" at end of stream or on error. The
// reports here, such as the 35 bytes for s_select, fit the buffer easily.
std::string read_some(int fd) {
    char buf[128] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(HarnessRemote, ReportsReachEveryConnectedClientInLircdFormat) {
    Frame f(FrameConfig{640, 480, 24, "remote", true, false});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.lircd_listen());
    EXPECT_EQ(f.lircd_clients(), 0);
    int a = lircd_connect(f.host("/dev/lircd"));
    int b = lircd_connect(f.host("/dev/lircd"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // connect() can succeed while the connection still waits to be accepted, so the count may lag
    // behind and has to be waited for.
    EXPECT_TRUE(f.wait_until([&] { return f.lircd_clients() == 2; }));

    EXPECT_TRUE(f.lircd_read_all());
    // The result is the number of clients the report went to.
    EXPECT_EQ(f.remote_press("s_select"), 2);
    EXPECT_FALSE(f.lircd_read_all()) << "sent, and read by nobody yet";
    EXPECT_EQ(read_some(a), "0000000000000001 00 s_select frame\n");
    EXPECT_FALSE(f.lircd_read_all()) << "b has not read it";
    EXPECT_EQ(read_some(b), "0000000000000001 00 s_select frame\n");
    EXPECT_TRUE(f.lircd_read_all());
    // The second argument appears as the two-digit hexadecimal field; left out, as above, it reads
    // 00.
    EXPECT_EQ(f.remote_press("w_up", 0x1f), 2);
    EXPECT_EQ(read_some(a), "0000000000000001 1f w_up frame\n");

    close(a);
    EXPECT_EQ(f.remote_press("x_down"), 1); // the closed client is dropped
    EXPECT_EQ(f.lircd_clients(), 1);
    close(b);
}

TEST(HarnessTeardown, LeavesNoServerRootOrLockBehind) {
    // These outlive the inner block, whose end destroys the frame, so that the same paths and
    // process can be looked up again afterwards.
    std::string dir;
    std::string lock;
    pid_t server = 0;
    {
        Frame f(FrameConfig{640, 480, 24, "keypad", true, false});
        ASSERT_TRUE(f.ready()) << f.error();
        dir = f.dir();
        server = f.server_pid();
        lock = "/tmp/.X" + std::to_string(f.display()) + "-lock";
        struct stat st;
        // Seen to exist first; otherwise the checks after the block would also pass for things
        // that were never there.
        EXPECT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(stat(lock.c_str(), &st), 0);
        // Signal 0 delivers nothing and only tests whether the process exists.
        EXPECT_EQ(kill(server, 0), 0);
    }
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0);
    EXPECT_NE(stat(lock.c_str(), &st), 0);
    // An exited child that has not been waited for still answers signal 0, so failure here means
    // the server was reaped as well as stopped.
    EXPECT_NE(kill(server, 0), 0);
}

GCC12_STRING_RESTRICT_BEGIN
TEST(HarnessTeardown, ReservedDisplayHasNoServerAndIsFreedAfterwards) {
    std::string lock;
    {
        // The first false is the only difference from the configuration of the test above; with it
        // the frame takes a display number but runs no server.
        Frame f(FrameConfig{640, 480, 24, "keypad", false, false});
        ASSERT_TRUE(f.ready()) << f.error();
        std::string name = ":" + std::to_string(f.display());
        EXPECT_EQ(XOpenDisplay(name.c_str()), nullptr);
        lock = "/tmp/.X" + std::to_string(f.display()) + "-lock";
        struct stat st;
        // The lock file exists although nothing answers on the display: it alone marks the number
        // as taken.
        EXPECT_EQ(stat(lock.c_str(), &st), 0);
    }
    struct stat st;
    EXPECT_NE(stat(lock.c_str(), &st), 0);
}
GCC12_STRING_RESTRICT_END

} // namespace
