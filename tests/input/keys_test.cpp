#include "input/keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "frame/shared_state.h"

using namespace input;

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
