// Solid test pictures for the end-to-end tests, and how to tell one on the screen.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

#include "harness.h"

namespace e2e {

// Colours are packed as 0xRRGGBB. jpeg_of encodes one as a flat JPEG in memory, and shows later
// compares screen pixels with the same value through near. Each pair of these three differs by
// over 100 in two channels, far beyond near's tolerance.
inline constexpr uint32_t RED = 0xC02828;
inline constexpr uint32_t GREEN = 0x28B028;
inline constexpr uint32_t BLUE = 0x2838C0;

inline std::string jpeg_of(int width, int height, uint32_t rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler exits the process on a fatal error, such as a zero width or height.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates one, which is ours to free; out and size are final
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        // The cast keeps the low byte: 0xC02828 gives 0xC0, 0x28, 0x28.
        row[x * 3] = static_cast<JSAMPLE>(rgb >> 16);
        row[x * 3 + 1] = static_cast<JSAMPLE>(rgb >> 8);
        row[x * 3 + 2] = static_cast<JSAMPLE>(rgb);
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string body(reinterpret_cast<char*>(out), size);
    free(out);
    return body;
}

inline bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        // Signed, so that a darker a gives a negative difference instead of wrapping; 12 apart
        // passes, 13 fails.
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -12 || d > 12) return false;
    }
    return true;
}

// The solid picture of colour rgb fills the screen, read at points that no notice, status
// line or menu reaches.
inline bool shows(const Shot& s, uint32_t rgb) {
    // An empty shot matches no colour, and leaves before height - 20 could go negative.
    if (s.width == 0) return false;
    const int pts[][2] = {{s.width / 2, s.height - 20},
                          {20, s.height - 20},
                          {s.width - 20, s.height - 20},
                          {s.width - 20, 100},
                          {20, 110}};
    for (const auto& p : pts)
        if (!near(s.at(p[0], p[1]), rgb)) return false;
    return true;
}

} // namespace e2e
