// The frame in a browser: a web page and a JSON API on the local network, on while the
// setting WEBADMIN is 1.
//
// The server runs on libmicrohttpd's own threads, one per connection, never on the
// player's. What only the main thread may do (change and save the settings, choose a
// slideshow, draw a code on the screen) is handed to it through one mailbox that the
// main thread empties whenever it polls (web_main_poll, called from the player's hold, the
// menus' waits and the main loop's idle wait); the web thread waits for the answer, a
// bounded time. Keys go through the key stack, files through the resolver beneath the
// data directory. Who may do anything is decided by the share's password (user ov's
// system password), checked against its shadow entry; until one is set the page offers
// only to set one, proven by a code the frame shows on its own screen once someone at the
// frame pressed its select button.
//
// Rooms: web sits above browser and below boot; it includes the rooms below it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace web {

// ---- records ---------------------------------------------------------------

constexpr int WEB_PORT_DEFAULT = 80; // the frame's own image; a profile names another

// Bounds on what one client may send or hold.
struct WebLimits {
    unsigned connections = 64; // at once, all clients together
    unsigned per_address = 8;  // at once from one address
    unsigned timeout_s = 30;   // a connection idle this long is closed
    unsigned header_s = 10;    // a request's line and headers arrive within this
    unsigned body_s = 10;      // a body arrives body_step bytes (or whole) within this
    size_t body_step = 1024;
    size_t header_bytes = 16 * 1024;  // request line and headers of one request
    size_t memory_bytes = 32 * 1024;  // a connection's buffers (headers, then body reads)
    size_t form_bytes = 256 * 1024;   // a form's body (a script's text at most)
    int64_t upload_bytes = 4LL << 30; // one uploaded file
    int64_t keep_free = 16LL << 20;   // an upload leaves at least this free on the disk
    bool loopback_only = false;       // tests: listen on 127.0.0.1 alone
};

// While the server listens, this frame file holds its port ("PORT\n"); gone once it stops.
constexpr const char* WEB_PORT_FILE = "/var/run/orvela-web.port";

// ---- the server --------------------------------------------------------------

// The port of ORVELA_WEB_PORT (1-65535), else WEB_PORT_DEFAULT.
int web_port_configured();
// Starts listening on port (0: any free port) with the given bounds; 0, or -1 when the
// port cannot be had. A running server is stopped first. Once listening it says
// "web: listening on http://ADDRESS:PORT/" on standard error and writes WEB_PORT_FILE.
// More connections than limits.connections are taken in: each newcomer beyond it ends the
// connection that has waited longest for its headers, so that clients who trickle cannot
// shut everyone else out.
int web_start(int port, const WebLimits& limits = WebLimits{});
// Stops listening and ends every connection; requests waiting on the main thread are
// answered as refused first.
void web_stop();
// The port listened on, or 0 while stopped.
int web_port();
// Starts or stops the server so that it runs exactly while on is non-zero (at the
// configured port). A port that cannot be had is said once on standard error, with the
// reason, and tried again after 1 s, 2 s, 4 s ... up to a minute apart. Main thread.
void web_follow(bool on);

// ---- the main thread's side --------------------------------------------------------

// Everything the web asked of the main thread: the settings flag followed, one waiting
// request carried out, the status the pages show brought up to date, the pairing code
// drawn or taken away. Cheap when there is nothing to do. Non-zero when it set
// restart_requested (another slideshow was chosen).
int32_t web_main_poll();
// For frame::hooks.button_taken (the input thread): while the frame asks whether to show a
// web code, a press of select shows it and goes no further.
bool web_button_taken(char key);

} // namespace web
