/*
 * Checks how an interface record is filled, by a query and by the defaults, and the broadcast and
 * network arithmetic. The fixture selects backend 1, where an interface is a text file under
 * /sim/net in the temporary root, so a test sets up hardware by writing a file. The last test
 * selects backend 0 and queries the loopback interface of the running machine. The choice of
 * backend outlives a test, so both end with netif_backend(-1).
 */
#include "settings/netif.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/netif.h"
#include "settings/settings.h"
#include "support/temp_root.h"

using namespace settings;

namespace {

class Interfaces : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
    }
    void TearDown() override {
        platform::netif_backend(-1);
        TempRoot::TearDown();
    }
    // The rest of the record is zero, so link starts at 0 and a -1 there shows that a query was
    // tried. strcpy checks no length: the name must fit the field.
    static settings::NetIf record(const char* name) {
        settings::NetIf n{};
        strcpy(n.name, name);
        return n;
    }
};

TEST_F(Interfaces, SimulatedQueryReadsMacAndAddress) {
    write("/sim/net/eth0", "mac=00:0A:E6:12:34:56 ip=192.168.1.20\n");
    settings::NetIf n = record("eth0");
    EXPECT_EQ(settings::net_query(&n), 0);
    const uint8_t mac[6] = {0x00, 0x0A, 0xE6, 0x12, 0x34, 0x56};
    EXPECT_EQ(memcmp(n.mac, mac, 6), 0);
    EXPECT_EQ(n.ip, 0xC0A80114u);
    EXPECT_EQ(n.link, -1);
}

TEST_F(Interfaces, FailedRequestsLeaveTheirFieldsAlone) {
    struct Case {
        const char* file; // contents of /sim/net/eth1, nullptr = no such interface
        bool mac_set;
    };
    // The two requests are judged apart: in the last two rows the MAC is stored although the
    // address is missing or has an octet above 255, and the query as a whole still returns -1.
    const Case cases[] = {
        {nullptr, false},
        {"ip=10.0.0.1", false},
        {"mac=zz:0A:E6:12:34:56 ip=10.0.0.1", false},
        {"mac=00:0A:E6:12:34:56", true},
        {"mac=00:0A:E6:12:34:56 ip=10.0.0.300", true},
    };
    for (const Case& c : cases) {
        platform::file_unlink("/sim/net/eth1");
        if (c.file) write("/sim/net/eth1", c.file);
        settings::NetIf n = record("eth1");
        // Marker values that no row contains, so a field the query left alone can be told from one
        // it cleared.
        memset(n.mac, 0xEE, 6);
        n.ip = 0x01020304;
        EXPECT_EQ(settings::net_query(&n), -1) << (c.file ? c.file : "(none)");
        EXPECT_EQ(n.link, -1);
        EXPECT_EQ(n.ip, 0x01020304u);
        EXPECT_EQ(n.mac[0], c.mac_set ? 0x00 : 0xEE) << (c.file ? c.file : "(none)");
    }
    settings::NetIf empty = record("");
    EXPECT_EQ(settings::net_query(&empty), -1);
    EXPECT_EQ(empty.link, 0); // nothing was even tried
    settings::NetIf sneaky = record("../../etc/passwd");
    EXPECT_EQ(settings::net_query(&sneaky), -1);
}

TEST_F(Interfaces, DefaultsComeFromTheWiredMac) {
    write("/sim/net/eth0", "mac=00:0A:E6:12:34:56 ip=192.168.1.20");
    // Stands in for the module loader and records its arguments, which shows that net_defaults()
    // asks for eth0. It needs mode 0755 to be run.
    write("/sbin/modprobe", "#!/bin/sh\necho \"$@\" > \"$ORVELA_ROOT/tmp/modprobe.args\"\n", 0755);
    settings::settings.dhcpoverride = 1;
    settings::net_defaults();
    EXPECT_EQ(read("/tmp/modprobe.args"), "eth0\n");
    EXPECT_STREQ(settings::wired_if.name, "eth0");
    EXPECT_STREQ(settings::wireless_if.name, "eth1");
    // Both addresses come from the MAC ending 12:34:56: wired takes the last two bytes (0x34 = 52,
    // 0x56 = 86), wireless the fourth and the last (0x12 = 18, 86), so the two differ.
    const uint8_t wired[4] = {169, 254, 52, 86}, wireless[4] = {169, 254, 18, 86};
    const uint8_t mask[4] = {255, 255, 0, 0}, gateway[4] = {169, 254, 0, 1};
    EXPECT_EQ(memcmp(settings::wired_if.cfg_ip, wired, 4), 0);
    EXPECT_EQ(memcmp(settings::wireless_if.cfg_ip, wireless, 4), 0);
    for (const settings::NetIf* n : {&settings::wired_if, &settings::wireless_if}) {
        EXPECT_EQ(memcmp(n->cfg_netmask, mask, 4), 0);
        EXPECT_EQ(memcmp(n->cfg_gateway, gateway, 4), 0);
    }
    EXPECT_EQ(settings::wireless_if.link, 0); // not queried
    EXPECT_EQ(settings::settings.dhcpoverride, 0);

    // With no MAC to read, the last two octets are 0. The bytes from the first call must not
    // linger in the record.
    platform::file_unlink("/sim/net/eth0");
    settings::net_defaults();
    const uint8_t bare[4] = {169, 254, 0, 0};
    EXPECT_EQ(memcmp(settings::wired_if.cfg_ip, bare, 4), 0);
}

TEST(InterfaceAddresses, BroadcastAndNetwork) {
    struct Case {
        uint8_t addr[4], mask[4], broadcast[4], network[4];
    };
    const Case cases[] = {
        {{192, 168, 1, 20}, {255, 255, 255, 0}, {192, 168, 1, 255}, {192, 168, 1, 0}},
        {{169, 254, 52, 86}, {255, 255, 0, 0}, {169, 254, 255, 255}, {169, 254, 0, 0}},
        {{10, 1, 2, 3}, {255, 240, 0, 0}, {10, 15, 255, 255}, {10, 0, 0, 0}},
        {{1, 2, 3, 4}, {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        settings::net_broadcast(c.addr, c.mask, out);
        EXPECT_EQ(memcmp(out, c.broadcast, 4), 0);
        settings::net_network(c.addr, c.mask, out);
        EXPECT_EQ(memcmp(out, c.network, 4), 0);
    }
}

TEST(KernelInterfaces, LoopbackAndUnknownName) {
    platform::netif_backend(0);
    settings::NetIf lo{};
    strcpy(lo.name, "lo");
    if (settings::net_query(&lo) != 0) {
        // GTEST_SKIP returns from the test, so the backend has to be put back first.
        platform::netif_backend(-1);
        GTEST_SKIP() << "no loopback interface with an address here";
    }
    EXPECT_EQ(lo.ip, 0x7F000001u);
    EXPECT_EQ(lo.link, -1);

    settings::NetIf none{};
    strcpy(none.name, "nosuchif9");
    memset(none.mac, 0xAB, 6);
    none.ip = 42;
    EXPECT_EQ(settings::net_query(&none), -1);
    EXPECT_EQ(none.link, -1);
    EXPECT_EQ(none.ip, 42u);
    EXPECT_EQ(none.mac[5], 0xAB);
    // The name has 27 characters, more than a kernel interface name can hold, so it has to fail
    // rather than be cut to some other name.
    settings::NetIf too_long{};
    strcpy(too_long.name, "a-name-longer-than-ifnamsiz");
    EXPECT_EQ(settings::net_query(&too_long), -1);
    platform::netif_backend(-1);
}

} // namespace
