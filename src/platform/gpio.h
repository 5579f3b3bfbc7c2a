// A sensor on a GPIO line, read through the kernel's GPIO character device with libgpiod:
// a PIR wired to a Raspberry Pi pin, say. Its level is handed on at the start and at every
// edge, from a thread of its own that waits in the kernel (no polling).
//
// The line is named as MOTIONGPIO gives it: "CHIP:LINE", CHIP a chip's name "gpiochipN"
// (or its number N), LINE the line's offset on that chip (the BCM pin number on a
// Raspberry Pi's gpiochip0), high while the sensor sees motion. The chip is opened as
// /dev/gpiochipN under the frame root.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr unsigned GPIO_LINE_MAX = 1023;

// Where a watch gets its line: the kernel's chips through libgpiod, or a test's stand-in.
struct GpioLines {
    // The line of the chip at host_device, asked for with both edges; a handle, or
    // nullptr and why ("no such chip", ...).
    void* (*open)(const char* host_device, unsigned line, const char** why);
    int (*level)(void* line);         // 1 high, 0 low, -1 unreadable
    int (*wait)(void* line, long ns); // 1 an edge (taken), 0 none within ns, -1 an error
    void (*close)(void* line);
};

// ---- operations --------------------------------------------------------------

// The chip's device as a frame path ("/dev/gpiochip0") and the line of a MOTIONGPIO value;
// 0, or -1 for anything but "gpiochipN:LINE" or "N:LINE" (N below 100, LINE at most
// GPIO_LINE_MAX, digits only).
int gpio_pin_parse(std::string_view pin, char* device, size_t size, unsigned* line);
// Watches the line pin names and calls on_level with its level (true: high), at once and
// at every change; a different pin ends the earlier watch first, "" ends it for good, the
// same pin again changes nothing. 0 when the line is watched (or "" was given), -1 when
// pin does not parse or its chip or line cannot be had (said once on standard error for
// each pin). Main thread only; on_level runs on the watcher's thread.
int gpio_watch(std::string_view pin, void (*on_level)(bool));
// For tests: the lines watches are made of from now on (nullptr: the kernel's).
void gpio_lines(const GpioLines* lines);

} // namespace platform
