// Audio volume: the sound card mixer's master volume, the frame's one loudness control,
// kept in the VOLUME setting. Both channels are always set to one level.
#pragma once

#include <cstdint>

#include "display/screen.h"

namespace screens {

// ---- records ---------------------------------------------------------------

constexpr int VOLUME_STEP = 5;  // levels per key press
constexpr int VOLUME_MAX = 100; // levels run 0 .. VOLUME_MAX

// The mixer value for level on both channels: level + 256 * level.
constexpr uint32_t volume_value(int level) {
    return static_cast<uint32_t>(level) + 256u * static_cast<uint32_t>(level);
}

// ---- operations --------------------------------------------------------------

// The "Set Audio Volume" box with its bar: up/right and down/left change the level by 5
// within 0-100, heard at once; select saves it as VOLUME, pause puts back the exact value
// found on entry. Without a mixer it says "Failed." and waits for any key.
void volume_screen(display::Screen* s);
// Frees the sound device from a running sound daemon, loads /etc/aumixrc, then applies
// VOLUME (held to 0-100) on both channels. Failures are silent.
void mixer_init();

} // namespace screens
