#include "input/keypad.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "frame/hooks.h"
#include "frame/shared_state.h"
#include "input/devices.h"
#include "input/keys.h"
#include "input/remote.h"
#include "platform/files.h"
#include "platform/xdisplay.h"
#include "text/buffer.h"

namespace input {

platform::Port the_port;
std::mutex port_lock;

namespace {

using frame::shared_state;

// Poller state kept from one poll to the next.
platform::XConn* g_x = nullptr;
int g_step_v = 0;
int g_step_h = 0;

// The six buttons in the order a poll handles them. Lines read 0 while pressed.
enum Axis { AXIS_NONE, AXIS_V, AXIS_H };
struct Button {
    bool status_reg; // false: data register
    uint8_t bit;
    char key;
    std::atomic<uint8_t> frame::SharedState::*held;
    Axis axis;
    int dir;
};
constexpr Button BUTTONS[] = {
    // register  bit   key         edge flag                          axis    dir
    {false, 0x04, KEY_PAUSE, &frame::SharedState::held_pause, AXIS_NONE, 0},
    {false, 0x01, KEY_UP, &frame::SharedState::held_up, AXIS_V, -1},
    {false, 0x02, KEY_DOWN, &frame::SharedState::held_down, AXIS_V, +1},
    {true, 0x20, KEY_LEFT, &frame::SharedState::held_left, AXIS_H, -1},
    {true, 0x08, KEY_RIGHT, &frame::SharedState::held_right, AXIS_H, +1},
    {true, 0x10, KEY_SELECT, &frame::SharedState::held_select, AXIS_NONE, 0},
};

uint8_t read_status() {
    uint8_t v = 0xFF;
    platform::port_read_status(&the_port, &v);
    return static_cast<uint8_t>(v & 0xB8);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int port_setup() {
    g_x = platform::x_connect();
    if (platform::port_open(&the_port) != 0) {
        fprintf(stderr, "open parallel port: %s\n", strerror(errno));
        return -1;
    }
    platform::port_exclusive(&the_port);
    platform::port_claim(&the_port);
    platform::port_data_dir(&the_port, 1);
    shared_state->data_out = 0xFF;

    // The remote hardware loops the init line back to the error line.
    platform::port_frob_control(&the_port, 0x04, 0x00);
    uint8_t low = 0xFF, high = 0;
    platform::port_read_status(&the_port, &low);
    platform::port_frob_control(&the_port, 0x04, 0x04);
    platform::port_read_status(&the_port, &high);
    if ((low & 0x08) || !(high & 0x08)) {
        shared_state->hw_type = frame::HW_KEYPAD;
        return 0;
    }
    uint8_t data = 0;
    platform::port_read_data(&the_port, &data);
    shared_state->hw_variant = data >> 5;
    uint8_t idle = shared_state->data_out;
    platform::port_write_data(&the_port, idle);
    platform::port_data_dir(&the_port, 0);
    platform::port_write_data(&the_port, idle);
    // Last, so a controller press never sees remote hardware with its lines still inputs.
    shared_state->hw_type = frame::HW_REMOTE;
    return 0;
}

void keypad_poll() {
    std::unique_lock lock(port_lock, std::try_to_lock);
    if (!lock.owns_lock() || shared_state->port_busy) return; // a pulse is on the port

    if (shared_state->pointer_home) {
        platform::x_pointer_move(g_x, -2048, -2048);
        platform::x_flush(g_x);
        shared_state->pointer_home = 0;
    }
    uint8_t data = 0xFF;
    platform::port_read_data(&the_port, &data);
    shared_state->data_in = data & 0x07;
    uint8_t status = read_status();
    shared_state->status_in = status;

    bool moved_v = false, moved_h = false, selected = false;
    if (shared_state->hw_type == frame::HW_REMOTE) {
        shared_state->upright = 1;
    } else if (shared_state->hw_type == frame::HW_KEYPAD) {
        bool new_v = false, new_h = false;
        for (const Button& b : BUTTONS) {
            uint8_t reg = b.status_reg ? status : data;
            std::atomic<uint8_t>& held = shared_state->*b.held;
            if (!(reg & b.bit)) {
                if (!held) {
                    key_press(b.key);
                    held = 1;
                    if (b.axis == AXIS_V) {
                        g_step_v += b.dir;
                        new_v = moved_v = true;
                    } else if (b.axis == AXIS_H) {
                        g_step_h += b.dir;
                        new_h = moved_h = true;
                    } else if (b.key == KEY_SELECT) {
                        selected = true;
                    }
                }
            } else {
                held = 0;
            }
            // The step rules run right after each axis's pair of buttons.
            if (b.key == KEY_DOWN && !new_v) g_step_v = 0;
            if (b.key == KEY_RIGHT && !new_h) g_step_h = 0;
        }
        // Tilt switch: a change counts only when it still holds 250 ms later.
        bool up_now = status & 0x80;
        if (up_now != static_cast<bool>(shared_state->upright)) {
            sleep_ms(250);
            status = read_status();
            shared_state->status_in = status;
            if (static_cast<bool>(status & 0x80) == up_now) shared_state->upright = up_now;
        }
    }
    if (moved_v || moved_h) platform::x_pointer_move(g_x, g_step_h, g_step_v);
    if (moved_v || moved_h || selected) platform::x_sync(g_x);
}

void input_thread() {
    // Started first: a frame whose port fails still notices discs and dropped files.
    frame::monitor_start();
    bool port = port_setup() == 0;
    // The marker is read before any client starts, so none of their keys can slip
    // through ahead of the flag.
    bool disabled = false;
    {
        platform::Fd marker(platform::file_open("/orvela/nokeys", platform::OPEN_READ));
        disabled = marker.ok();
    }
    shared_state->keys_disabled = disabled;
    char orientation[160];
    if (!port) {
        // No tilt switch to read: the frame stands as its profile says, upright unless
        // it is mounted turned.
        int upright = orientation_load();
        shared_state->upright = static_cast<uint8_t>(upright);
        text::buf_format(orientation, sizeof orientation, "%s (no parallel port; %s)",
                         upright ? "upright" : "turned", ORIENTATION_PATH);
    } else if (shared_state->hw_type == frame::HW_KEYPAD) {
        text::buf_copy(orientation, sizeof orientation, "the tilt switch on /dev/parport0");
    } else {
        text::buf_copy(orientation, sizeof orientation, "upright (remote hardware)");
    }
    // Keyboards, USB remotes and GPIO buttons work beside the port's keypad or remote.
    devices_start(orientation);
    if (!port) return; // nothing more to poll
    if (shared_state->hw_type == frame::HW_REMOTE) remote_start();
    for (;;) {
        if (!disabled) keypad_poll();
        sleep_ms(shared_state->hw_type == frame::HW_KEYPAD ? 50 : 250);
    }
}

void input_start() {
    std::thread(input_thread).detach();
}

} // namespace input
