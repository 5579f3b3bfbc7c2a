/*
 * Configures the network by running system tools one after another, with addresses taken from the
 * global settings and the two interface records. net_up handles the wired interface, then the
 * wireless one; each goes through dhcp_up, which falls back to net_manual, or straight to
 * net_manual when DHCP is overridden. In the override case the manual setup is repeated after the
 * DHCP clients are stopped. net_down undoes the setup, and resolv_write can also be used alone.
 */
#include "network/bringup.h"

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "platform/runner.h"
#include "settings/settings.h"
#include "text/buffer.h"

namespace network {

namespace {

constexpr const char* MODPROBE = "/sbin/modprobe";
constexpr const char* RMMOD = "/sbin/rmmod";
constexpr const char* IFUP = "/sbin/ifup";
constexpr const char* IFDOWN = "/sbin/ifdown";
constexpr const char* IFCONFIG = "/sbin/ifconfig";
constexpr const char* ROUTE = "/sbin/route";
constexpr const char* DHCLIENT = "/sbin/dhclient";
constexpr const char* KILLALL = "/usr/bin/killall";

constexpr const char* INTERFACES[] = {"eth0", "eth1"}; // wired, wireless

// The USB wireless adapter's driver modules, loaded and unloaded in this order.
constexpr const char* WIRELESS_MODULES[] = {"usbvnetr", "usbvnet5", "usbvnet5_2958"};

// Where the DHCP clients keep leases and state: "DIR/*" empties a directory (its dot
// files stay, as a shell glob leaves them), anything else is removed whole.
constexpr const char* DHCP_STATE[] = {"/etc/dhcpc/*", "/etc/dhcpcd/*", "/var/run/dhcpcd",
                                      "/var/lib/dhcp/*"};

constexpr size_t ADDR_SIZE = 16; // "255.255.255.255"

// A formatted address held by value, so several can be alive at once in one argument list.
struct Addr {
    char text[ADDR_SIZE];
};

Addr addr(const uint8_t a[4]) {
    Addr out;
    text::buf_format(out.text, sizeof out.text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return out;
}

// ifup with its exit status: 0 means DHCP gave the interface an address.
int dhcp_up(settings::NetIf* nif, const char* name) {
    int status = platform::run(IFUP, {IFUP, name, "boot"});
    if (status != 0) {
        // The fallback also clears the dhcp flag. net_up ignores the -1, since the manual address
        // has then already been tried.
        net_manual(nif);
        return -1;
    }
    nif->dhcp = 1;
    return 0;
}

// The DHCP clients ended and their state gone, so none of them undoes the manual
// configuration that follows.
void dhcp_clients_stop() {
    platform::run(KILLALL, {KILLALL, "dhcpcd"});
    platform::run(KILLALL, {KILLALL, "ifup"});
    platform::run(KILLALL, {"killall", "dhclient"});
    // Comes after the kills, so that clients told to end do not find their old leases again.
    dhcp_state_remove();
}

} // namespace

void dhcp_state_remove() {
    for (std::string_view path : DHCP_STATE) {
        if (!path.ends_with("/*")) {
            platform::file_remove_tree(path);
            continue;
        }
        std::string_view dir = path.substr(0, path.size() - 2);
        platform::dir_list(dir, [dir](const platform::DirEntry& e) {
            if (e.name[0] == '.') return;
            char full[platform::PATH_MAX_FRAME];
            // A path that does not fit is skipped; removing a cut path could hit a different file.
            if (text::buf_format(full, sizeof full, "%.*s/%s", static_cast<int>(dir.size()),
                                 dir.data(), e.name) == 0)
                platform::file_remove_tree(full);
        });
    }
}

void net_manual(settings::NetIf* nif) {
    nif->dhcp = 0;
    uint8_t bcast[4], net[4];
    // Both are worked out afresh from the address and netmask on each call, so a changed record
    // needs no other field kept in step.
    settings::net_broadcast(nif->cfg_ip, nif->cfg_netmask, bcast);
    settings::net_network(nif->cfg_ip, nif->cfg_netmask, net);
    const Addr ip = addr(nif->cfg_ip), mask = addr(nif->cfg_netmask), bc = addr(bcast),
               nw = addr(net), gw = addr(nif->cfg_gateway);
    // The address has to be set before the route, because the kernel refuses a gateway it cannot
    // reach through the interface.
    platform::run(IFCONFIG,
                  {IFCONFIG, nif->name, ip.text, "netmask", mask.text, "broadcast", bc.text});
    platform::run(ROUTE, {ROUTE, "add", "-net", nw.text, "netmask", mask.text, "metric", "1", "gw",
                          gw.text, nif->name});
}

long resolv_format(char* out, size_t size) {
    // The four dns bytes form one address, so there is a single nameserver line.
    const Addr dns = addr(settings::settings.dns);
    if (text::buf_format(out, size, "; Manual settings (written by OVOS)\nnameserver %s\n",
                         dns.text) != 0)
        return -1;
    return static_cast<long>(std::string_view(out).size());
}

int resolv_write() {
    // The longest text is 63 characters plus the NUL, with an address of 15 characters.
    char body[96];
    long len = resolv_format(body, sizeof body);
    if (len < 0) return -1;
    return platform::file_write_atomic(RESOLV_PATH, body, static_cast<size_t>(len), 0644);
}

void net_up() {
    // Read once, so both interfaces and the steps at the end follow the same path.
    const bool manual = settings::settings.dhcpoverride != 0;
    resolv_write();

    platform::run(MODPROBE, {MODPROBE, "eth0"});
    if (manual) {
        platform::run(MODPROBE, {MODPROBE, "8139too"});
        net_manual(&settings::wired_if);
    } else {
        dhcp_up(&settings::wired_if, "eth0");
    }

    for (const char* m : WIRELESS_MODULES) platform::run(MODPROBE, {MODPROBE, m});
    if (manual)
        net_manual(&settings::wireless_if);
    else
        dhcp_up(&settings::wireless_if, "eth1");

    if (manual) {
        dhcp_clients_stop();
        // Again, now that no DHCP client is left to undo it; a route added twice fails
        // without harm.
        net_manual(&settings::wired_if);
        net_manual(&settings::wireless_if);
        const Addr gw = addr(settings::wired_if.cfg_gateway);
        // The default route goes through the wired gateway only; the wireless one gets just its
        // network route.
        platform::run(ROUTE, {ROUTE, "add", "default", "gw", gw.text});
        dhcp_clients_stop();
        // Written again because a DHCP client running until now may have replaced the file.
        resolv_write();
    }

    // Queried last, after all the tools have run, so the records reflect the outcome rather than
    // the request.
    settings::net_query(&settings::wired_if);
    settings::net_query(&settings::wireless_if);
}

void net_down() {
    platform::run(KILLALL, {KILLALL, "smbd"});
    platform::run(KILLALL, {KILLALL, "nmbd"});
    // Leases are released while the interfaces are still up, as the release has to reach the DHCP
    // server.
    for (const char* name : INTERFACES) platform::run(DHCLIENT, {DHCLIENT, "-r", name});
    for (const char* name : INTERFACES) platform::run(IFDOWN, {IFDOWN, name});
    // Unloaded after ifdown, since a driver still in use cannot be removed.
    for (const char* m : WIRELESS_MODULES) platform::run(RMMOD, {RMMOD, m});
}

} // namespace network
