#include "browser/browser.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "browser/actions.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/picture.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/players.h"
#include "slideshow/script.h"
#include "text/buffer.h"
#include "text/names.h"
#include "text/strlist.h"
#include "widgets/box.h"

namespace browser {

using display::Screen;
using display::the_screen;

namespace {

// Descriptions by type code, as the info box shows them.
constexpr const char* TYPE_DESCRIPTIONS[] = {
    "Unrecognized file type",
    "JPEG image",
    "Movie file",
    "MP3 audio file",
    "Audio playlist",
    "Wave audio file",
    "Macromedia Flash animation",
    "Slideshow (script) file",
    "HTML content",
    "Adobe Acrobat Portable Document Format",
};
constexpr int TYPE_COUNT = sizeof TYPE_DESCRIPTIONS / sizeof TYPE_DESCRIPTIONS[0];

constexpr const char* DOT_ENTRY = "[.]";
constexpr const char* DOTDOT_ENTRY = "[..]";
constexpr const char* TOP_TITLE = "(Top-level directory)";
constexpr const char* CUT_NOTE = "  (more entries than can be listed)";

constexpr const char* HELP_DIRS =
    "Navigate through directories using up, down and O. Press O to\nenter the highlighted "
    "directory. Press > to browse files\nand directories. Press ~ to return to the Main Menu.";
constexpr const char* HELP_SUBDIR =
    "Press O for choices, or < to return to the left pane.\nPress ~ to return to the Main Menu.";
constexpr const char* HELP_OPEN = "\nPress > to preview or open item.";

constexpr int THUMB_W = 96, THUMB_H = 72;
constexpr int THUMB_RIGHT_INSET = 112;

// The choices menus, by type: title and entries, and what each entry does.
enum Action { ACT_PLAY_SCRIPT, ACT_VIEW, ACT_RENAME, ACT_DELETE, ACT_AUTO_SHOW, ACT_NAMED_SHOW };

struct ChoiceMenu {
    const char* title;
    const char* entries;
    Action actions[4];
};

constexpr ChoiceMenu MENU_SCRIPT = {"Slideshow (Script) File",
                                    "Play Slideshow\0View Text File\0Rename Slideshow\0"
                                    "Delete File\0",
                                    {ACT_PLAY_SCRIPT, ACT_VIEW, ACT_RENAME, ACT_DELETE}};
constexpr ChoiceMenu MENU_DIRECTORY = {"Directory",
                                       "Create Automatic Slideshow For Directory\0"
                                       "Create And Name Slideshow For Directory\0"
                                       "Delete Directory\0",
                                       {ACT_AUTO_SHOW, ACT_NAMED_SHOW, ACT_DELETE}};
constexpr ChoiceMenu MENU_MEDIA = {
    "Media Item", "Play Item\0Rename File\0Delete File\0", {ACT_VIEW, ACT_RENAME, ACT_DELETE}};
constexpr ChoiceMenu MENU_UNKNOWN = {
    "Unrecognized File Type", "Rename File\0Delete File\0", {ACT_RENAME, ACT_DELETE}};

// The text state a region's box leaves, put back before drawing into that region.
struct TextState {
    int32_t cursor_x, cursor_y, clip_left, clip_right, clip_top, clip_bottom;
    uint32_t text_colour, shadow_colour;
    uint8_t shadow_on;
};

TextState text_save(const Screen* s) {
    return {s->cursor_x,    s->cursor_y,    s->clip_left,     s->clip_right, s->clip_top,
            s->clip_bottom, s->text_colour, s->shadow_colour, s->shadow_on};
}

void text_restore(Screen* s, const TextState& t) {
    s->cursor_x = t.cursor_x;
    s->cursor_y = t.cursor_y;
    s->clip_left = t.clip_left;
    s->clip_right = t.clip_right;
    s->clip_top = t.clip_top;
    s->clip_bottom = t.clip_bottom;
    s->text_colour = t.text_colour;
    s->shadow_colour = t.shadow_colour;
    s->shadow_on = t.shadow_on;
}

enum Focus { FOCUS_DIRS, FOCUS_FILES };

struct Pane {
    char list[PANE_LIST_SIZE];
    int count;
    int sel, top;
    int dirs; // leading entries that are directories (dot entries included)
    bool cut; // entries were left out
};

struct Browser {
    char path[ITEM_PATH_MAX + 1]; // current directory
    Pane dirs, files;
    Focus focus;
    int rows;
    bool full, title, dir_pane, file_pane, info;
    TextState at_dirs, at_files, at_info;
    int result;
    bool done;
    int scripts_only;
};

Browser b;

bool at_top(std::string_view path) {
    return path == DATA_DIR;
}

// Appends to a string list whose end is known, so that filling it stays linear however
// many entries a directory has.
struct ListWriter {
    char* list;
    size_t size;
    size_t end; // offset of the terminating empty entry
    bool cut;   // an entry did not fit
};

ListWriter writer_at_end(char* list, size_t size) {
    size_t end = 0;
    while (end + 1 < size && list[end]) end += strlen(list + end) + 1;
    return {list, size, end, false};
}

// True when text was added; one that does not fit is left out and marks the list cut.
bool writer_add(ListWriter* w, std::string_view text) {
    if (text.empty()) return false;
    if (w->end + text.size() + 2 > w->size) {
        w->cut = true;
        return false;
    }
    memcpy(w->list + w->end, text.data(), text.size());
    w->end += text.size();
    w->list[w->end++] = 0;
    w->list[w->end] = 0;
    return true;
}

// Scratch lists of the three groups of a file pane, filled in one pass of the directory:
// subdirectories, ".txt" scripts, other files.
char group_lists[3][PANE_LIST_SIZE];
int group_counts[3];
bool group_cut[3];

// What the group lists hold: opening a directory shows it in both panes, so the directory
// pane's read fills the file pane's groups too, and the file pane takes them once instead
// of reading the directory again.
struct GroupsHeld {
    char path[ITEM_PATH_MAX + 1];
    int with_files;
    bool fresh; // filled by the step in progress, not yet taken
};
GroupsHeld groups_held;

struct Listing {
    ListWriter groups[3];
    std::string_view dir;
    int with_files; // 0: subdirectories only; 1: .txt only besides; 2: all files
};

// Whether an entry is a directory as the resolver reads it: by its own status, or, for a
// link the resolver follows (root's, on the Debian host profile), by its target's. Any
// other link is listed as a file entry (by its name), which cannot be entered, and every
// action on it goes through the resolver, which never follows it.
bool entry_is_dir(const platform::DirEntry& e, std::string_view dir) {
    if (!e.is_link) return e.is_dir;
    char path[ITEM_PATH_MAX + 1];
    platform::FileStat st;
    return text::buf_format(path, sizeof path, "%.*s/%s", static_cast<int>(dir.size()), dir.data(),
                            e.name) == 0 &&
           platform::resolve_stat(path, platform::BENEATH_DATA, &st) == 0 && st.is_dir;
}

bool is_script_name(std::string_view name) {
    const std::string_view ext = text::path_extension(name);
    if (ext.size() != 4) return false;
    char low[4];
    for (int i = 0; i < 4; ++i)
        low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
    return std::string_view(low, 4) == ".txt";
}

// Reads path once into the group lists. Each entry's kind is the directory read's own
// (a status is asked only where the file system gives none), so a listing costs one
// pass over the directory and no look-up per entry.
void read_groups(std::string_view path, int with_files) {
    groups_held.fresh = false;
    groups_held.path[0] = 0;
    Listing l{{}, path, with_files};
    for (int g = 0; g < 3; ++g) {
        text::strlist_clear(group_lists[g]);
        l.groups[g] = {group_lists[g], PANE_LIST_SIZE, 0, false};
        group_counts[g] = 0;
        group_cut[g] = false;
    }
    // Listed from a descriptor the resolver gave: a shown directory swapped for a link
    // lists nothing.
    platform::Fd dir(platform::resolve_open_dir(path, platform::BENEATH_DATA));
    platform::DirReader reader;
    if (!dir.ok() || reader.open(dir.get()) != 0) return;
    platform::DirEntry de;
    auto add = [&l](const platform::DirEntry& e) {
        if (e.name[0] == '.') return;
        int g = 0;
        char entry[sizeof e.name + 2];
        std::string_view text;
        if (entry_is_dir(e, l.dir)) {
            if (!strcmp(e.name, "cache")) return;
            text::buf_format(entry, sizeof entry, "[%s]", e.name);
            text = entry;
        } else {
            if (!l.with_files) return;
            g = is_script_name(e.name) ? 1 : 2;
            if (g == 2 && l.with_files < 2) return;
            text = e.name;
        }
        if (writer_add(&l.groups[g], text)) ++group_counts[g];
    };
    while (reader.next(&de) == 1) add(de);
    for (int g = 0; g < 3; ++g) group_cut[g] = l.groups[g].cut;
    if (text::buf_copy(groups_held.path, sizeof groups_held.path, path) == 0)
        groups_held.with_files = with_files;
    else
        groups_held.path[0] = 0;
}

// Takes the groups the step in progress read of path, if it read them; once only.
bool groups_take(std::string_view path, int with_files) {
    const bool ok = groups_held.fresh && groups_held.with_files == with_files &&
                    path == std::string_view(groups_held.path);
    groups_held.fresh = false;
    return ok;
}

// Appends the entries of group g; the writer says whether all fitted.
void append_group(int g, ListWriter* w) {
    const char* p = group_lists[g];
    for (int i = 0; i < group_counts[g]; ++i) {
        const size_t n = strlen(p);
        writer_add(w, std::string_view(p, n));
        p += n + 1;
    }
}

// Appends the three groups to list; true when entries were left out, in the read or here.
bool append_all_groups(char* list, size_t size) {
    ListWriter w = writer_at_end(list, size);
    for (int g = 0; g < 3; ++g) append_group(g, &w);
    return group_cut[0] || group_cut[1] || group_cut[2] || w.cut;
}

// The directory-pane entries of path, read with the file groups of with_files besides.
int subdirectories_of(std::string_view path, char* list, size_t size, int with_dot_entries,
                      int with_files) {
    ListWriter w = writer_at_end(list, size);
    if (with_dot_entries) {
        writer_add(&w, DOT_ENTRY);
        if (!at_top(path)) writer_add(&w, DOTDOT_ENTRY);
    }
    read_groups(path, with_files);
    append_group(0, &w);
    return group_cut[0] || w.cut ? -1 : 0;
}

// The parent of a path below the top; the top itself stays.
void path_parent(char* path) {
    if (at_top(path)) return;
    char* slash = strrchr(path, '/');
    if (slash && slash != path) *slash = 0;
    if (strlen(path) < strlen(DATA_DIR)) text::buf_copy(path, ITEM_PATH_MAX + 1, DATA_DIR);
}

// dir + "/" + name; -1 when it would pass the longest item path.
int path_join(char* out, std::string_view dir, std::string_view name) {
    return text::buf_format(out, ITEM_PATH_MAX + 1, "%.*s/%.*s", static_cast<int>(dir.size()),
                            dir.data(), static_cast<int>(name.size()), name.data());
}

std::string_view unbracket(std::string_view entry) {
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
        return entry.substr(1, entry.size() - 2);
    return entry;
}

// The directory the file pane shows: the one the directory pane highlights.
int shown_directory(char* out) {
    const int sel = b.dirs.sel;
    const char* entry = text::strlist_get(sel, b.dirs.list);
    if (sel == 0 || !entry[0]) return text::buf_copy(out, ITEM_PATH_MAX + 1, b.path);
    if (sel == 1 && !at_top(b.path)) {
        text::buf_copy(out, ITEM_PATH_MAX + 1, b.path);
        path_parent(out);
        return 0;
    }
    return path_join(out, b.path, unbracket(entry));
}

void pane_count(Pane* p) {
    p->count = text::strlist_count(p->list);
    if (p->sel >= p->count) p->sel = p->count > 0 ? p->count - 1 : 0;
    if (p->top > p->sel) p->top = p->sel;
}

void files_rebuild() {
    text::strlist_clear(b.files.list);
    b.files.cut = false;
    b.files.dirs = 0;
    char dir[ITEM_PATH_MAX + 1];
    if (shown_directory(dir) == 0) {
        const int with_files = b.scripts_only ? 1 : 2;
        if (!groups_take(dir, with_files)) read_groups(dir, with_files);
        b.files.cut = append_all_groups(b.files.list, sizeof b.files.list);
        // The directories come first, each in brackets: count them here, so that a file
        // whose name looks like "[x]" is still a file.
        b.files.dirs = group_counts[0];
    }
    pane_count(&b.files);
    if (b.files.dirs > b.files.count) b.files.dirs = b.files.count;
    b.file_pane = b.info = true;
}

void dirs_rebuild() {
    text::strlist_clear(b.dirs.list);
    // Read with the file pane's groups: the file pane shows this directory next.
    b.dirs.cut =
        subdirectories_of(b.path, b.dirs.list, sizeof b.dirs.list, 1, b.scripts_only ? 1 : 2) != 0;
    groups_held.fresh = groups_held.path[0] != 0;
    pane_count(&b.dirs);
    b.dirs.dirs = b.dirs.count;
    b.dir_pane = b.title = b.info = true;
}

// All four indices to 0, both lists for the current path, every region drawn again.
void reset_step() {
    b.dirs.sel = b.dirs.top = b.files.sel = b.files.top = 0;
    dirs_rebuild();
    files_rebuild();
}

// The selection moves one entry, wrapping at both ends; the top follows it.
void move_down(Pane* p, int rows) {
    if (p->count == 0) return;
    if (p->sel >= p->count - 1) {
        p->sel = p->top = 0;
        return;
    }
    ++p->sel;
    while (p->sel - p->top >= rows) ++p->top;
}

void move_up(Pane* p, int rows) {
    if (p->count == 0) return;
    if (p->sel == 0) {
        p->sel = p->count - 1;
        while (p->sel - p->top >= rows) ++p->top;
        return;
    }
    --p->sel;
    while (p->top > p->sel) --p->top;
}

// ---- drawing ---------------------------------------------------------------

void full_redraw(Screen* s) {
    const BrowserLayout g = browser_layout(s->width, s->height, s->font_height);
    display::gradient_clear(s);
    widgets::box_open(s, nullptr, g.info_x, g.info_y, g.info_w, g.info_h);
    b.at_info = text_save(s);
    widgets::box_open(s, nullptr, g.dirs_x, g.dirs_y, g.dirs_w, g.dirs_h);
    b.at_dirs = text_save(s);
    widgets::box_open(s, nullptr, g.files_x, g.files_y, g.files_w, g.files_h);
    b.at_files = text_save(s);
    b.rows = g.rows > 0 ? g.rows : 1;
    b.title = b.dir_pane = b.file_pane = b.info = true;
    b.full = false;
}

void title_draw(Screen* s) {
    char title[ITEM_PATH_MAX + 64];
    text::buf_copy(title, at_top(b.path) ? TOP_TITLE : pane_text(text::display_path(b.path), 511));
    if (b.dirs.cut || b.files.cut) text::buf_append(title, CUT_NOTE);
    widgets::box_open(s, title, 0, 0, s->width, s->font_height + 2);
    b.title = false;
}

// pane_text of entry, shortened further where the pane is too narrow for it: a line that
// wrapped would push every entry below it out of its row.
const char* pane_fitted(const Screen* s, std::string_view entry, int width) {
    const int room = s->clip_right - s->clip_left - 1;
    const char* shown = pane_text(entry, width);
    while (width > 11 && display::text_width(s, shown) >= room) shown = pane_text(entry, --width);
    return shown;
}

void pane_draw(Screen* s, const Pane& p, const TextState& at, bool focused, int width,
               bool dot_entries) {
    text_restore(s, at);
    display::window_clear(s, display::COLOUR_WINDOW);
    s->shadow_on = 0;
    const char* entry = text::strlist_get(p.top, p.list);
    for (int i = 0; i < b.rows && p.top + i < p.count; ++i) {
        const int n = p.top + i;
        const char* shown = pane_fitted(s, entry, width);
        if (dot_entries && n == 0) shown = "[current directory]";
        if (dot_entries && n == 1 && !at_top(b.path)) shown = "[parent directory]";
        s->text_colour = focused && n == p.sel ? display::COLOUR_WHITE : display::COLOUR_DIM;
        display::text_print(s, shown);
        display::text_print(s, "\n");
        entry += strlen(entry) + 1;
    }
    b.info = true;
}

// The highlighted item of the file pane: its path and type. -1 with an empty list or a
// path too long to act on.
int highlighted_item(char* path, int* type) {
    if (b.files.count == 0 || b.files.sel >= b.files.count) return -1;
    const char* entry = text::strlist_get(b.files.sel, b.files.list);
    const bool is_dir = b.files.sel < b.files.dirs;
    char dir[ITEM_PATH_MAX + 1];
    if (shown_directory(dir) != 0) return -1;
    if (path_join(path, dir, is_dir ? unbracket(entry) : std::string_view(entry)) != 0) return -1;
    *type = is_dir ? TYPE_DIRECTORY : entry_type(entry);
    return 0;
}

// A 96 x 72 thumbnail of a JPEG at (x, y); a key press abandons it. Returns -1 when it
// was abandoned for a key (the box is to be drawn again later).
int thumbnail_draw(Screen* s, const char* path, int x, int y) {
    display::fill_rect(s, x, y, THUMB_W, THUMB_H, display::COLOUR_BLACK);
    // The decoder opens only regular files, so a FIFO named like a picture never blocks.
    display::DecodeOptions options;
    options.stop_on_key = 1;
    options.orientation = settings::settings.autorotate;
    options.target_width = THUMB_W;
    options.target_height = THUMB_H;
    if (display::picture_decode_fd(platform::resolve_open_file(path, platform::BENEATH_DATA),
                                   options) != 0)
        return input::key_count() > 0 ? -1 : 0;
    const int rotation = frame::shared_state->upright.load() ? 0 : 270;
    display::picture_render(s, rotation, display::SIZE_FIT, THUMB_W, THUMB_H);
    display::back_copy_rect(s, 0, 0, THUMB_W, THUMB_H, x, y);
    display::back_clear(s);
    return 0;
}

void info_draw(Screen* s) {
    text_restore(s, b.at_info);
    display::window_clear(s, display::COLOUR_WINDOW);
    s->text_colour = display::COLOUR_WHITE;
    s->shadow_on = 0;
    b.info = false;
    if (b.focus == FOCUS_DIRS) {
        display::text_print(s, HELP_DIRS);
        return;
    }
    char path[ITEM_PATH_MAX + 1];
    int type = 0;
    if (b.files.count == 0 || highlighted_item(path, &type) != 0) {
        display::text_print(s, HELP_OPEN);
        return;
    }
    if (type == TYPE_DIRECTORY) {
        display::text_print(s, HELP_SUBDIR);
        display::text_print(s, HELP_OPEN);
        return;
    }
    platform::FileStat st;
    // A followed link is sized and dated as its target.
    if (platform::resolve_stat(path, platform::BENEATH_DATA, &st) == 0) {
        char line[96];
        const time_t when = static_cast<time_t>(st.mtime_ns / 1000000000);
        char date[32] = "\n";
        ctime_r(&when, date);
        text::buf_format(line, sizeof line, "%d bytes, %s", static_cast<int32_t>(st.size), date);
        display::text_print(s, line);
    }
    display::text_print(s, entry_description(path));
    display::text_print(s, HELP_OPEN);
    if (type == slideshow::MEDIA_JPEG) {
        const int x = s->clip_right - THUMB_RIGHT_INSET;
        const int y = s->clip_top + (s->clip_bottom - s->clip_top - THUMB_H) / 2;
        if (thumbnail_draw(s, path, x, y) != 0) b.info = true;
    }
}

// ---- keys ------------------------------------------------------------------

void enter_directory(std::string_view name) {
    char next[ITEM_PATH_MAX + 1];
    // A path too long to hold is not entered: the browser stays where it is.
    if (path_join(next, b.path, name) != 0) return;
    text::buf_copy(b.path, next);
    reset_step();
}

void dirs_key(int key) {
    switch (key) {
    case input::KEY_DOWN:
    case input::KEY_UP:
        if (key == input::KEY_DOWN)
            move_down(&b.dirs, b.rows);
        else
            move_up(&b.dirs, b.rows);
        b.files.sel = b.files.top = 0;
        files_rebuild();
        b.dir_pane = true;
        break;
    case input::KEY_LEFT:
        if (at_top(b.path)) break;
        path_parent(b.path);
        reset_step();
        break;
    case input::KEY_RIGHT:
        b.focus = FOCUS_FILES;
        b.dir_pane = b.file_pane = b.info = true;
        break;
    case input::KEY_SELECT: {
        const int sel = b.dirs.sel;
        if (b.dirs.count == 0 || sel == 0) {
            reset_step();
        } else if (sel == 1 && !at_top(b.path)) {
            path_parent(b.path);
            reset_step();
        } else {
            enter_directory(unbracket(text::strlist_get(sel, b.dirs.list)));
        }
        break;
    }
    case input::KEY_PAUSE:
        b.done = true;
        break;
    default:
        break;
    }
}

void open_item() {
    char path[ITEM_PATH_MAX + 1];
    int type = 0;
    if (highlighted_item(path, &type) != 0) return;
    if (type == TYPE_DIRECTORY) {
        char dir[ITEM_PATH_MAX + 1];
        if (shown_directory(dir) != 0) return;
        // The subdirectory of the shown directory (which may be the parent) is entered.
        if (text::buf_copy(b.path, path) != 0) return;
        reset_step();
        return;
    }
    if (type <= slideshow::MEDIA_DEFAULT || type >= TYPE_COUNT) return;
    slideshow::media_preview(path, type);
    b.full = true;
}

const ChoiceMenu& menu_of(int type) {
    if (type == TYPE_DIRECTORY) return MENU_DIRECTORY;
    if (type == slideshow::MEDIA_SCRIPT) return MENU_SCRIPT;
    if (type == slideshow::MEDIA_DEFAULT || type >= TYPE_COUNT) return MENU_UNKNOWN;
    return MENU_MEDIA;
}

void choices(Screen* s) {
    char path[ITEM_PATH_MAX + 1];
    int type = 0;
    if (highlighted_item(path, &type) != 0) return;
    const ChoiceMenu& m = menu_of(type);
    int resume_index = -1;
    if (type == slideshow::MEDIA_SCRIPT) {
        const int32_t id = slideshow::script_parse(path);
        if (id != -1) resume_index = frame::resume_find(static_cast<uint32_t>(id));
    }
    const int choice = widgets::menu_run(s, m.title, m.entries, nullptr, 0);
    b.full = true;
    if (choice < 0 || choice >= text::strlist_count(m.entries)) return;
    switch (m.actions[choice]) {
    case ACT_PLAY_SCRIPT:
        play_script(path, resume_index);
        b.result = -1;
        b.done = true;
        break;
    case ACT_VIEW:
        slideshow::media_preview(path, type);
        break;
    case ACT_RENAME:
        rename_item(path);
        files_rebuild();
        break;
    case ACT_DELETE:
        delete_item(path, type == TYPE_DIRECTORY);
        if (type == TYPE_DIRECTORY) dirs_rebuild();
        files_rebuild();
        break;
    case ACT_AUTO_SHOW:
    case ACT_NAMED_SHOW:
        if (create_slideshow_for_directory(path, m.actions[choice] == ACT_NAMED_SHOW)) {
            b.result = -1;
            b.done = true;
        }
        break;
    }
}

void files_key(Screen* s, int key) {
    switch (key) {
    case input::KEY_DOWN:
        move_down(&b.files, b.rows);
        b.file_pane = b.info = true;
        break;
    case input::KEY_UP:
        move_up(&b.files, b.rows);
        b.file_pane = b.info = true;
        break;
    case input::KEY_LEFT:
        b.focus = FOCUS_DIRS;
        b.dir_pane = b.file_pane = b.info = true;
        break;
    case input::KEY_RIGHT:
        open_item();
        break;
    case input::KEY_SELECT:
        choices(s);
        break;
    case input::KEY_PAUSE:
        b.done = true;
        break;
    default:
        break;
    }
}

} // namespace

// ---- listings ----------------------------------------------------------------

int list_subdirectories(std::string_view path, char* list, size_t size, int with_dot_entries) {
    return subdirectories_of(path, list, size, with_dot_entries, 0);
}

int list_pane_entries(std::string_view path, char* list, size_t size, int scripts_only) {
    read_groups(path, scripts_only ? 1 : 2);
    return append_all_groups(list, size) ? -1 : 0;
}

int list_directory_panes(std::string_view path, char* dir_list, size_t dir_size, char* file_list,
                         size_t file_size, int scripts_only) {
    const int dirs = subdirectories_of(path, dir_list, dir_size, 1, scripts_only ? 1 : 2);
    return append_all_groups(file_list, file_size) || dirs != 0 ? -1 : 0;
}

int entry_type(std::string_view entry) {
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') return TYPE_DIRECTORY;
    const std::string_view ext = text::path_extension(entry);
    char low[16];
    if (ext.size() >= sizeof low) return slideshow::MEDIA_DEFAULT;
    for (size_t i = 0; i < ext.size(); ++i)
        low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
    return slideshow::media_type_of(std::string_view(low, ext.size()));
}

const char* type_description(int type) {
    return type >= 0 && type < TYPE_COUNT ? TYPE_DESCRIPTIONS[type] : "";
}

const char* entry_description(std::string_view entry) {
    const int type = entry_type(entry);
    if (type != slideshow::MEDIA_JPEG) return type_description(type);
    // Every picture format is shown as a picture; the box says which one it is.
    struct Named {
        std::string_view extension;
        const char* description;
    };
    static constexpr Named PICTURES[] = {
        {".png", "PNG image"},   {".webp", "WebP image"}, {".heic", "HEIF image"},
        {".heif", "HEIF image"}, {".avif", "AVIF image"},
    };
    const std::string_view ext = text::path_extension(entry);
    char low[16];
    if (ext.size() >= sizeof low) return type_description(type);
    for (size_t i = 0; i < ext.size(); ++i)
        low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
    for (const Named& n : PICTURES)
        if (n.extension == std::string_view(low, ext.size())) return n.description;
    return type_description(type);
}

BrowserLayout browser_layout(int w, int h, int l) {
    BrowserLayout g{};
    g.title_x = 0, g.title_y = 0, g.title_w = w, g.title_h = l + 2;
    g.dirs_x = 0, g.dirs_y = 2 * l, g.dirs_w = w / 3, g.dirs_h = h - 5 * l - 8;
    g.files_x = w / 3 + 8, g.files_y = 2 * l, g.files_w = 2 * (w / 3) - 8, g.files_h = g.dirs_h;
    g.info_x = 0, g.info_y = h - 3 * l, g.info_w = w, g.info_h = 3 * l;
    g.rows = l > 0 ? (g.dirs_h - 2) / l : 0;
    return g;
}

const char* pane_text(std::string_view entry, int width) {
    static thread_local char out[text::SHORTEN_MAX_WIDTH + 1];
    text::buf_copy(out, text::shorten_name(entry, width));
    for (char* p = out; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F) *p = '?';
    }
    return out;
}

int browse_files(int scripts_only) {
    Screen* s = &the_screen;
    slideshow::music_stop();
    slideshow::paused = 0;
    b.scripts_only = scripts_only;
    b.result = 0;
    b.done = false;
    b.focus = FOCUS_DIRS;
    text::buf_copy(b.path, DATA_DIR);
    reset_step();
    // The regions must exist before anything is drawn into them, keys waiting or not.
    full_redraw(s);
    while (!b.done) {
        if (b.full && input::key_count() == 0) full_redraw(s);
        if (!b.full) {
            if (b.title && input::key_count() == 0) title_draw(s);
            if (b.dir_pane) {
                pane_draw(s, b.dirs, b.at_dirs, b.focus == FOCUS_DIRS, PANE_WIDTH_DIRS, true);
                b.dir_pane = false;
            }
            if (b.file_pane) {
                pane_draw(s, b.files, b.at_files, b.focus == FOCUS_FILES, PANE_WIDTH_FILES, false);
                b.file_pane = false;
            }
            if (b.info && input::key_count() == 0) info_draw(s);
        }
        const int key = input::key_wait();
        if (b.focus == FOCUS_DIRS)
            dirs_key(key);
        else
            files_key(s, key);
    }
    return b.result;
}

} // namespace browser
