// democontent: fills a frame root with something to show.
//
//   democontent ROOT
//
// Writes ROOT/orvela/ with a dozen procedurally drawn JPEG pictures (landscape, portrait
// and square, from 320x240 up to 4000x3000, each with a big label naming its number and
// size), a slideshow script.txt that plays them with all four transitions and a few
// options, WAV comments for two pictures, background music (music.mp3, a little tune in
// MPEG-1 Layer III), a short movie (movie.avi, motion JPEG) and ROOT/etc/ovos/start.wav,
// the start chime. Everything is generated, so nothing binary is kept in the repository.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace {

// ---- records ---------------------------------------------------------------

struct Rgb {
    float r, g, b;
};

enum Scene {
    SCENE_SUNSET,
    SCENE_OCEAN,
    SCENE_MEADOW,
    SCENE_RINGS,
    SCENE_MOUNTAINS,
    SCENE_NIGHT,
    SCENE_AURORA,
    SCENE_DESERT,
    SCENE_STRIPES,
    SCENE_CHECKER,
    SCENE_BARS,
    SCENE_SPIRAL,
};

struct Picture {
    const char* word; // scene name, in the file name and the label
    int width, height;
    Scene scene;
    bool progressive;
};

// The pictures, in show order. One is larger than the decoder's 2048x1536 limit, one is
// smaller than any screen, and portraits and a square are mixed in. The progressive one
// is small: the decoder holds a progressive file's coefficients whole in its 1 MiB arena.
constexpr Picture PICTURES[] = {
    {"sunset", 1024, 768, SCENE_SUNSET, false},        {"ocean", 4000, 3000, SCENE_OCEAN, false},
    {"meadow", 320, 240, SCENE_MEADOW, true},          {"rings", 768, 1024, SCENE_RINGS, false},
    {"mountains", 1600, 1200, SCENE_MOUNTAINS, false}, {"night", 600, 800, SCENE_NIGHT, false},
    {"aurora", 1280, 720, SCENE_AURORA, false},        {"desert", 2048, 1536, SCENE_DESERT, false},
    {"stripes", 480, 640, SCENE_STRIPES, false},       {"checker", 800, 600, SCENE_CHECKER, false},
    {"bars", 1200, 1600, SCENE_BARS, false},           {"spiral", 1000, 1000, SCENE_SPIRAL, false},
};
constexpr int PICTURE_COUNT = sizeof PICTURES / sizeof PICTURES[0];
constexpr int COMMENTED = 6;   // the second picture with a WAV comment
constexpr int MOVIE_AFTER = 5; // the movie plays after this picture

// Per-item options of the demo script, one row per picture: all four transitions, the
// three size modes, rotations, block sizes and pauses.
constexpr const char* SCRIPT_OPTIONS[PICTURE_COUNT] = {
    ",transition=flip",
    ",transition=dissolve,scale=fit",
    ",scale=center,transition=blocks,blocksize=32",
    "",
    ",transition=blocks,blocksize=96,pause=6",
    ",scale=stretch,transition=dissolve",
    ",transition=crossfade",
    ",transition=flip,rotate=180",
    ",rotate=90,scale=fit",
    ",scale=center,transition=blocks",
    ",transition=dissolve,pause=3",
    ",scale=stretch",
};

// ---- block font --------------------------------------------------------------

// 5x7 capitals, digits and a few signs; each row is five bits, the leftmost the highest.
struct Glyph {
    char ch;
    uint8_t rows[7];
};

constexpr Glyph GLYPHS[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const Glyph* glyph_of(char c) {
    for (const Glyph& g : GLYPHS)
        if (g.ch == c) return &g;
    return nullptr;
}

constexpr int CELL_W = 6; // 5 columns and a gap
constexpr int CELL_H = 8; // 7 rows and a gap

// One line of the label: text drawn with square dots of `dot` pixels, its top-left corner
// at (x, y).
struct LabelLine {
    std::string text;
    int dot;
    int x, y;
};

// Whether the pixel (px, py) is lit by the line's text.
bool line_lit(const LabelLine& l, int px, int py) {
    if (py < l.y || px < l.x) return false;
    int gx = (px - l.x) / l.dot, gy = (py - l.y) / l.dot;
    if (gy >= CELL_H - 1) return false; // the gap row is never lit
    int cell = gx / CELL_W, col = gx % CELL_W;
    if (cell >= static_cast<int>(l.text.size()) || col >= 5) return false;
    const Glyph* g = glyph_of(l.text[cell]);
    return g && (g->rows[gy] >> (4 - col)) & 1;
}

int line_width(const LabelLine& l) {
    return static_cast<int>(l.text.size()) * CELL_W * l.dot - l.dot;
}

// ---- scenes --------------------------------------------------------------------

float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

Rgb mix(Rgb a, Rgb b, float t) {
    t = clamp01(t);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb hue(float h) {
    h = h - std::floor(h);
    float r = std::fabs(h * 6 - 3) - 1, g = 2 - std::fabs(h * 6 - 2), b = 2 - std::fabs(h * 6 - 4);
    return {clamp01(r), clamp01(g), clamp01(b)};
}

// A repeatable pseudo-random value in [0, 1) for an integer cell.
float cell_noise(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65536.0f;
}

// The colour of the scene at (u, v): u across, v down, both 0..1; aspect = width/height.
Rgb scene_colour(Scene s, float u, float v, float aspect, int px, int py, int scale) {
    constexpr float PI = 3.14159265f;
    switch (s) {
    case SCENE_SUNSET: {
        Rgb sky = mix({1.0f, 0.55f, 0.15f}, {0.35f, 0.1f, 0.45f}, 1 - v * 1.4f);
        float dx = (u - 0.82f) * aspect, dy = v - 0.5f;
        if (dx * dx + dy * dy < 0.012f) sky = {1.0f, 0.9f, 0.5f};
        float hill = 0.68f + 0.06f * std::sin(u * 7.0f) + 0.03f * std::sin(u * 19.0f + 1);
        if (v > hill) return mix({0.25f, 0.1f, 0.15f}, {0.05f, 0.02f, 0.05f}, (v - hill) * 3);
        return sky;
    }
    case SCENE_OCEAN: {
        if (v < 0.45f) {
            Rgb sky = mix({0.55f, 0.8f, 1.0f}, {0.9f, 0.95f, 1.0f}, v / 0.45f);
            float dx = (u - 0.25f) * aspect, dy = v - 0.18f;
            if (dx * dx + dy * dy < 0.006f) return {1.0f, 1.0f, 0.85f};
            return sky;
        }
        float wave = 0.5f + 0.5f * std::sin(u * 60.0f + std::sin(v * 40.0f) * 2.0f + v * 90.0f);
        Rgb sea = mix({0.0f, 0.45f, 0.7f}, {0.0f, 0.15f, 0.35f}, (v - 0.45f) * 1.8f);
        return mix(sea, {0.6f, 0.85f, 0.95f}, wave * wave * wave * 0.35f);
    }
    case SCENE_MEADOW: {
        float far = 0.55f + 0.05f * std::sin(u * 5.0f + 2);
        float near = 0.7f + 0.08f * std::sin(u * 3.0f);
        if (v > near) {
            Rgb grass = mix({0.3f, 0.75f, 0.2f}, {0.15f, 0.45f, 0.1f}, (v - near) * 3);
            if (cell_noise(px / (2 * scale + 1), py / (2 * scale + 1)) > 0.97f)
                return {1.0f, 0.95f, 0.2f};
            return grass;
        }
        if (v > far) return {0.4f, 0.6f, 0.35f};
        return mix({0.4f, 0.65f, 1.0f}, {0.8f, 0.9f, 1.0f}, v / far);
    }
    case SCENE_RINGS: {
        float dx = (u - 0.5f) * aspect, dy = v - 0.5f;
        float r = std::sqrt(dx * dx + dy * dy);
        return mix(hue(r * 3.0f), {1, 1, 1}, 0.5f + 0.5f * std::sin(r * 80.0f) > 0.8f ? 0.6f : 0);
    }
    case SCENE_MOUNTAINS: {
        float peak = 0.35f + 0.25f * std::fabs(std::sin(u * 4.0f)) + 0.05f * std::sin(u * 23.0f);
        if (v > peak) {
            if (v < peak + 0.06f) return {0.95f, 0.95f, 1.0f};
            return mix({0.35f, 0.38f, 0.45f}, {0.15f, 0.3f, 0.15f}, (v - peak) * 2);
        }
        return mix({0.2f, 0.45f, 0.85f}, {0.75f, 0.85f, 0.95f}, v / peak);
    }
    case SCENE_NIGHT: {
        Rgb sky = mix({0.02f, 0.02f, 0.12f}, {0.1f, 0.1f, 0.3f}, v);
        float dx = (u - 0.7f) * aspect, dy = v - 0.22f;
        float d2 = dx * dx + dy * dy;
        if (d2 < 0.01f) {
            float ex = dx + 0.03f, ey = dy - 0.02f;
            if (ex * ex + ey * ey > 0.008f) return {0.95f, 0.95f, 0.8f};
        }
        int cell = std::max(3, scale * 2);
        if (cell_noise(px / cell, py / cell) > 0.985f) return {1, 1, 1};
        if (v > 0.85f) return {0.0f, 0.0f, 0.02f};
        return sky;
    }
    case SCENE_AURORA: {
        float band = v - 0.35f - 0.1f * std::sin(u * 6.0f) - 0.04f * std::sin(u * 17.0f);
        float glow = std::exp(-band * band * 60.0f);
        Rgb base = mix({0.0f, 0.05f, 0.1f}, {0.0f, 0.0f, 0.03f}, v);
        base = mix(base, {0.2f, 1.0f, 0.5f}, glow);
        float band2 = v - 0.2f - 0.08f * std::sin(u * 4.0f + 1);
        return mix(base, {0.7f, 0.3f, 0.9f}, std::exp(-band2 * band2 * 120.0f) * 0.7f);
    }
    case SCENE_DESERT: {
        float dune = 0.55f + 0.06f * std::sin(u * 9.0f) + 0.04f * std::sin(u * 3.0f + 2);
        if (v > dune) {
            float shade = 0.5f + 0.5f * std::sin((u * 9.0f) + (v - dune) * 20.0f);
            return mix({0.95f, 0.75f, 0.4f}, {0.75f, 0.5f, 0.25f}, shade * 0.6f);
        }
        return mix({0.3f, 0.6f, 0.95f}, {0.95f, 0.85f, 0.7f}, v / dune);
    }
    case SCENE_STRIPES: {
        float t = (u * aspect + v) * 8.0f;
        return std::fmod(t, 1.0f) < 0.5f ? hue(std::floor(t) / 16.0f) : Rgb{0.1f, 0.1f, 0.1f};
    }
    case SCENE_CHECKER: {
        bool on = (static_cast<int>(u * 16) + static_cast<int>(v * 12)) % 2 == 0;
        return on ? mix({0.9f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.9f}, u) : Rgb{0.95f, 0.95f, 0.9f};
    }
    case SCENE_BARS: {
        constexpr Rgb BARS[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
        int i = std::min(7, static_cast<int>(u * 8));
        return mix(BARS[i], {0, 0, 0}, v * 0.7f);
    }
    case SCENE_SPIRAL: {
        float dx = (u - 0.5f) * aspect, dy = v - 0.5f;
        float a = std::atan2(dy, dx) / (2 * PI), r = std::sqrt(dx * dx + dy * dy);
        return mix(hue(a + r * 2.0f), {0, 0, 0}, r * 1.2f);
    }
    }
    return {0, 0, 0};
}

// ---- writing ---------------------------------------------------------------------

int make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

std::string picture_name(int index) {
    const Picture& p = PICTURES[index];
    char name[64];
    snprintf(name, sizeof name, "%02d-%s-%dx%d", index + 1, p.word, p.width, p.height);
    return name;
}

std::string upper(const char* s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The label: "#N" large, the size below, the scene's name under it, centred on a
// darkened panel.
std::vector<LabelLine> picture_label(int index) {
    const Picture& p = PICTURES[index];
    int dot = std::max(2, std::min(p.width, p.height) / 64);
    char size[32];
    snprintf(size, sizeof size, "%dx%d", p.width, p.height);
    char number[16];
    snprintf(number, sizeof number, "#%d", index + 1);
    std::vector<LabelLine> lines = {
        {number, dot * 3, 0, 0}, {size, dot, 0, 0}, {upper(p.word), dot, 0, 0}};
    int total = 0;
    for (const LabelLine& l : lines) total += 7 * l.dot + 2 * dot;
    int y = (p.height - total) / 2;
    for (LabelLine& l : lines) {
        l.x = (p.width - line_width(l)) / 2;
        l.y = y;
        y += 7 * l.dot + 2 * dot;
    }
    return lines;
}

// Every output file is made afresh: whatever sits at its name (a stale file, or a link
// someone planted in a data directory that others may write) is removed, never followed.
FILE* create_fresh(const std::string& path) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

int write_picture(const std::string& path, int index) {
    const Picture& p = PICTURES[index];
    FILE* f = create_fresh(path);
    if (!f) return -1;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 88, TRUE);
    if (p.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);

    std::vector<LabelLine> label = picture_label(index);
    int dot = label[1].dot;
    int panel_x0 = p.width, panel_x1 = 0;
    for (const LabelLine& l : label) {
        panel_x0 = std::min(panel_x0, l.x - 2 * dot);
        panel_x1 = std::max(panel_x1, l.x + line_width(l) + 2 * dot);
    }
    int panel_y0 = label.front().y - 2 * dot;
    int panel_y1 = label.back().y + 7 * label.back().dot + 2 * dot;

    float aspect = static_cast<float>(p.width) / static_cast<float>(p.height);
    std::vector<JSAMPLE> row(static_cast<size_t>(p.width) * 3);
    for (int y = 0; y < p.height; ++y) {
        float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(p.height);
        for (int x = 0; x < p.width; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(p.width);
            Rgb px = scene_colour(p.scene, u, v, aspect, x, y, dot);
            if (y >= panel_y0 && y < panel_y1 && x >= panel_x0 && x < panel_x1) {
                px = mix(px, {0, 0, 0}, 0.6f);
                for (const LabelLine& l : label)
                    if (line_lit(l, x, y)) px = {1, 1, 1};
            }
            row[x * 3] = static_cast<JSAMPLE>(clamp01(px.r) * 255.0f + 0.5f);
            row[x * 3 + 1] = static_cast<JSAMPLE>(clamp01(px.g) * 255.0f + 0.5f);
            row[x * 3 + 2] = static_cast<JSAMPLE>(clamp01(px.b) * 255.0f + 0.5f);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return fclose(f) == 0 ? 0 : -1;
}

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

struct Note {
    float start, freq;
};
// A two-note chime: A5 then E6.
constexpr Note CHIME[] = {{0.0f, 880.0f}, {0.14f, 1318.5f}};
// The second picture comment: three notes falling, E6 C#6 A5.
constexpr Note COMMENT[] = {{0.0f, 1318.5f}, {0.12f, 1108.7f}, {0.24f, 880.0f}};

// A chime, half a second of 16-bit mono PCM at 22050 Hz, each note struck softly and
// dying away, with a little of the octave above for a bell-like colour.
int write_chime(const std::string& path, std::span<const Note> notes) {
    constexpr uint32_t RATE = 22050;
    constexpr uint32_t SAMPLES = RATE / 2;
    constexpr float PI = 3.14159265f;

    std::vector<uint8_t> wav;
    uint32_t data_size = SAMPLES * 2;
    put_tag(wav, "RIFF");
    put_u32(wav, 36 + data_size);
    put_tag(wav, "WAVE");
    put_tag(wav, "fmt ");
    put_u32(wav, 16);       // format chunk size
    put_u16(wav, 1);        // PCM
    put_u16(wav, 1);        // mono
    put_u32(wav, RATE);     // sample rate
    put_u32(wav, RATE * 2); // byte rate
    put_u16(wav, 2);        // block align
    put_u16(wav, 16);       // bits per sample
    put_tag(wav, "data");
    put_u32(wav, data_size);
    for (uint32_t i = 0; i < SAMPLES; ++i) {
        float t = static_cast<float>(i) / RATE, s = 0;
        for (const Note& n : notes) {
            float dt = t - n.start;
            if (dt < 0) continue;
            float env = std::min(1.0f, dt / 0.004f) * std::exp(-dt * 9.0f);
            s += env * (std::sin(2 * PI * n.freq * dt) + 0.25f * std::sin(4 * PI * n.freq * dt));
        }
        float fade = std::min(1.0f, static_cast<float>(SAMPLES - i) / (RATE * 0.02f));
        int v = static_cast<int>(std::lround(s * fade * 0.35f * 32767.0f));
        v = std::max(-32768, std::min(32767, v));
        put_u16(wav, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    FILE* f = create_fresh(path);
    if (!f) return -1;
    size_t written = fwrite(wav.data(), 1, wav.size(), f);
    return fclose(f) == 0 && written == wav.size() ? 0 : -1;
}

// ---- music --------------------------------------------------------------------

// Writes bits most significant first.
struct BitWriter {
    std::vector<uint8_t>& out;
    size_t start;
    size_t bit = 0;
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            size_t byte = start + bit / 8;
            if (byte >= out.size()) out.push_back(0);
            if ((value >> i) & 1) out[byte] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            ++bit;
        }
    }
};

// A tune as MPEG-1 Layer III, mono, 44.1 kHz, 64 kbit/s: every granule holds a single
// spectral line of value 1 (coded in the count1 region with table B, so no Huffman table
// is needed) at the line nearest the note, its loudness set by the global gain. Each
// frame carries its own main data (no bit reservoir); the rest of a frame is padding.
int write_music(const std::string& path) {
    constexpr int FRAME_BYTES = 208;              // 144 * 64000 / 44100, no padding slot
    constexpr double GRANULE_S = 576.0 / 44100.0; // each granule is 576 samples
    constexpr double LINE_HZ = 44100.0 / 2 / 576; // width of one spectral line
    // Notes (Hz, beats) of a short tune at 150 beats a minute; 0 Hz is a rest.
    struct TuneNote {
        double hz, beats;
    };
    constexpr TuneNote TUNE[] = {
        {523.3, 1}, {659.3, 1}, {784.0, 1}, {1046.5, 2}, {0, 0.5},   {784.0, 1}, {880.0, 1},
        {784.0, 1}, {659.3, 2}, {0, 0.5},   {587.3, 1},  {659.3, 1}, {523.3, 3}, {0, 1},
    };
    constexpr double BEAT_S = 0.4;
    std::vector<int> lines; // per granule: spectral line, or -1 for silence
    for (const TuneNote& n : TUNE) {
        const int granules = static_cast<int>(n.beats * BEAT_S / GRANULE_S + 0.5);
        const int line = n.hz > 0 ? static_cast<int>(n.hz / LINE_HZ) : -1;
        for (int g = 0; g < granules; ++g) lines.push_back(g + 2 < granules ? line : -1);
    }
    if (lines.size() % 2) lines.push_back(-1);

    std::vector<uint8_t> mp3;
    for (size_t g = 0; g < lines.size(); g += 2) {
        const size_t frame = mp3.size();
        mp3.resize(frame + FRAME_BYTES, 0);
        // Header: sync, MPEG-1, Layer III, no CRC; 64 kbit/s, 44.1 kHz; mono, original.
        mp3[frame] = 0xFF;
        mp3[frame + 1] = 0xFB;
        mp3[frame + 2] = 0x50;
        mp3[frame + 3] = 0xC4;
        int part3[2];
        for (int i = 0; i < 2; ++i) {
            const int line = lines[g + static_cast<size_t>(i)];
            // Quadruples up to the one holding the line, 4 bits each, and its sign bit.
            part3[i] = line < 0 ? 0 : (line / 4 + 1) * 4 + 1;
        }
        BitWriter side{mp3, frame + 4};
        side.put(0, 9); // main_data_begin: the data starts in this frame
        side.put(0, 5); // private bits
        side.put(0, 4); // scfsi
        for (int i = 0; i < 2; ++i) {
            side.put(static_cast<uint32_t>(part3[i]), 12); // part2_3_length
            side.put(0, 9);                                // big_values
            side.put(200, 8);                              // global_gain: gentle
            side.put(0, 4);                                // scalefac_compress: no scalefactors
            side.put(0, 1);                                // window_switching_flag
            side.put(0, 15);                               // three table_select
            side.put(0, 4);                                // region0_count
            side.put(0, 3);                                // region1_count
            side.put(0, 1);                                // preflag
            side.put(0, 1);                                // scalefac_scale
            side.put(1, 1);                                // count1table_select: table B
        }
        BitWriter data{mp3, frame + 4 + 17};
        for (int i = 0; i < 2; ++i) {
            const int line = lines[g + static_cast<size_t>(i)];
            if (line < 0) continue;
            for (int q = 0; q <= line / 4; ++q) {
                // Table B codes a quadruple v w x y as its four bits inverted.
                const uint32_t bits = q == line / 4 ? 8u >> (line % 4) : 0u;
                data.put(~bits & 0xF, 4);
            }
            data.put(static_cast<uint32_t>(g / 2) & 1, 1); // sign: alternates per frame
        }
    }
    FILE* f = create_fresh(path);
    if (!f) return -1;
    size_t written = fwrite(mp3.data(), 1, mp3.size(), f);
    return fclose(f) == 0 && written == mp3.size() ? 0 : -1;
}

// ---- movie --------------------------------------------------------------------

std::vector<uint8_t> jpeg_frame(int width, int height, int n, int frames) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    // A ball crossing a sky that darkens from day to dusk.
    const float t = static_cast<float>(n) / static_cast<float>(frames - 1);
    const float bx = 30 + t * static_cast<float>(width - 60);
    const float by = static_cast<float>(height) * (0.75f - 0.5f * std::sin(t * 3.14159265f));
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const float v = static_cast<float>(y) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
            Rgb px = mix({0.35f, 0.6f, 0.95f}, {0.25f, 0.1f, 0.35f}, t);
            px = mix(px, {0.95f, 0.75f, 0.5f}, v * v * 0.6f);
            if (y > height * 7 / 8) px = {0.2f, 0.45f, 0.2f};
            const float dx = static_cast<float>(x) - bx, dy = static_cast<float>(y) - by;
            if (dx * dx + dy * dy < 400) px = {1.0f, 0.85f, 0.2f};
            row[static_cast<size_t>(x) * 3] = static_cast<JSAMPLE>(clamp01(px.r) * 255.0f);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<JSAMPLE>(clamp01(px.g) * 255.0f);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(clamp01(px.b) * 255.0f);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    free(buf);
    return out;
}

// Three seconds of motion JPEG at 10 frames a second, 320x240, in an AVI file.
int write_movie(const std::string& path) {
    constexpr int W = 320, H = 240, FPS = 10, FRAMES = 30;
    std::vector<std::vector<uint8_t>> frames;
    uint32_t largest = 0;
    for (int n = 0; n < FRAMES; ++n) {
        frames.push_back(jpeg_frame(W, H, n, FRAMES));
        largest = std::max(largest, static_cast<uint32_t>(frames.back().size()));
    }
    std::vector<uint8_t> movi;
    put_tag(movi, "movi");
    std::vector<uint8_t> idx;
    for (const auto& fr : frames) {
        put_tag(idx, "00dc");
        put_u32(idx, 0x10); // a key frame
        put_u32(idx, static_cast<uint32_t>(movi.size()));
        put_u32(idx, static_cast<uint32_t>(fr.size()));
        put_tag(movi, "00dc");
        put_u32(movi, static_cast<uint32_t>(fr.size()));
        movi.insert(movi.end(), fr.begin(), fr.end());
        if (fr.size() % 2) movi.push_back(0);
    }
    std::vector<uint8_t> strl;
    put_tag(strl, "strl");
    put_tag(strl, "strh");
    put_u32(strl, 56);
    put_tag(strl, "vids");
    put_tag(strl, "MJPG");
    put_u32(strl, 0);      // flags
    put_u32(strl, 0);      // priority and language
    put_u32(strl, 0);      // initial frames
    put_u32(strl, 1);      // scale
    put_u32(strl, FPS);    // rate: FPS / scale frames a second
    put_u32(strl, 0);      // start
    put_u32(strl, FRAMES); // length
    put_u32(strl, largest);
    put_u32(strl, 0xFFFFFFFF); // quality: default
    put_u32(strl, 0);          // sample size
    put_u16(strl, 0);
    put_u16(strl, 0);
    put_u16(strl, W);
    put_u16(strl, H);
    put_tag(strl, "strf");
    put_u32(strl, 40);
    put_u32(strl, 40);
    put_u32(strl, W);
    put_u32(strl, H);
    put_u16(strl, 1);
    put_u16(strl, 24);
    put_tag(strl, "MJPG");
    put_u32(strl, W * H * 3);
    for (int i = 0; i < 4; ++i) put_u32(strl, 0);

    std::vector<uint8_t> hdrl;
    put_tag(hdrl, "hdrl");
    put_tag(hdrl, "avih");
    put_u32(hdrl, 56);
    put_u32(hdrl, 1000000 / FPS); // microseconds a frame
    put_u32(hdrl, largest * FPS);
    put_u32(hdrl, 0);
    put_u32(hdrl, 0x10); // has an index
    put_u32(hdrl, FRAMES);
    put_u32(hdrl, 0);
    put_u32(hdrl, 1); // streams
    put_u32(hdrl, largest);
    put_u32(hdrl, W);
    put_u32(hdrl, H);
    for (int i = 0; i < 4; ++i) put_u32(hdrl, 0);
    put_tag(hdrl, "LIST");
    put_u32(hdrl, static_cast<uint32_t>(strl.size()));
    hdrl.insert(hdrl.end(), strl.begin(), strl.end());

    std::vector<uint8_t> avi;
    put_tag(avi, "RIFF");
    put_u32(avi, 0); // filled in below
    put_tag(avi, "AVI ");
    put_tag(avi, "LIST");
    put_u32(avi, static_cast<uint32_t>(hdrl.size()));
    avi.insert(avi.end(), hdrl.begin(), hdrl.end());
    put_tag(avi, "LIST");
    put_u32(avi, static_cast<uint32_t>(movi.size()));
    avi.insert(avi.end(), movi.begin(), movi.end());
    put_tag(avi, "idx1");
    put_u32(avi, static_cast<uint32_t>(idx.size()));
    avi.insert(avi.end(), idx.begin(), idx.end());
    const uint32_t riff = static_cast<uint32_t>(avi.size() - 8);
    for (int i = 0; i < 4; ++i)
        avi[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    FILE* f = create_fresh(path);
    if (!f) return -1;
    size_t written = fwrite(avi.data(), 1, avi.size(), f);
    return fclose(f) == 0 && written == avi.size() ? 0 : -1;
}

int write_script(const std::string& path) {
    std::string s = "# Orvela demo slideshow.\n"
                    "# One item a line: the file name, then options after commas; an item\n"
                    "# without an option takes the one set in the main menu's defaults.\n"
                    "# Background music plays on under the pictures; the movie holds the show.\n"
                    "music.mp3\n";
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        s += picture_name(i) + ".jpg" + SCRIPT_OPTIONS[i] + "\n";
        if (i == MOVIE_AFTER) s += "movie.avi\n";
    }
    FILE* f = create_fresh(path);
    if (!f) return -1;
    size_t written = fwrite(s.data(), 1, s.size(), f);
    return fclose(f) == 0 && written == s.size() ? 0 : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: democontent ROOT\n");
        return 2;
    }
    std::string root = argv[1];
    std::string data = root + "/orvela", sounds = root + "/etc/ovos";
    if (make_dirs(data) != 0 || make_dirs(sounds) != 0) {
        fprintf(stderr, "democontent: cannot create %s: %s\n", data.c_str(), strerror(errno));
        return 1;
    }
    for (int i = 0; i < PICTURE_COUNT; ++i) {
        std::string path = data + "/" + picture_name(i) + ".jpg";
        if (write_picture(path, i) != 0) {
            fprintf(stderr, "democontent: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // Two pictures carry a spoken-comment file beside them; chimes stand in.
    if (write_chime(sounds + "/start.wav", CHIME) != 0 ||
        write_chime(data + "/" + picture_name(0) + ".WAV", CHIME) != 0 ||
        write_chime(data + "/" + picture_name(COMMENTED) + ".WAV", COMMENT) != 0 ||
        write_music(data + "/music.mp3") != 0 || write_movie(data + "/movie.avi") != 0 ||
        write_script(data + "/script.txt") != 0) {
        fprintf(stderr, "democontent: cannot write the sounds, music, movie or script\n");
        return 1;
    }
    return 0;
}
