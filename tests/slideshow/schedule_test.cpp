#include "slideshow/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "display/caption.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/memory_screen.h"
#include "frame/motion.h"
#include "play_kit.h"
#include "settings/settings.h"
#include "slideshow/player.h"

namespace {

using namespace std::chrono_literals;
using namespace playkit;
using namespace slideshow;
using input::KEY_DOWN;
using input::KEY_SELECT;
using input::KEY_UP;

// Central European time: summer time from the last Sunday of March, 02:00, to the last
// Sunday of October, 03:00 (back to 02:00).
constexpr const char* CET = "CET-1CEST,M3.5.0,M10.5.0/3";

// The process's time zone for the life of the record.
struct Zone {
    std::string saved;
    bool had = false;
    explicit Zone(const char* tz) {
        if (const char* v = getenv("TZ")) saved = v, had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// The instant of a local time; isdst picks one of a repeated hour (-1: the zone's guess).
int64_t local(int y, int mo, int d, int h, int mi, int isdst = -1) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = isdst;
    return static_cast<int64_t>(mktime(&t));
}

NightWindow window(const char* text) {
    NightWindow w;
    EXPECT_EQ(night_parse(text, &w), 0) << text;
    return w;
}

// Walks minute by minute over [from, to): how often the decision changed and how many
// minutes were dark.
struct Walk {
    int switches = 0;
    int dark_minutes = 0;
};
Walk walk(const NightWindow& w, int64_t from, int64_t to) {
    Walk r;
    bool last = night_contains(w, from);
    for (int64_t t = from; t < to; t += 60) {
        const bool dark = night_contains(w, t);
        if (dark != last) ++r.switches;
        if (dark) ++r.dark_minutes;
        last = dark;
    }
    return r;
}

TEST(NightWindow, ParsesDailyWindowsAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        int start, end; // -1: refused
    };
    const Case cases[] = {
        {"23:00-07:00", 23 * 60, 7 * 60},
        {"7:30-8:05", 7 * 60 + 30, 8 * 60 + 5},
        {"00:00-23:59", 0, 23 * 60 + 59},
        {"12:00-12:00", 12 * 60, 12 * 60},
        {"24:00-07:00", -1, -1},
        {"23:60-07:00", -1, -1},
        {"23:00", -1, -1},
        {"23:00-", -1, -1},
        {"23:00-07:00x", -1, -1},
        {" 23:00-07:00", -1, -1},
        {"23:0-07:00", -1, -1},
        {"123:00-07:00", -1, -1},
        {"-1:00-07:00", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NightWindow w{-7, -7};
        EXPECT_EQ(night_parse(c.text, &w), c.start < 0 ? -1 : 0);
        EXPECT_EQ(w.start, c.start < 0 ? -7 : c.start);
        EXPECT_EQ(w.end, c.start < 0 ? -7 : c.end);
    }
}

TEST(NightWindow, DarkFromTheStartToTheEndOfEachDayAcrossMidnightOrNot) {
    Zone zone(CET);
    const NightWindow night = window("23:00-07:00");
    const NightWindow siesta = window("13:00-15:30");
    struct Case {
        int d, h, mi;
        bool night, siesta;
    };
    const Case cases[] = {
        {10, 22, 59, false, false}, {10, 23, 0, true, false},   {10, 23, 59, true, false},
        {11, 0, 0, true, false},    {11, 3, 30, true, false},   {11, 6, 59, true, false},
        {11, 7, 0, false, false},   {11, 12, 59, false, false}, {11, 13, 0, false, true},
        {11, 15, 29, false, true},  {11, 15, 30, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.h) + ":" + std::to_string(c.mi));
        const int64_t t = local(2026, 6, c.d, c.h, c.mi);
        EXPECT_EQ(night_contains(night, t), c.night);
        EXPECT_EQ(night_contains(siesta, t), c.siesta);
    }
    EXPECT_FALSE(night_contains(window("05:00-05:00"), local(2026, 6, 11, 5, 0)));
}

TEST(NightWindow, SummerTimeChangesMoveTheWindowWithTheClockAndSwitchOnceEachWay) {
    Zone zone(CET);
    // The night summer time ends (25 October 2026): 9 hours from 23:00 to 07:00.
    Walk w = walk(window("23:00-07:00"), local(2026, 10, 24, 12, 0), local(2026, 10, 25, 12, 0));
    EXPECT_EQ(w.switches, 2);
    EXPECT_EQ(w.dark_minutes, 9 * 60);
    // The night it begins (29 March 2026): 7 hours.
    w = walk(window("23:00-07:00"), local(2026, 3, 28, 12, 0), local(2026, 3, 29, 12, 0));
    EXPECT_EQ(w.switches, 2);
    EXPECT_EQ(w.dark_minutes, 7 * 60);
    // A window that starts inside the repeated hour goes dark once, not again when the
    // clock shows 02:00 a second time.
    w = walk(window("02:30-06:00"), local(2026, 10, 24, 12, 0), local(2026, 10, 25, 12, 0));
    EXPECT_EQ(w.switches, 2);
    EXPECT_TRUE(night_contains(window("02:30-06:00"), local(2026, 10, 25, 2, 45, 0)));
    EXPECT_TRUE(night_contains(window("02:30-06:00"), local(2026, 10, 25, 5, 59)));
    EXPECT_FALSE(night_contains(window("02:30-06:00"), local(2026, 10, 25, 2, 10, 1)));
}

// ---- the player's side ----

int64_t g_wall = 0;
SteadyClock::time_point g_steady{};

class Night : public ::testing::Test {
  protected:
    void SetUp() override {
        night_reset();
        settings::settings_defaults();
        schedule_wall_now = [] { return g_wall; };
        schedule_steady_now = [] { return g_steady; };
        g_steady = SteadyClock::time_point{} + 1000h;
        text::buf_copy(settings::settings.night, "23:00-07:00");
        m.s.display_on = 1;
    }
    void TearDown() override {
        schedule_wall_now = real_wall;
        schedule_steady_now = real_steady;
        night_reset();
        settings::settings_defaults();
    }
    void at(int d, int h, int mi, int s = 0) { g_wall = local(2026, 6, d, h, mi) + s; }
    bool poll() { return night_poll(&m.s); }
    bool key() { return night_key(&m.s); }
    int on() const { return m.s.display_on; }

    Zone zone{"UTC0"};
    MemoryScreen m{64, 48, 32};
    int64_t (*real_wall)() = schedule_wall_now;
    SteadyClock::time_point (*real_steady)() = schedule_steady_now;
};

TEST_F(Night, IntoTheWindowAcrossMidnightAndOutAgain) {
    at(10, 22, 59, 59);
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    EXPECT_FALSE(key()); // a button outside the window is just a button
    at(10, 23, 0);
    EXPECT_TRUE(poll());
    EXPECT_EQ(on(), 0);
    EXPECT_TRUE(night_dark());
    at(10, 23, 59, 59);
    EXPECT_TRUE(poll());
    at(11, 0, 0, 1);
    EXPECT_TRUE(poll());
    // Switched only when the decision changes: a display lit from outside (the command
    // file's BACKLIGHT=1) stays lit until the window ends.
    m.s.display_on = 1;
    at(11, 3, 0);
    EXPECT_TRUE(poll());
    EXPECT_EQ(on(), 1);
    // A new hold (after a menu or the disc dialogue lit it) darkens it again.
    EXPECT_TRUE(night_poll(&m.s, true));
    EXPECT_EQ(on(), 0);
    at(11, 7, 0);
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    EXPECT_FALSE(night_dark());
}

TEST_F(Night, AButtonLightsTheDarkFrameForTheWakeTimeEachPressAnew) {
    settings::settings.night_wake = 5;
    at(11, 1, 0);
    ASSERT_TRUE(poll());
    EXPECT_TRUE(key()); // the press only lit the frame
    EXPECT_EQ(on(), 1);
    EXPECT_FALSE(poll());
    g_steady += 4min;
    at(11, 1, 4);
    EXPECT_FALSE(poll());
    EXPECT_FALSE(key()); // awake: the key acts, and the wake starts anew
    g_steady += 4min + 59s;
    at(11, 1, 8, 59);
    EXPECT_FALSE(poll());
    g_steady += 1s;
    EXPECT_TRUE(poll()); // five minutes after the last press, within the same wall minute
    EXPECT_EQ(on(), 0);
    // The window ends during a wake: light, and a later key does nothing special.
    EXPECT_TRUE(key());
    at(11, 7, 0);
    EXPECT_FALSE(poll());
    g_steady += 10min;
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    EXPECT_FALSE(key());
}

TEST_F(Night, WallClockJumpsAreFollowedAtTheNextCheck) {
    at(10, 21, 0);
    EXPECT_FALSE(poll());
    at(11, 2, 0); // set forward, as NTP does at start-up
    EXPECT_TRUE(poll());
    EXPECT_EQ(on(), 0);
    at(10, 21, 0, 30); // and back again
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    // A wake ends when its minutes have run on the monotonic clock, whatever the wall
    // clock does meanwhile.
    at(11, 0, 30);
    ASSERT_TRUE(poll());
    ASSERT_TRUE(key());
    at(11, 5, 0);
    g_steady += 1min;
    EXPECT_FALSE(poll());
    g_steady += 4min;
    EXPECT_TRUE(poll());
}

TEST_F(Night, ChangedSettingsAreFollowedAndAnOffScheduleTouchesNothing) {
    at(11, 1, 0);
    ASSERT_TRUE(poll());
    text::buf_copy(settings::settings.night, "02:00-03:00"); // same minute, new window
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    text::buf_copy(settings::settings.night, "00:30-06:00");
    EXPECT_TRUE(poll());
    settings::settings.night[0] = '\0'; // turned off while dark: lit again
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    text::buf_copy(settings::settings.night, "25:00-06:00");
    EXPECT_FALSE(poll());
    // Off, a display darkened by something else stays dark.
    settings::settings.night[0] = '\0';
    m.s.display_on = 0;
    EXPECT_FALSE(poll());
    EXPECT_FALSE(key());
    EXPECT_EQ(on(), 0);
}

// ---- in the show ----

class NightShow : public PlayerRoot {
  protected:
    void SetUp() override {
        PlayerRoot::SetUp();
        night_reset();
        picture("/orvela/a.jpg", RED);
        picture("/orvela/b.jpg", GREEN);
        real_wall = schedule_wall_now;
        g_calls = 0;
        g_on_call = nullptr;
        schedule_wall_now = [] {
            ++g_calls;
            if (g_on_call) g_on_call(g_calls);
            return g_wall;
        };
    }
    void TearDown() override {
        schedule_wall_now = real_wall;
        g_on_call = nullptr;
        night_reset();
        PlayerRoot::TearDown();
    }
    // Runs the show; each hold notes the picture on screen and calls at_hold with its number.
    int32_t play(uint32_t id, std::function<void(int)> at_hold) {
        int n = 0;
        on_event = [&](PlayerEvent e) {
            if (e != PLAYER_WAIT) return;
            holds.push_back(shown());
            at_hold(n++);
        };
        return slideshow_play(id, 0);
    }
    // Plays show ("a.jpg,pause=1" and "b.jpg,pause=1"); at the second hold notes the
    // looks at the wall clock so far and whether the display is on, then selects.
    struct SecondHold {
        int32_t result;
        int calls = 0, lit = -1;
    };
    SecondHold play_to_second_hold(const char* show = "a.jpg,pause=1\nb.jpg,pause=1\n") {
        const uint32_t id = script("/orvela/show.txt", show);
        SecondHold b{};
        b.result = play(id, [&](int hold) {
            if (hold != 1) return;
            b.calls = g_calls;
            b.lit = screen()->display_on;
            input::key_push(KEY_SELECT);
        });
        return b;
    }
    Zone zone{"UTC0"};
    std::vector<uint32_t> holds;
    int64_t (*real_wall)() = nullptr;
    static inline int g_calls = 0;
    static inline std::function<void(int)> g_on_call;
};

TEST_F(NightShow, TheDarkShowHoldsItsPictureAndAButtonOnlyLightsIt) {
    text::buf_copy(settings::settings.night, "23:00-07:00");
    g_wall = local(2026, 6, 10, 23, 30);
    // Long past a's pause (a look at the clock every 10 ms), select comes in the dark.
    int dark_at_select = -1;
    g_on_call = [&](int n) {
        if (n != 300) return;
        dark_at_select = night_dark() && screen()->display_on == 0;
        input::key_push(KEY_SELECT);
    };
    // The first select only lit the frame; the second, during b, opened the menu.
    const SecondHold b = play_to_second_hold();
    EXPECT_EQ(b.result, PLAY_MENU + 1);
    EXPECT_EQ(holds, (std::vector<uint32_t>{RED, GREEN}));
    EXPECT_EQ(dark_at_select, 1);
    EXPECT_GE(b.calls, 300); // a stayed while dark
    EXPECT_EQ(b.lit, 1);
}

TEST_F(NightShow, TheMorningLightsTheFrameAndTheShowGoesOnFromAnyItem) {
    // A missing file plays nothing and is never held by day: at night the show stays there.
    for (const char* show :
         {"a.jpg,pause=1\nb.jpg,pause=1\n", "gone.jpg,pause=1\nb.jpg,pause=1\n"}) {
        SCOPED_TRACE(show);
        night_reset();
        text::buf_copy(settings::settings.night, "23:00-07:00");
        g_wall = local(2026, 6, 11, 6, 59) + 30;
        g_calls = 0;
        g_on_call = [&](int n) {
            if (n == 200) g_wall = local(2026, 6, 11, 7, 0);
        };
        const SecondHold b = play_to_second_hold(show);
        EXPECT_EQ(b.result, PLAY_MENU + 1);
        EXPECT_GE(b.calls, 200);
        EXPECT_EQ(b.lit, 1);
    }
}

TEST_F(NightShow, TheClockTicksEachMinuteAndComesBackOverWhatCoveredThePicture) {
    settings::settings.clock = settings::CLOCK_TOP_RIGHT;
    g_wall = local(2026, 6, 11, 12, 34) + 50;
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\n");
    display::Screen* s = screen();
    const display::Rect r = display::clock_rect(s, true, false, 0);
    auto clock_reads = [&](const char* hhmm) {
        const int x = r.x + (r.w - display::text_width(s, hhmm)) / 2;
        for (int y = r.y; y + s->font_height <= r.y + r.h; ++y)
            if (ws().text_at(x, y, display::COLOUR_WHITE) == hhmm) return true;
        return false;
    };
    bool first = false, ticked = false, back = false, covered = true;
    g_on_call = [&](int n) {
        if (n == 20) g_wall = local(2026, 6, 11, 12, 35) + 5;
        if (n == 40) {
            ticked = clock_reads("12:35");
            input::key_push(KEY_DOWN);
        }
    };
    // The volume screen covers everything; the picture and the clock come back after it.
    on_volume_key = [] {
        display::fill_rect(&display::the_screen, 0, 0, SCREEN_W, SCREEN_H, YELLOW);
        g_wall = local(2026, 6, 11, 12, 36);
        input::key_push(KEY_UP);
    };
    on_event = [&](PlayerEvent e) {
        if (e == PLAYER_WAIT) first = clock_reads("12:34");
        if (e != PLAYER_OVERLAY) return;
        back = clock_reads("12:36");
        covered = ws().count(0, 0, SCREEN_W, SCREEN_H, YELLOW) != 0;
        input::key_push(KEY_SELECT);
    };
    EXPECT_EQ(slideshow_play(id, 0), PLAY_MENU + 0);
    EXPECT_TRUE(first);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(back);
    EXPECT_FALSE(covered);
    // Within its minute, in the same place, the clock is left as it is: drawn again at every
    // look, the bare picture under it would show for a moment each time (a flicker). A mark
    // where it stands shows whether it was drawn again.
    clock_tick(s, true);
    display::fill_rect(s, r.x, r.y, r.w, r.h, YELLOW);
    clock_tick(s, false);
    EXPECT_TRUE(ws().all(r.x, r.y, r.w, r.h, YELLOW));
    g_wall = local(2026, 6, 11, 12, 37);
    clock_tick(s, false);
    EXPECT_TRUE(clock_reads("12:37"));
    // Turned off, the clock leaves at the next look, and the picture is whole again.
    settings::settings.clock = settings::CLOCK_OFF;
    clock_tick(s, false);
    EXPECT_TRUE(ws().all(r.x, r.y, r.w, r.h, ws().pixel(SCREEN_W / 2, SCREEN_H / 2)));
}

// ---- several windows, weekdays, dim, and the motion sensor ----

NightSchedule schedule(const char* text) {
    NightSchedule n;
    EXPECT_EQ(night_schedule_parse(text, &n), 0) << text;
    return n;
}

TEST(NightSchedule, WeekdayWindowsBelongToTheDayTheyStartOnAndDarkWinsOverDim) {
    Zone zone(CET);
    const NightSchedule week = schedule("Mon-Fri 23:00-06:30, Sat,Sun 00:30-08:00");
    const NightSchedule layered = schedule("22:00-02:00 dim, 23:00-01:00");
    const NightSchedule monday = schedule("Mon 10:00-12:00 dim, Mon-Fri 11:00-11:30 off");
    const NightSchedule off_first = schedule("23:00-01:00, 22:00-02:00 dim");
    struct Case {
        const NightSchedule* n;
        int d, h, mi; // June 2026: the 5th a Friday, the 8th a Monday
        NightLevel level;
    };
    const Case cases[] = {
        {&week, 5, 22, 59, NIGHT_LIT},       {&week, 5, 23, 30, NIGHT_OFF},
        {&week, 6, 0, 15, NIGHT_OFF}, // Friday's window runs into Saturday
        {&week, 6, 6, 45, NIGHT_OFF},        {&week, 6, 8, 0, NIGHT_LIT},
        {&week, 6, 23, 30, NIGHT_LIT}, // no window starts on a Saturday evening
        {&week, 7, 0, 10, NIGHT_LIT},        {&week, 7, 0, 30, NIGHT_OFF},
        {&week, 7, 23, 30, NIGHT_LIT}, // Sunday evening: Monday's window starts Monday
        {&week, 8, 0, 30, NIGHT_LIT},        {&week, 8, 23, 0, NIGHT_OFF},
        {&week, 9, 6, 29, NIGHT_OFF},        {&week, 9, 6, 30, NIGHT_LIT},
        {&layered, 10, 21, 59, NIGHT_LIT},   {&layered, 10, 22, 30, NIGHT_DIM},
        {&layered, 10, 23, 30, NIGHT_OFF},   {&layered, 11, 0, 59, NIGHT_OFF},
        {&layered, 11, 1, 30, NIGHT_DIM},    {&layered, 11, 2, 0, NIGHT_LIT},
        {&monday, 8, 10, 0, NIGHT_DIM},      {&monday, 8, 11, 15, NIGHT_OFF},
        {&monday, 8, 11, 30, NIGHT_DIM},     {&monday, 9, 10, 30, NIGHT_LIT},
        {&monday, 9, 11, 10, NIGHT_OFF},     {&off_first, 10, 22, 30, NIGHT_DIM},
        {&off_first, 10, 23, 30, NIGHT_OFF}, {&off_first, 11, 1, 30, NIGHT_DIM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.h) + ":" + std::to_string(c.mi));
        EXPECT_EQ(night_level(*c.n, local(2026, 6, c.d, c.h, c.mi)), c.level);
    }
    // The described single window is one daily window, dark.
    const NightSchedule daily = schedule("23:00-07:00");
    ASSERT_EQ(daily.count, 1);
    EXPECT_EQ(night_level(daily, local(2026, 6, 6, 23, 30)), NIGHT_OFF);
    EXPECT_EQ(night_level(daily, local(2026, 6, 7, 6, 59)), NIGHT_OFF);
    // Malformed: refused, and what was there is kept.
    NightSchedule kept = week;
    for (const char* bad : {"Mon-Fri", "23:00-06:30 Sun", "Mon dim 1:00-2:00", "25:00-06:00", ""}) {
        EXPECT_EQ(night_schedule_parse(bad, &kept), -1) << bad;
        EXPECT_EQ(kept.count, 2) << bad;
    }
}

TEST(NightSchedule, WeekdayWindowsOnTheDaysSummerTimeBeginsAndEnds) {
    Zone zone(CET);
    struct Case {
        const char* text;
        int mo, d; // the day before the change, at noon, for a day
        int switches, dark_minutes;
    };
    const Case cases[] = {
        // 29 March 2026, a Sunday: 01:00-04:00 is two hours of the clock's three.
        {"Sun 01:00-04:00", 3, 28, 2, 2 * 60},
        {"Sat 01:00-04:00", 3, 28, 0, 0}, // Saturday's was before noon
        {"Sat 23:00-07:00", 3, 28, 2, 7 * 60},
        {"Sun 23:00-07:00", 3, 28, 0, 0}, // starts on Sunday evening, after the walk
        // 25 October 2026, a Sunday: 01:00-04:00 is four hours, the repeated one included.
        {"Sun 01:00-04:00", 10, 24, 2, 4 * 60},
        {"Sat 23:00-07:00 dim", 10, 24, 2, 9 * 60},
        {"Mon-Fri 23:00-07:00", 10, 24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NightSchedule n = schedule(c.text);
        const int64_t from = local(2026, c.mo, c.d, 12, 0);
        const int64_t to = local(2026, c.mo, c.d + 1, 12, 0);
        int switches = 0, dark = 0;
        NightLevel last = night_level(n, from);
        for (int64_t t = from; t < to; t += 60) {
            const NightLevel l = night_level(n, t);
            if (l != last) ++switches;
            if (l != NIGHT_LIT) ++dark;
            last = l;
        }
        EXPECT_EQ(switches, c.switches);
        EXPECT_EQ(dark, c.dark_minutes);
    }
}

TEST_F(Night, ADimWindowDimsTheDisplayAndTheShowGoesOn) {
    text::buf_copy(settings::settings.night, "23:00-07:00 dim, Sat 01:00-03:00");
    settings::settings.night_wake = 5;
    at(10, 22, 59);
    EXPECT_FALSE(poll());
    EXPECT_EQ(m.s.display_dim, 0);
    at(10, 23, 0);
    EXPECT_FALSE(poll()); // dim holds nothing
    EXPECT_EQ(on(), 1);
    EXPECT_EQ(m.s.display_dim, 1);
    EXPECT_TRUE(night_dark()); // a loaded item must not light it fully
    // A button lights it fully for the wake time and acts as always.
    EXPECT_FALSE(key());
    EXPECT_EQ(m.s.display_dim, 0);
    EXPECT_FALSE(poll());
    EXPECT_EQ(m.s.display_dim, 0);
    g_steady += 5min;
    EXPECT_FALSE(poll());
    EXPECT_EQ(m.s.display_dim, 1);
    // Lit from outside while dim, a new hold dims it again.
    display::display_power(&m.s, 1);
    EXPECT_FALSE(poll());
    EXPECT_EQ(m.s.display_dim, 0);
    EXPECT_FALSE(night_poll(&m.s, true));
    EXPECT_EQ(m.s.display_dim, 1);
    // Saturday's dark window inside the dim one: dark, then dim again, then lit.
    at(13, 1, 0);
    EXPECT_TRUE(poll());
    EXPECT_EQ(on(), 0);
    at(13, 3, 0);
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    EXPECT_EQ(m.s.display_dim, 1);
    at(13, 7, 0);
    EXPECT_FALSE(poll());
    EXPECT_EQ(m.s.display_dim, 0);
    EXPECT_FALSE(night_dark());
}

TEST_F(Night, NoMotionForMotionoffMinutesDarkensAndMotionLightsFromAnyThread) {
    settings::settings.night[0] = '\0';
    settings::settings.motion_off = 10;
    at(11, 12, 0);
    EXPECT_FALSE(poll()); // the first look counts as motion seen
    g_steady += 9min + 59s;
    EXPECT_FALSE(poll());
    g_steady += 1s;
    EXPECT_TRUE(poll());
    EXPECT_EQ(on(), 0);
    // A sensor's report from its own thread: lit at the next look.
    std::thread([] { motion_report(true); }).join();
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    // Held up, it keeps the frame lit however long.
    g_steady += 2h;
    EXPECT_FALSE(poll());
    // Gone: the minutes count from the last look that saw it.
    motion_report(false);
    EXPECT_FALSE(poll());
    g_steady += 9min;
    EXPECT_FALSE(poll());
    // A short pulse between two looks is motion too.
    motion_report(true);
    motion_report(false);
    g_steady += 1min;
    EXPECT_FALSE(poll());
    g_steady += 9min;
    EXPECT_FALSE(poll());
    g_steady += 1min;
    EXPECT_TRUE(poll());
    // A button in the dark only lights the frame, and counts as motion.
    EXPECT_TRUE(key());
    EXPECT_EQ(on(), 1);
    g_steady += 9min;
    EXPECT_FALSE(poll());
    EXPECT_FALSE(key());
    // MOTIONOFF set to 0: lit again, and never darkened.
    g_steady += 10min;
    EXPECT_TRUE(poll());
    settings::settings.motion_off = 0;
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
    g_steady += 24h;
    EXPECT_FALSE(poll());
}

TEST_F(Night, TheNightWinsOverMotionUnlessNightwakeSaysMotion) {
    settings::settings.motion_off = 10;
    settings::settings.night_wake = 5;
    struct Case {
        bool wake_motion;
        bool lit_by_motion;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.wake_motion);
        night_reset();
        settings::settings.night_wake_motion = c.wake_motion;
        at(10, 23, 30);
        ASSERT_TRUE(poll());
        motion_report(true);
        EXPECT_EQ(poll(), !c.lit_by_motion);
        EXPECT_EQ(on(), c.lit_by_motion ? 1 : 0);
        // Still there: awake as long as it sees someone and the wake time after.
        g_steady += 30min;
        at(11, 0, 0);
        EXPECT_EQ(poll(), !c.lit_by_motion);
        motion_report(false);
        EXPECT_EQ(poll(), !c.lit_by_motion);
        g_steady += 4min + 59s;
        EXPECT_EQ(poll(), !c.lit_by_motion);
        g_steady += 1s;
        EXPECT_TRUE(poll());
        // A button wakes the night either way.
        EXPECT_TRUE(key());
        EXPECT_FALSE(poll());
        g_steady += 5min;
        EXPECT_TRUE(poll());
    }
    // The morning after a night without motion: the window ends, the frame stays dark
    // until someone comes.
    g_steady += 10min;
    at(11, 7, 0);
    EXPECT_TRUE(poll());
    EXPECT_EQ(on(), 0);
    motion_report(true);
    EXPECT_FALSE(poll());
    EXPECT_EQ(on(), 1);
}

} // namespace
