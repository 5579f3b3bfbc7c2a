#include "browser/actions.h"

#include <cstring>

#include "display/draw.h"
#include "display/font.h"
#include "frame/resume.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "settings/settings.h"
#include "slideshow/directory_show.h"
#include "slideshow/player.h"
#include "text/buffer.h"
#include "text/names.h"
#include "widgets/box.h"
#include "widgets/keyboard.h"

namespace browser {

using display::Screen;
using display::the_screen;

namespace {

constexpr const char* CONFIRM_DELETE_ITEMS = "No, do not delete this item\0"
                                             "Yes, PERMANENTLY DELETE this item\0";
constexpr const char* RESUME_ITEMS = "Resume Slideshow\0"
                                     "Restart Slideshow\0";
constexpr const char* AUTOSCRIPT = "autoscript";

// SLIDESHOW becomes path, the show starts unpaused, and the choice survives a restart.
void slideshow_choose(std::string_view path) {
    text::buf_copy(settings::settings.default_item.name, path);
    slideshow::paused = 0;
    settings::settings_save();
}

constexpr unsigned DATA = platform::BENEATH_DATA;

// Removes a file or a link (never what it points to); a directory that took a file's
// place is left alone, and a file already gone is fine.
void remove_file(std::string_view path) {
    platform::FileStat st;
    if (platform::resolve_lstat(path, DATA, &st) == 0 && !st.is_dir)
        platform::resolve_unlink(path, DATA);
}

// "Failed." in red under what the box says, until a key is pressed.
void say_failed(Screen* s, bool box_open) {
    if (!box_open) {
        display::gradient_clear(s);
        widgets::box_open(s, "Scanning Directory", 32, s->font_height, s->width - 64,
                          10 * s->font_height);
    }
    s->text_colour = display::COLOUR_RED;
    display::text_print(s, "Failed.\n\n");
    s->text_colour = display::COLOUR_YELLOW;
    input::key_wait();
}

} // namespace

void rename_item(std::string_view path) {
    Screen* s = &the_screen;
    if (path.size() > ITEM_PATH_MAX) return;
    std::string_view dir;
    const std::string_view name = text::path_split(path, &dir);
    char full[ITEM_PATH_MAX + 1];
    text::buf_copy(full, path);

    display::gradient_clear(s);
    widgets::box_open(s, "Rename File", 32, s->font_height, s->width - 64, 10 * s->font_height);
    s->text_colour = display::COLOUR_YELLOW;
    display::text_print(s, "You are renaming the file:\n\n");
    display::text_print(s, full);
    display::text_print(
        s, "\n\nEnter the new filename and select Enter, or press\n~ to exit without renaming.");

    char typed[NAME_BUFFER_SIZE];
    text::buf_copy(typed, name);
    if (!widgets::keyboard_edit(s, typed, sizeof typed)) return;
    const std::string_view next(typed);
    if (next.empty() || next == name) return;
    // A name with "/" names a place in a subdirectory (or above, while it stays in the
    // data directory); it is taken normalised, and reached with no link on the way.
    char joined[ITEM_PATH_MAX + 1], target[ITEM_PATH_MAX + 1];
    if (text::buf_format(joined, sizeof joined, "%.*s/%s", static_cast<int>(dir.size()), dir.data(),
                         typed) != 0 ||
        platform::resolve_name(joined, DATA, target, sizeof target) < 0 ||
        std::string_view(target) == platform::FRAME_DATA_DIR || std::string_view(target) == path)
        return;
    platform::FileStat st;
    // As mv does: a directory of the new name (a real one, not a link) receives the item.
    if (platform::resolve_lstat(target, DATA, &st) == 0 && st.is_dir) {
        char into[ITEM_PATH_MAX + 1];
        if (text::buf_format(into, sizeof into, "%s/%.*s", target, static_cast<int>(name.size()),
                             name.data()) != 0)
            return;
        platform::resolve_rename(full, into, DATA);
        return;
    }
    platform::resolve_rename(full, target, DATA);
}

void delete_item(std::string_view path, int is_directory) {
    const int answer =
        widgets::menu_run(&the_screen, "Confirm Delete Item", CONFIRM_DELETE_ITEMS, nullptr, 1);
    if (answer != 1 || path.size() > ITEM_PATH_MAX) return;
    if (is_directory) {
        platform::resolve_remove_tree(path, DATA);
    } else {
        // Gone already is fine; a directory that took the file's place is left alone.
        remove_file(path);
    }
}

void play_script(std::string_view path, int resume_index) {
    slideshow_choose(path);
    if (resume_index < 0 || resume_index >= frame::RESUME_SLOTS) return;
    const int answer = widgets::menu_run(&the_screen, "Resume Slideshow", RESUME_ITEMS, nullptr, 0);
    if (answer != 0) frame::resume_forget(resume_index);
}

int create_slideshow_for_directory(std::string_view directory, int named) {
    Screen* s = &the_screen;
    char name[NAME_BUFFER_SIZE];
    text::buf_copy(name, AUTOSCRIPT);
    if (named) {
        widgets::box_open(s, "Scanning Directory", 32, s->font_height, s->width - 64,
                          10 * s->font_height);
        s->text_colour = display::COLOUR_YELLOW;
        display::text_print(s, "Edit the slideshow name and select Enter. (You do "
                               "not\nneed to add .txt to the filename)... ");
        const Screen saved = *s;
        if (!widgets::keyboard_edit(s, name, sizeof name)) return 0;
        if (!name[0]) text::buf_copy(name, AUTOSCRIPT);
        s->clip_left = saved.clip_left;
        s->clip_right = saved.clip_right;
        s->clip_top = saved.clip_top;
        s->clip_bottom = saved.clip_bottom;
        s->cursor_x = saved.cursor_x;
        s->cursor_y = saved.cursor_y;
    }

    char script[ITEM_PATH_MAX + 1], playlist[ITEM_PATH_MAX + 1];
    if (text::buf_format(script, sizeof script, "%.*s/%s.txt", static_cast<int>(directory.size()),
                         directory.data(), name) != 0 ||
        text::buf_format(playlist, sizeof playlist, "%.*s/%s.lst",
                         static_cast<int>(directory.size()), directory.data(), name) != 0)
        return 0;
    // A typed name may reach into a subdirectory, never out of the one browsed. The
    // directory and the script's own are reached with no link on the way, before the old
    // script goes: one that cannot be made leaves the old one in place, and says so.
    char normal[ITEM_PATH_MAX + 1];
    platform::Beneath where;
    if (text::path_normalise(script, normal, sizeof normal) != 0 ||
        !text::path_within(normal, directory) ||
        !platform::Fd(platform::resolve_open_dir(directory, DATA)).ok() ||
        platform::resolve_parent(normal, DATA, &where) != 0) {
        say_failed(s, named);
        return 0;
    }
    remove_file(playlist);
    remove_file(script);
    if (named) {
        s->text_colour = display::COLOUR_GREEN;
        display::text_print(s, "Done.\n");
        s->text_colour = display::COLOUR_YELLOW;
    }
    if (slideshow::make_directory_slideshow(script, directory) != 0) {
        say_failed(s, named);
        return 0;
    }
    slideshow_choose(script);
    return 1;
}

} // namespace browser
