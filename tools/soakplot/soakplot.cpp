// orvela-soakplot CSV PNG: the soak driver's samples as five stacked panels over time:
// resident memory, descriptors, threads and children, CPU use, items played. Each panel is
// scaled from zero to its own largest value, which its title gives.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/font.h"
#include "display/font_data.h"
#include "display/screen.h"

namespace {

// Reads the samples into rows, draws them into one in-memory pixel buffer, then writes that buffer
// out as an RGB PNG. Curves and axes go through line and dot, while labels go through the display
// library's text code, pointed at the same buffer. The buffer and its height are shared globals,
// so main must set both before anything is drawn. Exit status is 2 for wrong usage and 1 for too
// few samples or a failed write.
constexpr int WIDTH = 1200;
constexpr int PANEL = 170;
constexpr int TOP = 40;
constexpr int LEFT = 20;

struct Row {
    double t, rss_kb, fds, threads, children, zombies, cpu, played;
};

std::vector<uint32_t> px;
int height = 0;

// Clips to the image, so callers may pass points outside it, such as the second row that line adds
// below each point.
void dot(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < WIDTH && y < height) px[static_cast<size_t>(y) * WIDTH + x] = c;
}

// Integer Bresenham walk, both ends included. Each step also paints the pixel below, so flat
// strokes are two pixels thick and vertical ones stay one wide.
void line(int x0, int y0, int x1, int y1, uint32_t c) {
    const int dx = abs(x1 - x0), dy = -abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
        dot(x0, y0, c);
        dot(x0, y0 + 1, c);
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// Holds a raw pointer into px, so call it only after px has its final size, and again if px is
// reallocated.
display::Screen screen() {
    display::Screen s;
    s.width = WIDTH;
    s.height = height;
    s.depth = 32;
    s.bytes_per_pixel = 4;
    s.line_pixels = WIDTH;
    s.video_mem = s.back_buf = px.data();
    s.font_widths = font_widths_table;
    s.font_bits = font_strip;
    s.font_first = 0x20;
    s.font_strip_width = 1792;
    s.font_height = 32;
    display::text_reset(&s);
    s.shadow_on = 0;
    return s;
}

void text(int x, int y, const std::string& t, uint32_t c) {
    display::Screen s = screen();
    s.cursor_x = x;
    s.cursor_y = y;
    s.text_colour = c;
    display::text_print(&s, t.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: orvela-soakplot SAMPLES.csv OUT.png\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Row> rows;
    std::string l;
    std::getline(in, l);
    while (std::getline(in, l)) {
        Row r{};
        // A line that doesn't yield all eight numbers is skipped, not treated as an error.
        if (sscanf(l.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &r.t, &r.rss_kb, &r.fds,
                   &r.threads, &r.children, &r.zombies, &r.cpu, &r.played) == 8)
            rows.push_back(r);
    }
    // One sample gives neither a curve segment nor a CPU difference.
    if (rows.size() < 2) {
        fprintf(stderr, "orvela-soakplot: fewer than two samples in %s\n", argv[1]);
        return 1;
    }
    struct Series {
        const char* title;
        double (*get)(const std::vector<Row>&, size_t);
        uint32_t colour;
        int panel;
    };
    const Series series[] = {
        {"resident memory, MiB", [](auto& r, size_t i) { return r[i].rss_kb / 1024; }, 0xFF5050, 0},
        {"descriptors", [](auto& r, size_t i) { return r[i].fds; }, 0x50FF50, 1},
        {"threads", [](auto& r, size_t i) { return r[i].threads; }, 0x5090FF, 2},
        {"children", [](auto& r, size_t i) { return r[i].children; }, 0xFFFF50, 2},
        {"CPU, % of one core",
         [](auto& r, size_t i) {
             // The cpu column is a running total, so the rate comes from neighbouring samples: 3.0
             // to 4.5 over 10 s gives 15. The first sample has no predecessor and counts as 0; the
             // 0.1 floor prevents division by zero when two times are equal.
             return i == 0 ? 0.0
                           : 100 * (r[i].cpu - r[i - 1].cpu) / std::max(0.1, r[i].t - r[i - 1].t);
         },
         0xFF50FF, 3},
        {"items played", [](auto& r, size_t i) { return r[i].played; }, 0x50FFFF, 4},
    };
    constexpr int PANELS = 5;
    // 40 + 5 * 170 + 40 = 930 rows.
    height = TOP + PANELS * PANEL + 40;
    px.assign(static_cast<size_t>(WIDTH) * height, 0x101010);
    const double t_end = rows.back().t;
    char title[160];
    snprintf(title, sizeof title, "Soak: %.1f minutes, %zu samples", t_end / 60, rows.size());
    text(LEFT, 4, title, 0xFFFFFF);
    // Next free label offset per panel, so that threads and children, which share panel 2, get
    // their titles side by side. Each still has its own scale.
    int title_x[PANELS] = {};
    for (const Series& s : series) {
        // Starting at 1 keeps an all-zero series from dividing by zero below.
        double top = 1;
        for (size_t i = 0; i < rows.size(); ++i) top = std::max(top, s.get(rows, i));
        const int y0 = TOP + s.panel * PANEL, h = PANEL - 40;
        const int base = y0 + 36 + h;
        line(LEFT, base, WIDTH - LEFT, base, 0x606060);
        line(LEFT, y0 + 36, LEFT, base, 0x606060);
        int px_prev = -1, py_prev = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Time runs from 0, not from the first sample: with t_end 600, a sample at 150 s lands
            // at 20 + 1160 * 150 / 600 = 310.
            const int x =
                LEFT + static_cast<int>((WIDTH - 2 * LEFT) * rows[i].t / std::max(1.0, t_end));
            const int y = base - static_cast<int>(h * s.get(rows, i) / top);
            if (px_prev >= 0) line(px_prev, py_prev, x, y, s.colour);
            px_prev = x, py_prev = y;
        }
        char label[128];
        snprintf(label, sizeof label, "%s (top %.0f, last %.0f)   ", s.title, top,
                 s.get(rows, rows.size() - 1));
        text(LEFT + title_x[s.panel], y0 + 2, label, s.colour);
        display::Screen sc = screen();
        title_x[s.panel] += display::text_width(&sc, label);
    }
    char foot[64];
    snprintf(foot, sizeof foot, "0 to %.0f s", t_end);
    text(LEFT, height - 36, foot, 0xC0C0C0);

    static FILE* out; // static: setjmp below
    out = fopen(argv[2], "wb");
    if (!out) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The null test comes first because png_jmpbuf needs a valid png. Later libpng errors jump
    // back here with a nonzero value and take this same cleanup path.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        fclose(out);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, WIDTH, static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> rowbuf(WIDTH * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const uint32_t p = px[static_cast<size_t>(y) * WIDTH + x];
            rowbuf[x * 3] = static_cast<png_byte>(p >> 16);
            rowbuf[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            rowbuf[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, rowbuf.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may only reach the disk at close, so a failure here also counts as a failed
    // write.
    return fclose(out) == 0 ? 0 : 1;
}
