// The resume table: for the last 64 slideshows played, the item at which each stopped.
//
// In memory only, so every restart of the program starts every show from its beginning.
// Slots are ordered by insertion, slot 63 the newest; a lookup never moves a slot, so the
// oldest insertion is forgotten first. An empty slot holds id 0 and position 0.
#pragma once

#include <cstdint>

namespace frame {

// ---- records ---------------------------------------------------------------

constexpr int RESUME_SLOTS = 64;

struct ResumeTable {
    uint32_t resume_ids[RESUME_SLOTS];       // script ids; 0 = empty
    uint32_t resume_positions[RESUME_SLOTS]; // item index where that show last stopped
};

extern ResumeTable resume_table;

// ---- operations ----------------------------------------------------------------

// First slot (0-63) holding id, its position stored in *position when given; -1 if none.
int resume_find(uint32_t id, uint32_t* position = nullptr);
// The slot of id, inserting it at slot 63 with position 0 when absent (slots 1-63 move
// down one, the old slot 0 is lost).
int resume_slot(uint32_t id);
// Forgets one slot: id and position 0.
void resume_forget(int slot);
// Every id and position to 0 (boot and factory reset).
void resume_clear();
// Every id to 0, positions kept (the remote command file's reset).
void resume_clear_ids();

} // namespace frame
