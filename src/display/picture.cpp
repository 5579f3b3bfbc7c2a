#include "display/picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's headers need size_t and FILE first.
#include <jpeglib.h>

#include <jerror.h>

#include "input/keys.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace display {

// On a huge-page boundary, so that the hint of arena_init covers all of it.
alignas(platform::HUGE_PAGE_SIZE) Picture the_picture;
JpegArena jpeg_arena;

namespace {

constexpr size_t ARENA_ALIGN = alignof(std::max_align_t);
alignas(ARENA_ALIGN) uint8_t arena_region[ARENA_SIZE];

constexpr size_t SOURCE_BUFFER = 64 * 1024;

// libjpeg reads the file through this: plain reads on the descriptor into a static buffer.
struct FdSource {
    jpeg_source_mgr pub;
    int fd;
    bool started; // something was read: an empty file is an error, not an early end
    bool at_eof;  // the file ended and fake end-of-image markers are being handed out
    JOCTET buffer[SOURCE_BUFFER];
};

// Everything one decode needs, static so that no heap is ever touched. The recovery
// point follows the error manager; every libjpeg error and an exhausted arena come back
// there.
struct Decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf recovery;
    void (*standard_message)(j_common_ptr, int);
    FdSource src;
    platform::Fd file;
};

Decoder decoder;

[[noreturn]] void on_error(j_common_ptr) {
    std::longjmp(decoder.recovery, 1);
}

// A file cut short (still being copied onto the frame, or a card pulled out) would show
// grey below the cut: once the file has ended, the decoder having to make up entropy data
// fails the picture. Other warnings stay warnings, as libjpeg means them.
void on_message(j_common_ptr c, int level) {
    if (level < 0 && decoder.src.at_eof && c->err->msg_code == JWRN_HIT_MARKER) on_error(c);
    decoder.standard_message(c, level);
}

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr c) {
    FdSource& s = decoder.src;
    long n = s.at_eof ? 0 : platform::fd_read(s.fd, s.buffer, sizeof s.buffer);
    if (n < 0) ERREXIT(c, JERR_FILE_READ);
    if (n == 0) {
        if (!s.started) ERREXIT(c, JERR_INPUT_EMPTY);
        // Like the standard source: an end-of-image marker lets the decoder finish.
        if (!s.at_eof) WARNMS(c, JWRN_JPEG_EOF);
        s.at_eof = true;
        s.buffer[0] = 0xFF;
        s.buffer[1] = JPEG_EOI;
        n = 2;
    }
    s.started = true;
    s.pub.next_input_byte = s.buffer;
    s.pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

void source_skip(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    jpeg_source_mgr& p = decoder.src.pub;
    while (static_cast<size_t>(n) > p.bytes_in_buffer) {
        n -= static_cast<long>(p.bytes_in_buffer);
        source_fill(c);
    }
    p.next_input_byte += n;
    p.bytes_in_buffer -= static_cast<size_t>(n);
}

void source_term(j_decompress_ptr) {}

void source_attach(j_decompress_ptr c, int fd) {
    FdSource& s = decoder.src;
    s.pub.init_source = source_init;
    s.pub.fill_input_buffer = source_fill;
    s.pub.skip_input_data = source_skip;
    s.pub.resync_to_restart = jpeg_resync_to_restart;
    s.pub.term_source = source_term;
    s.pub.next_input_byte = nullptr;
    s.pub.bytes_in_buffer = 0;
    s.fd = fd;
    s.started = false;
    s.at_eof = false;
    c->src = &s.pub;
}

// The smallest of 1, 2 and 4 that brings the picture within 2048 x 1536 (libjpeg rounds
// the reduced size up), or 0.
unsigned scale_denominator(unsigned w, unsigned h) {
    for (unsigned n : {1u, 2u, 4u})
        if ((w + n - 1) / n <= PICTURE_MAX_WIDTH && (h + n - 1) / n <= PICTURE_MAX_HEIGHT) return n;
    return 0;
}

// Ends a decode, whatever its result: nothing may jump to its recovery point any more.
int decode_end(int result) {
    jpeg_destroy_decompress(&decoder.cinfo);
    decoder.file.reset();
    arena_reset(nullptr);
    return result;
}

int decode_fail() {
    return decode_end(-1);
}

bool in_arena(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(arena_region);
    return a >= base && a < base + ARENA_SIZE;
}

} // namespace

// ---- the arena -------------------------------------------------------------

void arena_init() {
    jpeg_arena.base = arena_region;
    jpeg_arena.top = arena_region;
    jpeg_arena.limit = arena_region + ARENA_SIZE;
    platform::memory_prefer_huge_pages(the_picture.pixels, sizeof the_picture.pixels);
}

void arena_reset(std::jmp_buf* recovery) {
    jpeg_arena.top = jpeg_arena.base;
    jpeg_arena.recovery = recovery;
}

void* arena_alloc(size_t n) {
    uint8_t* p = jpeg_arena.top;
    const size_t room = static_cast<size_t>(jpeg_arena.limit - p);
    if (n > room || ((n + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1)) > room) {
        // Without a recovery point no decode is running: a bug of ours, not a bad file.
        if (!jpeg_arena.recovery) std::abort();
        std::longjmp(*jpeg_arena.recovery, 1);
    }
    jpeg_arena.top = p + ((n + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1));
    return p;
}

} // namespace display

// ---- libjpeg's system-dependent memory layer -------------------------------
// Linked in place of the library's own, so its memory manager takes everything from the
// arena while picture_decode runs (it has set a recovery point). Nothing is given back
// singly; the next arena_reset empties it all. Other users of libjpeg in the same program
// (tools and tests that encode or inspect files) get the heap as with the library's own.

extern "C" {

struct backing_store_struct;

void* jpeg_get_small(j_common_ptr, size_t size) {
    return display::jpeg_arena.recovery ? display::arena_alloc(size) : malloc(size);
}
void jpeg_free_small(j_common_ptr, void* object, size_t) {
    if (!display::in_arena(object)) free(object);
}
void* jpeg_get_large(j_common_ptr c, size_t size) {
    return jpeg_get_small(c, size);
}
void jpeg_free_large(j_common_ptr c, void* object, size_t size) {
    jpeg_free_small(c, object, size);
}
// Everything is held in memory: whatever is asked for is "available", and a request the
// arena cannot meet ends the decode.
size_t jpeg_mem_available(j_common_ptr, size_t, size_t max_bytes_needed, size_t) {
    return max_bytes_needed;
}
void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) {
    ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}
long jpeg_mem_init(j_common_ptr) {
    return 0;
}
void jpeg_mem_term(j_common_ptr) {}

} // extern "C"

namespace display {

// ---- decoding --------------------------------------------------------------

int picture_decode(std::string_view path, int stop_on_key) {
    // Pictures come from the share and from media: a FIFO or a device named .jpg is never
    // opened, so it can never block the show.
    return picture_decode_fd(platform::file_open_regular(path), stop_on_key);
}

int picture_decode_fd(int fd, int stop_on_key) {
    decoder.file.reset(fd);
    Picture& pic = the_picture;
    jpeg_decompress_struct& c = decoder.cinfo;
    pic.pic_width = pic.pic_height = 0;

    c.err = jpeg_std_error(&decoder.err);
    decoder.standard_message = decoder.err.emit_message;
    decoder.err.error_exit = on_error;
    decoder.err.emit_message = on_message;
    if (setjmp(decoder.recovery)) return decode_fail();
    arena_reset(&decoder.recovery);

    jpeg_create_decompress(&c);
    if (!decoder.file.ok()) return decode_fail();
    source_attach(&c, decoder.file.get());
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) return decode_fail();

    c.out_color_space = JCS_RGB;
    c.quantize_colors = FALSE;
    c.dct_method = JDCT_IFAST;
    c.scale_num = 1;
    c.scale_denom = scale_denominator(c.image_width, c.image_height);
    if (c.scale_denom == 0) return decode_fail();

    jpeg_start_decompress(&c);
    if (c.output_components != 3 || c.output_width > PICTURE_MAX_WIDTH ||
        c.output_height > PICTURE_MAX_HEIGHT)
        return decode_fail();
    pic.pic_width = c.output_width;
    pic.pic_height = c.output_height;

    const size_t stride = static_cast<size_t>(pic.pic_width) * 3;
    // The first pictures would otherwise fault in up to 9 MiB one page at a time.
    platform::memory_populate(pic.pixels, stride * pic.pic_height);
    while (c.output_scanline < c.output_height) {
        if (stop_on_key && input::key_count() != 0) return decode_fail();
        JSAMPROW row = pic.pixels + c.output_scanline * stride;
        if (jpeg_read_scanlines(&c, &row, 1) != 1) return decode_fail();
    }
    // Not finished with jpeg_finish_decompress: whatever follows the last line is of no use.
    return decode_end(0);
}

// ---- rendering -------------------------------------------------------------

namespace {

constexpr int TABLE_MAX = 16384; // widest and tallest target served

// Where the rotated, placed picture lands in the target, and which rotated-picture column
// and row each of its target columns and rows shows.
struct Placement {
    int ox = 0, oy = 0; // corner in the target
    int tw = 0, th = 0; // size drawn; 0 draws nothing
    bool scaled = false;
    int u0 = 0, v0 = 0; // unscaled: first rotated column and row shown
};

// The middle of a rotated axis of length n on a target of length t. A crop skips half
// the excess, rounded down, from the start of the decoded picture's own lines or columns;
// backward says the rotated axis runs against them, so the rounding lands at its end.
void center_axis(int n, int t, bool backward, int* offset, int* count, int* start) {
    if (n <= t) {
        *offset = (t - n) / 2, *count = n, *start = 0;
        return;
    }
    const int excess = n - t, skip = excess / 2;
    *offset = 0, *count = t, *start = backward ? excess - skip : skip;
}

// pw x ph is the rotated picture. false when nothing is drawn.
bool place(int rotation, int mode, int pw, int ph, int tw0, int th0, Placement* p) {
    if (pw == tw0 && ph == th0) {
        p->tw = pw, p->th = ph;
        return true;
    }
    switch (mode) {
    case SIZE_FIT: {
        // Single-precision ratios as the frame has always compared them; the product of a
        // size and a ratio is exact, then cut towards zero.
        const float picture_ratio = static_cast<float>(pw) / static_cast<float>(ph);
        const float target_ratio = static_cast<float>(tw0) / static_cast<float>(th0);
        const bool across = rotation == 90 || rotation == 270;
        if (picture_ratio > target_ratio || (picture_ratio == target_ratio && across)) {
            const float k = static_cast<float>(tw0) / static_cast<float>(pw);
            p->tw = tw0;
            p->th = static_cast<int>(static_cast<double>(ph) * static_cast<double>(k));
        } else {
            const float k = static_cast<float>(th0) / static_cast<float>(ph);
            p->th = th0;
            p->tw = static_cast<int>(static_cast<double>(pw) * static_cast<double>(k));
        }
        p->tw = std::min(p->tw, tw0);
        p->th = std::min(p->th, th0);
        p->ox = (tw0 - p->tw) / 2;
        p->oy = (th0 - p->th) / 2;
        p->scaled = true;
        return p->tw > 0 && p->th > 0;
    }
    case SIZE_STRETCH:
        p->tw = tw0, p->th = th0, p->scaled = true;
        return true;
    case SIZE_CENTER:
        center_axis(pw, tw0, rotation == 90 || rotation == 180, &p->ox, &p->tw, &p->u0);
        center_axis(ph, th0, rotation == 180 || rotation == 270, &p->oy, &p->th, &p->v0);
        return true;
    default:
        return false;
    }
}

// Byte offsets into the_picture.pixels: of rotated-picture column u and row v. A decoded
// pixel's offset is the sum of the two, whatever the rotation.
uint32_t column_offset(int rotation, uint32_t pw0, uint32_t ph0, uint32_t u) {
    switch (rotation) {
    case 90:
        return 3 * pw0 * (ph0 - 1 - u);
    case 180:
        return 3 * (pw0 - 1 - u);
    case 270:
        return 3 * pw0 * u;
    default:
        return 3 * u;
    }
}

uint32_t row_offset(int rotation, uint32_t pw0, uint32_t ph0, uint32_t v) {
    switch (rotation) {
    case 90:
        return 3 * v;
    case 180:
        return 3 * pw0 * (ph0 - 1 - v);
    case 270:
        return 3 * (pw0 - 1 - v);
    default:
        return 3 * pw0 * v;
    }
}

uint32_t column_table[TABLE_MAX];
uint32_t row_table[TABLE_MAX];

struct Rgb32 {
    using Pixel = uint32_t;
    static Pixel of(const uint8_t* p) {
        return static_cast<Pixel>(p[0]) << 16 | static_cast<Pixel>(p[1]) << 8 | p[2];
    }
};

struct Rgb565 {
    using Pixel = uint16_t;
    static Pixel of(const uint8_t* p) {
        return static_cast<Pixel>((p[0] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[2] >> 3);
    }
};

// Clears every line of the back buffer outside the picture, as the one pass that draws it.
template <typename Pixel>
void clear_around(Screen* s, const Placement& p) {
    auto* back = static_cast<Pixel*>(s->back_buf);
    const size_t line = static_cast<size_t>(s->line_pixels);
    for (int y = 0; y < s->height; ++y) {
        Pixel* out = back + y * line;
        if (y < p.oy || y >= p.oy + p.th) {
            std::memset(out, 0, line * sizeof(Pixel));
            continue;
        }
        std::memset(out, 0, static_cast<size_t>(p.ox) * sizeof(Pixel));
        std::memset(out + p.ox + p.tw, 0, (line - p.ox - p.tw) * sizeof(Pixel));
    }
}

// Upright and upside down: each target line walks along one source line.
template <typename Format>
void draw_along(Screen* s, const Placement& p) {
    using Pixel = typename Format::Pixel;
    const size_t line = static_cast<size_t>(s->line_pixels);
    Pixel* first = static_cast<Pixel*>(s->back_buf) + p.oy * line + p.ox;
    const Pixel* previous = nullptr; // the last line converted, and the source line it showed
    uint32_t previous_row = 0;
    for (int j = 0; j < p.th; ++j) {
        Pixel* dst = first + j * line;
        if (previous && row_table[j] == previous_row) {
            // Enlarging repeats a source line: the line is the one above.
            std::memcpy(dst, previous, static_cast<size_t>(p.tw) * sizeof(Pixel));
            continue;
        }
        const uint8_t* src = the_picture.pixels + row_table[j];
        for (int i = 0; i < p.tw; ++i) dst[i] = Format::of(src + column_table[i]);
        previous = dst;
        previous_row = row_table[j];
    }
}

// Turned a quarter: a target line runs down a source column, touching a new source line
// for every pixel, with lines 6 KiB apart that crowd into a few cache sets. In bands of
// target lines, each source line is read once per band, a few pixels at a time; eight
// lines, because the band's target lines lie a power of two apart and share cache sets
// themselves.
template <typename Format>
void draw_across(Screen* s, const Placement& p) {
    using Pixel = typename Format::Pixel;
    constexpr int BAND = 8;
    const size_t line = static_cast<size_t>(s->line_pixels);
    Pixel* first = static_cast<Pixel*>(s->back_buf) + p.oy * line + p.ox;
    for (int j0 = 0; j0 < p.th; j0 += BAND) {
        const int rows = std::min(BAND, p.th - j0);
        Pixel* dst = first + j0 * line;
        const uint32_t* offsets = row_table + j0;
        for (int i = 0; i < p.tw; ++i) {
            const uint8_t* src = the_picture.pixels + column_table[i];
            for (int j = 0; j < rows; ++j) dst[j * line + i] = Format::of(src + offsets[j]);
        }
    }
}

template <typename Format>
void draw(Screen* s, const Placement& p, bool turned) {
    clear_around<typename Format::Pixel>(s, p);
    if (p.tw == 0 || p.th == 0) return;
    if (turned)
        draw_across<Format>(s, p);
    else
        draw_along<Format>(s, p);
}

} // namespace

void picture_render(Screen* s, int rotation, int size_mode, int target_width, int target_height) {
    const int tw0 = std::clamp(target_width, 0, std::min(s->width, TABLE_MAX));
    const int th0 = std::clamp(target_height, 0, std::min(s->height, TABLE_MAX));
    const uint32_t pw0 = the_picture.pic_width, ph0 = the_picture.pic_height;
    const bool turned = rotation == 90 || rotation == 270;
    Placement p;
    bool drawn = pw0 > 0 && ph0 > 0 && tw0 > 0 && th0 > 0 &&
                 (rotation == 0 || rotation == 180 || turned) &&
                 place(rotation, size_mode, static_cast<int>(turned ? ph0 : pw0),
                       static_cast<int>(turned ? pw0 : ph0), tw0, th0, &p);
    if (!drawn) p = Placement{}; // only the clearing remains
    const uint64_t pw = turned ? ph0 : pw0, ph = turned ? pw0 : ph0;
    for (int x = 0; x < p.tw; ++x) {
        const uint64_t u = p.scaled ? x * pw / p.tw : static_cast<uint64_t>(p.u0 + x);
        column_table[x] = column_offset(rotation, pw0, ph0, static_cast<uint32_t>(u));
    }
    for (int y = 0; y < p.th; ++y) {
        const uint64_t v = p.scaled ? y * ph / p.th : static_cast<uint64_t>(p.v0 + y);
        row_table[y] = row_offset(rotation, pw0, ph0, static_cast<uint32_t>(v));
    }
    if (s->depth == 16)
        draw<Rgb565>(s, p, turned);
    else
        draw<Rgb32>(s, p, turned);
}

} // namespace display
