#include "boot/boot.h"

#include <cstdio>

#include "platform/runner.h"
#include "settings/settings.h"

namespace boot {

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
