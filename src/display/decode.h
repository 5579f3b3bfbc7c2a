// What the picture decoders share behind picture_decode_fd: the arena's memory without a
// jump, the budget of decoders that take their memory from the heap, the reduction of
// decoded lines into the_picture, and EXIF read from the formats' own metadata blocks.
// Only the decoders in this folder include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "display/picture.h"

namespace display {

// The first bytes of a file, read before its format is known; a decoder begins with them.
struct FileHead {
    uint8_t bytes[32];
    size_t size;
};

// Every decoder ends its decode through this: 0 on success, -1 with the reason otherwise.
int decode_result(int result, const char* why);

// n bytes of the arena, aligned for any object, or nullptr when they do not fit.
void* arena_take(size_t n);
// What the arena holds in all: the memory a decode may use, wherever it takes it from.
size_t decode_budget();
// Ends the arena's use by a decode (the pages beyond what is kept go back).
void arena_done();

// The file whole in the arena, head first: its bytes and size, or -1 (too large for the
// arena: why says so; a read error).
int read_whole(int fd, const FileHead& head, std::span<uint8_t>* out, const char** why);

// The stop tests of options (a waiting key, the caller's function).
bool decode_stopped(const DecodeOptions& options);

// The smallest whole-number reduction of a w x h picture that fits the picture buffer and
// still covers what options' target needs at its size mode; 0 when the picture has more
// than PICTURE_PIXELS_MAX pixels.
uint32_t reduction_for(uint32_t w, uint32_t h, const DecodeOptions& options);
// The size libwebp is asked to scale w x h to: the smallest keeping the aspect ratio that
// covers the target, within the picture buffer and no larger than the picture.
void scaled_size(uint32_t w, uint32_t h, const DecodeOptions& options, uint32_t* out_w,
                 uint32_t* out_h);

// Box-averages lines of w pixels (3 bytes RGB, or 4 bytes RGBA shown over black) by n in
// both directions into the_picture; the last block of each direction averages what it has.
struct Reducer {
    uint32_t w = 0, h = 0, n = 1, channels = 3;
    uint32_t out_w = 0, out_h = 0;
    uint32_t* sums = nullptr; // out_w * 3, from the arena when n > 1
    uint32_t rows = 0;        // lines summed into the current output line
    uint32_t out_y = 0;
};
// Sets the_picture's size and takes the sums from the arena; -1 when they do not fit.
int reducer_start(Reducer* r, uint32_t w, uint32_t h, uint32_t n, uint32_t channels);
void reducer_line(Reducer* r, const uint8_t* line);
// Writes a last partial block; the whole picture is then there when every line was given.
void reducer_finish(Reducer* r);

// The Orientation and date of a bare TIFF structure as PNG's eXIf and WebP's EXIF chunk
// hold it ("Exif\0\0" before it is accepted too).
ExifFacts tiff_facts(std::span<const uint8_t> tiff);
// Records what options asked of facts in the_picture.
void picture_take_facts(const ExifFacts& facts, const DecodeOptions& options);

// The decoders, each taking over fd (closed on every path) after head was read from it.
int png_decode(int fd, const FileHead& head, const DecodeOptions& options);
int webp_decode(int fd, const FileHead& head, const DecodeOptions& options);
int heif_decode(int fd, const FileHead& head, const DecodeOptions& options);

} // namespace display
