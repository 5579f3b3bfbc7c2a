// Network bring-up at boot: the wired and wireless interfaces, the name service and the
// file-sharing daemons, in the order the boot needs them.
#pragma once

namespace network {

// ---- operations ----------------------------------------------------------------

// Brings up both interfaces, writes the resolver configuration, and writes the SMB
// configuration and starts its daemons. Failures are not reported; the boot goes on.
void network_start();

} // namespace network
