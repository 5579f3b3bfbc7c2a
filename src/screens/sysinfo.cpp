#include "screens/sysinfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display/draw.h"
#include "display/font.h"
#include "frame/hooks.h"
#include "frame/shared_state.h"
#include "input/controller.h"
#include "input/keys.h"
#include "network/restart.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "screens/adjust.h"
#include "settings/netif.h"
#include "text/buffer.h"
#include "widgets/box.h"

namespace screens {

using namespace display;

namespace {

using frame::shared_state;
using settings::NetIf;

constexpr const char* VERSION = "Software Version: 4.13 (Mar 18 2004 13:02:15)\n";
// The symbols stand for keys, and the switch in system_information gives them their meaning: } is
// KEY_LEFT, ^ is KEY_UP, \x7f is KEY_RIGHT and ~ is KEY_PAUSE. Change text and switch together.
constexpr const char* KEYS_HELP = "\nPress } to reset network and refresh this screen.\n"
                                  "Press ^ to adjust screen settings.\n"
                                  "Press \x7f to reboot system.\n"
                                  "Press ~ to return to the Main Menu.\n";

constexpr size_t LINE_SIZE = 128;
constexpr size_t TEXT_SIZE = 2048; // lines 2 to 9 of the screen, about 400 bytes, and albums
// The web pages' port file (web/web.h keeps it; this room sits below that one).
constexpr const char* WEB_PORT_FILE = "/var/run/orvela-web.port";

void mac_add(char (&text)[TEXT_SIZE], const uint8_t mac[6]) {
    char line[LINE_SIZE];
    text::buf_format(line, sizeof line, "%02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2],
                     mac[3], mac[4], mac[5]);
    text::buf_append(text, line);
}

// The most significant byte of the address is its first part.
void ip_add(char (&text)[TEXT_SIZE], const NetIf& n) {
    const uint32_t ip = n.ip;
    char line[LINE_SIZE];
    text::buf_format(line, sizeof line, "IP Address : %u.%u.%u.%u (%s)\n", ip >> 24,
                     (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, n.dhcp ? "DHCP" : "No DHCP");
    text::buf_append(text, line);
}

// Where the web pages listen (the port file the server keeps while it runs), at the
// address a phone on the network reaches: a link-local one only when there is no other.
void web_add(char (&text)[TEXT_SIZE], const NetIf& wired, const NetIf& wireless) {
    char number[16] = "";
    const long n = platform::file_read(WEB_PORT_FILE, number, sizeof number - 1);
    if (n <= 0) return;
    number[n] = 0;
    const long port = std::strtol(number, nullptr, 10);
    if (port <= 0 || port > 65535) return;
    const auto usable = [](const NetIf& i) { return i.link != 0 && i.ip != 0; };
    const auto link_local = [](const NetIf& i) { return (i.ip >> 16) == 0xA9FE; };
    const NetIf* at = nullptr;
    for (const NetIf* i : {&wired, &wireless})
        if (usable(*i) && !link_local(*i) && !at) at = i;
    for (const NetIf* i : {&wired, &wireless})
        if (usable(*i) && !at) at = i;
    if (!at) return;
    char line[LINE_SIZE];
    const uint32_t ip = at->ip;
    text::buf_format(line, sizeof line, "Web pages: http://%u.%u.%u.%u:%ld/\n", ip >> 24,
                     (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, port);
    text::buf_append(text, line);
}

// Six zero bytes are how draw recognises that there is no wireless adapter.
bool mac_zero(const uint8_t mac[6]) {
    for (int i = 0; i < 6; ++i)
        if (mac[i]) return false;
    return true;
}

// Everything below the version line, from the interface records and the screen; the
// buffer holds every line whole.
void rest_of_text(const Screen* s, char (&text)[TEXT_SIZE]) {
    char line[LINE_SIZE];
    text[0] = '\0';
    text::buf_append(text, "\n");
    const uint8_t hw = shared_state->hw_type;
    if (hw == frame::HW_KEYPAD) {
        text::buf_append(text, "Hardware: G3 OV-M1/OV-M2\n");
    } else if (hw == frame::HW_REMOTE) {
        text::buf_format(line, sizeof line, "Hardware: G4.%x OV-M1/OV-M2\n",
                         static_cast<unsigned>(shared_state->hw_variant.load()));
        text::buf_append(text, line);
    }

    const NetIf& wired = settings::wired_if;
    text::buf_append(text, "Wired (Ethernet) MAC Address: ");
    mac_add(text, wired.mac);
    if (wired.link == 0)
        text::buf_append(text, "Cable disconnected.\n");
    else
        ip_add(text, wired);

    const NetIf& wireless = settings::wireless_if;
    if (mac_zero(wireless.mac)) {
        text::buf_append(text, "Wireless network adapter not present.\n");
    } else {
        text::buf_append(text, "\nWireless LAN hardware address: ");
        mac_add(text, wireless.mac);
        if (wireless.link == 0)
            text::buf_append(text, "Not ready.\n");
        else
            ip_add(text, wireless);
    }
    web_add(text, wired, wireless);
    // Each album's last look, kept whole only while the keys' help still fits after it.
    char album_text[TEXT_SIZE] = "";
    frame::album_lines(album_text, sizeof album_text);
    if (std::strlen(text) + std::strlen(album_text) + 2 * LINE_SIZE + std::strlen(KEYS_HELP) <
        TEXT_SIZE)
        text::buf_append(text, album_text);
    text::buf_format(line, sizeof line, "Screen resolution %d x %d @ %ubpp\n", s->width, s->height,
                     s->depth);
    text::buf_append(text, line);
    text::buf_append(text, KEYS_HELP);
}

void draw(Screen* s) {
    // Below 1024x768 the 32-pixel font needs the whole screen; where even that leaves some
    // lines out (640x480 holds 13 of its 15 to 18), the text takes the small font.
    font_select(s, FONT_LARGE);
    const int margin = s->width >= 1024 && s->height >= 768 ? 64 : 0;
    widgets::box_open(s, "System Information", margin, margin, s->width - 2 * margin,
                      s->height - 2 * margin);
    settings::net_query(&settings::wired_if);
    settings::net_query(&settings::wireless_if);

    char rest[TEXT_SIZE];
    rest_of_text(s, rest);
    const int width = s->clip_right - s->clip_left;
    const int rows = widgets::box_rows(s, VERSION, width) + widgets::box_rows(s, rest, width);
    if (rows > (s->clip_bottom - s->clip_top) / s->font_height) font_select(s, FONT_SMALL);

    // Should the lines still not fit, the version line stays at the top while the others
    // move up under it.
    widgets::box_print(s, VERSION);
    widgets::box_hold_above(s);
    widgets::box_print(s, rest);
}

} // namespace

void system_information(Screen* s) {
    draw(s);
    for (;;) {
        switch (input::key_wait()) {
        case input::KEY_LEFT:
            widgets::box_print(s, "Resetting network connections...");
            network::net_restart();
            draw(s);
            break;
        case input::KEY_RIGHT:
            // The system goes down around this screen; it keeps taking keys meanwhile.
            fill_rect(s, 0, 0, s->width, s->height, COLOUR_BLACK);
            platform::run("/sbin/shutdown", {"/sbin/shutdown", "-r", "now"});
            break;
        case input::KEY_UP:
            font_select(s, FONT_LARGE);
            picture_adjust(s);
            draw(s);
            break;
        case input::KEY_PAUSE:
            font_select(s, FONT_LARGE);
            return;
        default:
            break;
        }
    }
}

} // namespace screens
