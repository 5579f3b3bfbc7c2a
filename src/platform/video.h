// Video memory: the surface the program draws into, whatever backs it.
//
// One backend is chosen at start-up from ORVELA_VIDEO:
//   unset              found by probing, in this order: "devmem" when /proc/pci names the
//                      frame's graphics chip, "fbdev" when /dev/fb0 opens, "x11"; the
//                      choice goes to standard error once, as "orvela: video: ..."
//   "devmem"           the physical video memory mapped from /dev/mem (size from X)
//   "fbdev"            /dev/fb0 (size and depth from the frame buffer)
//   "x11"              a client-side image of the X root window, copied to the screen by a
//                      refresher thread (MIT-SHM when the server has it)
//   "memory:WxHxD"     a plain buffer, for unit tests
// Drawing code calls video_touch for the rows it changed; only the x11 backend cares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

// ---- records ---------------------------------------------------------------

enum VideoBackend { VIDEO_NONE, VIDEO_DEVMEM, VIDEO_FBDEV, VIDEO_X11 };

struct VideoSurface {
    void* pixels = nullptr; // width * height pixels, lines width pixels apart
    int width = 0;          // as the display reports it, before any correction
    int height = 0;
    unsigned depth = 0; // bits; 16 is RGB565, everything else 0x00RRGGBB words
};

// The picture decoder's memory, a property of the machine behind the backend: the
// original board (devmem) has 1 MiB to spare, which holds any baseline picture but only
// small progressive ones; every other machine affords a 24-megapixel progressive
// picture, whose coefficients the decoder keeps whole (6000 x 4000 at full chroma: 137 MiB).
constexpr size_t VIDEO_DECODER_MEMORY_BOARD = 0x100000;
constexpr size_t VIDEO_DECODER_MEMORY_LARGE = 160 * 0x100000;

// ---- operations --------------------------------------------------------------

// Maps physical memory (the video registers); nullptr when it cannot.
void* phys_map(uint64_t phys, size_t len);
// Opens the backend named by ORVELA_VIDEO. devmem maps phys/len. 0, or -1 with a short
// reason in *why.
int video_open(uint64_t phys, size_t len, VideoSurface* out, const char** why);
// Decoder memory of the backend ORVELA_VIDEO names, or without it of the one video_open
// chose (the board's until it chose).
size_t video_decoder_memory();
// video_open's choice without ORVELA_VIDEO: the board's own chip or another machine's screen.
void video_decoder_memory_follow(bool board);
// True when /proc/pci lists a VGA controller: a kernel of the frame's own generation
// (later kernels dropped the file), so the graphics chip is the frame's.
bool frame_chip_listed();
// The probe's one line about its choice, with why the earlier backends were passed over.
const char* video_probe_note(VideoBackend chosen, const char* devmem_why, const char* fbdev_why,
                             char* out, size_t size);
// Rows y .. y+h-1 changed. Cheap enough to call once per drawing operation.
void video_touch(int y, int h);
// The rows touched so far go to the screen now, without the refresher's wait for the rest
// of a burst: the first frame of a transition. Returns at once (x11 only).
void video_show_now();
// How long the x11 refresher lets a burst of drawing run on before it copies the rows
// (8 ms); tests make it long to see what video_show_now does alone.
void video_batch_ms(int ms);
// The display's backlight as the screen shows it: with ORVELA_X11_BACKLIGHT=1 (the
// simulator) the x11 backend shows black while off and the image again once on; every
// other backend has no backlight of its own here and ignores it.
void video_power(bool on);
// Blocks until everything touched so far is on screen (x11 only; tests use it).
void video_settle();
// Closes an open backend (tests that reopen one); the program never calls it.
void video_close();

// ---- the X pointer and display facts ---------------------------------------

// Size and depth of the default screen of DISPLAY; 0 or -1.
int x_screen_info(int* width, int* height, unsigned* depth);

} // namespace platform
