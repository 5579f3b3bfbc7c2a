/*
 * Checks a password and stores it in its own file, then moves a counter; reading goes back to the
 * file each time.
 */
#include "settings/mqtt_secret.h"

#include <atomic>
#include <cstring>

#include "platform/files.h"
#include "text/buffer.h"

namespace settings {

namespace {
std::atomic<uint32_t> g_changes{0};
}

int mqtt_secret_set(std::string_view word) {
    if (word.size() >= MQTT_PASSWORD_SIZE) return -1;
    // Where char is signed, bytes from 0x80 up would be negative without the cast and be refused
    // here.
    for (const char ch : word)
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return -1;
    int rc = 0;
    if (word.empty()) {
        platform::file_unlink(MQTT_SECRET_PATH);
    } else {
        platform::file_mkdirs("/etc/ovos", 0755); // a frame root made by hand may lack it
        rc = platform::file_write_atomic(MQTT_SECRET_PATH, word.data(), word.size(), 0600);
    }
    if (rc == 0) ++g_changes;
    return rc;
}

int mqtt_secret_get(char* out, size_t size) {
    // Holds 128 password bytes, a trailing newline and the NUL: 130.
    char buf[MQTT_PASSWORD_SIZE + 1] = "";
    const long n = platform::file_read(MQTT_SECRET_PATH, buf, sizeof buf - 1);
    // A failed read, n below 0, yields the empty password rather than an error.
    buf[n > 0 ? n : 0] = 0;
    if (char* nl = std::strchr(buf, '\n')) *nl = 0;
    const int rc = text::buf_copy(out, size, buf);
    explicit_bzero(buf, sizeof buf);
    return rc;
}

uint32_t mqtt_secret_changes() {
    return g_changes;
}

} // namespace settings
