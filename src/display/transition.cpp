/*
 * Brings the finished back buffer into video memory, either in one copy or in steps that each
 * uncover more of it. transition_show picks the routine; the animated ones test for a waiting key
 * before each step, and a key pushed during a paced wait ends that wait early. Both end in
 * screen_flip, which fills in whatever the steps left out. Each run has its own FirstFrame, so
 * show_now is called once, after the first drawing.
 */
#include "display/transition.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display/draw.h"
#include "input/keys.h"
#include "platform/video.h"

namespace display {

namespace {

constexpr auto LARGE_BLOCK_WAIT = std::chrono::milliseconds(40); // blocks over 127 pixels
constexpr auto BLOCK_WAIT = std::chrono::milliseconds(10);       // blocks over 32 pixels
constexpr auto PASS_WAIT = std::chrono::milliseconds(30);
constexpr int CROSSFADE_PASSES = 17;
constexpr int DISSOLVE_BLOCK = 4;

// A key cuts the step short: the transition then shows the whole picture at once.
void sleep_until_deadline(PaceClock::time_point deadline) {
    input::key_wait_until(deadline);
}

bool key_waiting() {
    return input::key_count() != 0;
}

// Calls with first running from 0 to step - 1 together copy each pixel once. Pixel must match the
// screen's depth, since first and step count pixels, not bytes.
template <typename Pixel>
void copy_every(Screen* s, int first, int step) {
    const auto* back = static_cast<const Pixel*>(s->back_buf);
    auto* video = static_cast<Pixel*>(s->video_mem);
    const size_t n = static_cast<size_t>(s->line_pixels) * s->height;
    for (size_t p = static_cast<size_t>(first); p < n; p += static_cast<size_t>(step))
        video[p] = back[p];
}

// The first frame of a transition goes to the screen at once; the rest may batch.
struct FirstFrame {
    bool sent = false;
    void drawn() {
        if (sent) return;
        sent = true;
        show_now();
    }
};

} // namespace

void (*pace_until)(PaceClock::time_point deadline) = sleep_until_deadline;
void (*show_now)() = platform::video_show_now;

int screen_flip(Screen* s) {
    // Depths 24 and 32 both store four bytes per pixel.
    const size_t line = static_cast<size_t>(s->line_pixels) * (s->depth == 16 ? 2 : 4);
    std::memcpy(s->video_mem, s->back_buf, line * s->height);
    platform::video_touch(0, s->height);
    return s->height;
}

int block_size_fit(const Screen* s, int requested) {
    if (requested < 1) return 1;
    int size = std::min(requested, 256);
    while (s->width % size != 0 || s->height % size != 0) --size;
    // Ends at 1 at the latest, which divides everything. On 800 x 600 a request of 128 gives 100.
    return size;
}

void transition_blocks(Screen* s, int size) {
    if (size < 1) size = 1;
    const int cols = s->width / size, rows = s->height / size;
    const size_t blocks = static_cast<size_t>(cols) * rows;
    // At least one byte is requested because calloc(0) may return null, which would look like a
    // failure here.
    auto* visited = static_cast<uint8_t*>(calloc(blocks ? blocks : 1, 1));
    if (!visited) {
        screen_flip(s);
        return;
    }
    const bool paced = size > 32;
    const auto wait = size > 127 ? LARGE_BLOCK_WAIT : BLOCK_WAIT;
    FirstFrame first;
    for (size_t n = 0; n < blocks && !key_waiting(); ++n) {
        const auto start = PaceClock::now();
        int bx, by;
        // Draws again until an unvisited block turns up; n < blocks guarantees that one is left.
        do {
            // random() stays below 2147483648, so the quotient is below 1 and bx below cols.
            bx = static_cast<int>(static_cast<double>(random()) / 2147483648.0 * cols);
            by = static_cast<int>(static_cast<double>(random()) / 2147483648.0 * rows);
        } while (visited[static_cast<size_t>(by) * cols + bx]);
        back_copy_rect(s, bx * size, by * size, size, size, bx * size, by * size);
        visited[static_cast<size_t>(by) * cols + bx] = 1;
        first.drawn();
        // Counted from start, so drawing time is part of the wait.
        if (paced) pace_until(start + wait);
    }
    screen_flip(s);
    // Acts only when a key was already waiting and no step was drawn.
    first.drawn();
    free(visited);
}

void transition_crossfade(Screen* s) {
    FirstFrame first;
    for (int i = 0; i < CROSSFADE_PASSES && !key_waiting(); ++i) {
        const auto start = PaceClock::now();
        if (s->depth == 16)
            copy_every<uint16_t>(s, i, CROSSFADE_PASSES);
        else
            copy_every<uint32_t>(s, i, CROSSFADE_PASSES);
        platform::video_touch(0, s->height);
        first.drawn();
        pace_until(start + PASS_WAIT);
    }
    screen_flip(s);
    first.drawn();
}

void transition_show(Screen* s, int t, int block_size) {
    switch (t) {
    case TRANSITION_DISSOLVE:
        transition_blocks(s, DISSOLVE_BLOCK);
        break;
    case TRANSITION_BLOCKS:
        transition_blocks(s, block_size_fit(s, block_size));
        break;
    case TRANSITION_CROSSFADE:
        transition_crossfade(s);
        break;
    // Also takes unknown numbers such as -1.
    default:
        screen_flip(s);
        show_now();
        break;
    }
}

} // namespace display
