// orvela-picview: shows how a picture will look on a frame.
//
//   orvela-picview [--screen WxHxD] [--rotate DEG] [--mode fit|center|stretch] [--turned]
//                  [--as-stored] [--video BACKEND] [--out FILE.png|FILE.ppm] [--time]
//                  PICTURE
//
// PICTURE is a JPEG, PNG, WebP, HEIC or AVIF file, told apart by its content. It is
// decoded and rendered by the frame's own code into a memory screen of the given size and depth
// (default 1024x768x32), exactly as the slideshow would draw it; the back buffer is then written as
// a PNG or binary PPM, at depth 16 with the frame's RGB565 colours widened back to 8 bits. Without
// --out nothing is written, which times decode and render alone. --turned draws as a frame whose
// tilt switch says it is turned (90 degrees less). --as-stored ignores the picture's EXIF
// orientation, as a frame with AUTOROTATE=0 does. --video names the video backend whose decoder
// memory the frame has (devmem, the original board's 1 MiB, by default; x11 or any other: large
// progressive pictures too). Exit status 0, or 1 when the picture cannot be shown (the reason on
// standard error), 2 for usage.

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "display/picture.h"
#include "display/screen.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "slideshow/script.h"
#include "text/strlist.h"

namespace {

// The frame's screen in memory: only the back buffer is ever drawn here.
display::Screen the_screen;

struct Options {
    int width = 1024, height = 768;
    unsigned depth = 32;
    int rotation = 0;
    int mode = display::SIZE_FIT;
    bool turned = false;
    bool as_stored = false;
    bool timing = false;
    const char* out = nullptr;
    const char* picture = nullptr;
};

int usage() {
    fprintf(stderr, "usage: orvela-picview [--screen WxHxD] [--rotate DEG] "
                    "[--mode fit|center|stretch] [--turned] [--as-stored] [--video BACKEND] "
                    "[--out FILE.png|FILE.ppm] [--time] PICTURE\n");
    return 2;
}

bool parse_screen(const char* text, Options* o) {
    char tail;
    return sscanf(text, "%dx%dx%u%c", &o->width, &o->height, &o->depth, &tail) == 3 &&
           o->width > 0 && o->height > 0 && o->width <= 8192 && o->height <= 8192 &&
           (o->depth == 16 || o->depth == 24 || o->depth == 32);
}

int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--screen" && has_value) {
            if (!parse_screen(argv[++i], o)) return -1;
        } else if (a == "--rotate" && has_value) {
            char* end;
            o->rotation = static_cast<int>(strtol(argv[++i], &end, 10));
            if (*end) return -1;
        } else if (a == "--mode" && has_value) {
            o->mode = text::word_index(argv[++i], slideshow::SCALE_WORDS);
            if (o->mode < 0) return -1;
        } else if (a == "--out" && has_value) {
            o->out = argv[++i];
        } else if (a == "--turned") {
            o->turned = true;
        } else if (a == "--as-stored") {
            o->as_stored = true;
        } else if (a == "--video" && has_value) {
            setenv("ORVELA_VIDEO", argv[++i], 1); // read by arena_init, nothing else here
        } else if (a == "--time") {
            o->timing = true;
        } else if (!a.empty() && a[0] != '-' && !o->picture) {
            o->picture = argv[i];
        } else {
            return -1;
        }
    }
    return o->picture ? 0 : -1;
}

// One line of the back buffer as 8-bit RGB.
void line_rgb(int y, uint8_t* out) {
    const size_t first = static_cast<size_t>(y) * the_screen.line_pixels;
    for (int x = 0; x < the_screen.width; ++x, out += 3) {
        if (the_screen.depth == 16) {
            const uint16_t p = static_cast<const uint16_t*>(the_screen.back_buf)[first + x];
            const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
            out[0] = static_cast<uint8_t>(r << 3 | r >> 2);
            out[1] = static_cast<uint8_t>(g << 2 | g >> 4);
            out[2] = static_cast<uint8_t>(b << 3 | b >> 2);
        } else {
            const uint32_t p = static_cast<const uint32_t*>(the_screen.back_buf)[first + x];
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
        }
    }
}

uint8_t line_buf[8192 * 3];

int write_ppm(int fd) {
    char header[64];
    int n =
        snprintf(header, sizeof header, "P6\n%d %d\n255\n", the_screen.width, the_screen.height);
    if (platform::fd_write_all(fd, header, static_cast<size_t>(n)) < 0) return -1;
    for (int y = 0; y < the_screen.height; ++y) {
        line_rgb(y, line_buf);
        if (platform::fd_write_all(fd, line_buf, static_cast<size_t>(the_screen.width) * 3) < 0)
            return -1;
    }
    return 0;
}

void png_write_to_fd(png_structp png, png_bytep data, png_size_t size) {
    auto* fd = static_cast<int*>(png_get_io_ptr(png));
    if (platform::fd_write_all(*fd, data, size) < 0) png_error(png, "write failed");
}

void png_no_flush(png_structp) {}

int write_png(int fd) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_set_write_fn(png, &fd, png_write_to_fd, png_no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(the_screen.width),
                 static_cast<png_uint_32>(the_screen.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < the_screen.height; ++y) {
        line_rgb(y, line_buf);
        png_write_row(png, line_buf);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

int write_out(const char* path) {
    platform::Fd fd(platform::file_open(path, platform::OPEN_WRITE | platform::OPEN_CREATE |
                                                  platform::OPEN_TRUNCATE));
    if (!fd.ok()) return -1;
    std::string_view p = path;
    const bool ppm = p.size() >= 4 && (p.ends_with(".ppm") || p.ends_with(".PPM"));
    return ppm ? write_ppm(fd.get()) : write_png(fd.get());
}

// What screen_open makes of a memory video surface, without video memory: rendering only
// draws into the back buffer. Built here so that the tool starts without the X libraries.
int screen_make(const Options& o) {
    the_screen.width = o.width;
    the_screen.height = o.height;
    the_screen.depth = o.depth;
    the_screen.bytes_per_pixel = o.depth == 16 ? 2 : 4;
    the_screen.line_pixels = o.width;
    const size_t bytes = static_cast<size_t>(o.width) * o.height * the_screen.bytes_per_pixel;
    const size_t huge = platform::HUGE_PAGE_SIZE, whole = (bytes + huge - 1) / huge * huge;
    the_screen.back_buf = aligned_alloc(huge, whole);
    if (!the_screen.back_buf) return -1;
    platform::memory_prefer_huge_pages(the_screen.back_buf, whole);
    platform::memory_populate(the_screen.back_buf, bytes);
    return 0;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (parse(argc, argv, &o) != 0) return usage();

    // Paths on the command line are the host's own, whatever ORVELA_ROOT says.
    platform::set_frame_root("");
    if (screen_make(o) != 0) {
        fprintf(stderr, "orvela-picview: no memory for a %dx%d screen\n", o.width, o.height);
        return 1;
    }
    display::arena_init();

    const auto start = std::chrono::steady_clock::now();
    // Decoded as the slideshow decodes it: told the screen it is drawn on.
    display::DecodeOptions options;
    options.orientation = o.as_stored ? 0 : 1;
    options.target_width = the_screen.width;
    options.target_height = the_screen.height;
    options.size_mode = o.mode;
    if (display::picture_decode(o.picture, options) != 0) {
        const char* why = display::picture_failure();
        fprintf(stderr, "orvela-picview: %s cannot be shown (%s)\n", o.picture,
                why ? why : "stopped");
        return 1;
    }
    const double decode_ms = ms_since(start);
    int rotation = o.rotation;
    if (o.turned && (rotation -= 90) < 0) rotation += 360;
    const auto render_start = std::chrono::steady_clock::now();
    display::picture_render(&the_screen, rotation, o.mode, the_screen.width, the_screen.height);
    const double render_ms = ms_since(render_start);

    if (o.timing)
        printf("%ux%u picture: decode %.2f ms, render %.2f ms\n", display::the_picture.pic_width,
               display::the_picture.pic_height, decode_ms, render_ms);
    if (o.out && write_out(o.out) != 0) {
        fprintf(stderr, "orvela-picview: cannot write %s\n", o.out);
        return 1;
    }
    return 0;
}
