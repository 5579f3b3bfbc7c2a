#include "network/sharing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "frame/shared_state.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "settings/netif.h"
#include "settings/settings.h"
#include "text/buffer.h"
#include "text/names.h"

namespace network {

namespace {

constexpr const char* DATA_DIR = "/orvela";
constexpr size_t SMB_CONF_SIZE = 2048;
constexpr const char* PASSWD = "/usr/bin/passwd";
constexpr const char* SMBPASSWD = "/usr/bin/smbpasswd";
constexpr int PASSWORD_RUN_MS = 30000; // passwd or smbpasswd that hangs is ended

// Runs a password program with text on its standard input, and only there.
void run_with_input(const char* program, std::span<const char* const> argv,
                    std::string_view input) {
    platform::RunSpec req;
    req.program = program;
    req.argv = argv;
    req.stdin_pipe = true;
    req.stdin_data = input;
    platform::Child c;
    if (platform::run_start(req, &c) == 0) platform::child_wait_timeout(&c, PASSWORD_RUN_MS);
}

// The configuration, filled in order with the NetBIOS name, the server string, the
// workgroup and the share root.
constexpr const char* SMB_CONF = "[global]\n"
                                 "netbios name = %s\n"
                                 "server string = %s\n"
                                 "workgroup = %s\n"
                                 "security = user\n"
                                 "log file = /dev/null\n"
                                 "socket options = TCP_NODELAY SO_RCVBUF=8192 SO_SNDBUF=8192\n"
                                 "encrypt passwords = yes\n"
                                 "wins support = yes\n"
                                 "dns proxy = no\n"
                                 "update encrypted = yes\n"
                                 "unix password sync = yes\n"
                                 "pam password change = yes\n"
                                 "\n"
                                 "[HardDisk]\n"
                                 "browseable = yes\n"
                                 "path = /orvela%s\n"
                                 "valid users = ov\n"
                                 "guest ok = no\n"
                                 "writeable = yes\n";
// Where the share's section starts in the text: the blank line that ends [global].
constexpr const char* SHARE_SECTION = "\n[HardDisk]\n";

// Bytes a NetBIOS name or workgroup may not hold as they are: the characters NetBIOS
// reserves, control bytes and line ends, bytes past ASCII (a cut at 15 bytes could split
// one of several) and "%", which starts one of the daemons' substitutions.
bool netbios_byte_refused(unsigned char c) {
    constexpr std::string_view RESERVED = "\\/:*?\"<>|%";
    return c < 0x20 || c >= 0x7F || RESERVED.find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes a share root may not hold: control bytes would end the line, "%" starts one of
// the daemon's substitutions, "\" continues a line.
bool root_byte_refused(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%' || c == '\\';
}

} // namespace

int netbios_name_clean(std::string_view in, char* out, size_t size) {
    while (!in.empty() && (in.front() == ' ' || in.front() == '\t')) in.remove_prefix(1);
    in = in.substr(0, NETBIOS_NAME_MAX);
    while (!in.empty() && (in.back() == ' ' || in.back() == '\t')) in.remove_suffix(1);
    if (in.empty() || in.size() >= size) return -1;
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        out[i] = netbios_byte_refused(c) || (i == 0 && c == '.') ? '_' : static_cast<char>(c);
    }
    out[in.size()] = '\0';
    return 0;
}

int share_root_check(std::string_view in, char* out, size_t size) {
    if (text::buf_copy(out, size, "") != 0) return -1;
    if (in.empty()) return 0;
    for (unsigned char c : in)
        if (root_byte_refused(c)) return -1;

    char full[platform::PATH_MAX_FRAME];
    if (text::buf_copy(full, DATA_DIR) != 0) return -1;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t end = in.find('/', pos);
        if (end == std::string_view::npos) end = in.size();
        std::string_view part = in.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        // The daemon trims a value's ends: a blank there would name another directory.
        if (part == "." || part == ".." || part.front() == ' ' || part.back() == ' ') return -1;
        if (text::buf_append(out, size, "/") != 0 || text::buf_append(out, size, part) != 0 ||
            text::buf_append(full, "/") != 0 || text::buf_append(full, part) != 0)
            return -1;
        // The share must end inside the data directory: no link on the way out of it.
        platform::FileStat st;
        if (platform::file_lstat(full, &st) == 0 && st.is_link) return -1;
    }
    // What the daemon will be given, taken by its names alone, stays in the directory.
    char norm[platform::PATH_MAX_FRAME];
    if (text::path_normalise(full, norm, sizeof norm) != 0 || !text::path_within(norm, DATA_DIR))
        return -1;
    return 0;
}

long smb_conf_format(char* out, size_t size, bool* refused_out) {
    const settings::Settings& s = settings::settings;
    const uint8_t* m = settings::wired_if.mac;

    char name[NETBIOS_NAME_MAX + 1];
    if (netbios_name_clean(s.smbname, name, sizeof name) != 0)
        text::buf_format(name, sizeof name, "OV-%02X%02X%02X", m[3], m[4], m[5]);
    char group[NETBIOS_NAME_MAX + 1];
    if (netbios_name_clean(s.smbworkgroup, group, sizeof group) != 0)
        text::buf_copy(group, DEFAULT_WORKGROUP);
    char root[sizeof s.smbroot];
    const bool refused = share_root_check(s.smbroot, root, sizeof root) != 0;
    if (refused_out) *refused_out = refused;
    char server[64];
    text::buf_format(server, sizeof server, "Orvela (4.13) MAC #%02X%02X%02X%02X%02X%02X", m[0],
                     m[1], m[2], m[3], m[4], m[5]);

    if (text::buf_format(out, size, SMB_CONF, name, server, group, refused ? "" : root) != 0)
        return -1;
    // A root the frame will not take shares nothing rather than more than the owner set.
    if (refused) {
        char* share = std::strstr(out, SHARE_SECTION);
        if (!share) return -1;
        *share = '\0'; // the blank line before it goes too
    }
    return static_cast<long>(std::string_view(out).size());
}

void sharing_start() {
    if (!settings::settings.smbnetwork) return;
    settings::net_query(&settings::wired_if);
    char conf[SMB_CONF_SIZE];
    bool refused = false;
    long len = smb_conf_format(conf, sizeof conf, &refused);
    // The value itself came over the share and may hold anything: it is not echoed.
    if (refused)
        fprintf(stderr, "orvela: SMBROOT is refused (a \".\" or \"..\" part, a link, a blank at "
                        "a part's end or a byte no path holds): nothing is shared\n");
    if (len >= 0) platform::file_write_atomic(SMB_CONF_PATH, conf, static_cast<size_t>(len), 0644);
    // Started even without a new file: they run with whatever configuration is on disk.
    platform::run(NMBD, {NMBD, "-D"});
    platform::run(SMBD, {SMBD, "-D"});
}

void share_password_set(std::string_view word) {
    if (word.empty() || word.size() > SHARE_PASSWORD_MAX) return;
    for (char c : word)
        if (static_cast<signed char>(c) <= 0x20) return;
    const size_t len = word.size();
    // word + "\n" for passwd, twice for smbpasswd.
    char input[2 * (SHARE_PASSWORD_MAX + 1)];
    std::memcpy(input, word.data(), len);
    input[len] = '\n';
    std::memcpy(input + len + 1, input, len + 1);
    const size_t once = len + 1;
    const char* passwd[] = {PASSWD, "ov", "--stdin"};
    run_with_input(PASSWD, passwd, std::string_view(input, once));
    const char* smbpasswd[] = {SMBPASSWD, "-s", "ov"};
    run_with_input(SMBPASSWD, smbpasswd, std::string_view(input, 2 * once));
    explicit_bzero(input, sizeof input);
    frame::shared_state->password_changes.fetch_add(1);
}

} // namespace network
