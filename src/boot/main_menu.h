// The main menu: ten entries that open the frame's screens.
//
// The screens belong to other subsystems. Each is reached through one pointer of
// menu_screens; a null pointer makes its entry do nothing, and the menu shows again.
#pragma once

#include <cstdint>

#include "display/screen.h"

namespace boot {

// ---- records ---------------------------------------------------------------

constexpr const char* MAIN_MENU_TITLE = "Orvela Main Menu";
constexpr const char* MAIN_MENU_HELP = "Use }\x7f to navigate and OV to select.\n"
                                       "Press ~ to exit menu and resume slideshow.";
// The entries as a string list, in menu order.
inline constexpr char MAIN_MENU_ITEMS[] = "Browse and Play Slideshows\0"
                                          "Browse All Files\0"
                                          "Change Slideshow Defaults\0"
                                          "Set/Clear Lockout Password\0"
                                          "Scan Card or USB Disk\0"
                                          "Set Audio Volume\0"
                                          "Modify Network Settings\0"
                                          "Upgrade Software\0"
                                          "System and Network Information\0"
                                          "Browse the Internet\0";
constexpr int MAIN_MENU_COUNT = 10;

// The screens the entries open. Those that can make a new current slideshow return
// non-zero when they did (they have saved the settings).
struct MenuScreens {
    int (*browse_files)(int scripts_only); // the file browser, scripts only or all files
    void (*defaults_menu)();               // slideshow defaults
    int (*storage_menu)();                 // cards and USB disks, import
    void (*volume_screen)(display::Screen* s);
    void (*network_menu)();
    void (*upgrade_online)();
    void (*system_info)();
};

extern MenuScreens menu_screens;

// ---- operations --------------------------------------------------------------

// Acts on a choice of the main menu (-1: left with pause or ended by a flag). result is
// the play result, made PLAY_RELOAD with index 0 when a screen chose a new slideshow.
// Returns 1 when the menu is finished, 0 when it is to show again.
int main_menu_act(int choice, uint32_t* result);

} // namespace boot
