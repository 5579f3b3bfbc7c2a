// The frame image's stand-in programs, run the way the system runs them: through the
// runner, on a fresh copy of sim/image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/runner.h"

namespace {

// Takes a frame path, looked up under the current frame root. A path that cannot be examined
// counts as no directory.
bool is_dir(const char* frame) {
    platform::FileStat st;
    return platform::file_stat(frame, &st) == 0 && st.is_dir;
}

// SetUp gives each test its own copy of the image, so the log starts afresh and a test may change
// files freely. The frame root and the environment belong to the whole process, which is why
// TearDown puts them back.
class Image : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvela-image-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        root_ = tmp_ + "/root";
        std::string cmd = "cp -a '" ORVELA_SOURCE_DIR "/sim/image' '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        platform::set_frame_root(root_.c_str());
        // The stand-ins, never the host's own players, whatever this machine has.
        setenv("ORVELA_SIM_PLAYERS", "stub", 1);
        // Kept because fake_host_program changes PATH for the whole process.
        old_path_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    }
    void TearDown() override {
        platform::set_frame_root(nullptr);
        unsetenv("ORVELA_SIM_PLAYERS");
        setenv("PATH", old_path_.c_str(), 1);
        std::string cmd = "rm -rf '" + tmp_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Turns a frame path into the host path of the same file. The frame path has to start with a
    // slash, since the two are simply joined.
    std::string host(const std::string& frame) const { return root_ + frame; }
    // Takes a host path, so callers wrap frame paths in host(). Missing parent folders are created
    // first, and an existing file is overwritten.
    void write(const std::string& host_path, const std::string& body, mode_t mode = 0644) {
        std::string dir = host_path.substr(0, host_path.rfind('/'));
        std::string cmd = "mkdir -p '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(host_path) << body;
        // The stream above is a temporary and already closed here, so the body is on disk before
        // the mode changes. A fake program is given 0755 this way.
        chmod(host_path.c_str(), mode);
    }
    // A missing file reads as "", the same as an empty one.
    std::string read(const std::string& host_path) const {
        std::ifstream f(host_path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // A final newline adds no extra entry and "" gives an empty list, but a blank line in the
    // middle is kept as an empty string.
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::vector<std::string> log() const { return lines_of(read(host("/var/log/commands.log"))); }

    // Runs and waits; the exit status, or -1 when it had to be killed after 10 s.
    static int run(const char* program, std::vector<const char*> argv, const char* input = nullptr,
                   const char* cwd = nullptr) {
        platform::RunSpec req;
        req.program = program;
        // argv includes argv[0], and program is given separately, so a test can start one program
        // under another's name.
        req.argv = argv;
        req.cwd = cwd;
        // A null input asks for no pipe, while "" still opens one with nothing in it. The smbd
        // case in the log test relies on this difference.
        if (input) {
            req.stdin_pipe = true;
            req.stdin_data = input;
        }
        platform::Child c;
        // -2 tells a program that could not be started from one that was killed for running too
        // long.
        if (platform::run_start(req, &c) != 0) return -2;
        return platform::child_wait_timeout(&c, 10000);
    }

    // Waits up to 5 s for the log to hold n lines.
    bool log_reaches(size_t n) const {
        // 250 rounds of 20 ms. Polling is needed for programs that keep running, because there is
        // no exit to wait for before reading the log.
        for (int i = 0; i < 250; ++i) {
            if (log().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A program of the host's, first on PATH, that writes its arguments one a line to
    // tmp/NAME.args: stands in for a real player or wget the stub hands over to.
    void fake_host_program(const std::string& name) {
        std::string bin = tmp_ + "/hostbin";
        // The loop goes over the arguments without $0, and quoting keeps an argument with blanks
        // on one line. The args file is rewritten at each run, so fake_args shows the latest one.
        write(bin + "/" + name,
              "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done >'" + tmp_ + "/" + name +
                  ".args'\n",
              0755);
        // Built from old_path_ and not from the current PATH, so calling this twice in a test does
        // not add the folder twice.
        setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    }
    // The names in the host's /dev/snd, one a line ("" when it has no sound device).
    static std::string ls_dev_snd() {
        std::string out;
        if (DIR* d = opendir("/dev/snd")) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out += std::string(e->d_name) + "\n";
            closedir(d);
        }
        return out;
    }
    // An empty result can mean that the program got no arguments or that it was not run.
    std::vector<std::string> fake_args(const std::string& name) const {
        return lines_of(read(tmp_ + "/" + name + ".args"));
    }

    std::string tmp_, root_, old_path_;
};

// Every program that the system runs, at the frame path it runs it from.
constexpr const char* PROGRAMS[] = {
    "/usr/X11R6/bin/xsetroot", "/usr/bin/killall", "/usr/bin/setterm",   "/sbin/hdparm",
    "/sbin/modprobe",          "/sbin/rmmod",      "/sbin/ifup",         "/sbin/ifdown",
    "/sbin/ifconfig",          "/sbin/route",      "/sbin/dhclient",     "/sbin/iwconfig",
    "/usr/bin/aumix",          "/usr/sbin/smbd",   "/usr/sbin/nmbd",     "/usr/local/sbin/proftpd",
    "/sbin/shutdown",          "/usr/bin/passwd",  "/usr/bin/smbpasswd", "/sbin/mkfs",
    "/usr/bin/eject",          "/bin/tar",         "/usr/bin/wget",      "/usr/bin/playwave",
    "/usr/local/bin/mplayer",  "/usr/bin/mpg321",  "/usr/bin/swfplayer", "/usr/bin/dillo",
    "/usr/bin/xpdf",
};

TEST_F(Image, HoldsEveryProgramTheSystemRunsAndItsFiles) {
    // Checked through the host path, since access knows nothing of the frame root.
    for (const char* p : PROGRAMS)
        EXPECT_EQ(access(host(p).c_str(), X_OK), 0) << p << " is missing or not executable";
    for (const char* f : {"/etc/blank.xpm", "/etc/aumixrc", "/proc/pci"})
        EXPECT_FALSE(read(host(f)).empty()) << f;
    for (const char* d : {"/orvela", "/tmp", "/var/log", "/dev", "/mnt/removable"})
        EXPECT_TRUE(is_dir(d)) << d;
    // The simulator must fall back to the unknown chip.
    std::string pci = read(host("/proc/pci"));
    EXPECT_EQ(pci.find("ProSavage"), std::string::npos);
    EXPECT_EQ(pci.find("5530"), std::string::npos);
}

struct LogCase {
    const char* program;
    std::vector<const char*> argv;
    const char* input; // standard input, or null for /dev/null
    const char* line;  // expected log line
};

TEST_F(Image, EachRunLeavesOneLineWithItsArgumentsAndInput) {
    // The byte counts include newlines: "secret word\n" is 6 + 1 + 4 + 1 = 12. In the last row the
    // empty argument still gets its separating blank, so two blanks stand before the x.
    const LogCase cases[] = {
        {"/sbin/hdparm",
         {"/sbin/hdparm", "-S", "120", "/dev/hda"},
         nullptr,
         "/sbin/hdparm -S 120 /dev/hda"},
        // Blanks and shell characters are one argument; they come out as they went in.
        {"/sbin/iwconfig",
         {"/sbin/iwconfig", "eth1", "essid", "my net; rm -rf $HOME"},
         nullptr,
         "/sbin/iwconfig eth1 essid my net; rm -rf $HOME"},
        // The frame path is logged, not argv[0], and a bare name finds its program.
        {"setterm", {"setterm", "-blank", "0"}, nullptr, "/usr/bin/setterm -blank 0"},
        // Passwords: only their length is recorded.
        {"/usr/bin/passwd",
         {"/usr/bin/passwd", "ov", "--stdin"},
         "secret word\n",
         "/usr/bin/passwd ov --stdin <<< (12 bytes, not recorded)"},
        {"/usr/bin/smbpasswd",
         {"/usr/bin/smbpasswd", "-s", "ov"},
         "pw 1\npw 1\n",
         "/usr/bin/smbpasswd -s ov <<< (10 bytes, not recorded)"},
        // Input without a final newline, and an empty one that counts as none.
        {"/usr/bin/passwd",
         {"/usr/bin/passwd", "ov", "--stdin"},
         "a\n\nb",
         "/usr/bin/passwd ov --stdin <<< (4 bytes, not recorded)"},
        {"/usr/sbin/smbd", {"/usr/sbin/smbd", "-D"}, "", "/usr/sbin/smbd -D"},
        // A newline inside an argument cannot split the line.
        {"/usr/bin/killall",
         {"/usr/bin/killall", "two\nlines"},
         nullptr,
         "/usr/bin/killall two\\nlines"},
        {"/usr/bin/killall", {"/usr/bin/killall", "", "x"}, nullptr, "/usr/bin/killall  x"},
    };
    std::vector<std::string> expected;
    for (const LogCase& c : cases) {
        EXPECT_EQ(run(c.program, c.argv, c.input), 0) << c.line;
        expected.push_back(c.line);
    }
    // Comparing the whole list checks the order too, and that no run left a second line.
    EXPECT_EQ(log(), expected);
    // Passwords are counted, never written down.
    const std::string text = read(host("/var/log/commands.log"));
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("pw 1"), std::string::npos);
}

TEST_F(Image, OverlappingRunsKeepTheirLinesWhole) {
    // Run i gets 1500 copies of one letter, a to p. If two runs mixed their output, a line would
    // hold two different letters or have the wrong length.
    constexpr int RUNS = 16;
    std::vector<std::string> args;
    for (int i = 0; i < RUNS; ++i) args.push_back(std::string(1500, static_cast<char>('a' + i)));
    std::vector<platform::Child> children(RUNS);
    // The children are all started before the first wait, which is what lets them overlap.
    for (int i = 0; i < RUNS; ++i) {
        const char* argv[] = {"/sbin/modprobe", args[i].c_str()};
        platform::RunSpec req;
        req.program = "/sbin/modprobe";
        req.argv = argv;
        ASSERT_EQ(platform::run_start(req, &children[i]), 0);
    }
    for (auto& c : children) EXPECT_EQ(platform::child_wait_timeout(&c, 10000), 0);
    std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), static_cast<size_t>(RUNS));
    // The order in which the runs reach the log is not fixed. Sorting brings back the order of
    // args, because the lines differ first in their letter.
    std::sort(lines.begin(), lines.end());
    for (int i = 0; i < RUNS; ++i) EXPECT_EQ(lines[i], "/sbin/modprobe " + args[i]);
}

TEST_F(Image, IfupFailsLikeNoDhcpServerAndTheRestSucceed) {
    EXPECT_EQ(run("/sbin/ifup", {"/sbin/ifup", "eth0", "boot"}), 1);
    const char* ok[] = {"/usr/X11R6/bin/xsetroot",
                        "/sbin/hdparm",
                        "/sbin/modprobe",
                        "/sbin/rmmod",
                        "/sbin/ifdown",
                        "/sbin/route",
                        "/sbin/dhclient",
                        "/sbin/iwconfig",
                        "/usr/bin/aumix",
                        "/usr/sbin/smbd",
                        "/usr/sbin/nmbd",
                        "/usr/local/sbin/proftpd",
                        "/sbin/shutdown",
                        "/usr/bin/eject",
                        "/sbin/mkfs"};
    // The argument x is a dummy: it names no device or module, so this checks the exit status and
    // not an effect.
    for (const char* p : ok) EXPECT_EQ(run(p, {p, "x"}), 0) << p;
}

TEST_F(Image, PlayersWithoutARealOneRunUntilSigquit) {
    const char* players[][3] = {{"/usr/bin/mpg321", "-q", "/orvela/a.mp3"},
                                {"/usr/bin/swfplayer", "-root", "/orvela/a.swf"},
                                {"/usr/bin/dillo", "-f", "http://example.org/"},
                                {"/usr/bin/xpdf", "-g", "/orvela/a.pdf"}};
    size_t n = 0;
    for (auto& p : players) {
        platform::RunSpec req;
        req.program = p[0];
        req.argv = p;
        platform::Child c;
        ASSERT_EQ(platform::run_start(req, &c), 0);
        ASSERT_TRUE(log_reaches(++n)) << p[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(platform::child_poll(&c), platform::CHILD_RUNNING) << p[0];
        kill(c.pid, SIGQUIT);
        EXPECT_EQ(platform::child_wait_timeout(&c, 5000), 0) << p[0] << " ignored SIGQUIT";
    }
}

TEST_F(Image, MoviePlayerTakesSlaveCommandsUntilQuit) {
    const char* argv[] = {"/usr/local/bin/mplayer", "-vo", "dga", "-slave", "/orvela/m.mpg"};
    platform::RunSpec req;
    req.program = argv[0];
    req.argv = argv;
    req.stdin_pipe = true;
    // The pipe has to stay open after the start, because child_write sends the commands through it
    // one batch at a time.
    req.keep_stdin_open = true;
    platform::Child c;
    ASSERT_EQ(platform::run_start(req, &c), 0);
    EXPECT_GT(platform::child_write(&c, "pause\nseek +10 type=0\n"), 0);
    // Time for both commands to be taken, so the poll shows that neither of them ended the player.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(platform::child_poll(&c), platform::CHILD_RUNNING);
    EXPECT_GT(platform::child_write(&c, "quit\n"), 0);
    EXPECT_EQ(platform::child_wait_timeout(&c, 5000), 0);
    // Read after the exit, so the log is complete. quit is recorded as well before it takes
    // effect.
    EXPECT_EQ(lines_of(read(host("/var/log/mplayer.log"))),
              (std::vector<std::string>{"pause", "seek +10 type=0", "quit"}));
    // The command channel is not standard input in the log's sense.
    EXPECT_EQ(log(),
              std::vector<std::string>{"/usr/local/bin/mplayer -vo dga -slave /orvela/m.mpg"});
}

// A RIFF WAVE header and `bytes` of silence, 16-bit mono 22050 Hz.
std::string wav(uint32_t bytes) {
    // Lowest byte first. The braces build the string from a list of characters, so zero bytes are
    // kept; a C string would stop at the first one.
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto u16 = [](uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    // The RIFF size is the 44 byte header less its first 8, plus the sound: 36 + 8820 = 8856 for
    // the short file in the test below. One second takes 44100 bytes.
    return "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(22050) +
           u32(44100) + u16(2) + u16(16) + "data" + u32(bytes) + std::string(bytes, '\0');
}

TEST_F(Image, PlaywaveEndsByItselfAndFailsForAMissingFile) {
    // 8820 bytes at 44100 a second are 0.2 seconds of silence.
    write(host("/orvela/pic.WAV"), wav(8820));
    EXPECT_EQ(run("/usr/bin/playwave", {"/usr/bin/playwave", "/orvela/pic.WAV"}), 0);
    // A minute of sound still ends well within the runner's patience.
    write(host("/orvela/long.WAV"), wav(44100 * 60));
    EXPECT_EQ(run("/usr/bin/playwave", {"/usr/bin/playwave", "/orvela/long.WAV"}), 0);
    EXPECT_EQ(run("/usr/bin/playwave", {"/usr/bin/playwave", "/orvela/none.WAV"}), 1);
    // The run with the missing file is logged too, although it fails.
    EXPECT_EQ(log().size(), 3u);
}

TEST_F(Image, HostPlayersGetTheFramesFilesAndAnXWindow) {
    unsetenv("ORVELA_SIM_PLAYERS");
    fake_host_program("mplayer");
    EXPECT_EQ(run("/usr/local/bin/mplayer",
                  {"/usr/local/bin/mplayer", "-vo", "dga", "-framedrop", "-really-quiet", "-vop",
                   "flip", "-slave", "-sound", "-nozoom", "/orvela/my movie.mpg"}),
              0);
    // Without a sound device the real players get their null outputs.
    const bool sound = !lines_of(ls_dev_snd()).empty();
    // Compared with the arguments given above, dga has become x11, -vop has become -vf, and the
    // movie's frame path has become a host path. The blank in its name must not split it in two.
    std::vector<std::string> movie = {
        "-vo",  "x11",    "-framedrop", "-really-quiet", "-vf",
        "flip", "-slave", "-sound",     "-nozoom",       host("/orvela/my movie.mpg")};
    // The sound options go in front of the others, so the rest of the expected list stays the same
    // on machines with and without sound.
    if (!sound) movie.insert(movie.begin(), {"-ao", "null"});
    EXPECT_EQ(fake_args("mplayer"), movie);
    // A URL is streamed as it is.
    fake_host_program("mpg321");
    EXPECT_EQ(run("/usr/bin/mpg321",
                  {"/usr/bin/mpg123", "-q", "--4to1", "-@", "http://example.org/a.lst"}),
              0);
    // The run above passes mpg123 as argv[0] but starts /usr/bin/mpg321. The path decides, so the
    // host's mpg321 is the one called.
    std::vector<std::string> music = {"-q", "--4to1", "-@", "http://example.org/a.lst"};
    if (!sound) music.insert(music.begin(), {"-o", "null"});
    EXPECT_EQ(fake_args("mpg321"), music);
}

// The web browser with the host's dillo: over the whole X screen, as on a frame, and
// only pages of this machine; an outside address, the default homepage among them, gets
// the simulator's own page, which names it.
TEST_F(Image, TheBrowserFillsTheScreenAndNeverOpensAnOutsidePage) {
    unsetenv("ORVELA_SIM_PLAYERS");
    fake_host_program("dillo");
    write(tmp_ + "/hostbin/xwininfo",
          "#!/bin/sh\n[ \"$1\" = -root ] || exit 1\n"
          "printf '  Absolute upper-left X:  0\\n  Width: 800\\n  Height: 600\\n'\n",
          0755);
    const std::string own = host("/var/lib/orvela-sim/browser/page.html");
    struct Case {
        const char* url;
        std::string shown; // what the host's dillo is given
    };
    const Case cases[] = {
        {"http://www.orvela.com/", own},
        {"HTTPS://example.org/a?b=<c>&d", own},
        {"ftp://files.example.org/", own},
        {"http://127.0.0.1.example.org/", own},
        {"http://127.0.0.1@example.org/", own},
        {"http://localhost.example.org:8080/", own},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://LOCALHOST/index.html", "http://LOCALHOST/index.html"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"http://localhost#@example.org/", "http://localhost#@example.org/"},
        {"/orvela/pages/my page.html", host("/orvela/pages/my page.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        unlink(own.c_str());
        EXPECT_EQ(run("/usr/bin/dillo", {"/usr/bin/dillo", "-f", c.url}), 0);
        EXPECT_EQ(fake_args("dillo"),
                  (std::vector<std::string>{"-g", "800x600+0+0", "-f", c.shown}));
        if (c.shown == own) {
            // The page names the address, as text, never as markup.
            const std::string page = read(own);
            if (std::string(c.url).find('<') == std::string::npos) {
                EXPECT_NE(page.find(c.url), std::string::npos) << page;
            }
            EXPECT_EQ(page.find("<c>"), std::string::npos) << page;
        } else {
            EXPECT_FALSE(std::ifstream(own).good());
        }
        // The run itself is recorded as the frame asked for it.
        EXPECT_EQ(log().back(), std::string("/usr/bin/dillo -f ") + c.url);
    }
    // Without an X screen to measure, the host dillo keeps its own size.
    write(tmp_ + "/hostbin/xwininfo", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(run("/usr/bin/dillo", {"/usr/bin/dillo", "-f", "http://127.0.0.1/"}), 0);
    EXPECT_EQ(fake_args("dillo"), (std::vector<std::string>{"-f", "http://127.0.0.1/"}));
}

TEST_F(Image, WgetWritesItsOutputUnderTheRoot) {
    fake_host_program("wget");
    EXPECT_EQ(run("/usr/bin/wget",
                  {"/usr/bin/wget", "http://example.org/a.jpg",
                   "--output-document=/orvela/cache/download.tmp", "--cache=off", "--glob=off"}),
              0);
    // Just the output path is moved under the root; the URL and the other options pass through in
    // their order.
    EXPECT_EQ(fake_args("wget"),
              (std::vector<std::string>{"http://example.org/a.jpg",
                                        "--output-document=" + host("/orvela/cache/download.tmp"),
                                        "--cache=off", "--glob=off"}));
    // -nH stands in the place of argv[0] here, so it is not an argument. That is why it is missing
    // from both the expected arguments and the log line.
    EXPECT_EQ(run("/usr/bin/wget",
                  {"-nH", "-O", "/tmp/3ECA2483.download", "http://example.org/show.txt"}),
              0);
    EXPECT_EQ(fake_args("wget"), (std::vector<std::string>{"-O", host("/tmp/3ECA2483.download"),
                                                           "http://example.org/show.txt"}));
    // The log keeps the frame paths as the system gave them, not the host paths handed to wget.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "/usr/bin/wget http://example.org/a.jpg "
                         "--output-document=/orvela/cache/download.tmp --cache=off --glob=off",
                         "/usr/bin/wget -O /tmp/3ECA2483.download http://example.org/show.txt"}));
}

TEST_F(Image, EjectAndReformatActOnTheSimulatedMedia) {
    write(host("/sim/media/hdb/pics/a.jpg"), "jpeg");
    EXPECT_EQ(run("/usr/bin/eject", {"/usr/bin/eject", "hdb"}), 0);
    // Ejecting renames the medium's folder instead of deleting it, so the files can still be found
    // under the new name.
    EXPECT_FALSE(platform::file_exists("/sim/media/hdb"));
    EXPECT_EQ(read(host("/sim/media/hdb.ejected/pics/a.jpg")), "jpeg");

    write(host("/sim/media/sda1/DCIM/b.jpg"), "jpeg");
    write(host("/sim/keep"), "keep");
    EXPECT_EQ(run("/sbin/mkfs", {"/sbin/mkfs", "-t", "vfat", "/dev/sda1"}), 0);
    // Formatting empties the medium but leaves its folder, so the device still counts as present.
    EXPECT_TRUE(is_dir("/sim/media/sda1"));
    EXPECT_FALSE(platform::file_exists("/sim/media/sda1/DCIM"));
    // A device name that climbs out of the media folder formats nothing.
    EXPECT_EQ(run("/sbin/mkfs", {"/sbin/mkfs", "-t", "vfat", "/dev/../../sim"}), 0);
    EXPECT_EQ(read(host("/sim/keep")), "keep");
}

TEST_F(Image, IfconfigGivesASimulatedInterfaceItsAddress) {
    EXPECT_EQ(run("/sbin/ifconfig", {"/sbin/ifconfig", "eth0", "192.168.1.77", "netmask",
                                     "255.255.255.0", "broadcast", "192.168.1.255"}),
              0);
    // The hardware address is not on the command line; it comes from the adapter's file in the
    // image. Netmask and broadcast are accepted but not stored, as the comparison covers the whole
    // file.
    EXPECT_EQ(read(host("/sim/net/eth0")), "mac=00:0A:E6:12:34:56 ip=192.168.1.77\n");
    // No adapter: the run fails quietly and creates none.
    EXPECT_NE(run("/sbin/ifconfig", {"/sbin/ifconfig", "eth1", "10.0.0.2"}), 0);
    EXPECT_FALSE(platform::file_exists("/sim/net/eth1"));
}

TEST_F(Image, TarUnpacksAnUpgradeArchiveInTheDataDirectory) {
    write(tmp_ + "/pack/orvela/version.tag", "MAJOR=4\nMINOR=14\n");
    std::string cmd =
        "tar czf '" + host("/orvela/autoupgrade.tar.gz") + "' -C '" + tmp_ + "/pack' orvela";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(
        run("/bin/tar", {"/bin/tar", "xvfz", "/orvela/autoupgrade.tar.gz"}, nullptr, "/orvela"), 0);
    EXPECT_EQ(read(host("/orvela/orvela/version.tag")), "MAJOR=4\nMINOR=14\n");
}

} // namespace
