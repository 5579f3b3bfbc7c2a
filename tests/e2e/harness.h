// End-to-end harness: one frame under test, seen from outside.
//
// A Frame owns an Xvfb server of the size and depth under test, a fresh frame root in
// /tmp holding a copy of sim/image, and the orvela program started on both. The test
// presses buttons with XTEST, reads the screen back with XGetImage, and reads the
// commands the frame image's stubs logged. Everything is torn down in the destructor,
// whatever the test did, and children die with the test process if it crashes.
//
// Deadlines are generous and only bound a wait: nothing here measures how fast the
// program is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

// ---- records ---------------------------------------------------------------

// How long a wait may take before the test gives up on it: long enough for a sanitizer
// build on a machine whose every processor runs another frame, so that only a frame that
// never gets there fails.
constexpr int DEADLINE_MS = 60000;

// The keys of the simulated keypad: arrows, Return = select, space = pause, t = tilt.
enum class Button { UP, DOWN, LEFT, RIGHT, SELECT, PAUSE, TILT };

struct FrameConfig {
    int width = 1024;
    int height = 768;
    int depth = 24;
    std::string sim = "keypad"; // ORVELA_SIM: "keypad" or "remote[:VARIANT]"
    bool with_server = true;    // false: DISPLAY names a display where no server runs
    bool with_image = true;     // false: an empty root, for tests of the harness itself
    bool simlircd = false;      // remote mode: the image's lircd bridges the X keyboard
};

// A screenshot of the root window, every pixel as 0xRRGGBB.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// ---- operations --------------------------------------------------------------

// Writes a screenshot as a binary PPM; false on failure.
bool shot_write(const Shot& s, const std::string& path);
// Where a failing test leaves its screenshot: $ORVELA_E2E_SHOTS/NAME.ppm when that is
// set (nothing otherwise); returns the path written or "".
std::string shot_keep(const Shot& s, const std::string& name);
// A key's press and release, each with its report, written to an input device's node as
// the kernel delivers them (a FIFO standing for the device); false when the write failed.
bool input_tap_fd(int fd, int code);
// One key event (value 1 down, 0 up) and its report, on a device the test holds open.
bool input_key_fd(int fd, int code, int value);

// The colour that 0xRRGGBB reads back as after a round trip through a screen of this
// depth (RGB565 at 16, unchanged otherwise).
uint32_t on_screen(uint32_t colour, int depth);

class Frame {
  public:
    // Starts the server (unless cfg.with_server is false) and lays out the root.
    explicit Frame(FrameConfig cfg);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // False when the server or the root could not be set up; error() says why.
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const FrameConfig& config() const { return cfg_; }
    int display() const { return display_; }
    pid_t server_pid() const { return server_; }
    const std::string& dir() const { return tmp_; } // holds root/ and the logs

    // ---- the frame root
    // Host path of a frame path ("/var/log/commands.log" -> ROOT/var/log/commands.log).
    std::string host(std::string_view frame_path) const;
    // Writes a file of the root (parents made as needed); false on failure.
    bool add_file(std::string_view frame_path, std::string_view body, mode_t mode = 0644);
    // Lines of ROOT/var/log/commands.log, as the stubs wrote them (empty if none yet).
    std::vector<std::string> commands() const;

    // ---- the program
    // Starts orvela on the root and the display; false if it could not be started.
    bool start();
    // True while the program runs.
    bool running();
    // The program's process id while it runs (0 before the start and after its end).
    pid_t program_pid() const { return program_; }
    // Waits at most timeout_ms for the program to end; its exit status, 128 + the signal
    // that ended it, or -1 if it still runs.
    int wait_exit(int timeout_ms);
    // What the program wrote to its standard error.
    std::string program_stderr() const;

    // ---- buttons (keypad mode)
    void key_down(Button b);
    void key_up(Button b);
    // Presses, holds for hold_ms, releases. Only for a press whose effect cannot be seen:
    // a press can be missed by a keypad poll that comes late, so where the press has an
    // effect, press_until holds it until the screen shows it.
    void press(Button b, int hold_ms = 200);
    // Presses and holds the button until a screenshot satisfies cond (the frame took the
    // press: a button gives one key per press however long it is held), then releases it.
    // The last screenshot is left in *last. False if cond never held.
    bool press_until(Button b, const std::function<bool(const Shot&)>& cond, Shot* last,
                     int timeout_ms = DEADLINE_MS);
    // The same for an effect outside the screen (a file, a logged command).
    bool press_until(Button b, const std::function<bool()>& cond, int timeout_ms = DEADLINE_MS);

    // ---- the remote (remote mode): the test plays lircd on ROOT/dev/lircd (without
    // cfg.simlircd the image's lircd has no helper and leaves the socket alone)
    // Listens on the socket (replacing whatever is there); false on failure.
    bool lircd_listen();
    // Accepts waiting connections; the number of clients connected.
    int lircd_clients();
    // Sends one button report, "0000000000000001 RR NAME frame\n" with the repeat count
    // RR in hexadecimal, to every client; the number of clients it reached.
    int remote_press(std::string_view button, int repeat = 0);
    // Sends raw bytes to every client (several reports, or part of one); clients reached.
    int remote_send(std::string_view bytes);
    // True once every client has read all that was sent to it.
    bool lircd_read_all();
    // The daemon goes away: the socket closes on every client and disappears.
    void lircd_stop();

    // ---- input devices: a FIFO at ROOT/dev/input/NODE stands for a keyboard-like device,
    // written with input_event records as the kernel delivers them
    // Makes the node (and its folder) and keeps it open; false on failure.
    bool input_plug(std::string_view node);
    // One key record (value 1 pressed, 0 released, 2 auto-repeat) and its report; false
    // when the write failed.
    bool input_key(std::string_view node, int code, int value);
    // Press and release in one write: a tap shorter than anything the program polls at.
    bool input_tap(std::string_view node, int code);
    // The node disappears, as a device pulled out.
    void input_unplug(std::string_view node);

    // ---- the screen
    Shot grab();
    uint32_t pixel(int x, int y);

    // ---- waiting
    // Polls cond every 50 ms until it holds (true) or the deadline passes (false). Gives
    // up early, noting why in error(), if a started program has ended.
    bool wait_until(const std::function<bool()>& cond, int timeout_ms = DEADLINE_MS);
    // Polls screenshots until one satisfies cond; the last one taken is left in *last.
    bool wait_screen(const std::function<bool(const Shot&)>& cond, Shot* last,
                     int timeout_ms = DEADLINE_MS);
    // Waits until commands.log holds this exact line.
    bool wait_command(std::string_view line, int timeout_ms = DEADLINE_MS);
    // For what the frame must not do: polls cond every 50 ms for window_ms and is false
    // as soon as it fails (or the program ends). A slower frame can only make the window
    // hold, so load never fails it; it watches for a fault rather than waiting for one.
    bool holds_for(const std::function<bool()>& cond, int window_ms);
    // holds_for on screenshots; the first one that fails cond (or the last) is in *last.
    bool screen_holds_for(const std::function<bool(const Shot&)>& cond, Shot* last, int window_ms);

  private:
    bool start_server();
    bool make_root();
    bool reserve_display();
    unsigned keycode(Button b);

    FrameConfig cfg_;
    std::string error_;
    std::string tmp_;  // the test's own directory: root/, logs
    std::string root_; // tmp_ + "/root"
    int display_ = -1;
    bool display_reserved_ = false; // we hold the lock file of display_ (no server)
    pid_t server_ = 0;
    pid_t program_ = 0;
    int program_status_ = -1;
    void* dpy_ = nullptr; // Display*, kept opaque so tests need no X headers
    int lircd_fd_ = -1;
    std::vector<int> lircd_peers_;
    std::vector<std::pair<std::string, int>> inputs_; // node, descriptor
    int input_fd(std::string_view node) const;
};

} // namespace e2e
