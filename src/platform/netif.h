// Network interface queries: flags, hardware address and IPv4 address of one interface.
//
// Backends, chosen once from ORVELA_SIM:
//   unset   the kernel: SIOCGIFFLAGS, SIOCGIFHWADDR and SIOCGIFADDR on an IPv4 datagram
//           socket
//   set     the file /sim/net/NAME (under the frame root), e.g.
//           "mac=00:0A:E6:12:34:56 ip=192.168.1.20"; no file = no such interface, no
//           "mac=" or "ip=" word = that request fails
#pragma once

#include <cstdint>

namespace platform {

// ---- records ---------------------------------------------------------------

struct NetIfInfo {
    uint8_t mac[6] = {};
    uint32_t ip = 0; // host byte order
};

// ---- operations --------------------------------------------------------------

// Asks for the flags, then the hardware address, then the IPv4 address of the interface
// name, stopping at the first request that fails. Returns -1 when no socket could be had,
// else how many requests succeeded (0-3): out->mac is valid from 2 on, out->ip at 3.
int netif_query(const char* name, NetIfInfo* out);
// For tests: 1 forces the simulated backend, 0 the kernel's, -1 goes back to ORVELA_SIM.
void netif_backend(int sim);

} // namespace platform
