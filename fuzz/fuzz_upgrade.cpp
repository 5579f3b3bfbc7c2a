// What an upgrade brings in from outside, on arbitrary bytes: the archive (its version file
// is read in the program, never unpacked), the version text, the key file and the signature
// check. No archive the fuzzer makes is ever taken as signed by the frame's key, and the
// version reader never overruns its buffer or takes a member of another name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sodium.h>

#include "boot/monitor.h"
#include "fuzz_root.h"
#include "media/import.h"
#include "media/upgrade_file.h"
#include "platform/files.h"

using namespace media;

namespace {
UpgradeKeys g_keys;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    if (sodium_init() < 0) abort();
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(g_keys.keys[0], sk); // the secret key is forgotten at once
    g_keys.count = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The archive: its version member, NUL-terminated within the buffer, or -1.
    fuzzroot::put("/orvela/orvela.tar.gz", data, size);
    platform::Fd fd(platform::file_open("/orvela/orvela.tar.gz", platform::OPEN_READ));
    if (!fd.ok()) abort();
    static char version[VERSION_BUFFER + 16];
    memset(version, 0x5A, sizeof version);
    const long n = archive_read_version(fd.get(), version, VERSION_BUFFER);
    if (n < -1 || n >= static_cast<long>(VERSION_BUFFER)) abort();
    if (n >= 0 && version[n] != '\0') abort();
    for (size_t i = VERSION_BUFFER; i < sizeof version; ++i)
        if (version[i] != 0x5A) abort();
    if (n >= 0) version_parse(std::string_view(version, static_cast<size_t>(n)));
    version_parse(text);

    // The key file: never more keys than it holds room for, a terminated server name.
    UpgradeKeys keys;
    upgrade_keys_parse(text, &keys);
    if (keys.count < 0 || keys.count > UPGRADE_KEYS_MAX) abort();
    if (strnlen(keys.server, SERVER_SIZE) >= SERVER_SIZE) abort();

    // The signature: the last 64 bytes as the signature of the rest, against a key whose
    // secret half nobody has.
    SignatureCheck check;
    signature_begin(&check);
    const size_t body = size > SIGNATURE_SIZE ? size - SIGNATURE_SIZE : 0;
    signature_update(&check, data, body);
    if (signature_end(&check, g_keys, text.substr(body))) abort();

    // Names an owner types for an import, and the password drop's word.
    const std::string_view name = text.substr(0, 600);
    if (import_name_ok(name) &&
        (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == ".."))
        abort();
    static char line[boot::PASSWORD_LINE_MAX + 1], word[boot::PASSWORD_LINE_MAX + 1];
    const size_t l = std::min(size, static_cast<size_t>(boot::PASSWORD_LINE_MAX));
    memcpy(line, data, l);
    line[l] = '\0';
    const int w = boot::password_word(line, word, sizeof word);
    if (w < 0 || static_cast<size_t>(w) != strlen(word)) abort();
    for (int i = 0; i < w; ++i)
        if (static_cast<signed char>(word[i]) <= 0x20) abort();
    return 0;
}
