#include "boot/boot.h"

#include <cstdio>

#include "platform/runner.h"
#include "settings/settings.h"

namespace boot {

namespace {
// Cyrix display controller registers, as 32-bit word offsets into video_regs.
constexpr int DC_UNLOCK = 0x8300 / 4;
constexpr int DC_TIMING_CFG = 0x8308 / 4;
constexpr uint32_t DC_UNLOCK_CODE = 0x4758;
constexpr uint32_t DC_SYNC_AND_BLANK = 0x0E; // horizontal sync, vertical sync, blank enable
} // namespace

void display_power(display::Screen* s, int on) {
    if (display::video_chip == display::VIDEO_CYRIX_5530 && display::video_regs) {
        volatile uint32_t* r = display::video_regs;
        r[DC_UNLOCK] = DC_UNLOCK_CODE;
        uint32_t cfg = r[DC_TIMING_CFG];
        r[DC_TIMING_CFG] = on ? (cfg | DC_SYNC_AND_BLANK) : (cfg & ~DC_SYNC_AND_BLANK);
    }
    s->display_on = on ? 1 : 0;
}

void disk_power_apply() {
    settings::Settings& st = settings::settings;
    const char* hdparm = "/sbin/hdparm";
    platform::run(hdparm, {hdparm, "-M", st.hddquiet ? "128" : "254", "/dev/hda"});
    if (st.hddsleep > 20) st.hddsleep = 20; // in memory only; the file keeps what it says
    // hdparm counts the spin-down time in 5-second units; the setting is in minutes. A
    // negative value would overflow the product or give hdparm a negative count: it means
    // no spin-down, like 0.
    const int minutes = st.hddsleep < 0 ? 0 : st.hddsleep;
    char units[16];
    snprintf(units, sizeof units, "%d", minutes * 12);
    platform::run(hdparm, {hdparm, "-S", units, "/dev/hda"});
}

} // namespace boot
