// fontgen: builds the frame's built-in 32-pixel font from Comfortaa Bold.
//
//   fontgen [--png SHEET.png] [--dump] [OUTPUT.cpp]
//
// Each glyph of codes 0x20-0x7A is rasterised from the font's outline into its fixed
// advance width: capitals and digits on rows 2-23, the x-height from row 9, descenders
// down to row 30, brackets on rows 1-28, the outline emboldened so that strokes come out
// about 4 pixels thick, and the antialiased coverage thresholded to one bit. The button
// symbols of codes 0x7B-0x81 are drawn here from geometry. --png writes a glyph sheet and
// some sample lines, enlarged, for looking at the result; --dump prints the glyphs as text.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* FONT_PATH = "/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf";

constexpr int FIRST = 0x20;
constexpr int LAST = 0x81;
constexpr int COUNT = LAST - FIRST + 1;
constexpr int ROWS = 32;
constexpr int STRIP_WIDTH = 1792;
constexpr int PITCH = STRIP_WIDTH / 8;

// Advance widths from 0x20 on, 16 codes a row. They sum to 1794: the last two columns of
// 0x81 fall off the strip.
constexpr uint8_t WIDTHS[COUNT] = {
    16, 8,  13, 26, 21, 24, 23, 11, 11, 11, 19, 19, 14, 19, 11, 16, // 0x20
    19, 18, 18, 18, 19, 19, 18, 19, 19, 21, 13, 13, 19, 18, 17, 17, // 0x30
    28, 23, 18, 20, 21, 18, 19, 21, 21, 17, 21, 19, 16, 28, 23, 24, // 0x40
    16, 26, 19, 20, 22, 22, 22, 28, 22, 19, 23, 11, 18, 12, 15, 21, // 0x50
    17, 17, 18, 16, 18, 16, 16, 18, 18, 8,  16, 17, 8,  23, 16, 17, // 0x60
    16, 16, 15, 15, 15, 15, 16, 19, 18, 17, 18, 18, 31, 18, 24, 20, // 0x70
    23, 21,                                                         // 0x80
};

// Vertical layout, as ink edges in rows from the top of the cell.
constexpr double CAP_TOP = 2.0;
constexpr double BASELINE = 24.0;
constexpr double X_TOP = 8.7; // just below row 9's half, so flat x-height tops start on row 9
constexpr double DESC_BOTTOM = 31.0;

// Emboldening in pixels (total growth of a stem). The outline is placed inside the edges
// above by half of it, so the emboldened ink lands on them.
constexpr double BOLD_X = 1.2;
constexpr double BOLD_Y = 1.1;
constexpr double STEM = 4.1; // stem width aimed at, in pixels

// Overshoot of round letters beyond baseline, x-height and cap height (font units) is cut
// so that an O sits on the same rows as an H.
constexpr double OVERSHOOT = 30;

struct Glyph {
    int width = 0;
    std::vector<uint8_t> ink; // ROWS * width, 1 = set
    uint8_t& at(int x, int y) { return ink[static_cast<size_t>(y) * width + x]; }
};

struct FontMetrics {
    double cap = 0, x_height = 0, descent = 0; // font units, descent positive
    double stem = 0;                           // width of the I
};

// Glyphs that are fitted to a box of rows instead of the common baseline layout, scaled
// alike in both directions.
struct BoxFit {
    char c;
    double top, bottom; // ink edges
};
constexpr BoxFit BOX_FITS[] = {
    {'(', 1, 29}, {')', 1, 29}, {'[', 1, 29}, {']', 1, 29},
    {'$', 1, 24}, {'@', 2, 24}, {'/', 2, 24}, {'\\', 2, 24},
};

int right_spacing(int width) {
    return width < 12 ? 2 : 3;
}

// Row (downwards) of an outline point at font height fy, before emboldening.
double layout_row(const FontMetrics& m, double fy) {
    constexpr double e = BOLD_Y / 2;
    if (fy < 0 && fy > -OVERSHOOT) fy = 0;
    if (fy > m.cap && fy < m.cap + OVERSHOOT) fy = m.cap;
    if (fy > m.x_height && fy < m.x_height + OVERSHOOT / 2) fy = m.x_height;
    fy = std::max(fy, -m.descent);
    if (fy >= m.x_height)
        return (X_TOP + e) + (fy - m.x_height) / (m.cap - m.x_height) * (CAP_TOP - X_TOP);
    if (fy >= 0) return (BASELINE - e) + fy / m.x_height * ((X_TOP + e) - (BASELINE - e));
    return (BASELINE - e) + (-fy) / m.descent * (DESC_BOTTOM - BASELINE);
}

// Rasterises character ch of the face into g (already sized), fitted to g.width.
int rasterise(FT_Library lib, FT_Face face, const FontMetrics& m, unsigned long ch, Glyph& g) {
    if (FT_Load_Char(face, ch, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        return -1;
    FT_Outline& ol = face->glyph->outline;
    if (ol.n_points == 0) return 0;
    FT_BBox box;
    FT_Outline_Get_CBox(&ol, &box);

    const BoxFit* fit = nullptr;
    for (const BoxFit& b : BOX_FITS)
        if (static_cast<unsigned long>(static_cast<unsigned char>(b.c)) == ch) fit = &b;

    // The horizontal scale follows the vertical one, squeezed when the glyph is wider than
    // its cell (and then emboldened more, so that its stems keep the common weight); the
    // ink is centred on whole pixels.
    const double natural = fit ? (fit->bottom - fit->top - BOLD_Y) / (box.yMax - box.yMin)
                               : (BASELINE - CAP_TOP - BOLD_Y) / m.cap;
    const int avail = g.width - right_spacing(g.width);
    const double w0 = static_cast<double>(box.xMax - box.xMin);
    double kx = natural, bold_x = BOLD_X;
    if (w0 * kx + bold_x > avail) {
        kx = (avail - STEM) / (w0 - m.stem);
        bold_x = std::clamp(STEM - m.stem * kx, BOLD_X, 2 * BOLD_X);
        kx = (avail - bold_x) / w0;
    }
    const double ink_w = w0 * kx + bold_x;
    const double left = std::max(0.0, std::round((avail - ink_w) / 2));

    for (int i = 0; i < ol.n_points; ++i) {
        const double fx = static_cast<double>(ol.points[i].x);
        const double fy = static_cast<double>(ol.points[i].y);
        double row;
        if (fit) {
            const double e = BOLD_Y / 2;
            const double t = (box.yMax - fy) / static_cast<double>(box.yMax - box.yMin);
            row = (fit->top + e) + t * ((fit->bottom - e) - (fit->top + e));
        } else {
            row = layout_row(m, fy);
        }
        const double x = left + bold_x / 2 + (fx - box.xMin) * kx;
        ol.points[i].x = std::lround(x * 64);
        ol.points[i].y = std::lround((ROWS - row) * 64);
    }
    // Emboldening grows the outline to the right and upwards only; centre the growth.
    const FT_Pos bx = std::lround(bold_x * 64), by = std::lround(BOLD_Y * 64);
    FT_Outline_EmboldenXY(&ol, bx, by);
    FT_Outline_Translate(&ol, -(bx / 2), -(by / 2));

    std::vector<uint8_t> cover(static_cast<size_t>(ROWS) * g.width, 0);
    FT_Bitmap bm;
    FT_Bitmap_Init(&bm);
    bm.rows = ROWS;
    bm.width = static_cast<unsigned>(g.width);
    bm.pitch = g.width;
    bm.buffer = cover.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(lib, &ol, &bm)) return -1;
    for (size_t i = 0; i < cover.size(); ++i) g.ink[i] = cover[i] >= 128;
    return 0;
}

// The font's double quote closes up when emboldened: two single quotes instead.
int double_quote(FT_Library lib, FT_Face face, const FontMetrics& m, Glyph& g) {
    Glyph one;
    one.width = 8;
    one.ink.assign(static_cast<size_t>(ROWS) * one.width, 0);
    if (rasterise(lib, face, m, '\'', one)) return -1;
    int lo = one.width, hi = -1;
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < one.width; ++x)
            if (one.at(x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
    if (hi < 0) return -1;
    const int iw = hi - lo + 1, gap = 3;
    const int left = std::max(0, (g.width - right_spacing(g.width) - (2 * iw + gap)) / 2);
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < iw; ++x)
            if (one.at(lo + x, y)) g.at(left + x, y) = g.at(left + iw + gap + x, y) = 1;
    return 0;
}

// ---- the symbols ---------------------------------------------------------------

// Sets the pixels of which at least half of a 4 x 4 grid of sample points is inside.
void shape(Glyph& g, const std::function<bool(double, double)>& inside) {
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < g.width; ++x) {
            int n = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (n >= 8) g.at(x, y) = 1;
        }
}

void rect(Glyph& g, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) g.at(x, y) = 1;
}

// Solid triangle 8 wide and 16 high on rows 8-23; the tip column is 2 rows high.
void triangle(Glyph& g, int x0, bool points_left) {
    for (int j = 0; j < 8; ++j) {
        const int col = points_left ? x0 + j : x0 + 7 - j;
        for (int y = 15 - j; y <= 16 + j; ++y) g.at(col, y) = 1;
    }
}

bool in_triangle(double px, double py, const double* a, const double* b, const double* c) {
    auto side = [&](const double* p, const double* q) {
        return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0]);
    };
    const double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
    const bool some_negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool some_positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(some_negative && some_positive);
}

// The font's asterisk is a small rosette that closes up into a blob at this size; three
// strokes through a centre stay open.
void asterisk(Glyph& g) {
    const double cx = (g.width - right_spacing(g.width)) / 2 + 0.5, cy = 8.5, arm = 6.3, half = 1.4;
    const double pi = std::acos(-1.0);
    shape(g, [&](double x, double y) {
        for (int i = 0; i < 3; ++i) {
            const double a = pi / 2 + i * pi / 3, dx = std::cos(a), dy = std::sin(a);
            const double t = std::clamp((x - cx) * dx + (y - cy) * dy, -arm, arm);
            if (std::hypot(x - cx - t * dx, y - cy - t * dy) <= half) return true;
        }
        return false;
    });
}

void draw_symbol(int code, Glyph& g) {
    switch (code) {
    case 0x7C: { // circle, outline on the left half and filled on the right
        const double cx = 14, cy = 13, r = 10, inner = 6.2;
        shape(g, [&](double x, double y) {
            const double d = std::hypot(x - cx, y - cy);
            if (d > r) return false;
            return x >= cx || d >= inner;
        });
        break;
    }
    case 0x7D:
        triangle(g, 4, true);
        break;
    case 0x7E: // pause: two bars with a 3-pixel gap
        rect(g, 4, 8, 5, 17);
        rect(g, 12, 8, 5, 17);
        break;
    case 0x7F:
        triangle(g, 5, false);
        break;
    case 0x80: { // two arrows chasing each other round a ring
        const double cx = 10.5, cy = 13, mid = 7.5, half = 2, wing = 5;
        const double pi = std::acos(-1.0);
        auto ring_arc = [&](double x, double y, double from, double to) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < mid - half || d > mid + half) return false;
            double a = std::atan2(y - cy, x - cx) * 180 / pi; // clockwise on screen
            if (a < 0) a += 360;
            return a >= from && a <= to;
        };
        auto head = [&](double x, double y, double at) {
            const double r0 = at * pi / 180, r1 = (at + 45) * pi / 180;
            const double a[2] = {cx + (mid + wing) * std::cos(r0),
                                 cy + (mid + wing) * std::sin(r0)};
            const double b[2] = {cx + (mid - wing) * std::cos(r0),
                                 cy + (mid - wing) * std::sin(r0)};
            const double t[2] = {cx + mid * std::cos(r1), cy + mid * std::sin(r1)};
            return in_triangle(x, y, a, b, t);
        };
        shape(g, [&](double x, double y) {
            return ring_arc(x, y, 10, 125) || ring_arc(x, y, 190, 305) || head(x, y, 125) ||
                   head(x, y, 305);
        });
        break;
    }
    case 0x81: { // a few scattered pixels
        constexpr int dots[][2] = {{2, 5},   {9, 3},  {15, 8},  {5, 12}, {12, 14},
                                   {17, 18}, {3, 20}, {10, 22}, {16, 23}};
        for (const auto& d : dots) g.at(d[0], d[1]) = 1;
        break;
    }
    default:
        break;
    }
}

// ---- output ----------------------------------------------------------------------

void strip_put(std::vector<uint8_t>& strip, int x, int y) {
    if (x >= STRIP_WIDTH) return;
    strip[static_cast<size_t>(y) * PITCH + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

bool strip_get(const std::vector<uint8_t>& strip, int x, int y) {
    if (x >= STRIP_WIDTH) return false;
    return strip[static_cast<size_t>(y) * PITCH + x / 8] & (0x80 >> (x % 8));
}

int write_table(const char* path, const std::vector<uint8_t>& strip) {
    FILE* f = std::fopen(path, "w");
    if (!f) {
        std::perror(path);
        return -1;
    }
    std::fprintf(f,
                 "// Generated by `make font` (tools/fontgen) from Comfortaa Bold,\n"
                 "// %s of the Debian package fonts-comfortaa\n"
                 "// (SIL Open Font License 1.1). Do not edit by hand.\n"
                 "//\n"
                 "// font_widths_table[i] is the advance width of code 0x20 + i; font_strip "
                 "is 32 rows of\n"
                 "// 224 bytes, 1 bit per pixel, most significant bit first, the glyphs "
                 "side by side in\n"
                 "// code order.\n"
                 "#include \"display/font_data.h\"\n\n"
                 "// clang-format off\n"
                 "const uint8_t font_widths_table[128] = {\n",
                 FONT_PATH);
    for (int row = 0; row < 8; ++row) {
        std::fprintf(f, "    ");
        for (int i = 0; i < 16; ++i) {
            const int idx = row * 16 + i;
            std::fprintf(f, "%2d,%s", idx < COUNT ? WIDTHS[idx] : 0, i < 15 ? " " : "");
        }
        std::fprintf(f, " // 0x%02X\n", FIRST + row * 16);
    }
    std::fprintf(f, "};\n\nconst uint8_t font_strip[32 * 224] = {\n");
    for (int y = 0; y < ROWS; ++y) {
        std::fprintf(f, "    // row %d\n", y);
        for (int i = 0; i < PITCH; i += 16) {
            std::fprintf(f, "    ");
            for (int j = 0; j < 16; ++j)
                std::fprintf(f, "0x%02X,%s", strip[static_cast<size_t>(y) * PITCH + i + j],
                             j < 15 ? " " : "\n");
        }
    }
    std::fprintf(f, "};\n// clang-format on\n");
    if (std::fclose(f) != 0) {
        std::perror(path);
        return -1;
    }
    return 0;
}

struct Image {
    int width, height;
    std::vector<uint8_t> rgb;
    Image(int w, int h, uint32_t fill) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put(x, y, fill);
    }
    void put(int x, int y, uint32_t c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
    }
    void block(int x, int y, int scale, uint32_t c) {
        for (int j = 0; j < scale; ++j)
            for (int i = 0; i < scale; ++i) put(x * scale + i, y * scale + j, c);
    }
};

int glyph_start(int code) {
    int s = 0;
    for (int c = FIRST; c < code; ++c) s += WIDTHS[c - FIRST];
    return s;
}

// Draws a text like the frame does (no wrapping), in image pixels before scaling.
void sample_text(Image& img, const std::vector<uint8_t>& strip, int x, int y, int scale,
                 const char* text, uint32_t colour) {
    for (const char* p = text; *p; ++p) {
        const int code = static_cast<unsigned char>(*p);
        if (code < FIRST || code > LAST) continue;
        const int w = WIDTHS[code - FIRST], s0 = glyph_start(code);
        for (int r = 0; r < ROWS; ++r)
            for (int k = 0; k < w; ++k)
                if (strip_get(strip, s0 + k, r)) img.block(x + k, y + r, scale, colour);
        x += w;
    }
}

void sample_line(Image& img, const std::vector<uint8_t>& strip, int x, int y, int scale,
                 const char* text) {
    sample_text(img, strip, x + 3, y + 3, scale, text, 0x000000);
    sample_text(img, strip, x, y, scale, text, 0xFFFFFF);
}

int write_png(const char* path, const Image& img) {
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width),
                 static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, &img.rgb[static_cast<size_t>(y) * img.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 ? 0 : -1;
}

// The sheet: every glyph enlarged in its cell, with guides on rows 2, 9, 24 and 31, then
// sample lines as the frame shows them, white with a black shadow on blue.
int write_sheet(const char* path, const std::vector<uint8_t>& strip) {
    constexpr int scale = 3, per_line = 12, cell_gap = 2;
    constexpr int line_h = (ROWS + 4) * scale;
    const int glyph_lines = (COUNT + per_line - 1) / per_line;
    const char* samples[] = {
        "Welcome to Orvela OS 4.13",
        "Image: 0123456789 (~ Paused)",
        "Use }\x7f to navigate and OV to select.",
        "Press ~ to exit menu and resume slideshow.",
        "The quick brown fox jumps over the lazy dog.",
        "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS!",
        "!\"#$%&'()*+,-./:;<=>?@[\\]^_`",
        "} Previous  \x7f Next  ^ Up  {|\x80\x81",
    };
    constexpr int sample_scale = 2;
    const int width = 1700;
    const int samples_top = glyph_lines * line_h + 10;
    const int height =
        samples_top + static_cast<int>(std::size(samples)) * (ROWS + 6) * sample_scale + 10;
    Image img(width, height, 0x202020);

    for (int i = 0; i < COUNT; ++i) {
        const int code = FIRST + i, w = WIDTHS[i], s0 = glyph_start(code);
        const int gx = (i % per_line) * (31 + cell_gap) * scale + 4;
        const int gy = (i / per_line) * line_h + 2 * scale;
        for (int r = 0; r < ROWS; ++r)
            for (int k = 0; k < w; ++k) {
                uint32_t c = (r == 2 || r == 9 || r == 24 || r == 31) ? 0x5F5F7F : 0x3A3A4A;
                if (s0 + k >= STRIP_WIDTH) c = 0x700000;
                if (strip_get(strip, s0 + k, r)) c = 0xFFFFFF;
                for (int j = 0; j < scale; ++j)
                    for (int m = 0; m < scale; ++m)
                        img.put(gx + k * scale + m, gy + r * scale + j, c);
            }
    }
    for (int y = samples_top; y < height; ++y)
        for (int x = 0; x < width; ++x) img.put(x, y, static_cast<uint32_t>(y * 255 / height));
    for (size_t i = 0; i < std::size(samples); ++i)
        sample_line(img, strip, 8, (samples_top / sample_scale) + static_cast<int>(i) * (ROWS + 6),
                    sample_scale, samples[i]);
    return write_png(path, img);
}

// Prints every glyph as text, '#' for a set pixel, rows numbered.
void dump(const std::vector<uint8_t>& strip) {
    for (int code = FIRST; code <= LAST; ++code) {
        const int w = WIDTHS[code - FIRST], s0 = glyph_start(code);
        std::printf("0x%02X '%c' width %d\n", code, code < 0x7F ? code : '?', w);
        for (int r = 0; r < ROWS; ++r) {
            std::printf("%2d ", r);
            for (int k = 0; k < w; ++k) std::putchar(strip_get(strip, s0 + k, r) ? '#' : '.');
            std::putchar('\n');
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* png = nullptr;
    bool text = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            png = argv[++i];
        else if (std::strcmp(argv[i], "--dump") == 0)
            text = true;
        else if (argv[i][0] != '-' && !out)
            out = argv[i];
        else {
            std::fprintf(stderr, "usage: fontgen [--png SHEET.png] [--dump] [OUTPUT.cpp]\n");
            return 2;
        }
    }

    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, FONT_PATH, 0, &face)) {
        std::fprintf(stderr, "fontgen: cannot load %s (install fonts-comfortaa)\n", FONT_PATH);
        return 1;
    }
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (!os2 || os2->sCapHeight <= 0 || os2->sxHeight <= 0) {
        std::fprintf(stderr, "fontgen: %s has no cap or x-height\n", FONT_PATH);
        return 1;
    }
    FontMetrics m{static_cast<double>(os2->sCapHeight), static_cast<double>(os2->sxHeight),
                  static_cast<double>(-face->descender), 0};
    if (FT_Load_Char(face, 'I', FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) return 1;
    FT_BBox stem_box;
    FT_Outline_Get_CBox(&face->glyph->outline, &stem_box);
    m.stem = static_cast<double>(stem_box.xMax - stem_box.xMin);

    std::vector<uint8_t> strip(static_cast<size_t>(ROWS) * PITCH, 0);
    for (int code = FIRST; code <= LAST; ++code) {
        Glyph g;
        g.width = WIDTHS[code - FIRST];
        g.ink.assign(static_cast<size_t>(ROWS) * g.width, 0);
        if (code == '"') {
            if (double_quote(lib, face, m, g)) return 1;
        } else if (code == '*') {
            asterisk(g);
        } else if (code == '{') {
            // The wave stands where the tilde would, since ~ is the pause symbol.
            if (rasterise(lib, face, m, '~', g)) return 1;
        } else if (code >= 0x7C) {
            draw_symbol(code, g);
        } else if (rasterise(lib, face, m, static_cast<unsigned long>(code), g)) {
            std::fprintf(stderr, "fontgen: cannot rasterise 0x%02X\n", code);
            return 1;
        }
        const int s0 = glyph_start(code);
        for (int y = 0; y < ROWS; ++y)
            for (int x = 0; x < g.width; ++x)
                if (g.at(x, y)) strip_put(strip, s0 + x, y);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    if (out && write_table(out, strip)) return 1;
    if (png && write_sheet(png, strip)) return 1;
    if (text) dump(strip);
    return 0;
}
