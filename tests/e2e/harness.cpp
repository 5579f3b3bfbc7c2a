/*
 * Runs the program under test as a child process and lets a test drive and observe it from
 * outside. The constructor makes a temporary directory, gets a display number, with or without an
 * Xvfb behind it, and builds a root directory; start() then launches the program with an
 * environment that points at both. Input goes in as X key events, as lines on a Unix socket or as
 * event records through named pipes, and results come back as screen grabs, log lines and an exit
 * status. The wait functions poll, and they also watch for the program's end so that a crash is
 * reported early. Setup failures leave a text in error_, and the destructor undoes whatever part
 * of the setup was reached.
 */
#include "harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two looks at a condition. Each look may cost a full screen grab, so this also
// limits the load that a waiting test puts on the server.
constexpr int POLL_MS = 50;
constexpr int SERVER_STOP_MS = 5000;
// Consecutive display numbers tried from the starting one, so a start at 434 covers 434 to 473.
constexpr int DISPLAY_TRIES = 40;

Display* as_display(void* p) {
    return static_cast<Display*>(p);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Measured on the steady clock, so a change of the system time can neither cut a timeout short nor
// stretch it.
int elapsed_ms(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat and not stat: a dangling symbolic link still occupies the name and must count as
    // present.
    return lstat(path.c_str(), &st) == 0;
}

// A C argument or environment vector over strings that outlive it.
std::vector<char*> c_vector(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    // execv and execve find the end of the vector by this null pointer.
    out.push_back(nullptr);
    return out;
}

// Finds a program on the test's own PATH; "" if it is not there.
std::string find_program(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The last entry has no colon after it, so its end is the length of the string and start then
    // moves one past that. For "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends
    // the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

struct SpawnSpec {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env;  // empty: the test's own environment
    std::string out_path;          // "" = /dev/null
    std::string err_path;          // "" = /dev/null
    std::string cwd;               // "" = unchanged
    bool own_group = false;        // lead a process group, so its children die with it
    int death_signal = SIGKILL;    // what the child gets if the test process dies first
};

// fork/exec with everything the child needs prepared beforehand; pid or -1.
pid_t spawn(SpawnSpec req) {
    // The vectors are built before the fork because the child of a process with several threads
    // may not allocate memory safely: another thread could have held the allocator's lock at that
    // moment. They point into req, which is taken by value and so lives until exec.
    std::vector<char*> argv = c_vector(req.argv);
    std::vector<char*> envp = c_vector(req.env);
    const char* out = req.out_path.empty() ? "/dev/null" : req.out_path.c_str();
    const char* err = req.err_path.empty() ? "/dev/null" : req.err_path.c_str();
    const char* cwd = req.cwd.empty() ? nullptr : req.cwd.c_str();
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;

    // With the group id equal to the child's pid, the parent can signal the child and its
    // descendants together through the negative pid.
    if (req.own_group) setpgid(0, 0);
    // Children must not outlive a test process that crashes or is killed.
    prctl(PR_SET_PDEATHSIG, req.death_signal);
    // The death signal is sent only for a parent that dies after prctl. If the parent was already
    // gone by then, getppid() names another process and the child has to end by itself. _exit
    // keeps the child from running the test's exit handlers or flushing its copied output buffers.
    if (getppid() != parent) _exit(127);
    int in_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Drops the descriptors copied from the test, such as its X connection and sockets. A copy
    // held open here would keep the other side from seeing the end of a connection the test has
    // closed.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (cwd && chdir(cwd) != 0) _exit(127);
    // An ignored signal stays ignored across exec, so a test process that ignores SIGPIPE would
    // otherwise pass that on.
    signal(SIGPIPE, SIG_DFL);
    if (req.env.empty())
        execv(argv[0], argv.data());
    else
        execve(argv[0], argv.data(), envp.data());
    // Reached only if exec failed. The caller already has a valid pid by then, so this failure
    // shows up as exit status 127 and not as a -1 from spawn.
    _exit(127);
}

// Waits for a child at most timeout_ms; true when it was collected (status in *status).
bool reap(pid_t pid, int timeout_ms, int* status) {
    auto start = Clock::now();
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            // A death by signal is folded into the same number as in a shell: SIGKILL (9) gives
            // 137.
            if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        if (r < 0) return true; // not our child any more
        // Tested after waitpid, so a timeout of 0 makes exactly one check without sleeping.
        // running() and start_server() use it that way.
        if (elapsed_ms(start) >= timeout_ms) return false;
        sleep_ms(10);
    }
}

// Runs a short helper (cp, rm) to completion; its exit status or -1.
int run_tool(std::vector<std::string> argv) {
    // No shell is involved: the arguments reach the tool as they are, and spaces or wildcards in a
    // path need no quoting.
    std::string path = find_program(argv[0]);
    if (path.empty()) return -1;
    argv[0] = path;
    SpawnSpec req;
    req.argv = std::move(argv);
    pid_t pid = spawn(std::move(req));
    if (pid < 0) return -1;
    int status = -1;
    if (!reap(pid, 120000, &status)) {
        kill(pid, SIGKILL);
        // The killed tool is still collected, so that it does not stay behind as a zombie.
        reap(pid, 5000, &status);
        return -1;
    }
    return status;
}

std::string lock_path(int d) {
    return "/tmp/.X" + std::to_string(d) + "-lock";
}
std::string socket_path(int d) {
    return "/tmp/.X11-unix/X" + std::to_string(d);
}

// The pid an X server wrote into its lock file, or -1.
pid_t lock_owner(int d) {
    std::ifstream f(lock_path(d));
    long pid = -1;
    // The pid is padded with blanks, which >> skips. A lock file that is missing or still empty
    // also ends here, so a caller that polls simply asks again.
    if (!(f >> pid)) return -1;
    return static_cast<pid_t>(pid);
}

// First display number to try: spread by pid so parallel tests rarely collide.
int display_base() {
    // Gives 200 to 699, and reserve_display() adds 500 to stay clear of that range. Pid 1234
    // starts at 434 for a server and at 934 for a reservation.
    return 200 + static_cast<int>(getpid() % 500);
}

// One colour component out of a pixel, widened to 8 bits the way the screen narrowed it.
uint32_t component(unsigned long pixel, unsigned long mask) {
    // Without this, __builtin_ctzl would be called with 0, for which its result is undefined.
    if (mask == 0) return 0;
    int shift = __builtin_ctzl(mask);
    int bits = __builtin_popcountl(mask);
    uint32_t v = static_cast<uint32_t>((pixel & mask) >> shift);
    if (bits >= 8) return v >> (bits - 8);
    uint32_t wide = v << (8 - bits);
    // Repeats the high bits in the low ones, so that full intensity widens to 0xFF and not to
    // 0xF8. Five bits 0x18 become 0xC0, then 0xC0 >> 5 = 6 is added, which gives 0xC6.
    for (int have = bits; have < 8; have += bits) wide |= v << (8 - bits) >> have;
    return wide & 0xFF;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

// Writes a binary PPM: a text header, then three bytes per pixel in the order red, green, blue,
// row by row from the top. The top byte of each pixel value is dropped.
bool shot_write(const Shot& s, const std::string& path) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << s.width << " " << s.height << "\n255\n";
    for (uint32_t p : s.px) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                             static_cast<char>(p)};
        f.write(rgb, 3);
    }
    return static_cast<bool>(f);
}

std::string shot_keep(const Shot& s, const std::string& name) {
    const char* dir = getenv("ORVELA_E2E_SHOTS");
    // Keeping pictures is opt-in: with the variable unset or empty, or with a grab that failed,
    // nothing is written and the empty result tells the caller there is no file to name.
    if (!dir || !*dir || s.px.empty()) return "";
    mkdir(dir, 0755); // the first test to fail makes it
    std::string path = std::string(dir) + "/" + name + ".ppm";
    return shot_write(s, path) ? path : "";
}

// Tells what grab() will return for a colour the program draws, so that a test can compare
// exactly. At depth 16 the colour is packed to 5, 6 and 5 bits and widened again by the same
// component() that grab() uses: 0xD0C020 packs to 0xD604 and comes back as 0xD6C321.
uint32_t on_screen(uint32_t colour, int depth) {
    if (depth != 16) return colour & 0xFFFFFF;
    unsigned long p =
        ((colour & 0xF80000) >> 8) | ((colour & 0xFC00) >> 5) | ((colour & 0xF8) >> 3);
    return component(p, 0xF800) << 16 | component(p, 0x07E0) << 8 | component(p, 0x001F);
}

Frame::Frame(FrameConfig cfg) : cfg_(std::move(cfg)) {
    char tmpl[] = "/tmp/orvela-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = std::string("mkdtemp: ") + strerror(errno);
        return;
    }
    // Stored as soon as the directory exists, so the destructor removes it even if a later step of
    // the setup fails.
    tmp_ = tmpl;
    root_ = tmp_ + "/root";
    if (cfg_.with_server ? !start_server() : !reserve_display()) return;
    make_root();
}

Frame::~Frame() {
    for (auto& in : inputs_) close(in.second);
    for (int fd : lircd_peers_) close(fd);
    if (lircd_fd_ >= 0) close(lircd_fd_);
    // The guard matters beyond saving a call: kill with pid 0 would signal the test's own process
    // group. running() sets program_ back to 0 once the program is collected.
    if (program_ > 0) {
        kill(-program_, SIGKILL); // its whole group: stubs and players it started
        // Covers a child that has not yet reached setpgid, when the group does not exist and the
        // kill above finds nothing.
        kill(program_, SIGKILL);
        reap(program_, SERVER_STOP_MS, nullptr);
    }
    // Must come before the server is stopped: closing talks to the server, and Xlib's default
    // reaction to a broken connection is to exit the whole process.
    if (dpy_) XCloseDisplay(as_display(dpy_));
    if (server_ > 0) {
        kill(server_, SIGTERM); // lets it remove its lock file and socket
        if (!reap(server_, SERVER_STOP_MS, nullptr)) {
            kill(server_, SIGKILL);
            reap(server_, SERVER_STOP_MS, nullptr);
            // A server that was killed cannot clean up after itself. The files are removed only
            // while the lock still carries its pid, since the number may belong to another server
            // by now.
            if (lock_owner(display_) == server_) {
                unlink(lock_path(display_).c_str());
                unlink(socket_path(display_).c_str());
            }
        }
    }
    if (display_reserved_) unlink(lock_path(display_).c_str());
    if (!tmp_.empty()) {
        if (getenv("ORVELA_E2E_KEEP"))
            fprintf(stderr, "e2e: kept %s\n", tmp_.c_str());
        else
            run_tool({"rm", "-rf", tmp_});
    }
}

bool Frame::start_server() {
    std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
        error_ = "Xvfb is not installed";
        return false;
    }
    std::string screen = std::to_string(cfg_.width) + "x" + std::to_string(cfg_.height) + "x" +
                         std::to_string(cfg_.depth);
    int d = display_base();
    for (int tries = 0; tries < DISPLAY_TRIES; ++tries, ++d) {
        // A number counts as taken if either trace of a server is there. Stale files of a dead
        // server are skipped too and left alone.
        if (exists(lock_path(d)) || exists(socket_path(d))) continue;
        SpawnSpec req;
        req.argv = {xvfb, ":" + std::to_string(d), "-screen", "0", screen, "-nolisten", "tcp",
                    "-ac"};
        req.err_path = tmp_ + "/xvfb.log";
        // SIGKILL, the default of SpawnSpec, would leave the lock and socket behind and make that
        // number unusable for later runs.
        req.death_signal = SIGTERM; // a server that is told to end removes its lock file
        pid_t pid = spawn(std::move(req));
        if (pid < 0) {
            error_ = std::string("fork: ") + strerror(errno);
            return false;
        }
        std::string name = ":" + std::to_string(d);
        auto start = Clock::now();
        bool lost_race = false;
        // Three things can end this loop: the child exits, a connection is made to the server
        // whose lock file holds the child's pid, or the deadline passes. A successful connection
        // alone proves nothing, because another server may have taken the same number in the
        // meantime.
        while (!dpy_) {
            if (reap(pid, 0, nullptr)) { // another server took the number first
                lost_race = true;
                break;
            }
            Display* x = XOpenDisplay(name.c_str());
            if (x) {
                if (lock_owner(d) == pid) {
                    dpy_ = x;
                    break;
                }
                XCloseDisplay(x); // someone else's server answered
            }
            if (elapsed_ms(start) > DEADLINE_MS) {
                kill(pid, SIGKILL);
                reap(pid, SERVER_STOP_MS, nullptr);
                error_ = "Xvfb " + name +
                         " did not accept connections: " + read_file(tmp_ + "/xvfb.log");
                return false;
            }
            sleep_ms(POLL_MS);
        }
        if (lost_race) continue;
        server_ = pid;
        display_ = d;
        return true;
    }
    error_ = "no free display number for Xvfb";
    return false;
}

bool Frame::reserve_display() {
    // Holding the lock file keeps any server off this number while the test runs, so
    // DISPLAY reliably names a display that nothing serves.
    int d = display_base() + 500;
    for (int tries = 0; tries < DISPLAY_TRIES; ++tries, ++d) {
        if (exists(socket_path(d))) continue;
        // O_EXCL makes the test and the creation one step, so of two processes that reach for the
        // same number only one gets it.
        int fd = open(lock_path(d).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0) continue;
        char line[16];
        // The usual form of an X lock file: the pid right-aligned in ten columns and a newline, 11
        // bytes in all. A server that finds the lock looks whether this pid is alive before it
        // treats the lock as stale, so the test's own pid is used.
        int n = snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
        if (write(fd, line, static_cast<size_t>(n)) != n) { /* an empty lock still locks */
        }
        close(fd);
        if (exists(socket_path(d))) { // a server came up in between
            unlink(lock_path(d).c_str());
            continue;
        }
        display_ = d;
        display_reserved_ = true;
        return true;
    }
    error_ = "no free display number to reserve";
    return false;
}

bool Frame::make_root() {
    if (mkdir(root_.c_str(), 0755) != 0) {
        error_ = "mkdir " + root_ + ": " + strerror(errno);
        return false;
    }
    // Without the image the program gets a nearly bare root: only the log directory is made.
    if (!cfg_.with_image) return run_tool({"mkdir", "-p", root_ + "/var/log"}) == 0;
    std::string image = std::string(ORVELA_SOURCE_DIR) + "/sim/image";
    if (!exists(image)) {
        error_ = "the frame image " + image + " is missing";
        return false;
    }
    // The "/." copies the contents of the image, hidden files included, into the existing root_
    // and not a directory named image below it. -a keeps links and modes.
    if (run_tool({"cp", "-a", image + "/.", root_}) != 0) {
        error_ = "copying " + image + " failed";
        return false;
    }
    if (run_tool({"mkdir", "-p", root_ + "/var/log", root_ + "/tmp"}) != 0) {
        error_ = "mkdir -p var/log failed";
        return false;
    }
    return true;
}

std::string Frame::host(std::string_view frame_path) const {
    return root_ + std::string(frame_path);
}

bool Frame::add_file(std::string_view frame_path, std::string_view body, mode_t mode) {
    std::string path = host(frame_path);
    // The parent directories are made on the way, so adding an empty file is also a way to prepare
    // a place that an outside tool will write to, as the picture format test does.
    std::string dir = path.substr(0, path.rfind('/'));
    if (run_tool({"mkdir", "-p", dir}) != 0) return false;
    unlink(path.c_str()); // replace, never write through a link of the image
    {
        // The stream lives in its own block, so the file is flushed and closed before its mode
        // changes.
        std::ofstream f(path, std::ios::binary);
        f << body;
        if (!f) return false;
    }
    // Set explicitly because the mode of a newly created file is narrowed by the umask.
    return chmod(path.c_str(), mode) == 0;
}

// Reads the whole log afresh on each call, and a log that does not exist yet gives an empty list.
// A last line without its newline is returned as well, so a caller may see a line that is still
// being written.
std::vector<std::string> Frame::commands() const {
    std::vector<std::string> lines;
    std::ifstream f(host("/var/log/commands.log"));
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
}

bool Frame::start() {
    std::string binary = ORVELA_BINARY;
    // This list replaces the environment of the test completely. A variable the program needs must
    // be named here or in the list of names passed on below.
    std::vector<std::string> env = {
        "ORVELA_ROOT=" + root_,
        "ORVELA_SIM=" + cfg_.sim,
        "ORVELA_VIDEO=x11",
        "DISPLAY=:" + std::to_string(display_),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "ORVELA_SIM_PLAYERS=stub", // the image's silent stand-ins, even where real players exist
    };
    if (cfg_.simlircd)
        env.push_back(std::string("ORVELA_SIMLIRCD=") + ORVELA_TOOLS_DIR + "/simlircd/simlircd");
    // The sanitizer settings of the test run carry over to the program under test, and so
    // does its time zone: a test can then tell the dates the frame prints.
    for (const char* name :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ", "ORVELA_WEB_PORT"})
        if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    SpawnSpec req;
    req.argv = {binary};
    req.env = std::move(env);
    req.out_path = tmp_ + "/orvela.stdout";
    req.err_path = tmp_ + "/orvela.stderr";
    req.cwd = tmp_;
    req.own_group = true;
    // Returns as soon as the child is forked. A binary that cannot be executed is noticed later,
    // as exit status 127 from running() or wait_exit().
    pid_t pid = spawn(std::move(req));
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        return false;
    }
    program_ = pid;
    return true;
}

// More than a query: the first call after the program's end collects it, stores its status for
// wait_exit() and the error texts, and kills what is left of its group. Clearing program_ keeps
// later calls from signalling a pid that the system may have given to another process.
bool Frame::running() {
    if (program_ <= 0) return false;
    int status = -1;
    if (!reap(program_, 0, &status)) return true;
    program_status_ = status;
    kill(-program_, SIGKILL); // children it left behind
    program_ = 0;
    return false;
}

// Returns the exit status, 128 plus the signal number for a program that was killed, or -1 if it
// still runs at the timeout.
int Frame::wait_exit(int timeout_ms) {
    auto start = Clock::now();
    while (running()) {
        if (elapsed_ms(start) >= timeout_ms) return -1;
        sleep_ms(10);
    }
    return program_status_;
}

std::string Frame::program_stderr() const {
    return read_file(tmp_ + "/orvela.stderr");
}

unsigned Frame::keycode(Button b) {
    KeySym sym = XK_space;
    switch (b) {
    case Button::UP:
        sym = XK_Up;
        break;
    case Button::DOWN:
        sym = XK_Down;
        break;
    case Button::LEFT:
        sym = XK_Left;
        break;
    case Button::RIGHT:
        sym = XK_Right;
        break;
    case Button::SELECT:
        sym = XK_Return;
        break;
    case Button::PAUSE:
        sym = XK_space;
        break;
    case Button::TILT:
        sym = XK_t;
        break;
    }
    // Asks the server for the key, since codes depend on its keyboard map. The result is 0 if no
    // key carries the symbol.
    return XKeysymToKeycode(as_display(dpy_), sym);
}

void Frame::key_down(Button b) {
    if (!dpy_) return;
    XTestFakeKeyEvent(as_display(dpy_), keycode(b), True, CurrentTime);
    // Sends the request and waits until the server has handled it, so that the hold time in
    // press() starts with the real key press and not with a buffered one.
    XSync(as_display(dpy_), False);
}

void Frame::key_up(Button b) {
    if (!dpy_) return;
    XTestFakeKeyEvent(as_display(dpy_), keycode(b), False, CurrentTime);
    XSync(as_display(dpy_), False);
}

void Frame::press(Button b, int hold_ms) {
    key_down(b);
    sleep_ms(hold_ms);
    key_up(b);
}

// Holds the key for as long as the reaction takes, where press() holds it for a fixed time. The
// key is released on a timeout too, so a failed wait does not leave it down for the next step.
bool Frame::press_until(Button b, const std::function<bool(const Shot&)>& cond, Shot* last,
                        int timeout_ms) {
    key_down(b);
    const bool seen = wait_screen(cond, last, timeout_ms);
    key_up(b);
    return seen;
}

bool Frame::press_until(Button b, const std::function<bool()>& cond, int timeout_ms) {
    key_down(b);
    const bool seen = wait_until(cond, timeout_ms);
    key_up(b);
    return seen;
}

bool Frame::lircd_listen() {
    std::string path = host("/dev/lircd");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A Unix socket address has a small fixed buffer, 108 bytes on Linux. With >= there is always
    // room for the terminating zero that the memcpy below copies along.
    if (path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (run_tool({"mkdir", "-p", host("/dev")}) != 0) return false;
    // bind fails if the name already exists, even when nobody listens on it.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    lircd_fd_ = fd;
    return true;
}

int Frame::lircd_clients() {
    if (lircd_fd_ < 0) return 0;
    // The listening socket is non-blocking, so accept4 fails at once when nobody is waiting, and
    // that ends the loop. Clients that have hung up still count until remote_send() fails to reach
    // them.
    for (;;) {
        int c = accept4(lircd_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        lircd_peers_.push_back(c);
    }
    return static_cast<int>(lircd_peers_.size());
}

bool Frame::input_plug(std::string_view node) {
    std::string dir = host("/dev/input");
    run_tool({"mkdir", "-p", dir});
    std::string path = dir + "/" + std::string(node);
    // Fails if the node exists, so the same name can be plugged again only after input_unplug().
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    // Read and write: the test's end stays open whether or not the program reads yet.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    inputs_.emplace_back(std::string(node), fd);
    return true;
}

int Frame::input_fd(std::string_view node) const {
    for (const auto& in : inputs_)
        if (in.first == node) return in.second;
    // write_records() turns this -1 into a plain false, so input for a node that is not plugged in
    // fails without a system call.
    return -1;
}

namespace {

input_event record(uint16_t type, uint16_t code, int32_t value) {
    input_event ev{};
    timeval now;
    gettimeofday(&now, nullptr);
    // These field names are macros of the kernel header, which hide that the time is stored
    // differently where time_t is wider than the kernel's long.
    ev.input_event_sec = now.tv_sec;
    ev.input_event_usec = now.tv_usec;
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return ev;
}

bool write_records(int fd, const std::vector<input_event>& evs) {
    size_t len = evs.size() * sizeof(input_event);
    // One write for the whole group: up to PIPE_BUF bytes a pipe takes all or nothing, so a reader
    // does not meet half a record. Four records are 96 bytes on a 64-bit system. A full pipe gives
    // false and does not block.
    return fd >= 0 && write(fd, evs.data(), len) == static_cast<ssize_t>(len);
}

} // namespace

bool Frame::input_key(std::string_view node, int code, int value) {
    // The value follows the kernel's convention: 1 is down, 0 is up, 2 is auto-repeat. The
    // SYN_REPORT after it marks the event as complete.
    return write_records(input_fd(node), {record(EV_KEY, static_cast<uint16_t>(code), value),
                                          record(EV_SYN, SYN_REPORT, 0)});
}

bool Frame::input_tap(std::string_view node, int code) {
    return input_tap_fd(input_fd(node), code);
}

bool input_tap_fd(int fd, int code) {
    auto c = static_cast<uint16_t>(code);
    // Down and up each get a SYN_REPORT of their own, so they arrive as two separate changes.
    return write_records(fd, {record(EV_KEY, c, 1), record(EV_SYN, SYN_REPORT, 0),
                              record(EV_KEY, c, 0), record(EV_SYN, SYN_REPORT, 0)});
}

bool input_key_fd(int fd, int code, int value) {
    return write_records(
        fd, {record(EV_KEY, static_cast<uint16_t>(code), value), record(EV_SYN, SYN_REPORT, 0)});
}

void Frame::input_unplug(std::string_view node) {
    // The name goes first and the descriptor second, so a program that reads the end of the pipe
    // and looks again no longer finds the node.
    unlink((host("/dev/input") + "/" + std::string(node)).c_str());
    for (auto it = inputs_.begin(); it != inputs_.end(); ++it)
        if (it->first == node) {
            close(it->second);
            inputs_.erase(it);
            return;
        }
}

int Frame::remote_press(std::string_view button, int repeat) {
    char line[160];
    // A line as lircd broadcasts it: code, repeat count in hexadecimal, button, remote. Button
    // "KEY_UP" with repeat 10 gives "0000000000000001 0a KEY_UP frame".
    int n = snprintf(line, sizeof line, "0000000000000001 %02x %.*s frame\n", repeat,
                     static_cast<int>(button.size()), button.data());
    // snprintf returns the length it would have needed, so a cut line is recognised here and not
    // sent. The result 0 then reads as "no client reached".
    if (n <= 0 || n >= static_cast<int>(sizeof line)) return 0;
    return remote_send(std::string_view(line, static_cast<size_t>(n)));
}

int Frame::remote_send(std::string_view bytes) {
    // Takes in clients that have connected since the last call; otherwise they would miss this
    // message.
    lircd_clients();
    int reached = 0;
    for (auto it = lircd_peers_.begin(); it != lircd_peers_.end();) {
        // MSG_NOSIGNAL turns a closed connection into an error result; without it SIGPIPE would
        // end the test process.
        if (send(*it, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size())) {
            ++reached;
            ++it;
        } else { // that client has gone
            close(*it);
            it = lircd_peers_.erase(it);
        }
    }
    return reached;
}

// Lets a test wait until its remote lines have been taken from the socket, which does not yet mean
// they were acted on. With no client connected it is true at once, so check lircd_clients() first.
bool Frame::lircd_read_all() {
    lircd_clients();
    for (int fd : lircd_peers_) {
        int unread = 0; // of a Unix stream socket: what the peer has not read yet
        if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread > 0) return false;
    }
    return true;
}

void Frame::lircd_stop() {
    for (int fd : lircd_peers_) close(fd);
    lircd_peers_.clear();
    if (lircd_fd_ >= 0) close(lircd_fd_);
    // Marks the listener as closed, so the destructor does not close the number again, and lets
    // lircd_listen() start anew.
    lircd_fd_ = -1;
    unlink(host("/dev/lircd").c_str());
}

// Returns the whole screen as 0xRRGGBB values, row by row, with pixel (x, y) at y * width + x.
// Without a display or an image the shot has no pixels, which the screen waits treat as "condition
// not met".
Shot Frame::grab() {
    Shot shot;
    if (!dpy_) return shot;
    Display* d = as_display(dpy_);
    int s = DefaultScreen(d);
    int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
    XImage* img = XGetImage(d, RootWindow(d, s), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return shot;
    shot.width = w;
    shot.height = h;
    shot.px.resize(static_cast<size_t>(w) * h);
    auto colour = [&](unsigned long p) {
        return component(p, img->red_mask) << 16 | component(p, img->green_mask) << 8 |
               component(p, img->blue_mask);
    };
    // Tests grab the screen every few milliseconds while they wait: the two layouts of
    // the depths under test are read straight from the image, without a call per pixel.
    const bool native =
        img->byte_order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst);
    // The masks are compared too, because only this exact layout already has the bits where a Shot
    // wants them. Rows are copied one by one since bytes_per_line may include padding.
    if (native && img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
        img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
        for (int y = 0; y < h; ++y) {
            const char* row = img->data + static_cast<size_t>(y) * img->bytes_per_line;
            uint32_t* out = &shot.px[static_cast<size_t>(y) * w];
            memcpy(out, row, static_cast<size_t>(w) * 4);
            // The fourth byte carries no colour and its content is not defined, so it is cleared
            // to keep comparisons exact.
            for (int x = 0; x < w; ++x) out[x] &= 0xFFFFFF;
        }
    } else if (native && img->bits_per_pixel == 16) {
        // Converts each of the 65536 possible pixel values once and then only looks them up. The
        // table outlives the call and serves other Frames too; it is rebuilt when the masks
        // differ. Being shared, it must not be used by two threads at once.
        static std::vector<uint32_t> table;
        static unsigned long table_masks[3] = {};
        const unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
        if (table.empty() || !std::equal(masks, masks + 3, table_masks)) {
            table.resize(65536);
            for (unsigned long p = 0; p < table.size(); ++p) table[p] = colour(p);
            std::copy(masks, masks + 3, table_masks);
        }
        for (int y = 0; y < h; ++y) {
            const char* row = img->data + static_cast<size_t>(y) * img->bytes_per_line;
            for (int x = 0; x < w; ++x) {
                uint16_t p;
                // memcpy reads the two bytes without assuming that the char buffer is aligned or
                // may be accessed as another type.
                memcpy(&p, row + 2 * x, 2);
                shot.px[static_cast<size_t>(y) * w + x] = table[p];
            }
        }
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                shot.px[static_cast<size_t>(y) * w + x] = colour(XGetPixel(img, x, y));
    }
    XDestroyImage(img);
    return shot;
}

uint32_t Frame::pixel(int x, int y) {
    if (!dpy_) return 0;
    Display* d = as_display(dpy_);
    // The point must lie on the screen: the server answers a request outside it with an error, and
    // Xlib's default handler then ends the process.
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    // A failed grab gives 0, the same value as a black pixel.
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    uint32_t c = component(p, img->red_mask) << 16 | component(p, img->green_mask) << 8 |
                 component(p, img->blue_mask);
    XDestroyImage(img);
    return c;
}

bool Frame::wait_until(const std::function<bool()>& cond, int timeout_ms) {
    auto start = Clock::now();
    for (;;) {
        // Checked before the clock, so the condition gets at least one try even with a timeout of
        // 0.
        if (cond()) return true;
        if (program_ > 0 && !running()) {
            error_ = "the program ended with status " + std::to_string(program_status_) +
                     "; its standard error: " + program_stderr();
            // The program may have met the condition just before it ended, after the check above.
            // Now that nothing changes any more, one last look decides.
            return cond();
        }
        if (elapsed_ms(start) >= timeout_ms) return false;
        sleep_ms(POLL_MS);
    }
}

// last must not be null. It receives every grab, so after a timeout it holds the final screen and
// the test can say what was shown instead.
bool Frame::wait_screen(const std::function<bool(const Shot&)>& cond, Shot* last, int timeout_ms) {
    return wait_until(
        [&] {
            *last = grab();
            return !last->px.empty() && cond(*last);
        },
        timeout_ms);
}

// The opposite of wait_until(): the condition must be true at once and at every look until the
// window has passed. It is sampled about every POLL_MS, and the program's end counts as a failure
// even if the condition still holds.
bool Frame::holds_for(const std::function<bool()>& cond, int window_ms) {
    auto start = Clock::now();
    for (;;) {
        if (!cond()) return false;
        if (program_ > 0 && !running()) {
            error_ = "the program ended with status " + std::to_string(program_status_) +
                     "; its standard error: " + program_stderr();
            return false;
        }
        if (elapsed_ms(start) >= window_ms) return true;
        sleep_ms(POLL_MS);
    }
}

bool Frame::screen_holds_for(const std::function<bool(const Shot&)>& cond, Shot* last,
                             int window_ms) {
    return holds_for(
        [&] {
            *last = grab();
            return !last->px.empty() && cond(*last);
        },
        window_ms);
}

// Compares whole lines and searches the log from its beginning, so a line left by an earlier
// action satisfies it immediately. To wait for a repeat, count the matches in commands() instead.
bool Frame::wait_command(std::string_view line, int timeout_ms) {
    return wait_until(
        [&] {
            for (const auto& l : commands())
                if (l == line) return true;
            return false;
        },
        timeout_ms);
}

} // namespace e2e
