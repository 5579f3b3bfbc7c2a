/*
 * Runs the system information screen against simulated network interfaces, reads its text back
 * from the drawn pixels and compares it row by row. The fixture fills the global interface
 * records, the hardware identity and the files the screen draws from; a test changes some of
 * these, starts the screen with run, sends keys with press and looks at the result. The screen
 * goes on until the key 1 ends it, so that key comes before join, and a WidgetScreen used for
 * several cases needs both before its next run.
 */
#include "screens/sysinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/draw.h"
#include "frame/shared_state.h"
#include "platform/netif.h"
#include "settings/netif.h"
#include "support/box_text.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"

namespace {

using namespace display;
using frame::shared_state;
using settings::wired_if;
using settings::wireless_if;
using widgetkit::WidgetScreen;

// A frame root with simulated interfaces: eth0 present, no wireless adapter.
class SysInfo : public testroot::TempRoot {
  protected:
    // The root has to exist before the interface file is written into it. Both interface records
    // are global, so they are replaced whole here, and nothing an earlier test left in them
    // (address, MAC, DHCP flag) reaches the next one. Type HW_REMOTE with variant 5 is what the
    // tests below expect to see as "G4.5".
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
        wired_if = settings::NetIf{};
        strcpy(wired_if.name, "eth0");
        wireless_if = settings::NetIf{};
        strcpy(wireless_if.name, "eth1");
        write("/sim/net/eth0", "mac=00:0C:6E:01:02:0A ip=192.168.1.20\n");
        shared_state->hw_type = frame::HW_REMOTE;
        shared_state->hw_variant = 5;
    }
    // The backend choice and the hardware identity live outside the temporary root and would
    // otherwise carry over into later tests of the same process.
    void TearDown() override {
        platform::netif_backend(-1);
        shared_state->hw_type = frame::HW_NONE;
        shared_state->hw_variant = 0;
        TempRoot::TearDown();
    }
};

// The white lines of the text window, from (65, 100), up to the first empty pair.
std::vector<std::string> lines(const WidgetScreen& ws) {
    std::vector<std::string> out;
    // Every row that fits whole above clip_bottom is read, 32 pixels apart, blank ones included.
    // Only the blank rows at the end are dropped afterwards, so a gap in the middle stays as an
    // empty string and fixed indexes such as got[3] count it.
    for (int y = 100; y + 32 <= ws.screen()->clip_bottom; y += 32)
        out.push_back(ws.text_at(65, y, COLOUR_WHITE));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The empty first entry is the blank row between the information and the help. The tests below use
// the keys a, w, d and 1 for the four help lines, in that order.
const std::vector<std::string> HELP = {
    "",
    "Press } to reset network and refresh this screen.",
    "Press ^ to adjust screen settings.",
    "Press \x7f to reboot system.",
    "Press ~ to return to the Main Menu.",
};

// The list is taken by value, so the help is added to a copy and the caller's own list stays as it
// was.
std::vector<std::string> with_help(std::vector<std::string> v) {
    v.insert(v.end(), HELP.begin(), HELP.end());
    return v;
}

// The wireless record has a name but no file behind it, which must read as an adapter that is not
// present. The depth given to the WidgetScreen comes back in the resolution line.
TEST_F(SysInfo, RemoteHardwareWithoutWireless) {
    WidgetScreen ws(1024, 768, 24);
    ws.run([&] { screens::system_information(ws.screen()); });
    EXPECT_EQ(ws.text_at(66, 66, COLOUR_WHITE), "System Information");
    EXPECT_TRUE(ws.all(64, 64, 896, 1, COLOUR_BOX)); // (64, 64), 896 x 640
    // The last row of the box: 64 + 640 - 1 = 703.
    EXPECT_TRUE(ws.all(64, 703, 896, 1, COLOUR_BOX));
    EXPECT_EQ(lines(ws), with_help({
                             "Software Version: 4.13 (Mar 18 2004 13:02:15)",
                             "",
                             "Hardware: G4.5 OV-M1/OV-M2",
                             "Wired (Ethernet) MAC Address: 00:0C:6E:01:02:0A",
                             "IP Address : 192.168.1.20 (No DHCP)",
                             "Wireless network adapter not present.",
                             "Screen resolution 1024 x 768 @ 24bpp",
                         }));
    ws.press("1");
    ws.join();
}

// The wired address is expected first, unless it is link-local (169.254.x.x) and the wireless
// adapter has an address of its own; a link-local address is still shown when there is no other.
// Without the port file no line appears at all.
TEST_F(SysInfo, TheWebAddressIsTheOneAPhoneReaches) {
    struct Case {
        const char* what;
        const char* port_file; // nullptr: the web pages are off
        const char* eth0;
        const char* eth1; // nullptr: no wireless adapter
        const char* line; // "" when none is shown
    };
    const Case cases[] = {
        {"off", nullptr, "ip=192.168.1.20", nullptr, ""},
        {"wired", "8080\n", "ip=192.168.1.20", nullptr, "Web pages: http://192.168.1.20:8080/"},
        {"link-local wired, wireless with an address", "80\n", "ip=169.254.10.3", "ip=10.0.0.5",
         "Web pages: http://10.0.0.5:80/"},
        {"link-local alone", "80\n", "ip=169.254.10.3", nullptr,
         "Web pages: http://169.254.10.3:80/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wired_if.ip = wireless_if.ip = 0; // an adapter gone keeps no address from before
        // The third case gives the wireless record a MAC and the fourth has no adapter, so a MAC
        // left in place would make the fourth depend on the third.
        std::memset(wireless_if.mac, 0, sizeof wireless_if.mac);
        write("/sim/net/eth0", std::string("mac=00:0C:6E:01:02:0A ") + c.eth0 + "\n");
        // Each optional file is either written or removed, because the root is shared by all the
        // cases. Removing one that was never there fails without effect, and the result is not
        // looked at.
        if (c.eth1)
            write("/sim/net/eth1", std::string("mac=00:0C:6E:01:02:0B ") + c.eth1 + "\n");
        else
            remove(host("/sim/net/eth1").c_str());
        if (c.port_file)
            write("/var/run/orvela-web.port", c.port_file);
        else
            remove(host("/var/run/orvela-web.port").c_str());
        WidgetScreen ws(1024, 768, 24);
        ws.run([&] { screens::system_information(ws.screen()); });
        std::string shown;
        // rfind with position 0 matches only at the start of the row. When no row matches, shown
        // stays empty, which is what the "off" case expects.
        for (const std::string& l : lines(ws))
            if (l.rfind("Web pages:", 0) == 0) shown = l;
        EXPECT_EQ(shown, c.line);
        ws.press("1");
        ws.join();
    }
}

// The variant becomes the digit after "G4." for the remote type and has no influence on the keypad
// type, where 0 and 6 give the same line.
TEST_F(SysInfo, HardwareLineByTypeAndVariant) {
    struct Case {
        uint8_t type;
        int variant;
        const char* line; // nullptr: no hardware line
    };
    const Case cases[] = {
        {frame::HW_KEYPAD, 0, "Hardware: G3 OV-M1/OV-M2"},
        {frame::HW_KEYPAD, 6, "Hardware: G3 OV-M1/OV-M2"},
        {frame::HW_REMOTE, 0, "Hardware: G4.0 OV-M1/OV-M2"},
        {frame::HW_REMOTE, 7, "Hardware: G4.7 OV-M1/OV-M2"},
        {frame::HW_NONE, 5, nullptr},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        // int{} makes the uint8_t type print as a number; streamed as it is, it would come out as
        // a character.
        SCOPED_TRACE(testing::Message() << int{c.type} << "/" << c.variant);
        shared_state->hw_type = c.type;
        shared_state->hw_variant = c.variant;
        ws.run([&] { screens::system_information(ws.screen()); });
        const std::vector<std::string> got = lines(ws);
        // The rows are indexed next, so a screen that drew too little has to stop the test here.
        ASSERT_GE(got.size(), 4u);
        // Row 0 is the version and row 1 is blank, so the hardware line is row 2. When there is
        // none, the MAC line moves up into its place.
        EXPECT_EQ(got[2], c.line ? c.line : "Wired (Ethernet) MAC Address: 00:0C:6E:01:02:0A");
        ws.press("1");
        ws.join();
    }
}

// Each case sets both the files the query reads and the records as they stood before it, since the
// screen shows a mixture of the two. The MAC is printed in capitals even where the file has small
// letters, as in 0F:b5:aa, and the DHCP flag of the wired record does not come from the file.
TEST_F(SysInfo, InterfaceLines) {
    struct Case {
        const char* name;
        const char* wired_file;    // /sim/net/eth0, nullptr = none
        const char* wireless_file; // /sim/net/eth1
        bool wired_named, wireless_named;
        uint8_t dhcp;
        std::vector<std::string> shown; // from the MAC line to the resolution line
    };
    const Case cases[] = {
        {"dhcp",
         "mac=00:0A:E6:12:34:56 ip=10.1.2.3",
         nullptr,
         true,
         true,
         1,
         {"Wired (Ethernet) MAC Address: 00:0A:E6:12:34:56", "IP Address : 10.1.2.3 (DHCP)",
          "Wireless network adapter not present."}},
        {"wireless present",
         "mac=00:0A:E6:12:34:56 ip=10.1.2.3",
         "mac=00:0F:b5:aa:bb:0c ip=172.16.254.1",
         true,
         true,
         0,
         {"Wired (Ethernet) MAC Address: 00:0A:E6:12:34:56", "IP Address : 10.1.2.3 (No DHCP)", "",
          "Wireless LAN hardware address: 00:0F:B5:AA:BB:0C",
          "IP Address : 172.16.254.1 (No DHCP)"}},
        // Records that were never queried successfully: link still 0.
        {"never queried",
         nullptr,
         nullptr,
         false,
         true,
         0,
         {"Wired (Ethernet) MAC Address: 00:00:00:00:00:00", "Cable disconnected.",
          "Wireless network adapter not present."}},
        {"wireless not ready",
         "mac=00:0A:E6:12:34:56 ip=10.1.2.3",
         nullptr,
         true,
         false,
         0,
         {"Wired (Ethernet) MAC Address: 00:0A:E6:12:34:56", "IP Address : 10.1.2.3 (No DHCP)", "",
          "Wireless LAN hardware address: 02:00:00:00:00:01", "Not ready."}},
    };
    WidgetScreen ws(1024, 768, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go first, so that a case with nullptr really has no interface and not the one
        // of the case before.
        platform::file_unlink("/sim/net/eth0");
        platform::file_unlink("/sim/net/eth1");
        if (c.wired_file) write("/sim/net/eth0", c.wired_file);
        if (c.wireless_file) write("/sim/net/eth1", c.wireless_file);
        wired_if = settings::NetIf{};
        wireless_if = settings::NetIf{};
        if (c.wired_named) strcpy(wired_if.name, "eth0");
        if (c.wireless_named) {
            strcpy(wireless_if.name, "eth1");
        } else {
            // An unnamed record that still holds a MAC is expected to be listed as "Not ready.";
            // with the MAC all zero the adapter would count as not present.
            const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01}; // from an earlier query
            memcpy(wireless_if.mac, mac, 6);
        }
        wired_if.dhcp = c.dhcp;
        ws.run([&] { screens::system_information(ws.screen()); });
        std::vector<std::string> want = {"Software Version: 4.13 (Mar 18 2004 13:02:15)", "",
                                         "Hardware: G4.5 OV-M1/OV-M2"};
        want.insert(want.end(), c.shown.begin(), c.shown.end());
        want.push_back("Screen resolution 1024 x 768 @ 16bpp");
        EXPECT_EQ(lines(ws), with_help(want));
        ws.press("1");
        ws.join();
    }
}

TEST_F(SysInfo, OtherKeysChangeNothing) {
    WidgetScreen ws(1024, 768, 32);
    ws.run([&] { screens::system_information(ws.screen()); });
    const Screen* s = ws.screen();
    // Four bytes per pixel at 32 bits: 1024 x 768 x 4 = 3145728. The cast comes first so that the
    // whole product is computed as size_t.
    const size_t bytes = static_cast<size_t>(s->width) * s->height * 4;
    const std::vector<uint8_t> before(static_cast<const uint8_t*>(s->video_mem),
                                      static_cast<const uint8_t*>(s->video_mem) + bytes);
    // A changed interface shows only after a redraw.
    write("/sim/net/eth0", "mac=00:0C:6E:01:02:0A ip=10.9.9.9\n");
    ws.press("xsq3");
    // The pixels are compared only while the screen is still running, so an unchanged picture
    // cannot come from a screen that has simply ended.
    EXPECT_FALSE(ws.finished());
    EXPECT_EQ(memcmp(before.data(), s->video_mem, bytes), 0);
    ws.press("1");
    ws.join();
}

TEST_F(SysInfo, LeftResetsTheNetworkAndQueriesAfresh) {
    WidgetScreen ws(1024, 768, 32);
    ws.run([&] { screens::system_information(ws.screen()); });
    // The file changes after the first drawing, so the new MAC and address can only appear if the
    // key leads to a new query as well as a redraw.
    write("/sim/net/eth0", "mac=00:0C:6E:01:02:0B ip=10.9.9.9\n");
    ws.press("a");
    const std::vector<std::string> got = lines(ws);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[3], "Wired (Ethernet) MAC Address: 00:0C:6E:01:02:0B");
    EXPECT_EQ(got[4], "IP Address : 10.9.9.9 (No DHCP)");
    // Seven rows of information (version, blank, hardware, MAC, address, wireless, resolution) and
    // five of help make 12.
    EXPECT_EQ(got.size(), 12u); // the reset notice went with the redraw
    ws.press("1");
    ws.join();
}

TEST_F(SysInfo, RightBlacksTheScreenAndRestartsTheSystem) {
    write("/sbin/shutdown", "#!/bin/sh\necho \"shutdown $*\" >>\"$ORVELA_ROOT/runs\"\n", 0755);
    WidgetScreen ws(800, 600, 16);
    ws.run([&] { screens::system_information(ws.screen()); });
    ws.press("d");
    EXPECT_TRUE(ws.all(0, 0, 800, 600, COLOUR_BLACK));
    EXPECT_EQ(read("/runs"), "shutdown -r now\n");
    // Still taking keys while the system goes down.
    ws.press("x");
    EXPECT_FALSE(ws.finished());
    EXPECT_TRUE(ws.all(0, 0, 800, 600, COLOUR_BLACK));
    ws.press("1");
    ws.join();
}

TEST_F(SysInfo, UpOpensPictureAdjustmentAndRedrawsAfterwards) {
    shared_state->hw_type = frame::HW_NONE; // no port to press buttons on
    WidgetScreen ws(1024, 768, 32);
    ws.run([&] { screens::system_information(ws.screen()); });
    ws.press("w");
    EXPECT_EQ(ws.text_at(66, 66, COLOUR_WHITE), "Adjust Picture and Sound");
    // The first 1 closes only the picture adjustment and leads back to this screen; a second one
    // is needed to end it.
    ws.press("1");
    EXPECT_FALSE(ws.finished());
    EXPECT_EQ(ws.text_at(66, 66, COLOUR_WHITE), "System Information");
    EXPECT_EQ(ws.text_at(65, 100, COLOUR_WHITE), "Software Version: 4.13 (Mar 18 2004 13:02:15)");
    ws.press("1");
    ws.join();
}

// At every screen size, with and without the wireless adapter, every line of the screen
// is shown whole and in order, the blank ones too: none is printed over another or moved
// out of the box.
TEST_F(SysInfo, EveryLineStaysWholeAtEverySize) {
    struct Case {
        int w, h;
        bool wireless;
    };
    const Case cases[] = {{640, 480, true},  {800, 600, true},  {1024, 768, true},
                          {640, 480, false}, {800, 600, false}, {1024, 768, false}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
        SCOPED_TRACE(size + (c.wireless ? " with" : " without") + " wireless");
        // The wired file written by SetUp serves every case; only the wireless one comes and goes.
        platform::file_unlink("/sim/net/eth1");
        if (c.wireless) write("/sim/net/eth1", "mac=00:0F:B5:AA:BB:0C ip=172.16.254.1\n");
        wireless_if = settings::NetIf{};
        strcpy(wireless_if.name, "eth1");
        std::vector<std::string> want = {"Software Version: 4.13 (Mar 18 2004 13:02:15)", "",
                                         "Hardware: G4.5 OV-M1/OV-M2",
                                         "Wired (Ethernet) MAC Address: 00:0C:6E:01:02:0A",
                                         "IP Address : 192.168.1.20 (No DHCP)"};
        if (c.wireless) {
            want.insert(want.end(), {"", "Wireless LAN hardware address: 00:0F:B5:AA:BB:0C",
                                     "IP Address : 172.16.254.1 (No DHCP)"});
        } else {
            want.push_back("Wireless network adapter not present.");
        }
        want.push_back("Screen resolution " + size + " @ 32bpp");
        want = with_help(want);

        WidgetScreen ws(c.w, c.h, 32);
        ws.run([&] { screens::system_information(ws.screen()); });
        std::vector<std::string> shown = boxtext::window_lines(ws, COLOUR_WHITE);
        // A line the window broke at a blank continues on the next row.
        std::vector<std::string> lines;
        for (size_t i = 0; i < shown.size(); ++i) {
            // A row is joined to the line before it when neither is blank and that line is not yet
            // the text expected in its place. So "Press ^ to adjust" followed by "screen
            // settings." becomes one line, and the next row then starts a new one. The size test
            // keeps the index into want in range. A line with wrong text goes on taking in rows,
            // and the comparison below then shows the difference.
            const bool continued = !lines.empty() && !lines.back().empty() && !shown[i].empty() &&
                                   lines.size() < want.size() &&
                                   lines.back() != want[lines.size() - 1];
            if (continued)
                lines.back() += " " + shown[i];
            else
                lines.push_back(shown[i]);
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        EXPECT_EQ(lines, want);
        ws.press("1");
        ws.join();
    }
}

} // namespace
