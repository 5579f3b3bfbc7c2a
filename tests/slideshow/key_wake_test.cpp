// A key wakes the player as it arrives: in a picture's hold, a paused hold, the pause
// notice and a transition's step, whichever source pushed it. The clock stands still
// (support/still_clock.h), so every wait the player makes can end only by a key: a hold,
// notice or step that sleeps on a clock of its own instead, or a push that wakes nobody,
// leaves the player where it was and the test fails.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/transition.h"
#include "frame/shared_state.h"
#include "input/devices.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "input/remote.h"
#include "platform/port.h"
#include "play_kit.h"
#include "support/still_clock.h"

namespace {

using namespace std::chrono_literals;
using namespace playkit;
using namespace slideshow;
using display::COLOUR_CYAN;
using frame::shared_state;
using input::KEY_PAUSE;
using input::KEY_RIGHT;
using input::KEY_SELECT;

// One key of a run: pushed once the player's next wait has blocked, after checking that
// the wait is the one meant (how many holds had begun, what the screen shows).
struct Step {
    char key;
    int holds;          // holds begun when the wait blocked
    const char* notice; // the notice at (32, 32) then, "" for none, null: not looked at
    bool mixed;         // the screen then shows two pictures at once (a transition's step)
};

class KeyWake : public PlayerRoot {
  protected:
    void SetUp() override {
        PlayerRoot::SetUp();
        holds_ = 0;
        seen_.clear();
        picture("/orvela/a.jpg", RED);
        picture("/orvela/b.jpg", GREEN);
        on_event = [this](PlayerEvent e) {
            if (e == PLAYER_WAIT) {
                holds_.fetch_add(1);
                std::lock_guard lock(seen_lock_);
                seen_.push_back(shown());
            }
        };
    }
    void TearDown() override {
        on_event = nullptr;
        PlayerRoot::TearDown();
    }

    // Plays the show on a thread of its own; every step's key goes through push. The
    // play result, or -1 when the player did not come back (then stopped by a disc).
    int32_t run(uint32_t id, const std::vector<Step>& steps,
                const std::function<void(char)>& push) {
        stillclock::StillClock clock;
        auto player = std::async(std::launch::async, [id] { return slideshow_play(id, 0); });
        unsigned past = 0;
        for (const Step& s : steps) {
            if (!clock.until_blocked(past)) {
                ADD_FAILURE() << "the player never waited for the key " << s.key;
                break;
            }
            past = clock.blocked();
            EXPECT_EQ(holds_.load(), s.holds) << "key " << s.key;
            if (s.notice) {
                EXPECT_EQ(ws().text_at(32, 32, COLOUR_CYAN), s.notice) << "key " << s.key;
            }
            EXPECT_EQ(both_pictures(), s.mixed) << "key " << s.key;
            push(s.key);
        }
        if (player.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the player did not take the last key";
            shared_state->disc_present = 1;
            clock.release();
            player.wait();
            return -1;
        }
        EXPECT_EQ(clock.by_key(), steps.size()) << "every wait ended by its key";
        return player.get();
    }
    // Whether the screen shows some of each picture (a notice's text aside).
    bool both_pictures() {
        bool red = false, green = false;
        for (int y = 8; y < SCREEN_H; y += 16)
            for (int x = 8; x < SCREEN_W; x += 16) {
                const uint32_t c = nearest(ws().pixel(x, y), {RED, GREEN});
                red = red || c == RED;
                green = green || c == GREEN;
            }
        return red && green;
    }
    std::vector<uint32_t> seen() {
        std::lock_guard lock(seen_lock_);
        return seen_;
    }

  private:
    std::atomic<int> holds_{0};
    std::mutex seen_lock_;
    std::vector<uint32_t> seen_; // the picture on screen as each hold began
};

TEST_F(KeyWake, AKeyEndsEveryWaitOfThePlayerAsItComes) {
    struct Case {
        const char* name;
        const char* show;
        bool paused;
        std::vector<Step> steps;
        int32_t result;
        std::vector<uint32_t> holds;
    };
    const Case cases[] = {
        {"a standing picture",
         "a.jpg,pause=600,transition=flip\nb.jpg,pause=600,transition=flip\n",
         false,
         {{KEY_RIGHT, 1, "", false}, {KEY_SELECT, 2, "", false}},
         PLAY_MENU + 1,
         {RED, GREEN}},
        {"a paused show",
         "a.jpg,pause=600,transition=flip\n",
         true,
         {{KEY_SELECT, 1, "", false}},
         PLAY_MENU + 0,
         {RED}},
        {"the pause notice",
         "a.jpg,pause=600,transition=flip\n",
         false,
         {{KEY_PAUSE, 1, "", false}, {KEY_SELECT, 1, "~ Paused", false}},
         PLAY_MENU + 0,
         {RED, RED}},
        {"a crossfade's step",
         "a.jpg,pause=600,transition=flip\nb.jpg,pause=600,transition=crossfade\n",
         false,
         {{KEY_RIGHT, 1, "", false}, {KEY_SELECT, 1, nullptr, true}},
         PLAY_MENU + 1,
         {RED, GREEN}},
        {"a step of large blocks",
         "a.jpg,pause=600,transition=flip\nb.jpg,pause=600,transition=blocks,blocksize=160\n",
         false,
         {{KEY_RIGHT, 1, "", false}, {KEY_SELECT, 1, nullptr, true}},
         PLAY_MENU + 1,
         {RED, GREEN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        paused = c.paused ? 1 : 0;
        const uint32_t id = script("/orvela/show.txt", c.show);
        EXPECT_EQ(run(id, c.steps, [](char k) { input::key_push(k); }), c.result);
        EXPECT_EQ(seen(), c.holds);
        EXPECT_TRUE(uniform()) << "a transition cut short shows the whole picture";
    }
}

// Every source of keys wakes the standing picture: a key pushed by a player handing it
// back, a button of an input device, a remote's report, the keypad's poll.
TEST_F(KeyWake, EverySourceOfKeysWakesTheStandingPicture) {
    input::KeyMap map;
    input::keymap_defaults(&map);
    platform::EvSet set;
    input::DeviceKeys device;
    input::IrClient remote;
    struct Source {
        const char* name;
        std::function<void(char)> press;
    };
    auto device_press = [&](char k) {
        const int code = platform::evdev_key_code(k == KEY_RIGHT ? "KEY_RIGHT" : "KEY_ENTER");
        for (int value : {1, 0})
            input::devices_event(
                &device, map, set,
                platform::EvEvent{platform::EVK_KEY, 0, static_cast<uint16_t>(code), value});
    };
    auto remote_press = [&](char k) {
        const std::string line = std::string("0000000000000001 00 ") +
                                 (k == KEY_RIGHT ? "d_right" : "s_select") + " frame\n";
        input::ir_feed(&remote, line);
    };
    // The keypad's lines: a press pulls its status line low for one poll, then lets go.
    auto keypad_press = [&](char k) {
        const uint8_t line = k == KEY_RIGHT ? 0x08 : 0x10;
        platform::port_sim_set_inputs(&input::the_port, 0xFF, static_cast<uint8_t>(0xF8 & ~line));
        input::keypad_poll();
        platform::port_sim_set_inputs(&input::the_port, 0xFF, 0xF8);
        input::keypad_poll();
    };
    const Source sources[] = {
        {"a key handed back", [](char k) { input::key_push(k); }},
        {"an input device", device_press},
        {"the remote", remote_press},
        {"the keypad", keypad_press},
    };
    setenv("ORVELA_SIM", "lines", 1);
    unsetenv("DISPLAY"); // no pointer to move
    ASSERT_EQ(input::port_setup(), 0);
    ASSERT_EQ(shared_state->hw_type, frame::HW_KEYPAD);
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        TearDown();
        SetUp();
        shared_state->held_right = 0;
        shared_state->held_select = 0;
        const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=600,transition=flip\n"
                                                       "b.jpg,pause=600,transition=flip\n");
        EXPECT_EQ(run(id, {{KEY_RIGHT, 1, "", false}, {KEY_SELECT, 2, "", false}}, s.press),
                  PLAY_MENU + 1);
        EXPECT_EQ(seen(), (std::vector<uint32_t>{RED, GREEN}));
    }
    platform::port_close(&input::the_port);
    unsetenv("ORVELA_SIM");
    shared_state->hw_type = frame::HW_NONE;
}

} // namespace
