// What stands over a picture besides it: a caption line on a translucent band along the
// top or bottom edge, and a clock in a corner.
//
// The caption is drawn into the back buffer with the picture, so transitions bring it in
// and every repaint of the picture (screen_flip) shows it again. The clock changes every
// minute and is drawn on screen only, over its own rectangle: the picture under it comes
// back from the back buffer first, and only the rectangle's rows are marked changed.
// Both darken what lies under their text to BAND_KEEP of its brightness, so white text
// with its shadow stays legible on any picture.
#pragma once

#include <cstddef>
#include <string_view>

#include "display/draw.h"
#include "display/picture.h"
#include "display/screen.h"

namespace display {

// ---- records ---------------------------------------------------------------

// Brightness a band leaves of the picture under it: 3/8.
constexpr int BAND_KEEP_NUM = 3;
constexpr int BAND_KEEP_DEN = 8;
constexpr int CAPTION_MARGIN = 16; // left of the caption's text, and at its right end
constexpr int CLOCK_INSET = 16;    // between the clock's rectangle and the screen's edges

// What a caption shows (the CAPTION setting).
enum CaptionParts : int {
    CAPTION_PART_DATE = 1,
    CAPTION_PART_FOLDER = 2,
    CAPTION_PART_TEXT = 4, // the picture's description
};

// ---- operations --------------------------------------------------------------

// Darkens the w x h rectangle at (x, y) of buffer (video memory or the back buffer, in the
// screen's format) to BAND_KEEP of its brightness; the part off the screen is left out.
// Touches nothing: the caller marks rows it changed on screen.
void band_darken(const Screen* s, void* buffer, int x, int y, int w, int h);
// The caption of a picture: its date as "7 Mar 2019" and its folder's name, joined by
// " - ", as parts asks (CAPTION_PART_ bits). A part that is not known (year 0, an empty
// folder) is left out. The folder's bytes the font cannot draw as text (below 0x20, the
// symbol glyphs '{' to 0x7F, and above) become '?'. 0, or -1 when it did not fit in out.
int caption_text(int parts, const PictureDate& taken, std::string_view folder, char* out,
                 size_t size);
// The same with the picture's description (PICTURE_DESCRIPTION_SIZE bytes of a file, UTF-8
// or not) first when parts has CAPTION_PART_TEXT: put into the font's characters by
// caption_words, "" leaving it out.
int caption_text(int parts, const PictureDate& taken, std::string_view folder,
                 std::string_view description, char* out, size_t size);
// A picture's description in the characters the font draws: UTF-8 decoded (text that is not
// UTF-8 read as Latin-1, as older cameras and programs write it), accented Latin letters as
// their plain letter, blanks, line ends and control characters as one space, trimmed, any
// other character as '?'; cut to size - 1 bytes.
void caption_words(std::string_view raw, char* out, size_t size);
// Height of the caption's band: the font and a few lines.
int caption_band_height(const Screen* s);
// Draws text on a full-width band along the bottom edge (top when top) of the back buffer,
// cut with "..." where it would not fit; an empty text draws nothing.
void caption_draw(Screen* s, const char* text, bool top);

// The clock's rectangle in a corner (right, bottom), CLOCK_INSET from the edges and above
// (below when top) a caption band of band_height at the same edge.
Rect clock_rect(const Screen* s, bool right, bool bottom, int band_height);
// Shows hour:minute as "HH:MM" in r on screen: the back buffer's pixels there, darkened,
// and the digits centred. Marks only r's rows changed.
void clock_draw(Screen* s, const Rect& r, int hour, int minute);
// Puts the back buffer's pixels back in r on screen (the clock gone).
void clock_erase(Screen* s, const Rect& r);

} // namespace display
