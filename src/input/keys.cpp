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
    shared_state->key_came.notify_all();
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
    // The shift leaves slot 31 as it was: with 32 keys held, the oldest would stand in slots 30
    // and 31 and come out twice.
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
        // Runs even after a key was taken, so a successful wait lasts at least 50 ms; the lock is
        // free meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (key != 0) return key;
    }
}

unsigned key_waits() {
    return waits_started.load();
}

int key_count() {
    std::lock_guard lock(shared_state->keys_lock);
    // A full stack has no 0 to stop at, hence the bound of 32 as well.
    int n = 0;
    while (n < 32 && shared_state->keys[n] != 0) ++n;
    return n;
}

void key_flush() {
    std::lock_guard lock(shared_state->keys_lock);
    memset(shared_state->keys, 0, sizeof shared_state->keys);
}

bool (*key_waiter)(KeyClock::time_point deadline, bool asks) = key_signal_wait;

bool key_wait_until(KeyClock::time_point deadline, bool asks) {
    return key_waiter(deadline, asks);
}

namespace {
int g_sleepers = 0; // under keys_lock
} // namespace

bool key_signal_wait(KeyClock::time_point deadline, bool asks) {
    std::unique_lock lock(shared_state->keys_lock);
    // The state is the condition, not the signal: a key pushed before the wait began is
    // seen as well as one pushed during it.
    auto ready = [asks] {
        return shared_state->keys[0] != 0 || (asks && shared_state->look_asked);
    };
    if (!ready()) {
        ++g_sleepers;
        shared_state->key_came.wait_until(lock, deadline, ready);
        --g_sleepers;
    }
    if (asks) shared_state->look_asked = false;
    return shared_state->keys[0] != 0;
}

int key_sleepers() {
    std::lock_guard lock(shared_state->keys_lock);
    return g_sleepers;
}

void key_ask_look() {
    std::lock_guard lock(shared_state->keys_lock);
    shared_state->look_asked = true;
    shared_state->key_came.notify_all();
}

} // namespace input
