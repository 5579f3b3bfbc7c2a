// A clock that stands still for every wait for a key: input::key_waiter replaced by a
// wait that never reaches its deadline and ends only when a key is waiting (or, for a
// wait that takes asks, when the main thread was asked to look). Whatever a test sees
// happen after such a wait was woken by a key, never by a timeout.
//
// Each wait is counted as it blocks, under the stack's own lock, so a test that waits for
// the count to move and then pushes a key knows the key met a sleeping waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "frame/shared_state.h"
#include "input/keys.h"

namespace stillclock {

class StillClock {
  public:
    StillClock() {
        current_ = this;
        input::key_waiter = &StillClock::wait;
    }
    ~StillClock() {
        release();
        input::key_waiter = input::key_signal_wait;
        current_ = nullptr;
    }
    StillClock(const StillClock&) = delete;
    StillClock& operator=(const StillClock&) = delete;

    // Waits that have blocked so far; of those, ended by a key; ended by an ask.
    unsigned blocked() const { return blocked_.load(); }
    unsigned by_key() const { return by_key_.load(); }
    unsigned by_ask() const { return by_ask_.load(); }

    // Until more than `past` waits have blocked: true, or false after `bound` (a hang
    // guard only: a waiter that is never entered is the fault).
    bool until_blocked(unsigned past, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mark_lock_);
        return marked_.wait_for(lock, bound, [&] { return blocked_.load() > past; });
    }

    // Lets every wait end from now on, as if time ran again (a failed test's clean-up).
    void release() {
        std::lock_guard lock(frame::shared_state->keys_lock);
        released_ = true;
        frame::shared_state->key_came.notify_all();
    }

  private:
    static bool wait(input::KeyClock::time_point, bool asks) {
        StillClock* c = current_;
        frame::SharedState* ss = frame::shared_state;
        std::unique_lock lock(ss->keys_lock);
        auto ready = [&] { return c->released_ || ss->keys[0] != 0 || (asks && ss->look_asked); };
        const bool blocks = !ready();
        if (blocks) {
            {
                std::lock_guard mark(c->mark_lock_);
                c->blocked_.fetch_add(1);
            }
            c->marked_.notify_all();
            ss->key_came.wait(lock, ready);
        }
        const bool key = ss->keys[0] != 0;
        if (blocks && key)
            c->by_key_.fetch_add(1);
        else if (blocks && asks && ss->look_asked)
            c->by_ask_.fetch_add(1);
        if (asks) ss->look_asked = false;
        return key;
    }

    static inline StillClock* current_ = nullptr;
    bool released_ = false; // under keys_lock
    std::atomic<unsigned> blocked_{0}, by_key_{0}, by_ask_{0};
    std::mutex mark_lock_;
    std::condition_variable marked_;
};

} // namespace stillclock
