// Item display: the one operation through which the player shows or plays an item.
//
// A picture is decoded and drawn into the back buffer here, ready for the player's
// transition; a script item runs a nested slideshow; every other playable type goes to
// the external players.
#pragma once

#include <cstdint>
#include <string_view>

#include "slideshow/script.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

// Nested slideshows running inside the one the main loop plays stop at this depth: a
// script item met at it is not played.
constexpr int NESTED_DEPTH_MAX = 8;

// ---- operations --------------------------------------------------------------

// Shows or plays path (a resolved file path or URL) as a `type` item, with the options
// of item or, when null, of the defaults in force. base is the base of a nested script
// (null: its own directory). 0 = played; -1 = not playable: MEDIA_DEFAULT, MEDIA_PDF or
// an unknown type, a picture that cannot be decoded, a nested script that cannot be
// parsed, is too deep or plays nothing, a path for an external player that begins with
// "-". A picture is left in the back buffer, not yet on screen.
int media_play(int32_t type, std::string_view path, const SlideItem* item, const char* base);
// Nested shows running now (0 outside any script item).
int nested_depth();

// ---- the next picture --------------------------------------------------------
//
// While an item stands, the player has the next picture decoded and drawn into a second
// buffer of the screen's size, where the decoder's memory allows it (never on the board's
// 1 MiB arena, which cannot spare a second screen), so that next, previous and the end of
// a pause bring it on at once. media_play takes it for a picture only when the file is the
// one decoded (device, inode, size and modification time) and it is to be drawn the same
// way (the item's scale and rotation, the frame's tilt, the EXIF and caption settings, the
// screen); anything else is decoded as before.

// Decodes the local picture path as media_play would draw it with record's options, into
// the second buffer; a key that would stop a picture's decode stops this one too (it stays
// queued). 0 when the picture is ready there (now or from before), -1 when not (no room,
// a URL, the file cannot be decoded, a key stopped it). Neither the screen nor the back
// buffer changes.
int picture_prefetch(std::string_view path, const SlideItem& record);

} // namespace slideshow
