// Pictures: one file at a time decoded into a fixed picture buffer, then scaled, rotated
// and converted into the back buffer, from where a flip or a transition shows it. JPEG is
// decoded here; PNG, WebP and HEIF (HEIC and AVIF) by the decoders beside this file, told
// apart by their first bytes, never by the file's name.
//
// Memory is bounded whatever file arrives. The picture never exceeds 2048 x 1536 (larger
// files are reduced to 1/2 or 1/4 by the decoder itself), and libjpeg's system-dependent
// memory layer is ours: every byte the decoder asks for comes from one arena, reserved at
// start-up at the size the video backend's machine affords (1 MiB on the original board),
// emptied before each picture and never giving anything back singly. Running out of
// arena ends the decode exactly like a decoder error, and so does a file of more scans
// than any encoder writes.
//
// The other formats keep the picture buffer's bound by reducing as they decode. PNG
// (non-interlaced) and WebP need only a few lines at a time: PNG's lines are averaged into
// the reduced picture as they come, WebP is scaled by its own decoder straight to the size
// it will be shown at. HEIF and interlaced PNG hold the whole picture while it decodes:
// what that takes is reckoned from the header before anything is allocated and must fit
// the arena's size, so the board refuses them as it refuses large progressive JPEGs.
//
// Pictures from phones and cameras say in their EXIF Orientation tag how they must be
// turned to stand as taken; the decode records it with the picture and the render
// applies it before the caller's own rotation, so every caller shows them upright.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "display/screen.h"

namespace display {

// ---- records ---------------------------------------------------------------

constexpr uint32_t PICTURE_MAX_WIDTH = 2048;
constexpr uint32_t PICTURE_MAX_HEIGHT = 1536;
// Bytes kept of a picture's description with its NUL: a caption line, not a letter.
constexpr size_t PICTURE_DESCRIPTION_SIZE = 256;
// No file of more pixels than the largest JPEG the decoder reduces (8192 x 6144) is
// decoded in any format: a header claiming more is refused before anything is read.
constexpr uint64_t PICTURE_PIXELS_MAX = 8192ull * 6144;

// The formats, as a file's first bytes say.
enum PictureFormat : int {
    FORMAT_NONE = 0,
    FORMAT_JPEG,
    FORMAT_PNG,
    FORMAT_WEBP,
    FORMAT_HEIF, // HEIC and AVIF: the ISO base media file's brands
};

// When a photo was taken, as its EXIF DateTimeOriginal says (else its DateTimeDigitized,
// else its XMP CreateDate); year 0 = not known.
struct PictureDate {
    uint16_t year = 0; // 1-9999
    uint8_t month = 0; // 1-12
    uint8_t day = 0;   // 1-31
};

// The last decoded picture; kept until the next decode starts, so it can be drawn again.
struct Picture {
    // Line after line, pic_width * 3 bytes each: red, green, blue.
    uint8_t pixels[PICTURE_MAX_WIDTH * PICTURE_MAX_HEIGHT * 3];
    uint32_t pic_width;  // of the reduced picture; 0 until a decode has started its output
    uint32_t pic_height; // both stay set when a decode fails after its start
    // EXIF orientation, 1-8: how the stored picture is turned and mirrored to stand as
    // taken; 0 or 1 = as stored (no tag, or the decode was told not to read it).
    uint8_t orientation;
    PictureDate taken; // of the first EXIF marker that has it, when the decode was asked
    // The picture's own words, when the decode was asked: its XMP dc:description, else
    // its IPTC caption, else its EXIF ImageDescription, as the file holds them (UTF-8 or
    // not, cut to the size); "" when it has none.
    char description[PICTURE_DESCRIPTION_SIZE];
};

// What an EXIF marker says that the frame uses.
struct ExifFacts {
    int orientation = 0; // 1-8, 0 = none
    PictureDate taken;
};

extern Picture the_picture;

// The arena on the original board; elsewhere it is as large as the video backend says.
constexpr size_t ARENA_SIZE = 0x100000;

// A progressive file is a handful of scans (ten for the usual progression, rarely more
// than twenty from encoders that tune them), and every scan costs a pass over all the
// picture's blocks: a file of more than this is made to hold the decoder, and fails. At
// the limit the largest picture (8192 x 6144) takes 1.7 s to read in on a current PC.
constexpr int PICTURE_SCANS_MAX = 100;

// The decoder's memory. top is always aligned for any object (16 bytes here), counted
// from base.
struct JpegArena {
    uint8_t* base = nullptr;
    uint8_t* top = nullptr;
    uint8_t* limit = nullptr;         // base + the backend's decoder memory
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

// Once at start-up, before any decode: reserves the arena at the size
// platform::video_decoder_memory() gives (the board's static 1 MiB when that cannot be
// reserved) and empties it. Called again, it reserves anew if the size changed.
void arena_init();
// Empties the arena; an allocation beyond its end will longjmp(*recovery, 1). libjpeg
// takes its memory from the arena while a recovery point is set, from the heap otherwise
// (never during picture_decode, which ends with arena_reset(nullptr)).
void arena_reset(std::jmp_buf* recovery);
// n bytes from the arena, aligned for any object; never returns when they do not fit.
void* arena_alloc(size_t n);

// What a decode honours besides the file.
struct DecodeOptions {
    int stop_on_key = 0;      // a waiting key ends the decode; the key stays queued
    bool (*stop)() = nullptr; // ends the decode when it returns true; tested as often
    int orientation = 1;      // read the EXIF Orientation tag; 0 leaves the picture as stored
    bool taken = false;       // read the date taken (PictureDate) into the_picture.taken
    bool description = false; // read the picture's description into the_picture.description
    // The size the picture will be drawn at, and how (SizeMode): a decoder that reduces on
    // its own delivers no more than covers it, whichever way the picture is turned. 0 x 0
    // is the picture buffer's bound alone. JPEG keeps its own reduction rule.
    int target_width = 0;
    int target_height = 0;
    int size_mode = SIZE_FIT;
};

// The format of a file beginning with head (at least 12 bytes are needed to tell any).
PictureFormat picture_format(std::span<const uint8_t> head);
// Why the last decode failed, for the play log ("damaged or cut short", "too large for
// this frame's memory" ...); nullptr after a success or a decode stopped by its caller.
const char* picture_failure();

// Decodes a picture file (frame path) into the_picture: 0 when the whole picture is there,
// -1 otherwise (missing or unreadable file, not a regular file, no format the frame reads, a
// decoder error, data ending before the picture does, stopped). A JPEG also fails larger than
// 8192 x 6144 after the decoder's reduction rule, with its arena exhausted or more than
// PICTURE_SCANS_MAX scans; the other formats beyond PICTURE_PIXELS_MAX or the arena's size
// (see above). The stop tests run between lines and, while a multi-scan JPEG is read in,
// between rows of blocks; a HEIF picture is decoded whole, so only before and after. The file
// is closed on every path; a JPEG decode uses no heap memory.
int picture_decode(std::string_view path, const DecodeOptions& options);
int picture_decode(std::string_view path, int stop_on_key, int orientation = 1);
// picture_decode on a descriptor it takes over and closes (-1 fails cleanly): the file's
// type is the caller's business, so a test can feed a pipe at its own pace.
int picture_decode_fd(int fd, const DecodeOptions& options);
// The Orientation (1-8) of an APP1 marker's contents (the bytes after its length field:
// "Exif\0\0" and a TIFF header), or 0 when it has none or is malformed. Every offset and
// count is checked against the data; nothing is allocated.
int exif_orientation(std::span<const uint8_t> app1);
// The Orientation of IFD0 and the DateTimeOriginal of the Exif IFD IFD0 points to (its
// DateTimeDigitized when that one is missing), from an APP1 marker's contents as above. A fact that
// is missing, malformed or lies beyond the data is left out (a date of all zeros, as clockless
// cameras write, included); IFD entries are read in order up to the first one the data does not
// hold whole.
ExifFacts exif_facts(std::span<const uint8_t> app1);

// ---- the picture's own words -------------------------------------------------

// A description from the marker contents given (APP1 "Exif\0\0": IFD0's ImageDescription
// of type ASCII; an XMP packet after its header: dc:description, its x-default entry or
// else its first, XML entities decoded; APP13 "Photoshop 3.0\0": the IPTC caption, record
// 2 dataset 120, of the IPTC-NAA resource) into out, NUL-terminated and cut to size - 1
// bytes. Its length, 0 when there is none or it is malformed; every offset and size is
// checked against the data.
size_t exif_description(std::span<const uint8_t> app1, char* out, size_t size);
size_t xmp_description(std::span<const uint8_t> packet, char* out, size_t size);
size_t iptc_caption(std::span<const uint8_t> app13, char* out, size_t size);

// ---- rendering ---------------------------------------------------------------

// Clears the back buffer to black and draws the_picture into the target_width x
// target_height rectangle at its top-left corner (clipped to the back buffer): stood up
// by its orientation, then turned by rotation degrees clockwise (0, 90, 180, 270; any
// other value draws nothing), placed by size_mode. A turned picture exactly the target's
// size is copied whatever the mode; otherwise an unknown mode draws nothing.
void picture_render(Screen* s, int rotation, int size_mode, int target_width, int target_height);

} // namespace display
