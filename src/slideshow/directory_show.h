// Directory slideshows: a script of every picture, movie and Flash file below a directory,
// with a playlist of its music beside it. Made by the browser and by the removable-media
// import, both of which sit above this room.
#pragma once

#include <string_view>

namespace slideshow {

// ---- records ---------------------------------------------------------------

constexpr size_t PATH_MAX_ITEM = 511; // longest script or directory path (characters)

// ---- operations --------------------------------------------------------------

// Writes the script (and, when the directory holds music, the playlist beside it) for
// directory. 0 = written, -1 = not.
int make_directory_slideshow(std::string_view script_file, std::string_view directory);
// The order of a directory slideshow's lines: leading blanks ignored, only letters, digits
// and blanks compared, letters without case; lines equal so are ordered by their bytes.
// Negative, 0 or positive as for strcmp.
int slideshow_order(const char* a, const char* b);

} // namespace slideshow
