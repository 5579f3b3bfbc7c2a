// Video backends. The x11 one is the simulator's screen: the program draws into a
// client-side image of the root window, drawing marks the rows it changed, and a
// refresher thread sleeps until something is marked (or the server asks for a repaint),
// lets the drawing run on for a few milliseconds, and copies just the changed rows. A
// still screen therefore costs nothing: the thread is blocked in poll.
#include "platform/video.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/runner.h"
#include "platform/x11.h"
#include "text/buffer.h"

namespace platform {

namespace {

// Drawing usually comes in bursts: copy once per burst, unless asked to show at once.
std::atomic<int> g_batch_ms{8};

// Shared by the threads that draw and the one refresher. Once open_x11 has started the refresher,
// it alone uses dpy, gc and image for X calls until video_close has joined it; the other functions
// only set atomics and write wake_fd.
struct X11Video {
    Display* dpy = nullptr;
    Window root = 0;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool use_shm = false;
    GC gc = nullptr;
    int width = 0, height = 0;
    int wake_fd = -1;
    std::unique_ptr<std::atomic<uint8_t>[]> dirty; // one flag per row
    // True from the first touch until the refresher starts a pass, so a burst of touches needs one
    // wake.
    std::atomic<bool> pending{false};
    std::atomic<bool> urgent{false}; // video_show_now: no waiting for the burst to end
    std::atomic<bool> stop{false};
    bool backlight = false; // ORVELA_X11_BACKLIGHT: the screen shows black while dark
    std::atomic<bool> dark{false};
    std::thread refresher;
    // video_settle: generations of touches made and touches shown.
    std::mutex settle_lock;
    std::condition_variable settled;
    std::atomic<uint64_t> touched{0};
    uint64_t shown = 0;
};

// Null unless the x11 backend is open; video_touch, video_show_now, video_power and video_settle
// then return at once.
X11Video* g_x11 = nullptr;
// The buffer of open_memory, owned here and freed by the next open_memory or by video_close.
void* g_memory = nullptr;

// Xlib's default error handler ends the process, so a refused XShmAttach is only noted here, for
// open_x11 to test.
bool shm_error = false;
int on_shm_error(Display*, XErrorEvent*) {
    shm_error = true;
    return 0;
}

// Copies h whole rows from the image to the same place in the root window. The shared-memory
// request asks for no completion event; the XSync after a pass does the waiting.
void put_rows(X11Video* v, int y, int h) {
    if (v->use_shm)
        XShmPutImage(v->dpy, v->root, v->gc, v->image, 0, y, 0, y, v->width, h, False);
    else
        XPutImage(v->dpy, v->root, v->gc, v->image, 0, y, 0, y, v->width, h);
}

// One read sets the eventfd's counter back to 0, however many writes came before. The descriptor
// is non-blocking, so a call with nothing signalled returns at once.
void drain_wake(X11Video* v) {
    uint64_t n;
    if (read(v->wake_fd, &n, sizeof n) < 0) { /* nothing was signalled */
    }
}

// Lets a burst of drawing run on for the batch time, or until video_show_now asks.
void burst_wait(X11Video* v) {
    using Clock = std::chrono::steady_clock;
    // The end is fixed on entry, so steady drawing cannot put the copy off: with 8 ms, rows go out
    // about 8 ms after the burst was noticed.
    const auto end = Clock::now() + std::chrono::milliseconds(g_batch_ms.load());
    pollfd fd = {v->wake_fd, POLLIN, 0};
    while (!v->urgent.load() && !v->stop.load()) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // ppoll takes seconds and nanoseconds apart: 7.5 ms left becomes {0, 7500000}, and 1.5 s
        // becomes {1, 500000000}.
        timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // A wake only sends the loop back to its tests. It ends the wait if urgent or stop was
        // set; otherwise the time still left is waited out.
        if (ppoll(&fd, 1, &ts, nullptr) > 0) drain_wake(v);
    }
}

// One pass per turn: sleep, turn Expose events into row marks, wait for the burst to end, copy the
// marked rows, then publish the generation shown.
void refresher_main(X11Video* v) {
    pollfd fds[2] = {{ConnectionNumber(v->dpy), POLLIN, 0}, {v->wake_fd, POLLIN, 0}};
    while (!v->stop.load()) {
        // Events already read into Xlib's queue would not wake poll.
        if (XPending(v->dpy) == 0 && poll(fds, 2, -1) < 0 && errno != EINTR) break;
        while (XPending(v->dpy) > 0) {
            XEvent ev;
            XNextEvent(v->dpy, &ev);
            if (ev.type == Expose) {
                // An Expose of y 100 and height 20 marks rows 100 to 119. The range is clipped
                // because it indexes dirty.
                int y0 = ev.xexpose.y, y1 = ev.xexpose.y + ev.xexpose.height;
                if (y0 < 0) y0 = 0;
                if (y1 > v->height) y1 = v->height;
                for (int y = y0; y < y1; ++y) v->dirty[y].store(1, std::memory_order_relaxed);
                v->pending.store(true);
            }
        }
        // When queued events made the loop skip poll, revents is still that of an earlier poll; a
        // needless drain does no harm.
        if (fds[1].revents & POLLIN) drain_wake(v);
        if (!v->pending.load()) continue;
        burst_wait(v);
        v->urgent.store(false);
        // Read before the rows are scanned: video_touch marks its rows before it counts, so a
        // touch included in gen has its marks in place by now. Read after the scan, gen could
        // include rows already passed over.
        uint64_t gen = v->touched.load();
        // Cleared before the scan, so that a touch arriving during it sets pending again and wakes
        // the thread for another pass.
        v->pending.store(false);
        for (int y = 0; y < v->height;) {
            // The mark is taken before the row is copied; a row drawn again during the copy is
            // marked anew and goes out in the next pass.
            if (!v->dirty[y].exchange(0, std::memory_order_relaxed)) {
                ++y;
                continue;
            }
            // Neighbouring rows are joined into one request: marks on 10, 11, 12 and 40 give a
            // copy of 3 rows from 10 and one of 1 row from 40.
            int start = y++;
            while (y < v->height && v->dirty[y].exchange(0, std::memory_order_relaxed)) ++y;
            if (v->dark.load())
                XFillRectangle(v->dpy, v->root, v->gc, 0, start, static_cast<unsigned>(v->width),
                               static_cast<unsigned>(y - start));
            else
                put_rows(v, start, y - start);
        }
        XSync(v->dpy, False); // the server has the rows before settle says so
        {
            // shown changes under the lock so that video_settle cannot test the old value and then
            // sleep through the notification.
            std::lock_guard lock(v->settle_lock);
            v->shown = gen;
        }
        v->settled.notify_all();
    }
}

// Fills out and starts the refresher only when everything else is ready. On failure the display is
// closed, *why says what went wrong and g_x11 is untouched.
int open_x11(VideoSurface* out, const char** why) {
    Display* dpy = x_open();
    if (!dpy) {
        *why = "cannot open the X display named by DISPLAY";
        return -1;
    }
    auto v = std::make_unique<X11Video>();
    v->dpy = dpy;
    int scr = DefaultScreen(dpy);
    v->root = RootWindow(dpy, scr);
    v->width = DisplayWidth(dpy, scr);
    v->height = DisplayHeight(dpy, scr);
    unsigned depth = static_cast<unsigned>(DefaultDepth(dpy, scr));
    Visual* visual = DefaultVisual(dpy, scr);
    // Bytes per pixel, not bits: depth 24 takes 4, so a screen 800 wide has a stride of 3200.
    int bpp = depth == 16 || depth == 15 ? 2 : depth == 8 ? 1 : 4;
    size_t stride = static_cast<size_t>(v->width) * bpp;

    if (XShmQueryExtension(dpy)) {
        XImage* img =
            XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &v->shm, v->width, v->height);
        // Our pixel layout has lines exactly width pixels apart.
        if (img && static_cast<size_t>(img->bytes_per_line) == stride) {
            v->shm.shmid = shmget(IPC_PRIVATE, stride * v->height, IPC_CREAT | 0600);
            if (v->shm.shmid >= 0) {
                v->shm.shmaddr = img->data = static_cast<char*>(shmat(v->shm.shmid, nullptr, 0));
                v->shm.readOnly = False;
                shm_error = false;
                XErrorHandler old = XSetErrorHandler(on_shm_error);
                // XShmAttach only queues the request. The XSync makes the server answer while
                // on_shm_error is still installed, so a refusal shows in shm_error before it is
                // tested.
                bool attached = img->data != reinterpret_cast<char*>(-1) &&
                                XShmAttach(dpy, &v->shm) && (XSync(dpy, False), !shm_error);
                XSetErrorHandler(old);
                shmctl(v->shm.shmid, IPC_RMID, nullptr); // freed once both sides detach
                if (attached) {
                    v->image = img;
                    v->use_shm = true;
                } else if (img->data != reinterpret_cast<char*>(-1)) {
                    shmdt(img->data);
                }
            }
        }
        if (!v->use_shm && img) {
            // data may still point at a segment that was never attached or is already detached, so
            // it is cleared before the image goes.
            img->data = nullptr;
            XDestroyImage(img);
        }
    }
    if (!v->image) {
        // No MIT-SHM (a remote server, or one without the extension): plain XPutImage.
        char* data = static_cast<char*>(calloc(stride, v->height));
        v->image = XCreateImage(dpy, visual, depth, ZPixmap, 0, data, v->width, v->height, bpp * 8,
                                static_cast<int>(stride));
        if (!v->image) {
            free(data);
            XCloseDisplay(dpy);
            *why = "cannot create an image of the X screen";
            return -1;
        }
    }
    memset(v->image->data, 0, stride * v->height);
    v->gc = XCreateGC(dpy, v->root, 0, nullptr);
    XSetForeground(dpy, v->gc, BlackPixel(dpy, scr)); // the dark screen; images ignore it
    const char* backlight = getenv("ORVELA_X11_BACKLIGHT");
    v->backlight = backlight && strcmp(backlight, "1") == 0;
    XSelectInput(dpy, v->root, ExposureMask);
    v->dirty = std::make_unique<std::atomic<uint8_t>[]>(v->height);
    v->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XSync(dpy, False);

    out->pixels = v->image->data;
    out->width = v->width;
    out->height = v->height;
    out->depth = depth;
    // From here g_x11 owns the state and video_close deletes it. The thread starts last, since it
    // uses the dirty rows, wake_fd, gc and image straight away.
    g_x11 = v.release();
    g_x11->refresher = std::thread(refresher_main, g_x11);
    return 0;
}

// The mapping carries no geometry, so size and depth come from the X display. That is asked first,
// so a failure there leaves nothing mapped.
int open_devmem(uint64_t phys, size_t len, VideoSurface* out, const char** why) {
    int w, h;
    unsigned d;
    if (x_screen_info(&w, &h, &d) != 0) {
        *why = "cannot open the X display named by DISPLAY";
        return -1;
    }
    void* mem = phys_map(phys, len);
    if (!mem) {
        *why = "cannot map video memory from /dev/mem";
        return -1;
    }
    out->pixels = mem;
    out->width = w;
    out->height = h;
    out->depth = d;
    return 0;
}

int open_fbdev(VideoSurface* out, const char** why) {
    Fd fd(file_open("/dev/fb0", OPEN_READ | OPEN_WRITE));
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (!fd.ok() || ioctl(fd.get(), FBIOGET_VSCREENINFO, &var) != 0 ||
        ioctl(fd.get(), FBIOGET_FSCREENINFO, &fix) != 0) {
        *why = "cannot open /dev/fb0";
        return -1;
    }
    // Lines must follow each other without a gap: 800 pixels of 16 bits need a line_length of
    // exactly 1600.
    unsigned bpp = var.bits_per_pixel / 8;
    if (fix.line_length != var.xres * bpp) {
        *why = "/dev/fb0 has padded lines";
        return -1;
    }
    // The mapping stays valid after the descriptor is closed.
    void* mem = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mem == MAP_FAILED) {
        *why = "cannot map /dev/fb0";
        return -1;
    }
    out->pixels = mem;
    out->width = static_cast<int>(var.xres);
    out->height = static_cast<int>(var.yres);
    out->depth = var.bits_per_pixel == 16 ? 16 : 24;
    return 0;
}

int open_memory(const char* req, VideoSurface* out, const char** why) {
    int w = 0, h = 0;
    unsigned d = 0;
    char tail;
    // The %c catches trailing text: "800x600x16" converts 3 items and passes, "800x600x16a"
    // converts 4 and is refused. The 8192 limit also keeps the size computed below small.
    if (sscanf(req, "%dx%dx%u%c", &w, &h, &d, &tail) != 3 || w <= 0 || h <= 0 || w > 8192 ||
        h > 8192) {
        *why = "ORVELA_VIDEO=memory needs WIDTHxHEIGHTxDEPTH";
        return -1;
    }
    size_t bpp = d == 16 || d == 15 ? 2 : d == 8 ? 1 : 4;
    // A second open frees the first one's pixels, so no earlier surface may be used after it.
    free(g_memory);
    g_memory = calloc(static_cast<size_t>(w) * h, bpp);
    if (!g_memory) {
        *why = "out of memory for the screen";
        return -1;
    }
    out->pixels = g_memory;
    out->width = w;
    out->height = h;
    out->depth = d;
    return 0;
}

} // namespace

// phys must be a multiple of the page size, or mmap fails and the result is null. A successful
// mapping belongs to the caller.
void* phys_map(uint64_t phys, size_t len) {
    Fd fd(file_open("/dev/mem", OPEN_READ | OPEN_WRITE));
    if (!fd.ok()) return nullptr;
    void* p =
        mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), static_cast<off_t>(phys));
    return p == MAP_FAILED ? nullptr : p;
}

const char* video_probe_note(VideoBackend chosen, const char* devmem_why, const char* fbdev_why,
                             char* out, size_t size) {
    switch (chosen) {
    case VIDEO_DEVMEM:
        text::buf_copy(out, size, "video: devmem (the frame's graphics chip)");
        break;
    case VIDEO_FBDEV:
        text::buf_format(out, size, "video: fbdev (%s)", devmem_why);
        break;
    case VIDEO_X11:
        text::buf_format(out, size, "video: x11 (%s; %s)", devmem_why, fbdev_why);
        break;
    default:
        text::buf_copy(out, size, "video: none");
        break;
    }
    return out;
}

bool frame_chip_listed() {
    // Only the frame's own kernel still has /proc/pci; a VGA line there is its chip.
    static char text[8192];
    // The text is not terminated; the view below takes its length from n. A missing or empty file
    // counts as no chip.
    long n = file_read("/proc/pci", text, sizeof text - 1);
    if (n <= 0) return false;
    return std::string_view(text, static_cast<size_t>(n)).find("VGA") != std::string_view::npos;
}

namespace {

// Without ORVELA_VIDEO: the frame's own graphics chip, then /dev/fb0, then the X screen.
// The choice is reported once, with why the earlier ones were passed over.
int video_probe(uint64_t phys, size_t len, VideoSurface* out, const char** why) {
    // This reason stands when no chip is listed, because open_devmem is then not called; when it
    // is called and fails, it puts its own reason here.
    const char* devmem_why = "no graphics chip in /proc/pci";
    const char* fbdev_why = "";
    const char* x11_why = "";
    VideoBackend chosen = VIDEO_NONE;
    if (frame_chip_listed() && open_devmem(phys, len, out, &devmem_why) == 0)
        chosen = VIDEO_DEVMEM;
    else if (open_fbdev(out, &fbdev_why) == 0)
        chosen = VIDEO_FBDEV;
    else if (open_x11(out, &x11_why) == 0)
        chosen = VIDEO_X11;
    if (chosen == VIDEO_NONE) {
        *why = "no video: no graphics chip in /proc/pci, no usable /dev/fb0, no X display";
        return -1;
    }
    video_decoder_memory_follow(chosen == VIDEO_DEVMEM);
    char note[256];
    report_fatal(video_probe_note(chosen, devmem_why, fbdev_why, note, sizeof note));
    return 0;
}

} // namespace

// An unset or empty ORVELA_VIDEO probes. A named backend is the only one tried: if it fails, the
// call fails. why may be null.
int video_open(uint64_t phys, size_t len, VideoSurface* out, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    *out = VideoSurface{};
    const char* v = getenv("ORVELA_VIDEO");
    if (!v || !*v) return video_probe(phys, len, out, why);
    if (!strcmp(v, "devmem")) return open_devmem(phys, len, out, why);
    if (!strcmp(v, "fbdev")) return open_fbdev(out, why);
    if (!strcmp(v, "x11")) return open_x11(out, why);
    // Skips the 7 characters of the prefix: "memory:800x600x16" hands on "800x600x16".
    if (!strncmp(v, "memory:", 7)) return open_memory(v + 7, out, why);
    *why = "unknown ORVELA_VIDEO (devmem, fbdev, x11 or memory:WxHxD)";
    return -1;
}

void video_touch(int y, int h) {
    X11Video* v = g_x11;
    if (!v) return;
    // Rows above the screen are cut from the height: y -3 with h 10 becomes y 0 with h 7. At the
    // bottom, y 595 with h 10 on 600 rows leaves 5.
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (y + h > v->height) h = v->height - y;
    if (h <= 0) return;
    // The order matters: marks first, then the count, then pending. The refresher relies on
    // finding the marks of any touch it has counted.
    for (int i = y; i < y + h; ++i) v->dirty[i].store(1, std::memory_order_relaxed);
    v->touched.fetch_add(1);
    // Only the touch that turns pending on pays for a system call; the rest of the burst finds it
    // set.
    if (!v->pending.exchange(true)) {
        uint64_t one = 1;
        if (write(v->wake_fd, &one, sizeof one) < 0) { /* already signalled */
        }
    }
}

void video_show_now() {
    X11Video* v = g_x11;
    if (!v) return;
    // Set before the wake, so burst_wait sees it when the write ends its ppoll. The call does not
    // wait for the copy; video_settle does that.
    v->urgent.store(true);
    uint64_t one = 1;
    if (write(v->wake_fd, &one, sizeof one) < 0) { /* already signalled */
    }
}

void video_batch_ms(int ms) {
    // Negative values become 0, which makes burst_wait return at once. A burst already being
    // waited for keeps its old end.
    g_batch_ms.store(ms < 0 ? 0 : ms);
}

void video_power(bool on) {
    X11Video* v = g_x11;
    if (!v || !v->backlight || v->dark.load() == !on) return;
    // Set before the touch, so the pass it causes already paints in the new state.
    v->dark.store(!on);
    video_touch(0, v->height); // every row again: black, or the image
}

void video_settle() {
    X11Video* v = g_x11;
    if (!v) return;
    // Taken once, so touches made after this call do not lengthen the wait.
    uint64_t want = v->touched.load();
    std::unique_lock lock(v->settle_lock);
    v->settled.wait(lock, [&] { return v->shown >= want; });
}

void video_close() {
    if (X11Video* v = g_x11) {
        // Later calls find null and do nothing, but a thread already inside one still holds v, so
        // drawing must have ended before video_close is called.
        g_x11 = nullptr;
        v->stop.store(true);
        uint64_t one = 1;
        if (write(v->wake_fd, &one, sizeof one) < 0) { /* thread sees stop anyway */
        }
        // The thread uses the display, image and gc until it ends, so nothing is released before
        // the join.
        v->refresher.join();
        // The program never gets here; the tests that do drop the connection with it.
        if (v->use_shm) {
            XShmDetach(v->dpy, &v->shm);
            shmdt(v->shm.shmaddr);
            v->image->data = nullptr;
        }
        // Without shared memory, data still points at the calloc buffer of open_x11, and this
        // frees it along with the image.
        XDestroyImage(v->image);
        XFreeGC(v->dpy, v->gc);
        XCloseDisplay(v->dpy);
        close(v->wake_fd);
        delete v;
    }
    free(g_memory);
    g_memory = nullptr;
}

} // namespace platform
