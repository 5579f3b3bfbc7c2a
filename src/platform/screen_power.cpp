#include "platform/screen_power.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/x11.h"
#include "text/buffer.h"

namespace platform {

namespace {

constexpr size_t NAME_MAX_BL = 64; // a backlight's name in the directory
constexpr long BRIGHTNESS_MAX = 1L << 30;
constexpr const char* BL_POWER_ON = "0\n";  // FB_BLANK_UNBLANK
constexpr const char* BL_POWER_OFF = "4\n"; // FB_BLANK_POWERDOWN

// The brightness each backlight had when the frame first took it from the owner's level,
// so lighting again gives the owner's level back, not the maximum.
struct Remembered {
    char name[NAME_MAX_BL] = "";
    long level = -1;
};
struct Backlights {
    std::mutex lock;
    char base[512] = ""; // a host directory; "" = the frame root's BACKLIGHT_DIR
    Remembered kept[BACKLIGHTS_MAX];
};
Backlights g_bl;

// A small decimal file of the device (sysfs attributes): its number, or -1.
long read_number(int dir, const char* name) {
    Fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    char buf[32];
    const long n = fd_read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return -1;
    buf[n] = '\0';
    char* end = nullptr;
    const long v = strtol(buf, &end, 10);
    if (end == buf || v < 0 || v > BRIGHTNESS_MAX) return -1;
    return v;
}

int write_text(int dir, const char* name, const char* text) {
    Fd fd(openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return fd_write_all(fd.get(), text, strlen(text)) < 0 ? -1 : 0;
}

Remembered* kept_of(const char* name, bool make) {
    for (Remembered& r : g_bl.kept)
        if (r.name[0] && strcmp(r.name, name) == 0) return &r;
    if (!make) return nullptr;
    for (Remembered& r : g_bl.kept)
        if (!r.name[0]) {
            text::buf_copy(r.name, name);
            return &r;
        }
    return nullptr;
}

// One backlight's directory (in sysfs a link the kernel made to its device, so it is
// followed; the files in it are not).
int backlight_one(int dev, const char* name, ScreenPower p, int percent) {
    const long max = read_number(dev, "max_brightness");
    const long now = read_number(dev, "brightness");
    if (max <= 0 || now < 0) return -1;
    Remembered* kept = kept_of(name, p != SCREEN_ON);
    if (p != SCREEN_ON && kept && kept->level < 0) kept->level = now;
    long level = now;
    // Nothing remembered of a dark backlight: a program before this one darkened it and
    // ended (a crash in the night), and the owner's level went with it.
    if (p == SCREEN_ON) level = kept && kept->level >= 0 ? kept->level : now > 0 ? now : max;
    if (p == SCREEN_DIM) level = std::max(1L, max * std::clamp(percent, 1, 100) / 100);
    if (p == SCREEN_OFF) level = 0;
    if (p == SCREEN_ON && kept) kept->level = -1;
    char text[24];
    std::snprintf(text, sizeof text, "%ld\n", std::min(level, max));
    // Lit first, then the level; the level first, then dark: never a flash at full.
    if (p != SCREEN_OFF) write_text(dev, "bl_power", BL_POWER_ON);
    const int rc = write_text(dev, "brightness", text);
    if (p == SCREEN_OFF) write_text(dev, "bl_power", BL_POWER_OFF);
    return rc;
}

} // namespace

bool screen_power_used() {
    const char* e = getenv("ORVELA_SCREEN_POWER");
    if (e && strcmp(e, "1") == 0) return true;
    return frame_is_host_profile();
}

int dpms_force(ScreenPower p) {
    Display* d = x_open();
    if (!d) return -1;
    int event = 0, error = 0, rc = -1;
    if (DPMSQueryExtension(d, &event, &error) && DPMSCapable(d)) {
        // A forced level needs DPMS enabled; the server's own timeouts stay as they were.
        DPMSEnable(d);
        rc = DPMSForceLevel(d, p == SCREEN_OFF ? DPMSModeOff : DPMSModeOn) ? 0 : -1;
        XSync(d, False);
    }
    XCloseDisplay(d);
    return rc;
}

int dpms_level() {
    Display* d = x_open();
    if (!d) return -1;
    int event = 0, error = 0, rc = -1;
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSQueryExtension(d, &event, &error) && DPMSCapable(d) && DPMSInfo(d, &level, &enabled))
        rc = enabled && level != DPMSModeOn ? SCREEN_OFF : SCREEN_ON;
    XCloseDisplay(d);
    return rc;
}

int backlight_set(ScreenPower p, int percent) {
    std::lock_guard<std::mutex> hold(g_bl.lock);
    char dir[512];
    if (g_bl.base[0])
        text::buf_copy(dir, g_bl.base);
    else if (host_path(BACKLIGHT_DIR, dir, sizeof dir) != 0)
        return 0;
    Fd base(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.ok()) return 0;
    DIR* list = fdopendir(fd_dup(base.get()));
    if (!list) return 0;
    int set = 0, seen = 0;
    while (dirent* e = readdir(list)) {
        if (e->d_name[0] == '.' || strlen(e->d_name) >= NAME_MAX_BL) continue;
        if (++seen > BACKLIGHTS_MAX) break;
        Fd dev(openat(base.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dev.ok() && backlight_one(dev.get(), e->d_name, p, percent) == 0) ++set;
    }
    closedir(list);
    return set;
}

void backlight_base_set(const char* host_dir) {
    std::lock_guard<std::mutex> hold(g_bl.lock);
    text::buf_copy(g_bl.base, host_dir ? host_dir : "");
    for (Remembered& r : g_bl.kept) r = Remembered{};
}

void screen_power(ScreenPower p, int percent) {
    if (!screen_power_used()) return;
    dpms_force(p);
    backlight_set(p, percent);
}

} // namespace platform
