/*
 * Drives passes of the main loop with a scripted player and scripted menu screens, on a memory
 * screen over a temporary root. The fixture puts fakes into the loop's hooks; a test queues the
 * results the player is to give, runs a pass, presses keys where it waits for them, and then looks
 * at the pass's result. Such a result carries a status in its top byte and an item position below
 * it, and the tests follow both through menu, password question, resume table and flags. Loop
 * state, hooks and settings are global, so SetUp prepares them for each test.
 */
#include "boot/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/command_file.h"
#include "boot/main_menu.h"
#include "display/draw.h"
#include "display/font.h"
#include "frame/hooks.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/media.h"
#include "settings/lockout.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/script.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include "text/strlist.h"
#include "widgets/box.h"

namespace {

using frame::shared_state;
using namespace display;

// Held as unsigned words so that a position can be ORed in below the status byte: MENU | 3 is a
// stop at item 3 that asks for the menu. A bare number such as 5 has status 0, PLAY_END, and means
// the show ended at item 5.
constexpr uint32_t MENU = static_cast<uint32_t>(slideshow::PLAY_MENU);
constexpr uint32_t RELOAD = static_cast<uint32_t>(slideshow::PLAY_RELOAD);
constexpr uint32_t DISC = static_cast<uint32_t>(slideshow::PLAY_DISC);
constexpr uint32_t BADSCRIPT = static_cast<uint32_t>(slideshow::PLAY_BADSCRIPT);
constexpr uint32_t NOTHING = static_cast<uint32_t>(slideshow::PLAY_NOTHING);

constexpr const char* SHOW = "/orvela/show.txt";

// Keys on the on-screen keyboard, from its first key "1": select types "1"; left, up,
// right reaches "enter" (left wraps to "A/a", up is "?", right is "enter").
constexpr const char* TYPE_ONE = "s";
// Typing leaves the selection on "1", so the two strings can be joined: "sawds" enters 1 and
// "ssawds" enters 11.
constexpr const char* ENTER = "awds";

// ---- the player and the screens the loop calls --------------------------------

struct Call {
    // resume is kept just as the loop passed it, status byte included, so a test can tell a return
    // from the menu (MENU | 3) from a start out of the resume table (5).
    uint32_t id, resume;
};

// Both the script for the fakes and the record of what they were asked. The fields are plain and a
// pass begun with start_pass() runs on another thread, so a test touches them before the pass
// starts, while it waits for a key, or after finish().
struct Fakes {
    std::vector<uint32_t> results; // what each play call returns; PLAY_END 0 after them
    std::vector<Call> calls;
    std::function<void(size_t)> on_call; // runs inside call n, before it returns
    int music_stops = 0, mixer_inits = 0, disc_dialogues = 0;
    uint32_t disc_result = 0; // what the new-disc dialogue was given
    std::vector<int> browsed; // scripts_only of each browse
    int browse_returns = 0;
    std::function<void()> on_browse;
    int defaults = 0, storage = 0, volume = 0, network = 0, upgrade = 0, info = 0;
    int storage_returns = 0;
};

// The fakes capture nothing and reach the running test's record through this pointer. SetUp aims
// it at f_ and TearDown clears it, so a fake must not be called outside a test.
Fakes* fakes = nullptr;

// The call is recorded first, then on_call runs, then the result is given, so a test can raise a
// flag as if it came up during the show. With results {MENU | 3, 5} call 0 asks for the menu at
// item 3, call 1 ends the show at item 5, and later calls return 0.
uint32_t fake_play(uint32_t id, uint32_t resume) {
    const size_t n = fakes->calls.size();
    fakes->calls.push_back({id, resume});
    if (fakes->on_call) fakes->on_call(n);
    return n < fakes->results.size() ? fakes->results[n] : 0;
}

// A nonzero return from browse_files or storage_menu stands for a newly chosen show and makes the
// loop reload. volume_screen counts a call only when it is handed the_screen, so a wrong screen
// shows up as a count of 0.
const boot::MenuScreens FAKE_SCREENS = {
    .browse_files =
        [](int scripts_only) {
            fakes->browsed.push_back(scripts_only);
            if (fakes->on_browse) fakes->on_browse();
            return fakes->browse_returns;
        },
    .defaults_menu = [] { ++fakes->defaults; },
    .storage_menu =
        [] {
            ++fakes->storage;
            return fakes->storage_returns;
        },
    .volume_screen = [](Screen* s) { fakes->volume += s == &the_screen; },
    .network_menu = [] { ++fakes->network; },
    .upgrade_online = [] { ++fakes->upgrade; },
    .system_info = [] { ++fakes->info; },
};

// A frame root with a script, the memory screen, and the loop wired to the fakes.
class MainLoop : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ws_ = std::make_unique<widgetkit::WidgetScreen>(1024, 768, 32);
        settings::settings_defaults();
        text_copy(settings::settings.default_item.name, SHOW);
        write(SHOW, "a.jpg\nb.jpg\n");
        frame::resume_clear();
        // The loop remembers between passes whether the last play was quick; left over from
        // another test, that could make the first pass here idle.
        boot::loop_state = boot::LoopState{};
        // Saved before they are replaced: TearDown puts them back, and the disc import test calls
        // the real new_disc_dialogue through saved_hooks_.
        saved_hooks_ = boot::loop_hooks;
        saved_screens_ = boot::menu_screens;
        fakes = &f_;
        boot::loop_play = fake_play;
        boot::loop_hooks = {
            .music_stop = [] { ++fakes->music_stops; },
            .mixer_init = [] { ++fakes->mixer_inits; },
            .new_disc_dialogue = nullptr,
        };
        boot::menu_screens = FAKE_SCREENS;
        shared_state->settings_changed = 0;
    }
    void TearDown() override {
        ws_.reset();
        boot::loop_hooks = saved_hooks_;
        boot::menu_screens = saved_screens_;
        shared_state->settings_changed = 0;
        shared_state->restart_requested = 0;
        shared_state->disc_present = 0;
        settings::settings_defaults();
        fakes = nullptr;
        TempRoot::TearDown();
    }
    // Cuts at 255 characters and still ends with a zero, so dst must have room for 256.
    static void text_copy(char* dst, const char* src) { snprintf(dst, 256, "%s", src); }

    // Runs one pass on the screen thread; returns once it waits for a key or has ended.
    void start_pass() {
        // end_ is written on the screen's thread; finish() joins that thread before reading it.
        ws_->run([this] { end_ = boot::main_loop_pass(); });
    }
    // Presses each key separately: the menu flushes the key stack whenever it opens.
    void press_each(const std::string& keys) {
        for (char k : keys) ws_->press(std::string(1, k));
    }
    uint32_t finish() {
        ws_->join();
        return end_;
    }
    // 0xFFFFFFFF stands for a show without a slot, since 0 is a valid position.
    uint32_t position_of(const char* script) {
        uint32_t pos = 0;
        return frame::resume_find(slideshow::script_id(script), &pos) < 0 ? 0xFFFFFFFF : pos;
    }
    // This place holds for 1024x768; the test of several screen sizes works out the title's row
    // from menu_box_rows instead.
    bool menu_shown() const { return ws_->text_at(66, 122, COLOUR_WHITE) == "Orvela Main Menu"; }
    // Below the main menu, which ends at 568 on 1024x768.
    bool error_box_shown() const {
        return ws_->text_at(33, 604, COLOUR_YELLOW) ==
               "Please verify media or select a different slideshow.";
    }

    std::unique_ptr<widgetkit::WidgetScreen> ws_;
    Fakes f_;
    // A value no test expects, so a pass that did not store its result is noticed.
    uint32_t end_ = 0xDEADBEEF;
    boot::LoopHooks saved_hooks_{};
    boot::MenuScreens saved_screens_{};
};

// ---- the play cycle and the resume table ------------------------------------------

TEST_F(MainLoop, SelectOpensTheMenuOverTheStatusLinesAndPauseResumesAtTheSameItem) {
    // Call 0 stops at item 3 for the menu, pause resumes with that same word, and call 1 ends at
    // item 5, which is stored. Call 2, in the next pass, gets the plain 5 from the resume table
    // and, with no result left, returns 0.
    f_.results = {MENU | 3, 5};
    start_pass();
    EXPECT_TRUE(menu_shown());
    EXPECT_EQ(ws_->text_at(32, 32, COLOUR_CYAN), "Slideshow:/show.txt");
    EXPECT_EQ(ws_->text_at(32, 64, COLOUR_CYAN), "Image:");
    ws_->press("1");
    EXPECT_EQ(finish(), 5u);

    const uint32_t id = slideshow::script_id(SHOW);
    ASSERT_EQ(f_.calls.size(), 2u);
    EXPECT_EQ(f_.calls[0].id, id);
    EXPECT_EQ(f_.calls[0].resume, 0u);
    EXPECT_EQ(f_.calls[1].resume, MENU | 3) << "the status byte travels with the position";
    EXPECT_EQ(position_of(SHOW), 5u);

    // The next pass parses again and starts where the last call stopped.
    boot::loop_state.last_play_quick = false;
    EXPECT_EQ(boot::main_loop_pass(), 0u);
    EXPECT_EQ(f_.calls[2].resume, 5u);
    EXPECT_EQ(f_.music_stops, 0);
}

TEST_F(MainLoop, SixtyFiveShowsForgetTheFirstAndAFoundSlotStaysPut) {
    auto name = [](int i) { return "/orvela/s" + std::to_string(i) + ".txt"; };
    // Each call ends at item 7, so a show found in the table resumes with 7 and a new or forgotten
    // one with 0. The 200 results are more than the 67 calls made here.
    f_.results.assign(200, 7);
    for (int i = 0; i < 65; ++i) {
        write(name(i), "a.jpg\n");
        text_copy(settings::settings.default_item.name, name(i).c_str());
        // The fake player returns at once, so without this the passes would count as quick plays
        // in a row and the loop would idle.
        boot::loop_state.last_play_quick = false;
        boot::main_loop_pass();
        ASSERT_EQ(f_.calls.back().resume, 0u) << name(i) << " is new";
    }
    EXPECT_EQ(frame::resume_find(slideshow::script_id(name(0))), -1);
    // The table has 64 slots with the newest show last. The 65th show pushes out show 0 and moves
    // the others down by one, so show i now sits in slot i - 1: show 1 in 0, show 11 in 10, show
    // 64 in 63.
    EXPECT_EQ(frame::resume_find(slideshow::script_id(name(1))), 0);

    // Show 11 sits in slot 10; playing it again resumes it there without moving it.
    const uint32_t id11 = slideshow::script_id(name(11));
    ASSERT_EQ(frame::resume_find(id11), 10);
    text_copy(settings::settings.default_item.name, name(11).c_str());
    boot::loop_state.last_play_quick = false;
    boot::main_loop_pass();
    EXPECT_EQ(f_.calls.back().resume, 7u);
    EXPECT_EQ(frame::resume_find(id11), 10);

    // The first show starts over, and takes the newest slot.
    text_copy(settings::settings.default_item.name, name(0).c_str());
    boot::loop_state.last_play_quick = false;
    boot::main_loop_pass();
    EXPECT_EQ(f_.calls.back().resume, 0u);
    EXPECT_EQ(frame::resume_find(slideshow::script_id(name(0))), 63);
}

TEST_F(MainLoop, ThrowsAwayEveryParsedFileBeforeParsing) {
    write("/tmp/DEADBEEF.parsed", "stale");
    write("/tmp/.hidden.parsed", "kept: the glob skips dot files");
    write("/tmp/DEADBEEF.download", "kept: not a parsed file");
    // The directory's name matches the pattern too; it has to stay because only files are thrown
    // away.
    platform::file_mkdir("/tmp/dir.parsed");
    // Checked from inside the play call, because by then the old parsed files must be gone and the
    // show's own must be there. A look after the pass would not prove that both came before
    // playing.
    f_.on_call = [this](size_t) {
        EXPECT_FALSE(exists("/tmp/DEADBEEF.parsed"));
        char own[32];
        slideshow::parsed_path(slideshow::script_id(SHOW), own, sizeof own);
        EXPECT_TRUE(exists(own)) << "the show itself was parsed";
    };
    boot::main_loop_pass();
    ASSERT_EQ(f_.calls.size(), 1u);
    EXPECT_TRUE(exists("/tmp/.hidden.parsed"));
    EXPECT_TRUE(exists("/tmp/DEADBEEF.download"));
    EXPECT_TRUE(exists("/tmp/dir.parsed"));
}

// A show that comes back at once twice running idles before the next parse; select
// pressed meanwhile still opens the menu. After a call that took its time there is no
// idling, and a key is left for the player.
TEST_F(MainLoop, QuickPlaysTwiceRunningIdleAndSelectThenOpensTheMenu) {
    // Call 0 is quick, but the first of its kind. Call 1, in the next pass, is the second quick
    // one in a row, so the loop idles with that call's select already queued and takes the key as
    // a request for the menu.
    f_.results = {1, 1, 1};
    f_.on_call = [](size_t n) {
        if (n == 1) input::key_push(input::KEY_SELECT);
    };
    boot::main_loop_pass(); // a first quick call: nothing is waited
    start_pass();
    ASSERT_TRUE(menu_shown()) << "select during the idle second opens the menu";
    ws_->press("1");
    EXPECT_EQ(finish(), 1u);
    ASSERT_EQ(f_.calls.size(), 3u);
    // The player had returned a plain 1; the select taken while idling turned it into a menu stop
    // at the same item.
    EXPECT_EQ(f_.calls[2].resume, MENU | 1);

    boot::loop_state.last_play_quick = false;
    f_.on_call = [](size_t) { input::key_push(input::KEY_SELECT); };
    // This pass runs on the test's own thread, where nothing presses a key: an idling loop would
    // have taken the select and stood waiting in the menu.
    EXPECT_EQ(boot::main_loop_pass(), 0u);
    EXPECT_EQ(input::key_count(), 1) << "no idling after a call that took its time";
}

// ---- the lockout question ------------------------------------------------------------

struct LockoutCase {
    const char* name;
    std::string keys; // on the keyboard
    bool opens;
};

class Lockout : public MainLoop, public ::testing::WithParamInterface<LockoutCase> {};

TEST_P(Lockout, SelectAsksForThePasswordAndAWrongOneResumesWithoutTheMenu) {
    const LockoutCase& c = GetParam();
    ASSERT_EQ(settings::lockout_set("1"), 0);
    // Call 0 stops at item 2, which goes into the resume table before the question is asked. The
    // right password opens the menu, and pause then reaches call 1, which ends the pass with 9. A
    // refusal ends the pass after call 0, so the 9 is not used.
    f_.results = {MENU | 2, 9};
    start_pass();
    EXPECT_EQ(ws_->text_at(0, 0, COLOUR_WHITE), "Enter the locking password.");
    ws_->press(c.keys);
    if (c.opens) {
        ASSERT_TRUE(menu_shown());
        ws_->press("1");
        EXPECT_EQ(finish(), 9u);
        EXPECT_EQ(f_.calls.size(), 2u);
        EXPECT_EQ(f_.music_stops, 0);
        return;
    }
    EXPECT_EQ(finish(), RELOAD) << "a reload with index 0, without the menu";
    EXPECT_FALSE(menu_shown());
    EXPECT_EQ(f_.calls.size(), 1u);
    EXPECT_EQ(position_of(SHOW), 2u) << "the next pass resumes at the stored item";
    EXPECT_EQ(f_.music_stops, 1);
}

// "Wrong" enters 11, which begins with the right password but is longer. "LeftWithPause" types the
// right one and leaves without enter, so what was typed must not count.
INSTANTIATE_TEST_SUITE_P(
    Entries, Lockout,
    ::testing::Values(LockoutCase{"Right", std::string(TYPE_ONE) + ENTER, true},
                      LockoutCase{"Wrong", std::string(TYPE_ONE) + TYPE_ONE + ENTER, false},
                      LockoutCase{"Empty", ENTER, false},
                      LockoutCase{"LeftWithPause", std::string(TYPE_ONE) + "1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoop, AWrongPasswordEjectsAPresentDiscAndClearsBothFlags) {
    // Stands in for the eject program and appends its arguments, so a second ejection would add a
    // second line and fail the comparison with "hdb\n".
    write("/usr/bin/eject", "#!/bin/sh\necho \"$@\" >>\"$ORVELA_ROOT/ejected\"\n", 0755);
    ASSERT_EQ(settings::lockout_set("1"), 0);
    f_.results = {DISC | 4};
    f_.on_call = [](size_t) {
        shared_state->disc_present = 1;
        shared_state->restart_requested = 1;
    };
    start_pass();
    // Enter with nothing typed: while a password is set, an empty entry is a wrong one.
    ws_->press(ENTER);
    EXPECT_EQ(finish(), RELOAD);
    EXPECT_EQ(read("/ejected"), "hdb\n");
    EXPECT_EQ(shared_state->disc_present, 0);
    EXPECT_EQ(shared_state->restart_requested, 0);
    EXPECT_EQ(f_.disc_dialogues, 0);
}

TEST_F(MainLoop, AReloadFromOutsideAlsoAsksForThePassword) {
    ASSERT_EQ(settings::lockout_set("1"), 0);
    f_.results = {RELOAD | 1};
    start_pass();
    EXPECT_EQ(ws_->text_at(0, 0, COLOUR_WHITE), "Enter the locking password.");
    ws_->press("1");
    // The result is RELOAD alone, not RELOAD | 1: a refused password drops the position from the
    // pass's result.
    EXPECT_EQ(finish(), RELOAD);
}

// ---- the main menu -------------------------------------------------------------------

struct EntryCase {
    const char* name;
    std::string keys; // in the menu; each pressed alone
    int browse_returns, storage_returns;
    uint32_t end; // the pass's result
    // The counter the entry must raise. It is nullptr for browsing, which is recorded in browsed,
    // and for the Internet entry, which has no fake screen.
    int Fakes::*counter;
};

class MenuEntry : public MainLoop, public ::testing::WithParamInterface<EntryCase> {};

// Every entry opens its screen; the screens that choose a new slideshow end the pass
// with a reload, the others bring the menu back, which pause leaves.
TEST_P(MenuEntry, OpensItsScreenThenReloadsOrShowsTheMenuAgain) {
    const EntryCase& c = GetParam();
    // Entries that bring the menu back reach call 1 through pause, so their pass ends with 4.
    // Those that choose a show end the pass before that call, with a reload that also stops the
    // music.
    f_.results = {MENU | 1, 4};
    f_.browse_returns = c.browse_returns;
    f_.storage_returns = c.storage_returns;
    start_pass();
    ws_->press(c.keys);
    if (c.end != RELOAD) {
        ASSERT_TRUE(menu_shown()) << "the menu comes back";
        ws_->press("1");
    }
    EXPECT_EQ(finish(), c.end);
    if (c.counter) {
        EXPECT_EQ(f_.*c.counter, 1);
    }
    EXPECT_EQ(f_.music_stops, c.end == RELOAD ? 1 : 0);
}

// In the keys x goes down, w goes up and s selects; the menu opens on its first entry and going up
// from there wraps to the last. So "xxs" opens the third entry, and "ws" the last one, Internet.
INSTANTIATE_TEST_SUITE_P(
    Entries, MenuEntry,
    ::testing::Values(EntryCase{"BrowseChoosesAShow", "s", 1, 0, RELOAD, nullptr},
                      EntryCase{"BrowseChoosesNothing", "s", 0, 0, 4, nullptr},
                      EntryCase{"Defaults", "xxs", 0, 0, 4, &Fakes::defaults},
                      EntryCase{"StorageImports", "xxxxs", 0, 1, RELOAD, &Fakes::storage},
                      EntryCase{"StorageImportsNothing", "xxxxs", 0, 0, 4, &Fakes::storage},
                      EntryCase{"Volume", "xxxxxs", 0, 0, 4, &Fakes::volume},
                      EntryCase{"Network", "xxxxxxs", 0, 0, 4, &Fakes::network},
                      EntryCase{"Upgrade", "wwws", 0, 0, 4, &Fakes::upgrade},
                      EntryCase{"SystemInformation", "wws", 0, 0, 4, &Fakes::info},
                      EntryCase{"Internet", "ws", 0, 0, 4, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoop, BrowseEntriesAskForScriptsOnlyOrAllFiles) {
    f_.results = {MENU, 0};
    start_pass();
    ws_->press("s"); // "Browse and Play Slideshows"
    ws_->press("x");
    ws_->press("s"); // "Browse All Files"
    ws_->press("1");
    finish();
    EXPECT_EQ(f_.browsed, (std::vector<int>{1, 0}));
}

TEST_F(MainLoop, EntriesWithoutTheirScreenDoNothingAndTheMenuShowsAgain) {
    boot::menu_screens = boot::MenuScreens{};
    f_.results = {MENU, 0};
    start_pass();
    // Eight key strings for seven hooks, since browse_files serves the first two entries. The
    // lockout and Internet entries are left out because they use none of these hooks.
    for (const char* keys : {"s", "xs", "xxs", "xxxxs", "xxxxxs", "xxxxxxs", "wwws", "wws"}) {
        SCOPED_TRACE(keys);
        ws_->press(keys);
        ASSERT_TRUE(menu_shown());
    }
    ws_->press("1");
    EXPECT_EQ(finish(), 0u);
}

TEST_F(MainLoop, LockoutEntrySetsAPasswordThatIsSavedAsAVerifier) {
    f_.results = {MENU, 0};
    start_pass();
    ws_->press("xxxs");
    EXPECT_EQ(ws_->text_at(0, 0, COLOUR_WHITE), "Enter your desired locking password.");
    // Enters 11. The checks below then want 11 accepted and 1 refused, so the whole entry counts,
    // and the settings file must hold the verifier rather than the typed text.
    ws_->press(std::string(TYPE_ONE) + TYPE_ONE + ENTER);
    ASSERT_TRUE(menu_shown());
    ws_->press("1");
    finish();
    EXPECT_TRUE(settings::lockout_is_verifier(settings::settings.lockout));
    EXPECT_TRUE(settings::lockout_check("11"));
    EXPECT_FALSE(settings::lockout_check("1"));
    const std::string saved = read(settings::SETTINGS_PATH);
    EXPECT_NE(saved.find(std::string("LOCKOUT=") + settings::settings.lockout + "\n"),
              std::string::npos);
    EXPECT_EQ(saved.find("LOCKOUT=11"), std::string::npos);
}

TEST_F(MainLoop, LockoutEntryLeftWithPauseStoresNothing) {
    f_.results = {MENU, 0};
    start_pass();
    ws_->press("xxxs");
    ws_->press(std::string(TYPE_ONE) + "1");
    ASSERT_TRUE(menu_shown());
    ws_->press("1");
    finish();
    // An empty lockout field means that no password is set, so the 1 typed before pause was
    // dropped.
    EXPECT_EQ(settings::settings.lockout[0], 0);
}

TEST_F(MainLoop, LockoutEntryClearsASetPasswordWithoutAskingFurther) {
    ASSERT_EQ(settings::lockout_set("1"), 0);
    f_.results = {MENU, 0};
    start_pass();
    ws_->press(std::string(TYPE_ONE) + ENTER); // the question before the menu
    ASSERT_TRUE(menu_shown());
    ws_->press("xxxs");
    EXPECT_EQ(ws_->text_at(0, 0, COLOUR_WHITE),
              "Password has been cleared. Press any button to continue.");
    // Read while the message still waits for its key: the password is cleared and the file written
    // before the owner presses anything.
    EXPECT_EQ(settings::settings.lockout[0], 0);
    EXPECT_NE(read(settings::SETTINGS_PATH).find("LOCKOUT=\n"), std::string::npos);
    ws_->press("d");
    ASSERT_TRUE(menu_shown());
    ws_->press("1");
    finish();
}

// ---- the media-error menu ---------------------------------------------------------

TEST_F(MainLoop, AShowWhereNothingPlaysGetsTheMediaErrorBoxUnderTheMenu) {
    f_.results = {NOTHING};
    start_pass();
    EXPECT_TRUE(menu_shown());
    EXPECT_TRUE(error_box_shown());
    EXPECT_TRUE(ws_->all(32, 600, 1, 135, COLOUR_BOX)) << "the box's left edge";
    EXPECT_EQ(ws_->text_at(32, 32, COLOUR_CYAN), "Slideshow:/show.txt");
    ws_->press("1");
    // Here pause does not play the show again, as it does in a menu opened from a show: the pass
    // ends with the player's own NOTHING, and the single recorded call confirms it.
    EXPECT_EQ(finish(), NOTHING);
    EXPECT_EQ(f_.calls.size(), 1u);
}

// The words of text, in order.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The lines of text in colour whose glyphs start at x, from row y0 to row y1, each read
// at the row where it stands.
std::vector<std::string> lines_between(const widgetkit::WidgetScreen& ws, int x, int y0, int y1,
                                       uint32_t colour) {
    std::vector<std::string> out;
    // The scan tries each row because the caller need not know where lines stand. After a hit at
    // row y the jump below and the loop's own step go on at y + SMALL_FONT_HEIGHT, so one line is
    // not read twice.
    for (int y = y0; y < y1; ++y) {
        std::string t = ws.text_at(x, y, colour);
        if (t.empty()) continue;
        out.push_back(t);
        y += display::SMALL_FONT_HEIGHT - 1; // a line is at least this high
    }
    return out;
}

// The main menu and the error box drawn before it: at every screen size the box lies
// beside the menu, not under it, and both show every line of their texts whole, the
// menu's help broken only at blanks.
TEST_F(MainLoop, TheErrorBoxAndTheMenuAreWholeSideBySideAtEverySize) {
    const std::string error_text = "Please verify media or select a different slideshow. "
                                   "To load new media from a CD-ROM, insert the disc and "
                                   "wait for the system to recognize it. This menu will "
                                   "disappear automatically once valid content is loaded.";
    for (const auto& [w, h] : {std::pair{1024, 768}, {800, 600}, {640, 480}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Destroys the old screen first; assigning the new one directly would build it while the
        // old one was still alive.
        ws_.reset();
        ws_ = std::make_unique<widgetkit::WidgetScreen>(w, h, 32);
        f_.results = {NOTHING};
        // fake_play picks its result by the number of calls so far. Without clearing them the
        // second size would be call 1, get 0 instead of NOTHING, and show no error box.
        f_.calls.clear();
        start_pass();
        display::Screen* s = ws_->screen();
        int menu_top = 0, menu_end = 0;
        widgets::menu_box_rows(s, boot::MAIN_MENU_COUNT, boot::MAIN_MENU_HELP, &menu_top,
                               &menu_end);
        ASSERT_LE(menu_end, h);
        EXPECT_EQ(ws_->text_at(66, menu_top + 2, COLOUR_WHITE), "Orvela Main Menu");

        // The menu: every entry, then the help, whole, inside the screen.
        const int fh = s->font_height;
        // The entries stand one font height apart from the top of the clip area. The first is the
        // selected one and is drawn in white, the others dimmed.
        for (int i = 0; i < boot::MAIN_MENU_COUNT; ++i) {
            const std::string entry = text::strlist_get(i, boot::MAIN_MENU_ITEMS);
            EXPECT_EQ(ws_->text_at(s->clip_left, s->clip_top + i * fh,
                                   i == 0 ? COLOUR_WHITE : display::COLOUR_DIM),
                      entry);
        }
        const std::vector<std::string> help =
            lines_between(*ws_, s->clip_left, s->clip_top + boot::MAIN_MENU_COUNT * fh,
                          s->clip_bottom, COLOUR_YELLOW);
        // Joining with blanks makes the comparison blind to where lines break between words, while
        // a word split over two lines turns into two words and fails it.
        std::string joined;
        for (const std::string& l : help) joined += l + " ";
        EXPECT_EQ(words_of(joined), words_of(boot::MAIN_MENU_HELP)) << joined;

        // The error box: its title and every line of its text, above or below the menu.
        int title_y = -1, title_x = -1;
        // Where the box lands depends on the screen size, so its title is searched for row by row
        // at the two left offsets it may have, and the box's place is worked out from there.
        for (int y = 0; y < h && title_y < 0; ++y)
            for (int x : {2, 34})
                if (ws_->text_at(x, y, COLOUR_WHITE) == "Slideshow or media error") {
                    title_y = y;
                    title_x = x;
                }
        ASSERT_GE(title_y, 0) << "the error box's title";
        const int box_top = title_y - 2;
        const bool above = box_top < menu_top;
        // The menu's help is yellow as well, so the scan for the box's text ends at the menu's top
        // when the box lies above it, and at the screen's bottom otherwise.
        const int y1 = above ? menu_top : h;
        EXPECT_TRUE(above || box_top >= menu_end) << box_top;
        const std::vector<std::string> lines =
            lines_between(*ws_, title_x - 1, title_y + 20, y1, COLOUR_YELLOW);
        joined.clear();
        for (const std::string& l : lines) joined += l + " ";
        EXPECT_EQ(words_of(joined), words_of(error_text)) << joined;
        ws_->press("1");
        // Waits for the pass to end, so that the next size does not replace the screen under an
        // open menu.
        EXPECT_EQ(finish(), NOTHING);
    }
}

TEST_F(MainLoop, AScriptThatDoesNotParseGetsTheBoxWithoutTouchingTheResumeTable) {
    platform::file_unlink(SHOW);
    start_pass();
    EXPECT_TRUE(error_box_shown());
    ws_->press("1");
    // The bare status, with no position in it: the player was not called, so there is no item to
    // report.
    EXPECT_EQ(finish(), BADSCRIPT);
    EXPECT_TRUE(f_.calls.empty());
    EXPECT_EQ(frame::resume_find(slideshow::script_id(SHOW)), -1);
}

TEST_F(MainLoop, ChoosingAnotherShowFromTheErrorMenuPlaysIt) {
    write("/orvela/good.txt", "a.jpg\n");
    f_.results = {NOTHING, 0};
    f_.browse_returns = 1;
    // Plays the owner's part: the browse screen stores the chosen path in the settings, and its
    // return of 1 only tells the loop to reload. The next pass takes the new show from the
    // settings.
    f_.on_browse = [] { text_copy(settings::settings.default_item.name, "/orvela/good.txt"); };
    start_pass();
    ws_->press("s");
    EXPECT_EQ(finish(), RELOAD);
    boot::main_loop_pass();
    ASSERT_EQ(f_.calls.size(), 2u);
    EXPECT_EQ(f_.calls[1].id, slideshow::script_id("/orvela/good.txt"));
}

// A command file dropped while the main menu is open: opened from a show, the menu is
// the owner's and the file waits for the show; in the media-error state nothing plays,
// so the menu acts on it and the new show plays.
TEST_F(MainLoop, TheCommandFileWaitsInTheMenuButNotInTheMediaErrorState) {
    write("/orvela/garden.txt", "a.jpg\n");
    boot::command_file_wait(0);
    frame::hooks.remote_commands = boot::remote_commands;
    // Static because the hook below captures nothing, and atomic because the screen's thread
    // counts while the test's thread reads.
    static std::atomic<int> polls;
    frame::hooks.main_poll = [] {
        ++polls;
        return 0;
    };
    struct Case {
        uint32_t first; // what the show gave before the menu
        bool acts;
    };
    for (const Case c : {Case{MENU, false}, Case{NOTHING, true}}) {
        SCOPED_TRACE(c.acts ? "media error" : "menu");
        text_copy(settings::settings.default_item.name, SHOW);
        f_.results = {c.first};
        f_.calls.clear();
        start_pass();
        ASSERT_TRUE(menu_shown());
        write("/orvela/update.ini", "SLIDESHOW=garden.txt\n");
        if (!c.acts) {
            // Twenty more polls give the menu ample chance to take the file wrongly. The wait also
            // ends when the file disappears, and the checks after it then fail.
            const int from = polls;
            while (polls < from + 20 && exists("/orvela/update.ini")) std::this_thread::yield();
            EXPECT_TRUE(menu_shown());
            EXPECT_TRUE(exists("/orvela/update.ini"));
            // Back to the show, which finds the file still there for it.
            bool waited = false;
            // Set while the menu waits for a key, so it first runs for call 1, the one pause leads
            // to. The file must still be there then and the settings still name the old show.
            f_.on_call = [&](size_t n) {
                if (n == 1)
                    waited = exists("/orvela/update.ini") &&
                             std::string(settings::settings.default_item.name) == SHOW;
            };
            ws_->press("1");
            finish();
            // The callback refers to waited, which ends with this block, so it must be gone before
            // the next case plays.
            f_.on_call = nullptr;
            ASSERT_GE(f_.calls.size(), 2u);
            EXPECT_TRUE(waited);
        } else {
            EXPECT_EQ(finish(), RELOAD);
            EXPECT_STREQ(settings::settings.default_item.name, "/orvela/garden.txt");
            EXPECT_FALSE(exists("/orvela/update.ini"));
        }
        // Keeps a restart request raised in one case from ending the pass of the next.
        shared_state->restart_requested = 0;
    }
    frame::hooks.remote_commands = nullptr;
    frame::hooks.main_poll = nullptr;
    boot::command_file_wait(-1);
}

// ---- the flags --------------------------------------------------------------------

// The dialogue's first entry imports the disc as a slideshow named for the date; only the
// last ejects it. Each case presses down to its entry, then select.
TEST_F(MainLoop, TheNewDiscDialoguesFirstEntryImportsAndItsLastEjects) {
    platform::media_backend(1);
    struct Case {
        const char* keys;
        bool imported;
    };
    const Case cases[] = {{"s", true}, {"dds", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Takes away the first case's hdb.ejected folder too, which would otherwise satisfy the
        // ejection check of the second case.
        platform::file_remove_tree("/sim/media");
        write("/sim/media/hdb/a.jpg", "jpeg");
        write("/sim/media/hdb/script.txt", "a.jpg\n");
        text_copy(settings::settings.default_item.name, SHOW);
        shared_state->disc_present = 1;
        uint32_t result = 0;
        // Calls the real dialogue, since SetUp left the loop's own hook empty. The 4 is the item
        // where the show stopped: ejecting returns it as MENU | 4 so that the show can go on
        // there, while an import returns a bare reload.
        ws_->run([&] { result = saved_hooks_.new_disc_dialogue(DISC | 4); });
        press_each(c.keys);
        if (!ws_->finished()) ws_->press("x"); // the import's last box waits for a key
        ws_->join();
        const std::string show = settings::settings.default_item.name;
        if (c.imported) {
            EXPECT_EQ(result, RELOAD);
            // rfind with position 0 matches only at the start, so this tests the prefix and leaves
            // the date part open.
            EXPECT_EQ(show.rfind("/orvela/removable-", 0), 0u) << show;
            EXPECT_EQ(read(show), "a.jpg\n");
        } else {
            EXPECT_EQ(result, MENU | 4);
            EXPECT_EQ(show, SHOW);
        }
        EXPECT_TRUE(exists("/sim/media/hdb.ejected/a.jpg")) << "ejected either way";
        EXPECT_EQ(shared_state->disc_present, 0);
    }
    platform::media_backend(-1);
}

TEST_F(MainLoop, ADiscSkipsTheMenuAndGoesToTheNewDiscDialogue) {
    boot::loop_hooks.new_disc_dialogue = [](uint32_t r) {
        ++fakes->disc_dialogues;
        fakes->disc_result = r;
        shared_state->disc_present = 0;
        // The mask keeps the position and drops the status, so DISC | 4 becomes MENU | 4 and the
        // loop plays on from item 4.
        return MENU | (r & 0xFFFFFF);
    };
    // The player asks for the menu at item 4, but the disc flag came up during that call. The disc
    // wins: the dialogue is given DISC | 4, its answer goes straight to call 1, and that call ends
    // the pass with 6.
    f_.results = {MENU | 4, 6};
    f_.on_call = [](size_t n) {
        if (n == 0) shared_state->disc_present = 1;
    };
    EXPECT_EQ(boot::main_loop_pass(), 6u) << "no menu: the pass needed no key";
    EXPECT_EQ(f_.disc_dialogues, 1);
    EXPECT_EQ(f_.disc_result, DISC | 4);
    ASSERT_EQ(f_.calls.size(), 2u);
    EXPECT_EQ(f_.calls[1].resume, MENU | 4);
}

TEST_F(MainLoop, WithoutTheDialogueADiscIsPutAsideAndTheShowResumes) {
    // The fixture leaves new_disc_dialogue empty, so the loop itself has to clear the flag and
    // turn DISC | 4 into MENU | 4. A flag left set would bring the disc up again after the next
    // call.
    f_.results = {DISC | 4, 6};
    f_.on_call = [](size_t n) {
        if (n == 0) shared_state->disc_present = 1;
    };
    EXPECT_EQ(boot::main_loop_pass(), 6u);
    EXPECT_EQ(shared_state->disc_present, 0);
    ASSERT_EQ(f_.calls.size(), 2u);
    EXPECT_EQ(f_.calls[1].resume, MENU | 4);
}

TEST_F(MainLoop, ARestartRequestEndsThePassWithAReloadAndIsCleared) {
    f_.results = {3}; // the flag came after the player looked
    f_.on_call = [](size_t) { shared_state->restart_requested = 1; };
    // The plain 3 would have ended the pass normally; the flag replaces its status with a reload
    // and keeps the item, which is stored as well.
    EXPECT_EQ(boot::main_loop_pass(), RELOAD | 3);
    EXPECT_EQ(shared_state->restart_requested, 0);
    EXPECT_EQ(position_of(SHOW), 3u);
    EXPECT_EQ(f_.music_stops, 1);
    EXPECT_EQ(f_.mixer_inits, 0) << "the settings did not change";
}

TEST_F(MainLoop, AReloadAfterAChangedSettingsFileReadsItAgainEveryTime) {
    // Two passes against one settings_changed flag. The file holds a pause of 9 for the first and
    // 4 for the second, so a pass that skipped the reading would show the old number.
    f_.results = {RELOAD | 1, RELOAD | 1};
    shared_state->settings_changed = 1;
    write(settings::SETTINGS_PATH, "PAUSE=9\nSLIDESHOW=/orvela/show.txt\n");
    EXPECT_EQ(boot::main_loop_pass(), RELOAD | 1);
    EXPECT_EQ(settings::settings.default_item.pause, 9);
    EXPECT_EQ(f_.mixer_inits, 1);
    EXPECT_EQ(shared_state->settings_changed, 1) << "never cleared";
    write(settings::SETTINGS_PATH, "PAUSE=4\nSLIDESHOW=/orvela/show.txt\n");
    boot::main_loop_pass();
    EXPECT_EQ(settings::settings.default_item.pause, 4);
    EXPECT_EQ(f_.mixer_inits, 2);
}

// ---- set_script_path ---------------------------------------------------------------

TEST_F(MainLoop, SetScriptPathRecordsThePathAndItsStatusForTheMonitor) {
    // script_path is shared with the monitor, so it is copied while path_lock is held.
    auto path = [] {
        std::lock_guard lock(shared_state->path_lock);
        return std::string(shared_state->script_path);
    };
    platform::FileStat st;
    ASSERT_EQ(platform::file_stat(SHOW, &st), 0);
    boot::set_script_path(SHOW);
    EXPECT_EQ(path(), SHOW);
    EXPECT_EQ(shared_state->script_stat.mtime_ns, st.mtime_ns);
    EXPECT_EQ(shared_state->script_stat.size, st.size);

    // A path that cannot be looked at keeps the last status.
    boot::set_script_path("http://example.invalid/show.txt");
    EXPECT_EQ(path(), "http://example.invalid/show.txt");
    EXPECT_EQ(shared_state->script_stat.size, st.size);

    // A path too long for the field is not cut into another file's name.
    boot::set_script_path(("/orvela/" + std::string(600, 'a')).c_str());
    EXPECT_EQ(path(), "");
    // The longest path that fits: "/orvela/" has 8 characters, and 8 + 503 = 511 leaves one byte
    // of 512 for the final zero. The path before it had 608 and left the field empty.
    boot::set_script_path(("/orvela/" + std::string(503, 'a')).c_str());
    EXPECT_EQ(path().size(), 511u);

    shared_state->restart_requested = 1;
    // No path at all empties the field and also withdraws a waiting restart request.
    boot::set_script_path(nullptr);
    EXPECT_EQ(path(), "");
    EXPECT_EQ(shared_state->restart_requested, 0);
}

} // namespace
