/*
 * Reads the list of signing keys, copies an archive while checking its signature, and finds the
 * version text inside a gzip-compressed tar. upgrade_keys_load fills the UpgradeKeys that
 * signature_end tries in turn; archive_copy_verified runs signature_begin, signature_update and
 * signature_end around a ring of buffers shared with a helper thread. archive_read_version checks
 * no signature: it inflates and walks tar headers, and version_parse turns such text into numbers.
 * The ring, the check state and the key-file buffer are static, so two copies, or two key loads,
 * must not run at the same time.
 */
#include "media/upgrade_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sodium.h>
#include <system_error>
#include <thread>
#include <zlib.h>

#include "platform/dirfd.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "text/buffer.h"

namespace media {

namespace {

// The header sets aside raw bytes instead of naming the libsodium type; a state that outgrew them
// stops the build here rather than overrunning the struct.
static_assert(sizeof(SignatureCheck::state) >= sizeof(crypto_sign_state));
constexpr size_t KEY_FILE_MAX = 16384;
constexpr size_t TAR_BLOCK = 512;

crypto_sign_state* state_of(SignatureCheck* c) {
    return reinterpret_cast<crypto_sign_state*>(c->state);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The inflated stream of a gzip file, read block by block.
struct Inflater {
    int fd;
    z_stream z{};
    unsigned char in[65536];
    bool ended = false;
    bool failed = false;
    uint64_t total = 0;

    explicit Inflater(int f) : fd(f) {}
    // z starts zeroed, so when start() failed or was never called inflateEnd finds no state and
    // merely returns an error.
    ~Inflater() { inflateEnd(&z); }
    // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else.
    bool start() { return inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }

    // Fills exactly len bytes; false at the end of the stream or on an error.
    bool read(unsigned char* out, size_t len) {
        z.next_out = out;
        z.avail_out = static_cast<uInt>(len);
        while (z.avail_out > 0) {
            // Checked only while bytes are still wanted: a stream that ends exactly with this
            // block still returns true, and the next call returns false.
            if (ended || failed) return false;
            if (z.avail_in == 0) {
                long n = platform::fd_read(fd, in, sizeof in);
                // End of file counts as a failure too, because the gzip stream has not reached its
                // own end yet.
                if (n <= 0) {
                    failed = true;
                    return false;
                }
                z.next_in = in;
                z.avail_in = static_cast<uInt>(n);
            }
            int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK) {
                failed = true;
                return false;
            }
        }
        total += len;
        return true;
    }
};

// An octal field of a tar header; -1 when it is not one (base-256 sizes included).
int64_t octal_field(const unsigned char* f, size_t n) {
    size_t i = 0;
    while (i < n && f[i] == ' ') ++i;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < n && f[i] >= '0' && f[i] <= '7'; ++i, ++digits) {
        // Tested before the multiplication: the largest v let through is 2^60 - 1, and 8 * v + 7
        // is then exactly INT64_MAX.
        if (v > (INT64_MAX >> 3)) return -1;
        v = v * 8 + (f[i] - '0');
    }
    if (digits == 0) return -1;
    // Only spaces and NULs may follow the digits, so "644 " is 6 * 64 + 4 * 8 + 4 = 420, while
    // "64x" is refused.
    for (; i < n; ++i)
        if (f[i] != ' ' && f[i] != '\0') return -1;
    return v;
}

bool header_checksum_ok(const unsigned char* h) {
    int64_t stored = octal_field(h + 148, 8);
    if (stored < 0) return false;
    int64_t sum = 0;
    // The header is summed as if its own checksum field held eight spaces, since the sum was taken
    // before that field was filled in.
    for (size_t i = 0; i < TAR_BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == stored;
}

// The member's name: the ustar prefix, "/" and the name field.
void member_name(const unsigned char* h, char* out, size_t size) {
    // One byte longer than the tar fields, which carry no NUL when the name fills them completely.
    char name[101] = {}, prefix[156] = {};
    memcpy(name, h, 100);
    if (memcmp(h + 257, "ustar", 5) == 0) memcpy(prefix, h + 345, 155);
    out[0] = '\0';
    if (prefix[0]) {
        text::buf_copy(out, size, prefix);
        text::buf_append(out, size, "/");
    }
    text::buf_append(out, size, name);
}

bool all_zero(const unsigned char* b) {
    for (size_t i = 0; i < TAR_BLOCK; ++i)
        if (b[i]) return false;
    return true;
}

} // namespace

void upgrade_keys_parse(std::string_view text, UpgradeKeys* out) {
    *out = UpgradeKeys{};
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line without a newline is still parsed; the empty rest then ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        if (text::starts_with(line, "SERVER=")) {
            // A server name that cannot be copied leaves no server at all, not part of one. A
            // later SERVER line replaces an earlier one.
            if (text::buf_copy(out->server, trim(line.substr(7))) != 0) out->server[0] = '\0';
            continue;
        }
        // Keys beyond the limit are dropped, but the loop goes on so that a SERVER line after them
        // still counts.
        if (out->count >= UPGRADE_KEYS_MAX) continue;
        unsigned char key[PUBLIC_KEY_SIZE + 1];
        size_t len = 0;
        // The original base64 variant demands padding, so a key is 44 characters long. With no end
        // pointer given, trailing text after the key makes the decoding fail and the line is
        // skipped.
        if (sodium_base642bin(key, sizeof key, line.data(), line.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0 ||
            len != PUBLIC_KEY_SIZE)
            continue;
        memcpy(out->keys[out->count++], key, PUBLIC_KEY_SIZE);
    }
}

int upgrade_keys_load(UpgradeKeys* out, std::string_view path) {
    *out = UpgradeKeys{};
    static char buf[KEY_FILE_MAX + 1];
    long n = platform::file_read(path, buf, KEY_FILE_MAX);
    // out was emptied above, so a failed read leaves no keys and no signature can hold.
    if (n < 0) return -1;
    upgrade_keys_parse(std::string_view(buf, static_cast<size_t>(n)), out);
    return 0;
}

void signature_begin(SignatureCheck* c) {
    crypto_sign_init(state_of(c));
}

void signature_update(SignatureCheck* c, const void* data, size_t len) {
    crypto_sign_update(state_of(c), static_cast<const unsigned char*>(data), len);
}

bool signature_end(SignatureCheck* c, const UpgradeKeys& keys, std::string_view sig) {
    bool ok = false;
    // A signature of another length, or an empty key list, skips the verification and leaves ok
    // false.
    if (sig.size() == SIGNATURE_SIZE) {
        unsigned char s[SIGNATURE_SIZE];
        memcpy(s, sig.data(), SIGNATURE_SIZE);
        // The final step consumes the state, so every key gets a copy of it.
        for (int i = 0; i < keys.count && !ok; ++i) {
            crypto_sign_state copy = *state_of(c);
            ok = crypto_sign_final_verify(&copy, s, keys.keys[i]) == 0;
        }
    }
    // The state is unusable from here on; the next archive needs signature_begin first.
    sodium_memzero(c->state, sizeof c->state);
    return ok;
}

namespace {

// The copy of an archive hashes the very bytes it writes, in one pass: this thread reads a
// chunk into a buffer of the ring and writes it out while a helper hashes it, and a buffer
// is read into again only once the helper is done with it. So the signature is checked
// over exactly the bytes placed, and the copy takes as long as the slower of the two.
struct HashRing {
    static constexpr int SLOTS = 8;
    static constexpr size_t CHUNK = 128 * 1024;
    alignas(64) unsigned char buf[SLOTS][CHUNK];
    size_t len[SLOTS] = {};
    std::mutex lock;
    std::condition_variable changed;
    // During a copy hashed <= filled <= hashed + SLOTS. Chunk k sits in slot k % SLOTS, so chunk 9
    // reuses slot 1. The lock guards the counts, the lengths and ended; the buffers are used
    // outside it, because the counts say whose turn it is.
    uint64_t filled = 0; // chunks handed to the helper
    uint64_t hashed = 0; // chunks the helper is done with
    bool ended = false;  // no more chunks will come
};

HashRing g_ring;
// 16 MiB in chunks of 128 KiB: writeback is started after every 128 chunks.
constexpr uint64_t WRITEBACK_CHUNKS = (16u << 20) / HashRing::CHUNK;

void hash_chunks(HashRing* r, SignatureCheck* check) {
    for (uint64_t next = 0;; ++next) {
        std::unique_lock<std::mutex> l(r->lock);
        r->changed.wait(l, [&] { return r->filled > next || r->ended; });
        // Reached only when ended is set and nothing is left: with filled at 5 and next at 3,
        // chunks 3 and 4 are still hashed first.
        if (r->filled <= next) return;
        const int slot = static_cast<int>(next % HashRing::SLOTS);
        const size_t n = r->len[slot];
        l.unlock();
        signature_update(check, r->buf[slot], n);
        l.lock();
        r->hashed = next + 1;
        r->changed.notify_all();
    }
}

} // namespace

int archive_copy_verified(int in, int out, const UpgradeKeys& keys, std::string_view sig,
                          bool* is_signed) {
    static SignatureCheck check;
    HashRing& r = g_ring;
    signature_begin(&check);
    // Reset before the helper starts, so no lock is needed yet.
    r.filled = r.hashed = 0;
    r.ended = false;
    // Without a helper (none could be started) this thread hashes each chunk itself.
    std::thread hasher;
    try {
        hasher = std::thread(hash_chunks, &r, &check);
    } catch (const std::system_error&) {
    }
    const bool helped = hasher.joinable();
    int64_t total = 0;
    bool copied = true;
    for (uint64_t chunk = 0;; ++chunk) {
        const int slot = static_cast<int>(chunk % HashRing::SLOTS);
        {
            std::unique_lock<std::mutex> l(r.lock);
            // Chunk 8 needs slot 0 again and waits until hashed is at least 1. Without a helper
            // hashed equals chunk here, so the wait passes at once.
            r.changed.wait(l, [&] { return r.hashed + HashRing::SLOTS > chunk; });
        }
        const long n = platform::fd_read(in, r.buf[slot], HashRing::CHUNK);
        // An archive of exactly ARCHIVE_MAX bytes passes; the chunk that crosses the limit is
        // neither hashed nor written.
        if (n < 0 || (total += n) > ARCHIVE_MAX) {
            copied = false;
            break;
        }
        if (n == 0) break;
        if (!helped) {
            signature_update(&check, r.buf[slot], static_cast<size_t>(n));
            r.hashed = chunk + 1;
        } else {
            std::lock_guard<std::mutex> l(r.lock);
            // The length is stored under the same lock as the count, so the helper never sees a
            // chunk without its length.
            r.len[slot] = static_cast<size_t>(n);
            r.filled = chunk + 1;
        }
        r.changed.notify_all();
        // The helper may be hashing this buffer meanwhile; both sides only read it.
        if (platform::fd_write_all(out, r.buf[slot], static_cast<size_t>(n)) < 0) {
            copied = false;
            break;
        }
        // The disk writes while the hash catches up, so the flush at the end finds little
        // left to do.
        if ((chunk + 1) % WRITEBACK_CHUNKS == 0) platform::fd_start_writeback(out);
    }
    {
        std::lock_guard<std::mutex> l(r.lock);
        // Set on the failure paths as well, otherwise the helper would wait forever and so would
        // the join.
        r.ended = true;
    }
    r.changed.notify_all();
    // Joined before the signature is ended, because the helper may still be feeding the last
    // chunks into the check.
    if (helped) hasher.join();
    const bool ok = signature_end(&check, keys, sig);
    if (is_signed) *is_signed = ok;
    // The flush runs only for a signed, complete copy. On failure the bytes already written stay
    // in out.
    return ok && copied && platform::fd_fsync(out) == 0 ? 0 : -1;
}

long archive_read_version(int fd, char* out, size_t size) {
    if (size == 0) return -1;
    out[0] = '\0';
    // On the heap because it carries a 64 KiB input buffer.
    auto z = std::make_unique<Inflater>(fd);
    if (!z->start()) return -1;
    unsigned char h[TAR_BLOCK];
    while (z->total < ARCHIVE_SCAN_MAX) {
        // An all-zero block marks the end of a tar, so meeting one means the member was not found.
        if (!z->read(h, TAR_BLOCK) || all_zero(h) || !header_checksum_ok(h)) return -1;
        const int64_t len = octal_field(h + 124, 12);
        if (len < 0) return -1;
        char name[300];
        member_name(h, name, sizeof name);
        std::string_view n = name;
        if (text::starts_with(n, "./")) n.remove_prefix(2);
        const char type = static_cast<char>(h[156]);
        // Contents are padded to whole blocks: 1000 bytes take (1000 + 511) / 512 = 2 blocks, an
        // empty member none.
        const uint64_t blocks = (static_cast<uint64_t>(len) + TAR_BLOCK - 1) / TAR_BLOCK;
        if (n == VERSION_MEMBER && (type == '0' || type == '\0')) {
            // A version file longer than the buffer is cut to size - 1 bytes, not refused.
            size_t want =
                static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(size - 1)));
            size_t got = 0;
            unsigned char block[TAR_BLOCK];
            while (got < want) {
                if (!z->read(block, TAR_BLOCK)) return -1;
                size_t take = std::min(want - got, TAR_BLOCK);
                memcpy(out + got, block, take);
                got += take;
            }
            out[got] = '\0';
            return static_cast<long>(got);
        }
        // Dividing the remaining allowance, instead of multiplying blocks, keeps a huge size field
        // from overflowing the comparison.
        if (blocks > (ARCHIVE_SCAN_MAX - z->total) / TAR_BLOCK) return -1;
        unsigned char skip[TAR_BLOCK];
        for (uint64_t b = 0; b < blocks; ++b)
            if (!z->read(skip, TAR_BLOCK)) return -1;
    }
    return -1;
}

UpgradeVersion version_parse(std::string_view text) {
    UpgradeVersion v;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n' && text[j] != 0x1A) ++j;
        std::string_view line = text.substr(i, j - i);
        // CRLF yields an extra empty line, which is skipped below. Ctrl-Z ends only its line; text
        // after it is still parsed.
        i = j + 1;
        size_t nul = line.find('\0');
        if (nul != std::string_view::npos) line = line.substr(0, nul);
        // Cut before the leading spaces are dropped, so those spaces count towards the limit.
        if (line.size() > settings::SETTINGS_LINE_MAX)
            line = line.substr(0, settings::SETTINGS_LINE_MAX);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (settings::key_matches(line, "MAJOR")) v.major = settings::value_number(line);
        if (settings::key_matches(line, "MINOR")) v.minor = settings::value_number(line);
        if (settings::key_matches(line, "BETA")) v.beta = settings::value_number(line);
    }
    return v;
}

} // namespace media
