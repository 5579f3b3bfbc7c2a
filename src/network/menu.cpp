#include "network/menu.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <strings.h>

#include "display/draw.h"
#include "display/font.h"
#include "network/restart.h"
#include "platform/runner.h"
#include "settings/netif.h"
#include "settings/settings.h"
#include "text/buffer.h"
#include "widgets/box.h"
#include "widgets/editors.h"
#include "widgets/keyboard.h"

namespace network {

namespace {

using display::Screen;
settings::Settings& cfg = settings::settings;

constexpr const char* TITLE = "Network Settings";
constexpr const char* HELP =
    "Warning: Changing these settings may cause\nproblems with network communications!";
// NUL-separated, with the literal's own closing NUL leaving an empty string after the last entry.
// The order must match enum Entry.
constexpr char ENTRIES[] = "Change Default Homepage\0"
                           "Override DHCP Server\0"
                           "Set Ethernet IP Address\0"
                           "Set Ethernet Network Mask\0"
                           "Set Ethernet Gateway\0"
                           "Set Wireless IP Address\0"
                           "Set Wireless Network Mask\0"
                           "Set Wireless Gateway\0"
                           "Set DNS\0"
                           "Set Wireless ESSID\0"
                           "Web Pages on the Network\0"
                           "Restore Factory Defaults\0";

// Each value is the position of its text in ENTRIES and the number menu_run hands back for it, so
// a new entry has to go into both at the same place.
enum Entry {
    E_HOMEPAGE,
    E_DHCP,
    E_WIRED_IP,
    E_WIRED_NETMASK,
    E_WIRED_GATEWAY,
    E_USB_IP,
    E_USB_NETMASK,
    E_USB_GATEWAY,
    E_DNS,
    E_ESSID,
    E_WEB,
    E_DEFAULTS,
};

constexpr const char* WEB_TITLE = "Serve the Web Pages?";
// The order matters: web_question takes row 0 as yes and any other row as no.
constexpr char WEB_ENTRIES[] = "Yes, serve the web pages\0No web pages\0";
constexpr const char* WEB_HELP =
    "Phones and computers on the network can then work\nthe frame, with the password of the share.";

// The four bytes each address entry edits, by entry, from E_WIRED_IP on.
uint8_t* address_of(int entry) {
    switch (entry) {
    case E_WIRED_IP:
        return settings::wired_if.cfg_ip;
    case E_WIRED_NETMASK:
        return settings::wired_if.cfg_netmask;
    case E_WIRED_GATEWAY:
        return settings::wired_if.cfg_gateway;
    case E_USB_IP:
        return settings::wireless_if.cfg_ip;
    case E_USB_NETMASK:
        return settings::wireless_if.cfg_netmask;
    case E_USB_GATEWAY:
        return settings::wireless_if.cfg_gateway;
    case E_DNS:
        return cfg.dns;
    // Null tells network_menu that the choice edits no address, and address_change is then not
    // called.
    default:
        return nullptr;
    }
}

constexpr const char* DHCP_TITLE = "Override DHCP Server?";
constexpr char DHCP_ENTRIES[] = "Yes, override DHCP server\0No, use DHCP settings\0";
constexpr const char* DHCP_HELP =
    "Selecting 'Yes' will ignore any DHCP server\nand use your manual network settings.";

constexpr const char* HOMEPAGE_TEXT =
    "The home page URL is the default URL opened when you select\n"
    "'Browse the Internet' from the main menu. You may change this\n"
    "to point to your personal homepage, the page of a news agency\n"
    "or any other web URL of interest.\n\n"
    "Use the onscreen keyboard below to change the URL. Press\n"
    "~ at any time to cancel this operation and leave the URL\n"
    "unchanged. (Note: Orvela automatically prepends the\n"
    "'http://' prefix; you do not need to enter it).";

constexpr const char* ESSID_TEXT = "The ESSID is used to identify your Orvela to the wireless\n"
                                   "access point. Do not change this setting unless instructed\n"
                                   "to do so by your network administrator.\n\n"
                                   "Use the onscreen keyboard below to change the ESSID. Press\n"
                                   "~ at any time to cancel this operation and leave the ESSID\n"
                                   "unchanged.";

// Names iwconfig takes as keywords after "essid" rather than as a network name.
constexpr const char* ESSID_KEYWORDS[] = {"off", "any", "on", "-", "--"};

// Edits one address on a copy; 1 when it was accepted and stored.
int address_change(int entry, const char* title) {
    uint8_t* bytes = address_of(entry);
    // The editor works on this copy, so a cancelled edit leaves the stored address untouched.
    uint8_t copy[4];
    memcpy(copy, bytes, sizeof copy);
    if (widgets::address_edit(std::span<uint8_t, 4>(copy), title) == 0) return 0;
    memcpy(bytes, copy, sizeof copy);
    // An address accepted without any change also returns 1 and so leads to a restart on leaving.
    return 1;
}

// 1 when the answer changed DHCPOVERRIDE.
int dhcp_question(Screen* s) {
    // Kept to compare with the answer: picking "Yes" when the override is already on returns 0 and
    // causes no restart.
    const uint8_t was = cfg.dhcpoverride;
    switch (widgets::menu_run(s, DHCP_TITLE, DHCP_ENTRIES, DHCP_HELP, 0)) {
    case 0:
        cfg.dhcpoverride = 1;
        return was == 0;
    case 1:
        cfg.dhcpoverride = 0;
        return was != 0;
    // Leaving the question without an answer keeps the setting as it was.
    default:
        return 0;
    }
}

// WEBADMIN from the answer, saved; the web pages follow it within a second.
void web_question(Screen* s) {
    // Opens on the answer now in force.
    const int answer =
        widgets::menu_run(s, WEB_TITLE, WEB_ENTRIES, WEB_HELP, 0, cfg.webadmin ? 0 : 1);
    if (answer < 0) return;
    const uint8_t want = answer == 0 ? 1 : 0;
    if (want == cfg.webadmin) return;
    cfg.webadmin = want;
    settings::settings_save();
}

void wait_box(Screen* s) {
    display::gradient_clear(s);
    // Roughly centred: with a height of 480 and a font height of 20 the box starts at (480 - 40) /
    // 2 = 220 and is 28 high.
    widgets::box_open(s, "Reconfiguring network; please wait...", 32,
                      (s->height - 2 * s->font_height) / 2, s->width - 64, s->font_height + 8);
}

void defaults_restore(Screen* s) {
    wait_box(s);
    // The load has to come before net_defaults; after it, the stored values would replace the
    // defaults before they are saved.
    settings::settings_load();
    settings::net_defaults();
    settings::settings_save();
    net_restart();
}

// The text of a menu entry, used as its editor's title.
const char* entry_text(int entry) {
    const char* t = ENTRIES;
    // Steps over one text and its NUL per entry: for E_WIRED_IP, which is 2, it passes two texts
    // and stops at "Set Ethernet IP Address". entry must be a valid position, as the end of the
    // list is not checked.
    for (int i = 0; i < entry; ++i) t += strlen(t) + 1;
    return t;
}

} // namespace

// Fills args and returns how many are used, 3 or 4. "home" gives eth1 essid home, while "Any"
// gives eth1 essid -- Any, as the keywords match in any letter case. The array keeps the essid
// pointer, so the string must outlive it.
int essid_args(const char* essid, const char* args[4]) {
    int n = 0;
    args[n++] = "eth1";
    args[n++] = "essid";
    for (const char* k : ESSID_KEYWORDS)
        if (strcasecmp(essid, k) == 0) {
            args[n++] = "--";
            break;
        }
    args[n++] = essid;
    return n;
}

void homepage_edit(Screen* s) {
    display::gradient_clear(s);
    display::text_print(s, HOMEPAGE_TEXT);
    std::string_view page = cfg.homepage;
    // The prefix is hidden from the editor and put back on saving.
    if (text::starts_with(page, HTTP_PREFIX)) page.remove_prefix(strlen(HTTP_PREFIX));
    char buf[sizeof cfg.homepage];
    text::buf_copy(buf, page);
    // Cancelling returns before anything in the settings has changed.
    if (!widgets::keyboard_edit(s, buf, sizeof buf)) return;
    std::string_view typed = buf;
    // A prefix typed by the user is dropped, so that the stored URL does not begin with it twice.
    if (text::starts_with(typed, HTTP_PREFIX)) typed.remove_prefix(strlen(HTTP_PREFIX));
    // A page too long for the setting is cut to it, as the file would cut it.
    text::buf_format(cfg.homepage, sizeof cfg.homepage, "%s%.*s", HTTP_PREFIX,
                     static_cast<int>(typed.size()), typed.data());
    settings::settings_save();
}

void essid_edit(Screen* s) {
    display::gradient_clear(s);
    display::text_print(s, ESSID_TEXT);
    char buf[sizeof cfg.essid];
    text::buf_copy(buf, cfg.essid);
    if (!widgets::keyboard_edit(s, buf, sizeof buf)) return;
    text::buf_copy(cfg.essid, buf);
    // Saved before iwconfig runs, so the new name is kept whatever the command does.
    settings::settings_save();
    // Room for the program name and the up to four arguments of essid_args. The array has no
    // closing null; the span built below carries the length, n + 1.
    const char* args[5] = {"/sbin/iwconfig"};
    const int n = essid_args(cfg.essid, args + 1);
    platform::RunSpec req;
    req.program = "/sbin/iwconfig";
    req.argv = std::span<const char* const>(args, static_cast<size_t>(n + 1));
    platform::run_wait(req);
}

void network_menu(Screen* s) {
    bool changed = false;
    for (;;) {
        display::gradient_clear(s);
        const int choice = widgets::menu_run(s, TITLE, ENTRIES, HELP, 0);
        // The way out of the loop; the changes gathered so far are applied below.
        if (choice < 0) break;
        switch (choice) {
        case E_HOMEPAGE:
            homepage_edit(s);
            break;
        case E_DHCP:
            if (dhcp_question(s)) changed = true;
            break;
        case E_ESSID:
            essid_edit(s);
            break;
        case E_WEB:
            web_question(s);
            break;
        case E_DEFAULTS:
            defaults_restore(s);
            // The restart has just applied the settings as saved: leaving needs no second.
            changed = false;
            break;
        default:
            // The remaining choices are the address entries, and the entry's own text serves as
            // the editor's title.
            if (address_of(choice) && address_change(choice, entry_text(choice))) changed = true;
            break;
        }
    }
    // Without an address or DHCP change the network is left running undisturbed.
    if (!changed) return;
    wait_box(s);
    // The save must precede the load, which reads the file back and would otherwise lose the edits
    // held in memory.
    settings::settings_save();
    settings::settings_load();
    net_restart();
}

} // namespace network
