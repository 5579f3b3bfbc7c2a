#include "frame/motion.h"

#include <atomic>

#include "frame/motion_state.h"
#include "platform/gpio.h"

namespace {

// Two words, so a report never waits for the main thread: a short pulse between two
// looks still moves the count.
std::atomic<uint32_t> g_reports{0};
std::atomic<bool> g_present{false};

} // namespace

void motion_report(bool present) {
    g_present.store(present);
    if (present) g_reports.fetch_add(1);
}

namespace frame {

MotionSeen motion_seen() {
    MotionSeen m;
    m.present = g_present.load();
    m.reports = g_reports.load();
    return m;
}

void motion_sensor_follow(const char* pin) {
    platform::gpio_watch(pin, motion_report);
}

void motion_forget() {
    g_present.store(false);
    g_reports.store(0);
}

} // namespace frame
