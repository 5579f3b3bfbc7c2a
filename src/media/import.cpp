#include "media/import.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/draw.h"
#include "display/font.h"
#include "display/screen.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/media.h"
#include "settings/settings.h"
#include "slideshow/directory_show.h"
#include "slideshow/players.h"
#include "text/buffer.h"
#include "widgets/box.h"
#include "widgets/keyboard.h"

namespace media {

namespace {

using display::the_screen;
using Clock = std::chrono::steady_clock;

constexpr const char* FSTYPES[] = {"iso9660", "vfat"};
constexpr const char* SCRIPT_NAMES[] = {"script.txt", "SCRIPT.TXT"};
// Counted from the moment the last text is up; import_medium then returns even if no button was
// pressed.
constexpr auto READY_WAIT = std::chrono::seconds(3);

constexpr const char* UNREADABLE_TEXT =
    "The medium could not be read. It may be damaged, or\n"
    "in an incompatible format (such as Macintosh HFS).\n\nPress any button to continue.";
constexpr const char* DISK_FULL_TEXT =
    "The frame's disk is full. The files copied so far\n"
    "were kept; delete some files to make room.\n\nPress any button to continue.";
// A full disk that kept some of the medium: the show is made of what is there.
// Wrapped by the box, so that it stays whole in the fewer lines of a small screen.
constexpr const char* DISK_FULL_KEPT_TEXT =
    "The frame's disk is full. The new slideshow holds "
    "the files copied so far; delete some to make room.\n\n";
constexpr const char* NOTHING_TEXT =
    "There were no playable items found on the medium.\n\nPress any button to continue.";
// A device the frame does not take: nothing is mounted and no folder is made for it.
constexpr const char* FIXED_TEXT =
    "The device is not a removable card or USB disk,\n"
    "so the frame does not read it.\n\nPress any button to continue.";
constexpr const char* IN_USE_TEXT =
    "The device is in use by the system (mounted, swap\n"
    "or a RAID or LVM member), so the frame does not\nread it.\n\nPress any button to continue.";

void say(const char* text, uint32_t colour) {
    the_screen.text_colour = colour;
    widgets::box_print(&the_screen, text);
}

// Changes ASCII letters only, without asking the locale, so the other bytes of a UTF-8 name pass
// through as they are.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The match may lie anywhere in the name: "notes.TXT.bak" passes, "mytxt" does not because the dot
// is missing. The bound is written i + 4 <= size because size - 4 would wrap round for names
// shorter than four bytes.
bool contains_txt(std::string_view name) {
    for (size_t i = 0; i + 4 <= name.size(); ++i)
        if (name[i] == '.' && lower(name[i + 1]) == 't' && lower(name[i + 2]) == 'x' &&
            lower(name[i + 3]) == 't')
            return true;
    return false;
}

// The top directory's script: the first regular file whose name holds ".txt" in any
// case, unless a later one is exactly script.txt or SCRIPT.TXT.
void find_script(int top_fd, char* name, size_t size) {
    // An empty name means "no script", so it is set before the open below can fail.
    name[0] = '\0';
    platform::DirReader r;
    if (r.open(top_fd) != 0) return;
    platform::DirEntry e;
    // Whatever is not a positive result ends the loop, and the name found up to then stands.
    while (r.next(&e) > 0) {
        if (!e.is_reg || !contains_txt(e.name)) continue;
        bool preferred = false;
        for (const char* s : SCRIPT_NAMES) preferred = preferred || strcmp(e.name, s) == 0;
        // The first match fills the empty name and later ones need to be preferred to replace it.
        // Entries read as a.txt, SCRIPT.TXT, b.txt give SCRIPT.TXT; if both preferred names are
        // present, the one read last wins.
        if (!name[0] || preferred) text::buf_copy(name, size, e.name);
    }
}

// The copy's progress, on the last line of the box.
void show_progress(const CopyProgress& p, void*) {
    // Runs in the middle of the copy, while the box's own text is unfinished. Cursor and colour
    // are therefore saved here and restored at the end, so that the next box text goes on where
    // the last one stopped.
    display::Screen* s = &the_screen;
    const int x = s->cursor_x, y = s->cursor_y;
    const uint32_t colour = s->text_colour;
    const int line = s->clip_bottom - s->font_height;
    display::fill_rect(s, s->clip_left, line, s->clip_right - s->clip_left, s->font_height,
                       display::COLOUR_WINDOW);
    char text[128];
    // Done is rounded down to whole MB and the total up, so a tiny medium shows a total of 1 and
    // not 0. For 1,572,864 bytes the total reads 2, and half-way through the line says 0 of 2.
    text::buf_format(text, sizeof text,
                     "Copying: %" PRIu64 " of %" PRIu64 " files, %" PRIu64 " of %" PRIu64 " MB",
                     p.files_done, p.files_total, p.bytes_done >> 20,
                     (p.bytes_total + (1 << 20) - 1) >> 20);
    s->cursor_x = s->clip_left;
    s->cursor_y = line;
    // Drawn over itself on the window's last line, never kept with the box's text.
    s->text_colour = display::COLOUR_WHITE;
    display::text_print(s, text);
    s->cursor_x = x;
    s->cursor_y = y;
    s->text_colour = colour;
}

// Blanks the same line that show_progress draws on, which is worked out from the clip window, so
// it has to run while the box's window is still in force.
void clear_progress() {
    display::Screen* s = &the_screen;
    display::fill_rect(s, s->clip_left, s->clip_bottom - s->font_height,
                       s->clip_right - s->clip_left, s->font_height, display::COLOUR_WINDOW);
}

// "chown -R ov:ov /orvela/*": the share user owns the data directory's content.
void give_to_share_user() {
    platform::dir_list(DATA_DIR, [](const platform::DirEntry& e) {
        // The shell's * passes over dot names too, so hidden entries at the top of the data
        // directory keep their owner.
        if (e.name[0] == '.') return;
        char path[IMPORT_PATH_SIZE];
        if (text::buf_format(path, sizeof path, "%s/%s", DATA_DIR, e.name) == 0)
            platform::file_chown_tree(path, "ov", "ov");
    });
}

// ready_wait_over takes no argument, so its deadline reaches it through this variable;
// import_medium sets it just before it waits.
Clock::time_point g_ready_until;

bool ready_wait_over() {
    return Clock::now() >= g_ready_until;
}

// The import directory: typed by the owner or the automatic one; made either way.
void choose_directory(int ask_name, char* directory) {
    display::Screen* s = &the_screen;
    // Needed in both cases: it is the result when no name is asked for, the text the keyboard
    // starts with, and the fallback when the typed name is not used.
    import_directory_name(directory, 0);
    if (!ask_name) {
        platform::file_mkdirs(directory);
        return;
    }
    // The keyboard works on the same screen as the open box, so the box's window and cursor are
    // kept here and put back after it.
    const int saved[] = {s->clip_left,   s->clip_right, s->clip_top,
                         s->clip_bottom, s->cursor_x,   s->cursor_y};
    char name[IMPORT_PATH_SIZE];
    // Skips "/orvela" and its slash, 7 + 1 characters, so the owner edits only the last part of
    // the path.
    text::buf_copy(name, directory + strlen(DATA_DIR) + 1);
    const bool entered = widgets::keyboard_edit(s, name, sizeof name) != nullptr;
    char typed[IMPORT_PATH_SIZE];
    // A cancelled edit, a refused name such as "a/b" and a path too long for the buffer all end in
    // the automatic directory, which directory still holds at this point.
    if (entered && import_name_ok(name) &&
        text::buf_format(typed, sizeof typed, "%s/%s", DATA_DIR, name) == 0) {
        text::buf_copy(directory, IMPORT_PATH_SIZE, typed);
        platform::file_mkdir(directory); // it may already exist
    } else {
        platform::file_mkdirs(directory);
    }
    s->clip_left = saved[0];
    s->clip_right = saved[1];
    s->clip_top = saved[2];
    s->clip_bottom = saved[3];
    s->cursor_x = saved[4];
    s->cursor_y = saved[5];
    say("Done.\n", display::COLOUR_GREEN);
    s->text_colour = display::COLOUR_YELLOW;
}

void wait_any_key() {
    // Drops keys pressed during the copy, which would otherwise dismiss the message before anybody
    // has read it.
    input::key_flush();
    input::key_wait();
}

// Whether the import directory holds anything the copy kept.
bool kept_anything(const char* directory) {
    bool any = false;
    platform::dir_list(directory, [&any](const platform::DirEntry&) { any = true; });
    return any;
}

} // namespace

bool import_name_ok(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void timestamp_text(char* buffer) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The precisions pad with
    // zeros, so month 3 prints as 03; the text keeps its fixed width and names sort in order of
    // time.
    text::buf_format(buffer, TIMESTAMP_SIZE, "%.4d%.2d%.2d-%.2d.%.2d.%.2d", t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void import_directory_name(char* buffer, int create) {
    char ts[TIMESTAMP_SIZE];
    timestamp_text(ts);
    text::buf_format(buffer, IMPORT_PATH_SIZE, "%s/removable-%s", DATA_DIR, ts);
    if (create) platform::file_mkdirs(buffer);
}

void eject_disc() {
    platform::cdrom_eject();
}

int medium_mount(const char* device) {
    for (const char* fs : FSTYPES)
        if (platform::media_mount(device, fs, MEDIUM_MOUNT_FLAGS) == 0) return 0;
    return -1;
}

int copy_medium(const char* device, const char* directory, char* script_name, ProgressFn progress,
                void* ctx) {
    std::printf("copymedia %s,%s\n", device, directory);
    // Set before the first return, so the caller may read it whatever the result is.
    script_name[0] = '\0';
    if (medium_mount(device) != 0) return MEDIUM_UNREADABLE;
    // Stays the answer when the data directory's target or the mount point cannot be opened.
    int result = MEDIUM_UNREADABLE;
    {
        // Temporaries of an import that a power cut stopped, in this folder or any other.
        platform::Fd data(platform::dir_open(DATA_DIR));
        if (data.ok()) copy_sweep_leftovers(data.get());
        platform::Fd top(platform::dir_open(platform::MOUNT_POINT));
        platform::Fd dst(platform::dir_open(directory));
        if (top.ok() && dst.ok()) {
            char found[IMPORT_PATH_SIZE];
            find_script(top.get(), found, sizeof found);
            MediumScan scan;
            const bool scanned = medium_scan(top.get(), &scan) == 0;
            bool playable = scan.playable;
            bool script_full = false;
            if (found[0]) {
                char ts[TIMESTAMP_SIZE], copied[IMPORT_PATH_SIZE];
                timestamp_text(ts);
                text::buf_format(copied, sizeof copied, "%s.txt", ts);
                std::printf("SCRIPT FIND %s -> %s/%s\n", found, directory, copied);
                const int rc = copy_one_file(top.get(), found, dst.get(), copied);
                // Only a script copied whole is reported; otherwise the name stays empty and
                // import_medium has one generated. A script found also makes the medium count as
                // playable, whatever the scan said and even if its own copy failed.
                if (rc == COPY_DONE) text::buf_copy(script_name, IMPORT_PATH_SIZE, copied);
                script_full = rc == COPY_DISK_FULL;
                playable = true;
            }
            // The order counts: after a failed scan the playable flag and the totals may be
            // incomplete, so that case comes first. A disk already filled by the script spares the
            // attempt at the whole tree.
            if (!scanned) {
                result = MEDIUM_UNREADABLE;
            } else if (!playable) {
                result = MEDIUM_NOTHING_PLAYABLE;
            } else if (script_full) {
                result = MEDIUM_DISK_FULL;
            } else {
                const int rc = copy_tree(top.get(), dst.get(), scan, progress, ctx);
                result = rc == COPY_DISK_FULL ? MEDIUM_DISK_FULL : MEDIUM_COPIED;
            }
        }
    }
    // The block above has closed its descriptors by now; one still open below the mount point
    // would keep the file system busy and the unmount from succeeding.
    platform::media_unmount();
    return result;
}

int import_medium(int ask_name, int is_cdrom, const char* device) {
    display::Screen* s = &the_screen;
    const int W = s->width, L = s->font_height;
    slideshow::music_stop();
    widgets::box_open(s, "Scanning Removable Media", 32, L, W - 64, 10 * L);
    s->text_colour = display::COLOUR_YELLOW;
    // Asked before anything is named or made: a refused device leaves no folder behind.
    const platform::DeviceCheck check = platform::media_device_check(device);
    if (check == platform::DEVICE_FIXED || check == platform::DEVICE_IN_USE) {
        widgets::box_print(s, is_cdrom ? "Scanning CD-ROM for media files... "
                                       : "Scanning storage device for media files... ");
        say("Failed.\n\n", display::COLOUR_RED);
        say(check == platform::DEVICE_FIXED ? FIXED_TEXT : IN_USE_TEXT, display::COLOUR_WHITE);
        wait_any_key();
        return 0;
    }
    if (ask_name) widgets::box_print(s, "Edit the slideshow name and select Enter...");

    char directory[IMPORT_PATH_SIZE];
    choose_directory(ask_name, directory);
    widgets::box_print(s, is_cdrom ? "Scanning CD-ROM for media files... "
                                   : "Scanning storage device for media files... ");

    char script_name[IMPORT_PATH_SIZE];
    const int rc = copy_medium(device, directory, script_name, show_progress, nullptr);
    clear_progress();
    // A full disk stops the copy, yet what it kept is a slideshow all the same.
    const bool full = rc == MEDIUM_DISK_FULL && kept_anything(directory);
    if (rc != MEDIUM_COPIED && !full) {
        // What a full disk kept is the owner's to look at and delete over the share.
        if (rc == MEDIUM_DISK_FULL) give_to_share_user();
        say("Failed.\n\n", display::COLOUR_RED);
        say(rc == MEDIUM_NOTHING_PLAYABLE ? NOTHING_TEXT
            : rc == MEDIUM_DISK_FULL      ? DISK_FULL_TEXT
                                          : UNREADABLE_TEXT,
            display::COLOUR_WHITE);
        wait_any_key();
        return 0;
    }

    if (full) {
        say("Failed.\n\n", display::COLOUR_RED);
        say(DISK_FULL_KEPT_TEXT, display::COLOUR_WHITE);
    } else {
        say("Done.\n\n", display::COLOUR_GREEN);
    }
    // After a full disk the box keeps its lines for that message.
    if (!full) say("Collecting slideshow information... ", display::COLOUR_WHITE);
    char show[IMPORT_PATH_SIZE];
    bool made = true;
    if (script_name[0]) {
        text::buf_format(show, sizeof show, "%s/%s", directory, script_name);
        std::printf("on-disk script, %s/%s\n", directory, script_name);
    } else if (text::buf_format(show, sizeof show, "%s/script.txt", directory) == 0) {
        // On a full disk the script itself may find no room: the old show then stays.
        made = slideshow::make_directory_slideshow(show, directory) == 0 || !full;
        std::printf("autogenerated script for %s\n", directory);
    }
    if (!made) {
        give_to_share_user();
        say("Failed.\n\n", display::COLOUR_RED);
        say("Press any button to continue.", display::COLOUR_WHITE);
        wait_any_key();
        return 0;
    }
    text::buf_copy(settings::settings.default_item.name, show);
    if (!full) say("Done.\n\n", display::COLOUR_GREEN);
    settings::settings_save();
    give_to_share_user();
    if (is_cdrom) {
        eject_disc();
        frame::shared_state->disc_present = 0;
    }
    if (full) {
        // The disk-full message stays until the owner has read it.
        say("Press any button to continue.", display::COLOUR_WHITE);
        wait_any_key();
        return -1;
    }
    say("Your new slideshow is ready to play!\n\nPress any button or wait to continue.",
        display::COLOUR_GREEN);
    input::key_flush();
    g_ready_until = Clock::now() + READY_WAIT;
    input::key_wait_or(ready_wait_over);
    return -1;
}

} // namespace media
