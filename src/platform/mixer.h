// The sound card's mixer (Open Sound System), master volume only.
//
// The volume is one 32-bit value: the left level (0-100) in bits 0-7, the right level in
// bits 8-15. Backends, chosen once from ORVELA_SIM:
//   unset   /dev/mixer (under the frame root), opened read-write, with
//           SOUND_MIXER_READ_VOLUME and SOUND_MIXER_WRITE_VOLUME
//   set     the file /sim/mixer (under the frame root): the value as decimal text and a
//           newline, "23130\n" for 90 on both channels (90 + 256 * 90). No file = no
//           mixer; text that is not a number makes the read fail. Written as given.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr const char* SIM_MIXER_PATH = "/sim/mixer";

// An open mixer; closes itself.
struct Mixer {
    Fd fd;            // real backend
    bool sim = false; // simulated backend, open
};

// ---- operations --------------------------------------------------------------

// Opens the mixer; 0, or -1 when there is none.
int mixer_open(Mixer* m);
void mixer_close(Mixer* m);
// The master volume value; 0, or -1 (*value unchanged).
int mixer_read_volume(Mixer* m, uint32_t* value);
// Sets the master volume value; 0 or -1.
int mixer_write_volume(Mixer* m, uint32_t value);
// For tests: 1 forces the simulated backend, 0 the device, -1 goes back to ORVELA_SIM.
void mixer_backend(int sim);

} // namespace platform
