// One slideshow item: the record the script parser writes, the player plays and the
// settings keep as their defaults (default_item), so it lives below all three.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

// ---- records ---------------------------------------------------------------

enum MediaType : int32_t {
    MEDIA_DEFAULT = 0, // not played
    MEDIA_JPEG = 1,
    MEDIA_MPEG_VIDEO = 2,
    MEDIA_MPEG_AUDIO = 3,
    MEDIA_MPEG_PLAYLIST = 4,
    MEDIA_WAVE_AUDIO = 5,
    MEDIA_FLASH = 6,
    MEDIA_SCRIPT = 7,
    MEDIA_HTML = 8,
    MEDIA_PDF = 9,
};

constexpr size_t NAME_SIZE = 2052; // name field, NUL included

// One item; also the in-memory item being played and the settings' default_item.
// A value-initialised record is all zero; item_not_set() gives the parser's start values,
// where -1 (zoom 0xFF) = not set: filled from the defaults when the item is played.
struct SlideItem {
    char name[NAME_SIZE]; // as written, before the first comma
    int32_t scale;        // 0 fit, 1 center, 2 stretch
    int32_t type;         // MediaType
    int32_t transition;   // 0 flip, 1 dissolve, 2 blocks, 3 crossfade
    int32_t pause;        // seconds
    int32_t rotate;       // 0, 90, 180 or 270
    int32_t blocksize;
    uint8_t nosound;
    uint8_t killsound;
    uint8_t shuffledmusic;
    uint8_t nointerrupt;
    uint8_t nocache;
    uint8_t zoom;
    uint8_t stream;
    uint8_t browse;
    uint8_t backlight; // 0 off, 1 on, other values leave it alone
    // Not in the parsed file: set by the player when rotate came from the item's own line
    // rather than a default. Owners turned sideways pictures that way before EXIF was
    // read, so it then replaces the picture's EXIF orientation.
    uint8_t rotate_own;
};

// Word lists of the options, in value order.
inline constexpr char SCALE_WORDS[] = "fit\0center\0stretch\0";
inline constexpr char TRANSITION_WORDS[] = "flip\0dissolve\0blocks\0crossfade\0";
inline constexpr char MEDIA_WORDS[] =
    "default\0jpeg\0mpeg_video\0mpeg_audio\0mpeg_playlist\0wave_audio\0flash\0script\0html\0"
    "pdf\0";

} // namespace frame
