// Shuffle mode: the parsed file itself is put into a new random order, so the player,
// which addresses items by position, needs no mapping table.
#pragma once

#include <cstdint>

namespace slideshow {

// ---- operations ----------------------------------------------------------------

// Rewrites the parsed file of id with its items in a random order drawn from the
// program-wide random() generator, header unchanged. The new file is written beside the
// old one, flushed and renamed into place: any failure (missing file, bad magic, short
// file, no memory, not writable) leaves the old file as it was. Reports nothing.
void shuffle_parsed(uint32_t id);

} // namespace slideshow
