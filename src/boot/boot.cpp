#include "boot/boot.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "albums/albums.h"
#include "boot/command_file.h"
#include "boot/main_loop.h"
#include "boot/monitor.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/picture.h"
#include "frame/hooks.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "mqtt/mqtt.h"
#include "network/bringup.h"
#include "network/sharing.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "settings/settings.h"
#include "web/web.h"

namespace boot {

using frame::resume_clear;
using frame::shared_state;

namespace {

using display::the_screen;

// The console set-up of the frame's text terminal, run in this order.
constexpr const char* SETTERM_ARGS[][2] = {
    {"-powersave", "off"}, {"-blank", "0"}, {"-powerdown", "0"},
    {"-cursor", "off"},    {"-msg", "off"},
};

constexpr int STEP_UP_WINDOW_MS = 1500;

// The first key that arrives within ms milliseconds, or 0.
int take_key_within(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (int k = input::key_get()) return k;
        if (std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void sleep_s(int s) {
    std::this_thread::sleep_for(std::chrono::seconds(s));
}

void print(const char* t) {
    display::text_print(&the_screen, t);
}

constexpr int STOP_CHILDREN_MS = 3000; // a player that ignores SIGTERM gets SIGKILL then
constexpr int STOP_DAEMONS_MS = 15000; // killall waits for each daemon, 10 s at most

// A stop (the unit's, or Ctrl-C in the simulator): the players and every other child end
// and are collected, nothing new starts, then the daemons the frame started end by their
// pids (the frame's killall), and only then the program. Whatever the main thread is
// doing meanwhile is dropped with it.
void frame_stop() {
    platform::children_refuse(true);
    mqtt::mqtt_stop(); // offline said while the network still works
    platform::children_stop(STOP_CHILDREN_MS);
    const char* argv[] = {"/usr/bin/killall", "smbd", "nmbd", "proftpd", "lircd", "dhclient"};
    platform::RunSpec req;
    req.program = argv[0];
    req.argv = argv;
    platform::Child c;
    if (platform::run_start(req, &c) == 0) platform::child_wait_timeout(&c, STOP_DAEMONS_MS);
    // Nobody listens there any more: whoever reads the port file must not find it.
    platform::file_unlink(web::WEB_PORT_FILE);
    platform::process_exit(0);
}

} // namespace

int boot_run() {
    // Before any thread starts: the rooms below call up through these.
    frame::hooks.monitor_start = monitor_start;
    // The menus' and the player's looks for the command file also carry out what the web
    // pages asked of the main thread.
    frame::hooks.remote_commands = [] {
        const int32_t web = web::web_main_poll();
        // The broker's commands wait where the command file's do, and take its path.
        const int32_t broker = mqtt::mqtt_main_poll(command_line_apply);
        return remote_commands() != 0 || broker != 0 ? -1 : web;
    };
    frame::hooks.main_poll = [] {
        const int32_t web = web::web_main_poll();
        mqtt::mqtt_main_poll(nullptr); // the state still goes out while a menu is open
        return web;
    };
    mqtt::mqtt_version(VERSION_LINE);
    frame::hooks.button_taken = web::web_button_taken;
    frame::hooks.album_lines = [](char* out, size_t size) {
        const size_t used = std::strlen(out);
        albums::albums_text(out + used, size - used);
    };
    platform::ignore_sigpipe();
    platform::stop_on_signal(frame_stop);
    platform::run("/usr/X11R6/bin/xsetroot", {"/usr/X11R6/bin/xsetroot", "-solid", "black"});
    platform::run("/usr/bin/killall", {"/usr/bin/killall", "monpwr"});
    display::video_detect();
    platform::process_set_nice(7); // threads started from here on inherit it
    for (const auto& a : SETTERM_ARGS) platform::run("setterm", {"setterm", a[0], a[1]});
    platform::streams_to_null();

    const char* why = nullptr;
    if (display::screen_open(&the_screen, &why) != 0) {
        platform::report_fatal(why ? why : "no video backend could be opened");
        return -1;
    }
    input::input_start();

    display::arena_init();
    resume_clear();
    settings::settings_load();
    settings::settings_save(); // writes a complete file even when there was none
    disk_power_apply();

    shared_state->pointer_home = 0xFF;
    display::pointer_hide();
    display::gradient_clear(&the_screen);
    the_screen.cursor_x =
        (the_screen.width - display::text_width(&the_screen, "Welcome to Orvela")) / 2;
    print("Welcome to Orvela\n\n");
    print("Press ~ NOW to set factory defaults...");
    sleep_s(2);

    // A button held from power-on gives exactly one key, so a pause anywhere in the
    // queue means the owner held it through the window.
    bool reset_requested = false;
    while (int k = input::key_get())
        if (k == input::KEY_PAUSE) reset_requested = true;
    print(reset_requested ? "Resetting.\n" : "Not requested.\n\n");
    print(VERSION_LINE);

    // The drain above empties the stack, and a button gives at most one key per 50 ms
    // poll, so a key taken at once could never be a press made after the version line
    // appeared. Give the owner a moment to react; any other key is taken and ignored.
    if (take_key_within(STEP_UP_WINDOW_MS) == input::KEY_UP) screen_test();
    if (reset_requested) factory_reset_dialogue();

    print("* Clearing cache.\n");
    cache_clear();
    // The data directory is shared read-write with the one user ov. A frame has no
    // other accounts, so it is open to all as the frame's image always made it; on a
    // host other accounts exist, so it is ov's group's alone.
    const bool host = platform::frame_is_host_profile();
    if (host)
        platform::file_chmod_tree("/orvela", 0775, 0664);
    else
        platform::file_chmod_tree("/orvela", 0777);
    platform::file_chown_tree("/orvela", "ov", "ov");
    // and so do the files the frame adds later
    platform::set_data_dir_owner("ov", "ov", host ? 0664 : 0777, host ? 0775 : 0777);
    // A picture with a second name is shown when ov could read it anyway.
    platform::resolve_share_user("ov");

    print("* Setting up wired and wireless networks.\n");
    network::net_up();
    network::sharing_start();
    platform::run(network::FTPD, {network::FTPD});
    web::web_follow(settings::settings.webadmin != 0);
    // The albums look at their servers now that the network is up, then when due.
    albums::albums_start();

    print("* Initializing sound.\n");
    if (loop_hooks.mixer_init) loop_hooks.mixer_init();
    platform::run("/usr/bin/playwave", {"/usr/bin/playwave", "/etc/ovos/start.wav"});

    print("Continuing ... ");
    input::key_flush();
    return 0;
}

} // namespace boot
