// The pieces of an upgrade that are files: the archive's version file, the signature
// beside the archive and the frame image's list of keys that may sign one.
//
// An archive is verified with an Ed25519 signature (the pre-hashed form, so the archive
// is read once as a stream, whatever its size) against every key of the key file; an
// archive that no listed key signed is never used. The version file is the one member
// orvela/version.tag of the gzip-compressed tar archive, read in the program: nothing
// of the archive is ever unpacked onto the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace media {

// ---- records ---------------------------------------------------------------

constexpr const char* UPGRADE_KEYS_PATH = "/etc/ovos/upgrade-keys";
constexpr int UPGRADE_KEYS_MAX = 16;
constexpr size_t PUBLIC_KEY_SIZE = 32;
constexpr size_t SIGNATURE_SIZE = 64;
constexpr size_t SERVER_SIZE = 256;
constexpr size_t VERSION_BUFFER = 8192; // the version file is read this far
constexpr std::string_view VERSION_MEMBER = "orvela/version.tag";
// A tar bomb stops the search for the version file here.
constexpr uint64_t ARCHIVE_SCAN_MAX = 256ull << 20;
// The largest archive copied, downloaded or installed.
constexpr int64_t ARCHIVE_MAX = 512ll << 20;

// The key file: "SERVER=http://host[:port]" names the update server; every other line
// that is not a comment ('#') is one public key, 32 bytes in base64. Lines that are
// neither are ignored.
struct UpgradeKeys {
    unsigned char keys[UPGRADE_KEYS_MAX][PUBLIC_KEY_SIZE] = {};
    int count = 0;
    char server[SERVER_SIZE] = {}; // "" when the file names none
};

// What a version file says; absent keys are 0.
struct UpgradeVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t beta = 0;
};

// A signature being checked as the archive streams past.
struct SignatureCheck {
    alignas(64) unsigned char state[512]; // crypto_sign_state, kept opaque here
};

// ---- operations --------------------------------------------------------------

// Reads the key file; 0, or -1 when it cannot be read (no keys, no server).
int upgrade_keys_load(UpgradeKeys* out, std::string_view path = UPGRADE_KEYS_PATH);
// Parses key-file text (as upgrade_keys_load does with the file's content).
void upgrade_keys_parse(std::string_view text, UpgradeKeys* out);

// Starts, feeds and ends the check of one archive's signature.
void signature_begin(SignatureCheck* c);
void signature_update(SignatureCheck* c, const void* data, size_t len);
// True when sig (exactly SIGNATURE_SIZE bytes) is a signature of what was fed by one
// of the keys. Ends the check either way.
bool signature_end(SignatureCheck* c, const UpgradeKeys& keys, std::string_view sig);
// Copies the archive open on in to out, at most ARCHIVE_MAX bytes, checking sig against the
// keys as it streams past, and flushes out. 0 when it was copied whole, flushed and signed
// by one of the keys; -1 otherwise, with *is_signed (when given) telling whether the
// signature held for what was read.
int archive_copy_verified(int in, int out, const UpgradeKeys& keys, std::string_view sig,
                          bool* is_signed = nullptr);

// Reads the member VERSION_MEMBER ("./" before it allowed) of the gzip-compressed tar
// archive open on fd, up to size - 1 bytes, NUL-terminated. Returns its length, or -1
// when the archive is not gzip, not tar, broken, or has no such regular member.
long archive_read_version(int fd, char* out, size_t size);
// The version keys of version-file text, with the line rules of the settings file:
// lines end at CR, LF or Ctrl-Z, leading spaces are dropped, "#" and ";" lines are
// comments, a later line overrides an earlier one.
UpgradeVersion version_parse(std::string_view text);

} // namespace media
