// upgradesign: the key pair of whoever publishes upgrades, and the signatures of archives.
//
//   upgradesign keygen SECRET_KEY_FILE      writes a new secret key (mode 0600, never over
//                                           an existing file) and prints the public key
//                                           line for the frame image's upgrade-keys file
//   upgradesign public SECRET_KEY_FILE      prints that line again
//   upgradesign sign SECRET_KEY_FILE ARCHIVE [SIGNATURE_FILE]
//                                           writes the 64-byte signature of ARCHIVE to
//                                           SIGNATURE_FILE (default ARCHIVE.sig)
//
// The signature is Ed25519 in its pre-hashed form over the whole archive file, the form
// the frame checks while it copies the archive. The secret key file holds the 64-byte
// libsodium secret key in base64 on one line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: upgradesign keygen SECRET_KEY_FILE\n"
                         "       upgradesign public SECRET_KEY_FILE\n"
                         "       upgradesign sign SECRET_KEY_FILE ARCHIVE [SIGNATURE_FILE]\n");
    return 2;
}

int fail(const char* what, const char* name) {
    std::fprintf(stderr, "upgradesign: %s %s: %s\n", what, name, std::strerror(errno));
    return 1;
}

std::string base64(const unsigned char* data, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

int write_new(const char* name, const void* data, size_t n, mode_t mode) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail("cannot create", name);
    const bool ok = write(fd, data, n) == static_cast<ssize_t>(n) && fsync(fd) == 0;
    close(fd);
    if (!ok) {
        unlink(name);
        return fail("cannot write", name);
    }
    return 0;
}

int read_secret(const char* name, unsigned char* sk) {
    FILE* f = std::fopen(name, "re");
    if (!f) return fail("cannot read", name);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    size_t len = 0;
    if (!got ||
        sodium_base642bin(sk, crypto_sign_SECRETKEYBYTES, line, std::strlen(line), " \r\n", &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != crypto_sign_SECRETKEYBYTES) {
        std::fprintf(stderr, "upgradesign: %s is not a secret key file\n", name);
        return 1;
    }
    return 0;
}

void print_public(const unsigned char* sk) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(pk, sk);
    std::printf("%s\n", base64(pk, sizeof pk).c_str());
}

int keygen(const char* secret) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string text = base64(sk, sizeof sk) + "\n";
    int rc = write_new(secret, text.data(), text.size(), 0600);
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(text.data(), text.size());
    if (rc != 0) return rc;
    std::printf("%s\n", base64(pk, sizeof pk).c_str());
    return 0;
}

int sign(const char* secret, const char* archive, const char* signature) {
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (read_secret(secret, sk) != 0) return 1;
    int fd = open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot read", archive);
    crypto_sign_state st;
    crypto_sign_init(&st);
    static unsigned char buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        crypto_sign_update(&st, buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) return fail("cannot read", archive);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, sk);
    sodium_memzero(sk, sizeof sk);
    std::string out = signature ? signature : std::string(archive) + ".sig";
    return write_new(out.c_str(), sig, sizeof sig, 0644);
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    if (argc < 3) return usage();
    const std::string cmd = argv[1];
    if (cmd == "keygen" && argc == 3) return keygen(argv[2]);
    if (cmd == "public" && argc == 3) {
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        if (read_secret(argv[2], sk) != 0) return 1;
        print_public(sk);
        sodium_memzero(sk, sizeof sk);
        return 0;
    }
    if (cmd == "sign" && (argc == 4 || argc == 5))
        return sign(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    return usage();
}
