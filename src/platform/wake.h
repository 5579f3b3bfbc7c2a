// Waiting on a socket and being woken: a thread that owns a network connection sleeps in
// one call until its socket has something, another thread wakes it, or a time passes, so
// a quiet frame costs nothing while it waits.
#pragma once

namespace platform {

// ---- records ---------------------------------------------------------------

enum WaitSeen : int { WAIT_READ = 1, WAIT_WRITE = 2, WAIT_WOKEN = 4 };

// ---- operations --------------------------------------------------------------

// A descriptor other threads wake the waiter through (close-on-exec); -1 on failure.
int wake_open();
// Wakes whoever waits on fd, now or at its next wait. Safe from any thread.
void wake_signal(int fd);
// Waits at most timeout_ms (-1: no limit) for sock (-1: none) to be readable, or writable
// when want_write, or for wake to be signalled (a signal is taken back here). The
// WaitSeen bits of what happened, 0 when the time passed, -1 on an error.
int wait_socket(int sock, bool want_write, int wake, int timeout_ms);

} // namespace platform
