#include "input/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/shared_state.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "platform/files.h"
#include "support/port_root.h"

namespace {

using namespace input;
using frame::shared_state;

using testroot::Pulse;
using Controller = testroot::PortRoot;

// Runs op on a thread of its own and tells whether port_busy was ever seen set meanwhile.
bool busy_seen_during(const std::function<void()>& op) {
    std::atomic<bool> done{false}, seen{false};
    std::thread watcher([&] {
        while (!done) {
            if (shared_state->port_busy) seen = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    op();
    done = true;
    watcher.join();
    return seen;
}

struct PulseCase {
    const char* sim;
    const char* name;
    void (*op)();
    const char* line;
    int level;
    int hold_ms;
};

TEST_F(Controller, EachButtonPulsesItsLineForItsTime) {
    const PulseCase cases[] = {
        // wiring     operation                       line      level  held
        {"remote:0", "menu", controller_menu, "data0", 0, HOLD_DATA0_MS},
        {"remote:0", "aux", controller_aux, "strobe", 1, HOLD_STROBE_MS},
        {"remote:6", "menu", controller_menu, "strobe", 1, HOLD_STROBE_MS},
        {"remote:6", "aux", controller_aux, "data0", 0, HOLD_DATA0_MS},
        {"remote:5", "menu", controller_menu, "data0", 0, HOLD_DATA0_MS},
        {"remote:7", "aux", controller_aux, "strobe", 1, HOLD_STROBE_MS},
        {"remote:0", "right", controller_right, "data1", 0, HOLD_DATA_MS},
        {"remote:0", "left", controller_left, "data2", 0, HOLD_DATA_MS},
        {"remote:0", "select", controller_select, "data3", 0, HOLD_DATA_MS},
        {"remote:6", "select", controller_select, "data3", 0, HOLD_DATA_MS},
    };
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(std::string(c.sim) + " " + c.name);
        setup_port(c.sim);
        EXPECT_TRUE(busy_seen_during(c.op));
        EXPECT_EQ(shared_state->port_busy, 0);
        std::vector<Pulse> got = pulses();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].line, c.line);
        EXPECT_EQ(got[0].level, c.level);
        // The log gives the time the line was really held; a sleep never ends early.
        EXPECT_GE(got[0].ms, c.hold_ms);
        EXPECT_LT(got[0].ms, c.hold_ms + 250);
        // The lines idle high again, and data_out itself is left alone.
        uint8_t data = 0;
        platform::port_read_data(&the_port, &data);
        EXPECT_EQ(data, 0xFF);
        EXPECT_EQ(shared_state->data_out, 0xFF);
        platform::port_close(&the_port);
    }
}

TEST_F(Controller, PulsesFromTwoThreadsTakeTurns) {
    setup_port("remote:0");
    // The long strobe press starts first; without the lock the short data1 press asked
    // for meanwhile would end, and be logged, before it.
    std::thread aux(controller_aux);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    controller_right();
    aux.join();
    std::vector<Pulse> got = pulses();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].line, "strobe");
    EXPECT_EQ(got[1].line, "data1");
    EXPECT_GE(got[1].ms, HOLD_DATA_MS);
}

TEST_F(Controller, KeypadPollLeavesThePortAloneDuringAPulse) {
    setup_port("remote:0");
    shared_state->upright = 0;
    std::thread aux(controller_aux);
    while (!shared_state->port_busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    keypad_poll();
    EXPECT_EQ(shared_state->upright, 0);
    aux.join();
    keypad_poll();
    EXPECT_EQ(shared_state->upright, 1);
}

TEST_F(Controller, OnKeypadHardwareOnlyMenuAndInitLineDoAnything) {
    setup_port("lines");
    ASSERT_EQ(shared_state->hw_type, frame::HW_KEYPAD);
    for (void (*op)() : {controller_aux, controller_right, controller_left, controller_select})
        EXPECT_FALSE(busy_seen_during(op));
    // MENU still runs its data line pulse, which reaches nothing on input lines, and the
    // keypad is not polled meanwhile.
    platform::port_sim_set_inputs(&the_port, 0xFF & ~0x01, 0xF8); // up held
    shared_state->held_up = 0;
    std::atomic<int> keys_during{-1};
    EXPECT_TRUE(busy_seen_during([&] {
        std::thread poller([&] {
            while (!shared_state->port_busy)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            keypad_poll();
            keys_during = key_count();
        });
        controller_menu();
        poller.join();
    }));
    EXPECT_EQ(keys_during, 0);
    keypad_poll();
    EXPECT_EQ(key_get(), KEY_UP);
    EXPECT_TRUE(pulses().empty());

    // The init line is pulled low for as long as the adjustment screen is open.
    init_line_set(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    init_line_set(0);
    EXPECT_EQ(shared_state->port_busy, 0);
    std::vector<Pulse> got = pulses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, "init");
    EXPECT_EQ(got[0].level, 0);
    EXPECT_GE(got[0].ms, 100);
}

TEST_F(Controller, InitLineIsLeftAloneOnRemoteHardware) {
    setup_port("remote:0");
    init_line_set(1);
    init_line_set(0);
    EXPECT_TRUE(pulses().empty());
}

TEST_F(Controller, NothingIsPressedWithoutAPort) {
    shared_state->hw_type = frame::HW_NONE;
    for (void (*op)() :
         {controller_menu, controller_aux, controller_right, controller_left, controller_select})
        EXPECT_FALSE(busy_seen_during(op));
}

} // namespace
