/*
 * Keeps one global table as two parallel arrays searched from slot 0, and shifts both together on
 * insertion so an id and its position keep the same index.
 */
#include "frame/resume.h"

#include <cstring>

namespace frame {

ResumeTable resume_table;

int resume_find(uint32_t id, uint32_t* position) {
    for (int i = 0; i < RESUME_SLOTS; ++i) {
        // Id 0 matches the first empty slot, since empty slots hold 0.
        if (resume_table.resume_ids[i] != id) continue;
        if (position) *position = resume_table.resume_positions[i];
        return i;
    }
    return -1;
}

int resume_slot(uint32_t id) {
    int slot = resume_find(id);
    if (slot >= 0) return slot;
    ResumeTable& t = resume_table;
    // Slot 0 is dropped even when a later slot is empty; memmove because the ranges overlap.
    memmove(t.resume_ids, t.resume_ids + 1, (RESUME_SLOTS - 1) * sizeof t.resume_ids[0]);
    memmove(t.resume_positions, t.resume_positions + 1,
            (RESUME_SLOTS - 1) * sizeof t.resume_positions[0]);
    t.resume_ids[RESUME_SLOTS - 1] = id;
    t.resume_positions[RESUME_SLOTS - 1] = 0;
    return RESUME_SLOTS - 1;
}

void resume_forget(int slot) {
    if (slot < 0 || slot >= RESUME_SLOTS) return;
    resume_table.resume_ids[slot] = 0;
    resume_table.resume_positions[slot] = 0;
}

void resume_clear() {
    memset(&resume_table, 0, sizeof resume_table);
}

void resume_clear_ids() {
    memset(resume_table.resume_ids, 0, sizeof resume_table.resume_ids);
}

} // namespace frame
