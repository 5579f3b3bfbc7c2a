// Upgrade archives for the tests: gzip-compressed ustar archives built in memory, a key
// pair, detached signatures and the key file.
#pragma once

#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace upgradekit {

struct Member {
    std::string name;
    std::string body;
    char type = '0';
};

// Builds one 512-byte ustar header. The size is a separate argument, so a test can write a header
// whose size does not match the body. Names are cut at 100 bytes, the length of the field.
inline std::string tar_header(const Member& m, size_t size) {
    std::string h(512, '\0');
    memcpy(&h[0], m.name.data(), std::min<size_t>(m.name.size(), 100));
    snprintf(&h[100], 8, "%07o", 0644);
    snprintf(&h[108], 8, "%07o", 0);
    snprintf(&h[116], 8, "%07o", 0);
    // Numbers in a tar header are octal text: a 16-byte body is written as "00000000020".
    snprintf(&h[124], 12, "%011zo", size);
    snprintf(&h[136], 12, "%011o", 0);
    h[156] = m.type;
    memcpy(&h[257],
           "ustar\0"
           "00",
           8);
    // The checksum is summed with its own field set to blanks, as the tar format demands. It must
    // come last, because a later change to any header byte would make it wrong.
    memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

inline std::string tar(const std::vector<Member>& members) {
    std::string out;
    for (const Member& m : members) {
        out += tar_header(m, m.body.size());
        out += m.body;
        // Pads the body to a full 512-byte block: 16 bytes get 496 zeros. The outer remainder
        // makes it 0, not 512, when the body already ends on a block or is empty.
        out.append((512 - m.body.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of a tar archive.
    out.append(1024, '\0');
    return out;
}

inline std::string gzip(const std::string& data) {
    z_stream z{};
    // Adding 16 to MAX_WBITS asks zlib for a gzip wrapper instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound so that the single deflate call with Z_FINISH can complete. The
    // spare bytes are cut off afterwards with total_out.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An archive whose orvela/version.tag holds version.
inline std::string archive(const std::string& version) {
    return gzip(tar(
        {{"orvela/", "", '5'}, {"orvela/bin/orvela", "program"}, {"orvela/version.tag", version}}));
}

struct Keys {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    Keys() {
        // sodium_init returns 1 when it has already run, so only a negative value is a failure.
        // Every Keys object gets a fresh pair.
        if (sodium_init() < 0) abort();
        crypto_sign_keypair(pk, sk);
    }
    std::string public_base64() const {
        char b[128];
        sodium_bin2base64(b, sizeof b, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
        return b;
    }
    // Uses libsodium's multi-part signing, which hashes the message first. Its signatures do not
    // match those of crypto_sign_detached, so the checking side has to use the multi-part calls
    // too.
    std::string sign(const std::string& data) const {
        crypto_sign_state st;
        crypto_sign_init(&st);
        crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_final_create(&st, sig, nullptr, sk);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
};

} // namespace upgradekit
