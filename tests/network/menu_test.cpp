/*
 * Drives the network menu with key presses on a simulated screen and checks the text drawn, the
 * settings in memory and on disk, and the programs run. A typical test seeds the global settings,
 * opens an entry, answers it, confirms that the menu is back and leaves it; restarts are counted
 * after that, because address and override changes are collected until the menu closes. The home
 * page, ESSID and web page entries restart nothing, while restoring factory defaults restarts at
 * once. The command log and the settings last for a whole test, so cases in a loop can affect each
 * other.
 */
#include "network/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/draw.h"
#include "net_root.h"
#include "network/sharing.h"
#include "settings/netif.h"
#include "settings/settings.h"
#include "support/widget_kit.h"
#include "text/buffer.h"

namespace {

using namespace network;
using display::COLOUR_DIM;
using display::COLOUR_WHITE;
using widgetkit::WidgetScreen;
using Lines = std::vector<std::string>;
// The same global object the menu edits, so a test seeds it before opening the menu and reads it
// after leaving.
settings::Settings& cfg = settings::settings;

// Stands for one restart when counted. count compares whole log lines, so the program names and
// their order must match exactly.
constexpr const char* RESTART = "/usr/bin/killall dhcpcd dhclient proftpd smbd nmbd";
constexpr int MENU_Y = 156; // first entry on 1024 x 768
// On the on-screen keyboard, from its first key: up, left, select is "enter".
constexpr const char* KEYBOARD_ENTER = "was";

// Keys used throughout: "w" up, or one more in an address field, "x" down, "s" select, "1" back
// without accepting.
class NetworkMenu : public nettest::NetRoot {
  protected:
    void SetUp() override {
        NetRoot::SetUp();
        // Each argument on a line of its own: shows what one argument is.
        program("/sbin/iwconfig", 0, "printf '%s\\n' \"$@\" >\"$stub_root/var/log/iwconfig.args\"");
    }
    // Opens the menu on entry (down presses from entry 0) and selects it.
    void open_entry(WidgetScreen& ws, int entry) {
        // The run holds ws by reference, so ws must outlive it; leave ends the run with join.
        ws.run([&ws] { network_menu(ws.screen()); });
        for (int i = 0; i < entry; ++i) ws.press("x");
        ws.press("s");
    }
    // Questions draw their title at this same spot, for example "Override DHCP Server?", so it is
    // the text that tells the menu from an open question.
    bool menu_shown(const WidgetScreen& ws) const {
        return !ws.finished() && ws.text_at(66, 122, COLOUR_WHITE) == "Network Settings";
    }
    // Call it only with the menu itself on show: inside an entry, "1" would just go back to the
    // menu and not end the run. That is why menu_shown is asserted first.
    void leave(WidgetScreen& ws) {
        ws.press("1");
        ws.join();
    }
    // The added line breaks make this match whole lines, the first one included: "WIREDIP1=16" is
    // not found in "WIREDIP1=169".
    bool saved_has(const std::string& line) const {
        return ("\n" + read(settings::SETTINGS_PATH)).find("\n" + line + "\n") != std::string::npos;
    }
    Lines iwconfig_args() const {
        Lines out;
        std::string body = read("/var/log/iwconfig.args");
        for (size_t pos = 0; pos < body.size();) {
            size_t nl = body.find('\n', pos);
            out.push_back(body.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return out;
    }
};

// The entry numbers given to open_entry in the other tests are positions in this list, so
// inserting or moving an entry means changing them too. Entry i is drawn at MENU_Y + 32 * i, the
// last at 156 + 352 = 508.
TEST_F(NetworkMenu, EntriesInOrder) {
    WidgetScreen ws(1024, 768, 32);
    ws.run([&ws] { network_menu(ws.screen()); });
    ASSERT_TRUE(menu_shown(ws));
    const char* entries[] = {
        "Change Default Homepage",   "Override DHCP Server",     "Set Ethernet IP Address",
        "Set Ethernet Network Mask", "Set Ethernet Gateway",     "Set Wireless IP Address",
        "Set Wireless Network Mask", "Set Wireless Gateway",     "Set DNS",
        "Set Wireless ESSID",        "Web Pages on the Network", "Restore Factory Defaults"};
    EXPECT_EQ(ws.text_at(65, MENU_Y, COLOUR_WHITE), entries[0]);
    for (int i = 1; i < 12; ++i) EXPECT_EQ(ws.text_at(65, MENU_Y + 32 * i, COLOUR_DIM), entries[i]);
    leave(ws);
    EXPECT_TRUE(commands().empty()); // nothing changed: no restart
}

TEST_F(NetworkMenu, AnAcceptedAddressRestartsTheNetworkOnceOnLeaving) {
    nettest::NetRoot::set4(settings::wired_if.cfg_ip, 192, 168, 1, 20);
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 2);
    EXPECT_EQ(ws.text_at(34, 34, COLOUR_WHITE), "Set Ethernet IP Address");
    ws.press("w"); // 192 -> 193
    ws.press("s");
    ASSERT_TRUE(menu_shown(ws));
    EXPECT_TRUE(commands().empty()); // collected until the menu is left
    leave(ws);
    EXPECT_EQ(count(RESTART), 1);
    EXPECT_EQ(
        count("/sbin/ifconfig eth0 193.168.1.20 netmask 255.255.0.0 broadcast 193.168.255.255"), 1);
    EXPECT_TRUE(saved_has("WIREDIP1=193"));
    EXPECT_EQ(settings::wired_if.cfg_ip[0], 193);
}

TEST_F(NetworkMenu, ACancelledAddressChangesNothing) {
    nettest::NetRoot::set4(cfg.dns, 8, 8, 4, 4);
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 8);
    EXPECT_EQ(ws.text_at(34, 34, COLOUR_WHITE), "Set DNS");
    // Raises the first number from 8 to 10 on screen, so there is an edit for the cancel to drop.
    ws.press("ww");
    ws.press("1");
    ASSERT_TRUE(menu_shown(ws));
    leave(ws);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(cfg.dns[0], 8);
    EXPECT_FALSE(exists(settings::SETTINGS_PATH));
}

TEST_F(NetworkMenu, OnlyAnAnswerThatChangesTheOverrideCounts) {
    // This question opens on "Yes" whatever the setting is, so "s" alone is yes and "xs" is no.
    // The web pages question differs: it opens on the answer in force.
    struct Case {
        uint8_t before;
        const char* keys; // in the question
        uint8_t after;
        int restarts;
    };
    const Case cases[] = {
        {1, "s", 1, 0},  // "Yes" while already on
        {0, "s", 1, 1},  // "Yes" while off
        {1, "xs", 0, 1}, // "No" while on
        {0, "xs", 0, 0}, // "No" while off
        {0, "1", 0, 0},  // left without an answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " from " + std::to_string(c.before));
        // The cases share one log. Without this, the third would count the second's restart as
        // well and find 2.
        clear_commands();
        cfg.dhcpoverride = c.before;
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 1);
        EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Override DHCP Server?");
        ws.press(c.keys);
        ASSERT_TRUE(menu_shown(ws));
        leave(ws);
        EXPECT_EQ(count(RESTART), c.restarts);
        EXPECT_EQ(cfg.dhcpoverride, c.after);
    }
}

TEST_F(NetworkMenu, TheHomePageKeepsOnePrefix) {
    struct Case {
        const char* before;
        const char* keys; // on the keyboard
        const char* after;
    };
    const Case cases[] = {
        {"http://http://example.org/", KEYBOARD_ENTER, "http://example.org/"}, // typed with it
        {"www.example.org", KEYBOARD_ENTER, "http://www.example.org"},         // typed without
        {"http://keep.example/", "ww1", "http://keep.example/"},               // cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // The keyboard opens on the current value, so seeding it and pressing enter stands in for
        // typing the text.
        text::buf_copy(cfg.homepage, c.before);
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 0);
        ws.press(c.keys);
        ASSERT_TRUE(menu_shown(ws));
        leave(ws);
        EXPECT_STREQ(cfg.homepage, c.after);
        EXPECT_EQ(count(RESTART), 0);
    }
    // Written by the second case; the cancelled third must have left it alone.
    EXPECT_TRUE(saved_has("HOMEPAGE=http://www.example.org"));
}

TEST_F(NetworkMenu, TheEssidReachesIwconfigAsOneArgument) {
    // 32 bytes is the longest network name Wi-Fi allows, so it must arrive uncut.
    const std::string thirty_two(32, 'e');
    struct Case {
        std::string essid;
        Lines args;
    };
    const Case cases[] = {
        {"my \"home\" net; $(reboot) 'x'", {"eth1", "essid", "my \"home\" net; $(reboot) 'x'"}},
        {"-c --help", {"eth1", "essid", "-c --help"}},
        {"Off", {"eth1", "essid", "--", "Off"}},
        {"any", {"eth1", "essid", "--", "any"}},
        {"--", {"eth1", "essid", "--", "--"}},
        {thirty_two, {"eth1", "essid", thirty_two}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.essid);
        // Otherwise a case in which iwconfig never ran would read the arguments of the case before
        // and could pass.
        platform::file_unlink("/var/log/iwconfig.args");
        text::buf_copy(cfg.essid, c.essid);
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 9);
        ws.press(KEYBOARD_ENTER);
        ASSERT_TRUE(menu_shown(ws));
        leave(ws);
        EXPECT_EQ(iwconfig_args(), c.args);
        EXPECT_EQ(cfg.essid, c.essid);
        // The ESSID is not kept in the settings file. This searches the whole file, so no sample
        // name may occur in another setting's text.
        EXPECT_EQ(read(settings::SETTINGS_PATH).find(c.essid), std::string::npos);
        EXPECT_EQ(count(RESTART), 0);
    }
}

TEST_F(NetworkMenu, ACancelledEssidRunsNothing) {
    text::buf_copy(cfg.essid, "old");
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 9);
    ws.press("s1"); // types "1", then cancels
    ASSERT_TRUE(menu_shown(ws));
    leave(ws);
    EXPECT_STREQ(cfg.essid, "old");
    EXPECT_TRUE(commands().empty());
}

TEST_F(NetworkMenu, TheWebPagesAreTurnedOnAndOffAndSavedWithoutARestart) {
    // Each pass starts from the answer the last one left: from 0 the question opens on "No", so
    // "ws" moves up to "Yes"; from 1 it opens on "Yes", so "xs" moves down to "No". Reordering the
    // passes breaks the keys.
    cfg.webadmin = 0;
    // The question opens on the answer in force: "No" first, then "Yes".
    for (const auto& [keys, want] : {std::pair{"ws", 1}, std::pair{"xs", 0}, std::pair{"1", 0}}) {
        SCOPED_TRACE(keys);
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 10);
        EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Serve the Web Pages?");
        ws.press(keys); // yes; no; back
        ASSERT_TRUE(menu_shown(ws));
        leave(ws);
        EXPECT_EQ(cfg.webadmin, want);
        // Saved as answered (going back saves nothing new).
        const std::string line = want ? "WEBADMIN=1\n" : "WEBADMIN=0\n";
        EXPECT_NE(read(settings::SETTINGS_PATH).find(line), std::string::npos);
        EXPECT_EQ(count(RESTART), 0);
    }
}

TEST_F(NetworkMenu, TheWebQuestionOpensOnTheAnswerInForce) {
    struct Case {
        uint8_t webadmin;
        const char* highlighted;
        const char* dim;
    };
    const Case cases[] = {
        {1, "Yes, serve the web pages", "No web pages"},
        {0, "No web pages", "Yes, serve the web pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highlighted);
        cfg.webadmin = c.webadmin;
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 10);
        // "Yes" is always the upper row, at 156, and "No" the lower, at 188; only the highlight
        // moves with the setting.
        const int first = c.webadmin ? 0 : 1;
        const std::string white = ws.text_at(65, MENU_Y + 32 * first, COLOUR_WHITE);
        const std::string dim = ws.text_at(65, MENU_Y + 32 * (1 - first), COLOUR_DIM);
        EXPECT_EQ(white, c.highlighted);
        EXPECT_EQ(dim, c.dim);
        ws.press("1");
        ASSERT_TRUE(menu_shown(ws));
        leave(ws);
        EXPECT_EQ(cfg.webadmin, c.webadmin); // going back changes nothing
    }
}

TEST_F(NetworkMenu, FactoryDefaultsKeepTheSharingNamesAndRestartAtOnce) {
    write(settings::SETTINGS_PATH, "SMBNAME=KITCHEN\nSMBWORKGROUP=HOME\nSMBROOT=/photos\n"
                                   "WIREDIP1=10\nWIREDIP2=0\nWIREDIP3=0\nWIREDIP4=9\n"
                                   "DHCPOVERRIDE=1\nHOMEPAGE=http://mine.example/\n");
    settings::settings_load();
    // Held in memory only; the address saved at the end must come from the defaults, not from
    // this.
    nettest::NetRoot::set4(settings::wired_if.cfg_ip, 1, 2, 3, 4); // an edit not yet applied
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 3);
    ws.press("ws"); // netmask changed: the changed flag is set
    ASSERT_TRUE(menu_shown(ws));
    for (int i = 0; i < 11; ++i) ws.press("x");
    ws.press("s"); // "Restore Factory Defaults" (the menu opens on entry 0 again)
    ASSERT_TRUE(menu_shown(ws));
    // Counted before leaving, to show that the restart doesn't wait. The netmask edit had already
    // asked for one, so the count after leaving shows that this request was dropped.
    EXPECT_EQ(count(RESTART), 1);
    leave(ws);
    EXPECT_EQ(count(RESTART), 1); // leaving restarts nothing more

    EXPECT_TRUE(saved_has("SMBNAME=KITCHEN"));
    EXPECT_TRUE(saved_has("SMBWORKGROUP=HOME"));
    EXPECT_TRUE(saved_has("SMBROOT=/photos"));
    EXPECT_TRUE(saved_has("HOMEPAGE=http://mine.example/"));
    EXPECT_TRUE(saved_has("DHCPOVERRIDE=0"));
    EXPECT_TRUE(saved_has("WIREDIP1=169"));
    // 52 and 86 are 0x34 and 0x56, the last two bytes of the MAC address NetRoot gives eth0.
    EXPECT_TRUE(saved_has("WIREDIP3=52"));
    EXPECT_TRUE(saved_has("WIREDIP4=86"));
    const std::string conf = read(SMB_CONF_PATH);
    EXPECT_NE(conf.find("netbios name = KITCHEN\n"), std::string::npos);
    EXPECT_NE(conf.find("workgroup = HOME\n"), std::string::npos);
    EXPECT_NE(conf.find("path = /orvela/photos\n"), std::string::npos);
    EXPECT_EQ(count("/sbin/ifup eth0 boot"), 1); // DHCP back on
}

// Only a whole word counts as a keyword, so "online" passes as it is although it starts with "on".
// The "--" goes in at index 2 and moves the name to index 3, so args needs four slots. An empty
// name is still passed as an argument.
TEST(EssidArgs, KeywordsAreEscaped) {
    const char* args[4] = {};
    EXPECT_EQ(essid_args("ON", args), 4);
    EXPECT_STREQ(args[2], "--");
    EXPECT_EQ(essid_args("online", args), 3);
    EXPECT_STREQ(args[2], "online");
    EXPECT_EQ(essid_args("", args), 3);
}

} // namespace
