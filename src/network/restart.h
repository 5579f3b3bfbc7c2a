// The complete network reconfiguration, asked for by the network menu and by "reset
// network" on the system information screen.
#pragma once

namespace network {

// ---- operations --------------------------------------------------------------

// net_down, every DHCP client and sharing daemon ended, net_up, then the FTP daemon and
// the SMB sharing started anew with the current settings. Takes as long as DHCP does.
void net_restart();

} // namespace network
