// What the motion sensors reported (frame/motion.h), as the main thread reads it: the
// schedule stamps the time itself when it sees a report, so every sensor, thread and
// test clock agrees on when motion was last seen.
//
// May include: platform, text.
#pragma once

#include <cstdint>

namespace frame {

// ---- records ---------------------------------------------------------------

struct MotionSeen {
    uint32_t reports = 0; // reports of motion so far; a change is motion since the last look
    bool present = false; // a sensor holds its motion line up now
};

// ---- operations ----------------------------------------------------------------

MotionSeen motion_seen();
// Reads the motion sensor on the GPIO line pin names (MOTIONGPIO, platform/gpio.h) from
// now on, in place of the one read so far; "" reads none. Cheap when pin is the same.
// Main thread only.
void motion_sensor_follow(const char* pin);
// Forgets every report (tests).
void motion_forget();

} // namespace frame
