// The network settings menu: the browser's home page, DHCP on or off, the manual
// addresses of both interfaces and the name server, the wireless network name, and the
// network settings back to their defaults.
//
// Address changes are collected while the menu is open and applied with one network
// restart when it is left; the home page and the ESSID are saved by their editors.
#pragma once

#include "display/screen.h"

namespace network {

// ---- records -------------------------------------------------------------------

constexpr const char* HTTP_PREFIX = "http://";

// ---- operations ----------------------------------------------------------------

// "Network Settings" until it is left with KEY_PAUSE or ended by restart_requested.
void network_menu(display::Screen* s);
// The home page on the on-screen keyboard, shown and stored with one "http://" prefix;
// saved when accepted, unchanged when left with KEY_PAUSE.
void homepage_edit(display::Screen* s);
// The wireless network name on the on-screen keyboard; when accepted it is kept (in
// memory only) and handed to the card with iwconfig as one argument.
void essid_edit(display::Screen* s);

// The arguments after "/sbin/iwconfig" that set essid literally: "eth1", "essid", then
// "--" where iwconfig would read the name as one of its keywords, then the name. The
// number of arguments placed in args (3 or 4).
int essid_args(const char* essid, const char* args[4]);

} // namespace network
