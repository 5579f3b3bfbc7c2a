// The network values that arrive over the share (SMBNAME, SMBWORKGROUP, SMBROOT, the DNS and
// address bytes, an ESSID) on arbitrary bytes: what reaches smb.conf is one line per setting,
// names are NetBIOS names, the share root a plain path inside /orvela (or no share), and the
// wireless name is never taken by iwconfig as one of its keywords or an option.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "fuzz_root.h"
#include "network/bringup.h"
#include "network/menu.h"
#include "network/sharing.h"
#include "settings/netif.h"
#include "settings/settings.h"
#include "text/buffer.h"

using namespace network;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    return 0;
}

namespace {

// The part of the input up to the next NUL (or its end), moved past.
std::string_view field(std::string_view* rest) {
    const size_t z = rest->find('\0');
    const std::string_view f = rest->substr(0, z);
    rest->remove_prefix(z == std::string_view::npos ? rest->size() : z + 1);
    return f;
}

bool netbios(std::string_view n) {
    if (n.empty() || n.size() > NETBIOS_NAME_MAX || n[0] == '.' || n.front() == ' ' ||
        n.back() == ' ')
        return false;
    for (unsigned char c : n)
        if (c < 0x20 || c >= 0x7F ||
            std::string_view("\\/:*?\"<>|%").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

size_t lines_of(std::string_view t) {
    size_t n = 0;
    for (char c : t) n += c == '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view name = field(&rest), group = field(&rest), root = field(&rest),
                           essid = field(&rest), bytes = field(&rest);

    char out[1024];
    if (netbios_name_clean(name, out, sizeof out) == 0 && !netbios(out)) abort();
    if (share_root_check(root, out, sizeof out) == 0) {
        const std::string_view r = out;
        if (!r.empty() && r[0] != '/') abort();
        if (r.find("/../") != std::string_view::npos || r.find("/./") != std::string_view::npos ||
            r.find("//") != std::string_view::npos || r.find('%') != std::string_view::npos ||
            r.find('\\') != std::string_view::npos || r == "/.." || r == "/." ||
            (r.size() >= 3 && r.substr(r.size() - 3) == "/.."))
            abort();
        for (char c : r)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) abort();
    }

    // smb.conf from the values as the settings file would hold them, against the same file
    // from plain values: the same lines, however hostile the values.
    settings::settings_defaults();
    static char plain[16384], conf[16384];
    const long n0 = smb_conf_format(plain, sizeof plain);
    if (n0 < 0) abort();
    text::buf_copy(settings::settings.smbname, name);
    text::buf_copy(settings::settings.smbworkgroup, group);
    text::buf_copy(settings::settings.smbroot, root);
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
        settings::settings.dns[i] = static_cast<uint8_t>(bytes[i]);
    bool refused = false;
    const long n = smb_conf_format(conf, sizeof conf, &refused);
    if (n < 0 || static_cast<size_t>(n) != strlen(conf)) abort();
    // A refused root leaves out the share: its blank line, its header and five settings.
    const size_t share_lines = refused ? 7 : 0;
    if (lines_of({conf, static_cast<size_t>(n)}) + share_lines !=
        lines_of({plain, static_cast<size_t>(n0)}))
        abort();
    // Names hold no line ends: a section or a path starts only a line of the frame's own.
    if (refused && (strstr(conf, "\n[HardDisk]\n") || strstr(conf, "\npath = "))) abort();
    for (long i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(conf[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) abort();
    }
    static char resolv[1024];
    const long r = resolv_format(resolv, sizeof resolv);
    if (r < 0 || static_cast<size_t>(r) != strlen(resolv)) abort();

    // The wireless name as iwconfig's argument vector: "eth1 essid [--] NAME".
    char e[65] = {};
    text::buf_copy(e, essid);
    const char* args[4] = {};
    const int k = essid_args(e, args);
    if (k < 3 || k > 4 || strcmp(args[k - 1], e) != 0 || strcmp(args[1], "essid") != 0) abort();
    for (const char* kw : {"off", "any", "on", "-", "--"})
        if (strcasecmp(e, kw) == 0 && (k != 4 || strcmp(args[2], "--") != 0)) abort();
    return 0;
}
