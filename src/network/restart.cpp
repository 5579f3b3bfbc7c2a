/*
 * Tears the network down and rebuilds it in order, so the sharing daemons start only after net_up
 * returns.
 */
#include "network/restart.h"

#include "network/bringup.h"
#include "network/sharing.h"
#include "platform/runner.h"

namespace network {

void net_restart() {
    net_down();
    platform::run("/usr/bin/killall", {"killall", "dhcpcd", "dhclient", "proftpd", "smbd", "nmbd"});
    dhcp_state_remove();
    net_up();
    platform::run(FTPD, {FTPD});
    sharing_start();
}

} // namespace network
