#include "input/remote.h"

#include <chrono>
#include <thread>

#include "frame/shared_state.h"
#include "input/controller.h"
#include "input/keys.h"
#include "platform/runner.h"
#include "platform/unixsock.h"

namespace input {

namespace {

using frame::shared_state;

constexpr const char* LIRCD_SOCKET = "/dev/lircd";

// The client of the infrared thread, connected by remote_start.
IrClient g_client;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool is_hex(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
            return false;
    return true;
}

// Cuts the field up to the next blank off the front of rest. False when there is no blank.
bool next_field(std::string_view* rest, std::string_view* field) {
    size_t sp = rest->find(' ');
    if (sp == std::string_view::npos) return false;
    *field = rest->substr(0, sp);
    rest->remove_prefix(sp + 1);
    return true;
}

void take_line(IrClient* c) {
    char key = report_key(std::string_view(c->line, static_cast<size_t>(c->len)));
    c->lines.fetch_add(1);
    if (!key || shared_state->keys_disabled) return;
    key_press(key);
    if (key == KEY_AUX) {
        controller_aux();
        sleep_ms(AUX_PAUSE_MS);
    }
}

void disconnect(IrClient* c) {
    c->sock.reset();
    c->len = 0;
    c->overlong = false;
    c->retry_at_ms = now_ms() + RECONNECT_PAUSE_MS;
}

} // namespace

char report_key(std::string_view line) {
    // Binary garbage is no report: the format is plain text.
    for (char ch : line) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) return 0;
    }
    std::string_view rest = line, code, count, name;
    if (!next_field(&rest, &code) || !next_field(&rest, &count) || !next_field(&rest, &name))
        return 0;
    // rest is the remote's name: one word, like the others.
    if (!is_hex(code) || !is_hex(count) || name.empty() || rest.empty() ||
        rest.find(' ') != std::string_view::npos)
        return 0;
    // A held button repeats with counts 1, 2, ... (hexadecimal, so 0a and 1f are repeats).
    if (count.find_first_not_of('0') != std::string_view::npos) return 0;
    unsigned char key = static_cast<unsigned char>(name[0]);
    return key < 0x80 ? static_cast<char>(key) : 0;
}

void ir_feed(IrClient* c, std::span<const char> bytes) {
    for (char ch : bytes) {
        if (ch == '\n') {
            if (!c->overlong) take_line(c);
            c->len = 0;
            c->overlong = false;
        } else if (c->overlong) {
            // the rest of a line that did not fit
        } else if (c->len < REPORT_LINE_MAX - 1) {
            c->line[c->len++] = ch;
        } else {
            c->overlong = true;
            c->len = 0;
        }
    }
}

int ir_connect(IrClient* c) {
    disconnect(c);
    c->attempts.fetch_add(1);
    c->sock.reset(platform::unix_connect(LIRCD_SOCKET));
    if (!c->sock.ok()) return -1;
    c->connects.fetch_add(1);
    return 0;
}

void ir_poll(IrClient* c, int timeout_ms) {
    if (!c->sock.ok()) {
        int64_t wait = c->retry_at_ms - now_ms();
        if (wait > 0) {
            sleep_ms(timeout_ms >= 0 && timeout_ms < wait ? timeout_ms : wait);
            if (c->retry_at_ms > now_ms()) return;
        }
        ir_connect(c);
        return;
    }
    char buf[REPORT_READ_MAX];
    long n = platform::sock_read(c->sock.get(), buf, sizeof buf, timeout_ms);
    if (n == platform::SOCK_TIMEOUT) return;
    if (n <= 0) {
        disconnect(c); // the daemon went away, possibly mid-line
        return;
    }
    ir_feed(c, std::span<const char>(buf, static_cast<size_t>(n)));
}

void ir_thread() {
    for (;;) ir_poll(&g_client, -1);
}

void remote_start() {
    platform::run("/sbin/modprobe", {"/sbin/modprobe", "lirc_sir"});
    platform::run("/usr/local/sbin/lircd", {"/usr/local/sbin/lircd"});
    sleep_ms(1000);
    ir_connect(&g_client);
    std::thread(ir_thread).detach();
}

} // namespace input
