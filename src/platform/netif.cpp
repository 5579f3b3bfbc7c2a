/*
 * Looks up one interface's hardware and IPv4 address, from the kernel or from a text file standing
 * in for it. Both paths go through the same three stages and return the number reached, filling
 * the result as they go, so a partial answer keeps what was found before the failure. The
 * environment is consulted at most once, and a forced backend takes precedence over it.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "text/buffer.h"

namespace platform {

namespace {

int g_forced = -1;

bool use_sim() {
    if (g_forced >= 0) return g_forced != 0;
    static const bool from_env = getenv("ORVELA_SIM") != nullptr;
    return from_env;
}

int query_kernel(const char* name, NetIfInfo* out) {
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok()) return -1;
    ifreq req{};
    if (text::buf_copy(req.ifr_name, sizeof req.ifr_name, name) != 0) return 0;
    if (ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) return 0;
    // The same request structure serves all three calls: each reply lands in the union beside
    // ifr_name, so the name stays in place for the next.
    if (ioctl(sock.get(), SIOCGIFHWADDR, &req) != 0) return 1;
    memcpy(out->mac, req.ifr_hwaddr.sa_data, sizeof out->mac);
    if (ioctl(sock.get(), SIOCGIFADDR, &req) != 0) return 2;
    sockaddr_in addr;
    memcpy(&addr, &req.ifr_addr, sizeof addr);
    out->ip = ntohl(addr.sin_addr.s_addr);
    return 3;
}

// The value of "key=" among the blank-separated words of text, or an empty view.
std::string_view word_value(std::string_view text, std::string_view key) {
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' &&
               text[end] != '\r')
            ++end;
        std::string_view word = text.substr(pos, end - pos);
        // The size test comes first so that word[key.size()] exists; it also makes a bare "mac="
        // count as absent. The '=' test keeps "macro=1" from matching "mac".
        if (word.size() > key.size() && text::starts_with(word, key) && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        pos = end;
    }
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_mac(std::string_view v, uint8_t mac[6]) {
    if (v.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        int hi = hex_digit(v[i * 3]), lo = hex_digit(v[i * 3 + 1]);
        // Pair i starts at 3 * i, so the last one fills positions 15 and 16; no colon follows it,
        // and looking for one would read past the 17 characters.
        if (hi < 0 || lo < 0 || (i < 5 && v[i * 3 + 2] != ':')) return false;
        mac[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_ip(std::string_view v, uint32_t* ip) {
    char buf[16];
    in_addr a;
    if (text::buf_copy(buf, v) != 0 || inet_pton(AF_INET, buf, &a) != 1) return false;
    *ip = ntohl(a.s_addr);
    return true;
}

int query_sim(const char* name, NetIfInfo* out) {
    std::string_view n(name);
    // The name becomes the last component of a path, so anything that could lead out of /sim/net
    // counts as an unknown interface.
    if (n.empty() || n.find('/') != std::string_view::npos || n == "." || n == "..") return 0;
    char path[PATH_MAX_FRAME];
    if (text::buf_format(path, sizeof path, "/sim/net/%s", name) != 0) return 0;
    char buf[512];
    long len = file_read(path, buf, sizeof buf - 1);
    if (len < 0) return 0;
    std::string_view body(buf, static_cast<size_t>(len));
    // parse_mac may fail after storing some bytes; parsing into a local keeps a half-read address
    // out of the caller's result.
    NetIfInfo got;
    if (!parse_mac(word_value(body, "mac"), got.mac)) return 1;
    memcpy(out->mac, got.mac, sizeof out->mac);
    if (!parse_ip(word_value(body, "ip"), &got.ip)) return 2;
    out->ip = got.ip;
    return 3;
}

} // namespace

int netif_query(const char* name, NetIfInfo* out) {
    return use_sim() ? query_sim(name, out) : query_kernel(name, out);
}

void netif_backend(int sim) {
    g_forced = sim;
}

} // namespace platform
