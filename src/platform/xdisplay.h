// A private X connection for threads that move the pointer or synchronise with the
// server. Each thread that needs X keeps its own connection.
#pragma once

namespace platform {

struct XConn; // opaque: the Display lives in platform/

// Opens the default display (DISPLAY); nullptr when there is none.
XConn* x_connect();
// Moves the pointer by (dx, dy) relative to where it is.
void x_pointer_move(XConn* c, int dx, int dy);
void x_flush(XConn* c);
void x_sync(XConn* c); // XSync without discarding events
// Opens a connection, synchronises discarding pending events, closes it (after a
// browser window went away). Nothing when there is no server.
void x_sync_discard();

} // namespace platform
