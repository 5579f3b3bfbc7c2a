// PNG through libpng, its memory from the arena. A non-interlaced file is read line by line
// into the reduced picture, so it needs a few lines' memory whatever its size; an
// interlaced one fills its seven passes into a whole picture, which must fit the arena.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "display/decode.h"
#include "platform/files.h"

namespace display {

namespace {

constexpr size_t READ_BUFFER = 64 * 1024;
// What libpng may allocate for one ancillary chunk (text, profiles): none of them is
// shown, and a compressed one is the classic way to make a small file ask for gigabytes.
constexpr png_alloc_size_t CHUNK_MAX = 256 * 1024;

struct PngReader {
    platform::Fd file;
    FileHead head;
    size_t head_used = 0;
    uint8_t buffer[READ_BUFFER];
    size_t at = 0, end = 0;
    bool out_of_memory = false;
    bool stopped = false;
    DecodeOptions options;
};

PngReader reader;

void on_read(png_structp png, png_bytep data, size_t length) {
    PngReader& r = reader;
    while (length > 0) {
        if (r.head_used < r.head.size) {
            const size_t n = std::min(length, r.head.size - r.head_used);
            std::memcpy(data, r.head.bytes + r.head_used, n);
            r.head_used += n, data += n, length -= n;
            continue;
        }
        if (r.at == r.end) {
            const long n = platform::fd_read(r.file.get(), r.buffer, sizeof r.buffer);
            if (n <= 0) png_error(png, "file ends early");
            r.at = 0, r.end = static_cast<size_t>(n);
        }
        const size_t n = std::min(length, r.end - r.at);
        std::memcpy(data, r.buffer + r.at, n);
        r.at += n, data += n, length -= n;
    }
}

png_voidp on_malloc(png_structp, png_alloc_size_t size) {
    void* p = arena_take(size);
    if (!p) reader.out_of_memory = true;
    return p;
}

void on_free(png_structp, png_voidp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The EXIF block (eXIf) is read when libpng meets it, before or after the picture data.
void take_exif(png_structp png, png_infop info) {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif) && exif)
        picture_take_facts(tiff_facts({exif, length}), reader.options);
}

int finish(png_structp* png, png_infop* info, int result, const char* why) {
    // The structures live in the arena: destroying them frees nothing, but ends libpng's use.
    png_destroy_read_struct(png, info, nullptr);
    reader.file.reset();
    arena_done();
    if (result != 0 && reader.out_of_memory) why = "too large for this frame's memory";
    if (result != 0 && reader.stopped) why = nullptr;
    return decode_result(result, why);
}

} // namespace

int png_decode(int fd, const FileHead& head, const DecodeOptions& options) {
    PngReader& r = reader;
    r.file.reset(fd);
    r.head = head;
    r.head_used = 0;
    r.at = r.end = 0;
    r.out_of_memory = false;
    r.stopped = false;
    r.options = options;
    arena_reset(nullptr);

    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning,
                                               nullptr, on_malloc, on_free);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) return finish(&png, &info, -1, "too large for this frame's memory");
    // Volatile: set before a jump back, read after it.
    const char* volatile why = "damaged or cut short";
    volatile bool whole = false; // every line is in the picture
    if (setjmp(png_jmpbuf(png))) return finish(&png, &info, whole ? 0 : -1, why);

    png_set_read_fn(png, nullptr, on_read);
    png_set_chunk_malloc_max(png, CHUNK_MAX);
    png_set_chunk_cache_max(png, 128);
    // Text and colour profiles are never shown: skipped unread (a compressed one could
    // expand without bound).
    static const png_byte skipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, 5);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_WARN_DISCARD);

    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const uint32_t n = reduction_for(w, h, options);
    if (n == 0) {
        why = "more pixels than the frame decodes";
        png_error(png, "too many pixels");
    }
    take_exif(png, info);

    // Whatever the file holds comes out as 8-bit RGB, or RGBA where it has transparency.
    const int color = png_get_color_type(png, info);
    const bool alpha = (color & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4) ||
        (channels == 4) != alpha) {
        why = "a kind of PNG the frame cannot read";
        png_error(png, "unexpected layout");
    }
    const size_t line = size_t{w} * channels;

    Reducer red;
    if (passes == 1) {
        auto* row = static_cast<png_bytep>(arena_take(line));
        if (!row || reducer_start(&red, w, h, n, channels) != 0) {
            why = "too large for this frame's memory";
            png_error(png, "no room");
        }
        for (png_uint_32 y = 0; y < h; ++y) {
            if (decode_stopped(options)) {
                r.stopped = true;
                png_error(png, "stopped");
            }
            png_read_row(png, row, nullptr);
            reducer_line(&red, row);
        }
    } else {
        // The passes fill a whole picture: reckoned before it is taken.
        if (line * h + line > decode_budget()) {
            why = "too large for this frame's memory";
            png_error(png, "interlaced picture beyond the arena");
        }
        auto* all = static_cast<png_bytep>(arena_take(line * h));
        if (!all || reducer_start(&red, w, h, n, channels) != 0) {
            why = "too large for this frame's memory";
            png_error(png, "no room");
        }
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < h; ++y) {
                if (decode_stopped(options)) {
                    r.stopped = true;
                    png_error(png, "stopped");
                }
                png_read_row(png, all + y * line, nullptr);
            }
        }
        for (png_uint_32 y = 0; y < h; ++y) reducer_line(&red, all + y * line);
    }
    reducer_finish(&red);
    whole = true;
    // An eXIf after the picture data still turns it. A file cut short after its last line
    // is shown whole: nothing of the picture is missing.
    if (options.orientation || options.taken) {
        png_read_end(png, info);
        take_exif(png, info);
    }
    return finish(&png, &info, 0, nullptr);
}

} // namespace display
