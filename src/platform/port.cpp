// Parallel-port backends: the real device, and the simulator's two wirings.
//
// The simulated keypad follows keys grabbed on the root window of DISPLAY, so a player's
// window never swallows them; detectable auto-repeat makes a held key one press and one
// release, as a held button is. The simulated remote wiring loops the init line back to
// the error line (which is how detection recognises it), reads its variant on the top
// three data lines, and logs every pulse on an output line to /var/log/port.log as
// "LINE LEVEL MILLISECONDS" (the level the line was driven to, and for how long).
#include "platform/port.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/x11.h"
#include "text/buffer.h"

namespace platform {

namespace {

enum { SIM_NONE = 0, SIM_KEYPAD = 1, SIM_REMOTE = 2, SIM_LINES = 3 };

// Keys of the simulated keypad and the register bit each pulls low.
enum Reg { REG_DATA, REG_STATUS, REG_TILT };
struct SimKey {
    KeySym sym;
    Reg reg;
    uint8_t bit;
};
constexpr SimKey SIM_KEYS[] = {
    // key        register    bit
    {XK_Up, REG_DATA, 0x01},         {XK_Down, REG_DATA, 0x02},    {XK_space, REG_DATA, 0x04},
    {XK_Left, REG_STATUS, 0x20},     {XK_Right, REG_STATUS, 0x08}, {XK_Return, REG_STATUS, 0x10},
    {XK_KP_Enter, REG_STATUS, 0x10}, {XK_t, REG_TILT, 0x80},
};
constexpr int SIM_KEY_COUNT = sizeof SIM_KEYS / sizeof SIM_KEYS[0];

struct SimPort {
    int mode = SIM_NONE;
    int variant = 0;
    // keypad
    Display* dpy = nullptr;
    KeyCode codes[SIM_KEY_COUNT] = {};
    uint8_t data_low = 0;   // data bits held low by pressed keys
    uint8_t status_low = 0; // status bits held low
    // Bits that changed since their register was last read (the tilt switch as 0x80).
    uint8_t data_changed = 0;
    uint8_t status_changed = 0;
    bool upright = true;
    // remote
    uint8_t data = 0xFF;
    uint8_t control = 0x04; // init idles high
    bool data_output = false;
    int64_t low_since[8] = {};
    int64_t strobe_since = 0;
    int64_t init_since = 0;
    // lines
    std::atomic<uint8_t> in_data{0xFF}, in_status{0xF8}; // set from a test thread
};

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void log_pulse(const char* line, int level, int64_t since) {
    char buf[64];
    text::buf_format(buf, sizeof buf, "%s %d %lld\n", line, level,
                     static_cast<long long>(now_ms() - since));
    file_mkdirs("/var/log");
    file_append("/var/log/port.log", buf, strlen(buf));
}

int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

void keypad_connect(SimPort* s) {
    s->dpy = x_open();
    if (!s->dpy) return; // no display: a keypad nobody presses
    Window root = DefaultRootWindow(s->dpy);
    Bool supported;
    XkbSetDetectableAutoRepeat(s->dpy, True, &supported);
    // A key another client already grabbed is refused with an error that would otherwise
    // end the program; the simulated button then simply never reads pressed.
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    for (int i = 0; i < SIM_KEY_COUNT; ++i) {
        s->codes[i] = XKeysymToKeycode(s->dpy, SIM_KEYS[i].sym);
        if (s->codes[i])
            XGrabKey(s->dpy, s->codes[i], AnyModifier, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(s->dpy, False);
    XSetErrorHandler(old);
    // Keys already down when the port opens are buttons held from power-on.
    char keymap[32];
    XQueryKeymap(s->dpy, keymap);
    for (int i = 0; i < SIM_KEY_COUNT; ++i) {
        KeyCode c = s->codes[i];
        if (!c || !(keymap[c / 8] & (1 << (c % 8)))) continue;
        const SimKey& k = SIM_KEYS[i];
        if (k.reg == REG_DATA) s->data_low |= k.bit;
        if (k.reg == REG_STATUS) s->status_low |= k.bit;
    }
}

const SimKey* sim_key(const SimPort* s, unsigned keycode) {
    for (int i = 0; i < SIM_KEY_COUNT; ++i)
        if (s->codes[i] && s->codes[i] == keycode) return &SIM_KEYS[i];
    return nullptr;
}

// Brings the held lines up to date with the keyboard, one change of a line per read of its
// register: a key pressed and released, or released and pressed again, between two polls
// still reads as both changes, one poll after the other, as a button does, however late
// the polls come. A change that would overtake one not yet read waits in the queue.
void keypad_pump(SimPort* s) {
    if (!s->dpy) return;
    while (XPending(s->dpy) > 0) {
        XEvent ev;
        XPeekEvent(s->dpy, &ev);
        const SimKey* k =
            ev.type == KeyPress || ev.type == KeyRelease ? sim_key(s, ev.xkey.keycode) : nullptr;
        if (k) {
            const bool down = ev.type == KeyPress;
            const uint8_t bit = k->reg == REG_TILT ? 0x80 : k->bit;
            uint8_t& changed = k->reg == REG_DATA ? s->data_changed : s->status_changed;
            if (changed & bit) return;
            if (k->reg == REG_TILT) {
                if (down) {
                    s->upright = !s->upright;
                    changed |= bit;
                }
            } else {
                uint8_t& low = k->reg == REG_DATA ? s->data_low : s->status_low;
                const uint8_t was = low;
                low = down ? (low | k->bit) : (low & ~k->bit);
                if (low != was) changed |= bit; // not an auto-repeat's press
            }
        }
        XNextEvent(s->dpy, &ev);
    }
}

SimPort* sim(Port* p) {
    return static_cast<SimPort*>(p->state);
}

} // namespace

int port_open(Port* p) {
    *p = Port{};
    const char* mode = getenv("ORVELA_SIM");
    if (mode && *mode) {
        auto* s = new SimPort; // one port for the life of the program
        if (!strcmp(mode, "keypad")) {
            s->mode = SIM_KEYPAD;
            keypad_connect(s);
        } else if (!strncmp(mode, "remote", 6)) {
            s->mode = SIM_REMOTE;
            if (mode[6] == ':') s->variant = atoi(mode + 7) & 7;
        } else if (!strcmp(mode, "lines")) {
            s->mode = SIM_LINES;
        } else {
            delete s;
            errno = EINVAL;
            return -1;
        }
        p->sim = s->mode;
        p->state = s;
        return 0;
    }
    p->fd = file_open("/dev/parport0", OPEN_READ | OPEN_WRITE);
    return p->fd >= 0 ? 0 : -1;
}

void port_close(Port* p) {
    if (SimPort* s = sim(p)) {
        if (s->dpy) XCloseDisplay(s->dpy);
        delete s;
    }
    if (p->fd >= 0) close(p->fd);
    *p = Port{};
}

int port_exclusive(Port* p) {
    if (p->sim) return 0;
    return ioctl(p->fd, PPEXCL) == 0 ? 0 : -1;
}

int port_claim(Port* p) {
    if (p->sim) return 0;
    return ioctl(p->fd, PPCLAIM) == 0 ? 0 : -1;
}

int port_data_dir(Port* p, int input) {
    if (SimPort* s = sim(p)) {
        s->data_output = !input;
        return 0;
    }
    int dir = input;
    return ioctl(p->fd, PPDATADIR, &dir) == 0 ? 0 : -1;
}

int port_read_data(Port* p, uint8_t* v) {
    if (SimPort* s = sim(p)) {
        if (s->mode == SIM_KEYPAD) {
            keypad_pump(s);
            *v = static_cast<uint8_t>(0xFF & ~s->data_low);
            s->data_changed = 0;
        } else if (s->mode == SIM_LINES) {
            *v = s->in_data;
        } else {
            *v = s->data_output ? s->data : static_cast<uint8_t>((s->variant << 5) | 0x1F);
        }
        return 0;
    }
    unsigned char b;
    if (ioctl(p->fd, PPRDATA, &b) != 0) return -1;
    *v = b;
    return 0;
}

int port_write_data(Port* p, uint8_t v) {
    if (SimPort* s = sim(p)) {
        if (!s->data_output) return 0; // inputs: nothing reaches the wire
        int64_t t = now_ms();
        for (int bit = 0; bit < 8; ++bit) {
            uint8_t m = static_cast<uint8_t>(1u << bit);
            if ((s->data & m) && !(v & m)) s->low_since[bit] = t;
            if (!(s->data & m) && (v & m)) {
                char line[8];
                text::buf_format(line, sizeof line, "data%d", bit);
                log_pulse(line, 0, s->low_since[bit]);
            }
        }
        s->data = v;
        return 0;
    }
    unsigned char b = v;
    return ioctl(p->fd, PPWDATA, &b) == 0 ? 0 : -1;
}

int port_read_status(Port* p, uint8_t* v) {
    if (SimPort* s = sim(p)) {
        if (s->mode == SIM_KEYPAD) {
            keypad_pump(s);
            uint8_t st = static_cast<uint8_t>(0x78 & ~s->status_low);
            if (s->upright) st |= 0x80;
            *v = st;
            s->status_changed = 0;
        } else if (s->mode == SIM_LINES) {
            *v = s->in_status;
        } else {
            *v = static_cast<uint8_t>(0xF0 | ((s->control & 0x04) ? 0x08 : 0x00));
        }
        return 0;
    }
    unsigned char b;
    if (ioctl(p->fd, PPRSTATUS, &b) != 0) return -1;
    *v = b;
    return 0;
}

int port_frob_control(Port* p, uint8_t mask, uint8_t val) {
    if (SimPort* s = sim(p)) {
        uint8_t next = static_cast<uint8_t>((s->control & ~mask) | (val & mask));
        int64_t t = now_ms();
        // strobe is driven high, init low
        if (!(s->control & 0x01) && (next & 0x01)) s->strobe_since = t;
        if ((s->control & 0x01) && !(next & 0x01)) log_pulse("strobe", 1, s->strobe_since);
        if ((s->control & 0x04) && !(next & 0x04)) s->init_since = t;
        if (!(s->control & 0x04) && (next & 0x04)) log_pulse("init", 0, s->init_since);
        s->control = next;
        return 0;
    }
    ppdev_frob_struct f{mask, val};
    return ioctl(p->fd, PPFCONTROL, &f) == 0 ? 0 : -1;
}

void port_sim_set_inputs(Port* p, uint8_t data, uint8_t status) {
    if (SimPort* s = sim(p)) {
        s->in_data = data;
        s->in_status = status;
    }
}

} // namespace platform
