/*
 * Forwards each call through one shared record, testing the entry for null first.
 */
#include "frame/hooks.h"

namespace frame {

Hooks hooks;

void monitor_start() {
    if (hooks.monitor_start) hooks.monitor_start();
}

int32_t main_poll() {
    return hooks.main_poll ? hooks.main_poll() : 0;
}

bool button_taken(char key) {
    return hooks.button_taken && hooks.button_taken(key);
}

int32_t remote_commands() {
    return hooks.remote_commands ? hooks.remote_commands() : 0;
}

void album_lines(char* out, size_t size) {
    // An empty entry leaves out untouched, so it must already hold a terminated string.
    if (hooks.album_lines) hooks.album_lines(out, size);
}

} // namespace frame
