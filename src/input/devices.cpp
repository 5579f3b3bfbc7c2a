#include "input/devices.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "frame/motion.h"
#include "frame/shared_state.h"
#include "input/controller.h"
#include "input/keys.h"
#include "platform/runner.h"
#include "platform/watch.h"
#include "text/buffer.h"

namespace input {

namespace {

using frame::shared_state;

// The six buttons and the auxiliary one, as key map files name them.
struct ButtonName {
    const char* word;
    char key;
    std::atomic<uint8_t> frame::SharedState::*held; // null: no held flag
};
constexpr ButtonName BUTTON_NAMES[] = {
    // word     key         held flag
    {"up", KEY_UP, &frame::SharedState::held_up},
    {"down", KEY_DOWN, &frame::SharedState::held_down},
    {"left", KEY_LEFT, &frame::SharedState::held_left},
    {"right", KEY_RIGHT, &frame::SharedState::held_right},
    {"select", KEY_SELECT, &frame::SharedState::held_select},
    {"pause", KEY_PAUSE, &frame::SharedState::held_pause},
    {"aux", KEY_AUX, nullptr},
    {"motion", KEY_MOTION, nullptr}, // a PIR on gpio-keys: held while it sees motion
};
constexpr int BUTTON_COUNT = sizeof BUTTON_NAMES / sizeof BUTTON_NAMES[0];
static_assert(sizeof DeviceKeys::held / sizeof DeviceKeys::held[0] == BUTTON_COUNT);

// The keys a keyboard, a USB remote and a media keyboard offer for each button.
struct DefaultKey {
    const char* name;
    char key;
};
constexpr DefaultKey DEFAULT_KEYS[] = {
    // kernel key         button
    {"KEY_UP", KEY_UP},
    {"KEY_DOWN", KEY_DOWN},
    {"KEY_LEFT", KEY_LEFT},
    {"KEY_RIGHT", KEY_RIGHT},
    {"KEY_KP8", KEY_UP}, // the keypad's arrows with Num Lock off
    {"KEY_KP2", KEY_DOWN},
    {"KEY_KP4", KEY_LEFT},
    {"KEY_KP6", KEY_RIGHT},
    {"KEY_ENTER", KEY_SELECT},
    {"KEY_KPENTER", KEY_SELECT},
    {"KEY_OK", KEY_SELECT},
    {"KEY_SELECT", KEY_SELECT},
    {"KEY_MENU", KEY_SELECT}, // in a show, select is what opens the
                              // main menu
    {"KEY_SPACE", KEY_PAUSE},
    {"KEY_PLAYPAUSE", KEY_PAUSE},
    {"KEY_PLAY", KEY_PAUSE},
    {"KEY_PAUSE", KEY_PAUSE},
    {"KEY_BACK", KEY_PAUSE}, // pause leaves a menu, as back does
                             // elsewhere
    {"KEY_ESC", KEY_PAUSE},
    {"KEY_NEXTSONG", KEY_RIGHT},
    {"KEY_PREVIOUSSONG", KEY_LEFT},
};

int button_of(char key) {
    for (int i = 0; i < BUTTON_COUNT; ++i)
        if (BUTTON_NAMES[i].key == key) return i;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Cuts the next word off the front of line into word (at most size - 1 characters);
// false when there is none or it does not fit.
bool next_word(std::string_view* line, char* word, size_t size) {
    size_t i = 0;
    while (i < line->size() && is_blank((*line)[i])) ++i;
    size_t start = i;
    while (i < line->size() && !is_blank((*line)[i])) ++i;
    if (i == start || i - start >= size) return false;
    memcpy(word, line->data() + start, i - start);
    word[i - start] = 0;
    line->remove_prefix(i);
    return true;
}

// One "KEY BUTTON" line, a comment after it allowed; true when it was taken.
bool take_line(KeyMap* map, std::string_view line) {
    char name[48], button[16];
    if (!next_word(&line, name, sizeof name) || name[0] == '#') return false;
    if (!next_word(&line, button, sizeof button)) return false;
    for (char c : line) {
        if (c == '#') break;
        if (!is_blank(c)) return false; // a third word makes the line unclear
    }
    int code = platform::evdev_key_code(name);
    if (code < 0) return false;
    if (!strcmp(button, "none")) {
        map->key[code] = 0;
        return true;
    }
    for (const ButtonName& b : BUTTON_NAMES)
        if (!strcmp(button, b.word)) {
            map->key[code] = b.key;
            return true;
        }
    return false;
}

void set_held(const DeviceKeys& keys, int button, bool on) {
    if (BUTTON_NAMES[button].key == KEY_MOTION) return motion_report(on);
    // A button without a flag gets a null pointer, which faults if ever written through; a
    // null member pointer would write the byte before the shared state unnoticed.
    const auto member = BUTTON_NAMES[button].held;
    std::atomic<uint8_t>* flag = member ? &(shared_state->*member) : nullptr;
    if (flag && keys.write_held) *flag = on ? 1 : 0;
}

void key_down(DeviceKeys* keys, const KeyMap& map, int slot, int code) {
    platform::KeyBits& down = keys->down[slot];
    if (down.has(code)) return; // already down: a second press record is no new press
    char key = map.key[code];
    int b = button_of(key);
    if (b < 0) return;
    down.set(code, true);
    if (keys->held[b]++ == 0) set_held(*keys, b, true);
    if (shared_state->keys_disabled || key == KEY_MOTION) return;
    key_press(key);
    if (key == KEY_AUX) controller_aux(); // remote hardware only
}

void key_up(DeviceKeys* keys, const KeyMap& map, int slot, int code) {
    platform::KeyBits& down = keys->down[slot];
    if (!down.has(code)) return;
    down.set(code, false);
    int b = button_of(map.key[code]);
    if (b >= 0 && keys->held[b] > 0 && --keys->held[b] == 0) set_held(*keys, b, false);
}

void release_all(DeviceKeys* keys, const KeyMap& map, int slot) {
    for (int code = 0; code < platform::EVDEV_KEY_COUNT; ++code)
        if (keys->down[slot].has(code)) key_up(keys, map, slot, code);
}

// The devices a set reads, for the journal: "event3 (name), event5 (name)".
void describe(const platform::EvSet& set, char* out, size_t size) {
    out[0] = 0;
    for (const platform::EvDevice& d : set.dev) {
        if (!d.fd.ok()) continue;
        char one[160];
        text::buf_format(one, sizeof one, "%s%s (%s%s)", out[0] ? ", " : "", d.node, d.name,
                         d.is_fifo || d.grabbed ? "" : ", not grabbed");
        text::buf_append(out, size, one);
    }
    if (!out[0]) text::buf_copy(out, size, "none yet");
}

struct Thread {
    KeyMap map;
    platform::KeyBits wanted;
    platform::EvSet set;
    DeviceKeys keys;
    char orientation[160] = "";
    char seen[platform::EVDEV_MAX][120] = {}; // "event3 (name)" of each slot, for its removal
};

void run(Thread* t) {
    int lines = keymap_load(&t->map, KEYMAP_PATH);
    keymap_wanted(t->map, &t->wanted);
    platform::EvEvent ev[64];
    // The first scan is reported whole; later arrivals and departures one by one.
    int n = platform::evset_scan(&t->set, t->wanted, ev, 64);
    char devs[600], line[900];
    describe(t->set, devs, sizeof devs);
    text::buf_format(line, sizeof line, "input: devices %s in %s; key map %s; orientation: %s",
                     devs, platform::EVDEV_DIR, lines < 0 ? "built in" : KEYMAP_PATH,
                     t->orientation);
    platform::report_note(line);
    for (bool first = true;; first = false) {
        for (int i = 0; i < n; ++i) {
            int slot = ev[i].device;
            if (ev[i].kind == platform::EVK_ADDED) {
                const platform::EvDevice& d = t->set.dev[slot];
                text::buf_format(t->seen[slot], sizeof t->seen[slot], "%s (%s)", d.node, d.name);
                if (!first) {
                    text::buf_format(line, sizeof line, "input: added %s", t->seen[slot]);
                    platform::report_note(line);
                }
            } else if (ev[i].kind == platform::EVK_REMOVED) {
                text::buf_format(line, sizeof line, "input: let go of %s", t->seen[slot]);
                platform::report_note(line);
            }
            devices_event(&t->keys, t->map, t->set, ev[i]);
        }
        n = platform::evset_wait(&t->set, t->wanted, ev, 64, -1);
    }
}

} // namespace

void keymap_defaults(KeyMap* map) {
    *map = KeyMap{};
    for (const DefaultKey& k : DEFAULT_KEYS) {
        int code = platform::evdev_key_code(k.name);
        if (code >= 0) map->key[code] = k.key;
    }
}

int keymap_parse(KeyMap* map, std::string_view text) {
    int taken = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.size() >= KEYMAP_LINE_MAX) continue;
        if (take_line(map, line)) ++taken;
    }
    return taken;
}

int keymap_load(KeyMap* map, std::string_view path) {
    keymap_defaults(map);
    // The profile's own file: a regular file, not a link, never a FIFO that could block.
    platform::Fd fd(platform::drop_file_open(path));
    if (!fd.ok()) return -1;
    auto buf = std::make_unique<char[]>(KEYMAP_MAX_BYTES + 1);
    long got = platform::fd_read_full(fd.get(), buf.get(), KEYMAP_MAX_BYTES + 1);
    if (got < 0) return -1;
    std::string_view text(buf.get(), static_cast<size_t>(got));
    // A file cut at the bound loses its last, partial line rather than misreading it.
    if (got > KEYMAP_MAX_BYTES) {
        text = text.substr(0, KEYMAP_MAX_BYTES);
        size_t nl = text.rfind('\n');
        text = text.substr(0, nl == std::string_view::npos ? 0 : nl);
    }
    return keymap_parse(map, text);
}

void keymap_wanted(const KeyMap& map, platform::KeyBits* wanted) {
    *wanted = platform::KeyBits{};
    for (int code = 0; code < platform::EVDEV_KEY_COUNT; ++code)
        if (map.key[code]) wanted->set(code, true);
}

void devices_event(DeviceKeys* keys, const KeyMap& map, const platform::EvSet& set,
                   const platform::EvEvent& ev) {
    int slot = ev.device;
    if (slot >= platform::EVDEV_MAX) return;
    switch (ev.kind) {
    case platform::EVK_KEY:
        if (ev.code >= platform::EVDEV_KEY_COUNT) return;
        if (ev.value == 1) key_down(keys, map, slot, ev.code);
        if (ev.value == 0) key_up(keys, map, slot, ev.code);
        break; // 2: the kernel's auto-repeat, not a press
    case platform::EVK_ADDED: {
        release_all(keys, map, slot); // a slot's earlier device is gone
        // A key held as the device appears counts once, as a button held at power-on.
        platform::KeyBits now;
        if (platform::evdev_keys_down(set.dev[slot], &now) == 0)
            for (int code = 0; code < platform::EVDEV_KEY_COUNT; ++code)
                if (now.has(code)) key_down(keys, map, slot, code);
        break;
    }
    case platform::EVK_REMOVED:
        release_all(keys, map, slot);
        break;
    case platform::EVK_DROPPED: {
        // Records were lost: take the keys that are up now as released; a key that went
        // down meanwhile is not a press seen, so it is not pushed.
        platform::KeyBits now;
        if (platform::evdev_keys_down(set.dev[slot], &now) != 0) break;
        for (int code = 0; code < platform::EVDEV_KEY_COUNT; ++code)
            if (keys->down[slot].has(code) && !now.has(code)) key_up(keys, map, slot, code);
        break;
    }
    }
}

int orientation_load() {
    char buf[64] = "";
    platform::Fd fd(platform::drop_file_open(ORIENTATION_PATH));
    if (!fd.ok()) return 1;
    long got = platform::fd_read(fd.get(), buf, sizeof buf - 1);
    if (got <= 0) return 1;
    buf[got] = 0;
    std::string_view text(buf);
    char word[16];
    if (!next_word(&text, word, sizeof word)) return 1;
    return strcmp(word, "turned") == 0 ? 0 : 1;
}

void devices_start(const char* orientation_source) {
    auto* t = new Thread; // lives as long as the program
    t->keys.write_held = shared_state->hw_type != frame::HW_KEYPAD;
    text::buf_copy(t->orientation, sizeof t->orientation, orientation_source);
    std::thread(run, t).detach();
}

} // namespace input
