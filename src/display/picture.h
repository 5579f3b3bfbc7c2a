// Pictures: one JPEG file at a time decoded into a fixed picture buffer, then scaled,
// rotated and converted into the back buffer, from where a flip or a transition shows it.
//
// Memory is bounded whatever file arrives. The picture never exceeds 2048 x 1536 (larger
// files are reduced to 1/2 or 1/4 by the decoder itself), and libjpeg's system-dependent
// memory layer is ours: every byte the decoder asks for comes from a static 1 MiB arena
// that is emptied before each picture and never gives anything back singly. Running out
// of arena ends the decode exactly like a decoder error.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/screen.h"

namespace display {

// ---- records ---------------------------------------------------------------

constexpr uint32_t PICTURE_MAX_WIDTH = 2048;
constexpr uint32_t PICTURE_MAX_HEIGHT = 1536;

// The last decoded picture; kept until the next decode starts, so it can be drawn again.
struct Picture {
    // Line after line, pic_width * 3 bytes each: red, green, blue.
    uint8_t pixels[PICTURE_MAX_WIDTH * PICTURE_MAX_HEIGHT * 3];
    uint32_t pic_width;  // of the reduced picture; 0 until a decode has started its output
    uint32_t pic_height; // both stay set when a decode fails after its start
};

extern Picture the_picture;

constexpr size_t ARENA_SIZE = 0x100000;

// The decoder's memory. top is always aligned for any object (16 bytes here), counted
// from base.
struct JpegArena {
    uint8_t* base = nullptr;
    uint8_t* top = nullptr;
    uint8_t* limit = nullptr;         // base + ARENA_SIZE
    std::jmp_buf* recovery = nullptr; // where an exhausted arena jumps, with value 1;
                                      // null while no decode runs
};

extern JpegArena jpeg_arena;

// Size modes, as SIZEMODE and the per-item option number them.
enum SizeMode : int32_t {
    SIZE_FIT = 0,     // keep the aspect ratio, fill one direction, centre in the other
    SIZE_CENTER = 1,  // no scaling: centred, cropped to its middle where it is larger
    SIZE_STRETCH = 2, // each direction scaled to fill the target
};

// ---- decoding ----------------------------------------------------------------

// Once at start-up, before any decode: the arena is empty.
void arena_init();
// Empties the arena; an allocation beyond its end will longjmp(*recovery, 1). libjpeg
// takes its memory from the arena while a recovery point is set, from the heap otherwise
// (never during picture_decode, which ends with arena_reset(nullptr)).
void arena_reset(std::jmp_buf* recovery);
// n bytes from the arena, aligned for any object; never returns when they do not fit.
void* arena_alloc(size_t n);
// Decodes a JPEG file (frame path) into the_picture: 0 when the whole picture is there,
// -1 otherwise (missing or unreadable file, not a regular file, not a JPEG, larger than 8192 x 6144
// after the decoder's reduction rule, a decoder error, data ending before the picture does, arena
// exhausted). With stop_on_key, a key waiting between lines ends it with -1 and stays queued. The
// file is closed on every path; no heap memory is used.
int picture_decode(std::string_view path, int stop_on_key);
// picture_decode on a descriptor it takes over and closes (-1 fails cleanly): the file's
// type is the caller's business, so a test can feed a pipe at its own pace.
int picture_decode_fd(int fd, int stop_on_key);

// ---- rendering ---------------------------------------------------------------

// Clears the back buffer to black and draws the_picture into the target_width x
// target_height rectangle at its top-left corner (clipped to the back buffer): turned by
// rotation degrees clockwise (0, 90, 180, 270; any other value draws nothing), placed by
// size_mode. A rotated picture exactly the target's size is copied whatever the mode;
// otherwise an unknown mode draws nothing.
void picture_render(Screen* s, int rotation, int size_mode, int target_width, int target_height);

} // namespace display
