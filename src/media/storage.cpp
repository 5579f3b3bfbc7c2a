/*
 * Offers what can be done with a connected storage device and carries out the choice. storage_menu
 * first lets medium_upgrade_check look at the device, then turns the chosen item's index into an
 * import or a call of reformat_storage. Formatting is reached only in steps: unmount, confirming
 * key, device check, and then mkfs as a child program.
 */
#include "media/storage.h"

#include "display/draw.h"
#include "display/font.h"
#include "display/screen.h"
#include "display/transition.h"
#include "input/keys.h"
#include "media/import.h"
#include "media/upgrade.h"
#include "platform/files.h"
#include "platform/media.h"
#include "platform/runner.h"
#include "text/buffer.h"
#include "widgets/box.h"

namespace media {

namespace {

using display::the_screen;

constexpr const char* MENU_TITLE = "USB-Connected Storage Device";
constexpr const char* MENU_HELP = "Use }\x7f to navigate and OV to select.\n"
                                  "Press ~ to cancel and resume slideshow.\n";
// The items are separated by NULs, and the literal's own NUL after the last one ends the list with
// an empty item. Their order fixes the case numbers in storage_menu, so both have to change
// together.
inline constexpr char MENU_ITEMS[] = "Create new slideshow from card contents\0"
                                     "Create new slideshow and name it\0"
                                     "Reformat card\0";
constexpr const char* MKFS = "/sbin/mkfs";

void say(const char* text, uint32_t colour) {
    the_screen.text_colour = colour;
    display::text_print(&the_screen, text);
}

} // namespace

int storage_menu() {
    display::Screen* s = &the_screen;
    medium_upgrade_check(STORAGE_NAME);
    display::screen_flip(s);
    int imported = 0;
    switch (widgets::menu_run(s, MENU_TITLE, MENU_ITEMS, MENU_HELP, 0)) {
    case 0:
        imported = import_medium(0, 0, STORAGE_NAME);
        break;
    case 1:
        imported = import_medium(1, 0, STORAGE_NAME);
        break;
    case 2:
        reformat_storage(STORAGE_NAME);
        break;
    default:
        break;
    }
    // Only the import cases set imported, so a cancelled menu, a reformat and a failed import give
    // 0 alike.
    return imported ? -1 : 0;
}

void reformat_storage(const char* device) {
    display::Screen* s = &the_screen;
    const int W = s->width, L = s->font_height;
    platform::media_unmount(); // the device must not be in use
    widgets::box_open(s, "Reformat Storage Device", 64, 64, W - 128, 11 * L);
    say("This option will PERMANENTLY DELETE all files on the\nstorage device '",
        display::COLOUR_RED);
    say(device, display::COLOUR_RED);
    say("'.\n\n", display::COLOUR_RED);
    say("Press the } button to confirm, or any other button to\ncancel this operation.\n\n",
        display::COLOUR_YELLOW);
    // A press made before the warning was on the screen must not count as the confirmation.
    input::key_flush();
    if (input::key_wait() != input::KEY_LEFT) return;

    say("Formatting...", display::COLOUR_WHITE);
    char dev[64];
    // Stays -1 when the device check or the path fails, so that case shows "Failed." without mkfs
    // having run.
    int status = -1;
    // Only a card or USB disk with nothing of it mounted is ever formatted: on a PC the
    // name alone could be the system disk.
    if (platform::media_device_check(device) == platform::DEVICE_MEDIUM &&
        text::buf_format(dev, sizeof dev, "/dev/%s", device) == 0)
        status = platform::run(MKFS, {MKFS, "-t", "vfat", dev});
    // Done before any result is shown, since the owner may pull the card as soon as the text says
    // it is finished.
    platform::file_sync();
    if (status == 0) {
        say("Done.\n Press any button to continue.", display::COLOUR_WHITE);
    } else {
        say("Failed.\n\n", display::COLOUR_RED);
        say("Press any button to continue.", display::COLOUR_WHITE);
    }
    input::key_flush();
    input::key_wait();
}

} // namespace media
