#include "platform/x11.h"

#include <mutex>

#include "platform/video.h"
#include "platform/xdisplay.h"

namespace platform {

struct XConn {
    Display* dpy;
};

void x_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

Display* x_open() {
    x_init_once();
    return XOpenDisplay(nullptr);
}

XConn* x_connect() {
    Display* d = x_open();
    if (!d) return nullptr;
    return new XConn{d}; // lives as long as the thread that asked for it
}

void x_pointer_move(XConn* c, int dx, int dy) {
    if (c) XWarpPointer(c->dpy, None, None, 0, 0, 0, 0, dx, dy);
}

void x_flush(XConn* c) {
    if (c) XFlush(c->dpy);
}

void x_sync(XConn* c) {
    if (c) XSync(c->dpy, False);
}

void x_sync_discard() {
    Display* d = x_open();
    if (!d) return;
    XSync(d, True);
    XCloseDisplay(d);
}

int x_screen_info(int* width, int* height, unsigned* depth) {
    // One short-lived connection: the program needs only the size and depth.
    Display* d = x_open();
    if (!d) return -1;
    XSync(d, False);
    int s = DefaultScreen(d);
    *width = DisplayWidth(d, s);
    *height = DisplayHeight(d, s);
    *depth = static_cast<unsigned>(DefaultDepth(d, s));
    XCloseDisplay(d);
    return 0;
}

} // namespace platform
