// screenshot: saves what the X screen of DISPLAY shows, as PNG files.
//
//   screenshot OUT.png        one shot of the root window
//   screenshot --watch DIR    every 200 ms a look at the screen; each picture that differs
//                             from the last one saved and has stood still for 300 ms is
//                             written as DIR/screen-NNNN.png and its path printed
//
// The watcher ends when the display goes away or on SIGINT/SIGTERM. Files appear under
// their final name only once complete, so a reader never sees half a picture.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- records ---------------------------------------------------------------

struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, rows top to bottom
};

struct Channel {
    int shift = 0;
    unsigned long max = 1; // largest value of the channel after the shift
    unsigned long mask = 0;
};

volatile sig_atomic_t g_stop = 0;

constexpr int POLL_MS = 200;
constexpr int STILL_MS = 300;

// ---- grabbing ----------------------------------------------------------------

void on_signal(int) {
    g_stop = 1;
}

// The server is gone: nothing more to watch.
int on_io_error(Display*) {
    _exit(0);
}

// A failed request (a screen that changes size under us) only loses one look.
int on_error(Display*, XErrorEvent*) {
    return 0;
}

Channel channel_of(unsigned long mask) {
    Channel c;
    c.mask = mask;
    if (!mask) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

uint8_t channel_value(const Channel& c, unsigned long pixel) {
    if (!c.mask) return 0;
    return static_cast<uint8_t>(((pixel & c.mask) >> c.shift) * 255 / c.max);
}

// One pixel of a ZPixmap image of 16, 24 or 32 bits per pixel, either byte order; any other
// layout goes through Xlib.
unsigned long pixel_at(XImage* im, int x, int y) {
    const auto* row = reinterpret_cast<const uint8_t*>(im->data) + y * im->bytes_per_line;
    int bytes = im->bits_per_pixel / 8;
    if (im->bits_per_pixel != 16 && im->bits_per_pixel != 24 && im->bits_per_pixel != 32)
        return XGetPixel(im, x, y);
    const uint8_t* p = row + x * bytes;
    unsigned long v = 0;
    for (int i = 0; i < bytes; ++i) {
        int b = im->byte_order == LSBFirst ? bytes - 1 - i : i;
        v = (v << 8) | p[b];
    }
    return v;
}

int grab(Display* d, Shot* out) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, root, &a)) return -1;
    XImage* im = XGetImage(d, root, 0, 0, static_cast<unsigned>(a.width),
                           static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!im) return -1;
    Channel r = channel_of(im->red_mask), g = channel_of(im->green_mask),
            b = channel_of(im->blue_mask);
    out->width = a.width;
    out->height = a.height;
    out->rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
    uint8_t* o = out->rgb.data();
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = pixel_at(im, x, y);
            *o++ = channel_value(r, p);
            *o++ = channel_value(g, p);
            *o++ = channel_value(b, p);
        }
    }
    XDestroyImage(im);
    return 0;
}

bool same(const Shot& a, const Shot& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// ---- saving --------------------------------------------------------------------

int save_png(const Shot& s, const std::string& path) {
    std::string tmp = path + ".part";
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(s.width);
    image.height = static_cast<png_uint_32>(s.height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, tmp.c_str(), 0, s.rgb.data(), 0, nullptr)) {
        fprintf(stderr, "screenshot: cannot write %s: %s\n", tmp.c_str(), image.message);
        unlink(tmp.c_str());
        return -1;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The next free DIR/screen-NNNN.png at or after *number.
std::string next_name(const std::string& dir, int* number) {
    for (;; ++*number) {
        char name[32];
        snprintf(name, sizeof name, "/screen-%04d.png", *number);
        std::string path = dir + name;
        if (!exists(path)) return path;
    }
}

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void sleep_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

int watch(Display* d, const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "screenshot: cannot create %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    Shot saved, seen, now;
    long seen_since = now_ms();
    int number = 1;
    while (!g_stop) {
        if (grab(d, &now) == 0) {
            long t = now_ms();
            if (!same(now, seen)) {
                std::swap(seen, now);
                seen_since = t;
            } else if (t - seen_since >= STILL_MS && !same(seen, saved)) {
                std::string path = next_name(dir, &number);
                if (save_png(seen, path) == 0) {
                    printf("%s\n", path.c_str());
                    fflush(stdout);
                    ++number;
                }
                saved = seen;
            }
        }
        sleep_ms(POLL_MS);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool watching = argc == 3 && strcmp(argv[1], "--watch") == 0;
    if (!watching && argc != 2) {
        fprintf(stderr, "usage: screenshot OUT.png | screenshot --watch DIR\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "screenshot: cannot open display %s\n", XDisplayName(nullptr));
        return 1;
    }
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_error);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    int status;
    if (watching) {
        status = watch(d, argv[2]);
    } else {
        Shot s;
        status = grab(d, &s) == 0 && save_png(s, argv[1]) == 0 ? 0 : 1;
    }
    XCloseDisplay(d);
    return status;
}
