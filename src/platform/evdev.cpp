#include "platform/evdev.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dirfd.h"
#include "text/buffer.h"

namespace platform {

namespace {

static_assert(EVDEV_KEY_COUNT == KEY_CNT, "one bit per key code");
static_assert(sizeof(input_event) <= sizeof(EvDevice::partial), "a record fits the split buffer");

// The monotonic clock keeps rescan times valid when the wall clock is set. 2 s and 500000000 ns
// give 2500.
int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// "event" and digits: the nodes the kernel's event interface makes.
bool is_event_node(const char* name) {
    // "event" with nothing after it is refused here, "event3x" by the digit loop below.
    if (strncmp(name, "event", 5) != 0 || !name[5]) return false;
    for (const char* p = name + 5; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // The name must fit EvDevice::node whole: a cut copy would not match in evset_scan, which
    // would then take the node for a new one.
    return strlen(name) < sizeof EvDevice::node;
}

// The system's device folder. On a host the package makes the frame root's /dev/input a
// link to it; that link is the profile's own, never the share's, so it is followed here.
int device_dir_open() {
    char host[PATH_MAX_FRAME];
    if (host_path(EVDEV_DIR, host, sizeof host) != 0) return -1;
    return open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Failure at any step leaves the set without a watch; the timed rescan still finds changes, and
// evset_scan tries again to start one.
void start_watch(EvSet* set) {
    char host[PATH_MAX_FRAME];
    if (host_path(EVDEV_DIR, host, sizeof host) != 0) return;
    Fd w(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!w.ok()) return;
    // IN_ATTRIB: udev may open a node up to its group only after creating it.
    if (inotify_add_watch(w.get(), host,
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
        return;
    // Stored only once the folder is being watched, so an open set->watch means that changes are
    // reported.
    set->watch = std::move(w);
}

// Drains the watch; true when the folder changed (or the watch broke and must be redone).
bool watch_changed(EvSet* set) {
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buf[4096];
    bool changed = false;
    for (;;) {
        ssize_t n = read(set->watch.get(), buf, sizeof buf);
        // The descriptor is non-blocking, so an emptied queue ends the loop with -1 instead of
        // waiting.
        if (n <= 0) break;
        changed = true;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // These masks say that the watched folder itself went away or moved. Closing the watch
            // makes the next evset_scan start one on whatever folder is there then; the records
            // already in buf are still walked.
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) set->watch.reset();
            // Records vary in length: len counts the name bytes that follow the fixed part.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        if (!set->watch.ok()) break;
    }
    return changed;
}

// One shared bit is enough. KEY_ENTER is 28, so it sits in byte 3, bit 4 of both arrays. A device
// that does not answer the request counts as offering nothing.
bool offers_wanted(int fd, const KeyBits& wanted) {
    KeyBits has;
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof has.bits), has.bits) < 0) return false;
    for (size_t i = 0; i < sizeof has.bits; ++i)
        if (has.bits[i] & wanted.bits[i]) return true;
    return false;
}

// Opens the node name of the folder dirfd into d. 0 opened, 1 not a device to read, -1
// failed (it may work on a later scan).
int device_open(int dirfd, const char* name, const KeyBits& wanted, EvDevice* d) {
    struct stat before;
    if (fstatat(dirfd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    bool fifo = S_ISFIFO(before.st_mode);
    if (!fifo && !S_ISCHR(before.st_mode)) return 1;
    // A FIFO is held open for writing too, so it never reads as ended between writers:
    // like a device, it goes away only when its node does.
    int flags = (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    Fd fd(openat(dirfd, name, flags));
    if (!fd.ok()) return -1;
    struct stat after;
    if (fstat(fd.get(), &after) != 0 || after.st_ino != before.st_ino ||
        (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT))
        return -1; // swapped under us: try again at the next scan
    if (!fifo && !offers_wanted(fd.get(), wanted)) return 1;
    *d = EvDevice{};
    text::buf_copy(d->node, sizeof d->node, name);
    d->is_fifo = fifo;
    d->ino = static_cast<uint64_t>(after.st_ino);
    if (fifo) {
        text::buf_copy(d->name, sizeof d->name, name);
    } else {
        char devname[EVDEV_NAME_MAX] = "";
        if (ioctl(fd.get(), EVIOCGNAME(sizeof devname - 1), devname) < 0) devname[0] = 0;
        devname[sizeof devname - 1] = 0;
        evdev_clean_name(devname); // the name is the device's to choose
        text::buf_copy(d->name, sizeof d->name, devname[0] ? devname : name);
        d->grabbed = ioctl(fd.get(), EVIOCGRAB, 1) == 0;
    }
    d->fd = std::move(fd);
    return 0;
}

// The grab is released while the descriptor is still open; assigning an empty EvDevice then closes
// it and marks the slot free.
void device_close(EvDevice* d) {
    if (d->grabbed) ioctl(d->fd.get(), EVIOCGRAB, 0);
    *d = EvDevice{};
}

// Gives the new count. With the array full the event is not stored and n comes back unchanged.
int push(EvEvent* out, int n, int max, EvKind kind, int slot, uint16_t code = 0,
         int32_t value = 0) {
    if (n >= max) return n;
    out[n] = EvEvent{kind, static_cast<uint8_t>(slot), code, value};
    return n + 1;
}

// Reads what a device has; appends its key events. -1 when the device is gone.
int device_read(EvDevice* d, int slot, EvEvent* out, int* n, int max) {
    constexpr size_t REC = sizeof(input_event);
    uint8_t buf[64 * sizeof(input_event)];
    for (;;) {
        if (*n >= max) return 0; // the rest waits for the next call
        // A record yields at most one event, so reading no more than the free entries can hold
        // leaves the rest queued in the kernel. With 24-byte records and 2 entries free, room is
        // 48.
        size_t room = static_cast<size_t>(max - *n) * REC;
        if (room > sizeof buf) room = sizeof buf;
        size_t have = static_cast<size_t>(d->partial_len);
        // The start of a split record goes in front of the new bytes. It is shorter than one
        // record and room is at least one, so the read size stays above zero.
        memcpy(buf, d->partial, have);
        ssize_t got = read(d->fd.get(), buf + have, room - have);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) return 0;
            return -1; // ENODEV: pulled out
        }
        if (got == 0) return -1;
        size_t total = have + static_cast<size_t>(got);
        // Rounds down to full records. With 24-byte records, 10 bytes kept and 30 read make 40:
        // whole is 24, and the other 16 wait in partial.
        size_t whole = total / REC * REC;
        for (size_t off = 0; off < whole; off += REC) {
            input_event ev;
            // Copied out because buf is a plain byte array with no alignment promised for
            // input_event.
            memcpy(&ev, buf + off, REC);
            if (ev.type == EV_KEY && ev.code < KEY_CNT)
                *n = push(out, *n, max, EVK_KEY, slot, ev.code, ev.value);
            else if (ev.type == EV_SYN && ev.code == SYN_DROPPED)
                *n = push(out, *n, max, EVK_DROPPED, slot);
        }
        d->partial_len = static_cast<int>(total - whole);
        memcpy(d->partial, buf + whole, total - whole);
    }
}

// Key names a key map may use, next to the kernel's numbers. Other keys go by number.
struct KeyName {
    const char* name;
    int code;
};
// The # operator takes the argument unexpanded, so the text stays "KEY_ESC" while the second x
// becomes the kernel's number.
#define K(x)                                                                                       \
    { #x, x }
constexpr KeyName KEY_NAMES[] = {
    K(KEY_ESC),
    K(KEY_1),
    K(KEY_2),
    K(KEY_3),
    K(KEY_4),
    K(KEY_5),
    K(KEY_6),
    K(KEY_7),
    K(KEY_8),
    K(KEY_9),
    K(KEY_0),
    K(KEY_MINUS),
    K(KEY_EQUAL),
    K(KEY_BACKSPACE),
    K(KEY_TAB),
    K(KEY_Q),
    K(KEY_W),
    K(KEY_E),
    K(KEY_R),
    K(KEY_T),
    K(KEY_Y),
    K(KEY_U),
    K(KEY_I),
    K(KEY_O),
    K(KEY_P),
    K(KEY_ENTER),
    K(KEY_A),
    K(KEY_S),
    K(KEY_D),
    K(KEY_F),
    K(KEY_G),
    K(KEY_H),
    K(KEY_J),
    K(KEY_K),
    K(KEY_L),
    K(KEY_Z),
    K(KEY_X),
    K(KEY_C),
    K(KEY_V),
    K(KEY_B),
    K(KEY_N),
    K(KEY_M),
    K(KEY_SPACE),
    K(KEY_F1),
    K(KEY_F2),
    K(KEY_F3),
    K(KEY_F4),
    K(KEY_F5),
    K(KEY_F6),
    K(KEY_F7),
    K(KEY_F8),
    K(KEY_F9),
    K(KEY_F10),
    K(KEY_F11),
    K(KEY_F12),
    K(KEY_KP0),
    K(KEY_KP1),
    K(KEY_KP2),
    K(KEY_KP3),
    K(KEY_KP4),
    K(KEY_KP5),
    K(KEY_KP6),
    K(KEY_KP7),
    K(KEY_KP8),
    K(KEY_KP9),
    K(KEY_KPENTER),
    K(KEY_KPPLUS),
    K(KEY_KPMINUS),
    K(KEY_HOME),
    K(KEY_UP),
    K(KEY_PAGEUP),
    K(KEY_LEFT),
    K(KEY_RIGHT),
    K(KEY_END),
    K(KEY_DOWN),
    K(KEY_PAGEDOWN),
    K(KEY_INSERT),
    K(KEY_DELETE),
    K(KEY_MUTE),
    K(KEY_VOLUMEDOWN),
    K(KEY_VOLUMEUP),
    K(KEY_POWER),
    K(KEY_PAUSE),
    K(KEY_STOP),
    K(KEY_MENU),
    K(KEY_BACK),
    K(KEY_EXIT),
    K(KEY_HOMEPAGE),
    K(KEY_NEXTSONG),
    K(KEY_PLAYPAUSE),
    K(KEY_PREVIOUSSONG),
    K(KEY_STOPCD),
    K(KEY_REWIND),
    K(KEY_PLAY),
    K(KEY_FASTFORWARD),
    K(KEY_OK),
    K(KEY_SELECT),
    K(KEY_INFO),
    K(KEY_CHANNELUP),
    K(KEY_CHANNELDOWN),
    K(KEY_RED),
    K(KEY_GREEN),
    K(KEY_YELLOW),
    K(KEY_BLUE),
    K(KEY_CONTEXT_MENU),
    K(KEY_NEXT),
    K(KEY_PREVIOUS),
    K(KEY_NUMERIC_0),
    K(KEY_NUMERIC_1),
    K(KEY_NUMERIC_2),
    K(KEY_NUMERIC_3),
    K(KEY_NUMERIC_4),
    K(KEY_NUMERIC_5),
    K(KEY_NUMERIC_6),
    K(KEY_NUMERIC_7),
    K(KEY_NUMERIC_8),
    K(KEY_NUMERIC_9),
    K(BTN_0),
    K(BTN_1),
    K(BTN_2),
    K(BTN_3),
    K(BTN_4),
    K(BTN_5),
    K(BTN_6),
    K(BTN_7),
    K(BTN_8),
    K(BTN_9),
    K(BTN_SELECT),
    K(BTN_START),
    K(BTN_DPAD_UP),
    K(BTN_DPAD_DOWN),
    K(BTN_DPAD_LEFT),
    K(BTN_DPAD_RIGHT),
};
#undef K

} // namespace

int evset_scan(EvSet* set, const KeyBits& wanted, EvEvent* out, int max) {
    int n = 0;
    set->scanned = true;
    // Set on each scan, also one caused by the watch, so the timed scan counts from the latest
    // one.
    set->rescan_at_ms = now_ms() + EVDEV_RESCAN_MS;
    // The watch starts before the folder is read: a node created during the reading is then
    // reported by it and not missed.
    if (!set->watch.ok()) start_watch(set);
    Fd dir(device_dir_open());
    // Let go of nodes that are gone or were replaced by another node of the same name.
    for (int i = 0; i < EVDEV_MAX; ++i) {
        EvDevice& d = set->dev[i];
        if (!d.fd.ok()) continue;
        struct stat st;
        // If the folder cannot be opened the test fails for each open device, and they are all let
        // go.
        if (dir.ok() && fstatat(dir.get(), d.node, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<uint64_t>(st.st_ino) == d.ino)
            continue;
        device_close(&d);
        n = push(out, n, max, EVK_REMOVED, i);
    }
    if (!dir.ok()) return n;
    DirReader reader;
    if (reader.open(dir.get()) != 0) return n;
    DirEntry e;
    while (reader.next(&e) == 1) {
        if (!is_event_node(e.name)) continue;
        int free_slot = -1;
        bool known = false;
        for (int i = 0; i < EVDEV_MAX; ++i) {
            if (set->dev[i].fd.ok() && !strcmp(set->dev[i].node, e.name)) known = true;
            if (!set->dev[i].fd.ok() && free_slot < 0) free_slot = i;
        }
        // With no entry left for EVK_ADDED the node stays closed until a later scan, so a device
        // is not opened without its event.
        if (known || free_slot < 0 || n >= max) continue;
        if (device_open(dir.get(), e.name, wanted, &set->dev[free_slot]) == 0)
            n = push(out, n, max, EVK_ADDED, free_slot);
    }
    return n;
}

int evset_wait(EvSet* set, const KeyBits& wanted, EvEvent* out, int max, int timeout_ms) {
    // A due scan that produced events returns them at once, without polling; otherwise the wait
    // goes on with the updated set.
    if (!set->scanned || now_ms() >= set->rescan_at_ms) {
        int n = evset_scan(set, wanted, out, max);
        if (n > 0) return n;
    }
    pollfd fds[EVDEV_MAX + 1];
    int slot_of[EVDEV_MAX + 1];
    int count = 0;
    for (int i = 0; i < EVDEV_MAX; ++i) {
        if (!set->dev[i].fd.ok()) continue;
        fds[count] = pollfd{set->dev[i].fd.get(), POLLIN, 0};
        slot_of[count++] = i;
    }
    if (set->watch.ok()) {
        fds[count] = pollfd{set->watch.get(), POLLIN, 0};
        slot_of[count++] = -1;
    }
    int64_t until_scan = set->rescan_at_ms - now_ms();
    if (until_scan < 0) until_scan = 0;
    // The wait is cut at the next timed scan. With 1200 ms left, a timeout of -1 or 5000 waits
    // 1200 and 500 stays 500, so a negative timeout can also end with 0 events.
    int wait =
        timeout_ms < 0 || timeout_ms > until_scan ? static_cast<int>(until_scan) : timeout_ms;
    if (poll(fds, static_cast<nfds_t>(count), wait) <= 0) return 0;
    int n = 0;
    bool rescan = false;
    for (int k = 0; k < count; ++k) {
        if (!fds[k].revents) continue;
        if (slot_of[k] < 0) {
            rescan = watch_changed(set) || rescan;
            continue;
        }
        EvDevice& d = set->dev[slot_of[k]];
        // The read is the left operand, so it runs before the error bits are looked at; those bits
        // close a device even if its read only found nothing more.
        if (device_read(&d, slot_of[k], out, &n, max) != 0 ||
            (fds[k].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            device_close(&d);
            n = push(out, n, max, EVK_REMOVED, slot_of[k]);
        }
    }
    // Done after the loop because a scan may refill slots that fds and slot_of still refer to. Its
    // events go behind those already collected.
    if (rescan) n += evset_scan(set, wanted, out + n, max - n);
    return n;
}

// down is cleared first, so it reads as no keys held on failure and for a FIFO.
int evdev_keys_down(const EvDevice& d, KeyBits* down) {
    *down = KeyBits{};
    if (!d.fd.ok()) return -1;
    if (d.is_fifo) return 0;
    return ioctl(d.fd.get(), EVIOCGKEY(sizeof down->bits), down->bits) >= 0 ? 0 : -1;
}

// Clearing scanned makes the next evset_wait scan at once, so the set can be used again.
void evset_close(EvSet* set) {
    for (EvDevice& d : set->dev)
        if (d.fd.ok()) device_close(&d);
    set->watch.reset();
    set->scanned = false;
    set->rescan_at_ms = 0;
}

void evdev_clean_name(char* name) {
    for (char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
}

int evdev_key_code(const char* name) {
    if (!name || !*name) return -1;
    if (name[0] >= '0' && name[0] <= '9') {
        char* end = nullptr;
        errno = 0;
        // Base 0 takes decimal, hex and octal: "28", "0x1c" and "034" all give 28. Text left over,
        // as in "28x", is refused.
        long v = strtol(name, &end, 0);
        if (errno || *end || v < 0 || v >= KEY_CNT) return -1;
        return static_cast<int>(v);
    }
    for (const KeyName& k : KEY_NAMES)
        if (!strcmp(k.name, name)) return k.code;
    return -1;
}

} // namespace platform
