/*
 * Drives keypad_poll with simulated port lines and checks the keys, held state and orientation
 * that come out. The fixture opens the simulated port in a temporary root. Each test then sets the
 * active-low inputs, polls, and drains the key stack, which returns the newest key first. The last
 * tests cover port_setup itself, with remote wiring and with no device.
 */
#include "input/keypad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "support/temp_root.h"

namespace {

using namespace input;
using frame::shared_state;

// Idle lines: every button released (reads 1), tilt switch upright.
constexpr uint8_t DATA_IDLE = 0xFF;
constexpr uint8_t STATUS_IDLE = 0xF8;
constexpr uint8_t DATA_UP = 0x01, DATA_DOWN = 0x02, DATA_PAUSE = 0x04;
constexpr uint8_t ST_RIGHT = 0x08, ST_SELECT = 0x10, ST_LEFT = 0x20, ST_TILT = 0x80;

class Keypad : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        setenv("ORVELA_SIM", "lines", 1);
        unsetenv("DISPLAY"); // no pointer to move
        // The shared state outlives a single test, so a flag left set by an earlier one would hide
        // a press or block the poll.
        for (auto* f :
             {&shared_state->held_up, &shared_state->held_down, &shared_state->held_left,
              &shared_state->held_right, &shared_state->held_select, &shared_state->held_pause,
              &shared_state->upright, &shared_state->port_busy})
            f->store(0);
        key_flush();
        // The simulation variable has to be set before this call, which picks the hardware type
        // from it.
        ASSERT_EQ(port_setup(), 0);
        ASSERT_EQ(shared_state->hw_type, frame::HW_KEYPAD);
    }
    void TearDown() override {
        platform::port_close(&the_port);
        unsetenv("ORVELA_SIM");
        TempRoot::TearDown();
    }
    // Sets the lines (pressed buttons given as the bits they pull low) and polls.
    void poll(uint8_t data_low, uint8_t status_low, bool upright = true) {
        set(data_low, status_low, upright);
        keypad_poll();
    }
    void set(uint8_t data_low, uint8_t status_low, bool upright = true) {
        // Pressed buttons pull their bits low: ST_SELECT gives 0xF8 & ~0x10 = 0xE8, and a turned
        // frame alone gives 0xF8 & ~0x80 = 0x78.
        uint8_t st = static_cast<uint8_t>(STATUS_IDLE & ~status_low);
        if (!upright) st &= static_cast<uint8_t>(~ST_TILT);
        platform::port_sim_set_inputs(&the_port, static_cast<uint8_t>(DATA_IDLE & ~data_low), st);
    }
    std::string drain() {
        std::string s;
        while (int k = key_get()) s += static_cast<char>(k);
        return s;
    }
};

TEST_F(Keypad, HeldButtonGivesOneKeyAndReleaseRearmsIt) {
    for (int i = 0; i < 5; ++i) poll(DATA_UP, 0);
    EXPECT_EQ(drain(), "w");
    poll(0, 0);
    poll(DATA_UP, 0);
    EXPECT_EQ(drain(), "w");
}

TEST_F(Keypad, EveryButtonMapsToItsKey) {
    struct Case {
        uint8_t data_low, status_low;
        char key;
    };
    const Case cases[] = {
        {DATA_UP, 0, KEY_UP},   {DATA_DOWN, 0, KEY_DOWN}, {DATA_PAUSE, 0, KEY_PAUSE},
        {0, ST_LEFT, KEY_LEFT}, {0, ST_RIGHT, KEY_RIGHT}, {0, ST_SELECT, KEY_SELECT},
    };
    for (const Case& c : cases) {
        poll(c.data_low, c.status_low);
        // Releases the button, so that the next case starts from idle lines and yields exactly one
        // key.
        poll(0, 0);
        EXPECT_EQ(drain(), std::string(1, c.key)) << c.key;
    }
}

TEST_F(Keypad, SimultaneousPressesArePushedInPollOrder) {
    poll(DATA_PAUSE | DATA_UP, ST_SELECT);
    // Pushed pause, up, select: the stack gives the newest first.
    EXPECT_EQ(drain(), "sw1");
    // Only the three data buttons are kept, still active low: 0xFF & ~0x05 & 0x07 = 0x02, the
    // released down button.
    EXPECT_EQ(shared_state->data_in, DATA_IDLE & ~(DATA_PAUSE | DATA_UP) & 0x07);
}

TEST_F(Keypad, NothingIsReadWhileAPulseRuns) {
    shared_state->port_busy = 1;
    // A nonzero marker: it must survive the poll made during the pulse and be cleared by the first
    // poll that reads the lines.
    shared_state->pointer_home = 0xFF;
    poll(DATA_UP, 0);
    EXPECT_EQ(key_count(), 0);
    EXPECT_NE(shared_state->pointer_home, 0);
    shared_state->port_busy = 0;
    poll(DATA_UP, 0);
    EXPECT_EQ(drain(), "w");
    EXPECT_EQ(shared_state->pointer_home, 0);
}

TEST_F(Keypad, TiltChangesOnlyWhenItHoldsForAQuarterSecond) {
    poll(0, 0, true);
    EXPECT_EQ(shared_state->upright, 1);
    // A turn that is back within 100 ms is a bump, not a turn.
    set(0, 0, false);
    // The lines must change back while keypad_poll is still waiting to confirm the turn, which
    // takes a second thread.
    std::thread back([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        set(0, 0, true);
    });
    keypad_poll();
    back.join();
    EXPECT_EQ(shared_state->upright, 1);
    // Here the lines stay turned for the whole wait, so a single poll is enough to accept the
    // change.
    poll(0, 0, false);
    EXPECT_EQ(shared_state->upright, 0);
    EXPECT_EQ(key_count(), 0);
}

using PortSetup = testroot::TempRoot;

TEST_F(PortSetup, RemoteIsDetectedByLoopBackAndAlwaysUpright) {
    setenv("ORVELA_SIM", "remote:5", 1);
    unsetenv("DISPLAY");
    // Starts from the turned state, so the 1 expected below can only come from the poll.
    shared_state->upright = 0;
    ASSERT_EQ(port_setup(), 0);
    EXPECT_EQ(shared_state->hw_type, frame::HW_REMOTE);
    EXPECT_EQ(shared_state->hw_variant, 5);
    EXPECT_EQ(shared_state->data_out, 0xFF);
    keypad_poll();
    EXPECT_EQ(shared_state->upright, 1);
    EXPECT_EQ(key_count(), 0);
    platform::port_close(&the_port);
    unsetenv("ORVELA_SIM");
}

TEST_F(PortSetup, FailsWithoutTheDevice) {
    unsetenv("ORVELA_SIM");
    unsetenv("DISPLAY");
    EXPECT_EQ(port_setup(), -1);
}

} // namespace
