/*
 * Drives the picture adjustment screen with single keys on a simulated port and checks both the
 * text it draws and the pulses it sends. Each test sets up the port before starting the screen
 * through WidgetScreen, and closes the screen with key 1 followed by join. Opening the screen
 * already sends a pulse on remote hardware, so expected lists begin with that one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/draw.h"
#include "frame/shared_state.h"
#include "input/controller.h"
#include "input/keypad.h"
#include "platform/files.h"
#include "screens/adjust.h"
#include "support/port_root.h"
#include "support/widget_kit.h"

namespace {

using namespace input;
using frame::shared_state;
using screens::picture_adjust;
using widgetkit::WidgetScreen;

using testroot::Pulse;

// The adjustment screen on a simulated port, with the pulses read back from port.log.
class Adjust : public testroot::PortRoot {
  protected:
    // Keeps just the line names, in the order the pulses were logged, so a whole key sequence
    // compares with a plain list of strings.
    std::vector<std::string> lines_pulsed() const {
        std::vector<std::string> out;
        for (const Pulse& p : pulses()) out.push_back(p.line);
        return out;
    }
};

TEST_F(Adjust, BoxAndHelp) {
    setup_port("remote:0");
    WidgetScreen ws(1024, 768, 32);
    ws.run([&] { picture_adjust(ws.screen()); });
    EXPECT_TRUE(ws.all(64, 64, 896, 1, display::COLOUR_BOX)); // (64, 64), 896 x 480
    // Row 543 is the bottom edge of the box: 64 + 480 - 1.
    EXPECT_TRUE(ws.all(64, 543, 896, 1, display::COLOUR_BOX));
    EXPECT_EQ(ws.text_at(66, 66, display::COLOUR_WHITE), "Adjust Picture and Sound");
    const char* help[] = {
        "Use }\x7f and O to navigate settings.",
        "^ functions as MENU button. Press ~ to exit.",
        "Adjustment screen will disappear after 30",
        "seconds' inactivity.",
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ws.text_at(65, 100 + 32 * i, display::COLOUR_WHITE), help[i]);
    ws.press("1");
    ws.join();
}

TEST_F(Adjust, ArrowsAndSelectPressTheirButtonsOtherKeysNothing) {
    struct Case {
        const char* sim;
        const char* keys;
        std::vector<std::string> lines; // the MENU press on opening first
    };
    // On variant 6 the opening press uses strobe, then d, a and s give data1, data2 and data3. Key
    // 1, which closes the screen, adds no entry.
    const Case cases[] = {
        {"remote:6", "das", {"strobe", "data1", "data2", "data3"}},
        {"remote:0", "q3", {"data0"}}, // other keys press nothing
    };
    WidgetScreen ws(800, 600, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sim << " keys " << c.keys);
        setup_port(c.sim);
        ws.run([&] { picture_adjust(ws.screen()); });
        for (const char* k = c.keys; *k; ++k) ws.press(std::string(1, *k));
        ws.press("1");
        ws.join();
        EXPECT_EQ(lines_pulsed(), c.lines);
    }
}

TEST_F(Adjust, UpAndDownHoldTheirLinesOnVariantSixAndSwappedElsewhere) {
    struct Case {
        const char* sim;
        Pulse up, down;
    };
    const Case cases[] = {
        {"remote:6", {"strobe", 1, HOLD_STROBE_MS}, {"data0", 0, HOLD_DATA0_MS}},
        {"remote:3", {"data0", 0, HOLD_DATA0_MS}, {"strobe", 1, HOLD_STROBE_MS}},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        setup_port(c.sim);
        ws.run([&] { picture_adjust(ws.screen()); });
        ws.press("w");
        ws.press("x");
        ws.press("1");
        ws.join();
        const std::vector<Pulse> got = pulses();
        // The opening press is got[0], so w is got[1] and x is got[2]. Without exactly three
        // pulses the indexes below would be wrong.
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [seen, want] : {std::pair{got[1], c.up}, std::pair{got[2], c.down}}) {
            EXPECT_EQ(seen.line, want.line);
            EXPECT_EQ(seen.level, want.level);
            // A timed hold can overrun on a busy machine, so the duration is checked as a minimum
            // and not for equality.
            EXPECT_GE(seen.ms, want.ms);
        }
    }
}

TEST_F(Adjust, OnKeypadHardwareTheInitLineIsLowWhileOpen) {
    setup_port("lines");
    ASSERT_EQ(shared_state->hw_type, frame::HW_KEYPAD);
    WidgetScreen ws(1024, 768, 32);
    ws.run([&] { picture_adjust(ws.screen()); });
    ws.press("wdx");
    EXPECT_TRUE(pulses().empty()); // the data lines are inputs, and init is still low
    ws.press("1");
    ws.join();
    const std::vector<Pulse> got = pulses();
    // The one pulse covers the whole time the screen was open, which is why it is in the log only
    // after the close.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, "init");
    EXPECT_EQ(got[0].level, 0);
    EXPECT_EQ(shared_state->port_busy, 0);
}

} // namespace
