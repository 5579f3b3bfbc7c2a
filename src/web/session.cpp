// Sessions, failed logins and the pairing code. Every secret here is random from the
// kernel, compared in constant time and never written anywhere but to its client.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sodium.h>

#include "frame/shared_state.h"
#include "platform/account.h"
#include "settings/lockout.h"
#include "text/buffer.h"
#include "web/handler.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SESSIONS_MAX = 128; // the least recently used makes room
constexpr int PEERS_MAX = 64;
constexpr int SECRET_BYTES = 32; // 256 random bits, 64 hex digits
constexpr int WAIT_MAX_S = 60;
constexpr int PAIR_TRIES = 5;
constexpr auto PAIR_RENEW = std::chrono::seconds(3);

// A slot of g_sessions; one with live false is free. cookie finds the session, and token is handed
// back to whoever presents that cookie.
struct Session {
    bool live = false;
    char cookie[2 * SECRET_BYTES + 1] = "";
    char token[2 * SECRET_BYTES + 1] = "";
    Clock::time_point used{};
    uint32_t password_changes = 0; // the share's password it was signed in under
};

// An address that failed: how long its wait is and when it ends.
struct Peer {
    uint64_t peer = 0;
    int wait_s = 0;
    Clock::time_point until{};
    bool used = false;
};

// An empty code means that no pairing is under way, so Pairing{} ends one.
struct Pairing {
    char code[7] = "";
    Clock::time_point made{}, until{};
    int tries = 0;
};

// Guards the three tables below. peer_slot expects it to be held already, and a pointer it returns
// is good only while it is.
std::mutex g_lock;
Session g_sessions[SESSIONS_MAX];
Peer g_peers[PEERS_MAX];
Pairing g_pair;

// Fills out with 64 hex digits and a terminator, so out needs 65 bytes. On a failure out is left
// as it was.
int hex_secret(char* out, size_t size) {
    unsigned char raw[SECRET_BYTES];
    if (size < 2 * SECRET_BYTES + 1 || platform::random_fill(raw, sizeof raw) != 0) return -1;
    sodium_bin2hex(out, size, raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    return 0;
}

// Finds the entry of peer, or returns null if there is none and make is false. With make it takes
// an unused entry or, when all 64 are in use, the one whose wait ends first.
Peer* peer_slot(uint64_t peer, bool make) {
    Peer* oldest = &g_peers[0];
    for (Peer& p : g_peers) {
        if (p.used && p.peer == peer) return &p;
        if (!p.used || p.until < oldest->until) oldest = &p;
    }
    if (!make) return nullptr;
    *oldest = Peer{};
    oldest->used = true;
    oldest->peer = peer;
    return oldest;
}

int seconds_until(Clock::time_point t) {
    const auto left = t - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, so that 0.2 s left reads as 1; 0 means that the wait is really over.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

} // namespace

bool secret_equal(std::string_view a, std::string_view b) {
    // sodium_memcmp needs equal lengths, so these are compared first; only the contents are
    // compared in constant time.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool password_is_set() {
    char hash[512];
    const int rc = platform::shadow_hash(SHARE_USER, hash, sizeof hash);
    explicit_bzero(hash, sizeof hash);
    // Only a return of 1 counts as a password; an error reads as none set.
    return rc == 1;
}

bool password_matches(std::string_view password) {
    // Turns away empty and overlong input before the hash is fetched and checked.
    if (password.empty() || password.size() > PASSWORD_MAX) return false;
    char hash[512];
    if (platform::shadow_hash(SHARE_USER, hash, sizeof hash) != 1) return false;
    const bool ok = settings::verifier_matches(password, hash);
    explicit_bzero(hash, sizeof hash);
    return ok;
}

int login_wait(uint64_t peer) {
    std::lock_guard lock(g_lock);
    const Peer* p = peer_slot(peer, false);
    return p ? seconds_until(p->until) : 0;
}

void login_failed(uint64_t peer) {
    std::lock_guard lock(g_lock);
    Peer* p = peer_slot(peer, true);
    // The wait doubles with each failure up to the cap: 1, 2, 4, 8, 16, 32, then 60, as 64 would
    // pass it. It does not shrink with time, so a failure long after the last one still doubles
    // it.
    p->wait_s = p->wait_s == 0 ? 1 : p->wait_s * 2 > WAIT_MAX_S ? WAIT_MAX_S : p->wait_s * 2;
    p->until = Clock::now() + std::chrono::seconds(p->wait_s);
}

void login_succeeded(uint64_t peer) {
    std::lock_guard lock(g_lock);
    // Forgets the address, so its next failure starts again at 1 second.
    if (Peer* p = peer_slot(peer, false)) *p = Peer{};
}

int session_create(char* cookie, size_t cookie_size, char* token, size_t token_size,
                   uint32_t password_changes) {
    // Built before the lock is taken, so drawing the random bytes holds up no other request.
    Session fresh;
    if (hex_secret(fresh.cookie, sizeof fresh.cookie) != 0 ||
        hex_secret(fresh.token, sizeof fresh.token) != 0)
        return -1;
    fresh.live = true;
    fresh.used = Clock::now();
    fresh.password_changes = password_changes;
    std::lock_guard lock(g_lock);
    // The least recently used session makes room.
    Session* slot = &g_sessions[0];
    for (Session& s : g_sessions) {
        if (!s.live) {
            slot = &s;
            break;
        }
        if (s.used < slot->used) slot = &s;
    }
    *slot = fresh;
    // If the caller's buffers are too small the session is withdrawn, as no client could ever
    // present its cookie.
    if (text::buf_copy(cookie, cookie_size, fresh.cookie) != 0 ||
        text::buf_copy(token, token_size, fresh.token) != 0) {
        *slot = Session{};
        return -1;
    }
    explicit_bzero(&fresh, sizeof fresh);
    return 0;
}

// Looks up a cookie, copies out its token and renews the idle time. Stale sessions met on the way
// to the match are cleared, so no timer is needed.
int session_find(std::string_view cookie, char* token, size_t token_size) {
    if (cookie.size() != 2 * SECRET_BYTES) return -1;
    std::lock_guard lock(g_lock);
    const auto now = Clock::now();
    for (Session& s : g_sessions) {
        if (!s.live) continue;
        // A session made under password count 3 ends here once the count is 4, so a changed
        // password signs out every browser at its next request.
        if (now - s.used > std::chrono::seconds(SESSION_IDLE_SECONDS) ||
            s.password_changes != frame::shared_state->password_changes.load()) {
            s = Session{};
            continue;
        }
        if (secret_equal(cookie, s.cookie)) {
            s.used = now;
            return text::buf_copy(token, token_size, s.token);
        }
    }
    return -1;
}

void session_end(std::string_view cookie) {
    std::lock_guard lock(g_lock);
    for (Session& s : g_sessions)
        if (s.live && secret_equal(cookie, s.cookie)) s = Session{};
}

void sessions_clear() {
    std::lock_guard lock(g_lock);
    for (Session& s : g_sessions) s = Session{};
    for (Peer& p : g_peers) p = Peer{};
    // Waits and the pairing code go too, not just the sessions.
    g_pair = Pairing{};
}

int pair_start(uint64_t peer) {
    {
        std::lock_guard lock(g_lock);
        const Peer* p = peer_slot(peer, false);
        // An address still waiting after failed logins gets no code either. The inner block lets
        // go of the lock before the random bytes are drawn.
        if (p && seconds_until(p->until) > 0) return -1;
    }
    // A uniform six-digit number: values past the last whole million are drawn again.
    uint32_t v = 0;
    // 4,294,000,000 is 4294 whole millions, so each code comes from exactly 4294 values; without
    // the redraw, codes below 967296 would come up slightly more often.
    do {
        if (platform::random_fill(&v, sizeof v) != 0) return -1;
    } while (v >= 4294000000u);
    std::lock_guard lock(g_lock);
    const auto now = Clock::now();
    // A new code replaces the old one, but not more than once every few seconds.
    if (g_pair.code[0] && now < g_pair.made + PAIR_RENEW) return -1;
    // Leading zeros are kept, so 42 becomes 000042 and the code has six digits in any case.
    std::snprintf(g_pair.code, sizeof g_pair.code, "%06u", static_cast<unsigned>(v % 1000000u));
    g_pair.made = now;
    g_pair.until = now + std::chrono::seconds(PAIR_CODE_SECONDS);
    g_pair.tries = 0;
    return 0;
}

// A match leaves the code in force; pair_end or its expiry ends it. A wrong guess counts whichever
// client made it.
bool pair_check(std::string_view code) {
    std::lock_guard lock(g_lock);
    if (!g_pair.code[0] || Clock::now() >= g_pair.until) {
        g_pair = Pairing{};
        return false;
    }
    if (secret_equal(code, g_pair.code)) return true;
    // The fifth wrong guess drops the code, after which even the right one fails until pair_start
    // makes another.
    if (++g_pair.tries >= PAIR_TRIES) g_pair = Pairing{};
    return false;
}

// Gives an empty code and 0 seconds when none is in force; an expired one is dropped first, so it
// is never shown.
void pair_current(char* code, size_t size, int* seconds_left) {
    std::lock_guard lock(g_lock);
    if (g_pair.code[0] && Clock::now() >= g_pair.until) g_pair = Pairing{};
    text::buf_copy(code, size, g_pair.code);
    *seconds_left = g_pair.code[0] ? seconds_until(g_pair.until) : 0;
}

void pair_end() {
    std::lock_guard lock(g_lock);
    g_pair = Pairing{};
}

} // namespace web
