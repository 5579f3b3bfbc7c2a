// The client's thread: one session with the broker at a time, driven by hand on its socket
// (libmosquitto's read, write and housekeeping calls), so that it sleeps until the socket,
// the main thread or the keepalive wants it. Every libmosquitto call happens here.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "mqtt/client.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "platform/wake.h"
#include "text/buffer.h"

#include "frame/motion.h"

namespace mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Client {
    std::mutex lock; // guards everything below up to the thread's own part
    std::condition_variable ended;
    Config want;          // what the main thread asks for
    bool want_on = false; // a broker is set
    uint64_t want_gen = 0;
    bool running = false; // the thread runs
    bool stopping = false;
    Outgoing out;         // the latest of what the main thread handed on
    uint64_t out_gen = 0; // counts hand-overs
    Inbox inbox;
    IgnoredCounts ignored;
    int wake = -1;

    std::atomic<bool> connected{false};
    std::atomic<uint64_t> sessions{0};

    // The thread's own part.
    mosquitto* m = nullptr;
    Config have;
    uint64_t have_gen = 0;
    bool session_up = false;
    Clock::time_point connect_at{};
    Clock::time_point retry_at{};
    int retry_ms = 0;
    Outgoing sent; // what the broker holds from this session
    uint64_t sent_gen = 0;
    bool sent_any = false;
    Rate rate;
    Clock::time_point said_at{};
    uint64_t said_total = 0;
};
Client g;
Timing g_timing;
void (*g_presence)(bool) = nullptr; // nullptr: motion_report

void ignore(Ignored why) {
    std::lock_guard lock(g.lock);
    ++g.ignored.of[why];
}

// Ignored messages are said in the log at once, then at most every ten seconds, so that a
// flood fills the log no faster than a trickle.
void say_ignored() {
    IgnoredCounts c;
    {
        std::lock_guard lock(g.lock);
        c = g.ignored;
    }
    uint64_t total = 0;
    for (const uint64_t n : c.of) total += n;
    const auto now = Clock::now();
    if (total == g.said_total || (g.said_total && now - g.said_at < 10s)) return;
    g.said_total = total;
    g.said_at = now;
    char line[200];
    std::snprintf(line, sizeof line,
                  "mqtt: %llu commands ignored: %llu unknown, %llu malformed, %llu too large, "
                  "%llu too fast",
                  static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(c.of[IGN_UNKNOWN]),
                  static_cast<unsigned long long>(c.of[IGN_MALFORMED]),
                  static_cast<unsigned long long>(c.of[IGN_TOO_LARGE]),
                  static_cast<unsigned long long>(c.of[IGN_TOO_FAST]));
    platform::report_plain(line);
}

bool take_token() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return rate_take(&g.rate, ms.count());
}

void on_message(mosquitto*, void*, const mosquitto_message* msg) {
    if (!msg || !msg->topic) return;
    // What the broker holds retained was said before this session: a command acts once,
    // when it is sent.
    if (msg->retain) return;
    const std::string_view payload(static_cast<const char*>(msg->payload),
                                   msg->payload ? static_cast<size_t>(msg->payloadlen) : 0);
    Command cmd;
    Ignored why;
    if (command_parse(g.have, msg->topic, payload, &cmd, &why) != 0) return ignore(why);
    if (!take_token()) return ignore(IGN_TOO_FAST);
    if (cmd.kind == CMD_PRESENCE) {
        // Any thread may report presence; it waits for no screen.
        if (g_presence)
            g_presence(cmd.number != 0);
        else
            motion_report(cmd.number != 0);
        return;
    }
    // Even the keys wait for the main thread, so that commands act in the order they
    // were sent ("play this show", then "next").
    std::lock_guard lock(g.lock);
    if (inbox_put(&g.inbox, cmd) != 0) ++g.ignored.of[IGN_TOO_FAST];
}

void subscribe_all(mosquitto* m, const Config& c) {
    char t[128];
    text::buf_format(t, sizeof t, "%s/%s/set/+", TOPIC_ROOT, c.name);
    mosquitto_subscribe(m, nullptr, t, 1);
    for (int i = 0; i < c.group_count; ++i) {
        text::buf_format(t, sizeof t, "%s/%s/set/+", TOPIC_ROOT, c.groups[i]);
        mosquitto_subscribe(m, nullptr, t, 1);
    }
}

void on_connect(mosquitto* m, void*, int rc) {
    if (rc != 0) return; // refused (a wrong password): the session ends and is tried later
    g.session_up = true;
    g.connected = true;
    ++g.sessions;
    g.retry_ms = 0;
    g.sent_any = false; // everything is said again: the broker may have lost it
    const std::string avail = availability_topic(g.have);
    mosquitto_publish(m, nullptr, avail.c_str(), static_cast<int>(std::strlen(ONLINE)), ONLINE, 1,
                      true);
    subscribe_all(m, g.have);
}

void publish(mosquitto* m, const std::string& topic, const void* data, size_t n) {
    mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(n), data, 1, true);
}

// Publishes what changed since the last hand-over the broker got (everything after a
// new session).
void publish_changes() {
    Outgoing now;
    uint64_t gen;
    {
        std::lock_guard lock(g.lock);
        if (g.out_gen == g.sent_gen && g.sent_any) return;
        now = g.out;
        gen = g.out_gen;
    }
    Retained before[16], after[16];
    const int n = state_messages(g.have, now.state, after, 16);
    const int nb = g.sent_any ? state_messages(g.have, g.sent.state, before, 16) : 0;
    for (int i = 0; i < n; ++i)
        if (i >= nb || before[i].payload != after[i].payload)
            publish(g.m, after[i].topic, after[i].payload.data(), after[i].payload.size());
    if (!g.sent_any || now.shows != g.sent.shows) {
        const char* shows[SHOWS_MAX];
        int k = 0;
        for (const std::string& s : now.shows)
            if (k < SHOWS_MAX) shows[k++] = s.c_str();
        Retained d[16];
        const int nd = discovery_messages(g.have, shows, k, d, 16);
        for (int i = 0; i < nd; ++i)
            publish(g.m, d[i].topic, d[i].payload.data(), d[i].payload.size());
    }
    if (now.screen && now.screen->size() <= IMAGE_MAX &&
        (!g.sent_any || now.screen != g.sent.screen)) {
        char t[128];
        text::buf_format(t, sizeof t, "%s/%s/screen", TOPIC_ROOT, g.have.name);
        publish(g.m, t, now.screen->data(), now.screen->size());
    }
    g.sent = std::move(now);
    g.sent_gen = gen;
    g.sent_any = true;
}

void session_end(bool say_offline) {
    if (!g.m) return;
    if (say_offline && g.session_up) {
        const std::string avail = availability_topic(g.have);
        mosquitto_publish(g.m, nullptr, avail.c_str(), static_cast<int>(std::strlen(OFFLINE)),
                          OFFLINE, 1, true);
        mosquitto_disconnect(g.m);
        // What is queued goes out if the socket takes it at once; nobody waits for it.
        for (int i = 0; i < 4 && mosquitto_want_write(g.m); ++i) mosquitto_loop_write(g.m, 1);
    }
    mosquitto_destroy(g.m);
    g.m = nullptr;
    g.session_up = false;
    g.connected = false;
}

void retry_later() {
    session_end(false);
    g.retry_ms =
        g.retry_ms ? std::min(2 * g.retry_ms, g_timing.retry_max_ms) : g_timing.retry_first_ms;
    g.retry_at = Clock::now() + std::chrono::milliseconds(g.retry_ms);
}

void session_start() {
    static std::once_flag lib;
    std::call_once(lib, [] { mosquitto_lib_init(); });
    char id[96];
    text::buf_format(id, sizeof id, "orvela-%s", g.have.name);
    g.m = mosquitto_new(id, true, nullptr);
    if (!g.m) return retry_later();
    mosquitto_connect_callback_set(g.m, on_connect);
    mosquitto_message_callback_set(g.m, on_message);
    const std::string avail = availability_topic(g.have);
    mosquitto_will_set(g.m, avail.c_str(), static_cast<int>(std::strlen(OFFLINE)), OFFLINE, 1,
                       true);
    if (g.have.user[0])
        mosquitto_username_pw_set(g.m, g.have.user, g.have.password[0] ? g.have.password : nullptr);
    int port = g.have.port;
    if (g.have.tls) {
        char ca[1024] = "";
        if (g.have.ca_file[0]) platform::host_path(g.have.ca_file, ca, sizeof ca);
        // Without a CA file of its own the system's CAs vouch for the broker.
        if (mosquitto_tls_set(g.m, ca[0] ? ca : nullptr, ca[0] ? nullptr : "/etc/ssl/certs",
                              nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
            return retry_later();
        if (!port) port = 8883;
    }
    if (!port) port = 1883;
    // MQTT 5, so that the broker learns the largest packet the frame takes and keeps larger
    // ones to itself: libmosquitto would otherwise take in whatever it is sent, whole.
    mosquitto_int_option(g.m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_property* props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, PACKET_MAX);
    g.connect_at = Clock::now();
    // The connection's own steps (name lookup, TCP) wait here, on this thread alone.
    const int rc = mosquitto_connect_bind_v5(g.m, g.have.host, port, KEEPALIVE_S, nullptr, props);
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) return retry_later();
}

void thread_main() {
    for (;;) {
        bool on;
        bool stop;
        {
            std::lock_guard lock(g.lock);
            stop = g.stopping;
            on = g.want_on;
            if (g.want_gen != g.have_gen) {
                // New settings: a new session under them, at once.
                session_end(true);
                g.have = g.want;
                g.have_gen = g.want_gen;
                g.retry_ms = 0;
                g.retry_at = Clock::now();
            }
        }
        if (stop || !on) {
            session_end(true);
            std::lock_guard lock(g.lock);
            g.running = false;
            g.ended.notify_all();
            return;
        }
        const auto now = Clock::now();
        if (!g.m && now >= g.retry_at) session_start();
        if (g.m && !g.session_up &&
            now - g.connect_at > std::chrono::milliseconds(g_timing.connect_wait_ms))
            retry_later(); // took the connection, never answered
        if (g.session_up) publish_changes();
        int sock = g.m ? mosquitto_socket(g.m) : -1;
        // Woken by the socket or the main thread; otherwise often enough for the keepalive.
        int wait_ms = KEEPALIVE_S * 1000 / 6;
        if (!g.m) {
            wait_ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(g.retry_at - now).count());
            if (wait_ms < 0) wait_ms = 0;
        } else if (!g.session_up) {
            wait_ms = 200; // the connection's own deadline is looked at again soon
        }
        const bool ww = g.m && sock >= 0 && mosquitto_want_write(g.m);
        const int seen = platform::wait_socket(sock, ww, g.wake, wait_ms);
        if (!g.m) continue;
        int rc = MOSQ_ERR_SUCCESS;
        if (seen > 0 && (seen & platform::WAIT_READ)) rc = mosquitto_loop_read(g.m, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(g.m)) rc = mosquitto_loop_write(g.m, 1);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(g.m);
        if (rc != MOSQ_ERR_SUCCESS || (g.session_up && mosquitto_socket(g.m) < 0)) retry_later();
        say_ignored();
    }
}

bool config_same(const Config& a, const Config& b) {
    if (std::strcmp(a.host, b.host) || a.port != b.port || a.tls != b.tls ||
        std::strcmp(a.ca_file, b.ca_file) || std::strcmp(a.user, b.user) ||
        std::strcmp(a.password, b.password) || std::strcmp(a.name, b.name) ||
        a.group_count != b.group_count || std::strcmp(a.version, b.version) ||
        a.ca_copies != b.ca_copies)
        return false;
    for (int i = 0; i < a.group_count; ++i)
        if (std::strcmp(a.groups[i], b.groups[i])) return false;
    return true;
}

} // namespace

int inbox_put(Inbox* b, const Command& c) {
    if (b->count == INBOX_SIZE) return -1;
    b->slot[(b->first + b->count) % INBOX_SIZE] = c;
    ++b->count;
    return 0;
}

int inbox_take(Inbox* b, Command* c) {
    if (b->count == 0) return -1;
    *c = b->slot[b->first];
    b->first = (b->first + 1) % INBOX_SIZE;
    --b->count;
    return 0;
}

void client_follow(const Config& c, bool on) {
    std::unique_lock lock(g.lock);
    if (g.wake < 0) g.wake = platform::wake_open();
    const bool same = on == g.want_on && config_same(c, g.want);
    if (same && (g.running || !on)) return;
    if (!same) {
        g.want = c;
        g.want_on = on;
        ++g.want_gen;
    }
    if (on && !g.running && !g.stopping) {
        g.running = true;
        g.have_gen = g.want_gen - 1; // the thread takes the settings up at its first pass
        std::thread(thread_main).detach();
    }
    platform::wake_signal(g.wake);
}

void client_hand_on(Outgoing o) {
    std::lock_guard lock(g.lock);
    g.out = std::move(o);
    ++g.out_gen;
    platform::wake_signal(g.wake);
}

int client_take(Command* c) {
    std::lock_guard lock(g.lock);
    return inbox_take(&g.inbox, c);
}

void client_count(Ignored why) {
    ignore(why);
}

} // namespace mqtt

namespace mqtt {

void mqtt_stop() {
    std::unique_lock lock(g.lock);
    g.stopping = true;
    platform::wake_signal(g.wake);
    // Offline is said where the broker still listens; a broker that does not is not
    // waited for long.
    g.ended.wait_for(lock, 2s, [] { return !g.running; });
}

bool mqtt_connected() {
    return g.connected;
}

IgnoredCounts mqtt_ignored() {
    std::lock_guard lock(g.lock);
    return g.ignored;
}

uint64_t mqtt_sessions() {
    return g.sessions;
}

void mqtt_timing(const Timing& t) {
    const Timing d;
    g_timing.connect_wait_ms = t.connect_wait_ms < 0 ? d.connect_wait_ms : t.connect_wait_ms;
    g_timing.retry_first_ms = t.retry_first_ms < 0 ? d.retry_first_ms : t.retry_first_ms;
    g_timing.retry_max_ms = t.retry_max_ms < 0 ? d.retry_max_ms : t.retry_max_ms;
    g_timing.drop_settle_ms = t.drop_settle_ms < 0 ? d.drop_settle_ms : t.drop_settle_ms;
}

Timing mqtt_timing() {
    return g_timing;
}

void mqtt_presence_to(void (*report)(bool present)) {
    g_presence = report;
}

void client_restart_for_tests() {
    std::unique_lock lock(g.lock);
    g.stopping = false;
    g.inbox = Inbox{};
    g.want_on = false;
    g.want = Config{};
    // The thread has ended: its count of what it said is free to clear with the counts.
    g.ignored = IgnoredCounts{};
    g.said_total = 0;
    g.said_at = {};
}

} // namespace mqtt
