#include "boot/main_menu.h"

#include <chrono>
#include <thread>

#include "boot/main_loop.h"
#include "browser/browser.h"
#include "display/draw.h"
#include "display/transition.h"
#include "media/storage.h"
#include "media/upgrade.h"
#include "network/menu.h"
#include "screens/sysinfo.h"
#include "screens/volume.h"
#include "settings/defaults_menu.h"
#include "settings/settings.h"
#include "slideshow/display_item.h"
#include "slideshow/player.h"
#include "slideshow/players.h"

namespace boot {

// Each screen is wired in here once its subsystem exists.
MenuScreens menu_screens = {
    .browse_files = browser::browse_files,
    .defaults_menu = settings::defaults_menu,
    .storage_menu = media::storage_menu,
    .volume_screen = screens::volume_screen,
    .network_menu = [] { network::network_menu(&display::the_screen); },
    .upgrade_online = media::online_upgrade,
    .system_info = [] { screens::system_information(&display::the_screen); },
};

namespace {

using display::the_screen;

enum MenuAction {
    ACT_BROWSE_SCRIPTS,
    ACT_BROWSE_ALL,
    ACT_DEFAULTS,
    ACT_LOCKOUT,
    ACT_STORAGE,
    ACT_VOLUME,
    ACT_NETWORK,
    ACT_UPGRADE,
    ACT_SYSTEM_INFO,
    ACT_INTERNET,
};

// What each entry of MAIN_MENU_ITEMS does, in the same order.
constexpr MenuAction ACTIONS[MAIN_MENU_COUNT] = {
    ACT_BROWSE_SCRIPTS, ACT_BROWSE_ALL, ACT_DEFAULTS, ACT_LOCKOUT,     ACT_STORAGE,
    ACT_VOLUME,         ACT_NETWORK,    ACT_UPGRADE,  ACT_SYSTEM_INFO, ACT_INTERNET,
};

constexpr uint32_t NEW_SLIDESHOW = static_cast<uint32_t>(slideshow::PLAY_RELOAD);

template <typename Fn, typename... Args>
void call(Fn* fn, Args... args) {
    if (fn) fn(args...);
}

// A screen that may choose a new slideshow: non-zero finishes the menu with a reload.
int chose_slideshow(int chosen, uint32_t* result) {
    if (!chosen) return 0;
    *result = NEW_SLIDESHOW;
    return 1;
}

} // namespace

int main_menu_act(int choice, uint32_t* result) {
    if (choice < 0 || choice >= MAIN_MENU_COUNT) return 1;
    const MenuScreens& m = menu_screens;
    switch (ACTIONS[choice]) {
    case ACT_BROWSE_SCRIPTS:
        return m.browse_files ? chose_slideshow(m.browse_files(1), result) : 0;
    case ACT_BROWSE_ALL:
        return m.browse_files ? chose_slideshow(m.browse_files(0), result) : 0;
    case ACT_DEFAULTS:
        call(m.defaults_menu);
        return 0;
    case ACT_LOCKOUT:
        lockout_dialogue();
        return 0;
    case ACT_STORAGE: {
        if (!m.storage_menu) return 0;
        int finished = chose_slideshow(m.storage_menu(), result);
        display::screen_flip(&the_screen);
        return finished;
    }
    case ACT_VOLUME:
        call(m.volume_screen, &the_screen);
        return 0;
    case ACT_NETWORK:
        call(m.network_menu);
        return 0;
    case ACT_UPGRADE:
        call(m.upgrade_online);
        return 0;
    case ACT_SYSTEM_INFO:
        call(m.system_info);
        return 0;
    case ACT_INTERNET: {
        // No item sets a time limit here: the browser stays until pause, a disc or its exit.
        slideshow::SlideItem record = settings::settings_play_defaults();
        record.pause = slideshow::PAUSE_NO_LIMIT;
        slideshow::media_play(slideshow::MEDIA_HTML, settings::settings.homepage, &record, nullptr);
        // Gives the browser's window time to go before the menu is drawn again.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        display::gradient_clear(&the_screen);
        return 0;
    }
    }
    return 1;
}

} // namespace boot
