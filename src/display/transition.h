// Bringing the back buffer on screen: the flip, and the three transitions that reveal it
// bit by bit (dissolve and blocks in random squares, crossfade in interleaved passes).
//
// Every transition but the flip stops animating as soon as a key is waiting and shows
// the whole picture at once, leaving the key for the player. Pacing sleeps until each
// step's deadline on the monotonic clock, or until a key is pushed: the frame's one
// processor is shared with the file-sharing daemons and the players, so nothing here
// spins. After any of them the screen equals the back buffer.
#pragma once

#include <chrono>

#include "display/screen.h"

namespace display {

// ---- records ---------------------------------------------------------------

// Transition numbers as the settings and scripts store them (-1: a word not in the list).
enum Transition : int {
    TRANSITION_FLIP = 0,
    TRANSITION_DISSOLVE = 1,  // 4 x 4 blocks
    TRANSITION_BLOCKS = 2,    // blocks of block_size_fit(BLOCKSIZE)
    TRANSITION_CROSSFADE = 3, // 17 passes
};

// ---- operations --------------------------------------------------------------

// Copies the whole back buffer to the screen; the number of lines copied.
int screen_flip(Screen* s);
// The block size "blocks" uses for a requested one: the largest size up to the request
// (at most 256) that divides both width and height; 1 for a request below 1.
int block_size_fit(const Screen* s, int requested);
// Reveals the back buffer in size x size squares in the random() order; blocks larger than
// 32 pixels 10 ms apart, larger than 127 pixels 40 ms apart. size should divide width and
// height (a size below 1 is taken as 1); what no block covers appears with the final flip.
void transition_blocks(Screen* s, int size);
// Reveals the back buffer in 17 passes 30 ms apart, pass i copying pixels i, i + 17, ...
void transition_crossfade(Screen* s);
// Shows the back buffer with transition number t: dissolve, blocks with
// block_size_fit(block_size), crossfade, or a flip for anything else.
void transition_show(Screen* s, int t, int block_size);

// ---- pacing ------------------------------------------------------------------

using PaceClock = std::chrono::steady_clock;
// Sleeps until the step's deadline, or until a key is pushed. Tests replace it to count
// and check the steps.
extern void (*pace_until)(PaceClock::time_point deadline);
// Sends what was drawn to the screen without waiting for a batch (platform::video_show_now);
// called once a transition's first frame is drawn. Tests replace it to see when.
extern void (*show_now)();

} // namespace display
