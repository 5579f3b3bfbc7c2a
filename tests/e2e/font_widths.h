// The frame font's advance widths, written out independently of the program's own table,
// so that the end-to-end tests can tell where a text must stand on the screen.
#pragma once

#include <string_view>

namespace e2e {

// Codes 0x20 to 0x81.
constexpr unsigned char FONT_WIDTHS[] = {
    16, 8,  13, 26, 21, 24, 23, 11, 11, 11, 19, 19, 14, 19, 11, 16, // 0x20
    19, 18, 18, 18, 19, 19, 18, 19, 19, 21, 13, 13, 19, 18, 17, 17, // 0x30
    28, 23, 18, 20, 21, 18, 19, 21, 21, 17, 21, 19, 16, 28, 23, 24, // 0x40
    16, 26, 19, 20, 22, 22, 22, 28, 22, 19, 23, 11, 18, 12, 15, 21, // 0x50
    17, 17, 18, 16, 18, 16, 16, 18, 18, 8,  16, 17, 8,  23, 16, 17, // 0x60
    16, 16, 15, 15, 15, 15, 16, 19, 18, 17, 18, 18, 31, 18, 24, 20, // 0x70
    23, 21,                                                         // 0x80
};

inline int char_width(char c) {
    unsigned u = static_cast<unsigned char>(c);
    return u >= 0x20 && u - 0x20 < sizeof FONT_WIDTHS ? FONT_WIDTHS[u - 0x20] : 0;
}

inline int text_width(std::string_view t) {
    int w = 0;
    for (char c : t) w += char_width(c);
    return w;
}

} // namespace e2e
