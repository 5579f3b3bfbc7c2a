// The lockout password. LOCKOUT holds a verifier, never the password: a salted one-way
// hash in crypt's self-describing form ("$y$..." yescrypt, or "$6$..." SHA-512 crypt
// where yescrypt is missing). A stored value in any other form is a password an earlier
// version kept in the clear: it still opens the lock and is replaced by its verifier at
// the next settings_save.
#pragma once

#include <string_view>

namespace settings {

// ---- operations ----------------------------------------------------------------

// Stores the verifier of password in LOCKOUT; "" clears the lockout. 0, or -1 when no
// verifier could be made (LOCKOUT is then left as it was). Does not save.
int lockout_set(std::string_view password);
// True when no lockout is set or entered is the password. Compares in constant time.
bool lockout_check(std::string_view entered);
// True when stored is a crypt verifier rather than an earlier version's clear text.
bool lockout_is_verifier(const char* stored);
// True when entered hashes to verifier, a hash in any form crypt still checks (a system
// account's shadow entry as well as LOCKOUT's). Compares in constant time, wipes what it
// worked with, and may be called from any thread.
bool verifier_matches(std::string_view entered, const char* verifier);

} // namespace settings
