/*
 * Asks on screen whether to restore factory settings, and empties the download cache. Both run on
 * the boot's own thread, before it brings up the network, so the boot stands still until a key
 * answers the question. A confirmed reset changes the settings in memory as well as on disk, so
 * the rest of the boot runs on the defaults.
 */
#include <chrono>
#include <thread>

#include "boot/boot.h"
#include "display/draw.h"
#include "display/font.h"
#include "frame/resume.h"
#include "input/keys.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "widgets/box.h"

namespace boot {

using frame::resume_clear;

namespace {

constexpr const char* QUESTION = "By holding down the ~ button, you have requested to\n"
                                 "restore factory settings. Press O to confirm this, or\n"
                                 "any other button to cancel and resume normal startup.\n\n"
                                 "Restoring factory settings will set '/script.txt' as\n"
                                 "the current slideshow, and will reset image rendering\n"
                                 "and network parameters to their default values. Your\n"
                                 "picture and movie files will be left intact.\n\n"
                                 "Canceling will resume the startup process.";

// What the reset forgets. Pictures, scripts and the cache stay.
constexpr const char* RESET_FILES[] = {"/orvela/ovos.ini", "/orvela/log.out", "/orvela/log.tmp"};

} // namespace

int factory_reset_dialogue() {
    display::Screen* s = &display::the_screen;
    // The box keeps 64 pixels free on each side: a screen 640 wide gives a box 512 wide.
    widgets::box_open(s, "Restore Factory Settings?", 64, 64, s->width - 128, 12 * s->font_height);
    display::text_print(s, QUESTION);
    // A second for the owner to let go of the pause button before the answer counts.
    input::key_flush();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool confirmed = input::key_wait() == input::KEY_SELECT;
    if (confirmed) {
        for (const char* f : RESET_FILES) platform::file_unlink(f);
        resume_clear();
        // Must come before the save, which writes the settings in memory: swapped, the old values
        // would return to disk.
        settings::settings_defaults();
        settings::settings_save();
    }
    display::gradient_clear(s);
    display::text_print(s, confirmed ? "* Factory settings restored.\n"
                                     : "* Normal startup resumed.\n");
    return confirmed ? 1 : 0;
}

// boot_run calls this before it sets modes and owner across /orvela, so the new directory gets
// them too.
void cache_clear() {
    platform::file_remove_tree("/orvela/cache");
    platform::file_mkdir("/orvela/cache");
}

} // namespace boot
