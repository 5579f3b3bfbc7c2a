// Sessions, guesses and the pairing code. Every secret here is random from the kernel,
// compared in constant time and never written anywhere but to its client.
//
// Guesses (passwords, Basic credentials, pairing codes) are limited twice: each address
// waits after its own failures (doubling, up to a minute), and all addresses together
// draw on one allowance, so that an attacker with a thousand addresses guesses no faster
// than one with a single address. A refusal is decided here, before any hash is
// computed, and costs a lock and a few comparisons. No entry with a wait still running is
// ever dropped to make room.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sodium.h>

#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/account.h"
#include "settings/lockout.h"
#include "text/buffer.h"
#include "web/handler.h"

namespace web {

namespace {

constexpr int SESSIONS_MAX = 128; // the least recently used makes room
constexpr int PEERS_MAX = 1024;   // addresses with a wait; full, a newcomer has the common one
constexpr int SECRET_BYTES = 32;  // 256 random bits, 64 hex digits
constexpr int WAIT_MAX_S = 60;
constexpr int64_t PEER_FORGET_MS = 10 * 60 * 1000; // a quiet address starts afresh after it
// All addresses together: GUESS_BURST guesses at once, then one every GUESS_EVERY_MS.
constexpr int64_t GUESS_EVERY_MS = 500;
constexpr int64_t GUESS_BURST = 5;
constexpr int PAIR_TRIES = 3;                 // wrong codes in all before the code is gone
constexpr int64_t PAIR_RENEW_MS = 10 * 1000;  // between two asks for a code
constexpr int64_t PAIR_DEAD_MS = 60 * 1000;   // after a code died of wrong tries
constexpr int64_t PAIR_PROMPT_MS = 60 * 1000; // the prompt waits this long for a press

struct Session {
    bool live = false;
    char cookie[2 * SECRET_BYTES + 1] = "";
    char token[2 * SECRET_BYTES + 1] = "";
    int64_t used_ms = 0;
    uint32_t password_changes = 0; // the share's password it was signed in under
};

// An address that failed: how long its wait is and when it ends.
struct Peer {
    uint64_t peer = 0;
    int wait_s = 0;
    int64_t until_ms = 0;
    bool used = false;
};

enum PairState { PAIR_NONE, PAIR_ASKED, PAIR_SHOWN };

struct Pairing {
    PairState state = PAIR_NONE;
    char code[7] = "";
    int64_t until_ms = 0;
    int tries = 0;
    int64_t next_ask_ms = 0; // no new prompt before this
};

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int64_t (*)()> g_clock{steady_ms};
std::mutex g_lock;
Session g_sessions[SESSIONS_MAX];
Peer g_peers[PEERS_MAX];
// The common allowance as the time it is spent until: a guess may be made while it lies
// less than GUESS_BURST steps ahead of now.
int64_t g_guesses_ms = 0;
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

Peer* peer_find(uint64_t peer) {
    for (Peer& p : g_peers)
        if (p.used && p.peer == peer) return &p;
    return nullptr;
}

// A slot for a new address: a free one, or one whose address has been quiet long enough;
// never one whose wait still runs. nullptr when every slot is taken.
Peer* peer_make(uint64_t peer, int64_t now) {
    Peer* slot = nullptr;
    for (Peer& p : g_peers) {
        if (!p.used) {
            slot = &p;
            break;
        }
        if (!slot && now - p.until_ms > PEER_FORGET_MS) slot = &p;
    }
    if (!slot) return nullptr;
    *slot = Peer{};
    slot->used = true;
    slot->peer = peer;
    return slot;
}

int seconds_until(int64_t t, int64_t now) {
    return t <= now ? 0 : static_cast<int>((t - now + 999) / 1000);
}

// Seconds before peer may guess (its own wait, or the common one); lock held.
int wait_locked(uint64_t peer, int64_t now) {
    int wait = 0;
    if (const Peer* p = peer_find(peer)) wait = seconds_until(p->until_ms, now);
    const int64_t spent = g_guesses_ms < now ? now : g_guesses_ms;
    const int64_t common = spent - now - (GUESS_BURST - 1) * GUESS_EVERY_MS;
    if (common > 0) wait = std::max(wait, seconds_until(now + common, now));
    return wait;
}

void pair_expire(int64_t now) {
    if (g_pair.state != PAIR_NONE && now >= g_pair.until_ms) {
        const int64_t next = g_pair.next_ask_ms;
        g_pair = Pairing{};
        g_pair.next_ask_ms = next;
    }
}

} // namespace

void session_clock_set(int64_t (*now_ms)()) {
    g_clock = now_ms ? now_ms : steady_ms;
}

int64_t web_clock_ms() {
    return g_clock.load()();
}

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
    return wait_locked(peer, g_clock.load()());
}

int login_begin(uint64_t peer) {
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    if (const int wait = wait_locked(peer, now); wait > 0) return wait;
    g_guesses_ms = (g_guesses_ms < now ? now : g_guesses_ms) + GUESS_EVERY_MS;
    return 0;
}

void login_failed(uint64_t peer) {
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    Peer* p = peer_find(peer);
    if (!p) p = peer_make(peer, now);
    if (!p) return; // every slot waits: the common allowance alone holds this one back
    p->wait_s = p->wait_s == 0 ? 1 : p->wait_s * 2 > WAIT_MAX_S ? WAIT_MAX_S : p->wait_s * 2;
    p->until_ms = now + 1000LL * p->wait_s;
}

void login_succeeded(uint64_t peer) {
    std::lock_guard lock(g_lock);
    if (Peer* p = peer_find(peer)) *p = Peer{};
    // A right guess gives its share of the common allowance back.
    g_guesses_ms -= GUESS_EVERY_MS;
}

int session_create(char* cookie, size_t cookie_size, char* token, size_t token_size,
                   uint32_t password_changes) {
    Session fresh;
    if (hex_secret(fresh.cookie, sizeof fresh.cookie) != 0 ||
        hex_secret(fresh.token, sizeof fresh.token) != 0)
        return -1;
    fresh.live = true;
    fresh.password_changes = password_changes;
    std::lock_guard lock(g_lock);
    fresh.used_ms = g_clock.load()();
    // The least recently used session makes room.
    Session* slot = &g_sessions[0];
    for (Session& s : g_sessions) {
        if (!s.live) {
            slot = &s;
            break;
        }
        if (s.used_ms < slot->used_ms) slot = &s;
    }
    *slot = fresh;
    if (text::buf_copy(cookie, cookie_size, fresh.cookie) != 0 ||
        text::buf_copy(token, token_size, fresh.token) != 0) {
        *slot = Session{};
        return -1;
    }
    explicit_bzero(&fresh, sizeof fresh);
    return 0;
}

int session_find(std::string_view cookie, char* token, size_t token_size) {
    if (cookie.size() != 2 * SECRET_BYTES) return -1;
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    for (Session& s : g_sessions) {
        if (!s.live) continue;
        if (now - s.used_ms > 1000LL * SESSION_IDLE_SECONDS ||
            s.password_changes != frame::shared_state->password_changes.load()) {
            s = Session{};
            continue;
        }
        if (secret_equal(cookie, s.cookie)) {
            s.used_ms = now;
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
    g_guesses_ms = 0;
    g_pair = Pairing{};
}

int pair_start(uint64_t peer) {
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    if (const Peer* p = peer_find(peer); p && seconds_until(p->until_ms, now) > 0) return -1;
    pair_expire(now);
    // Asked already: the frame shows the prompt or the code; nothing new.
    if (g_pair.state != PAIR_NONE) return 0;
    if (now < g_pair.next_ask_ms) return -1;
    g_pair.state = PAIR_ASKED;
    g_pair.code[0] = '\0';
    g_pair.tries = 0;
    g_pair.until_ms = now + PAIR_PROMPT_MS;
    g_pair.next_ask_ms = now + PAIR_RENEW_MS;
    return 0;
}

bool pair_button(char key) {
    if (key != input::KEY_SELECT) return false;
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    pair_expire(now);
    if (g_pair.state != PAIR_ASKED) return false;
    // A uniform six-digit number: values past the last whole million are drawn again.
    uint32_t v = 0;
    do {
        if (platform::random_fill(&v, sizeof v) != 0) return false;
    } while (v >= 4294000000u);
    std::snprintf(g_pair.code, sizeof g_pair.code, "%06u", static_cast<unsigned>(v % 1000000u));
    g_pair.state = PAIR_SHOWN;
    g_pair.until_ms = now + 1000LL * PAIR_CODE_SECONDS;
    return true;
}

bool pair_check(std::string_view code) {
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    pair_expire(now);
    if (g_pair.state == PAIR_NONE) return false;
    if (g_pair.state == PAIR_SHOWN && secret_equal(code, g_pair.code)) return true;
    // Every wrong try counts against the code, from whichever address, shown or not yet.
    if (++g_pair.tries >= PAIR_TRIES) {
        g_pair = Pairing{};
        g_pair.next_ask_ms = now + PAIR_DEAD_MS;
    }
    return false;
}

void pair_current(char* code, size_t size, int* seconds_left, bool* asked) {
    std::lock_guard lock(g_lock);
    const int64_t now = g_clock.load()();
    pair_expire(now);
    text::buf_copy(code, size, g_pair.state == PAIR_SHOWN ? g_pair.code : "");
    *asked = g_pair.state == PAIR_ASKED;
    *seconds_left = g_pair.state != PAIR_NONE ? seconds_until(g_pair.until_ms, now) : 0;
}

void pair_end() {
    std::lock_guard lock(g_lock);
    const int64_t next = g_pair.next_ask_ms;
    g_pair = Pairing{};
    g_pair.next_ask_ms = next;
}

} // namespace web
