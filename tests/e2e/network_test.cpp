// The network, seen from outside: the commands of the bring-up at boot, and the share
// filled by the real SMB and FTP servers that the frame image runs for a root with
// ROOT/sim/ports (samba's smbd and proftpd, unprivileged on loopback ports), with the
// real clients smbclient and curl, and the frame reacting to what arrives.
#include "../support/ports.h"
#include "harness.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Button;
using e2e::Frame;
using e2e::FrameConfig;
using Lines = std::vector<std::string>;

constexpr const char* PASSWORD = "Pict-0ne";

std::string slurp(const std::string& host_path) {
    std::ifstream f(host_path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool has_program(const char* name) {
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Runs a client command line (test-made words only); its exit status, its output in *out.
int client(const std::string& cmd, const std::string& scratch, std::string* out = nullptr) {
    const std::string log = scratch + "/client.out";
    int rc = system((cmd + " >'" + log + "' 2>&1 </dev/null").c_str());
    if (out) *out = slurp(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// ---- the boot's network commands, with the image's stand-ins ---------------------------

// Lines of the log that the bring-up and the sharing ran, in order, up to the FTP daemon's
// start (the boot's last network step).
Lines network_lines(const Frame& f) {
    static const char* const PREFIXES[] = {"/sbin/", "/usr/sbin/", "/usr/local/sbin/proftpd",
                                           "/usr/bin/killall"};
    Lines out;
    for (const std::string& l : f.commands())
        for (const char* p : PREFIXES)
            if (l.rfind(p, 0) == 0 && l.rfind("/sbin/hdparm", 0) != 0 &&
                l.rfind("/sbin/shutdown", 0) != 0) {
                out.push_back(l);
                if (l == "/usr/local/sbin/proftpd") return out;
                break;
            }
    return out;
}

constexpr const char* MANUAL_SETTINGS = "SLIDESHOW=/orvela/none.txt\n"
                                        "WIREDIP1=192\nWIREDIP2=168\nWIREDIP3=1\nWIREDIP4=20\n"
                                        "WIREDNETMASK1=255\nWIREDNETMASK2=255\n"
                                        "WIREDNETMASK3=255\nWIREDNETMASK4=0\n"
                                        "WIREDGATEWAY1=192\nWIREDGATEWAY2=168\n"
                                        "WIREDGATEWAY3=1\nWIREDGATEWAY4=1\n"
                                        "DNS1=192\nDNS2=168\nDNS3=1\nDNS4=53\n";

TEST(NetworkBoot, WithDhcpOverriddenBothManualAddressesAndOneDefaultRoute) {
    Frame f(FrameConfig{});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini", std::string(MANUAL_SETTINGS) + "DHCPOVERRIDE=1\n"));
    ASSERT_TRUE(f.start()) << f.error();
    ASSERT_TRUE(f.wait_command("/usr/bin/playwave /etc/ovos/start.wav")) << f.error();

    const Lines lines = network_lines(f);
    const std::string wired_ifconfig =
        "/sbin/ifconfig eth0 192.168.1.20 netmask 255.255.255.0 broadcast 192.168.1.255";
    const std::string wired_route =
        "/sbin/route add -net 192.168.1.0 netmask 255.255.255.0 metric 1 gw 192.168.1.1 eth0";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), wired_ifconfig), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), wired_route), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "/sbin/route add default gw 192.168.1.1"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("/sbin/ifup", 0) == 0; }),
              0);
    // The wireless interface gets its default manual address from the wired MAC.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "/sbin/ifconfig eth1 169.254.18.86 netmask 255.255.0.0 broadcast "
                        "169.254.255.255"),
              lines.end());
    // Then the sharing, then FTP.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"/usr/sbin/nmbd -D", "/usr/sbin/smbd -D", "/usr/local/sbin/proftpd"}));
    EXPECT_EQ(slurp(f.host("/etc/resolv.conf")),
              "; Manual settings (written by OVOS)\nnameserver 192.168.1.53\n");
    // The simulated wired interface took its manual address.
    EXPECT_NE(slurp(f.host("/sim/net/eth0")).find("ip=192.168.1.20"), std::string::npos);
}

TEST(NetworkBoot, WithoutDhcpServerTheManualAddressAndNoDefaultRouteAndNoSmb) {
    Frame f(FrameConfig{});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini", std::string(MANUAL_SETTINGS) + "SMBNETWORK=0\n"));
    ASSERT_TRUE(f.start()) << f.error();
    ASSERT_TRUE(f.wait_command("/usr/bin/playwave /etc/ovos/start.wav")) << f.error();

    const Lines lines = network_lines(f);
    const Lines want = {
        "/sbin/modprobe eth0",
        "/sbin/ifup eth0 boot",
        "/sbin/ifconfig eth0 192.168.1.20 netmask 255.255.255.0 broadcast 192.168.1.255",
        "/sbin/route add -net 192.168.1.0 netmask 255.255.255.0 metric 1 gw 192.168.1.1 eth0",
        "/sbin/modprobe usbvnetr",
        "/sbin/modprobe usbvnet5",
        "/sbin/modprobe usbvnet5_2958",
        "/sbin/ifup eth1 boot",
        "/sbin/ifconfig eth1 169.254.18.86 netmask 255.255.0.0 broadcast 169.254.255.255",
        "/sbin/route add -net 169.254.0.0 netmask 255.255.0.0 metric 1 gw 169.254.0.1 eth1",
        "/usr/local/sbin/proftpd",
    };
    // The settings' defaults load the wired driver first; the bring-up starts after.
    auto first = std::find(lines.begin(), lines.end(), "/sbin/ifup eth0 boot");
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(Lines(first - 1, lines.end()), want);
    EXPECT_FALSE(access(f.host("/etc/samba/smb.conf").c_str(), F_OK) == 0);
}

// ---- the share over the real daemons ------------------------------------------------

// A frame whose share is served by the real smbd and proftpd, with two pictures of the
// demo content at hand to upload, playing a.jpg at boot. Its owner sets the password of
// ov with the drop file, as on a frame.
class Share : public ::testing::Test {
  protected:
    Share() : f_(FrameConfig{}) {}
    void SetUp() override {
        for (const char* p : {"smbd", "smbclient", "proftpd", "curl", "openssl"})
            if (!has_program(p)) GTEST_FAIL() << p << " is missing: tools/deps installs it";
        ASSERT_TRUE(f_.ready()) << f_.error();
        scratch_ = f_.dir();
        // The daemons run as nobody when the tests run as root: they must reach the root.
        chmod(scratch_.c_str(), 0711);
        // The daemons bind 127.0.0.1 only (the sharing wrapper's configuration) and cannot
        // be told to take port 0 and say which they got.
        smb_port_ = testports::unused_port("127.0.0.1");
        ftp_port_ = testports::unused_port("127.0.0.1", smb_port_);
        ASSERT_GT(smb_port_, 1024);
        ASSERT_GT(ftp_port_, 1024);
        ASSERT_NE(smb_port_, ftp_port_);
        ASSERT_TRUE(f_.add_file("/sim/ports/smb", std::to_string(smb_port_) + "\n"));
        ASSERT_TRUE(f_.add_file("/sim/ports/ftp", std::to_string(ftp_port_) + "\n"));

        const std::string demo = scratch_ + "/demo";
        const std::string tool = std::string(ORVELA_TOOLS_DIR) + "/democontent/democontent";
        ASSERT_EQ(system(("'" + tool + "' '" + demo + "'").c_str()), 0);
        // Two of the demo's pictures, found by their numbers.
        for (const char* number : {"01-", "03-"})
            for (const auto& e : std::filesystem::directory_iterator(demo + "/orvela")) {
                const std::string name = e.path().filename().string();
                if (name.rfind(number, 0) == 0 && name.ends_with(".jpg"))
                    pictures_.push_back(e.path().string());
            }
        ASSERT_EQ(pictures_.size(), 2u);
        for (const std::string& p : pictures_) ASSERT_FALSE(slurp(p).empty()) << p;
        ASSERT_TRUE(f_.add_file("/orvela/a.jpg", slurp(pictures_[0])));
        ASSERT_TRUE(f_.add_file("/orvela/first.txt", "a.jpg,pause=1\n"));
        ASSERT_TRUE(f_.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/first.txt\nPLAYWAVES=1\n"));
        ASSERT_TRUE(f_.add_file("/orvela/password.txt", std::string("  ") + PASSWORD + " x\n"));
        ASSERT_TRUE(f_.start()) << f_.error();
        ASSERT_TRUE(f_.wait_command("/usr/bin/playwave /orvela/a.WAV", 60000)) << f_.error();
        ASSERT_TRUE(f_.wait_until([&] { return listening(smb_port_) && listening(ftp_port_); }))
            << "no daemon on the ports: " << slurp(f_.host("/var/log/orvela-sim-share.log"));
        // The monitor takes the drop file within seconds.
        ASSERT_TRUE(f_.wait_until(
            [&] { return access(f_.host("/orvela/password.txt").c_str(), F_OK) != 0; }, 60000))
            << "the password drop file stayed";
        // smbpasswd and the first smbd fork are slow on a loaded machine: a minute and a half.
        ASSERT_TRUE(f_.wait_until([&] { return smb("ls") == 0; }, 90000))
            << "ov cannot log in over SMB: " << out_;
    }
    // smbclient on the share as ov, with the password given.
    int smb(const std::string& commands, const std::string& password = PASSWORD) {
        return client("smbclient //127.0.0.1/HardDisk -p " + std::to_string(smb_port_) +
                          " -U 'ov%" + password + "' -c '" + commands + "'",
                      scratch_, &out_);
    }
    int smb_put(const std::string& local, const std::string& remote) {
        return smb("put \"" + local + "\" \"" + remote + "\"");
    }
    // curl's FTP upload of a local file as ov.
    int ftp_put(const std::string& local, const std::string& remote,
                const std::string& password = PASSWORD) {
        return client("curl -sS --ftp-create-dirs -T '" + local +
                          "' 'ftp://127.0.0.1:" + std::to_string(ftp_port_) + "/" + remote +
                          "' --user 'ov:" + password + "'",
                      scratch_, &out_);
    }
    // A local file to upload, written in the scratch directory.
    std::string local(const std::string& name, const std::string& body) {
        const std::string path = scratch_ + "/up-" + name;
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    std::string data(const std::string& name) const { return slurp(f_.host("/orvela/" + name)); }

    Frame f_;
    std::string scratch_;
    int smb_port_ = -1, ftp_port_ = -1;
    std::vector<std::string> pictures_;
    std::string out_;
};

TEST_F(Share, SmbUploadsArriveAndTheFrameTakesANewSettingsFileAndCommandFile) {
    // A wrong password is refused and leaves nothing behind.
    EXPECT_NE(smb("put \"" + local("x.txt", "x") + "\" wrong.txt", "not-it"), 0);
    EXPECT_NE(out_.find("NT_STATUS_LOGON_FAILURE"), std::string::npos) << out_;
    EXPECT_NE(access(f_.host("/orvela/wrong.txt").c_str(), F_OK), 0);

    // A picture and its show arrive whole; the new settings file makes it the show.
    ASSERT_EQ(smb_put(pictures_[1], "b.jpg"), 0) << out_;
    ASSERT_EQ(smb_put(local("second.txt", "b.jpg,pause=1\n"), "second.txt"), 0) << out_;
    EXPECT_EQ(data("b.jpg"), slurp(pictures_[1]));
    const std::string settings = "SLIDESHOW=/orvela/second.txt\nPLAYWAVES=1\n";
    ASSERT_EQ(smb_put(local("ovos.ini", settings), "ovos.ini"), 0) << out_;
    ASSERT_TRUE(f_.wait_command("/usr/bin/playwave /orvela/b.WAV", 60000))
        << "the frame did not load the uploaded settings. " << f_.error();

    // The command file switches the show back, and is used up.
    ASSERT_EQ(smb_put(local("update.ini", "SLIDESHOW=first.txt\n"), "update.ini"), 0) << out_;
    ASSERT_TRUE(f_.wait_until(
        [&] { return access(f_.host("/orvela/update.ini").c_str(), F_OK) != 0; }, 60000))
        << "update.ini was not taken";
    const size_t before = f_.commands().size();
    ASSERT_TRUE(f_.wait_until(
        [&] {
            const Lines c = f_.commands();
            return std::find(c.begin() + static_cast<long>(std::min(before, c.size())), c.end(),
                             "/usr/bin/playwave /orvela/a.WAV") != c.end();
        },
        60000))
        << "the show did not switch back";
    EXPECT_NE(data("ovos.ini").find("SLIDESHOW=/orvela/first.txt\n"), std::string::npos);
}

TEST_F(Share, FtpUploadsArriveAndTheFrameTakesANewSettingsFileAndCommandFile) {
    EXPECT_NE(ftp_put(local("x.txt", "x"), "wrong.txt", "not-it"), 0);
    EXPECT_NE(access(f_.host("/orvela/wrong.txt").c_str(), F_OK), 0);

    ASSERT_EQ(ftp_put(pictures_[1], "shows/b.jpg"), 0) << out_;
    ASSERT_EQ(ftp_put(local("third.txt", "b.jpg,pause=1\n"), "shows/third.txt"), 0) << out_;
    EXPECT_EQ(data("shows/b.jpg"), slurp(pictures_[1]));

    // The command file names the new show; the frame switches to it and saves it.
    ASSERT_EQ(ftp_put(local("update.ini", "SLIDESHOW=shows/third.txt\n"), "update.ini"), 0) << out_;
    ASSERT_TRUE(f_.wait_command("/usr/bin/playwave /orvela/shows/b.WAV", 60000))
        << "the command file did not switch the show. " << f_.error();
    EXPECT_NE(access(f_.host("/orvela/update.ini").c_str(), F_OK), 0);
    EXPECT_NE(data("ovos.ini").find("SLIDESHOW=/orvela/shows/third.txt\n"), std::string::npos);

    // A settings file over FTP goes back to the first show.
    ASSERT_EQ(ftp_put(local("ovos.ini", "SLIDESHOW=/orvela/first.txt\nPLAYWAVES=1\n"), "ovos.ini"),
              0)
        << out_;
    const size_t before = f_.commands().size();
    ASSERT_TRUE(f_.wait_until(
        [&] {
            const Lines c = f_.commands();
            return std::find(c.begin() + static_cast<long>(std::min(before, c.size())), c.end(),
                             "/usr/bin/playwave /orvela/a.WAV") != c.end();
        },
        60000))
        << "the frame did not load the uploaded settings";
}

} // namespace

namespace {

using e2e::kept;
using e2e::menu_down_to;
using e2e::menu_shows;
using e2e::Shot;

constexpr std::string_view MAIN_MENU = "Orvela Main Menu";

// Holds b until the screen satisfies cond: the frame took the press.
::testing::AssertionResult press(Frame& f, Button b, const std::function<bool(const Shot&)>& cond,
                                 std::string_view awaited) {
    Shot last;
    if (f.press_until(b, cond, &last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pressed, but the screen never showed " << awaited << ". " << f.error() << kept(last);
}
::testing::AssertionResult press(Frame& f, Button b, const std::function<bool()>& cond,
                                 std::string_view awaited) {
    if (f.press_until(b, cond)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pressed, but never saw " << awaited << ". " << f.error() << kept(f.grab());
}

// The open main menu's entry `index`, selected; cond is what that shows.
::testing::AssertionResult main_menu_entry(Frame& f, int index,
                                           const std::function<bool(const Shot&)>& cond,
                                           std::string_view awaited) {
    Shot last;
    if (auto down = menu_down_to(f, MAIN_MENU, index, &last); !down) return down;
    return press(f, Button::SELECT, cond, awaited);
}

// Some line of the box at (64, 64) reads text in white.
bool box_line(const Shot& s, std::string_view text) {
    for (int i = 0; i < 20; ++i)
        if (e2e::has_text(s, 65, 100 + i * e2e::LINE, text, e2e::WHITE, 65, 958)) return true;
    return false;
}

bool logged(const Frame& f, std::string_view line) {
    for (const std::string& l : f.commands())
        if (l == line) return true;
    return false;
}

constexpr const char* RESTART = "/usr/bin/killall dhcpcd dhclient proftpd smbd nmbd";

} // namespace

// The share root follows the settings file; "reset network" on the system information
// screen restarts the daemons with it, and the share answers again.
TEST_F(Share, ResetNetworkRestartsTheDaemonsWithTheNewShareRoot) {
    ASSERT_EQ(smb("mkdir photos"), 0) << out_;
    ASSERT_EQ(smb_put(pictures_[1], "b.jpg"), 0) << out_;
    ASSERT_EQ(smb_put(local("second.txt", "b.jpg,pause=1\n"), "second.txt"), 0) << out_;
    ASSERT_EQ(
        smb_put(local("ovos.ini", "SLIDESHOW=/orvela/second.txt\nSMBROOT=/photos\n"), "ovos.ini"),
        0)
        << out_;
    ASSERT_TRUE(f_.wait_command("/usr/bin/playwave /orvela/b.WAV", 60000)) << f_.error();
    const Lines before = f_.commands();
    EXPECT_EQ(std::count(before.begin(), before.end(), RESTART), 0)
        << "a settings file alone restarts nothing";

    ASSERT_TRUE(press(
        f_, Button::SELECT, [](const Shot& s) { return menu_shows(s, MAIN_MENU, 0); },
        "the main menu"));
    ASSERT_TRUE(main_menu_entry(
        f_, 8, [](const Shot& s) { return box_line(s, "Press ~ to return to the Main Menu."); },
        "the system information")); // "System and Network Information"
    ASSERT_TRUE(press(
        f_, Button::LEFT, [&] { return logged(f_, RESTART); }, "the daemons ended"));
    ASSERT_TRUE(f_.wait_until(
        [&] {
            const Lines c = f_.commands();
            return std::count(c.begin(), c.end(), "/usr/sbin/smbd -D") == 2 &&
                   std::count(c.begin(), c.end(), "/usr/local/sbin/proftpd") == 2;
        },
        60000))
        << "the daemons were not started again";
    EXPECT_NE(slurp(f_.host("/etc/samba/smb.conf")).find("path = /orvela/photos\n"),
              std::string::npos);

    // The new server shares /orvela/photos; FTP still serves the whole directory.
    ASSERT_TRUE(f_.wait_until([&] { return smb_put(pictures_[0], "c.jpg") == 0; }, 30000)) << out_;
    EXPECT_EQ(data("photos/c.jpg"), slurp(pictures_[0]));
    EXPECT_NE(access(f_.host("/orvela/c.jpg").c_str(), F_OK), 0);
    ASSERT_TRUE(f_.wait_until([&] { return ftp_put(pictures_[0], "d.jpg") == 0; }, 30000)) << out_;
    EXPECT_EQ(data("d.jpg"), slurp(pictures_[0]));
}

// "Modify Network Settings" in the main menu: switching DHCP off restarts the network once
// on leaving, with the manual default route.
TEST(NetworkMenuE2e, OverridingDhcpRestartsTheNetworkOnLeaving) {
    Frame f(FrameConfig{});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/none.txt", "missing.jpg\n"));
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/none.txt\n"));
    ASSERT_TRUE(f.start()) << f.error();
    ASSERT_TRUE(f.wait_command("/usr/bin/playwave /etc/ovos/start.wav")) << f.error();
    // A show of nothing playable opens the menu by itself, over the media-error box.
    Shot last;
    ASSERT_TRUE(f.wait_screen([](const Shot& s) { return menu_shows(s, MAIN_MENU, 0); }, &last))
        << "no main menu. " << f.error() << kept(last);
    const auto network_menu = [](const Shot& s) { return menu_shows(s, "Network Settings", 0); };
    ASSERT_TRUE(
        main_menu_entry(f, 6, network_menu, "the network menu")); // "Modify Network Settings"
    ASSERT_TRUE(menu_down_to(f, "Network Settings", 1, &last));   // "Override DHCP Server"
    ASSERT_TRUE(press(
        f, Button::SELECT, [](const Shot& s) { return menu_shows(s, "Override DHCP Server?", 0); },
        "the DHCP question"));
    // "Yes, override DHCP server": the network menu again, from its top.
    ASSERT_TRUE(press(f, Button::SELECT, network_menu, "the network menu again"));
    const Lines before = f.commands();
    EXPECT_EQ(std::count(before.begin(), before.end(), RESTART), 0)
        << "collected until the menu is left";
    ASSERT_TRUE(press(
        f, Button::PAUSE, [&] { return logged(f, "/sbin/route add default gw 169.254.0.1"); },
        "the manual default route"));
    const Lines c = f.commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), RESTART), 1);
    EXPECT_NE(slurp(f.host("/orvela/ovos.ini")).find("DHCPOVERRIDE=1\n"), std::string::npos);
}
