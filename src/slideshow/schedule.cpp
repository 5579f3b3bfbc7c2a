#include "slideshow/schedule.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "display/caption.h"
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

// The decision last applied, and the wake period.
struct Night {
    bool inside = false; // in the window, as last decided
    bool dark = false;   // the display switched off by the schedule
    bool woken = false;
    SteadyClock::time_point wake_end{};
    int64_t minute = INT64_MIN; // wall-clock minute of the last decision
    char setting[sizeof settings::settings.night] = "";
};
Night g_night;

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
        cfg.caption > settings::CAPTION_OFF && cfg.caption <= settings::CAPTION_BOTH;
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
    // Today's span, and yesterday's, which may still run after midnight.
    for (int days : {0, -1}) {
        const int64_t start = local_instant(today, days, w.start);
        const int64_t end = local_instant(today, days + end_day, w.end);
        if (start != -1 && end != -1 && start <= when && when < end) return true;
    }
    return false;
}

// ---- the player's side ----

bool night_poll(display::Screen* s, bool again) {
    Night& g = g_night;
    const char* setting = settings::settings.night;
    if (!setting[0] && !g.inside && !g.dark) return false; // the schedule is off
    NightWindow w;
    if (night_parse(setting, &w) != 0) {
        if (g.dark) display::display_power(s, 1);
        g = Night{};
        return false;
    }
    const int64_t now = schedule_wall_now();
    const int64_t minute = now >= 0 ? now / 60 : (now - 59) / 60;
    bool decide = minute != g.minute || std::strcmp(setting, g.setting) != 0;
    if (g.woken && schedule_steady_now() >= g.wake_end) {
        g.woken = false;
        decide = true;
    }
    if (decide) {
        g.minute = minute;
        text::buf_copy(g.setting, setting);
        g.inside = night_contains(w, now);
        if (!g.inside) g.woken = false;
    }
    const bool dark = g.inside && !g.woken;
    if (dark != g.dark || (dark && again && s->display_on)) {
        display::display_power(s, dark ? 0 : 1);
        g.dark = dark;
    }
    return dark;
}

bool night_key(display::Screen* s) {
    Night& g = g_night;
    if (!g.inside) return false;
    const int32_t minutes = std::clamp(settings::settings.night_wake, 0, NIGHT_WAKE_MAX);
    const bool was_dark = g.dark;
    g.woken = true;
    g.wake_end = schedule_steady_now() + std::chrono::minutes(minutes);
    if (!was_dark) return false;
    display::display_power(s, 1);
    g.dark = false;
    return true;
}

bool night_dark() {
    return g_night.dark;
}

void night_reset() {
    g_night = Night{};
    g_clock = ClockShown{};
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
