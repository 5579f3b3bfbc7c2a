/*
 * Exercises the table that remembers where shows were left off. Looking up a slot for an unknown
 * id shifts the older entries down and hands out the last slot with position 0, while a known id
 * keeps its slot. The tests write positions straight into the global table, then read them back
 * through the find call, which gives -1 for an absent id.
 */
#include "frame/resume.h"

#include <gtest/gtest.h>

using namespace frame;

namespace {

class Resume : public ::testing::Test {
  protected:
    // The table is global, so entries from one test would otherwise shift the slots the next
    // expects.
    void SetUp() override { resume_clear(); }
};

TEST_F(Resume, SixtyFiveShowsForgetTheFirst) {
    for (uint32_t id = 1; id <= 65; ++id) {
        int slot = resume_slot(id);
        ASSERT_EQ(slot, 63);
        resume_table.resume_positions[slot] = id * 10;
    }
    EXPECT_EQ(resume_find(1), -1);
    uint32_t pos = 0;
    // 65 inserts into 64 slots push out id 1, leaving id 2 in slot 0 and id 65 in slot 63.
    EXPECT_EQ(resume_find(2, &pos), 0);
    EXPECT_EQ(pos, 20u);
    EXPECT_EQ(resume_find(65, &pos), 63);
    EXPECT_EQ(pos, 650u);
    // Played again, the first show comes back at position 0.
    int slot = resume_slot(1);
    EXPECT_EQ(slot, 63);
    EXPECT_EQ(resume_table.resume_positions[slot], 0u);
    EXPECT_EQ(resume_find(2), -1);
}

TEST_F(Resume, AStoredPositionIsNeverTakenForAShow) {
    for (uint32_t id = 100; id < 164; ++id) resume_slot(id);
    // 99 and 164 lie just outside the stored ids 100 to 163.
    for (uint32_t position : {7u, 99u, 164u, 5000u}) {
        for (int i = 0; i < RESUME_SLOTS; ++i) resume_table.resume_positions[i] = position;
        EXPECT_EQ(resume_find(position), -1) << position;
    }
}

TEST_F(Resume, LookupsDoNotMoveASlot) {
    for (uint32_t id = 100; id < 164; ++id) resume_slot(id);
    ASSERT_EQ(resume_find(110), 10);
    resume_table.resume_positions[10] = 7;
    EXPECT_EQ(resume_slot(110), 10);
    EXPECT_EQ(resume_find(110), 10);
    uint32_t pos = 0;
    resume_find(110, &pos);
    EXPECT_EQ(pos, 7u);
}

TEST_F(Resume, ClearForgetAndClearIds) {
    int a = resume_slot(5);
    resume_table.resume_positions[a] = 9;
    uint32_t untouched = 1234;
    EXPECT_EQ(resume_find(6, &untouched), -1);
    // A failed find leaves the caller's position unwritten.
    EXPECT_EQ(untouched, 1234u);

    resume_clear_ids();
    EXPECT_EQ(resume_find(5), -1);
    // Clearing ids keeps the positions in place.
    EXPECT_EQ(resume_table.resume_positions[a], 9u);

    a = resume_slot(5);
    resume_forget(a);
    EXPECT_EQ(resume_find(5), -1);
    EXPECT_EQ(resume_table.resume_positions[a], 0u);
    resume_forget(64); // out of range: ignored
    resume_forget(-1);

    resume_slot(5);
    resume_clear();
    for (int i = 0; i < RESUME_SLOTS; ++i) {
        EXPECT_EQ(resume_table.resume_ids[i], 0u);
        EXPECT_EQ(resume_table.resume_positions[i], 0u);
    }
    // An id of 0 finds an empty slot and starts at 0: no special case.
    uint32_t pos = 99;
    EXPECT_EQ(resume_find(0, &pos), 0);
    EXPECT_EQ(pos, 0u);
}

} // namespace
