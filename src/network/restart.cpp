#include "network/restart.h"

namespace network {

// Filled in with the interface bring-up; until then a reset changes nothing.
void net_restart() {}

} // namespace network
