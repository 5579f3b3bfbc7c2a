/*
 * Reads and sets the master volume through either the sound device or a small text file.
 * mixer_open picks the backend and records it in the Mixer, so a later mixer_backend call affects
 * only the next open. Reads and writes follow that record and return -1 while neither backend is
 * open.
 */
#include "platform/mixer.h"

#include <cstdlib>
#include <cstring>
#include <linux/soundcard.h>
#include <string_view>
#include <sys/ioctl.h>

#include "text/buffer.h"

namespace platform {

namespace {

int g_forced = -1;

bool use_sim() {
    if (g_forced >= 0) return g_forced != 0;
    static const bool from_env = getenv("ORVELA_SIM") != nullptr;
    return from_env;
}

// The decimal text of the simulated mixer, blanks and a line end around it allowed.
int parse_value(std::string_view text, uint32_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    uint64_t n = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after each digit, so n stays far below the 64-bit limit: "4294967295" passes,
        // "4294967296" is refused at its last digit.
        if (n > UINT32_MAX) return -1;
    }
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return -1;
    if (digits == 0) return -1;
    *value = static_cast<uint32_t>(n);
    return 0;
}

} // namespace

int mixer_open(Mixer* m) {
    // Drops whatever an earlier open left, so a failed reopen leaves the mixer closed rather than
    // on its old backend.
    mixer_close(m);
    if (use_sim()) {
        FileStat st;
        if (file_stat(SIM_MIXER_PATH, &st) != 0 || !st.is_reg) return -1;
        m->sim = true;
        return 0;
    }
    m->fd.reset(file_open("/dev/mixer", OPEN_READ | OPEN_WRITE));
    return m->fd.ok() ? 0 : -1;
}

void mixer_close(Mixer* m) {
    m->fd.reset();
    m->sim = false;
}

int mixer_read_volume(Mixer* m, uint32_t* value) {
    if (m->sim) {
        char buf[32];
        long n = file_read(SIM_MIXER_PATH, buf, sizeof buf);
        // A completely filled buffer may hold only the start of a longer text, so it counts as a
        // failure.
        if (n < 0 || n == static_cast<long>(sizeof buf)) return -1;
        return parse_value(std::string_view(buf, static_cast<size_t>(n)), value);
    }
    if (!m->fd.ok()) return -1;
    int v = 0;
    if (ioctl(m->fd.get(), SOUND_MIXER_READ_VOLUME, &v) != 0) return -1;
    *value = static_cast<uint32_t>(v);
    return 0;
}

int mixer_write_volume(Mixer* m, uint32_t value) {
    if (m->sim) {
        char buf[16];
        text::buf_format(buf, sizeof buf, "%u\n", value);
        return file_write_atomic(SIM_MIXER_PATH, buf, strlen(buf));
    }
    if (!m->fd.ok()) return -1;
    // The request takes a pointer to an int and may write the level back, hence a local copy.
    int v = static_cast<int>(value);
    return ioctl(m->fd.get(), SOUND_MIXER_WRITE_VOLUME, &v) == 0 ? 0 : -1;
}

void mixer_backend(int sim) {
    g_forced = sim;
}

} // namespace platform
