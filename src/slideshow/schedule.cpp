#include "slideshow/schedule.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "display/caption.h"
#include "frame/motion_state.h"
#include "settings/settings.h"
#include "text/buffer.h"

namespace slideshow {

namespace {

constexpr int MINUTES_PER_DAY = 24 * 60;
constexpr int32_t NIGHT_WAKE_MAX = MINUTES_PER_DAY; // minutes

int64_t wall_time() {
    return static_cast<int64_t>(time(nullptr));
}

SteadyClock::time_point steady_time() {
    return SteadyClock::now();
}

// The instant of minute-of-day m on the local date of day (shifted by days), or -1. Of a
// time the clock shows twice (summer time ending), the first; of one it skips (summer
// time beginning), the moment an hour after it. mktime's own guess for either depends on
// its earlier calls, so both readings are tried and checked.
int64_t local_instant(const tm& day, int days, int m) {
    int64_t best = -1, skipped = -1;
    for (int dst : {0, 1}) {
        tm t{};
        t.tm_year = day.tm_year;
        t.tm_mon = day.tm_mon;
        t.tm_mday = day.tm_mday + days;
        t.tm_hour = m / 60;
        t.tm_min = m % 60;
        t.tm_isdst = dst;
        const int64_t at = static_cast<int64_t>(mktime(&t));
        if (at == -1) continue;
        if (t.tm_hour == m / 60 && t.tm_min == m % 60) {
            if (best == -1 || at < best) best = at;
        } else if (skipped == -1 || at > skipped) {
            skipped = at;
        }
    }
    return best != -1 ? best : skipped;
}

// The decision last applied, the wake period and the motion last seen.
struct Night {
    NightLevel inside = NIGHT_LIT; // the windows' level, as last decided
    NightLevel shown = NIGHT_LIT;  // what the schedule set the display to
    bool woken = false;
    SteadyClock::time_point wake_end{};
    int64_t minute = INT64_MIN; // wall-clock minute of the last decision
    char setting[sizeof settings::settings.night] = "";
    bool parsed = false; // setting was parsed into windows
    NightSchedule windows;
    bool motion_known = false; // last_motion holds a time
    uint32_t reports = 0;      // the sensors' count of reports at the last look
    SteadyClock::time_point last_motion{};
};
Night g_night;

void wake(Night& g, SteadyClock::time_point now) {
    const int32_t minutes = std::clamp(settings::settings.night_wake, 0, NIGHT_WAKE_MAX);
    g.woken = true;
    g.wake_end = now + std::chrono::minutes(minutes);
}

void show_level(display::Screen* s, NightLevel level) {
    if (level == NIGHT_OFF)
        display::display_power(s, 0);
    else if (level == NIGHT_DIM)
        display::display_dim(s, std::clamp(settings::settings.night_dim, 1, 100));
    else
        display::display_power(s, 1);
}

// The clock on screen.
struct ClockShown {
    bool drawn = false;
    display::Rect rect;
    int64_t minute = INT64_MIN;
};
ClockShown g_clock;

bool clock_corner(int32_t c) {
    return c >= settings::CLOCK_TOP_LEFT && c <= settings::CLOCK_BOTTOM_RIGHT;
}

display::Rect clock_place(const display::Screen* s, int32_t corner) {
    const settings::Settings& cfg = settings::settings;
    const bool right =
        corner == settings::CLOCK_TOP_RIGHT || corner == settings::CLOCK_BOTTOM_RIGHT;
    const bool bottom =
        corner == settings::CLOCK_BOTTOM_LEFT || corner == settings::CLOCK_BOTTOM_RIGHT;
    // A caption band along the same edge keeps the clock off it.
    const bool caption =
        cfg.caption > settings::CAPTION_OFF && cfg.caption <= settings::CAPTION_ALL;
    const bool caption_bottom = cfg.caption_place != settings::CAPTION_TOP;
    const int band = caption && caption_bottom == bottom ? display::caption_band_height(s) : 0;
    return display::clock_rect(s, right, bottom, band);
}

bool same(const display::Rect& a, const display::Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

} // namespace

int64_t (*schedule_wall_now)() = wall_time;
SteadyClock::time_point (*schedule_steady_now)() = steady_time;

// ---- the night window ----

int night_parse(std::string_view text, NightWindow* out) {
    NightWindow w;
    if (settings::night_window_parse(text, &w.start, &w.end) != 0) return -1;
    *out = w;
    return 0;
}

bool night_contains(const NightWindow& w, int64_t when) {
    if (w.start == w.end) return false;
    const time_t t = static_cast<time_t>(when);
    tm today{};
    if (!localtime_r(&t, &today)) return false;
    const int end_day = w.end < w.start ? 1 : 0; // crosses midnight: ends the next day
    // Today's span, and yesterday's, which may still run after midnight; each belongs to
    // the day it starts on.
    for (int days : {0, -1}) {
        const int weekday = (today.tm_wday + 7 + days) % 7;
        if (!(w.days >> weekday & 1)) continue;
        const int64_t start = local_instant(today, days, w.start);
        const int64_t end = local_instant(today, days + end_day, w.end);
        if (start != -1 && end != -1 && start <= when && when < end) return true;
    }
    return false;
}

int night_schedule_parse(std::string_view text, NightSchedule* out) {
    settings::NightSpan spans[settings::NIGHT_SPANS_MAX];
    const int n = settings::night_spec_parse(text, spans, settings::NIGHT_SPANS_MAX);
    if (n < 0) return -1;
    NightSchedule r;
    for (int i = 0; i < n; ++i)
        r.windows[i] = NightWindow{spans[i].start, spans[i].end, spans[i].days, spans[i].dim};
    r.count = n;
    *out = r;
    return 0;
}

NightLevel night_level(const NightSchedule& n, int64_t when) {
    NightLevel level = NIGHT_LIT;
    for (int i = 0; i < n.count && level != NIGHT_OFF; ++i)
        if (night_contains(n.windows[i], when))
            level = n.windows[i].dim ? NIGHT_DIM : NIGHT_OFF; // dark ends the search
    return level;
}

// ---- the player's side ----

bool night_poll(display::Screen* s, bool again) {
    Night& g = g_night;
    const settings::Settings& cfg = settings::settings;
    const char* setting = cfg.night;
    const bool motion_rules = cfg.motion_off > 0;
    frame::motion_sensor_follow(cfg.motion_gpio);
    if (!setting[0] && !motion_rules && g.inside == NIGHT_LIT && g.shown == NIGHT_LIT) {
        g.motion_known = false; // the schedule is off; turned on, it counts from then
        return false;
    }
    const SteadyClock::time_point steady = schedule_steady_now();
    bool decide = std::strcmp(setting, g.setting) != 0 || !g.parsed;
    if (decide) {
        text::buf_copy(g.setting, setting);
        g.parsed = true;
        if (night_schedule_parse(setting, &g.windows) != 0) g.windows = NightSchedule{};
    }
    const int64_t now = schedule_wall_now();
    const int64_t minute = now >= 0 ? now / 60 : (now - 59) / 60;
    decide = decide || minute != g.minute;
    if (g.woken && steady >= g.wake_end) {
        g.woken = false;
        decide = true;
    }
    if (decide) {
        g.minute = minute;
        g.inside = night_level(g.windows, now);
        if (g.inside == NIGHT_LIT) g.woken = false;
    }

    // Motion: a report since the last look, or a sensor that still sees someone.
    const frame::MotionSeen seen = frame::motion_seen();
    const bool moved = seen.reports != g.reports || seen.present;
    g.reports = seen.reports;
    if (moved || !g.motion_known) {
        g.last_motion = steady;
        g.motion_known = true;
    }
    if (moved && cfg.night_wake_motion && g.inside != NIGHT_LIT) wake(g, steady);
    const bool away =
        motion_rules && steady - g.last_motion >= std::chrono::minutes(cfg.motion_off);

    NightLevel level = g.woken ? NIGHT_LIT : g.inside;
    if (away) level = NIGHT_OFF;
    const bool redo = again && ((level == NIGHT_OFF && s->display_on) ||
                                (level == NIGHT_DIM && (!s->display_on || !s->display_dim)));
    if (level != g.shown || redo) {
        show_level(s, level);
        g.shown = level;
    }
    return level == NIGHT_OFF;
}

bool night_key(display::Screen* s) {
    Night& g = g_night;
    const SteadyClock::time_point now = schedule_steady_now();
    g.last_motion = now; // a button is somebody there
    g.motion_known = true;
    if (g.inside != NIGHT_LIT) wake(g, now);
    if (g.shown == NIGHT_LIT) return false;
    const bool was_off = g.shown == NIGHT_OFF;
    display::display_power(s, 1);
    g.shown = NIGHT_LIT;
    return was_off;
}

bool night_dark() {
    return g_night.shown != NIGHT_LIT;
}

void night_reset() {
    g_night = Night{};
    g_clock = ClockShown{};
    frame::motion_forget();
}

void clock_tick(display::Screen* s, bool force) {
    ClockShown& c = g_clock;
    const int32_t corner = settings::settings.clock;
    if (!clock_corner(corner)) {
        if (c.drawn) display::clock_erase(s, c.rect);
        c.drawn = false;
        return;
    }
    const int64_t now = schedule_wall_now();
    const int64_t minute = now >= 0 ? now / 60 : (now - 59) / 60;
    const display::Rect r = clock_place(s, corner);
    if (!force && c.drawn && minute == c.minute && same(r, c.rect)) return;
    if (c.drawn && !same(r, c.rect)) display::clock_erase(s, c.rect);
    tzset(); // a changed time zone shows from the next minute on
    const time_t t = static_cast<time_t>(now);
    tm local{};
    localtime_r(&t, &local);
    display::clock_draw(s, r, local.tm_hour, local.tm_min);
    c = ClockShown{true, r, minute};
}

} // namespace slideshow
