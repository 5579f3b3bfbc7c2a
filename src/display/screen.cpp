#include "display/screen.h"

#include <cstdlib>
#include <cstring>

#include "display/font_data.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "platform/screen_power.h"
#include "platform/video.h"

namespace display {

Screen the_screen;
int32_t video_chip = VIDEO_UNKNOWN;
uint64_t video_phys = 0x40800000;
uint32_t video_len = 0x400000;
volatile uint32_t* video_regs = nullptr;

namespace {

// Where each chip keeps its video memory, and whether its registers are mapped.
struct ChipInfo {
    int32_t chip;
    uint64_t phys;
    uint32_t len;
    bool regs;
};
// The lookup goes by chip value, so every value video_detect can set needs a row here; without one
// the address, length and register pointer would keep their previous values.
constexpr ChipInfo CHIPS[] = {
    // chip            video memory  length    registers
    {VIDEO_PROSAVAGE, 0xE0000000, 0x800000, false},
    {VIDEO_CYRIX_5530, 0x40800000, 0x400000, true},
    {VIDEO_UNKNOWN, 0x40800000, 0x400000, false},
};
constexpr uint64_t CYRIX_REGS_PHYS = 0x40000000;
constexpr size_t CYRIX_REGS_LEN = 0x800000;

// Cyrix display controller registers, as 32-bit word offsets into video_regs.
constexpr int DC_UNLOCK = 0x8300 / 4;
constexpr int DC_TIMING_CFG = 0x8308 / 4;
constexpr uint32_t DC_UNLOCK_CODE = 0x4758;
constexpr uint32_t DC_SYNC_AND_BLANK = 0x0E; // horizontal sync, vertical sync, blank enable

bool contains(std::string_view line, std::string_view word) {
    return line.find(word) != std::string_view::npos;
}

// Reads a text file line by line, each line cut to 511 characters, calling fn(line).
template <typename Fn>
void for_each_line(const char* path, Fn&& fn) {
    // A file that cannot be opened yields no lines, so in video_detect the chip stays
    // VIDEO_UNKNOWN.
    platform::Fd fd(platform::file_open(path, platform::OPEN_READ));
    if (!fd.ok()) return;
    char line[512];
    size_t len = 0;
    char buf[4096];
    for (;;) {
        long n = platform::fd_read(fd.get(), buf, sizeof buf);
        // End of file and a read error both end the loop; text gathered so far is still delivered
        // below.
        if (n <= 0) break;
        for (long i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                fn(std::string_view(line, len));
                len = 0;
            } else if (len < sizeof line - 1) {
                // Once 511 characters are held the rest of the line is dropped, up to its newline.
                // The view handed to fn points into this reused buffer, so fn must not keep it.
                line[len++] = buf[i];
            }
        }
    }
    // Delivers a last line that has no newline at its end.
    if (len) fn(std::string_view(line, len));
}

} // namespace

void video_detect() {
    video_chip = VIDEO_UNKNOWN;
    for_each_line("/proc/pci", [](std::string_view line) {
        if (!contains(line, "VGA")) return;
        if (contains(line, "VT8603") && contains(line, "ProSavage PN133"))
            video_chip = VIDEO_PROSAVAGE;
        if (contains(line, "Cyrix") && contains(line, "5530")) video_chip = VIDEO_CYRIX_5530;
    });
    for (const ChipInfo& c : CHIPS) {
        if (c.chip != video_chip) continue;
        video_phys = c.phys;
        video_len = c.len;
        video_regs = c.regs ? static_cast<volatile uint32_t*>(
                                  platform::phys_map(CYRIX_REGS_PHYS, CYRIX_REGS_LEN))
                            : nullptr;
    }
}

int screen_open(Screen* s, const char** why) {
    platform::VideoSurface surf;
    const char* reason = nullptr;
    if (platform::video_open(video_phys, video_len, &surf, &reason) != 0) {
        if (why) *why = reason;
        return -1;
    }
    s->video_mem = surf.pixels;
    s->width = surf.width;
    s->height = surf.height;
    // Some panels report one line more than they show.
    switch (s->height) {
    case 1025:
        s->height = 1024;
        break;
    case 769:
        s->height = 768;
        break;
    case 601:
        s->height = 600;
        break;
    case 481:
        s->height = 480;
        break;
    default:
        break;
    }
    s->depth = surf.depth;
    // Only 16-bit and 32-bit pixel code exists; anything else would be drawn with the
    // wrong pixel size, so such a screen is refused instead of overrun.
    switch (s->depth) {
    case 16:
        s->bytes_per_pixel = 2;
        break;
    case 24:
    case 32:
        s->bytes_per_pixel = 4;
        break;
    default:
        if (why) *why = "the X screen's depth is not 16, 24 or 32 bits";
        return -1;
    }
    s->line_pixels = s->width;
    if (!s->back_buf) {
        s->back_buf = calloc(static_cast<size_t>(s->width) * s->height, s->bytes_per_pixel);
        if (!s->back_buf) {
            if (why) *why = "out of memory for the back buffer";
            return -1;
        }
    }
    s->font_widths = font_widths_table;
    s->font_bits = font_strip;
    s->font_first = 0x20;
    s->font_strip_width = 1792;
    s->font_height = 32;
    text_reset(s);
    s->display_on = 1;
    // A program before this one may have left the screens dark (it ended in the night).
    platform::screen_power(platform::SCREEN_ON, 0);
    return 0;
}

void back_clear(Screen* s) {
    memset(s->back_buf, 0,
           static_cast<size_t>(s->line_pixels) * s->height *
               static_cast<size_t>(s->bytes_per_pixel));
}

void pointer_hide() {
    // xsetroot takes a cursor bitmap and a mask bitmap; one file serves as both.
    platform::run("/usr/X11R6/bin/xsetroot",
                  {"/usr/X11R6/bin/xsetroot", "-cursor", "/etc/blank.xpm", "/etc/blank.xpm"});
}

void pointer_arrow() {
    platform::run("/usr/X11R6/bin/xsetroot", {"/usr/X11R6/bin/xsetroot", "-cursor_name", "arrow"});
}

namespace {

// What the real screens were last set to: the player lights the display for every item,
// and a monitor's power or a backlight changes only when the level does.
int g_screens = platform::SCREEN_ON;
int g_screens_percent = 0;

void screens_to(int level, int percent) {
    if (level == g_screens && (level != platform::SCREEN_DIM || percent == g_screens_percent))
        return;
    g_screens = level;
    g_screens_percent = percent;
    platform::screen_power(static_cast<platform::ScreenPower>(level), percent);
}

// The frame's own controller and the simulator's panel: on or off, nothing between.
void panel_power(bool on) {
    if (video_chip == VIDEO_CYRIX_5530 && video_regs) {
        volatile uint32_t* r = video_regs;
        r[DC_UNLOCK] = DC_UNLOCK_CODE;
        uint32_t cfg = r[DC_TIMING_CFG];
        r[DC_TIMING_CFG] = on ? (cfg | DC_SYNC_AND_BLANK) : (cfg & ~DC_SYNC_AND_BLANK);
    }
    platform::video_power(on);
}

} // namespace

void display_power(Screen* s, int on) {
    panel_power(on != 0);
    screens_to(on ? platform::SCREEN_ON : platform::SCREEN_OFF, 0);
    s->display_on = on ? 1 : 0;
    s->display_dim = 0;
}

void display_dim(Screen* s, int percent) {
    // Straight to the dim level: lit at full first would flash in a dark room.
    panel_power(true);
    screens_to(platform::SCREEN_DIM, percent);
    s->display_on = 1;
    s->display_dim = 1;
}

} // namespace display
