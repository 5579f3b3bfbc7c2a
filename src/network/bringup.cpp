#include "network/bringup.h"

namespace network {

// Empty until the network services exist: the interface bring-up (net_up) and the SMB
// start go here. The FTP daemon is started by the boot itself.
void network_start() {}

} // namespace network
