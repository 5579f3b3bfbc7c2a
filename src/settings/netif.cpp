/*
 * Holds the two interface records, gives them link-local defaults built from the wired MAC,
 * refreshes them from the system, and derives broadcast and network addresses.
 */
#include "settings/netif.h"

#include <cstring>

#include "platform/netif.h"
#include "platform/runner.h"
#include "settings/settings.h"
#include "text/buffer.h"

namespace settings {

NetIf wired_if;
NetIf wireless_if;

namespace {

void set4(uint8_t out[4], uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

} // namespace

void net_defaults() {
    platform::run("/sbin/modprobe", {"/sbin/modprobe", "eth0"});

    wired_if = NetIf{};
    // Must precede net_query, which refuses an empty name.
    text::buf_copy(wired_if.name, "eth0");
    net_query(&wired_if);
    const uint8_t* m = wired_if.mac;
    set4(wired_if.cfg_ip, 169, 254, m[4], m[5]);
    set4(wired_if.cfg_gateway, 169, 254, 0, 1);
    set4(wired_if.cfg_netmask, 255, 255, 0, 0);

    // The adapter's own address is not known yet: the wired one stands in for it.
    wireless_if = NetIf{};
    text::buf_copy(wireless_if.name, "eth1");
    set4(wireless_if.cfg_ip, 169, 254, m[3], m[5]);
    set4(wireless_if.cfg_gateway, 169, 254, 0, 1);
    set4(wireless_if.cfg_netmask, 255, 255, 0, 0);

    settings::settings.dhcpoverride = 0;
}

int net_query(NetIf* nif) {
    if (!nif->name[0]) return -1;
    platform::NetIfInfo info;
    int done = platform::netif_query(nif->name, &info);
    if (done < 0) return -1;
    nif->link = -1;
    // done tells how far the query got: at 2 the MAC is fresh, ip keeps its old value and the
    // result is still -1.
    if (done >= 2) memcpy(nif->mac, info.mac, sizeof nif->mac);
    if (done >= 3) nif->ip = info.ip;
    return done == 3 ? 0 : -1;
}

void net_broadcast(const uint8_t addr[4], const uint8_t mask[4], uint8_t out[4]) {
    // ~ widens to int, so the cast keeps the low byte: 20 under mask 0 becomes 255.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(addr[i] | ~mask[i]);
}

void net_network(const uint8_t addr[4], const uint8_t mask[4], uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(addr[i] & mask[i]);
}

} // namespace settings
