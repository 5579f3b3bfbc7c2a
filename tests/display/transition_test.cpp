#include "display/transition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "input/keys.h"
#include "memory_screen.h"

namespace {

using namespace display;
using std::chrono::milliseconds;

constexpr uint32_t OLD = 0x111111, NEW = 0xEEEEEE; // what the screen shows, what comes

// Every pacing step the transitions ask for, and what the screen showed at that moment.
struct Step {
    PaceClock::time_point asked, deadline;
    PaceClock::time_point previous_return; // when the step before it ended
    int revealed;
};

class Transition : public ::testing::Test {
  protected:
    // The hook is stored in a plain function pointer, which a capturing lambda cannot become, so
    // it finds the running fixture through this static.
    static Transition* current;
    std::vector<Step> steps;
    std::function<void(int step)> on_step; // runs at each step, before it returns
    PaceClock::time_point last_return;
    MemoryScreen* screen = nullptr;
    int block = 0; // size of the blocks counted at each step; 0: none counted

    void SetUp() override {
        current = this;
        // A key left by an earlier test would cut the transition short.
        input::key_flush();
        pace_until = [](PaceClock::time_point deadline) {
            Transition* t = current;
            // The step is recorded before on_step runs, so the index passed on is the size minus
            // one. last_return is taken after on_step, so time spent in a test's own checks falls
            // before the start of the next wait.
            t->steps.push_back({PaceClock::now(), deadline, t->last_return, t->revealed()});
            if (t->on_step) t->on_step(static_cast<int>(t->steps.size()) - 1);
            t->last_return = PaceClock::now();
        };
        last_return = PaceClock::now();
    }
    void TearDown() override {
        // pace_until is global, and current would point to a destroyed fixture if the hook stayed
        // installed.
        pace_until = real_pace;
        input::key_flush();
    }

    // Gives the value a colour has in video memory, so tests can compare raw pixels: at depth 16,
    // OLD is 0x1082 and NEW is 0xEF7D.
    static uint32_t raw(unsigned depth, uint32_t colour) {
        Screen s;
        s.depth = depth;
        return pixel_of(&s, colour);
    }
    // A screen showing OLD everywhere with NEW waiting in the back buffer.
    static MemoryScreen make(int w, int h, unsigned depth) {
        MemoryScreen m(w, h, depth, raw(depth, OLD));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) m.set_back(x, y, raw(depth, NEW));
        return m;
    }
    // Blocks of the current size whose corners show the new picture.
    int revealed() const {
        // Looks at the top-left and bottom-right pixel of each block. The block size must divide
        // both screen sides, or the second corner would lie off the screen, and screen must be set
        // before block is nonzero.
        if (block == 0) return 0;
        int n = 0;
        for (int y = 0; y < screen->s.height; y += block)
            for (int x = 0; x < screen->s.width; x += block)
                n += screen->pixel(x, y) == raw(screen->s.depth, NEW) &&
                     screen->pixel(x + block - 1, y + block - 1) == raw(screen->s.depth, NEW);
        return n;
    }
    bool shows_back(const MemoryScreen& m) const {
        return m.s.depth == 16 ? m.video16 == m.back16 : m.video32 == m.back32;
    }

    static void (*const real_pace)(PaceClock::time_point);
};

Transition* Transition::current = nullptr;
void (*const Transition::real_pace)(PaceClock::time_point) = pace_until;
void (*const real_show_now)() = show_now;

TEST(BlockSizeFit, LargestDivisorUpTo256) {
    struct Case {
        int w, h, requested, fit;
    };
    // The size must divide both width and height. For 800x600 the common divisors are those of
    // 200, so asking 64 gives 50; 640x480 shares 160 and gives 40. 1023 and 767 share no divisor
    // but 1, and zero or negative requests also give 1.
    const Case cases[] = {
        {1024, 768, 0, 1},   {1024, 768, 1000, 256}, {800, 600, 64, 50},   {640, 480, 64, 40},
        {1024, 768, 7, 4},   {1024, 768, 64, 64},    {1024, 768, 100, 64}, {1024, 768, 300, 256},
        {1024, 768, 48, 32}, {1024, 768, -5, 1},     {1023, 767, 64, 1},
    };
    for (const Case& c : cases) {
        MemoryScreen m(c.w, c.h, 32);
        EXPECT_EQ(block_size_fit(&m.s, c.requested), c.fit)
            << c.w << "x" << c.h << " asking " << c.requested;
    }
}

TEST(ScreenFlip, CopiesEveryLineAtBothDepths) {
    for (unsigned depth : {16u, 32u}) {
        MemoryScreen m(64, 48, depth, 0x1234);
        // The values vary along both axes and stay at or below 488, under the initial 0x1234, so a
        // pixel that was not copied shows up.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) m.set_back(x, y, static_cast<uint32_t>(x * 7 + y));
        EXPECT_EQ(screen_flip(&m.s), 48);
        EXPECT_TRUE(depth == 16 ? m.video16 == m.back16 : m.video32 == m.back32) << depth;
    }
}

TEST_F(Transition, LargeBlocksOneAtATimeFortyMillisecondsApart) {
    struct Case {
        int size, blocks;
        milliseconds wait; // 0: not paced
    };
    // The counts are columns times rows: 1024x768 holds 4 x 3 blocks of 256 and 16 x 12 of 64.
    // Blocks of 32 are drawn without any pacing.
    const Case cases[] = {
        {256, 12, milliseconds(40)},
        {128, 48, milliseconds(40)},
        {64, 192, milliseconds(10)},
        {32, 768, milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        MemoryScreen m = make(1024, 768, 32);
        screen = &m;
        block = c.size;
        steps.clear();
        transition_blocks(&m.s, c.size);
        EXPECT_TRUE(shows_back(m));
        if (c.wait.count() == 0) {
            EXPECT_TRUE(steps.empty());
            continue;
        }
        ASSERT_EQ(static_cast<int>(steps.size()), c.blocks);
        for (size_t i = 0; i < steps.size(); ++i) {
            // One more block each step, and the step lasts until its start plus the wait:
            // the deadline lies a full wait after the previous step ended, at most a wait
            // after this one asked.
            EXPECT_EQ(steps[i].revealed, static_cast<int>(i + 1)) << i;
            EXPECT_GE(steps[i].deadline - steps[i].previous_return, c.wait) << i;
            EXPECT_LE(steps[i].deadline - steps[i].asked, c.wait) << i;
        }
    }
}

TEST_F(Transition, BlockOrderFollowsRandom) {
    MemoryScreen m = make(1024, 768, 16);
    screen = &m;
    // Draws the two numbers the transition will draw first, then seeds again so that it gets the
    // same ones. random() stays below 2147483648, so the quotient is under 1 and the block lies in
    // columns 0 to 3 and rows 0 to 2.
    srandom(77);
    const double r1 = static_cast<double>(random()), r2 = static_cast<double>(random());
    const int bx = static_cast<int>(r1 / 2147483648.0 * 4),
              by = static_cast<int>(r2 / 2147483648.0 * 3);
    srandom(77);
    on_step = [&](int step) {
        if (step != 0) return;
        // Sampling every 64 pixels gives 16 points in each 256-pixel block, enough to see that
        // just the expected one has changed.
        for (int y = 0; y < 768; y += 64)
            for (int x = 0; x < 1024; x += 64) {
                const bool in = x / 256 == bx && y / 256 == by;
                EXPECT_EQ(m.pixel(x, y), raw(16, in ? NEW : OLD)) << x << "," << y;
            }
    };
    transition_blocks(&m.s, 256);
    EXPECT_EQ(steps.size(), 12u);
    EXPECT_TRUE(shows_back(m));
}

TEST_F(Transition, DissolveAndTinyBlocksRevealEverythingUnpaced) {
    for (int size : {4, 1, 0, 7}) { // 0 is taken as 1; 7 leaves edges to the final flip
        MemoryScreen m = make(64, 48, 16);
        screen = &m;
        steps.clear();
        transition_blocks(&m.s, size);
        EXPECT_TRUE(shows_back(m)) << size;
        EXPECT_TRUE(steps.empty()) << size;
    }
}

TEST_F(Transition, CrossfadeRevealsASeventeenthEachPass) {
    for (unsigned depth : {32u, 16u}) {
        MemoryScreen m = make(100, 30, depth);
        screen = &m;
        steps.clear();
        on_step = [&](int pass) {
            const std::vector<uint32_t> px = m.pixels();
            int wrong = 0;
            for (size_t p = 0; p < px.size(); ++p) {
                // Pixels are numbered through the whole picture, not per line. Pixel 20 has
                // remainder 3, so it appears in pass 3; pass 16 completes the picture.
                const bool shown = static_cast<int>(p % 17) <= pass;
                wrong += px[p] != raw(depth, shown ? NEW : OLD);
            }
            EXPECT_EQ(wrong, 0) << "pass " << pass;
        };
        transition_crossfade(&m.s);
        ASSERT_EQ(steps.size(), 17u);
        for (const Step& s : steps) {
            EXPECT_GE(s.deadline - s.previous_return, milliseconds(30));
            EXPECT_LE(s.deadline - s.asked, milliseconds(30));
        }
        EXPECT_TRUE(shows_back(m));
    }
}

TEST_F(Transition, WaitingKeyShowsThePictureAtOnceAndStaysQueued) {
    // Already waiting: no block is drawn singly (random() is not even asked), no pass runs.
    for (int which : {0, 1}) {
        MemoryScreen m = make(1024, 768, 32);
        screen = &m;
        steps.clear();
        input::key_push(input::KEY_LEFT);
        // Notes the first number after the seed, then seeds again. If the transition drew even one
        // number, the check below would get a later one.
        srandom(5);
        const long expected_next = random();
        srandom(5);
        if (which == 0)
            transition_blocks(&m.s, 256);
        else
            transition_crossfade(&m.s);
        EXPECT_TRUE(steps.empty()) << which;
        EXPECT_EQ(random(), expected_next) << which;
        EXPECT_TRUE(shows_back(m)) << which;
        // Taking the key out also empties the queue for the next round.
        EXPECT_EQ(input::key_get(), input::KEY_LEFT);
    }
    // Arriving during the transition: the next step does not come.
    on_step = [](int step) {
        // Step 2 is the third one, so both transitions must stop at 3 steps, where 48 blocks or 17
        // passes would otherwise follow.
        if (step == 2) input::key_push(input::KEY_PAUSE);
    };
    for (int which : {0, 1}) {
        MemoryScreen m = make(1024, 768, 16);
        screen = &m;
        steps.clear();
        if (which == 0)
            transition_blocks(&m.s, 128);
        else
            transition_crossfade(&m.s);
        EXPECT_EQ(steps.size(), 3u) << which;
        EXPECT_TRUE(shows_back(m)) << which;
        EXPECT_EQ(input::key_count(), 1);
        EXPECT_EQ(input::key_get(), input::KEY_PAUSE);
    }
}

TEST_F(Transition, NumbersChooseTheTransition) {
    struct Case {
        int transition, block_size;
        size_t steps;
        bool uses_random;
    };
    // Transition 2 fits the block size first: 1000 becomes 256 and gives 12 steps. Transition 1
    // draws random numbers but is not paced even when asked for 256, and 3 makes its 17 passes
    // whatever the size. The numbers -1, 0 and 99 show the picture with no steps and no random
    // draw.
    const Case cases[] = {
        {-1, 64, 0, false}, {0, 64, 0, false},  {1, 256, 0, true},  {2, 1000, 12, true},
        {2, 64, 192, true}, {3, 64, 17, false}, {99, 64, 0, false},
    };
    for (const Case& c : cases) {
        MemoryScreen m = make(1024, 768, 32);
        screen = &m;
        steps.clear();
        srandom(9);
        const long first = random();
        srandom(9);
        transition_show(&m.s, c.transition, c.block_size);
        EXPECT_EQ(steps.size(), c.steps) << c.transition;
        EXPECT_EQ(random() != first, c.uses_random) << c.transition;
        EXPECT_TRUE(shows_back(m)) << c.transition;
    }
}

// The first frame of every transition goes to the screen at once, before any pacing step,
// and only once: what the screen shows by then holds some of the new picture.
TEST_F(Transition, TheFirstFrameIsSentAtOnceAndOnlyOnce) {
    struct Case {
        const char* name;
        int transition, block_size;
        bool key_waiting; // a key waits as it starts: the whole picture is the first frame
    };
    const Case cases[] = {
        {"flip", TRANSITION_FLIP, 64, false},
        {"dissolve", TRANSITION_DISSOLVE, 64, false},
        {"blocks", TRANSITION_BLOCKS, 64, false},
        {"large blocks", TRANSITION_BLOCKS, 256, false},
        {"crossfade", TRANSITION_CROSSFADE, 64, false},
        {"a number not in the list", 9, 64, false},
        {"blocks, a key waiting", TRANSITION_BLOCKS, 256, true},
        {"crossfade, a key waiting", TRANSITION_CROSSFADE, 64, true},
    };
    struct Sent {
        int calls = 0;
        size_t steps_before = 0; // pacing steps asked before the first call
        bool new_shown = false;  // some of the new picture on screen at the first call
    };
    static Sent sent;
    static const std::vector<Step>* paced;
    static const MemoryScreen* shown;
    paced = &steps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryScreen m = make(1024, 768, 32);
        screen = &m;
        shown = &m;
        steps.clear();
        sent = Sent{};
        if (c.key_waiting) input::key_push(input::KEY_RIGHT);
        show_now = [] {
            if (sent.calls++ > 0) return;
            sent.steps_before = paced->size();
            const MemoryScreen& s = *shown;
            for (size_t i = 0; i < s.video32.size() && !sent.new_shown; ++i)
                sent.new_shown = s.video32[i] == raw(32, NEW);
        };
        transition_show(&m.s, c.transition, c.block_size);
        show_now = real_show_now;
        EXPECT_EQ(sent.calls, 1);
        EXPECT_EQ(sent.steps_before, 0u);
        EXPECT_TRUE(sent.new_shown);
        EXPECT_TRUE(shows_back(m));
        input::key_flush();
    }
}

} // namespace
