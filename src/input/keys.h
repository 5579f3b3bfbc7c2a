// The key stack: every button press of keypad and remote reaches the main thread here.
//
// 32 slots inside SharedState, newest key at index 0 (last in, first out); pushing onto
// a full stack loses the oldest. Each operation runs whole under the stack's lock, so a
// push that meets a get or a flush neither loses nor duplicates a key.
#pragma once

#include <chrono>

namespace input {

// ---- key codes ----------------------------------------------------------------

constexpr char KEY_UP = 'w';
constexpr char KEY_DOWN = 'x';
constexpr char KEY_LEFT = 'a';
constexpr char KEY_RIGHT = 'd';
constexpr char KEY_SELECT = 's';
constexpr char KEY_PAUSE = '1';
constexpr char KEY_AUX = '3';
// A motion sensor's line on an input device (key map word "motion"): reported through
// motion_report (frame/motion.h), never a key on the stack.
constexpr char KEY_MOTION = 'm';

// ---- operations -----------------------------------------------------------------

void key_push(char key); // 0 is never a key and is not pushed
// A press of one of the frame's own buttons (keypad, remote, input devices): offered to
// frame::button_taken first, pushed when nothing took it. Keys from elsewhere (the web
// pages, players handing keys back) use key_push: they prove nobody's presence.
void key_press(char key);
int key_get();  // newest key, or 0 when none; never blocks
int key_wait(); // key_get then 50 ms sleep, until a key came
// key_wait that gives up and returns 0 as soon as give_up() is true, tested before every
// attempt; a null give_up never gives up.
int key_wait_or(bool (*give_up)());
int key_count(); // 0-32
void key_flush();
// How many waits key_wait and key_wait_or have started since the program began; a screen
// whose count moved on after its last key has drawn and waits for the next (tests).
unsigned key_waits();

// ---- waiting for a key ------------------------------------------------------------

using KeyClock = std::chrono::steady_clock;
// Sleeps until a key is waiting or the deadline, whatever comes first; a push wakes it at
// once. With asks, key_ask_look also ends it (and is taken). True when a key is waiting.
bool key_wait_until(KeyClock::time_point deadline, bool asks = false);
// Wakes the main thread's key_wait_until(..., true) without a key: another thread left it
// something to do (a web page's request). Remembered until a wait takes it.
void key_ask_look();
// What key_wait_until runs: key_signal_wait, or a test's fake clock.
extern bool (*key_waiter)(KeyClock::time_point deadline, bool asks);
// The wait itself, on the stack's signal.
bool key_signal_wait(KeyClock::time_point deadline, bool asks);
// How many key_signal_waits sleep now, released from the stack's lock (tests: a push made
// once this is seen meets a sleeping waiter).
int key_sleepers();

} // namespace input
