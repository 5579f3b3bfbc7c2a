// The infrared remote client: on remote hardware every press arrives as a report line
// from the infrared daemon on /dev/lircd and becomes a key on the key stack.
//
// A report is "CODE COUNT NAME REMOTE\n": the remote's key code and the repeat count in
// hexadecimal, the button name, the remote's name. The key is the first character of the
// button name (the daemon's configuration names every button after its key code); only
// the first report of a press (count 0) counts, so a held button is one key. KEY_AUX also
// presses the display controller's auxiliary button.
//
// Reads are split into lines: each complete line is one report, a partial line waits for
// its rest, a line longer than the buffer is dropped whole. A daemon that closes or cannot
// be reached is tried again about once a second, so the client never spins.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/files.h"

namespace input {

// ---- records ---------------------------------------------------------------

constexpr int REPORT_LINE_MAX = 128;     // a report line with its newline must fit
constexpr int REPORT_READ_MAX = 80;      // bytes taken from the socket per read
constexpr int RECONNECT_PAUSE_MS = 1000; // between connection attempts
constexpr int AUX_PAUSE_MS = 750;        // after an auxiliary press, before the next report

// One connection to the daemon and the line being gathered from it.
struct IrClient {
    platform::Fd sock;               // not open while the daemon is away
    int64_t retry_at_ms = 0;         // monotonic time of the next connection attempt
    char line[REPORT_LINE_MAX] = {}; // the line gathered so far, without its newline
    int len = 0;
    bool overlong = false;        // dropping a line that did not fit, up to its newline
    std::atomic<int> lines{0};    // complete lines taken, reports or not
    std::atomic<int> attempts{0}; // connection attempts
    std::atomic<int> connects{0}; // successful ones
};

// ---- start-up ----------------------------------------------------------------

// Remote hardware: loads the receiver driver, starts the daemon, gives it a second,
// connects (a failure is retried by the thread) and starts ir_thread.
void remote_start();
// The infrared thread: ir_poll for ever on the client remote_start connected.
void ir_thread();

// ---- the client ----------------------------------------------------------------

// Connects to /dev/lircd; 0 or -1. A partial line of an earlier connection is dropped.
int ir_connect(IrClient* c);
// One step: waits at most timeout_ms (-1: no limit) for data and takes it, or, while not
// connected, waits for the next attempt (at most timeout_ms) and makes it.
void ir_poll(IrClient* c, int timeout_ms);
// Splits bytes into lines and takes every complete one.
void ir_feed(IrClient* c, std::span<const char> bytes);
// The key of one report line (no newline), or 0 when it gives none: malformed, a repeat,
// or an empty button name.
char report_key(std::string_view line);

} // namespace input
