#include "input/keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "frame/shared_state.h"

using namespace input;
using namespace std::chrono_literals;

class KeyStack : public ::testing::Test {
  protected:
    void SetUp() override { key_flush(); }
};

TEST_F(KeyStack, EmptyStackGivesZeroAndStaysEmpty) {
    EXPECT_EQ(key_get(), 0);
    EXPECT_EQ(key_count(), 0);
}

TEST_F(KeyStack, NewestKeyComesFirst) {
    key_push('a');
    key_push('d');
    EXPECT_EQ(key_count(), 2);
    EXPECT_EQ(key_get(), 'd');
    EXPECT_EQ(key_get(), 'a');
    EXPECT_EQ(key_get(), 0);
}

TEST_F(KeyStack, FullStackLosesOldest) {
    for (int i = 0; i < 33; ++i) key_push(static_cast<char>('A' + i));
    EXPECT_EQ(key_count(), 32);
    for (int i = 32; i >= 1; --i) EXPECT_EQ(key_get(), 'A' + i) << i;
    EXPECT_EQ(key_get(), 0);
}

// The stack is a field of the shared record: what lies after it (the held keys) is
// never touched by a push, a get or a flush, however full the stack is. No sanitizer
// sees a write into the next field of the same record.
TEST_F(KeyStack, TheFieldsBesideTheStackStayAsTheyAre) {
    frame::SharedState* ss = frame::shared_state;
    const std::ptrdiff_t after = reinterpret_cast<const char*>(&ss->held_up) - ss->keys;
    ASSERT_EQ(after, 32) << "the held keys follow the stack directly";
    auto held = [ss] {
        return std::vector<int>{ss->held_up,    ss->held_down,   ss->held_left,
                                ss->held_right, ss->held_select, ss->held_pause};
    };
    ss->held_up = 0;
    ss->held_down = 7;
    const auto before = held();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) key_push(static_cast<char>('A' + i));
        EXPECT_EQ(held(), before);
        while (key_get() != 0) {
        }
        EXPECT_EQ(held(), before);
        key_push('x');
        key_flush();
        EXPECT_EQ(held(), before);
    }
    // And a held key is never taken for a pushed one.
    ss->held_up = 'Z';
    for (int i = 0; i < 32; ++i) key_push('a');
    for (int i = 0; i < 32; ++i) EXPECT_EQ(key_get(), 'a');
    EXPECT_EQ(key_get(), 0);
    EXPECT_EQ(ss->held_up, 'Z');
    ss->held_up = 0;
    ss->held_down = 0;
}

TEST_F(KeyStack, FlushEmptiesAndWaitReturnsWaitingKey) {
    key_push('s');
    key_push('1');
    key_flush();
    EXPECT_EQ(key_count(), 0);
    key_push(KEY_PAUSE);
    EXPECT_EQ(key_wait(), KEY_PAUSE);
    EXPECT_EQ(key_count(), 0);
}

TEST_F(KeyStack, ConcurrentPushesAreNeitherLostNorDuplicated) {
    // Two producers against a consumer: every key pushed is taken exactly once.
    constexpr int per_thread = 2000;
    std::atomic<int> taken[2] = {0, 0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        for (;;) {
            bool finished = done; // read before the get, so nothing pushed after it is missed
            int k = key_get();
            if (k == 'p')
                ++taken[0];
            else if (k == 'q')
                ++taken[1];
            else if (k == 0 && finished)
                break;
        }
    });
    auto produce = [](char c) {
        for (int i = 0; i < per_thread; ++i) {
            while (key_count() >= 30) std::this_thread::yield(); // never overflow
            key_push(c);
        }
    };
    std::thread a(produce, 'p'), b(produce, 'q');
    a.join();
    b.join();
    done = true;
    consumer.join();
    EXPECT_EQ(taken[0], per_thread);
    EXPECT_EQ(taken[1], per_thread);
}

// The wait for a key, on the stack's own signal: what it finds when it starts, and what
// wakes it while it sleeps. Its deadline is an hour away, so only a wake ends it in time.
TEST_F(KeyStack, AWaitForAKeyEndsWhenAKeyIsWaitingOrTheMainThreadIsAsked) {
    struct Case {
        const char* name;
        bool key_before, ask_before;
        bool asks;          // the wait takes asks
        bool past_deadline; // its deadline has passed already
        bool result, asked_after;
    };
    const Case cases[] = {
        {"a key waiting already", true, false, false, false, true, false},
        {"an ask made already", false, true, true, false, false, false},
        {"an ask, for a wait that takes none", false, true, false, true, false, true},
        {"nothing, the deadline passed", false, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key_flush();
        frame::shared_state->look_asked = false;
        if (c.key_before) key_push(KEY_RIGHT);
        if (c.ask_before) key_ask_look();
        const auto deadline = KeyClock::now() + (c.past_deadline ? -1ms : 1h);
        EXPECT_EQ(key_signal_wait(deadline, c.asks), c.result);
        EXPECT_EQ(frame::shared_state->look_asked, c.asked_after);
    }
    frame::shared_state->look_asked = false;

    // While it sleeps: a push wakes it, an ask wakes a wait that takes asks. The wake comes
    // once the waiter is seen asleep, and only once.
    struct Wake {
        const char* name;
        void (*wake)();
        bool asks, result;
    };
    const Wake wakes[] = {
        {"a key pushed", [] { key_push(KEY_SELECT); }, false, true},
        {"the main thread asked to look", key_ask_look, true, false},
    };
    for (const Wake& w : wakes) {
        SCOPED_TRACE(w.name);
        key_flush();
        const auto deadline = KeyClock::now() + 1h;
        std::atomic<bool> done{false};
        bool result = !w.result;
        KeyClock::time_point ended{};
        std::thread waiter([&] {
            result = key_signal_wait(deadline, w.asks);
            ended = KeyClock::now();
            done = true;
        });
        const auto bound = KeyClock::now() + 30s;
        while (key_sleepers() == 0 && KeyClock::now() < bound) std::this_thread::yield();
        ASSERT_EQ(key_sleepers(), 1);
        w.wake();
        while (!done && KeyClock::now() < bound) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(done) << "nothing woke the wait";
        if (!done) {
            key_push(KEY_SELECT); // the fault's clean-up: a key it sees when told to look
            frame::shared_state->key_came.notify_all();
        }
        waiter.join();
        EXPECT_EQ(result, w.result);
        EXPECT_LT(ended, deadline);
        key_flush();
        frame::shared_state->look_asked = false;
    }
}
