/*
 * Keeps at most one GPIO line watched by a background thread that hands its level to a callback.
 * gpio_watch parses the pin, opens the line through the current GpioLines table and starts run,
 * which from then on owns the line and closes it. Ending a watch sets the stop flag and joins the
 * thread, so the old line is closed before another is opened.
 */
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

// At most four digits are taken, so v cannot overflow: "1023" builds up as 1, 10, 102, 1023. *out
// is written only on success.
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

struct KernelLine {
    gpiod_chip* chip;
    gpiod_line* line;
};

// The chip must stay open while its line is used, so success hands both to the KernelLine, and a
// failure after the open closes the chip here.
void* kernel_open(const char* host_device, unsigned offset, const char** why) {
    gpiod_chip* chip = gpiod_chip_open(host_device);
    if (!chip) {
        *why = "no such chip";
        return nullptr;
    }
    gpiod_line* line = gpiod_chip_get_line(chip, offset);
    if (!line)
        *why = "no such line";
    else if (gpiod_line_request_both_edges_events(line, CONSUMER) != 0)
        *why = "the line is in use";
    else
        return new KernelLine{chip, line};
    gpiod_chip_close(chip);
    return nullptr;
}

int kernel_level(void* l) {
    return gpiod_line_get_value(static_cast<KernelLine*>(l)->line);
}

int kernel_wait(void* l, long ns) {
    gpiod_line* line = static_cast<KernelLine*>(l)->line;
    // The seconds are fixed at 0, so ns has to stay below one second; WAIT_NS is half of one.
    const timespec wait{0, ns};
    const int rc = gpiod_line_event_wait(line, &wait);
    if (rc <= 0) return rc;
    // The edge is taken out of the queue, or the next wait would return at once for the same one.
    gpiod_line_event ev;
    return gpiod_line_event_read(line, &ev) == 0 ? 1 : -1;
}

void kernel_close(void* l) {
    auto* k = static_cast<KernelLine*>(l);
    gpiod_line_release(k->line);
    gpiod_chip_close(k->chip);
    delete k;
}

constexpr GpioLines KERNEL_LINES = {kernel_open, kernel_level, kernel_wait, kernel_close};
const GpioLines* g_lines = &KERNEL_LINES;

void run(Watch* w, const GpioLines* lines, void* line, void (*on_level)(bool)) {
    // An unreadable level (-1) is not passed on.
    int level = lines->level(line);
    if (level >= 0) on_level(level == 1);
    while (!w->stop.load()) {
        const int rc = lines->wait(line, WAIT_NS);
        if (rc < 0) break;
        if (rc == 0) continue;
        // The level after the edge, not the edge: two quick edges end where the line is.
        level = lines->level(line);
        if (level >= 0) on_level(level == 1);
    }
    lines->close(line);
    on_level(false); // a sensor no longer read sees nobody
}

void stop_watch() {
    if (!g_watch) return;
    g_watch->stop.store(true);
    // The join can last about WAIT_NS, until run looks at the flag. It must come before the reset,
    // since run holds a bare pointer to the Watch.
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
    // After a failure at second 100, a call for the same pin at 105 returns here without opening
    // anything; one at 110 tries again.
    if (pin == said && now - failed_at < RETRY) return -1;
    char device[32], host[512];
    unsigned offset = 0;
    const char* why = nullptr;
    // The thread gets this same table, so a line is closed by the backend that opened it even if
    // gpio_lines switches in between.
    const GpioLines* lines = g_lines;
    void* line = nullptr;
    if (gpio_pin_parse(pin, device, sizeof device, &offset) != 0)
        why = "not CHIP:LINE";
    else if (host_path(device, host, sizeof host) != 0)
        why = "no such chip";
    else
        line = lines->open(host, offset, &why);
    if (!line) {
        failed_at = now;
        if (std::string_view(said) != pin) {
            text::buf_copy(said, sizeof said, pin);
            fprintf(stderr, "orvela: motion sensor %.*s: %s\n", static_cast<int>(pin.size()),
                    pin.data(), why ? why : "cannot be had");
        }
        return -1;
    }
    g_watch = std::make_unique<Watch>();
    text::buf_copy(g_watch->pin, sizeof g_watch->pin, pin);
    g_watch->thread = std::thread(run, g_watch.get(), lines, line, on_level);
    return 0;
}

void gpio_lines(const GpioLines* lines) {
    g_lines = lines ? lines : &KERNEL_LINES;
}

} // namespace platform
