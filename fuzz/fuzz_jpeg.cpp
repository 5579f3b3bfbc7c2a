// The decoder on arbitrary files, then the renderer on whatever picture that left: every
// input must end in 0 or -1 with a picture inside its bounds, and drawing it in any mode
// and rotation must stay inside the back buffer. Seeds are the project's test pictures and
// the shared corpora of broken files (fuzz/run passes them).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/picture.h"
#include "fuzz_root.h"

namespace {

constexpr int W = 320, H = 240;
std::vector<uint32_t> back32(W* H);
std::vector<uint16_t> back16(W* H);

display::Screen make_screen(unsigned depth) {
    display::Screen s;
    s.width = W;
    s.height = H;
    s.depth = depth;
    s.bytes_per_pixel = depth == 16 ? 2 : 4;
    s.line_pixels = W;
    s.back_buf = depth == 16 ? static_cast<void*>(back16.data()) : back32.data();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    display::arena_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::put("/orvela/fuzz.jpg", data, size);
    const int r = display::picture_decode("/orvela/fuzz.jpg", 0);
    if (r != 0 && r != -1) abort();
    if (display::the_picture.pic_width > display::PICTURE_MAX_WIDTH ||
        display::the_picture.pic_height > display::PICTURE_MAX_HEIGHT)
        abort();
    if (r != 0) return 0;
    // The last byte picks how it is drawn.
    const uint8_t pick = size ? data[size - 1] : 0;
    display::Screen s = make_screen(pick & 1 ? 16 : 32);
    const int rotation = (pick >> 1 & 3) * 90;
    const int mode = pick >> 3 & 3; // 3: an unknown mode
    const bool thumbnail = pick & 0x20;
    display::picture_render(&s, rotation, mode, thumbnail ? 96 : W, thumbnail ? 72 : H);
    return 0;
}
