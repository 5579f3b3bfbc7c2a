// Resetting the network connections on the owner's request.
#pragma once

namespace network {

// ---- operations --------------------------------------------------------------

// Takes both interfaces down and brings them up again with the current settings, then
// restarts the file sharing.
void net_restart();

} // namespace network
