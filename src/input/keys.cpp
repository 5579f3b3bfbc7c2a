#include "input/keys.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "frame/hooks.h"
#include "frame/shared_state.h"

namespace input {

using frame::shared_state;

void key_push(char key) {
    if (key == 0) return; // a 0 would end the stack's contents early
    std::lock_guard lock(shared_state->keys_lock);
    char* k = shared_state->keys;
    memmove(k + 1, k, 31);
    k[0] = key;
}

void key_press(char key) {
    if (key == 0 || frame::button_taken(key)) return;
    key_push(key);
}

int key_get() {
    std::lock_guard lock(shared_state->keys_lock);
    char* k = shared_state->keys;
    int key = static_cast<unsigned char>(k[0]);
    if (key == 0) return 0;
    memmove(k, k + 1, 31);
    k[31] = 0;
    return key;
}

namespace {
std::atomic<unsigned> waits_started{0};
} // namespace

int key_wait() {
    return key_wait_or(nullptr);
}

int key_wait_or(bool (*give_up)()) {
    waits_started.fetch_add(1);
    for (;;) {
        if (give_up && give_up()) return 0;
        int key = key_get();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (key != 0) return key;
    }
}

unsigned key_waits() {
    return waits_started.load();
}

int key_count() {
    std::lock_guard lock(shared_state->keys_lock);
    int n = 0;
    while (n < 32 && shared_state->keys[n] != 0) ++n;
    return n;
}

void key_flush() {
    std::lock_guard lock(shared_state->keys_lock);
    memset(shared_state->keys, 0, sizeof shared_state->keys);
}

} // namespace input
