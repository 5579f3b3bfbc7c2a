// Buttons from Linux input devices: a keyboard, a USB remote that presents itself as one,
// or push buttons on GPIO pins (gpio-keys). Their keys become the frame's six buttons by
// a key map, with the keypad's rules: a press is one key however long it is held (the
// kernel's auto-repeat is not a press), a key held when its device appears counts once,
// and on remote hardware the auxiliary key also presses the display controller's button.
// They work beside the parallel port's keypad or remote, and without any port at all.
//
// The key map starts from the defaults below; the frame file /etc/ovos/keymap
// (/etc/orvela/keymap on a Debian host) changes them, one "KEY BUTTON" a line: a kernel
// key name or number, then up, down, left, right, select, pause, aux, motion or none.
// Lines starting with '#' and lines that do not parse are skipped. A key mapped to motion
// is a motion sensor's line: held is motion seen, released gone, never a button press.
//
// Without a tilt switch (no parallel port) the frame stands as /etc/ovos/orientation
// says: "turned" for a frame mounted on its side, anything else (or no file) upright.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/evdev.h"

namespace input {

// ---- records ---------------------------------------------------------------

constexpr const char* KEYMAP_PATH = "/etc/ovos/keymap";
constexpr const char* ORIENTATION_PATH = "/etc/ovos/orientation";
constexpr long KEYMAP_MAX_BYTES = 16384; // a longer file is read this far
constexpr int KEYMAP_LINE_MAX = 128;     // longer lines are skipped

// The frame key of every kernel key code; 0 = not a button.
struct KeyMap {
    char key[platform::EVDEV_KEY_COUNT] = {};
};

// What the devices hold down, so a release and a pulled device are matched to presses.
struct DeviceKeys {
    platform::KeyBits down[platform::EVDEV_MAX];
    int held[8] = {}; // keys down per button: up, down, left, right, select, pause, aux, motion
    bool write_held = true; // false while the keypad poller owns the held flags
};

// ---- the key map -------------------------------------------------------------------

void keymap_defaults(KeyMap* map);
// Applies the lines of a key map file on top of what map holds; the number of lines
// taken (comments, blank and bad lines are not).
int keymap_parse(KeyMap* map, std::string_view text);
// The defaults, then the file at a frame path when it is a regular file (read at most
// KEYMAP_MAX_BYTES). Lines taken, or -1 when there is no such file.
int keymap_load(KeyMap* map, std::string_view path);
// The codes that map to a button: the keys a device must offer to be read.
void keymap_wanted(const KeyMap& map, platform::KeyBits* wanted);

// ---- events ------------------------------------------------------------------------

// Applies one event of the set: pushes keys, keeps held flags, lets go of a removed
// device's keys. The keypad-disabled flag drops presses.
void devices_event(DeviceKeys* keys, const KeyMap& map, const platform::EvSet& set,
                   const platform::EvEvent& ev);

// ---- orientation and start-up --------------------------------------------------------

// 1 upright or 0 turned, as ORIENTATION_PATH says for a frame without a tilt switch.
int orientation_load();
// Starts the devices thread: key map, then evset_wait and devices_event for ever. The
// first scan's devices go to the journal with the orientation source (a line of its
// own); devices that come and go later get a line each.
void devices_start(const char* orientation_source);

} // namespace input
