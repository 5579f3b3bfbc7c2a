// Keys of Linux input devices as the frame's buttons: the key map, the keypad's rules for
// presses, holds and auto-repeat, devices that go away, and the orientation setting.
#include "input/devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "frame/motion_state.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "support/temp_root.h"

namespace {

using namespace input;
using frame::shared_state;

// Kernel key codes by name: the kernel's header would clash with the frame's key names.
int code(const char* name) {
    return platform::evdev_key_code(name);
}

std::string drain() {
    std::string s;
    while (int k = key_get()) s += static_cast<char>(k);
    return s;
}

TEST(KeyMapDefaults, KeyboardAndRemoteKeysReachTheButtons) {
    KeyMap m;
    keymap_defaults(&m);
    struct Case {
        const char* name;
        char key;
    };
    const Case cases[] = {
        {"KEY_UP", KEY_UP},
        {"KEY_DOWN", KEY_DOWN},
        {"KEY_LEFT", KEY_LEFT},
        {"KEY_RIGHT", KEY_RIGHT},
        {"KEY_ENTER", KEY_SELECT},
        {"KEY_KPENTER", KEY_SELECT},
        {"KEY_OK", KEY_SELECT},
        {"KEY_SELECT", KEY_SELECT},
        {"KEY_MENU", KEY_SELECT},
        {"KEY_SPACE", KEY_PAUSE},
        {"KEY_PLAYPAUSE", KEY_PAUSE},
        {"KEY_BACK", KEY_PAUSE},
        {"KEY_A", 0},
        {"KEY_POWER", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(m.key[code(c.name)], c.key) << c.name;
}

TEST(KeyMapFile, LinesChangeTheDefaultsAndBadLinesAreSkipped) {
    KeyMap m;
    keymap_defaults(&m);
    const char* text = "# a comment\n"
                       "KEY_F5 select\n"
                       "  KEY_ESC   none   # the default taken away\n"
                       "0x31 right\r\n" // KEY_N by number, a CRLF line
                       "KEY_F6 aux\n"
                       "\n"
                       "KEY_F7\n"         // no button
                       "KEY_F8 jump\n"    // no such button
                       "KEY_NOSUCH up\n"  // no such key
                       "KEY_F9 up down\n" // a third word
                       "999 up\n"         // beyond the key codes
                       "KEY_UP pause";    // the last line needs no newline
    EXPECT_EQ(keymap_parse(&m, text), 5);
    EXPECT_EQ(m.key[code("KEY_F5")], KEY_SELECT);
    EXPECT_EQ(m.key[code("KEY_ESC")], 0);
    EXPECT_EQ(m.key[code("KEY_N")], KEY_RIGHT);
    EXPECT_EQ(m.key[code("KEY_F6")], KEY_AUX);
    EXPECT_EQ(m.key[code("KEY_F8")], 0);
    EXPECT_EQ(m.key[code("KEY_F9")], 0);
    EXPECT_EQ(m.key[code("KEY_UP")], KEY_PAUSE);
    EXPECT_EQ(m.key[code("KEY_ENTER")], KEY_SELECT) << "defaults a file does not name stay";

    platform::KeyBits wanted;
    keymap_wanted(m, &wanted);
    EXPECT_TRUE(wanted.has(code("KEY_F5")));
    EXPECT_FALSE(wanted.has(code("KEY_ESC")));
    EXPECT_FALSE(wanted.has(code("KEY_A")));
}

class KeyMapLoad : public testroot::TempRoot {};

TEST_F(KeyMapLoad, ReadsARegularFileUpToItsBound) {
    KeyMap m;
    EXPECT_EQ(keymap_load(&m, KEYMAP_PATH), -1) << "no file: the defaults";
    EXPECT_EQ(m.key[code("KEY_ENTER")], KEY_SELECT);

    // An empty file is the profile's map all the same (the journal names it), changing none.
    write(KEYMAP_PATH, "");
    EXPECT_EQ(keymap_load(&m, KEYMAP_PATH), 0) << "an empty file";
    EXPECT_EQ(m.key[code("KEY_ENTER")], KEY_SELECT);

    // A line past the bound is never read, and the line the bound cuts is dropped whole.
    std::string body = "KEY_F1 up\n";
    while (body.size() < KEYMAP_MAX_BYTES - 4) body += "# padding padding padding\n";
    body.resize(KEYMAP_MAX_BYTES - 4);
    body += "\nKEY_F2 down\nKEY_F3 left\n";
    write(KEYMAP_PATH, body);
    EXPECT_EQ(keymap_load(&m, KEYMAP_PATH), 1);
    EXPECT_EQ(m.key[code("KEY_F1")], KEY_UP);
    EXPECT_EQ(m.key[code("KEY_F2")], 0);
    EXPECT_EQ(m.key[code("KEY_F3")], 0);

    // A link at the path is not followed.
    write("/tmp/elsewhere", "KEY_F4 up\n");
    ASSERT_EQ(unlink(host(KEYMAP_PATH).c_str()), 0);
    ASSERT_EQ(symlink(host("/tmp/elsewhere").c_str(), host(KEYMAP_PATH).c_str()), 0);
    EXPECT_EQ(keymap_load(&m, KEYMAP_PATH), -1);
    EXPECT_EQ(m.key[code("KEY_F4")], 0);
}

TEST_F(KeyMapLoad, OrientationIsUprightUnlessTheProfileSaysTurned) {
    EXPECT_EQ(orientation_load(), 1) << "no file";
    struct Case {
        const char* body;
        int upright;
    };
    const Case cases[] = {{"turned\n", 0},  {"  turned", 0}, {"upright\n", 1},
                          {"turnedx\n", 1}, {"", 1},         {"# turned\n", 1}};
    for (const Case& c : cases) {
        write(ORIENTATION_PATH, c.body);
        EXPECT_EQ(orientation_load(), c.upright) << c.body;
    }
}

class DeviceEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        keymap_defaults(&map_);
        key_flush();
        shared_state->keys_disabled = 0;
        shared_state->held_select = 0;
        shared_state->held_up = 0;
    }
    void TearDown() override {
        shared_state->keys_disabled = 0;
        shared_state->held_select = 0;
        shared_state->held_up = 0;
        key_flush();
    }
    void key(int slot, int code, int value) {
        devices_event(&keys_, map_, set_,
                      platform::EvEvent{platform::EVK_KEY, static_cast<uint8_t>(slot),
                                        static_cast<uint16_t>(code), value});
    }
    void removed(int slot) {
        devices_event(&keys_, map_, set_,
                      platform::EvEvent{platform::EVK_REMOVED, static_cast<uint8_t>(slot), 0, 0});
    }
    KeyMap map_;
    platform::EvSet set_;
    DeviceKeys keys_;
};

TEST_F(DeviceEvents, APressIsOneKeyHowLongItIsHeld) {
    key(0, code("KEY_ENTER"), 1);
    EXPECT_EQ(shared_state->held_select, 1);
    for (int i = 0; i < 10; ++i) key(0, code("KEY_ENTER"), 2); // the kernel's auto-repeat
    key(0, code("KEY_ENTER"), 1);                              // a second press record while down
    EXPECT_EQ(drain(), "s");
    key(0, code("KEY_ENTER"), 0);
    EXPECT_EQ(shared_state->held_select, 0);
    key(0, code("KEY_ENTER"), 0); // a release without a press changes nothing
    key(0, code("KEY_A"), 1);     // not a button
    key(0, code("KEY_A"), 0);
    EXPECT_EQ(drain(), "");
    key(0, code("KEY_ENTER"), 1);
    key(0, code("KEY_UP"), 1);
    EXPECT_EQ(drain(), "ws") << "newest first, as on the keypad";
}

TEST_F(DeviceEvents, AButtonStaysHeldWhileAnyDeviceHoldsItAndAPulledDeviceLetsGo) {
    key(0, code("KEY_ENTER"), 1);
    key(1, code("KEY_OK"), 1); // a remote's OK on another device
    EXPECT_EQ(drain(), "ss");
    key(0, code("KEY_ENTER"), 0);
    EXPECT_EQ(shared_state->held_select, 1);
    removed(1); // pulled out with OK still down
    EXPECT_EQ(shared_state->held_select, 0);
    key(1, code("KEY_OK"), 0); // a stale release of the slot's old device
    key(1, code("KEY_OK"), 1); // the slot's next device
    EXPECT_EQ(drain(), "s");
    EXPECT_EQ(shared_state->held_select, 1);
}

// The extra button has no held flag of its own: its presses count, and whichever side
// owns the held flags keeps them, however often it is pressed.
TEST_F(DeviceEvents, TheExtraButtonIsAPressAndLeavesTheHeldFlagsToTheirOwner) {
    map_.key[code("KEY_F6")] = KEY_AUX;
    for (bool device_owns : {true, false}) {
        keys_ = DeviceKeys{};
        keys_.write_held = device_owns;
        for (int i = 0; i < 3; ++i) {
            key(0, code("KEY_F6"), 1);
            key(1, code("KEY_F6"), 1); // held on two devices at once
            key(0, code("KEY_F6"), 0);
            key(1, code("KEY_F6"), 0);
        }
        // An arrow pressed while the extra button is down.
        key(0, code("KEY_F6"), 1);
        key(0, code("KEY_UP"), 1);
        EXPECT_EQ(shared_state->held_up, device_owns ? 1 : 0) << device_owns;
        key(0, code("KEY_UP"), 0);
        key(0, code("KEY_F6"), 0);
        EXPECT_EQ(shared_state->held_up, 0) << device_owns;
        EXPECT_EQ(drain(), "w3333333") << device_owns;
    }
}

TEST_F(DeviceEvents, KeypadHardwareKeepsItsHeldFlagsAndNokeysDropsPresses) {
    keys_.write_held = false; // the keypad poller owns them
    key(0, code("KEY_UP"), 1);
    EXPECT_EQ(shared_state->held_up, 0);
    EXPECT_EQ(drain(), "w");
    key(0, code("KEY_UP"), 0);
    shared_state->keys_disabled = 1;
    key(0, code("KEY_UP"), 1);
    EXPECT_EQ(drain(), "");
}

// A PIR on gpio-keys (or any key mapped to motion) is a sensor, not a button.
TEST_F(DeviceEvents, AKeyMappedToMotionReportsMotionAndIsNeverAPress) {
    ASSERT_EQ(keymap_parse(&map_, "194 motion\nKEY_F12 motion\n"), 2);
    frame::motion_forget();
    struct Step {
        int slot;
        const char* key;
        int value;
        bool present;     // as the sensors say afterwards
        uint32_t reports; // motion reports so far
    };
    const Step steps[] = {
        {0, "194", 1, true, 1},      {0, "194", 2, true, 1}, // auto-repeat is no new motion
        {1, "KEY_F12", 1, true, 1}, // a second sensor while the first sees someone
        {0, "194", 0, true, 1},     // one still sees someone
        {1, "KEY_F12", 0, false, 1}, {0, "194", 1, true, 2}, {0, "194", 0, false, 2},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.key) + " " + std::to_string(st.value));
        key(st.slot, st.key[0] == 'K' ? code(st.key) : std::atoi(st.key), st.value);
        const frame::MotionSeen m = frame::motion_seen();
        EXPECT_EQ(m.present, st.present);
        EXPECT_EQ(m.reports, st.reports);
    }
    EXPECT_EQ(drain(), "");
    // A pulled sensor is gone; nokeys, which stops buttons, never stops a sensor.
    key(0, 194, 1);
    removed(0);
    EXPECT_FALSE(frame::motion_seen().present);
    shared_state->keys_disabled = 1;
    key(0, 194, 1);
    EXPECT_TRUE(frame::motion_seen().present);
    EXPECT_EQ(drain(), "");
    key(0, 194, 0);
    frame::motion_forget();
}

} // namespace
