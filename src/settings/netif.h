// The frame's two network interfaces: the wired port "eth0" and the optional USB
// wireless adapter "eth1". Their manual addresses are settings (WIREDIP1-4, USBIP1-4 and
// the netmasks and gateways); the rest is what the last query learned from the kernel.
// The records sit with the settings, which load, save and reset those addresses; the
// network room above brings the interfaces up with them.
#pragma once

#include <cstdint>

namespace settings {

// ---- records ---------------------------------------------------------------

struct NetIf {
    char name[32];          // "eth0" or "eth1"
    uint8_t mac[6];         // from the last net_query; zero when the interface is absent
    uint32_t ip;            // from the last net_query, host byte order
    int32_t link;           // 0 until a query could open its socket, -1 from then on
    uint8_t dhcp;           // 1 when the last bring-up got its address by DHCP
    uint8_t cfg_ip[4];      // manual address, most significant byte first
    uint8_t cfg_gateway[4]; // manual gateway
    uint8_t cfg_netmask[4]; // manual netmask
};

extern NetIf wired_if;
extern NetIf wireless_if;

// ---- operations --------------------------------------------------------------

// Resets both records and DHCPOVERRIDE to their defaults: link-local manual addresses
// made from the wired MAC address (169.254.M4.M5 wired, 169.254.M3.M5 wireless), netmask
// 255.255.0.0, gateway 169.254.0.1. Loads the wired driver and queries eth0 first.
void net_defaults();
// Refreshes mac, ip and link of an interface; 0, or -1 (empty name, no socket, or a
// request failed: the fields of the requests from the failing one on stay unchanged).
int net_query(NetIf* nif);
// Broadcast (a | ~m) and network (a & m) addresses, byte by byte.
void net_broadcast(const uint8_t addr[4], const uint8_t mask[4], uint8_t out[4]);
void net_network(const uint8_t addr[4], const uint8_t mask[4], uint8_t out[4]);

} // namespace settings
