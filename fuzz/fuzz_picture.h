// What the picture decoders' fuzz targets share: an input becomes a file of the format the
// target names (its signature put in place, so the fuzzer spends its time inside that
// decoder), is decoded with a target size and a turn picked from its last byte, and must
// end in 0 or -1 with a picture inside the buffer's bounds and a reason for every failure;
// whatever picture it left is then drawn in that mode. The decoder memory is that of any
// machine but the board, so whole-picture formats get past their reckoning.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/picture.h"
#include "fuzz_root.h"

namespace fuzzpicture {

constexpr int W = 320, H = 240;

inline void init() {
    fuzzroot::make_root();
    setenv("ORVELA_VIDEO", "x11", 1);
    display::arena_init();
}

// Decodes data (as changed by sign, which puts the format's signature in place) and draws it.
template <typename Sign>
int run(const uint8_t* data, size_t size, const char* name, Sign sign) {
    static std::vector<uint8_t> file;
    file.assign(data, data + size);
    sign(file);
    fuzzroot::put(name, file.data(), file.size());
    const uint8_t pick = size ? data[size - 1] : 0;
    display::DecodeOptions o;
    o.orientation = pick & 0x40 ? 0 : 1;
    o.taken = pick & 0x80;
    const bool thumbnail = pick & 0x20;
    o.target_width = thumbnail ? 96 : W;
    o.target_height = thumbnail ? 72 : H;
    const int mode = pick >> 3 & 3; // 3: an unknown mode
    o.size_mode = mode;
    const int r = display::picture_decode(name, o);
    if (r != 0 && r != -1) abort();
    if (r != 0 && !display::picture_failure()) abort(); // only a stop has no reason
    if (r == 0 && display::picture_failure()) abort();
    if (display::the_picture.pic_width > display::PICTURE_MAX_WIDTH ||
        display::the_picture.pic_height > display::PICTURE_MAX_HEIGHT)
        abort();
    if (r != 0) return 0;
    if (display::the_picture.orientation > 8) abort();
    static std::vector<uint32_t> back(W * H);
    display::Screen s;
    s.width = W, s.height = H, s.depth = 32, s.bytes_per_pixel = 4, s.line_pixels = W;
    s.back_buf = back.data();
    display::picture_render(&s, (pick >> 1 & 3) * 90, mode, o.target_width, o.target_height);
    return 0;
}

} // namespace fuzzpicture
