// From a key to the first frame of the next picture's transition on the X server, for the
// real program, seen from outside (a benchmark, not a test).
//
//   key_to_frame [--before PROGRAM] [--program PROGRAM] [--rounds N] [--sizes 12,24]
//                [--routes device,web,keypad] [--during-look] [--look-files N]
//
// Each program (--before, e.g. one built from the main branch, then --program, the one
// built beside this benchmark) runs on a 1024x768x24 Xvfb of its own and a fresh frame
// root (a copy of sim/image), playing two photo-like pictures (noise and edges, about 3
// bits a pixel as JPEG) of each size: a with a flip, b with a crossfade. While a stands,
// "next" is pressed at a random moment, through
//   device  an input device: a FIFO at /dev/input/event0 written with the kernel's key
//           records (the route the end-to-end tests use; this machine has no uinput),
//   web     the web pages' button, POST /api/button on a kept-alive connection,
//   keypad  the simulated keypad: an XTEST key held until the screen changed;
// and the screen is read (XShmGetImage of a band of rows in the lower half, in a tight
// loop) until it changes: the first frame of b's crossfade. "Drawn ahead": a stood long
// enough for b to be drawn ahead; "decoded": b.jpg touched after that, so it is decoded
// when the key comes. Medians and worst cases per route, the programs side by side.
// --during-look: each program also plays its rounds while it looks at an album: N photo-
// sized files (3 MiB of noise each, 200 by default) from rclone's WebDAV server on the
// loopback, its bandwidth capped so that the look outlasts the rounds; the album given by
// the drop file before the show starts, the rounds begun once the web API says the look
// moves bytes. A column beside each program's: its rounds during the look.
// Goals: below 8 ms through a device or the web at 24 MP drawn ahead; through the keypad
// below its 50 ms poll plus 8 ms.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <crypt.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/input.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "albums/servers.h"
#include "display/fixtures/jpeg_make.h"
#include "support/ports.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int SCREEN_W = 1024, SCREEN_H = 768;
constexpr int BAND_Y = 560, BAND_H = 16; // below the notices, where both pictures differ
constexpr const char* PASSWORD = "Bench-pass1";

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int run_tool(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_file(const std::string& path, const std::string& body) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << body;
    return static_cast<bool>(f);
}

// ---- photo-like pictures -------------------------------------------------------------

// Smooth shading, hard-edged shapes and sensor-like noise: about what a camera's picture
// costs a JPEG decoder, unlike a gradient or pure noise.
std::vector<uint8_t> photo_rgb(unsigned w, unsigned h, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
    std::mt19937 rnd(seed);
    struct Shape {
        int x0, y0, x1, y1;
        int r, g, b;
        bool disc;
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 60; ++i) {
        const int x = static_cast<int>(rnd() % w), y = static_cast<int>(rnd() % h);
        const int sw = static_cast<int>(rnd() % (w / 4) + w / 40);
        const int sh = static_cast<int>(rnd() % (h / 4) + h / 40);
        shapes.push_back({x, y, x + sw, y + sh, static_cast<int>(rnd() % 256),
                          static_cast<int>(rnd() % 256), static_cast<int>(rnd() % 256),
                          rnd() % 2 == 0});
    }
    const int phase = static_cast<int>(rnd() % 256);
    uint32_t noise = seed | 1;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            int c[3] = {static_cast<int>(x * 200 / w) + phase / 4,
                        static_cast<int>(y * 180 / h) + 30, 255 - static_cast<int>(x * 150 / w)};
            for (const Shape& s : shapes) {
                const int xi = static_cast<int>(x), yi = static_cast<int>(y);
                if (xi < s.x0 || xi >= s.x1 || yi < s.y0 || yi >= s.y1) continue;
                if (s.disc) {
                    const long cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2;
                    const long rx = (s.x1 - s.x0) / 2 + 1, ry = (s.y1 - s.y0) / 2 + 1;
                    if ((xi - cx) * (xi - cx) * ry * ry + (yi - cy) * (yi - cy) * rx * rx >
                        rx * rx * ry * ry)
                        continue;
                }
                c[0] = s.r + (xi - s.x0) * 40 / (s.x1 - s.x0 + 1);
                c[1] = s.g;
                c[2] = s.b - (yi - s.y0) * 40 / (s.y1 - s.y0 + 1);
            }
            uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 3];
            for (int k = 0; k < 3; ++k) {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                const int v = c[k] + static_cast<int>(noise % 41) - 20;
                q[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return p;
}

// The JPEG quality that gives about 3 bits a pixel for this kind of picture, found on a
// small one.
int quality_for_three_bits() {
    const unsigned w = 800, h = 600;
    const std::vector<uint8_t> px = photo_rgb(w, h, 7);
    int best = 85;
    double best_gap = 1e9;
    for (int q = 60; q <= 98; q += 2) {
        const double bpp = jpegmake::encode_jpeg(w, h, JCS_RGB, 3, px, q).size() * 8.0 / (w * h);
        if (std::abs(bpp - 3.0) < best_gap) {
            best_gap = std::abs(bpp - 3.0);
            best = q;
        }
    }
    return best;
}

// ---- the screen ----------------------------------------------------------------------

struct Band {
    Display* dpy = nullptr;
    XImage* img = nullptr;
    XShmSegmentInfo shm{};
    std::vector<uint32_t> base;

    bool open(const std::string& display) {
        dpy = XOpenDisplay(display.c_str());
        if (!dpy || !XShmQueryExtension(dpy)) return false;
        const int scr = DefaultScreen(dpy);
        img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap,
                              nullptr, &shm, SCREEN_W, BAND_H);
        if (!img) return false;
        shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * BAND_H,
                           IPC_CREAT | 0600);
        shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        const bool ok = XShmAttach(dpy, &shm);
        XSync(dpy, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);
        return ok;
    }
    void close() {
        if (!dpy) return;
        if (img) {
            XShmDetach(dpy, &shm);
            shmdt(shm.shmaddr);
            img->data = nullptr;
            XDestroyImage(img);
        }
        XCloseDisplay(dpy);
        dpy = nullptr;
        img = nullptr;
    }
    void grab(std::vector<uint32_t>* out) {
        XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, BAND_Y, AllPlanes);
        out->resize(static_cast<size_t>(SCREEN_W) * BAND_H);
        for (int y = 0; y < BAND_H; ++y)
            for (int x = 0; x < SCREEN_W; ++x)
                (*out)[static_cast<size_t>(y) * SCREEN_W + x] =
                    static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
    }
    // Pixels of the band that differ from base.
    size_t changed() {
        XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, BAND_Y, AllPlanes);
        size_t n = 0;
        const auto* row = reinterpret_cast<const uint32_t*>(img->data);
        const int stride = img->bytes_per_line / 4;
        for (int y = 0; y < BAND_H; ++y)
            for (int x = 0; x < SCREEN_W; ++x)
                n +=
                    (row[y * stride + x] & 0xFFFFFF) != base[static_cast<size_t>(y) * SCREEN_W + x];
        return n;
    }
    // Until the band holds still for `still` (true), or `bound` passes.
    bool settle(std::chrono::milliseconds still, std::chrono::milliseconds bound) {
        const auto end = Clock::now() + bound;
        grab(&base);
        auto since = Clock::now();
        while (Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            if (changed() != 0) {
                grab(&base);
                since = Clock::now();
            } else if (Clock::now() - since >= still) {
                return true;
            }
        }
        return false;
    }
};

// ---- the web pages -------------------------------------------------------------------

struct Web {
    int fd = -1;
    int port = 0;
    std::string cookie, csrf;

    // A connection of its own for every request: the frame closes one that sits idle
    // between requests for long (its deadline for a request's headers).
    bool connect_to(int p) {
        port = p;
        if (fd >= 0) ::close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void send_request(const std::string& path, const std::string& body,
                      const std::string& headers) {
        std::string r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + headers +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size())) return;
    }
    // One answer: its status, headers and body.
    int answer(std::string* head, std::string* body) {
        std::string got;
        char buf[4096];
        size_t end;
        while ((end = got.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            got.append(buf, static_cast<size_t>(n));
        }
        *head = got.substr(0, end);
        size_t length = 0;
        const size_t cl = head->find("Content-Length: ");
        if (cl != std::string::npos) length = std::stoul(head->substr(cl + 16));
        *body = got.substr(end + 4);
        while (body->size() < length) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            body->append(buf, static_cast<size_t>(n));
        }
        return std::atoi(head->c_str() + 9);
    }
    bool sign_in() {
        send_request("/api/login", std::string("password=") + PASSWORD, "");
        std::string head, body;
        if (answer(&head, &body) != 200) return false;
        const size_t c = head.find("orvela_session=");
        const size_t t = body.find("\"csrf\":\"");
        if (c == std::string::npos || t == std::string::npos) return false;
        cookie = head.substr(c, head.find(';', c) - c);
        csrf = body.substr(t + 8, body.find('"', t + 8) - t - 8);
        return true;
    }
    // GET path on a connection of its own: the body of a 200 answer, "" otherwise.
    std::string get(const std::string& path) {
        if (!connect_to(port)) return "";
        const std::string r = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + cookie + "\r\n\r\n";
        if (write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size())) return "";
        std::string head, body;
        return answer(&head, &body) == 200 ? body : "";
    }
    void press(const char* key) {
        send_request("/api/button", std::string("key=") + key,
                     "Cookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n");
    }
    bool pressed() {
        std::string head, body;
        return answer(&head, &body) == 200;
    }
};

// ---- one program on one server -------------------------------------------------------

struct Frame {
    benchx::Xvfb server{SCREEN_W, SCREEN_H, 24};
    std::string dir, root;
    pid_t pid = -1;
    int device = -1;
    Band band;
    Web web;
    Display* keys = nullptr;

    std::string host(const std::string& frame_path) const { return root + frame_path; }

    // album: a drop file's block given to the frame before it starts ("" none).
    bool start(const std::string& program, const std::string& source, const std::string& a,
               const std::string& b, const std::string& album = "") {
        if (server.display().empty()) return say("no Xvfb");
        char tmpl[] = "/tmp/orvela-key-to-frame-XXXXXX";
        if (!mkdtemp(tmpl)) return say("mkdtemp");
        dir = tmpl;
        root = dir + "/root";
        if (run_tool({"mkdir", "-p", root}) != 0 ||
            run_tool({"cp", "-a", source + "/sim/image/.", root}) != 0 ||
            run_tool({"mkdir", "-p", host("/orvela"), host("/var/log"), host("/var/run"),
                      host("/tmp"), host("/dev/input"), host("/etc")}) != 0 ||
            run_tool({"cp", a, host("/orvela/a.jpg")}) != 0 ||
            run_tool({"cp", b, host("/orvela/b.jpg")}) != 0)
            return say("laying out the root");
        write_file(host("/orvela/bench.txt"), "a.jpg,pause=3600,transition=flip\n"
                                              "b.jpg,pause=3600,transition=crossfade\n");
        write_file(host("/orvela/ovos.ini"),
                   "SLIDESHOW=/orvela/bench.txt\nPLAYWAVES=0\nLOGLEVEL=1\nWEBADMIN=1\n");
        if (!album.empty()) write_file(host("/orvela/albums.txt"), album);
        const char* hash = crypt(PASSWORD, "$6$keytoframe$");
        write_file(host("/etc/shadow"), std::string("ov:") + hash + ":19000:0:99999:7:::\n");
        if (mkfifo(host("/dev/input/event0").c_str(), 0600) != 0) return say("mkfifo");
        device = ::open(host("/dev/input/event0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

        // A port from below the ephemeral range: on a loopback full of TIME_WAIT sockets a
        // bind of port 0 on every address can fail.
        const int want_port = testports::unused_port("0.0.0.0");
        if (want_port < 0) return say("no free port for the web pages");
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("ORVELA_ROOT", root.c_str(), 1);
            setenv("ORVELA_SIM", "keypad", 1);
            setenv("ORVELA_VIDEO", "x11", 1);
            setenv("DISPLAY", server.display().c_str(), 1);
            setenv("ORVELA_WEB_PORT", std::to_string(want_port).c_str(), 1);
            setenv("ORVELA_SIM_PLAYERS", "stub", 1);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The show has begun once a's line is in the play log and the screen holds still.
        const auto bound = Clock::now() + 60s;
        int port = 0;
        while (Clock::now() < bound) {
            std::ifstream log(host("/orvela/log.out"));
            std::ifstream pf(host("/var/run/orvela-web.port"));
            std::string line;
            if (pf >> port && std::getline(log, line) && line.rfind("a.jpg,", 0) == 0) break;
            port = 0;
            std::this_thread::sleep_for(50ms);
        }
        if (!port) return say("the show did not start");
        if (!band.open(server.display())) return say("no MIT-SHM on the server");
        if (!web.connect_to(port) || !web.sign_in()) return say("cannot sign in");
        keys = XOpenDisplay(server.display().c_str());
        return band.settle(500ms, 30s) || say("the screen does not settle");
    }
    // The album's look as the web API tells it: -1 no answer, 0 not looking, 1 looking but
    // no bytes moved yet, 2 bytes moving.
    int look_state() {
        const std::string j = web.get("/api/albums");
        if (j.empty()) return -1;
        if (j.find("\"looking\":true") == std::string::npos) return 0;
        const size_t at = j.find("\"bytes_done\":");
        return at != std::string::npos && std::atoll(j.c_str() + at + 13) > 0 ? 2 : 1;
    }
    bool wait_look_moving(std::chrono::seconds bound) {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            if (look_state() == 2) return true;
            std::this_thread::sleep_for(100ms);
        }
        return say("the album's look did not begin moving bytes");
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(20ms);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        band.close();
        if (keys) XCloseDisplay(keys);
        if (web.fd >= 0) ::close(web.fd);
        if (device >= 0) ::close(device);
        if (!dir.empty()) run_tool({"rm", "-rf", dir});
    }
    bool say(const char* why) {
        fprintf(stderr, "key_to_frame: %s\n", why);
        return false;
    }

    void device_tap(int code) {
        auto rec = [](uint16_t type, uint16_t c, int32_t v) {
            input_event e{};
            timeval now;
            gettimeofday(&now, nullptr);
            e.input_event_sec = now.tv_sec;
            e.input_event_usec = now.tv_usec;
            e.type = type;
            e.code = c;
            e.value = v;
            return e;
        };
        const input_event evs[4] = {
            rec(EV_KEY, static_cast<uint16_t>(code), 1), rec(EV_SYN, SYN_REPORT, 0),
            rec(EV_KEY, static_cast<uint16_t>(code), 0), rec(EV_SYN, SYN_REPORT, 0)};
        if (write(device, evs, sizeof evs) != static_cast<ssize_t>(sizeof evs)) say("device write");
    }
    void keypad(KeySym sym, bool down) {
        XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, sym), down ? True : False, CurrentTime);
        XFlush(keys);
    }

    // One press of next: ms from the press to the first change of the band (-1: none in
    // 10 s). Back on a afterwards, b drawn ahead again (or not) by the next call.
    double next(const std::string& route, bool ahead, std::mt19937* rnd) {
        // a stands; its hold draws b ahead within a second even at 24 MP.
        std::this_thread::sleep_for(1500ms);
        if (!ahead) {
            const std::string b = host("/orvela/b.jpg");
            timespec t[2];
            clock_gettime(CLOCK_REALTIME, &t[0]);
            t[1] = t[0];
            utimensat(AT_FDCWD, b.c_str(), t, 0);
        }
        band.grab(&band.base);
        if (route == "web" && !web.connect_to(web.port)) say("cannot connect to the web pages");
        std::this_thread::sleep_for(std::chrono::microseconds((*rnd)() % 100000));
        const auto t0 = Clock::now();
        if (route == "device")
            device_tap(KEY_RIGHT);
        else if (route == "web")
            web.press("right");
        else
            keypad(XK_Right, true);
        const size_t enough = static_cast<size_t>(SCREEN_W) * BAND_H / 50;
        double ms = -1;
        while (ms_since(t0) < 10000)
            if (band.changed() >= enough) {
                ms = ms_since(t0);
                break;
            }
        if (route == "web" && !web.pressed()) say("the button was refused");
        if (route == "keypad") keypad(XK_Right, false);
        // b's crossfade to its end, then back to a.
        band.settle(300ms, 10s);
        device_tap(KEY_LEFT);
        band.settle(300ms, 10s);
        return ms;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
double worst(const std::vector<double>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ',')) out.push_back(part);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string before, program = ORVELA_BENCH_PROGRAM;
    int rounds = 9, look_files = 200;
    bool during_look = false;
    std::vector<std::string> sizes = {"12", "24"}, routes = {"device", "web", "keypad"};
    for (int i = 1; i < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--during-look") {
            during_look = true;
            --i; // an option without a value
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "key_to_frame: %s wants a value\n", k.c_str());
            return 2;
        }
        const std::string v = argv[i + 1];
        if (k == "--before")
            before = v;
        else if (k == "--program")
            program = v;
        else if (k == "--rounds")
            rounds = std::max(1, std::atoi(v.c_str()));
        else if (k == "--sizes")
            sizes = split(v);
        else if (k == "--routes")
            routes = split(v);
        else if (k == "--look-files")
            look_files = std::max(1, std::atoi(v.c_str()));
        else {
            fprintf(stderr, "key_to_frame: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    std::vector<std::pair<std::string, std::string>> programs;
    if (!before.empty()) programs.emplace_back("before", before);
    programs.emplace_back("after", program);
    // The table's columns: each program's rounds, and with --during-look beside them its
    // rounds during a look.
    std::vector<std::string> columns;
    for (const auto& p : programs) {
        columns.push_back(p.first);
        if (during_look) columns.push_back(p.first + ", look");
    }
    constexpr int PHOTO_MIB = 3;
    std::string photos;
    if (during_look && (photos = albumtest::photo_album(look_files, PHOTO_MIB)).empty()) {
        fprintf(stderr, "key_to_frame: cannot make the album's photos\n");
        return 1;
    }

    const int quality = quality_for_three_bits();
    char pics[] = "/tmp/orvela-key-to-frame-pictures-XXXXXX";
    if (!mkdtemp(pics)) return 1;
    std::mt19937 rnd(std::random_device{}());
    // results[size][route][ahead][program]
    std::map<std::string,
             std::map<std::string, std::map<bool, std::map<std::string, std::vector<double>>>>>
        results;
    for (const std::string& mp : sizes) {
        const unsigned w = mp == "24" ? 6000 : 4000, h = mp == "24" ? 4000 : 3000;
        const std::string a = std::string(pics) + "/a" + mp + ".jpg";
        const std::string b = std::string(pics) + "/b" + mp + ".jpg";
        const std::string ja =
            jpegmake::encode_jpeg(w, h, JCS_RGB, 3, photo_rgb(w, h, 11), quality);
        const std::string jb =
            jpegmake::encode_jpeg(w, h, JCS_RGB, 3, photo_rgb(w, h, 23), quality);
        write_file(a, ja);
        write_file(b, jb);
        printf("%s MP pictures: %ux%u, JPEG quality %d, %.2f and %.2f bits a pixel\n", mp.c_str(),
               w, h, quality, ja.size() * 8.0 / (w * h), jb.size() * 8.0 / (w * h));
        fflush(stdout);
        // Rounds go through the routes and both sides in turn, so that drift in the
        // machine's load falls on all of them alike. looking (if given) says after each
        // press whether the look still runs: a press after its end is not counted.
        auto play = [&](Frame& f, const std::string& column, const std::function<bool()>& looking) {
            int counted = 0;
            for (int r = 0; r < rounds; ++r)
                for (const std::string& route : routes)
                    for (bool ahead : {true, false}) {
                        const double ms = f.next(route, ahead, &rnd);
                        if (looking && !looking()) return counted;
                        if (ms < 0)
                            fprintf(stderr, "key_to_frame: no change seen\n");
                        else
                            results[mp][route][ahead][column].push_back(ms);
                        ++counted;
                    }
            return counted;
        };
        for (const auto& [name, path] : programs) {
            const auto began = Clock::now();
            Frame f;
            if (!f.start(path, ORVELA_SOURCE_DIR, a, b)) {
                f.stop();
                run_tool({"rm", "-rf", pics});
                return 1;
            }
            play(f, name, nullptr);
            f.stop();
            if (!during_look) continue;

            // The same rounds during a look, its pace set from the rounds just played so
            // that it lasts about twice as long as they did, and a minute more.
            const double quiet_s = ms_since(began) / 1000;
            const long long bytes = static_cast<long long>(look_files) * (PHOTO_MIB << 20);
            const long long kib_s =
                std::max(64LL, bytes / 1024 / static_cast<long long>(2 * quiet_s + 60));
            char wtmpl[] = "/tmp/orvela-key-to-frame-dav-XXXXXX";
            if (!mkdtemp(wtmpl)) return 1;
            const std::string work = wtmpl;
            albumtest::Server dav(albumtest::RCLONE_DAV, photos, work, std::to_string(kib_s) + "k",
                                  true);
            const std::string space = std::to_string(look_files * PHOTO_MIB + 64);
            Frame g;
            bool ready = dav.start();
            if (ready) {
                const std::string album =
                    "ALBUM=bench\nTYPE=webdav\nurl=http://127.0.0.1:" + std::to_string(dav.port()) +
                    "/\nvendor=other\nuser=u\npass=p\nFOLDER=photos\n"
                    "SPACE=" +
                    space + "\nSIZELIMIT=" + space + "\n";
                ready = g.start(path, ORVELA_SOURCE_DIR, a, b, album) && g.wait_look_moving(180s);
            } else {
                fprintf(stderr, "key_to_frame: the WebDAV server did not start\n");
            }
            if (!ready) {
                g.stop();
                dav.stop();
                run_tool({"rm", "-rf", pics, work});
                return 1;
            }
            const auto look_began = Clock::now();
            const int total = rounds * static_cast<int>(routes.size()) * 2;
            const int counted = play(g, name + ", look", [&] { return g.look_state() > 0; });
            const bool still = g.look_state() > 0;
            printf("%s, %s MP, during a look: %d photos of %d MiB from rclone's WebDAV server "
                   "at %lld KiB/s; %d of %d presses during it (%.0f s)%s\n",
                   name.c_str(), mp.c_str(), look_files, PHOTO_MIB, kib_s, counted, total,
                   ms_since(look_began) / 1000,
                   still ? ", the look went on" : ", then the look ended");
            fflush(stdout);
            g.stop();
            dav.stop();
            run_tool({"rm", "-rf", work});
        }
    }
    run_tool({"rm", "-rf", pics});

    printf("\nkey to the first transition frame on the X server, ms, median / worst of %d\n",
           rounds);
    printf("%-6s %-8s %-12s", "size", "route", "next");
    for (const std::string& c : columns) printf(" %18s", c.c_str());
    printf("\n");
    for (const std::string& mp : sizes)
        for (const std::string& route : routes)
            for (bool ahead : {true, false}) {
                printf("%-6s %-8s %-12s", (mp + " MP").c_str(), route.c_str(),
                       ahead ? "drawn ahead" : "decoded");
                for (const std::string& c : columns) {
                    const auto& v = results[mp][route][ahead][c];
                    printf("    %6.1f / %6.1f", median(v), worst(v));
                }
                printf("\n");
            }
    return 0;
}
