// Between the main thread's side and the client's thread (not for other rooms).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mqtt/mqtt.h"

namespace mqtt {

// ---- records ---------------------------------------------------------------

// What the main thread hands on: the latest state, the slideshows offered, the screen.
struct Outgoing {
    State state;
    std::vector<std::string> shows;
    std::shared_ptr<const std::string> screen; // a PNG, or none yet
};

// Commands for the main thread, oldest first; a full box takes no more.
constexpr int INBOX_SIZE = 16;
struct Inbox {
    Command slot[INBOX_SIZE];
    int first = 0;
    int count = 0;
};

// ---- operations --------------------------------------------------------------

int inbox_put(Inbox* b, const Command& c); // 0, or -1 when full
int inbox_take(Inbox* b, Command* c);      // 0, or -1 when empty

// Main thread: the client runs under c while on (started, or restarted when c changed),
// and ends while not.
void client_follow(const Config& c, bool on);
// Hands the state on and wakes the client, which publishes what changed.
void client_hand_on(Outgoing o);
// The oldest command waiting for the main thread: 0, or -1 when none.
int client_take(Command* c);
void client_count(Ignored why);
// Tests: lets the client start again after mqtt_stop, with an empty mailbox and no commands
// counted as ignored; and the main thread's side forgets what it handed on and read.
void client_restart_for_tests();
void side_reset_for_tests();

} // namespace mqtt
