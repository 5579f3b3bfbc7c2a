// A picture of the frame's screen as a PNG file, for the web pages.
//
// The screen is taken as it stands (menus and boxes included, since they are drawn straight
// onto it), a few lines at a time with a memcpy each, then reduced and encoded away from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace web {

// ---- records ---------------------------------------------------------------

// Pixels as 0xRRGGBB words, row after row.
struct Rgb {
    int width = 0;
    int height = 0;
    const uint32_t* px = nullptr;
};

// ---- operations --------------------------------------------------------------

// Encodes an 8-bit RGB PNG of the picture into out (replacing its contents). 0, or -1 when
// the picture is empty or zlib failed.
int png_encode(const Rgb& picture, std::string* out);

} // namespace web
