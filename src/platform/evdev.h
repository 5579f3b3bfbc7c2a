// Linux input devices: keyboards, USB remotes and GPIO buttons (gpio-keys), read as the
// kernel's input_event records from the nodes of the frame folder /dev/input.
//
// A set of devices follows the folder: inotify says when a node comes or goes (a full
// rescan every few seconds covers a folder that did not exist yet), and every node named
// event* that is a character device offering at least one wanted key is opened, grabbed
// (EVIOCGRAB, so its keys reach neither the console nor the X session) and read. A FIFO
// at such a name is read the same way, its records as a device delivers them; the
// requests that only a device answers (name, key bits, grab, keys held) are skipped on
// it. A device that is pulled out fails its reads or loses its node and is let go.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr int EVDEV_MAX = 16;          // devices read at once
constexpr int EVDEV_KEY_COUNT = 0x300; // key codes 0 .. KEY_MAX
constexpr int EVDEV_NAME_MAX = 80;
constexpr int EVDEV_RESCAN_MS = 3000; // without inotify, or while the folder is missing
constexpr const char* EVDEV_DIR = "/dev/input";

// A bit per key code, as EVIOCGBIT and EVIOCGKEY give them.
struct KeyBits {
    uint8_t bits[EVDEV_KEY_COUNT / 8] = {};
    bool has(int code) const {
        return code >= 0 && code < EVDEV_KEY_COUNT && (bits[code / 8] >> (code % 8) & 1);
    }
    void set(int code, bool on) {
        if (code < 0 || code >= EVDEV_KEY_COUNT) return;
        uint8_t m = static_cast<uint8_t>(1u << (code % 8));
        bits[code / 8] = static_cast<uint8_t>(on ? (bits[code / 8] | m) : (bits[code / 8] & ~m));
    }
};

struct EvDevice {
    Fd fd;                          // not open: a free slot
    char node[32] = "";             // the node's name in /dev/input ("event3")
    char name[EVDEV_NAME_MAX] = ""; // the device's own name, or the node's for a FIFO
    bool is_fifo = false;
    bool grabbed = false;
    uint64_t ino = 0;         // the node it was opened from, so a new node at the name is noticed
    uint8_t partial[32] = {}; // the start of a record split across reads
    int partial_len = 0;
};

enum EvKind : uint8_t {
    EVK_KEY = 0,     // code, value: 0 released, 1 pressed, 2 the kernel's auto-repeat
    EVK_ADDED = 1,   // device opened (its keys held already: evdev_keys_down)
    EVK_REMOVED = 2, // device let go; its keys are up
    EVK_DROPPED = 3, // the kernel's buffer overflowed: key states may be stale
};

struct EvEvent {
    EvKind kind;
    uint8_t device; // slot in EvSet::dev
    uint16_t code;
    int32_t value;
};

struct EvSet {
    EvDevice dev[EVDEV_MAX];
    Fd watch;                 // inotify on /dev/input
    int64_t rescan_at_ms = 0; // monotonic time of the next full scan
    bool scanned = false;
};

// ---- operations --------------------------------------------------------------

// Brings the set up to date with the folder: opens new nodes offering a wanted key,
// lets go of vanished ones. Appends EVK_ADDED / EVK_REMOVED to out (at most max); the
// number appended.
int evset_scan(EvSet* set, const KeyBits& wanted, EvEvent* out, int max);
// Waits at most timeout_ms for records or for the folder to change, and gives what came:
// key events, devices added and removed. Number of events in out (0 when none in time).
int evset_wait(EvSet* set, const KeyBits& wanted, EvEvent* out, int max, int timeout_ms);
// Keys a device holds down right now (EVIOCGKEY); a FIFO holds none. 0 or -1.
int evdev_keys_down(const EvDevice& d, KeyBits* down);
// Lets go of every device and the watch (tests).
void evset_close(EvSet* set);

// The key code of a kernel key name ("KEY_ENTER", "BTN_0") or a number ("28", "0x1c");
// -1 when it is neither.
int evdev_key_code(const char* name);

// Makes a name a device reports printable for the journal: control characters and DEL
// become '?'.
void evdev_clean_name(char* name);

} // namespace platform
