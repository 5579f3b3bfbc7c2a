#include "settings/lockout.h"

#include <cctype>
#include <crypt.h>
#include <cstring>
#include <sodium.h>

#include "settings/settings.h"
#include "text/buffer.h"

namespace settings {

namespace {

// Schemes in order of preference; the first the library can make a salt for is used.
constexpr const char* SCHEMES[] = {"$y$", "$6$"};

// crypt's scratch space is large; a new lock is only ever set from the main thread.
crypt_data g_crypt;

// Equal lengths and equal bytes, without an early exit on the first difference.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The passphrase as crypt wants it: NUL-terminated, no inner NUL. False when it cannot be.
bool phrase_of(std::string_view text, char (&out)[CRYPT_MAX_PASSPHRASE_SIZE]) {
    return text.find('\0') == std::string_view::npos && text::buf_copy(out, text) == 0;
}

} // namespace

bool lockout_is_verifier(const char* stored) {
    // The exact shape crypt gives for our schemes: "$y$params$salt$hash" with a 43-char
    // hash, "$6$[rounds=N$]salt$hash" with an 86-char one. Anything else is clear text,
    // even text that starts like a scheme.
    std::string_view s(stored);
    size_t hash_len = 0, dollars = 0;
    if (text::starts_with(s, "$y$")) {
        hash_len = 43;
        dollars = 4;
    } else if (text::starts_with(s, "$6$")) {
        hash_len = 86;
        dollars = 3;
    } else {
        return false;
    }
    size_t last = s.rfind('$');
    std::string_view hash = s.substr(last + 1);
    if (hash.size() != hash_len) return false;
    for (char c : hash)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/') return false;
    size_t n = 0;
    for (char c : s) n += c == '$';
    return n >= dollars && crypt_checksalt(stored) == CRYPT_SALT_OK;
}

int lockout_set(std::string_view password) {
    if (password.empty()) {
        settings.lockout[0] = '\0';
        return 0;
    }
    char phrase[CRYPT_MAX_PASSPHRASE_SIZE];
    if (!phrase_of(password, phrase)) return -1;
    int rc = -1;
    for (const char* scheme : SCHEMES) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn(scheme, 0, nullptr, 0, salt, sizeof salt)) continue;
        memset(&g_crypt, 0, sizeof g_crypt);
        const char* hash = crypt_rn(phrase, salt, &g_crypt, sizeof g_crypt);
        if (!hash || hash[0] == '*') continue;
        char verifier[LOCKOUT_SIZE];
        if (text::buf_copy(verifier, hash) == 0) {
            text::buf_copy(settings.lockout, verifier);
            rc = 0;
        }
        break;
    }
    sodium_memzero(phrase, sizeof phrase);
    sodium_memzero(&g_crypt, sizeof g_crypt);
    return rc;
}

bool verifier_matches(std::string_view entered, const char* verifier) {
    const int salt = crypt_checksalt(verifier);
    if (salt != CRYPT_SALT_OK && salt != CRYPT_SALT_METHOD_LEGACY) return false;
    char phrase[CRYPT_MAX_PASSPHRASE_SIZE];
    if (!phrase_of(entered, phrase)) return false;
    // crypt's scratch space (about 32 KiB) is one per call, off the caller's stack.
    auto* data = new crypt_data{};
    const char* hash = crypt_rn(phrase, verifier, data, sizeof *data);
    const bool ok = hash && hash[0] != '*' && same_text(hash, verifier);
    sodium_memzero(phrase, sizeof phrase);
    sodium_memzero(data, sizeof *data);
    delete data;
    return ok;
}

bool lockout_check(std::string_view entered) {
    const char* stored = settings.lockout;
    if (!stored[0]) return true;
    if (!lockout_is_verifier(stored)) return same_text(entered, stored);
    return verifier_matches(entered, stored);
}

} // namespace settings
