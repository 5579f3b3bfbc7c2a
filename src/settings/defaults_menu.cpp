/*
 * Runs a menu whose entries each open an editor, then stores and saves the result. The row number
 * from the menu picks a row of EDITORS; its field tells current_value what to start from and
 * store_value where to put the answer, and its options decide which editor runs. The two functions
 * must convert in opposite directions, so that an editor reopens on what it last stored. The
 * picture is copied back from the back buffer after each editor and on leaving.
 */
#include "settings/defaults_menu.h"

#include "display/draw.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "widgets/box.h"
#include "widgets/editors.h"

namespace settings {

namespace {

using display::Screen;

constexpr const char* TITLE = "Set Slideshow Defaults";
constexpr const char* HELP =
    "Use }\x7f to navigate and OV to select.\nPress ~ to resume slideshow.\n";
// Names are separated by NULs, and the last \0 with the literal's own terminator leaves an empty
// string at the end. No count is passed to the menu.
constexpr char ENTRIES[] = "Inter-Slide Pause Time\0Transition\0Scaling Mode\0Shuffle Mode\0"
                           "Rotation Angle\0Play WAV Comments\0Slideshow Log\0";

enum Field { F_PAUSE, F_TRANSITION, F_SIZEMODE, F_SHUFFLE, F_ROTATE, F_PLAYWAVES, F_LOGLEVEL };

// One row per menu entry, in menu order; no options = the time editor.
// field         editor title                options
struct Entry {
    Field field;
    const char* title;
    // An option's position, from 0, is the value store_value receives: "dissolve" is 1.
    const char* options;
};
// Rows must stay in the order of ENTRIES, as only the position links them: choice 1 is
// "Transition" there and F_TRANSITION here. Reordering the options changes the meaning of values
// already saved.
constexpr Entry EDITORS[] = {
    {F_PAUSE, "Set Default Slide Time", nullptr},
    {F_TRANSITION, "Select Transition", "flip\0dissolve\0blocks\0crossfade\0"},
    {F_SIZEMODE, "Select Scaling Mode", "fit\0center\0stretch\0"},
    {F_SHUFFLE, "Select Shuffle Mode",
     "Normal mode (Play in scripted order)\0Shuffle mode (Play in random order)\0"},
    {F_ROTATE, "Select Rotation Angle",
     "0 degrees\0"
     "90 degrees\0"
     "180 degrees\0"
     "270 degrees\0"},
    {F_PLAYWAVES, "Play WAV Comments",
     "Do not play audio (WAV) comments\0Play audio (WAV) comments\0"},
    {F_LOGLEVEL, "Select Logging Mode",
     "Off (Do not generate log)\0On (Store up to 10000 log entries)\0"},
};
// Counts the rows, not the names: a name added to ENTRIES without a row here would end the menu
// when chosen.
constexpr int ENTRY_COUNT = sizeof EDITORS / sizeof EDITORS[0];

constexpr const char* LOG_FILES[] = {"/orvela/log.out", "/orvela/log.tmp"};

// The value a field's editor opens on: the time, or the chooser's entry.
int current_value(Field f) {
    // Reads the owner's saved defaults, not run_defaults, so a running show's override does not
    // appear as the current choice.
    frame::SlideItem& d = settings.default_item;
    switch (f) {
    case F_PAUSE:
        return d.pause;
    case F_TRANSITION:
        return d.transition;
    case F_SIZEMODE:
        return d.scale;
    case F_SHUFFLE:
        return settings.shuffle;
    case F_ROTATE:
        // Degrees to list position: 270 gives 3, and an angle not in the list opens on 0 degrees.
        return d.rotate == 90 ? 1 : d.rotate == 180 ? 2 : d.rotate == 270 ? 3 : 0;
    case F_PLAYWAVES:
        return settings.playwaves;
    case F_LOGLEVEL:
        return settings.loglevel;
    }
    return -1;
}

// Stores what an editor gave. A "setdefault" of the running show would otherwise keep
// hiding the owner's new choice until the settings are reloaded.
void store_value(Field f, int v) {
    frame::SlideItem& d = settings.default_item;
    switch (f) {
    case F_PAUSE:
        d.pause = v;
        // Here and below, -1 means the running show overrides nothing. Only the four fields kept
        // in default_item have such an override to clear.
        run_defaults.pause = -1;
        break;
    case F_TRANSITION:
        d.transition = v;
        run_defaults.transition = -1;
        break;
    case F_SIZEMODE:
        d.scale = v;
        run_defaults.scale = -1;
        break;
    case F_SHUFFLE:
        settings.shuffle = static_cast<uint8_t>(v);
        break;
    case F_ROTATE:
        // The reverse of current_value: position 3 becomes 270 degrees.
        d.rotate = v * 90;
        run_defaults.rotate = -1;
        break;
    case F_PLAYWAVES:
        settings.playwaves = static_cast<uint8_t>(v);
        break;
    case F_LOGLEVEL:
        settings.loglevel = v;
        // Choosing "Off" removes both log files at once, even if logging was already off. The
        // result of the removal is not looked at.
        if (v == 0)
            for (const char* path : LOG_FILES) platform::file_unlink(path);
        break;
    }
}

// The slideshow's last picture, still in the back buffer, comes back under the menu.
void picture_restore(Screen* s) {
    display::back_copy_rect(s, 0, 0, s->width, s->height, 0, 0);
}

} // namespace

void defaults_menu() {
    Screen* s = &display::the_screen;
    display::gradient_clear(s);
    bool changed = false;
    for (;;) {
        const int choice = widgets::menu_run(s, TITLE, ENTRIES, HELP, 1);
        // A negative choice means the menu was left; the upper bound keeps the index inside
        // EDITORS.
        if (choice < 0 || choice >= ENTRY_COUNT) break;
        const Entry& e = EDITORS[choice];
        const int current = current_value(e.field);
        const int v = e.options ? widgets::option_choose(e.title, e.options, current)
                                : widgets::time_edit(current, e.title);
        // Negative means the editor gave no value, and the old one stays. Zero is a real answer,
        // such as "flip" or 0 degrees.
        if (v >= 0) {
            store_value(e.field, v);
            changed = true;
        }
        // changed stays set once a value is stored, so later passes save too; a visit without any
        // stored value writes nothing.
        if (changed) settings_save();
        picture_restore(s);
    }
    // The loop ends straight from the menu, before its own restore, so the menu is cleared away
    // here.
    picture_restore(s);
}

} // namespace settings
