// Bringing the frame's two interfaces up and down, and the resolver configuration.
//
// Each interface gets its address from DHCP through the system's ifup scripts, or, when
// DHCP fails or DHCPOVERRIDE is set, the manual address, netmask and gateway of its
// record. Every step runs a system tool with its own argument vector; the only exit
// statuses looked at are those of the two ifup runs.
#pragma once

#include <cstddef>

#include "settings/netif.h"

namespace network {

// ---- records -------------------------------------------------------------------

constexpr const char* RESOLV_PATH = "/etc/resolv.conf";

// ---- operations ----------------------------------------------------------------

// Both interfaces up (DHCP, or the manual path), the resolver configuration written,
// and both records queried afresh. Failures are not reported.
void net_up();
// Stops file sharing, releases the DHCP leases, takes both interfaces down and unloads
// the wireless modules.
void net_down();
// The manual configuration of one interface: its address with netmask and broadcast,
// and the route to its network through its gateway. Clears its dhcp flag.
void net_manual(settings::NetIf* nif);
// The text of /etc/resolv.conf naming DNS1-DNS4; its length, or -1 when it did not fit.
long resolv_format(char* out, size_t size);
// Writes /etc/resolv.conf whole (atomically); 0, or -1 (name service stays as it was).
int resolv_write();
// "rm -rf" of the DHCP clients' lease and state files, globs expanded here.
void dhcp_state_remove();

} // namespace network
