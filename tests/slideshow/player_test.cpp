/*
 * Plays short scripts through slideshow_play on the test's own thread and checks the result, the
 * pictures on screen and the play log. The player calls on_event in the middle of its run, so a
 * test reads the screen and pushes the next key from inside that callback; a key that has to come
 * later is pushed by a second thread after a sleep. Player adds three pictures and play_with,
 * which feeds one key per hold, and PlayLog adds logging under a fixed time zone. A result is a
 * status plus a zero-based item position: PLAY_MENU + 1 means select at the second item, PLAY_END
 * + 3 a finished show of three.
 */
#include "slideshow/player.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "display/draw.h"
#include "display/transition.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/resolve.h"
#include "play_kit.h"
#include "settings/settings.h"
#include "slideshow/display_item.h"
#include "slideshow/remote.h"
#include "support/gcc_quirks.h"

namespace {

using namespace std::chrono_literals;
using namespace playkit;
using namespace slideshow;
using display::COLOUR_CYAN;
using frame::shared_state;
using input::KEY_DOWN;
using input::KEY_LEFT;
using input::KEY_PAUSE;
using input::KEY_RIGHT;
using input::KEY_SELECT;
using input::KEY_UP;

// Splits at line ends without keeping them. A last line without its end still counts, and a final
// line end adds no empty line: "a\nb" and "a\nb\n" both give two lines, and empty text gives none.
// The line counts of the log tests rest on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Fixture with a red, a green and a blue picture, so the colour read at a hold tells which item is
// on screen. Neighbouring items of a script need different pictures for that to work.
class Player : public PlayerRoot {
  protected:
    void SetUp() override {
        PlayerRoot::SetUp();
        picture("/orvela/a.jpg", RED);
        picture("/orvela/b.jpg", GREEN);
        picture("/orvela/c.jpg", BLUE);
    }
    // Runs the show; at the n-th hold the n-th key of keys is pushed (none past its end,
    // so the hold then lasts its pause). Each hold notes the picture on screen.
    int32_t play_with(uint32_t id, std::string keys, int32_t resume = 0) {
        // The callback below holds this counter and keys by reference, so it must not outlive the
        // call.
        size_t hold = 0;
        auto previous = on_event;
        on_event = [&, previous](PlayerEvent e) {
            // The test's own callback goes first: it sees the event before the picture is noted
            // and before this hold's key is pushed, so a key it pushes itself comes ahead of that
            // one in the queue.
            if (previous) previous(e);
            if (e != PLAYER_WAIT) return;
            holds.push_back(shown());
            hold_times.push_back(Clock::now());
            // A 0 in keys is handed to key_push like any other value; only a position past the end
            // of keys pushes nothing.
            if (hold < keys.size()) input::key_push(keys[hold]);
            ++hold;
        };
        const int32_t r = slideshow_play(id, resume);
        // Puts the test's callback back, which also drops the one that refers to this call's
        // locals.
        on_event = previous;
        return r;
    }
    // Both lists grow over all calls of play_with within a test; a test that plays twice clears
    // holds in between.
    std::vector<uint32_t> holds;
    std::vector<Clock::time_point> hold_times;
};

// ---- order, pause, keys ----

TEST_F(Player, PlaysInOrderHoldingEachPictureForItsPause) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=1\nb.jpg,pause=1\nc.jpg\n");
    // c.jpg names no pause and takes the default, so 1 keeps the last hold short;
    // settings_defaults leaves it at 5.
    settings::settings.default_item.pause = 1;
    EXPECT_EQ(play_with(id, ""), PLAY_END + 3);
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED, GREEN, BLUE}));
    // Three holds give two gaps, so the hold of c.jpg is not measured. A gap also contains the
    // loading and transition of the next picture, which is why only a lower bound is checked.
    for (size_t i = 1; i < hold_times.size(); ++i) {
        const auto held = hold_times[i] - hold_times[i - 1];
        std::cout << "[ hold     ] " << std::chrono::duration<double>(held).count() << " s\n";
        EXPECT_GE(held, 1s) << "hold " << i - 1 << " ended before its pause";
    }
    EXPECT_EQ(shown(), BLUE); // the last picture stays
}

TEST_F(Player, RightAndLeftStepAndWrapSelectStopsAtTheItemOnScreen) {
    const uint32_t id =
        script("/orvela/show.txt", "a.jpg,pause=60\nb.jpg,pause=60\nc.jpg,pause=60\n");
    // a -> b -> c -> (wrap) a -> (wrap back) c -> b, select on b.
    const std::string keys = {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_LEFT, KEY_LEFT, KEY_SELECT};
    // b.jpg is item 1 counted from zero. With pauses of 60 s, the sequence below can only come
    // from the keys within a normal test time.
    EXPECT_EQ(play_with(id, keys), PLAY_MENU + 1);
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED, GREEN, BLUE, RED, BLUE, GREEN}));
}

TEST_F(Player, SelectAtOnceAndResumeWhereItStopped) {
    const uint32_t id =
        script("/orvela/show.txt", "a.jpg,pause=60\nb.jpg,pause=60\nc.jpg,pause=0\n");
    EXPECT_EQ(play_with(id, {KEY_RIGHT, KEY_SELECT}), PLAY_MENU + 1);
    // play_with appends, so without this the pictures of the first run would stand in front of the
    // second's.
    holds.clear();
    // The main loop hands the result back; its top byte is ignored.
    EXPECT_EQ(play_with(id, {KEY_RIGHT}, PLAY_MENU + 1), PLAY_END + 3);
    // The second run starts at item 1, the only hold it reaches: right leaves b.jpg, c.jpg is
    // shown without a PLAYER_WAIT, and the end gives position 3.
    EXPECT_EQ(holds, (std::vector<uint32_t>{GREEN})); // c has pause 0: shown, not held
    EXPECT_EQ(shown(), BLUE);
}

TEST_F(Player, NoticesInCyanAtTheTopLeftPlayingAndPaused) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\nb.jpg,pause=60\n");
    std::vector<std::string> notices;
    // Keys pushed when each notice is on screen (the pause notice waits for a key).
    std::string at_notice = {0, 0, KEY_RIGHT, 0, 0, KEY_SELECT};
    size_t n = 0;
    on_event = [&](PlayerEvent e) {
        if (e != PLAYER_NOTICE) return;
        notices.push_back(ws().text_at(32, 32, COLOUR_CYAN));
        // A 0 means that this notice gets no key of its own. The pause and resume notices, at
        // places 2 and 5, do get one, which is pushed while the notice is still on screen.
        if (n < at_notice.size() && at_notice[n]) input::key_push(at_notice[n]);
        ++n;
    };
    // a: right -> b: left -> a: pause (right waits under the notice) -> b paused:
    // left -> a paused: pause -> resumed (select waits under the notice).
    EXPECT_EQ(play_with(id, {KEY_RIGHT, KEY_LEFT, KEY_PAUSE, KEY_LEFT, KEY_PAUSE}), PLAY_MENU + 0);
    EXPECT_EQ(notices, (std::vector<std::string>{"\x7f Next", "} Previous", "~ Paused",
                                                 "~\x7f Next (Paused)", "}~ Previous (Paused)",
                                                 "\x7f Resumed"}));
    // The second pause key resumed the show, so the global flag is back at 0 when select ends it.
    EXPECT_EQ(paused, 0);
}

// Pausing makes the player begin the hold again, so the first show has two holds of a.jpg: the one
// in which pause is pressed and the paused one. The delays of 2.5 s and 1.5 s are longer than the
// 1 s pause of the items, so a time limit still in force would bring b.jpg and add GREEN to holds.
TEST_F(Player, PausedShowHoldsItsPictureUntilAKeyAndStaysPausedAcrossCalls) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=1\nb.jpg,pause=1\n");
    std::thread later;
    Clock::time_point paused_hold{};
    int holds_seen = 0;
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_NOTICE) input::key_push(input::KEY_AUX); // ends the notice, ignored
        // The order matters: holds_seen is raised only for a PLAYER_WAIT, because the left side
        // ends the test for other events. The thread is thus started once, at the second hold, and
        // its delay counts from there.
        if (e != PLAYER_WAIT || ++holds_seen != 2) return;
        paused_hold = Clock::now();
        later = std::thread([] {
            std::this_thread::sleep_for(2500ms);
            input::key_push(KEY_SELECT);
        });
    };
    EXPECT_EQ(play_with(id, {KEY_PAUSE}), PLAY_MENU + 0);
    // Must come before later is used again: assigning to a std::thread that is still joinable ends
    // the program.
    later.join();
    EXPECT_GE(Clock::now() - paused_hold, 2500ms);
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED, RED})) << "a paused show must not advance";
    EXPECT_EQ(paused, 1);

    // Still paused on the next call: the first hold has no time limit either.
    holds.clear();
    // play_with calls whatever on_event held before, so the first show's callback is removed to
    // keep it from starting another thread.
    on_event = nullptr;
    later = std::thread([] {
        std::this_thread::sleep_for(1500ms);
        input::key_push(KEY_SELECT);
    });
    EXPECT_EQ(play_with(id, "", 0), PLAY_MENU + 0);
    later.join();
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED}));
}

// ---- status overlay and volume key ----

TEST_F(Player, UpTogglesTheStatusOverlayOverThePicture) {
    // The chain of events drives itself: up at the hold draws the overlay, PLAYER_OVERLAY pushes
    // up again, that removes it, and PLAYER_OVERLAY_GONE pushes select. The overlay has two rows,
    // at y 32 and 64.
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\n");
    std::vector<std::string> seen;
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_OVERLAY) {
            seen.push_back(ws().text_at(32, 32, COLOUR_CYAN));
            seen.push_back(ws().text_at(32, 64, COLOUR_CYAN));
            input::key_push(KEY_UP);
        } else if (e == PLAYER_OVERLAY_GONE) {
            seen.push_back(ws().text_at(32, 32, COLOUR_CYAN));
            // uniform() compares the whole screen with one pixel, so any rest of the overlay's
            // text would fail here.
            EXPECT_TRUE(uniform()) << "picture not restored";
            input::key_push(KEY_SELECT);
        }
    };
    EXPECT_EQ(play_with(id, {KEY_UP}), PLAY_MENU + 0);
    // The script's path is shown without its /orvela, the image as its item names it; the empty
    // third entry is the first row after the overlay has gone.
    EXPECT_EQ(seen, (std::vector<std::string>{"Slideshow:/show.txt", "Image:a.jpg", ""}));
}

TEST_F(Player, OverlayGoesAfterFiveSeconds) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\n");
    Clock::time_point drawn{}, gone{};
    on_event = [&](PlayerEvent e) {
        // No second up is pushed here, so the overlay can go only by its own time; the picture's
        // pause of 60 s is far too long to end it first.
        if (e == PLAYER_OVERLAY) drawn = Clock::now();
        if (e == PLAYER_OVERLAY_GONE) {
            gone = Clock::now();
            input::key_push(KEY_SELECT);
        }
    };
    EXPECT_EQ(play_with(id, {KEY_UP}), PLAY_MENU + 0);
    EXPECT_GT(gone - drawn, 5s);
}

// Kept outside the test because the hook is a lambda that captures nothing.
int g_volume_runs = 0;

TEST_F(Player, DownRunsTheVolumeHookAndShowsThePictureAgain) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\n");
    g_volume_runs = 0;
    on_volume_key = [] {
        ++g_volume_runs;
        // Black over the whole screen makes the later check for RED mean something: the picture
        // must have been drawn again after the hook returned.
        display::fill_rect(&display::the_screen, 0, 0, SCREEN_W, SCREEN_H, 0x000000); // its screen
    };
    on_event = [&](PlayerEvent e) {
        // Pushed at the start of each hold, so a count of 1 also shows that down does not begin
        // the hold anew; otherwise the key would come again and again.
        if (e == PLAYER_WAIT) input::key_push(KEY_DOWN);
    };
    // The 300 ms give the show time to load, reach its hold and take down before select ends it.
    std::thread later([] {
        std::this_thread::sleep_for(300ms);
        input::key_push(KEY_SELECT);
    });
    EXPECT_EQ(play_with(id, ""), PLAY_MENU + 0);
    later.join();
    EXPECT_EQ(g_volume_runs, 1);
    EXPECT_EQ(shown(), RED);
    // Without a volume screen the key only shows the picture again.
    on_volume_key = nullptr;
    std::thread later2([] {
        std::this_thread::sleep_for(300ms);
        input::key_push(KEY_SELECT);
    });
    EXPECT_EQ(play_with(id, ""), PLAY_MENU + 0);
    later2.join();
}

// ---- nested scripts ----

TEST_F(Player, NestedScriptPlaysFromItsFirstItemThenTheOuterShowGoesOn) {
    // The nested items resolve against the base the item display is handed, the outer
    // script's: inner/inner.txt lists b.jpg, which is /orvela/b.jpg.
    write("/orvela/inner/inner.txt", "b.jpg,pause=1\ninner/d.jpg,pause=1\n");
    picture("/orvela/inner/d.jpg", YELLOW);
    const uint32_t id =
        script("/orvela/show.txt", "a.jpg,pause=60\ninner/inner.txt\nc.jpg,pause=60\n");
    // right leaves a.jpg, the two zeros stand in for the nested holds, and select falls on c.jpg.
    // The nested items do not count in the outer position: c.jpg is item 2 of three, though it is
    // the fourth picture shown.
    EXPECT_EQ(play_with(id, {KEY_RIGHT, 0, 0, KEY_SELECT}), PLAY_MENU + 2);
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED, GREEN, YELLOW, BLUE}));
    // After the nested show has ended, current_item is again that of the outer one.
    EXPECT_STREQ(current_item.name, "c.jpg");
}

TEST_F(Player, SelectInANestedShowStopsTheOuterShowAtItsOwnPosition) {
    write("/orvela/inner.txt", "b.jpg,pause=60\nc.jpg,pause=60\n");
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=0\ninner.txt\nc.jpg\n");
    // a.jpg has pause 0 and is not held, so both keys fall into the nested show: right goes from
    // b.jpg to c.jpg, select stops there. The result names inner.txt, item 1 of the outer script,
    // and not the nested position.
    EXPECT_EQ(play_with(id, {KEY_RIGHT, KEY_SELECT}), PLAY_MENU + 1);
    EXPECT_EQ(holds, (std::vector<uint32_t>{GREEN, BLUE}));
    // One select ends both shows and is used up; a key left in the queue would act on whatever
    // runs next.
    EXPECT_EQ(input::key_count(), 0);
}

TEST_F(Player, AScriptThatListsItselfStopsEightShowsDeep) {
    struct Case {
        const char* text;
        int32_t result;
    };
    // A dark item is held even though it plays nothing: one hold per level.
    const Case cases[] = {
        {"night,backlight=0,pause=0\nself.txt\n", PLAY_NOTHING},
        {"night,backlight=0,pause=0\na.jpg,pause=0\nself.txt\n", PLAY_END + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> depths;
        on_event = [&](PlayerEvent e) {
            if (e == PLAYER_WAIT) depths.push_back(nested_depth());
        };
        // Both cases write the same file, so it is parsed again for each text.
        const uint32_t id = script("/orvela/self.txt", c.text);
        // In the first case the dark items do not count as played and the deepest level starts no
        // further show, so nothing was played at any level. In the second a.jpg is shown, so the
        // outermost show finishes normally with its three items.
        EXPECT_EQ(slideshow_play(id, 0), c.result);
        // Nine holds: the outermost show at depth 0 and eight nested ones. The self.txt item met
        // at depth 8 is passed over.
        EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(nested_depth(), 0);
    }
}

// ---- results ----

TEST_F(Player, ResultsOfBadEmptyFinishedAndUnplayableShows) {
    // No parsed file at all.
    EXPECT_EQ(slideshow_play(0x12345678, 0), PLAY_BADSCRIPT);
    // A wrong magic: the file is deleted.
    const uint32_t bad = script("/orvela/bad.txt", "a.jpg\n");
    char parsed[32];
    parsed_path(bad, parsed, sizeof parsed);
    std::string body = read(parsed);
    // Only the first byte is changed and the length stays, so the magic alone makes the parsed
    // file bad.
    body[0] = 0;
    write(parsed, body);
    EXPECT_EQ(slideshow_play(bad, 0), PLAY_BADSCRIPT);
    EXPECT_FALSE(exists(parsed));

    // No item: the media-error menu, not a finished show.
    EXPECT_EQ(slideshow_play(script("/orvela/empty.txt", "# nothing\n"), 0), PLAY_NOTHING);

    // Only unplayable items: one pass, then nothing played.
    const uint32_t dud =
        script("/orvela/dud.txt", "missing.jpg\nnotes.pdf\nplain\nzero.jpg\ndir.jpg\n");
    // These two exist by the time the show is played, but cannot be shown: one is an empty file,
    // the other a directory. missing.jpg is not there at all, and the other two names have no
    // picture ending.
    write("/orvela/zero.jpg", "");
    platform::file_mkdirs("/orvela/dir.jpg");
    EXPECT_EQ(play_with(dud, ""), PLAY_NOTHING);
    EXPECT_TRUE(holds.empty());
    // Started past its first item and nothing played: the end, so the next pass starts over.
    EXPECT_EQ(slideshow_play(dud, 2), PLAY_END + 5);

    // Started at its end: nothing shown, and 0 whatever the top byte said.
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=0\nb.jpg,pause=0\n");
    // Leaves a black screen. shown() gives 0 for it, since black is 48 or more away from all the
    // test colours, so a picture drawn by the next two calls would be noticed.
    display::back_clear(screen());
    display::screen_flip(screen());
    // Without the top byte the start is 2, which is the number of items; the next call starts at
    // 7, beyond it. Both show nothing.
    EXPECT_EQ(slideshow_play(id, PLAY_MENU + 2), 0);
    EXPECT_EQ(slideshow_play(id, 7), 0);
    EXPECT_EQ(shown(), 0u);
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 2);
    EXPECT_EQ(shown(), GREEN);
}

TEST_F(Player, FlagsStopTheShowAndKeepItsPosition) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\nb.jpg,pause=1\nc.jpg\n");
    // A disc ends a hold at once; the show stops before the next item.
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_WAIT) shared_state->disc_present = 1;
    };
    const auto t0 = Clock::now();
    // The position is that of the item still to come: a.jpg was on screen, so 1. Its pause is 60
    // s, so a return before that means the disc ended the hold.
    EXPECT_EQ(play_with(id, ""), PLAY_DISC + 1);
    EXPECT_LT(Clock::now() - t0, 60s);
    // A flag found before anything played still keeps the position.
    on_event = nullptr;
    EXPECT_EQ(slideshow_play(id, 1), PLAY_DISC + 1);
    shared_state->restart_requested = 1;
    EXPECT_EQ(slideshow_play(id, 1), PLAY_DISC + 1) << "the disc comes first";
    // With the disc gone the restart request is the only flag left and decides the result.
    shared_state->disc_present = 0;
    EXPECT_EQ(slideshow_play(id, 0), PLAY_RELOAD + 0);
    // A request still set would stop the next show before its first item, and no hold would ever
    // raise it.
    shared_state->restart_requested = 0;

    // A restart request lets the hold run out, then stops before the next item.
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_WAIT) shared_state->restart_requested = 1;
    };
    holds.clear();
    // Starts at b.jpg, whose hold sets the request, and stops before c.jpg, so the position is 2.
    EXPECT_EQ(play_with(id, "", 1), PLAY_RELOAD + 2);
    EXPECT_EQ(holds, (std::vector<uint32_t>{GREEN}));
}

TEST_F(Player, TenThousandItemsOfWhichOnlyTheLastPlays) {
    std::string text;
    for (int i = 0; i < 9999; ++i) text += "gone/" + std::to_string(i) + ".jpg\n";
    text += "c.jpg,pause=0\n";
    const uint32_t id = script("/orvela/show.txt", text);
    const auto t0 = Clock::now();
    // Missing items count in the position like played ones, so it must carry 10000 intact. The
    // time is printed and not checked.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 10000);
    std::cout << "[ 10000    ] "
              << std::chrono::duration<double, std::milli>(Clock::now() - t0).count()
              << " ms for 9999 missing items and one picture\n";
    EXPECT_EQ(shown(), BLUE);
}

// ---- script commands, backlight, WAV comments ----

TEST_F(Player, SetdefaultChangesTheDefaultsOfThisRunOnly) {
    const uint32_t id = script(
        "/orvela/show.txt", "setdefault,pause=2,rotate=90,scale=stretch\na.jpg\nb.jpg,pause=0\n");
    // Only a.jpg adds an entry, since b.jpg has pause 0 and is not held.
    std::vector<int32_t> pauses;
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_WAIT) pauses.push_back(current_item.pause);
    };
    // setdefault takes a place in the script like a picture, hence 3.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 3);
    EXPECT_EQ(pauses, (std::vector<int32_t>{2}));
    // current_item is still b.jpg: its own pause of 0 wins over the run's default of 2, while
    // rotate and scale, which it does not name, come from setdefault.
    EXPECT_EQ(current_item.pause, 0);
    EXPECT_EQ(current_item.rotate, 90);
    EXPECT_EQ(current_item.scale, 2);
    // The saved defaults and the settings file are untouched.
    EXPECT_EQ(settings::settings.default_item.pause, 5);
    EXPECT_EQ(settings::settings.default_item.rotate, 0);
    EXPECT_FALSE(exists("/orvela/ovos.ini"));
    // Takes away what setdefault laid over the saved defaults, so that a later show starts from
    // the saved ones.
    settings::settings_clear_run_defaults();
}

TEST_F(Player, BacklightItemsSwitchTheDisplayAndADarkItemIsHeld) {
    const uint32_t id =
        script("/orvela/show.txt",
               "night,backlight=0,pause=1\na.jpg,pause=0\nb.jpg,pause=0,backlight=7\n");
    std::vector<int> display_at_hold;
    Clock::time_point dark{};
    on_event = [&](PlayerEvent e) {
        if (e != PLAYER_WAIT) return;
        // Read at the start of the hold, so the display must already be off by then.
        display_at_hold.push_back(screen()->display_on);
        dark = Clock::now();
    };
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 3);
    // The pictures after the dark item have pause 0, so nearly all of this time is its own hold of
    // 1 s.
    EXPECT_GE(Clock::now() - dark, 1s) << "the dark item holds for its pause";
    EXPECT_EQ(display_at_hold, (std::vector<int>{0}));
    EXPECT_EQ(screen()->display_on, 1) << "the next item's default backlight turns it on";

    // Off, then an item that leaves the backlight alone: it stays off.
    const uint32_t off =
        script("/orvela/off.txt", "night,backlight=0,pause=0\nb.jpg,pause=0,backlight=7\n");
    // Here the dark item's pause is 0, and b.jpg is still counted as shown although the display
    // stays off.
    EXPECT_EQ(slideshow_play(off, 0), PLAY_END + 2);
    EXPECT_EQ(screen()->display_on, 0);
}

TEST_F(Player, ClearcacheEmptiesTheCache) {
    write("/orvela/cache/0123456789ABCDEF01234567.jpg", "old");
    const uint32_t id = script("/orvela/show.txt", "clearcache\na.jpg,pause=0\n");
    // The command counts as an item: one picture, but position 2.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 2);
    EXPECT_FALSE(exists("/orvela/cache/0123456789ABCDEF01234567.jpg"));
    platform::FileStat st;
    ASSERT_EQ(platform::file_stat("/orvela/cache", &st), 0);
    EXPECT_TRUE(st.is_dir);
}

TEST_F(Player, WavCommentPlaysBeforeThePauseStartsAndAgainWhenPaused) {
    // The stand-in playwave notes its argument and takes a second.
    write("/usr/bin/playwave",
          "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$ORVELA_ROOT/tmp/playwave.log\"\nsleep 1\n", 0755);
    // PlayerRoot turns the comments off, so this test has to turn them on.
    settings::settings.playwaves = 1;
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=1\nnight,backlight=0,pause=0\n");
    const auto t0 = Clock::now();
    Clock::time_point hold{};
    on_event = [&](PlayerEvent e) {
        // Notes the first hold only. The dark item "night" is held as well, and its later time
        // would make the pause look too short.
        if (e == PLAYER_WAIT && hold == Clock::time_point{}) hold = Clock::now();
    };
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 2);
    EXPECT_GE(hold - t0, 1s) << "the hold starts after the comment";
    // Had the pause been counted from before the comment, its one second would be used up by the
    // time the comment ended.
    EXPECT_GE(Clock::now() - hold, 1s) << "and lasts its whole pause";
    // "night" has no "." in its path: no comment.
    EXPECT_EQ(read("/tmp/playwave.log"), "/orvela/a.WAV\n");

    // Pausing enters the hold again, which plays the comment again.
    platform::file_unlink("/tmp/playwave.log");
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_NOTICE) input::key_push(input::KEY_AUX);
    };
    // 3.5 s leave room for two comments of one second each, with the pause notice between them,
    // before select stops the show at a.jpg.
    std::thread later([] {
        std::this_thread::sleep_for(3500ms);
        input::key_push(KEY_SELECT);
    });
    EXPECT_EQ(play_with(id, {KEY_PAUSE}), PLAY_MENU + 0);
    later.join();
    EXPECT_EQ(read("/tmp/playwave.log"), "/orvela/a.WAV\n/orvela/a.WAV\n");
}

TEST_F(Player, EveryTransitionBringsThePictureOnScreen) {
    const uint32_t id = script(
        "/orvela/show.txt", "a.jpg,pause=60,transition=flip\nb.jpg,pause=60,transition=dissolve\n"
                            "c.jpg,pause=60,transition=blocks,blocksize=0\n"
                            "a.jpg,pause=60,transition=crossfade\n"
                            "b.jpg,pause=60,transition=blocks\nc.jpg,pause=60,transition=9\n");
    std::vector<bool> whole;
    on_event = [&](PlayerEvent e) {
        // Neighbouring items have different colours, so any part of the old picture left behind by
        // a transition makes this false, also with blocksize=0 or transition=9.
        if (e == PLAYER_WAIT) whole.push_back(uniform());
    };
    const std::string keys = {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_SELECT};
    EXPECT_EQ(play_with(id, keys), PLAY_MENU + 5);
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED, GREEN, BLUE, RED, GREEN, BLUE}));
    EXPECT_EQ(whole, std::vector<bool>(6, true));
}

// ---- the play log ----

class PlayLog : public Player {
  protected:
    // The base goes first because it resets the settings, which would undo the log level. TZ takes
    // effect through tzset, and UTC makes the times in the log lines the same on all machines.
    void SetUp() override {
        Player::SetUp();
        setenv("TZ", "UTC0", 1);
        tzset();
        settings::settings.loglevel = 1;
    }
    void TearDown() override {
        unsetenv("TZ");
        // Makes the C library drop UTC, so tests outside this fixture do not inherit it.
        tzset();
        Player::TearDown();
    }
};

TEST_F(PlayLog, LineFormat) {
    struct Case {
        const char* name;
        int32_t pause;
        int64_t when;
        const char* line;
    };
    // The pause has at least two digits and no upper cut: 5 becomes 05, 3600 stays. The name goes
    // in as it is, quotes and spaces included, or empty. The third time, 4102444799, is beyond a
    // signed 32-bit count of seconds, so the whole path must carry 64 bits.
    const Case cases[] = {
        {"a.jpg", 5, 1079614927, "a.jpg,05,2004,03,18,13,02,07\n"},
        {"holiday pics/b c.JPG", 0, 946684800, "holiday pics/b c.JPG,00,2000,01,01,00,00,00\n"},
        {"%s;$(x)\"'", 3600, 4102444799, "%s;$(x)\"',3600,2099,12,31,23,59,59\n"},
        {"", 7, 0, ",07,1970,01,01,00,00,00\n"},
    };
    for (const Case& c : cases) {
        char out[256];
        ASSERT_EQ(play_log_line(c.name, c.pause, c.when, out, sizeof out), 0);
        EXPECT_STREQ(out, c.line);
    }
    char small[8];
    // A line that does not fit gives -1.
    EXPECT_EQ(play_log_line("a.jpg", 5, 0, small, sizeof small), -1);
}

TEST_F(PlayLog, OneLinePerLoadedItemWithItsOwnPauseOrTheDefault) {
    const uint32_t id = script("/orvela/show.txt",
                               "a.jpg,pause=0\ngone.jpg\nmissing.jpg,pause=12\nsetdefault,pause=9\n"
                               "gone.jpg\nplain name\n");
    // All six items are logged, the three missing pictures and the command too: a line means that
    // an item was loaded, not that it was shown.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 6);
    const std::vector<std::string> lines = lines_of(read("/orvela/log.out"));
    // The default pause of 5 holds until setdefault, whose own line already carries the new 9;
    // missing.jpg keeps its own 12.
    const std::vector<std::string> heads = {"a.jpg,00,",      "gone.jpg,05,", "missing.jpg,12,",
                                            "setdefault,09,", "gone.jpg,09,", "plain name,09,"};
    ASSERT_EQ(lines.size(), heads.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, heads[i].size()), heads[i]);
        // 19 is four digits of year, five fields of two digits and the five commas between them: 4
        // + 10 + 5.
        EXPECT_EQ(lines[i].size(), heads[i].size() + 19) << lines[i]; // YYYY,MM,DD,hh,mm,ss
    }
    struct stat st;
    ASSERT_EQ(stat(host("/orvela/log.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    settings::settings_clear_run_defaults();

    // Logging off: nothing more.
    settings::settings.loglevel = 0;
    // The same show gives the same result with logging off, and the line count stays at six.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 6);
    EXPECT_EQ(lines_of(read("/orvela/log.out")).size(), heads.size());
}

// A nested script that climbs out of the frame root is skipped like a missing file: its
// lines are never parsed, so never logged, and the log says it was refused.
TEST_F(PlayLog, AnItemThatLeavesTheDataDirectoryIsRefusedAndSaysSo) {
    // mkdtemp writes the final name over the X's, so this has to be an array that can be changed.
    char tmpl[] = "/tmp/orvela-outside-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string outside = tmpl;
    { std::ofstream(outside + "/secret") << "root:CANARYHASH:19000\n"; }
    std::string climb;
    // More steps up than the temporary root is deep. The surplus ones stay at "/", so the path
    // reaches the real directory without the test knowing the root's depth.
    for (int i = 0; i < 24; ++i) climb += "../";
    // substr(1) drops the leading slash, which the last "../" already supplies. The file's name
    // has no script ending, so forcetype is needed to have it taken as a script.
    climb += outside.substr(1) + "/secret,forcetype=script";
    const uint32_t id = script("/orvela/show.txt", climb + "\na.jpg,pause=0\n");
    EXPECT_EQ(slideshow_play(id, 0), PLAY_END + 2);
    const std::string log = read("/orvela/log.out");
    // Were the file parsed, its one line would be an item, and the item's name would be in the
    // log.
    EXPECT_EQ(log.find("CANARYHASH"), std::string::npos);
    const std::vector<std::string> lines = lines_of(log);
    // The refused item has two lines, its usual one and then the refusal; a.jpg adds the third.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 8), "refused:");
    EXPECT_EQ(lines[2].substr(0, 6), "a.jpg,");
    std::filesystem::remove_all(outside);
}

// Items of every kind of name through the player: each is played, or leaves a
// "refused:" line with its reason; none is dropped silently. URLs go to wget (a stand-in
// here that notes the URL and hands out a green picture).
TEST_F(PlayLog, EachItemIsPlayedOrRefusedAloud) {
    if (geteuid() != 0) GTEST_SKIP() << "owners of files and links need root";
    // A sibling of the root, so that both lie on one file system: the hard links below cannot
    // cross to another.
    const std::string outside = root_ + "-outside";
    std::filesystem::create_directories(outside + "/library");
    write("/green.jpg", solid_jpeg(GREEN));
    write("/usr/bin/wget",
          "#!/bin/sh\necho \"$1\" >>\"$ORVELA_ROOT/wget.log\"\ncat \"$ORVELA_ROOT/green.jpg\"\n",
          0755);
    auto put = [&](const std::string& file, uint32_t colour, mode_t mode, uid_t uid, gid_t gid) {
        std::ofstream(file, std::ios::binary) << solid_jpeg(colour);
        // Set explicitly because the mode of a newly created file depends on the umask.
        chmod(file.c_str(), mode);
        chown(file.c_str(), uid, gid);
    };
    put(outside + "/library/lib.jpg", BLUE, 0644, 0, 0);
    // 4321 plays the share user. With mode 0600 that user can read shared.jpg, which it owns, but
    // not private.jpg, which belongs to root.
    put(outside + "/shared.jpg", YELLOW, 0600, 4321, 4321);
    put(outside + "/private.jpg", MAGENTA, 0600, 0, 0);
    // A hard link shares owner and mode with the file, so inside the root the two names differ
    // only in who may read them.
    ASSERT_EQ(link((outside + "/shared.jpg").c_str(), host("/orvela/shared.jpg").c_str()), 0);
    ASSERT_EQ(link((outside + "/private.jpg").c_str(), host("/orvela/private.jpg").c_str()), 0);
    auto sym = [&](const std::string& target, const std::string& frame, uid_t owner) {
        ASSERT_EQ(symlink(target.c_str(), host(frame).c_str()), 0);
        // lchown changes the link itself and not its target. rootlib and ovlib lead to the same
        // directory and differ only in this owner.
        ASSERT_EQ(lchown(host(frame).c_str(), owner, owner), 0);
    };
    sym(outside + "/library", "/orvela/rootlib", 0);
    sym(outside + "/library", "/orvela/ovlib", 4321);
    sym(outside + "/library/lib.jpg", "/orvela/rootpic.jpg", 0);
    platform::resolve_share_ids(4321, 4321);

    struct Case {
        bool host; // the Debian host profile
        const char* item;
        uint32_t shown;      // 0: nothing plays
        const char* refused; // the reason on the refused line, or none
        const char* fetched; // the URL wget was given, or none
    };
    // Links are followed only on the host profile and only when root owns them: rootlib plays
    // there, ovlib does not, and without the profile rootlib is refused too. The scheme of a URL
    // is matched in either case of letters, and the URL reaches wget unchanged.
    const Case cases[] = {
        {false, "shared.jpg", YELLOW, nullptr, nullptr},
        {false, "private.jpg", 0, "a second name of a file the share user cannot read", nullptr},
        {false, "https://pics.example/a.jpg", GREEN, nullptr, "https://pics.example/a.jpg"},
        {false, "HTTP://pics.example/b.jpg", GREEN, nullptr, "HTTP://pics.example/b.jpg"},
        {false, "Ftp://pics.example/c.jpg", GREEN, nullptr, "Ftp://pics.example/c.jpg"},
        {false, "gopher://pics.example/d.jpg", 0, "a scheme that is not http, https or ftp",
         nullptr},
        {false, "file:///rootpic.jpg://x", 0, nullptr, nullptr}, // a local name: missing
        {true, "rootlib/lib.jpg", BLUE, nullptr, nullptr},
        {true, "rootpic.jpg", BLUE, nullptr, nullptr},
        {true, "ovlib/lib.jpg", 0, "a link", nullptr},
        {false, "rootlib/lib.jpg", 0, "a link", nullptr},
        {false, "rootpic.jpg", 0, "a link", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + (c.host ? " on the host profile" : ""));
        if (c.host)
            write(platform::HOST_PROFILE_MARK, "");
        else
            platform::file_unlink(platform::HOST_PROFILE_MARK);
        // Each case starts with empty logs and an empty cache. All the fetched pictures are green,
        // and a copy or line left by an earlier case could pass for this one's.
        platform::file_unlink("/orvela/log.out");
        platform::file_unlink("/wget.log");
        platform::file_remove_tree("/orvela/cache");
        platform::file_mkdir("/orvela/cache");
        const uint32_t id = script("/orvela/show.txt", std::string(c.item) + ",pause=60\n");
        uint32_t seen = 0;
        on_event = [&](PlayerEvent e) {
            if (e != PLAYER_WAIT) return;
            // Stays 0 when no hold comes, which is what the cases that play nothing expect.
            seen = shown();
            input::key_push(KEY_SELECT);
        };
        const int32_t r = slideshow_play(id, 0);
        on_event = nullptr;
        EXPECT_EQ(play_status(r), c.shown ? PLAY_MENU : PLAY_NOTHING);
        EXPECT_EQ(seen, c.shown);
        const std::string log = read("/orvela/log.out");
        // A refusal puts its reason in brackets after the item and has 00 for the pause, although
        // the script says 60.
        const std::string line =
            std::string("refused:") + c.item + " (" + (c.refused ? c.refused : "") + "),00,";
        if (c.refused)
            EXPECT_NE(log.find(line), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("refused:"), std::string::npos) << log;
        // The log was removed above, so empty text means that wget was not run at all.
        EXPECT_EQ(read("/wget.log"), c.fetched ? std::string(c.fetched) + "\n" : "");
    }
    platform::resolve_share_ids(-1, -1);
    std::filesystem::remove_all(outside);
}

GCC12_STRING_RESTRICT_BEGIN
TEST_F(PlayLog, KeepsExactlyTheLastTenThousandLines) {
    std::string text;
    // None of these pictures exist, so the run is mostly the work of logging.
    for (int i = 0; i < 12000; ++i) text += "p" + std::to_string(i) + ".jpg,pause=0\n";
    const uint32_t id = script("/orvela/show.txt", text);
    const auto t0 = Clock::now();
    slideshow_play(id, 0);
    std::cout << "[ log      ] "
              << std::chrono::duration<double, std::milli>(Clock::now() - t0).count()
              << " ms for 12000 logged items\n";
    const std::vector<std::string> lines = lines_of(read("/orvela/log.out"));
    ASSERT_EQ(lines.size(), 10000u);
    // Of the lines p0 to p11999 the first 2000 are dropped, which leaves p2000 in front. The final
    // 2 is the first digit of the year.
    EXPECT_EQ(lines.front().substr(0, 14), "p2000.jpg,00,2");
    EXPECT_EQ(lines.back().substr(0, 15), "p11999.jpg,00,2");
    // No temporary file may stay behind once old lines have been dropped, and the log keeps its
    // mode.
    EXPECT_FALSE(exists("/orvela/log.tmp"));
    struct stat st;
    ASSERT_EQ(stat(host("/orvela/log.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}
GCC12_STRING_RESTRICT_END

TEST_F(PlayLog, ALogChangedFromOutsideIsCountedAgain) {
    // 10005 lines written by someone else, the last without its line end.
    std::string old;
    for (int i = 0; i < 10005; ++i) old += "old" + std::to_string(i) + "\n";
    old.pop_back();
    // Lets the log be counted while it has one line. A count kept from here would miss the 10005
    // lines that replace it next, and nothing would be dropped.
    play_log_append("first\n");
    write("/orvela/log.out", old);
    play_log_append("new\n");
    std::vector<std::string> lines = lines_of(read("/orvela/log.out"));
    ASSERT_EQ(lines.size(), 10000u);
    // Like tail: the unterminated last line and the new one run together.
    EXPECT_EQ(lines.front(), "old5");
    EXPECT_EQ(lines.back(), "old10004new");
    // Shortened from outside: kept whole, and the count starts again from it.
    write("/orvela/log.out", "x\ny\n");
    play_log_append("z\n");
    EXPECT_EQ(read("/orvela/log.out"), "x\ny\nz\n");
}

TEST_F(PlayLog, ALineHoldingALineEndIsNotWritten) {
    // A name holding a line end would forge lines of the log.
    struct Case {
        const char* what;
        std::string line;
    };
    // The only line end a line may hold is the LF that closes it. The last case shows that a CR
    // directly before that LF is refused as well.
    const Case cases[] = {
        {"LF", "inj\nfake.jpg,05,2026,12,19,06,00,00\n"},
        {"CR", "inj\rfake.jpg,05,2026,12,19,06,00,00\n"},
        {"CR at its end", "inj.jpg\r\n"},
    };
    write("/orvela/log.out", "one\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play_log_append(c.line);
        EXPECT_EQ(read("/orvela/log.out"), "one\n");
    }
    // A refused line leaves nothing behind that would stop the next good one.
    play_log_append("two\n");
    EXPECT_EQ(read("/orvela/log.out"), "one\ntwo\n");
}

// ---- remote items with the real wget ----

TEST_F(Player, ScriptFetchedByUrlResolvesItsItemsAgainstTheUrlsDirectory) {
    const std::string wget = real_wget_wrapper();
    if (wget.empty()) GTEST_SKIP() << "no wget on this machine";
    write("/usr/bin/wget", wget, 0755);
    TinyHttp server;
    ASSERT_NE(server.port(), 0);
    // b.jpg is relative and belongs to /shows/ on the server, although /orvela/b.jpg exists too;
    // the second item is a full URL and ignores the base.
    server.put("/shows/inner.txt",
               "b.jpg,pause=0,nocache\n" + server.url("/other/c.jpg") + ",pause=0\n");
    server.put("/shows/b.jpg", solid_jpeg(GREEN));
    server.put("/other/c.jpg", solid_jpeg(BLUE));
    // The outer script's own b.jpg comes after the nested show. It is the local file, so the
    // single request for /shows/b.jpg also shows that the outer base is back in force.
    const uint32_t id = script("/orvela/show.txt", server.url("/shows/inner.txt") +
                                                       "\nb.jpg,pause=0\na.jpg,pause=60\n");
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_WAIT) input::key_push(KEY_SELECT);
    };
    EXPECT_EQ(slideshow_play(id, 0), PLAY_MENU + 2);
    EXPECT_EQ(server.requests("/shows/inner.txt"), 1);
    EXPECT_EQ(server.requests("/shows/b.jpg"), 1);
    EXPECT_EQ(server.requests("/other/c.jpg"), 1);
    EXPECT_EQ(shown(), RED);
    // Played again: the cached copies are used, except for the nocache item.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_MENU + 2);
    EXPECT_EQ(server.requests("/shows/inner.txt"), 1);
    EXPECT_EQ(server.requests("/shows/b.jpg"), 2);
    EXPECT_EQ(server.requests("/other/c.jpg"), 1);
}

// ---- processor use while a picture stands ----

double thread_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST_F(Player, AStandingPictureLeavesTheProcessorAlone) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\n");
    double cpu0 = 0;
    Clock::time_point t0{};
    std::thread later;
    on_event = [&](PlayerEvent e) {
        if (e != PLAYER_WAIT) return;
        // Taken as the hold begins, which leaves the loading and drawing of the picture out of the
        // measurement.
        cpu0 = thread_cpu_seconds();
        t0 = Clock::now();
        later = std::thread([] {
            std::this_thread::sleep_for(3s);
            input::key_push(KEY_SELECT);
        });
    };
    EXPECT_EQ(slideshow_play(id, 0), PLAY_MENU + 0);
    // Read on the same thread as the first value, since slideshow_play runs on the caller's; the
    // difference would mean nothing across two threads.
    const double cpu = thread_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    later.join();
    std::cout << "[ cpu      ] " << cpu * 1000 << " ms of processor in " << wall << " s ("
              << 100 * cpu / wall << " %)\n";
    // Not a timing goal: a hold that spun would use the processor all the time.
    EXPECT_LT(cpu / wall, 0.5);
}

} // namespace
