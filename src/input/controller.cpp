#include "input/controller.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "frame/shared_state.h"
#include "input/keypad.h"
#include "platform/port.h"

namespace input {

namespace {

using frame::shared_state;

constexpr int VARIANT_SWAPPED = 6; // MENU on strobe, aux on data line 0

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A port that was never set up (no device) has nothing to press; reading hw_type first
// also orders these calls after the input thread's set-up of the_port.
bool port_ready() {
    return shared_state->hw_type != frame::HW_NONE;
}
bool on_remote() {
    return shared_state->hw_type == frame::HW_REMOTE;
}

// Holds a data line low: data_out with the line's bit cleared, then with it set again.
void pulse_data(int bit, int ms) {
    std::lock_guard lock(port_lock);
    shared_state->port_busy = 1;
    uint8_t idle = shared_state->data_out;
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    platform::port_write_data(&the_port, static_cast<uint8_t>(idle & ~mask));
    sleep_ms(ms);
    platform::port_write_data(&the_port, static_cast<uint8_t>(idle | mask));
    shared_state->port_busy = 0;
}

// Holds the strobe line at 1.
void pulse_strobe() {
    std::lock_guard lock(port_lock);
    shared_state->port_busy = 1;
    platform::port_frob_control(&the_port, 0x01, 0x01);
    sleep_ms(HOLD_STROBE_MS);
    platform::port_frob_control(&the_port, 0x01, 0x00);
    shared_state->port_busy = 0;
}

} // namespace

void controller_menu() {
    if (!port_ready()) return;
    if (shared_state->hw_variant == VARIANT_SWAPPED)
        pulse_strobe();
    else
        pulse_data(0, HOLD_DATA0_MS);
}

void controller_aux() {
    if (!on_remote()) return;
    if (shared_state->hw_variant == VARIANT_SWAPPED)
        pulse_data(0, HOLD_DATA0_MS);
    else
        pulse_strobe();
}

void controller_right() {
    if (on_remote()) pulse_data(1, HOLD_DATA_MS);
}

void controller_left() {
    if (on_remote()) pulse_data(2, HOLD_DATA_MS);
}

void controller_select() {
    if (on_remote()) pulse_data(3, HOLD_DATA_MS);
}

void init_line_set(int flag) {
    if (shared_state->hw_type != frame::HW_KEYPAD) return;
    std::lock_guard lock(port_lock);
    shared_state->port_busy = 1;
    platform::port_frob_control(&the_port, 0x04, flag ? 0x00 : 0x04);
    shared_state->port_busy = 0;
}

} // namespace input
