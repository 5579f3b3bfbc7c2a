// simlircd: the simulator's infrared daemon.
//
// A frame with the remote hears its buttons through lircd, which writes one report line
// per button event to every client of /dev/lircd:
//     "0000000000000005 00 s_select simulator\n"
// (key code, repeat count in hexadecimal, button name, remote name). The simulator has no
// receiver, so this daemon takes the X keyboard of DISPLAY instead: Up, Down, Left, Right,
// Return, space and 3 become the buttons w_up, x_down, a_left, d_right, s_select, 1_pause
// and 3_aux. The keys are grabbed on the root window so a player's window never swallows
// them, and detectable auto-repeat makes a held key one press; while it is held the
// daemon repeats its report every REPEAT_MS with the count going up, as a remote does.
//
// It serves ROOT/dev/lircd, ROOT being ORVELA_ROOT of its environment. Like lircd it goes
// into the background once the socket listens (unless given --nodaemon), writes its pid
// to ROOT/var/run/lircd.pid, and ends on SIGTERM, SIGINT, SIGQUIT or SIGHUP or when the X server
// goes away. When a daemon already answers on the socket it leaves that one alone and exits at
// once.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int REPEAT_MS = 110;
constexpr int MAX_CLIENTS = 16;
constexpr const char* REMOTE_NAME = "simulator";

struct Button {
    KeySym sym;
    unsigned code;    // the remote's key code
    const char* name; // begins with the frame's key code
};
constexpr Button BUTTONS[] = {
    // key          code  button
    {XK_Up, 0x01, "w_up"},       {XK_Down, 0x02, "x_down"},     {XK_Left, 0x03, "a_left"},
    {XK_Right, 0x04, "d_right"}, {XK_Return, 0x05, "s_select"}, {XK_KP_Enter, 0x05, "s_select"},
    {XK_space, 0x06, "1_pause"}, {XK_3, 0x07, "3_aux"},
};
constexpr int BUTTON_COUNT = sizeof BUTTONS / sizeof BUTTONS[0];

char g_socket[sizeof(sockaddr_un::sun_path)];
char g_pidfile[4096];
volatile sig_atomic_t g_stop = 0;

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void cleanup() {
    unlink(g_socket);
    if (g_pidfile[0]) unlink(g_pidfile);
}

void on_signal(int) {
    g_stop = 1;
}

int on_x_error(Display*, XErrorEvent* e) {
    // A key another client grabbed already is not fatal: the others still work.
    fprintf(stderr, "simlircd: X error %d\n", e->error_code);
    return 0;
}

int on_x_io_error(Display*) {
    cleanup(); // the X server is gone: the simulator has ended
    _exit(0);
}

void mkdirs(const char* path) {
    char p[4096];
    snprintf(p, sizeof p, "%s", path);
    for (char* s = p + 1; *s; ++s) {
        if (*s != '/') continue;
        *s = 0;
        mkdir(p, 0755);
        *s = '/';
    }
    mkdir(p, 0755);
}

int socket_to(const char* path, sockaddr_un* addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path, strlen(path) + 1);
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool already_served(const char* path) {
    sockaddr_un addr;
    int s = socket_to(path, &addr);
    if (s < 0) return false;
    bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return up;
}

int listen_on(const char* path) {
    sockaddr_un addr;
    int s = socket_to(path, &addr);
    if (s < 0) return -1;
    unlink(path); // a socket left by an earlier run
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path, 0666) != 0 ||
        listen(s, MAX_CLIENTS) != 0) {
        close(s);
        return -1;
    }
    return s;
}

struct Daemon {
    int listen_fd = -1;
    int clients[MAX_CLIENTS];
    int client_count = 0;
    Display* dpy = nullptr;
    KeyCode keycodes[BUTTON_COUNT] = {};
    int held = -1;       // index into BUTTONS of the key held now, or -1
    unsigned count = 0;  // repeat count of the held key
    int64_t next_ms = 0; // when its next repeat is due
};

void drop_client(Daemon* d, int i) {
    close(d->clients[i]);
    d->clients[i] = d->clients[--d->client_count];
}

// Writes one report to every client; a client that cannot take it whole is dropped (it
// reconnects, as it would after a daemon restart).
void broadcast(Daemon* d) {
    const Button& b = BUTTONS[d->held];
    char line[128];
    int n =
        snprintf(line, sizeof line, "%016x %02x %s %s\n", b.code, d->count, b.name, REMOTE_NAME);
    for (int i = d->client_count - 1; i >= 0; --i) {
        ssize_t w = send(d->clients[i], line, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w != n) drop_client(d, i);
    }
}

int button_of(const Daemon* d, unsigned keycode) {
    for (int i = 0; i < BUTTON_COUNT; ++i)
        if (d->keycodes[i] && d->keycodes[i] == keycode) return i;
    return -1;
}

void take_x_events(Daemon* d) {
    while (XPending(d->dpy) > 0) {
        XEvent ev;
        XNextEvent(d->dpy, &ev);
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        int b = button_of(d, ev.xkey.keycode);
        if (b < 0) continue;
        if (ev.type == KeyPress) {
            // The server's own auto-repeat arrives as more presses of the held key.
            if (d->held >= 0 && d->keycodes[d->held] == d->keycodes[b]) continue;
            d->held = b;
            d->count = 0;
            d->next_ms = now_ms() + REPEAT_MS;
            broadcast(d);
        } else if (d->held >= 0 && d->keycodes[d->held] == d->keycodes[b]) {
            d->held = -1;
        }
    }
}

void grab_keys(Daemon* d) {
    Window root = DefaultRootWindow(d->dpy);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d->dpy, True, &supported);
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        d->keycodes[i] = XKeysymToKeycode(d->dpy, BUTTONS[i].sym);
        if (d->keycodes[i])
            XGrabKey(d->dpy, d->keycodes[i], AnyModifier, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(d->dpy, False);
}

void serve(Daemon* d, const sigset_t* wait_mask) {
    while (!g_stop) {
        take_x_events(d);
        pollfd fds[2 + MAX_CLIENTS];
        fds[0] = {ConnectionNumber(d->dpy), POLLIN, 0};
        fds[1] = {d->listen_fd, POLLIN, 0};
        for (int i = 0; i < d->client_count; ++i) fds[2 + i] = {d->clients[i], POLLIN, 0};
        int nfds = 2 + d->client_count;

        timespec ts{};
        timespec* timeout = nullptr;
        if (d->held >= 0) {
            int64_t left = d->next_ms - now_ms();
            if (left < 0) left = 0;
            ts.tv_sec = static_cast<time_t>(left / 1000);
            ts.tv_nsec = static_cast<long>(left % 1000) * 1000000;
            timeout = &ts;
        }
        if (ppoll(fds, static_cast<nfds_t>(nfds), timeout, wait_mask) < 0 && errno != EINTR) break;

        // Clients never need to say anything; what they send is read and thrown away.
        for (int i = nfds - 1; i >= 2; --i) {
            if (!fds[i].revents) continue;
            char junk[256];
            ssize_t n = recv(fds[i].fd, junk, sizeof junk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) drop_client(d, i - 2);
        }
        if (fds[1].revents & POLLIN) {
            int c = accept4(d->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0 && d->client_count < MAX_CLIENTS)
                d->clients[d->client_count++] = c;
            else if (c >= 0)
                close(c);
        }
        if (d->held >= 0 && now_ms() >= d->next_ms) {
            ++d->count;
            d->next_ms += REPEAT_MS;
            if (d->next_ms <= now_ms()) d->next_ms = now_ms() + REPEAT_MS;
            broadcast(d);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    bool daemonize = true;
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--nodaemon") || !strcmp(argv[i], "-n")) daemonize = false;

    const char* root = getenv("ORVELA_ROOT");
    if (!root) root = "";
    size_t root_len = strlen(root);
    while (root_len > 0 && root[root_len - 1] == '/') --root_len;
    char dir[4096];
    if (snprintf(dir, sizeof dir, "%.*s/dev", static_cast<int>(root_len), root) >=
            static_cast<int>(sizeof dir) ||
        snprintf(g_socket, sizeof g_socket, "%s/lircd", dir) >= static_cast<int>(sizeof g_socket)) {
        fprintf(stderr, "simlircd: socket path too long\n");
        return 1;
    }
    mkdirs(dir);
    if (already_served(g_socket)) return 0;

    Daemon d;
    d.dpy = XOpenDisplay(nullptr);
    if (!d.dpy) {
        fprintf(stderr, "simlircd: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    d.listen_fd = listen_on(g_socket);
    if (d.listen_fd < 0) {
        fprintf(stderr, "simlircd: cannot listen on %s: %s\n", g_socket, strerror(errno));
        return 1;
    }
    grab_keys(&d);

    // Stop signals are only taken inside ppoll, so a stop never cuts a report short.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_set, wait_mask;
    sigemptyset(&stop_set);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&stop_set, sig);
    sigprocmask(SIG_BLOCK, &stop_set, &wait_mask);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
        sigdelset(&wait_mask, sig);
        sigaction(sig, &sa, nullptr);
    }

    char run_dir[4096];
    snprintf(run_dir, sizeof run_dir, "%.*s/var/run", static_cast<int>(root_len), root);
    mkdirs(run_dir);
    if (snprintf(g_pidfile, sizeof g_pidfile, "%s/lircd.pid", run_dir) >=
        static_cast<int>(sizeof g_pidfile))
        g_pidfile[0] = 0;
    // Clients may connect as soon as the parent has returned: the socket listens already,
    // and the pid file names the daemon by then.
    pid_t pid = getpid();
    if (daemonize) {
        pid = fork();
        if (pid < 0) return 1;
    }
    if (pid > 0 && g_pidfile[0]) {
        if (FILE* f = fopen(g_pidfile, "w")) {
            fprintf(f, "%d\n", static_cast<int>(pid));
            fclose(f);
        }
    }
    if (daemonize) {
        if (pid > 0) _exit(0);
        setsid();
    }

    serve(&d, &wait_mask);
    cleanup();
    XCloseDisplay(d.dpy);
    return 0;
}
