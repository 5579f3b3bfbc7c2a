#include "platform/gpio.h"

#include <gpiod.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "text/buffer.h"

namespace platform {

namespace {

constexpr const char* CONSUMER = "orvela-motion";
constexpr long WAIT_NS = 500L * 1000 * 1000; // between looks at the stop flag
// A line that could not be had is tried again this much later (a chip whose driver loads
// late), not at every look of the caller.
constexpr auto RETRY = std::chrono::seconds(10);

struct Watch {
    std::atomic<bool> stop{false};
    std::thread thread;
    char pin[64] = "";
};
std::unique_ptr<Watch> g_watch;

bool digits(std::string_view s, unsigned max, unsigned* out) {
    if (s.empty() || s.size() > 4) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

void run(Watch* w, gpiod_chip* chip, gpiod_line* line, void (*on_level)(bool)) {
    int level = gpiod_line_get_value(line);
    if (level >= 0) on_level(level == 1);
    while (!w->stop.load()) {
        const timespec wait{0, WAIT_NS};
        const int rc = gpiod_line_event_wait(line, &wait);
        if (rc < 0) break;
        if (rc == 0) continue;
        gpiod_line_event ev;
        if (gpiod_line_event_read(line, &ev) != 0) break;
        // The level after the edge, not the edge: two quick edges end where the line is.
        level = gpiod_line_get_value(line);
        if (level >= 0) on_level(level == 1);
    }
    gpiod_line_release(line);
    gpiod_chip_close(chip);
    on_level(false); // a sensor no longer read sees nobody
}

void stop_watch() {
    if (!g_watch) return;
    g_watch->stop.store(true);
    if (g_watch->thread.joinable()) g_watch->thread.join();
    g_watch.reset();
}

} // namespace

int gpio_pin_parse(std::string_view pin, char* device, size_t size, unsigned* line) {
    const size_t colon = pin.find(':');
    if (colon == std::string_view::npos) return -1;
    std::string_view chip = pin.substr(0, colon);
    if (chip.substr(0, 8) == "gpiochip") chip.remove_prefix(8);
    unsigned n = 0, l = 0;
    if (!digits(chip, 99, &n) || !digits(pin.substr(colon + 1), GPIO_LINE_MAX, &l)) return -1;
    if (text::buf_format(device, size, "/dev/gpiochip%u", n) != 0) return -1;
    *line = l;
    return 0;
}

int gpio_watch(std::string_view pin, void (*on_level)(bool)) {
    static char said[64] = "";
    static std::chrono::steady_clock::time_point failed_at{};
    if (g_watch && pin == g_watch->pin) return 0;
    stop_watch();
    if (pin.empty()) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (pin == said && now - failed_at < RETRY) return -1;
    char device[32], host[512];
    unsigned offset = 0;
    const char* why = nullptr;
    gpiod_chip* chip = nullptr;
    gpiod_line* line = nullptr;
    if (gpio_pin_parse(pin, device, sizeof device, &offset) != 0)
        why = "not CHIP:LINE";
    else if (host_path(device, host, sizeof host) != 0 || !(chip = gpiod_chip_open(host)))
        why = "no such chip";
    else if (!(line = gpiod_chip_get_line(chip, offset)))
        why = "no such line";
    else if (gpiod_line_request_both_edges_events(line, CONSUMER) != 0)
        why = "the line is in use";
    if (why) {
        if (chip) gpiod_chip_close(chip);
        failed_at = now;
        if (std::string_view(said) != pin) {
            text::buf_copy(said, sizeof said, pin);
            fprintf(stderr, "orvela: motion sensor %.*s: %s\n", static_cast<int>(pin.size()),
                    pin.data(), why);
        }
        return -1;
    }
    g_watch = std::make_unique<Watch>();
    text::buf_copy(g_watch->pin, sizeof g_watch->pin, pin);
    g_watch->thread = std::thread(run, g_watch.get(), chip, line, on_level);
    return 0;
}

} // namespace platform
