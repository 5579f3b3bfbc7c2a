// The record the four threads share: main (boot, main loop, screens, players), input
// (keypad poller), infrared (remote client) and monitor (drives and dropped files).
//
// Every field has one writing thread at a time. Flags are byte-sized atomics written as
// 0 or non-zero and only tested for zero; readers poll them and never cache them. The
// key stack has its own lock (input/keys.h). The script path and the two file status
// records are written whole by one thread while another compares a modification time;
// a small lock keeps those comparisons from reading half a path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/files.h"

namespace frame {

enum HwType : uint8_t { HW_NONE = 0, HW_KEYPAD = 1, HW_REMOTE = 2 };

struct SharedState {
    std::atomic<uint8_t> data_out{0};  // idle level of the data lines driving the controller
    std::atomic<uint8_t> data_in{0};   // last keypad sample of data lines 0-2
    std::atomic<uint8_t> status_in{0}; // last status sample, masked with 0xB8
    std::atomic<uint8_t> hw_type{HW_NONE};
    std::atomic<int32_t> hw_variant{0}; // data lines 5-7 on HW_REMOTE; 6 swaps MENU and aux
    std::atomic<uint8_t> port_busy{0};  // a controller pulse is being driven

    std::mutex keys_lock;
    char keys[32] = {}; // newest at index 0; 0 = empty slot

    std::atomic<uint8_t> held_up{0}, held_down{0}, held_left{0}, held_right{0};
    std::atomic<uint8_t> held_select{0}, held_pause{0};
    std::atomic<uint8_t> upright{0}; // tilt switch: 1 upright, 0 turned

    std::atomic<uint8_t> disc_present{0};
    std::atomic<uint8_t> restart_requested{0};

    std::mutex path_lock; // guards script_path, script_stat and settings_stat
    char script_path[512] = {};
    platform::FileStat script_stat;

    std::atomic<uint8_t> player_running{0};
    std::atomic<uint8_t> settings_changed{0};
    platform::FileStat settings_stat;

    std::atomic<uint8_t> pointer_home{0}; // 0xFF: move the pointer home at the next poll

    // Not a field of the record's original layout: set once by the input thread from
    // the marker file /orvela/nokeys, read by the infrared client.
    std::atomic<uint8_t> keys_disabled{0};

    // Not of the original layout either: where the player is, for the web pages. Written
    // by the player as it reads an item (position from 0, the show's item count).
    std::atomic<int32_t> play_position{-1};
    std::atomic<int32_t> play_count{0};
    // Neither: counts the changes of the share's password, so that a web session signed in
    // under an earlier password ends with it.
    std::atomic<uint32_t> password_changes{0};

    // Nor these: with keys_lock, a wait for a key (input/keys.h) sleeps on key_came, which
    // every push signals, so the screen waiting takes the key as it arrives. look_asked,
    // also under keys_lock, says another thread left the main thread something to do.
    std::condition_variable key_came;
    bool look_asked = false;
};

// The one record; the pointer never changes.
extern SharedState* const shared_state;

} // namespace frame
