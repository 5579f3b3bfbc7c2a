// democontent: fills a frame root with something to show.
//
//   democontent ROOT
//
// Writes ROOT/orvela/ with a dozen procedurally drawn JPEG pictures (landscape, portrait
// and square, from 320x240 up to 4000x3000, each with a big label naming its number and
// size), a slideshow script.txt that plays them with all four transitions and a few
// options, a WAV comment for the first picture, and ROOT/etc/ovos/start.wav, the start
// chime. Everything is generated, so nothing binary is kept in the repository.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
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

int write_picture(const std::string& path, int index) {
    const Picture& p = PICTURES[index];
    FILE* f = fopen(path.c_str(), "wb");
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

// A two-note chime, half a second of 16-bit mono PCM at 22050 Hz: A5 then E6, each struck
// softly and dying away, with a little of the octave above for a bell-like colour.
int write_chime(const std::string& path) {
    constexpr uint32_t RATE = 22050;
    constexpr uint32_t SAMPLES = RATE / 2;
    constexpr float PI = 3.14159265f;
    struct Note {
        float start, freq;
    };
    constexpr Note NOTES[] = {{0.0f, 880.0f}, {0.14f, 1318.5f}};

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
        for (const Note& n : NOTES) {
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
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    size_t written = fwrite(wav.data(), 1, wav.size(), f);
    return fclose(f) == 0 && written == wav.size() ? 0 : -1;
}

int write_script(const std::string& path) {
    std::string s = "# Orvela demo slideshow.\n"
                    "# One item a line: the file name, then options after commas.\n"
                    "# The first line sets the defaults for the items that follow.\n"
                    "setdefault,pause=4,transition=crossfade\n";
    for (int i = 0; i < PICTURE_COUNT; ++i)
        s += picture_name(i) + ".jpg" + SCRIPT_OPTIONS[i] + "\n";
    FILE* f = fopen(path.c_str(), "wb");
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
    // The first picture carries a spoken-comment file beside it; the chime stands in.
    if (write_chime(sounds + "/start.wav") != 0 ||
        write_chime(data + "/" + picture_name(0) + ".WAV") != 0 ||
        write_script(data + "/script.txt") != 0) {
        fprintf(stderr, "democontent: cannot write the sounds or the script\n");
        return 1;
    }
    return 0;
}
