#include "screens/volume.h"

#include <algorithm>

#include "display/draw.h"
#include "display/font.h"
#include "input/keys.h"
#include "platform/mixer.h"
#include "platform/runner.h"
#include "settings/settings.h"
#include "widgets/box.h"

namespace screens {

using namespace display;

namespace {

constexpr const char* TITLE = "Set Audio Volume";
constexpr const char* HELP =
    "\nUse }\x7f to set volume.\nPress ~ to cancel, O to set volume and exit.";
constexpr const char* NO_MIXER = "No sound mixer. Press any button.";
constexpr int BAR_INSET = 8;
constexpr int BAR_HEIGHT = 16;

int level_clamp(int level) {
    return std::clamp(level, 0, VOLUME_MAX);
}

void box_draw(Screen* s) {
    widgets::box_open(s, TITLE, 96, 256, s->width - 192, 5 * s->font_height);
}

// White for the level, red for the rest, on the window's empty first line.
void bar_draw(Screen* s, int level) {
    const int b = s->clip_right - s->clip_left - 2 * BAR_INSET;
    const int f = level * b / VOLUME_MAX;
    const int x = s->clip_left + BAR_INSET, y = s->clip_top + BAR_INSET;
    fill_rect(s, x, y, f, BAR_HEIGHT, COLOUR_WHITE);
    fill_rect(s, x + f, y, b - f, BAR_HEIGHT, COLOUR_RED);
}

// A bar that cannot move is worse than saying there is nothing to move.
void no_mixer(Screen* s) {
    s->text_colour = COLOUR_RED;
    text_print(s, "Failed.\n\n");
    s->text_colour = COLOUR_WHITE;
    text_print(s, NO_MIXER);
    input::key_flush();
    input::key_wait();
}

} // namespace

void volume_screen(Screen* s) {
    platform::Mixer mixer;
    uint32_t entry = 0;
    const bool ok =
        platform::mixer_open(&mixer) == 0 && platform::mixer_read_volume(&mixer, &entry) == 0;
    box_draw(s);
    if (!ok) {
        no_mixer(s);
        return;
    }
    text_print(s, HELP);

    // The left channel stands for both; a value past 100 from the device is taken as 100.
    int level = level_clamp(static_cast<int>(entry & 0xFF));
    for (;;) {
        bar_draw(s, level);
        switch (input::key_wait()) {
        case input::KEY_UP:
        case input::KEY_RIGHT:
            level = level_clamp(level + VOLUME_STEP);
            platform::mixer_write_volume(&mixer, volume_value(level));
            break;
        case input::KEY_DOWN:
        case input::KEY_LEFT:
            level = level_clamp(level - VOLUME_STEP);
            platform::mixer_write_volume(&mixer, volume_value(level));
            break;
        case input::KEY_SELECT:
            settings::settings.volume = level;
            settings::settings_save();
            return;
        case input::KEY_PAUSE:
            platform::mixer_write_volume(&mixer, entry);
            return;
        default:
            break;
        }
    }
}

void mixer_init() {
    platform::run("/usr/bin/killall", {"/usr/bin/killall", "esd"});
    platform::run("/usr/bin/aumix", {"/usr/bin/aumix", "-L", "-f", "/etc/aumixrc"});
    platform::Mixer mixer;
    if (platform::mixer_open(&mixer) != 0) return;
    // A hand-edited VOLUME past 100 would spill into the other channel's bits.
    platform::mixer_write_volume(&mixer, volume_value(level_clamp(settings::settings.volume)));
}

} // namespace screens
