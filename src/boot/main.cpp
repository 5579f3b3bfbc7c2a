// The frame's shell: started once by the frame's start-up scripts after X runs, it
// owns the screen, the buttons and the data directory /orvela, and never exits.
//
// Threads. The main thread boots, then lives in the main loop: it is the only thread
// that draws, reads the settings or starts players. The input thread (started during
// the boot) claims the parallel port, tells keypad from remote hardware, starts the
// monitor thread and, on remote hardware, the infrared client, then polls the keypad
// every 50 ms. The infrared thread turns lircd's button reports into keys. The monitor
// thread looks every few seconds for an inserted disc, a changed settings file or
// script, and files dropped over the network.
//
// What passes between them lives in one record, SharedState. Keys travel through its
// 32-entry key stack, the only field with a lock of its own. Everything else is a byte
// flag: the monitor sets disc_present, restart_requested and settings_changed; a player
// sets player_running so the monitor holds still; a pulse on the display controller's
// lines sets port_busy so the keypad poll leaves the port alone. The main thread polls
// the flags between pictures, keys and player checks, acts on them and clears them.
// Nothing waits without bound: every wait polls keys and flags on a monotonic clock.
//
// Rooms. The folders of src/ are layers (README, "Rooms"); the record above, the resume
// table and the item record sit in the bottom room, frame/. Where a lower room must ask
// this one to act (the input thread starting the monitor, the player looking for the
// command file), it calls through frame/hooks.h, which boot_run fills first of all.
#include "boot/boot.h"
#include "boot/main_loop.h"

int main() {
    if (boot::boot_run() != 0) return 1;
    boot::main_loop();
}
