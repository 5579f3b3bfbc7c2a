/*
 * Runs bring-up, take-down and restart against a temporary frame root whose system tools are
 * recording scripts, then compares the command log and the files left behind. The fixture puts
 * fixed manual addresses in the shared settings before each test; a test may change settings or a
 * tool's exit status, makes its call and reads the log through commands() or count(). Where the
 * order of steps matters, the whole log is compared against a list joined from named command
 * groups.
 */
#include "network/bringup.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "net_root.h"
#include "network/restart.h"
#include "network/sharing.h"
#include "settings/netif.h"
#include "settings/settings.h"

namespace {

using namespace network;
using Lines = std::vector<std::string>;
settings::Settings& cfg = settings::settings;

const char* const RESOLV = "; Manual settings (written by OVOS)\nnameserver 192.168.1.1\n";

class BringUp : public nettest::NetRoot {
  protected:
    void SetUp() override {
        // Has to run first: it resets the settings to their defaults, which would undo the
        // addresses set below.
        NetRoot::SetUp();
        set4(settings::wired_if.cfg_ip, 192, 168, 1, 20);
        set4(settings::wired_if.cfg_netmask, 255, 255, 255, 0);
        set4(settings::wired_if.cfg_gateway, 192, 168, 1, 1);
        set4(settings::wireless_if.cfg_ip, 10, 1, 2, 3);
        set4(settings::wireless_if.cfg_netmask, 255, 0, 0, 0);
        set4(settings::wireless_if.cfg_gateway, 10, 0, 0, 1);
        set4(cfg.dns, 192, 168, 1, 1);
    }
};

const Lines WIRED_MANUAL = {
    "/sbin/ifconfig eth0 192.168.1.20 netmask 255.255.255.0 broadcast 192.168.1.255",
    "/sbin/route add -net 192.168.1.0 netmask 255.255.255.0 metric 1 gw 192.168.1.1 eth0",
};
const Lines WIRELESS_MANUAL = {
    "/sbin/ifconfig eth1 10.1.2.3 netmask 255.0.0.0 broadcast 10.255.255.255",
    "/sbin/route add -net 10.0.0.0 netmask 255.0.0.0 metric 1 gw 10.0.0.1 eth1",
};
const Lines WIRELESS_MODULES = {
    "/sbin/modprobe usbvnetr",
    "/sbin/modprobe usbvnet5",
    "/sbin/modprobe usbvnet5_2958",
};
const Lines DHCP_CLIENTS_STOP = {
    "/usr/bin/killall dhcpcd",
    "/usr/bin/killall ifup",
    "/usr/bin/killall dhclient",
};

Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(BringUp, OverrideAppliesBothManualAddressesAndOneDefaultRoute) {
    cfg.dhcpoverride = 1;
    net_up();
    // No ifup is expected under the override. Both manual addresses go on twice, the second time
    // after the DHCP clients are stopped, and the default route uses the wired gateway alone.
    const Lines expected = join({
        {"/sbin/modprobe eth0", "/sbin/modprobe 8139too"},
        WIRED_MANUAL,
        WIRELESS_MODULES,
        WIRELESS_MANUAL,
        DHCP_CLIENTS_STOP,
        WIRED_MANUAL,
        WIRELESS_MANUAL,
        {"/sbin/route add default gw 192.168.1.1"},
        DHCP_CLIENTS_STOP,
    });
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(read(RESOLV_PATH), RESOLV);
    EXPECT_EQ(settings::wired_if.dhcp, 0);
    EXPECT_EQ(settings::wireless_if.dhcp, 0);
    // Queried afresh: the wired record holds the simulated interface's address.
    EXPECT_EQ(settings::wired_if.ip, 0xC0A80114u);
}

TEST_F(BringUp, FailedDhcpFallsBackToTheManualAddressWithoutADefaultRoute) {
    net_up();
    // The fixture's ifup exits with 1, so each interface tries DHCP once and then takes its manual
    // address.
    const Lines expected = join({
        {"/sbin/modprobe eth0", "/sbin/ifup eth0 boot"},
        WIRED_MANUAL,
        WIRELESS_MODULES,
        {"/sbin/ifup eth1 boot"},
        WIRELESS_MANUAL,
    });
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(read(RESOLV_PATH), RESOLV);
}

TEST_F(BringUp, OnlyAFailedIfupTakesTheManualPath) {
    // DHCP answers on the wire only.
    program("/sbin/ifup", 1, "[ \"$1\" = eth0 ] && exit 0");
    // Both flags start opposite to the values checked at the end, so net_up() has to set each of
    // them.
    settings::wired_if.dhcp = 0;
    settings::wireless_if.dhcp = 1;
    net_up();
    const Lines expected = join({
        {"/sbin/modprobe eth0", "/sbin/ifup eth0 boot"},
        WIRELESS_MODULES,
        {"/sbin/ifup eth1 boot"},
        WIRELESS_MANUAL,
    });
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(settings::wired_if.dhcp, 1);
    EXPECT_EQ(settings::wireless_if.dhcp, 0);
}

TEST_F(BringUp, ResolverFileIsReplacedNotWrittenThroughALink) {
    write("/orvela/target", "keep\n");
    ASSERT_EQ(symlink(host("/orvela/target").c_str(), host(RESOLV_PATH).c_str()), 0);
    net_up();
    struct stat st {};
    // lstat looks at the path itself; stat would follow a surviving link and report its target as
    // a regular file.
    ASSERT_EQ(lstat(host(RESOLV_PATH).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read(RESOLV_PATH), RESOLV);
    EXPECT_EQ(read("/orvela/target"), "keep\n");
}

TEST_F(BringUp, EveryDnsByteFormsAnAddress) {
    set4(cfg.dns, 255, 0, 7, 0);
    char out[96];
    ASSERT_GT(resolv_format(out, sizeof out), 0);
    EXPECT_STREQ(out, "; Manual settings (written by OVOS)\nnameserver 255.0.7.0\n");
    // A buffer too small for the whole text gives -1, not a shortened resolver file.
    EXPECT_EQ(resolv_format(out, 20), -1);
}

TEST_F(BringUp, DownReleasesLeasesAndUnloadsTheWirelessModules) {
    net_down();
    // Both leases are released before either interface goes down, and the modules are unloaded
    // last.
    const Lines expected = {
        "/usr/bin/killall smbd",  "/usr/bin/killall nmbd", "/sbin/dhclient -r eth0",
        "/sbin/dhclient -r eth1", "/sbin/ifdown eth0",     "/sbin/ifdown eth1",
        "/sbin/rmmod usbvnetr",   "/sbin/rmmod usbvnet5",  "/sbin/rmmod usbvnet5_2958",
    };
    EXPECT_EQ(commands(), expected);
}

TEST_F(BringUp, RestartRunsEverythingInOrderAndClearsTheDhcpState) {
    write("/etc/dhcpc/eth0.info", "lease");
    write("/etc/dhcpc/.keep", "");
    write("/etc/dhcpcd/pid", "1");
    write("/var/run/dhcpcd/eth0.pid", "1");
    write("/var/lib/dhcp/dhclient.leases", "lease");
    platform::file_mkdirs("/var/lib/dhcp/sub");

    net_restart();
    const Lines cmds = commands();
    // Keeps the fixed indexes below inside the log. Entries 0 to 8 are the nine net_down()
    // commands, 9 stops what is left, and 10 is the first of bring-up.
    ASSERT_GE(cmds.size(), 13u);
    EXPECT_EQ(cmds[0], "/usr/bin/killall smbd");
    EXPECT_EQ(cmds[8], "/sbin/rmmod usbvnet5_2958");
    EXPECT_EQ(cmds[9], "/usr/bin/killall dhcpcd dhclient proftpd smbd nmbd");
    EXPECT_EQ(cmds[10], "/sbin/modprobe eth0");
    const Lines tail(cmds.end() - 3, cmds.end());
    EXPECT_EQ(tail, (Lines{"/usr/local/sbin/proftpd", "/usr/sbin/nmbd -D", "/usr/sbin/smbd -D"}));

    EXPECT_FALSE(exists("/etc/dhcpc/eth0.info"));
    EXPECT_TRUE(exists("/etc/dhcpc/.keep")); // a glob leaves dot files
    EXPECT_FALSE(exists("/etc/dhcpcd/pid"));
    // This directory goes altogether, while /var/lib/dhcp is only emptied.
    EXPECT_FALSE(exists("/var/run/dhcpcd"));
    EXPECT_FALSE(exists("/var/lib/dhcp/dhclient.leases"));
    EXPECT_FALSE(exists("/var/lib/dhcp/sub"));
    EXPECT_TRUE(exists("/var/lib/dhcp"));
    EXPECT_TRUE(exists(SMB_CONF_PATH));
}

TEST_F(BringUp, RestartWithoutSmbStillStartsFtp) {
    cfg.smbnetwork = 0;
    net_restart();
    // count() compares whole lines, so the killall line that also names these daemons is not
    // counted.
    EXPECT_EQ(count("/usr/local/sbin/proftpd"), 1);
    EXPECT_EQ(count("/usr/sbin/nmbd -D"), 0);
    EXPECT_EQ(count("/usr/sbin/smbd -D"), 0);
    EXPECT_FALSE(exists(SMB_CONF_PATH));
}

} // namespace
