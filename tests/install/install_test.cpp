// The Debian package installed into a fresh Debian root (tests/install/prepare): its
// files are where the README says, Debian's own programs are untouched, and the
// installed program starts there the way the frame's session starts it, on an Xvfb
// screen, probes its way to the X11 backend, and shows the boot screen and then the
// first picture of its data directory.
#include "harness.h"
#include "pictures.h"

#include "../albums/servers.h"
#include "../display/fixtures/picture_make.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Frame;
using e2e::FrameConfig;
using e2e::Shot;

const std::string INSTALL = ORVELA_INSTALL_DIR;
const std::string ROOT = INSTALL + "/root";
const std::string FRAME = "/var/lib/orvela/frame"; // the frame root inside the Debian root

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Why the root is not there to test, or "".
std::string not_ready() {
    std::string status = slurp(INSTALL + "/status");
    while (!status.empty() && status.back() == '\n') status.pop_back();
    if (status == "ready") return "";
    return status.empty() ? "tests/install/prepare did not run" : status;
}

#define REQUIRE_ROOT()                                                                             \
    do {                                                                                           \
        std::string why = not_ready();                                                             \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (0)

// The status of a path of the Debian root, its links followed as that root sees them
// (stat in a child chrooted there).
bool root_stat(const std::string& path, struct stat* st) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        struct stat mine;
        if (chroot(ROOT.c_str()) == 0 && chdir("/") == 0 && stat(path.c_str(), &mine) == 0 &&
            write(fds[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine))
            _exit(0);
        _exit(1);
    }
    close(fds[1]);
    ssize_t n = read(fds[0], st, sizeof *st);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n == static_cast<ssize_t>(sizeof *st) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The uid of an account of the Debian root (-1 when it has none).
long root_uid(const std::string& name) {
    std::istringstream passwd(slurp(ROOT + "/etc/passwd"));
    std::string line;
    while (std::getline(passwd, line))
        if (line.starts_with(name + ":")) {
            const size_t uid = line.find(':', name.size() + 1) + 1;
            return std::stol(line.substr(uid));
        }
    return -1;
}

// The calling thread in the network namespace of process pid while this lives, so what
// it starts (a server, a command) is there too and answers there; back in its own after.
class InNetOf {
  public:
    explicit InNetOf(pid_t pid) {
        own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
        const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = own_ >= 0 && ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0) close(ns);
    }
    ~InNetOf() {
        if (ok_) setns(own_, CLONE_NEWNET);
        if (own_ >= 0) close(own_);
    }
    InNetOf(const InNetOf&) = delete;
    InNetOf& operator=(const InNetOf&) = delete;
    bool ok() const { return ok_; }

  private:
    int own_ = -1;
    bool ok_ = false;
};

// Every regular file below dir (links not followed) that holds one of secrets, into found.
struct Holder {
    std::string path;
    struct stat st;
};
void files_holding(const std::string& dir, const std::vector<std::string>& secrets,
                   std::vector<Holder>* found) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            files_holding(path, secrets, found);
        } else if (S_ISREG(st.st_mode)) {
            const std::string text = slurp(path);
            for (const std::string& secret : secrets)
                if (text.find(secret) != std::string::npos) {
                    found->push_back({path, st});
                    break;
                }
        }
    }
    closedir(d);
}

// A frame path resolved through the frame root's links, as a Debian root path.
std::string in_frame(const std::string& frame_path) {
    return FRAME + frame_path;
}

TEST(Installed, FilesLandWhereDocumented) {
    REQUIRE_ROOT();
    struct Want {
        std::string path;
        bool executable;
    };
    const std::vector<Want> wants = {
        {"/usr/bin/orvela", true},
        {"/usr/bin/orvela-picview", true},
        {"/usr/bin/orvela-upgradesign", true},
        {"/usr/libexec/orvela/orvela-start", true},
        {"/usr/libexec/orvela/orvela-session", true},
        {"/usr/libexec/orvela/orvela-x", true},
        {"/usr/share/orvela/xorg-fbdev.conf", false},
        {"/lib/systemd/system/orvela.service", false},
        {"/usr/share/xsessions/orvela.desktop", false},
        {"/usr/lib/tmpfiles.d/orvela.conf", false},
        {"/lib/udev/rules.d/60-orvela.rules", false},
        {"/etc/orvela/upgrade-keys", false},
        {"/etc/orvela/smb.conf", false},
        {"/etc/orvela/proftpd.conf", false},
        {"/usr/share/man/man1/orvela.1.gz", false},
        {"/usr/share/man/man1/orvela-picview.1.gz", false},
        {"/usr/share/man/man1/orvela-upgradesign.1.gz", false},
        {"/usr/share/man/man8/orvela-start.8.gz", false},
        {"/usr/share/man/man5/orvela-script.5.gz", false},
        {"/usr/share/man/man5/ovos.ini.5.gz", false},
        {"/usr/share/doc/orvela/README.md.gz", false},
        // The frame root: the program, its key file and the profile at their frame paths.
        {in_frame("/usr/lib/orvela/orvela"), true},
        {in_frame("/etc/ovos/upgrade-keys"), false},
        {in_frame("/etc/blank.xpm"), false},
    };
    for (const Want& w : wants) {
        struct stat st;
        ASSERT_TRUE(root_stat(w.path, &st)) << w.path << " is missing";
        EXPECT_TRUE(S_ISREG(st.st_mode)) << w.path;
        if (w.executable) {
            EXPECT_TRUE(st.st_mode & 0100) << w.path << " is not executable";
        }
    }
    for (const char* program : {"/bin/tar",
                                "/sbin/hdparm",
                                "/sbin/modprobe",
                                "/sbin/rmmod",
                                "/sbin/ifup",
                                "/sbin/ifdown",
                                "/sbin/ifconfig",
                                "/sbin/route",
                                "/sbin/dhclient",
                                "/sbin/iwconfig",
                                "/sbin/shutdown",
                                "/sbin/mkfs",
                                "/sbin/mkfs.ext2",
                                "/sbin/mkfs.vfat",
                                "/usr/bin/eject",
                                "/usr/bin/killall",
                                "/usr/bin/setterm",
                                "/usr/bin/aumix",
                                "/usr/bin/smbpasswd",
                                "/usr/bin/passwd",
                                "/usr/bin/wget",
                                "/usr/bin/playwave",
                                "/usr/bin/swfplayer",
                                "/usr/bin/xpdf",
                                "/usr/bin/dillo",
                                "/usr/bin/mpg321",
                                "/usr/local/bin/mplayer",
                                "/usr/local/sbin/lircd",
                                "/usr/local/sbin/proftpd",
                                "/usr/sbin/smbd",
                                "/usr/sbin/nmbd",
                                "/usr/X11R6/bin/xsetroot"}) {
        struct stat st;
        const std::string path = in_frame(program);
        ASSERT_TRUE(root_stat(path, &st)) << "the frame runs " << program << "; no " << path;
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0100)) << path;
    }
    // Nothing of the system's own is shadowed: passwd is still Debian's program, and the
    // package put nothing under /usr/local or /usr/X11R6.
    EXPECT_EQ(slurp(ROOT + "/usr/bin/passwd").substr(0, 4), "\x7f"
                                                            "ELF");
    struct stat st;
    EXPECT_FALSE(root_stat("/usr/X11R6", &st));
    EXPECT_FALSE(root_stat("/usr/local/bin/mplayer", &st));
}

// The frame root's /dev holds only the devices the frame uses, its card and CD-ROM by the
// names the package's udev rule gives removable ones: a PC's system disk, often sda1, is
// never the frame's sda1, nor its /dev/hda (hdparm's) anything at all.
TEST(Installed, TheFrameSeesOnlyItsOwnDevices) {
    REQUIRE_ROOT();
    auto link = [](const std::string& path) {
        char buf[256];
        ssize_t n = readlink((ROOT + path).c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    EXPECT_EQ(link(in_frame("/dev")), "/usr/lib/orvela/dev");
    EXPECT_EQ(link("/usr/lib/orvela/dev/sda1"), "/dev/orvela/sda1");
    EXPECT_EQ(link("/usr/lib/orvela/dev/hdb"), "/dev/orvela/hdb");
    EXPECT_EQ(link("/usr/lib/orvela/dev/lircd"), "/run/orvela/lircd");
    struct stat st;
    for (const char* absent : {"/dev/hda", "/dev/sda", "/dev/mem", "/dev/loop0"})
        EXPECT_FALSE(root_stat(in_frame(absent), &st)) << absent;
    const std::string rules = slurp(ROOT + "/lib/udev/rules.d/60-orvela.rules");
    EXPECT_NE(rules.find("ATTRS{removable}==\"1\", SYMLINK+=\"orvela/sda1\""), std::string::npos)
        << rules;
}

// The maintainer scripts made the share user and its group, owning the data directory
// (ov's home, the FTP root); upgrades are root's alone.
TEST(Installed, TheShareUserOwnsTheDataDirectory) {
    REQUIRE_ROOT();
    std::string passwd = slurp(ROOT + "/etc/passwd");
    size_t at = passwd.find("\nov:");
    ASSERT_NE(at, std::string::npos) << "no user ov";
    std::string line = passwd.substr(at + 1, passwd.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(":" + FRAME + "/orvela:"), std::string::npos) << line;
    const int uid = std::stoi(line.substr(line.find(':', 3) + 1));
    EXPECT_NE(slurp(ROOT + "/etc/group").find("\nov:"), std::string::npos) << "no group ov";
    struct stat st;
    ASSERT_TRUE(root_stat(in_frame("/orvela"), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(static_cast<int>(st.st_uid), uid);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    ASSERT_TRUE(root_stat(in_frame("/var/upgrades"), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
}

// The installed program in the root, as the session starts it: orvela-start with the
// frame root and the display, nothing of the simulator's set, so the video backend is
// probed (no graphics chip, no /dev/fb0 there) and the X11 one chosen.
class InstalledFrame : public ::testing::Test {
  protected:
    InstalledFrame() : f_(FrameConfig{1024, 768, 24, "keypad", true, false}) {}
    ~InstalledFrame() override {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const std::string& path : gone_after_) albumtest::sh("rm -rf '" + path + "'");
    }
    // Starts program (orvela-start, or the session that starts it again) in the root.
    bool start(const char* program = "/usr/libexec/orvela/orvela-start") {
        const std::string x11 = ROOT + "/tmp/.X11-unix";
        mkdir(x11.c_str(), 01777);
        err_path_ = INSTALL + "/orvela.stderr";
        const std::string display = "DISPLAY=:" + std::to_string(f_.display());
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            setpgid(0, 0);
            int fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            // The X server's socket reaches the root through a bind mount of a private
            // mount namespace, gone with the test. The root holds Debian's SMB and FTP
            // servers, which the frame starts: a network and a process namespace of
            // their own keep them off this machine's ports and end them with the test.
            execlp("unshare", "unshare", "--mount", "--propagation", "private", "--net", "--pid",
                   "--fork", "--kill-child", "sh", "-c",
                   "mount --bind /tmp/.X11-unix \"$1/tmp/.X11-unix\" && exec chroot \"$1\" env -i "
                   "PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$2\" ORVELA_ROOT=/var/lib/orvela/frame "
                   "\"$3\"",
                   "sh", ROOT.c_str(), display.c_str(), program, static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);
        return true;
    }
    std::string stderr_text() { return slurp(err_path_); }
    // The program's pid among what we started (0 when it does not run).
    pid_t program_pid() {
        DIR* proc = opendir("/proc");
        if (!proc) return 0;
        pid_t found = 0;
        while (dirent* e = readdir(proc)) {
            const int pid = atoi(e->d_name);
            if (pid <= 0) continue;
            std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
            size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos ||
                stat.substr(open + 1, close - open - 1) != "orvela")
                continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            long ppid, pgrp;
            if (rest >> state >> ppid >> pgrp && pgrp == pid_ && state != 'Z') {
                found = pid;
                break;
            }
        }
        closedir(proc);
        return found;
    }
    // An input device: a FIFO at the host's /dev/input/event0, where the frame root's /dev
    // leads, open for the test to write the kernel's key records into; -1 when not made.
    int input_fifo(std::string* node) {
        const std::string dir = ROOT + "/dev/input";
        mkdir(dir.c_str(), 0755);
        *node = dir + "/event0";
        unlink(node->c_str());
        if (mkfifo(node->c_str(), 0600) != 0) return -1;
        return open(node->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    void place_show() {
        const std::string data = ROOT + FRAME + "/orvela";
        std::ofstream(data + "/red.jpg", std::ios::binary) << e2e::jpeg_of(64, 48, e2e::RED);
        std::ofstream(data + "/show.txt") << "red.jpg,pause=30\n";
        std::ofstream(data + "/ovos.ini") << "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n";
    }

    Frame f_;
    pid_t pid_ = 0;
    std::string err_path_;
    std::vector<std::string> gone_after_; // removed once the frame has ended
};

// The red picture, in the middle of the screen from top to bottom.
bool red_picture(const Shot& s) {
    return s.width && e2e::near(s.at(s.width / 2, s.height / 2), e2e::RED) &&
           e2e::near(s.at(s.width / 2, 20), e2e::RED) &&
           e2e::near(s.at(s.width / 2, s.height - 20), e2e::RED);
}

// White text in the top lines over a screen that is not the picture: the boot screen's
// welcome and version lines.
bool boot_screen(const Shot& s) {
    if (s.width == 0 || red_picture(s)) return false;
    int white = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y) == 0xFFFFFF) ++white;
    return white > 200;
}

TEST_F(InstalledFrame, StartsWithTheX11BackendAndShowsTheBootScreenThenTheFirstPicture) {
    REQUIRE_ROOT();
    ASSERT_TRUE(f_.ready()) << f_.error();
    place_show();
    ASSERT_TRUE(start());
    Shot last;
    EXPECT_TRUE(f_.wait_screen(boot_screen, &last)) << stderr_text();
    EXPECT_TRUE(f_.wait_screen(red_picture, &last)) << "no first picture; " << stderr_text();
    const std::string err = stderr_text();
    EXPECT_NE(err.find("orvela: video: x11 ("), std::string::npos) << err;
    size_t first = err.find("orvela: video:");
    EXPECT_EQ(err.find("orvela: video:", first + 1), std::string::npos) << "logged once; " << err;
}

// The session starts the program again when it ends: killed, it is back with its boot
// screen and its picture within seconds.
TEST_F(InstalledFrame, TheSessionBringsAKilledProgramBack) {
    REQUIRE_ROOT();
    ASSERT_TRUE(f_.ready()) << f_.error();
    place_show();
    ASSERT_TRUE(start("/usr/libexec/orvela/orvela-session"));
    Shot last;
    ASSERT_TRUE(f_.wait_screen(red_picture, &last)) << stderr_text();
    const pid_t first = program_pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_TRUE(f_.wait_until([&] {
        pid_t now = program_pid();
        return now > 0 && now != first;
    })) << "no new program";
    EXPECT_TRUE(f_.wait_screen(boot_screen, &last)) << stderr_text();
    EXPECT_TRUE(f_.wait_screen(red_picture, &last)) << stderr_text();
}

// A host without a parallel port has no tilt switch: the frame stands upright, so the
// landscape picture fills the screen from edge to edge, and a keyboard-like input device
// works it: a right arrow tapped on it moves the show on to the next picture.
TEST_F(InstalledFrame, WithoutAPortAPictureStandsUprightAndAnInputDeviceMovesTheShowOn) {
    REQUIRE_ROOT();
    ASSERT_TRUE(f_.ready()) << f_.error();
    place_show();
    const std::string data = ROOT + FRAME + "/orvela";
    std::ofstream(data + "/green.jpg", std::ios::binary) << e2e::jpeg_of(64, 48, e2e::GREEN);
    std::ofstream(data + "/show.txt") << "red.jpg,pause=600\ngreen.jpg,pause=600\n";
    std::string node;
    const int fd = input_fifo(&node);
    ASSERT_GE(fd, 0) << node;
    ASSERT_TRUE(start());
    Shot last;
    const bool upright = f_.wait_screen(
        [](const Shot& s) {
            return red_picture(s) && e2e::near(s.at(20, s.height / 2), e2e::RED) &&
                   e2e::near(s.at(s.width - 20, s.height / 2), e2e::RED);
        },
        &last);
    EXPECT_TRUE(upright) << "the landscape picture does not fill the screen upright; (20, "
                         << last.height / 2 << ") is 0x" << std::hex << last.at(20, last.height / 2)
                         << "; " << stderr_text();
    EXPECT_NE(stderr_text().find("orientation: upright (no parallel port"), std::string::npos)
        << stderr_text();
    // The frame takes up a device within a second of seeing it: while the red picture
    // stands, tap again every two seconds, so a tap the frame could not yet read is not
    // the only one, and never so often that the show runs past green.
    auto last_tap = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    const bool moved = f_.wait_until([&] {
        const Shot s = f_.grab();
        if (s.width && e2e::near(s.at(s.width / 2, s.height / 2), e2e::GREEN)) return true;
        if (std::chrono::steady_clock::now() - last_tap >= std::chrono::seconds(2)) {
            e2e::input_tap_fd(fd, KEY_RIGHT);
            last_tap = std::chrono::steady_clock::now();
        }
        return false;
    });
    close(fd);
    unlink(node.c_str());
    EXPECT_TRUE(moved) << "a right arrow from the input device did not move the show on; "
                       << stderr_text();
}

// A PIR sensor on the installed frame: its key, mapped to motion in the owner's key map,
// wakes the night (here all day long, holding the show on its first picture) when NIGHTWAKE
// says motion, and the show goes on.
TEST_F(InstalledFrame, AMotionSensorWakesTheNightWhenNightwakeSaysMotion) {
    REQUIRE_ROOT();
    ASSERT_TRUE(f_.ready()) << f_.error();
    place_show();
    constexpr int PIR = 194; // the code its overlay line gives it
    const std::string data = ROOT + FRAME + "/orvela";
    std::ofstream(data + "/green.jpg", std::ios::binary) << e2e::jpeg_of(64, 48, e2e::GREEN);
    std::ofstream(data + "/show.txt") << "red.jpg,pause=1\ngreen.jpg,pause=600\n";
    std::ofstream(data + "/ovos.ini") << "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n"
                                         "NIGHT=00:00-12:00, 12:00-00:00\nNIGHTWAKE=1,motion\n";
    const std::string keymap = ROOT + "/etc/orvela/keymap";
    std::ofstream(keymap) << PIR << " motion\n";
    struct Gone {
        std::string path;
        ~Gone() { unlink(path.c_str()); }
    } keymap_gone{keymap};
    std::string node;
    const int fd = input_fifo(&node);
    ASSERT_GE(fd, 0) << node;
    ASSERT_TRUE(start());
    Shot last;
    EXPECT_TRUE(f_.wait_screen(red_picture, &last)) << stderr_text();
    // The frame takes up a device within a second of seeing it: someone comes again every
    // two seconds until the show has moved on.
    auto last_seen = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    const bool woke = f_.wait_until([&] {
        const Shot s = f_.grab();
        if (s.width && e2e::near(s.at(s.width / 2, s.height / 2), e2e::GREEN)) return true;
        if (std::chrono::steady_clock::now() - last_seen >= std::chrono::seconds(2)) {
            e2e::input_key_fd(fd, PIR, 1);
            last_seen = std::chrono::steady_clock::now();
        }
        return false;
    });
    e2e::input_key_fd(fd, PIR, 0);
    close(fd);
    unlink(node.c_str());
    EXPECT_TRUE(woke) << "the sensor did not wake the night; " << stderr_text();
}

// The installed package shows what phones and the web make, through the libraries its
// dependencies bring into a fresh root (HEVC and AV1 decoders among them): each picture
// of the show comes on in turn.
TEST_F(InstalledFrame, PicturesAsPhonesAndTheWebMakeThemPlay) {
    REQUIRE_ROOT();
    ASSERT_TRUE(f_.ready()) << f_.error();
    place_show();
    const std::string data = ROOT + FRAME + "/orvela";
    constexpr uint32_t YELLOW = 0xD0C020;
    const struct {
        const char* name;
        uint32_t colour;
        const char* encoder;
    } pictures[] = {
        {"green.png", e2e::GREEN, "cp IN OUT"},
        {"blue.heic", e2e::BLUE, "heif-enc -q 95 IN -o OUT"},
        {"red.webp", e2e::RED, "cwebp -quiet -q 95 IN -o OUT"},
        {"yellow.avif", YELLOW, "heif-enc -A -q 95 IN -o OUT"},
    };
    const bool avif = picmake::avif_available();
    std::string show;
    for (const auto& p : pictures) {
        if (!avif && std::string(p.name).ends_with(".avif")) continue;
        ASSERT_TRUE(picmake::encode_from(p.encoder, picmake::halves_rgb(p.colour, p.colour, 64, 48),
                                         64, 48, INSTALL + "/src.png", data + "/" + p.name))
            << p.name;
        show += std::string(p.name) + ",pause=2\n";
    }
    std::ofstream(data + "/show.txt") << show;
    ASSERT_TRUE(start());
    Shot last;
    for (const auto& p : pictures) {
        if (!avif && std::string(p.name).ends_with(".avif")) continue;
        EXPECT_TRUE(f_.wait_screen([&](const Shot& s) { return e2e::shows(s, p.colour); }, &last))
            << p.name << " never came on; " << stderr_text();
    }
}

// Albums from a WebDAV server (Apache's module, the protocol Nextcloud serves) and from an
// SFTP server (OpenSSH's), played by the installed package as an owner sets them up:
// rclone installed from the package's Recommends with apt-get, the albums given by a drop
// file in the share, each album's slideshow chosen by the command file. What a share user
// or an attacker on the machine could see: rclone ran as the package's albums user (it owns
// every file it fetched), and the password and the key are in no file but the list the
// frame keeps root's alone.
TEST_F(InstalledFrame, AlbumsFromWebDavAndSftpPlayAsTheirSlideshows) {
    REQUIRE_ROOT();
    ASSERT_TRUE(f_.ready()) << f_.error();
    // The root's apt has no network: rclone comes from its package cache, as the package's
    // recommended packages did for the owner's apt-get.
    const std::string apt_log = INSTALL + "/apt-rclone.log";
    ASSERT_EQ(albumtest::sh("chroot '" + ROOT +
                            "' env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
                            "--no-download rclone >'" +
                            apt_log + "' 2>&1"),
              0)
        << slurp(apt_log);
    const long album_uid = root_uid("orvela-albums");
    ASSERT_GT(album_uid, 0) << "the package made no user orvela-albums";

    const std::string data = ROOT + FRAME + "/orvela";
    const std::string state = ROOT + FRAME + "/var/lib/albums";
    // What a look leaves in the shared root goes with the test, so no later test's frame
    // looks at servers long gone.
    gone_after_ = {data + "/albums", state + "/albums.conf", state + "/family", state + "/nas"};
    place_show();
    std::ofstream(data + "/ovos.ini")
        << "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\nPAUSE=1\nLOGLEVEL=1\n";

    // The servers' folders, in a folder Apache (serving as nobody) can pass through.
    char tmpl[] = "/tmp/orvela-install-albums-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = tmpl;
    gone_after_.push_back(top);
    chmod(top.c_str(), 0755);
    constexpr uint32_t YELLOW = 0xD0C020, PURPLE = 0x9030B0;
    // Each picture: the folder it is in on its server, its album and its name there.
    const struct {
        std::string folder, album, name;
        uint32_t colour;
    } on_servers[] = {
        {"dav/Photos/Frame", "family", "green.jpg", e2e::GREEN},
        {"dav/Photos/Frame", "family", "2024/blue.jpg", e2e::BLUE},
        {"nas/frame", "nas", "yellow.jpg", YELLOW},
        {"nas/frame", "nas", "summer/purple.jpg", PURPLE},
    };
    for (const auto& p : on_servers) {
        const std::string path = top + "/" + p.folder + "/" + p.name;
        albumtest::sh("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
        std::ofstream(path, std::ios::binary) << e2e::jpeg_of(64, 48, p.colour);
    }
    albumtest::sh("mkdir -p '" + top + "/dav-work' '" + top + "/nas-work'");
    albumtest::Server dav(albumtest::APACHE_DAV, top + "/dav", top + "/dav-work");
    const std::string password = "Kw7-album-password-9qZ";
    dav.set_password(password);
    albumtest::Server nas(albumtest::SSHD_SFTP, top + "/nas", top + "/nas-work");

    ASSERT_TRUE(start());
    Shot last;
    ASSERT_TRUE(f_.wait_screen(red_picture, &last)) << stderr_text();
    // The frame's network is a namespace of its own, its loopback alone: the servers are
    // started there.
    {
        InNetOf in(pid_);
        ASSERT_TRUE(in.ok()) << "cannot enter the frame's network: " << strerror(errno);
        ASSERT_EQ(albumtest::sh("ip link set lo up"), 0);
        ASSERT_TRUE(dav.start()) << slurp(top + "/dav-work/server.log");
        ASSERT_TRUE(nas.start()) << slurp(top + "/nas-work/server.log");
    }
    // The key as the README says it goes into a drop file: its lines joined by \n.
    std::string key = slurp(nas.key_file());
    while (!key.empty() && key.back() == '\n') key.pop_back();
    std::string key_pem;
    for (char c : key) key_pem += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string key_line = key.substr(key.find('\n') + 1, 40); // of the key's own text
    std::ofstream(data + "/albums.txt")
        << "# The family's Nextcloud\nALBUM=family\nTYPE=webdav\nurl=http://127.0.0.1:"
        << dav.port() << "/\nvendor=other\nuser=u\npass=" << password
        << "\nFOLDER=Photos/Frame\n\n# The NAS\nALBUM=nas\nTYPE=sftp\nhost=127.0.0.1\nport="
        << nas.port() << "\nuser=" << nas.user() << "\nkey_pem=" << key_pem << "\nFOLDER=" << top
        << "/nas/frame\n";

    // Both albums arrive whole, each with its slideshow.
    const auto arrived = [&](const char* name) {
        struct stat st;
        return stat((data + "/albums/" + name + "/autoscript.txt").c_str(), &st) == 0;
    };
    EXPECT_TRUE(f_.wait_until([&] {
        struct stat st;
        return arrived("family") && arrived("nas") &&
               stat((data + "/albums.txt").c_str(), &st) != 0;
    })) << "albums.txt "
        << (access((data + "/albums.txt").c_str(), F_OK) == 0 ? "still there" : "gone")
        << ", family " << arrived("family") << ", nas " << arrived("nas") << "; "
        << slurp(state + "/family/last") << slurp(state + "/nas/last") << stderr_text();

    // Each album's pictures are at their names under /orvela/albums/NAME/, fetched by
    // rclone as the albums' user, never as root.
    for (const auto& p : on_servers) {
        const std::string at = data + "/albums/" + p.album + "/" + p.name;
        struct stat st;
        ASSERT_EQ(lstat(at.c_str(), &st), 0) << at;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << at;
        EXPECT_EQ(static_cast<long>(st.st_uid), album_uid)
            << at << " was not fetched as orvela-albums";
    }

    // Each album plays as its slideshow, chosen by the command file.
    for (const char* name : {"family", "nas"}) {
        std::ofstream(data + "/update.ini") << "SLIDESHOW=albums/" << name << "/autoscript.txt\n";
        for (const auto& p : on_servers) {
            if (p.album != name) continue;
            EXPECT_TRUE(
                f_.wait_screen([&](const Shot& s) { return e2e::shows(s, p.colour); }, &last))
                << p.name << " of album " << name << " never came on; "
                << e2e::shot_keep(last, "album-" + std::string(name)) << "\n"
                << slurp(data + "/log.out") << stderr_text();
        }
    }

    // The password and the key: in the frame's own list only, root's alone, the password
    // obscured there; nowhere in the share, the frame's logs, the root's temporary folders
    // or what the frame said.
    struct stat st;
    const std::string store = state + "/albums.conf";
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(slurp(store).find(password), std::string::npos) << "the password is kept plain";
    std::vector<Holder> holders;
    for (const std::string& dir : {ROOT + FRAME, ROOT + "/tmp", ROOT + "/var/tmp"})
        files_holding(dir, {password, key_line}, &holders);
    for (const Holder& h : holders)
        EXPECT_TRUE(h.path == store) << h.path << " holds a secret (mode " << std::oct
                                     << h.st.st_mode << std::dec << ", uid " << h.st.st_uid << ")";
    EXPECT_EQ(stderr_text().find(password), std::string::npos);
    EXPECT_EQ(stderr_text().find(key_line), std::string::npos);
}

} // namespace
