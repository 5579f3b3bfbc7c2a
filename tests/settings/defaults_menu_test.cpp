#include "settings/defaults_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/draw.h"
#include "frame/shared_state.h"
#include "platform/netif.h"
#include "settings/settings.h"
#include "slideshow/script.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include "text/buffer.h"

namespace {

using namespace display;
using frame::shared_state;
using widgetkit::WidgetScreen;
settings::Settings& cfg = settings::settings;

// Menu entries from (65, 156) on 1024 x 768, its help from (65, 406); chooser entries from
// (65, 136).
constexpr int MENU_Y = 156, CHOOSER_Y = 136;

class DefaultsMenu : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
        settings::settings_defaults();
    }
    void TearDown() override {
        platform::netif_backend(-1);
        settings::settings_defaults();
        TempRoot::TearDown();
    }
    std::string saved() const { return read(settings::SETTINGS_PATH); }
    bool saved_has(const std::string& line) const {
        return ("\n" + saved()).find("\n" + line + "\n") != std::string::npos;
    }
    // Runs the menu, opens entry (the menu starts on entry 0), and waits in the editor.
    void open_entry(WidgetScreen& ws, int entry) {
        ws.run([] { settings::defaults_menu(); });
        for (int i = 0; i < entry; ++i) ws.press("x");
        ws.press("s");
    }
    // The menu is showing (again) and waits.
    static bool menu_shown(const WidgetScreen& ws) {
        return !ws.finished() && ws.text_at(66, 122, COLOUR_WHITE) == "Set Slideshow Defaults";
    }
};

TEST_F(DefaultsMenu, MenuEntriesAndHelp) {
    WidgetScreen ws(1024, 768, 32);
    ws.run([] { settings::defaults_menu(); });
    EXPECT_TRUE(menu_shown(ws));
    const char* entries[] = {"Inter-Slide Pause Time", "Transition",     "Scaling Mode",
                             "Shuffle Mode",           "Rotation Angle", "Play WAV Comments",
                             "Slideshow Log"};
    EXPECT_EQ(ws.text_at(65, MENU_Y, COLOUR_WHITE), entries[0]);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(ws.text_at(65, MENU_Y + 32 * i, COLOUR_DIM), entries[i]);
    EXPECT_EQ(ws.text_at(65, 406, COLOUR_YELLOW), "Use }\x7f to navigate and OV to select.");
    EXPECT_EQ(ws.text_at(65, 438, COLOUR_YELLOW), "Press ~ to resume slideshow.");
    ws.press("1");
    ws.join();
}

TEST_F(DefaultsMenu, TransitionCrossfadeIsSavedBeforeTheMenuShowsAgain) {
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 1);
    EXPECT_EQ(ws.text_at(66, 102, COLOUR_WHITE), "Select Transition");
    EXPECT_FALSE(exists(settings::SETTINGS_PATH));
    ws.press("xxx");
    ws.press("s");
    EXPECT_TRUE(menu_shown(ws));
    EXPECT_TRUE(saved_has("TRANSITION=crossfade"));
    EXPECT_EQ(cfg.default_item.transition, 3);
    ws.press("1");
    ws.join();
}

TEST_F(DefaultsMenu, EachEntryWritesItsSetting) {
    struct Case {
        int entry;
        const char* keys; // in the editor, select included
        const char* line; // in the saved file
    };
    const Case cases[] = {
        {0, "dddddws", "PAUSE=6"}, // 00:00:05, last digit up
        {0, "dddwws", "PAUSE=125"},
        {1, "xs", "TRANSITION=dissolve"},
        {2, "xxs", "SIZEMODE=stretch"},
        {2, "xs", "SIZEMODE=center"},
        {3, "xs", "SHUFFLE=1"},
        {4, "xs", "ROTATE=90"},
        {4, "xxxs", "ROTATE=270"},
        {5, "ws", "PLAYWAVES=0"},
        {6, "xs", "LOGLEVEL=1"},
        {6, "s", "LOGLEVEL=0"}, // choosing the value it had still writes it
    };
    WidgetScreen ws(1024, 768, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " keys " << c.keys);
        settings::settings_defaults();
        platform::file_unlink(settings::SETTINGS_PATH);
        open_entry(ws, c.entry);
        for (const char* k = c.keys; *k; ++k) ws.press(std::string(1, *k));
        EXPECT_TRUE(menu_shown(ws));
        EXPECT_TRUE(saved_has(c.line)) << saved();
        ws.press("1");
        ws.join();
    }
}

TEST_F(DefaultsMenu, PauseInAnEditorWritesNothing) {
    WidgetScreen ws(1024, 768, 32);
    for (int entry = 0; entry < 7; ++entry) {
        SCOPED_TRACE(entry);
        open_entry(ws, entry);
        ws.press("x");
        ws.press("1");
        EXPECT_TRUE(menu_shown(ws));
        ws.press("1");
        ws.join();
        EXPECT_FALSE(exists(settings::SETTINGS_PATH));
    }
    EXPECT_EQ(cfg.default_item.pause, 5);
    EXPECT_EQ(cfg.default_item.transition, 0);
    EXPECT_EQ(cfg.loglevel, 0);
}

TEST_F(DefaultsMenu, AfterAChangeEveryEditorVisitSavesAgain) {
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 3);
    ws.press("x");
    ws.press("s");
    ASSERT_TRUE(saved_has("SHUFFLE=1"));
    platform::file_unlink(settings::SETTINGS_PATH);
    // A cancelled editor in the same visit: the same values are written again.
    ws.press("x");
    ws.press("s");
    ws.press("1");
    EXPECT_TRUE(menu_shown(ws));
    EXPECT_TRUE(saved_has("SHUFFLE=1"));
    EXPECT_TRUE(saved_has("TRANSITION=flip"));
    // Leaving the menu itself saves nothing.
    platform::file_unlink(settings::SETTINGS_PATH);
    ws.press("1");
    ws.join();
    EXPECT_FALSE(exists(settings::SETTINGS_PATH));
}

TEST_F(DefaultsMenu, LogOffDeletesThePlayLogEvenWhenItWasOff) {
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        cfg.loglevel = level;
        write("/orvela/log.out", "a log line\n");
        write("/orvela/log.tmp", "being trimmed\n");
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 6);
        ws.press(level ? "w" : "");
        ws.press("s");
        EXPECT_TRUE(menu_shown(ws));
        EXPECT_FALSE(exists("/orvela/log.out"));
        EXPECT_FALSE(exists("/orvela/log.tmp"));
        EXPECT_TRUE(saved_has("LOGLEVEL=0"));
        ws.press("1");
        ws.join();
    }
    // Logging on, or a cancelled chooser, leaves the log alone.
    for (const char* keys : {"xs", "1"}) {
        SCOPED_TRACE(keys);
        cfg.loglevel = 0;
        write("/orvela/log.out", "a log line\n");
        WidgetScreen ws(1024, 768, 32);
        open_entry(ws, 6);
        for (const char* k = keys; *k; ++k) ws.press(std::string(1, *k));
        EXPECT_TRUE(exists("/orvela/log.out"));
        ws.press("1");
        ws.join();
    }
}

TEST_F(DefaultsMenu, ChoosersOpenOnTheCurrentValue) {
    struct Case {
        int entry;
        void (*set)();
        const char* lit; // the white chooser entry, nullptr = none
    };
    const Case cases[] = {
        {4, [] { cfg.default_item.rotate = 45; }, "0 degrees"},
        {4, [] { cfg.default_item.rotate = 90; }, "90 degrees"},
        {4, [] { cfg.default_item.rotate = 180; }, "180 degrees"},
        {4, [] { cfg.default_item.rotate = 270; }, "270 degrees"},
        {4, [] { cfg.default_item.rotate = -90; }, "0 degrees"},
        {1, [] { cfg.default_item.transition = 2; }, "blocks"},
        {1, [] { cfg.default_item.transition = -1; }, nullptr}, // unlisted in the file
        {2, [] { cfg.default_item.scale = 1; }, "center"},
        {3, [] { cfg.shuffle = 1; }, "Shuffle mode (Play in random order)"},
        {5, [] { cfg.playwaves = 0; }, "Do not play audio (WAV) comments"},
        {6, [] { cfg.loglevel = 1; }, "On (Store up to 10000 log entries)"},
    };
    WidgetScreen ws(1024, 768, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " " << (c.lit ? c.lit : "(none)"));
        settings::settings_defaults();
        c.set();
        open_entry(ws, c.entry);
        std::string lit;
        for (int i = 0; i < 4 && lit.empty(); ++i)
            lit = ws.text_at(65, CHOOSER_Y + 32 * i, COLOUR_WHITE);
        EXPECT_EQ(lit, c.lit ? c.lit : "");
        ws.press("1");
        ws.press("1");
        ws.join();
    }
}

TEST_F(DefaultsMenu, AnUnlistedValueChosenWithNothingHighlightedChangesNothing) {
    cfg.default_item.transition = -1;
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 1);
    ws.press("s");
    EXPECT_TRUE(menu_shown(ws));
    EXPECT_EQ(cfg.default_item.transition, -1);
    EXPECT_FALSE(exists(settings::SETTINGS_PATH));
    ws.press("1");
    ws.join();
}

TEST_F(DefaultsMenu, ADiscOrARestartRequestClosesTheMenu) {
    for (auto* flag : {&shared_state->disc_present, &shared_state->restart_requested}) {
        WidgetScreen ws(1024, 768, 32);
        ws.run([] { settings::defaults_menu(); });
        *flag = 1;
        ws.join();
        EXPECT_FALSE(exists(settings::SETTINGS_PATH));
        *flag = 0;
    }
}

TEST_F(DefaultsMenu, ThePictureComesBackUnderTheMenuAndOnLeaving) {
    WidgetScreen ws(1024, 768, 32);
    Screen* s = ws.screen();
    auto* back = static_cast<uint32_t*>(s->back_buf);
    std::fill(back, back + static_cast<size_t>(s->width) * s->height, 0x123456u);
    ws.run([] { settings::defaults_menu(); });
    EXPECT_FALSE(ws.is(0, 700, 0x123456)); // the gradient first
    ws.press("s");
    ws.press("1"); // the time editor's box goes with the picture put back
    EXPECT_TRUE(menu_shown(ws));
    EXPECT_TRUE(ws.is(0, 700, 0x123456));
    EXPECT_TRUE(ws.is(40, 40, 0x123456));
    ws.press("1");
    ws.join();
    EXPECT_TRUE(ws.all(0, 0, 1024, 768, 0x123456));
}

TEST_F(DefaultsMenu, AChoiceOverridesThisRunsSetdefault) {
    slideshow::SlideItem set = slideshow::SlideItem{};
    set.scale = set.transition = set.pause = set.rotate = set.blocksize = -1;
    set.zoom = 0xFF;
    set.transition = 1;
    set.pause = 30;
    set.blocksize = 8;
    settings::settings_apply_setdefault(set);
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 1);
    ws.press("xxx"); // from flip, the saved default, to crossfade
    ws.press("s");
    ws.press("1");
    ws.join();
    const slideshow::SlideItem d = settings::settings_play_defaults();
    EXPECT_EQ(d.transition, 3);
    EXPECT_EQ(d.pause, 30); // the other overrides stay
    EXPECT_EQ(d.blocksize, 8);
    EXPECT_TRUE(saved_has("PAUSE=5"));
}

// The review's round: the demo show's setdefault says crossfade, the owner chooses blocks,
// the demo show runs its setdefault again, then a card is imported. The card's show and
// every later one have no setdefault of their own: they play blocks without a reboot.
TEST_F(DefaultsMenu, AChoiceReachesEveryLaterShowThatSetsNothingItself) {
    text::buf_copy(cfg.default_item.name, "/orvela/demo/script.txt");
    slideshow::SlideItem set = slideshow::SlideItem{};
    set.scale = set.transition = set.pause = set.rotate = set.blocksize = -1;
    set.zoom = 0xFF;
    set.transition = 3; // crossfade
    set.pause = 4;
    settings::settings_apply_setdefault(set);
    WidgetScreen ws(1024, 768, 32);
    open_entry(ws, 1);
    ws.press("xx"); // blocks
    ws.press("s");
    ws.press("1");
    ws.join();
    EXPECT_TRUE(saved_has("TRANSITION=blocks"));
    EXPECT_EQ(settings::settings_play_defaults().transition, 2); // at once, in this show too
    // The demo show's own setdefault still holds in the demo show.
    settings::settings_apply_setdefault(set);
    EXPECT_EQ(settings::settings_play_defaults().transition, 3);
    EXPECT_EQ(settings::settings_play_defaults().pause, 4);
    // An imported card, then a CD: SLIDESHOW names each new show in turn.
    for (const char* show : {"/orvela/removable-20040318-13.02.07/script.txt",
                             "/orvela/removable-20040318-14.00.00/20040318-14.00.00.txt"}) {
        SCOPED_TRACE(show);
        text::buf_copy(cfg.default_item.name, show);
        const slideshow::SlideItem d = settings::settings_play_defaults();
        EXPECT_EQ(d.transition, 2);
        EXPECT_EQ(d.pause, 5); // the saved pause, not the demo's
    }
    // A setdefault of the new show starts from the saved defaults, not the demo's.
    slideshow::SlideItem own = set;
    own.transition = -1;
    own.pause = 7;
    settings::settings_apply_setdefault(own);
    EXPECT_EQ(settings::settings_play_defaults().transition, 2);
    EXPECT_EQ(settings::settings_play_defaults().pause, 7);
}

} // namespace
