#include "platform/account.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/files.h"
#include "text/buffer.h"

namespace platform {

int shadow_hash(std::string_view user, char* out, size_t size) {
    if (size == 0 || user.empty()) return -1;
    out[0] = 0;
    FileStat st;
    Fd fd(file_open_regular(SHADOW_PATH, &st));
    // No shadow file counts as no usable hash; one that exists but cannot be opened is an error.
    if (!fd.ok()) return file_exists(SHADOW_PATH) ? -1 : 0;
    const int64_t want = st.size < SHADOW_READ_MAX ? st.size : SHADOW_READ_MAX;
    // One buffer for one look (a login), off the stacks of the web's threads.
    std::unique_ptr<char[]> holder(new char[SHADOW_READ_MAX + 1]);
    char* buf = holder.get();
    const long n = fd_read_full(fd.get(), buf, static_cast<size_t>(want));
    if (n < 0) return -1;
    buf[n] = 0;
    int found = 0;
    for (char* line = buf; *line;) {
        char* end = std::strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) : std::strlen(line);
        const std::string_view l(line, len);
        // The colon test keeps "ov" from matching a line for "ovx", and the size test keeps that
        // index in range.
        if (l.size() > user.size() && l.substr(0, user.size()) == user && l[user.size()] == ':') {
            std::string_view hash = l.substr(user.size() + 1);
            hash = hash.substr(0, hash.find(':'));
            if (hash.empty() || hash[0] == '!' || hash[0] == '*') {
                found = 0;
            } else {
                found = text::buf_copy(out, size, hash) == 0 ? 1 : -1;
            }
            break;
        }
        line = end ? end + 1 : line + len;
    }
    // The buffer held other accounts' hashes too, so it is wiped before being freed.
    explicit_bzero(buf, static_cast<size_t>(n));
    if (found != 1) out[0] = 0;
    return found;
}

int random_fill(void* buf, size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // A call may return fewer bytes than asked, so the loop continues from where it stopped.
        const ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int disk_free(std::string_view path, int64_t* bytes) {
    char host[PATH_MAX_FRAME];
    if (host_path(path, host, sizeof host) != 0) return -1;
    struct statvfs v;
    if (statvfs(host, &v) != 0) return -1;
    *bytes = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
    return 0;
}

int disk_free_fd(int fd, int64_t* bytes) {
    struct statvfs v;
    if (fstatvfs(fd, &v) != 0) return -1;
    *bytes = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
    return 0;
}

int account_ids(const char* user, long* uid, long* gid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwnam_r(user, &pw, buf, sizeof buf, &found) != 0 || !found) return -1;
    *uid = static_cast<long>(pw.pw_uid);
    *gid = static_cast<long>(pw.pw_gid);
    return 0;
}

void process_ids(long* uid, long* gid) {
    *uid = static_cast<long>(getuid());
    *gid = static_cast<long>(getgid());
}

int web_port_env(int fallback) {
    const char* v = getenv("ORVELA_WEB_PORT");
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    return *end == 0 && n >= 0 && n <= 65535 ? static_cast<int>(n) : fallback;
}

int host_name(char* out, size_t size) {
    if (size == 0 || gethostname(out, size) != 0) return -1;
    out[size - 1] = 0;
    return 0;
}

uint32_t socket_local_ipv4(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr);
}

int socket_shutdown(int fd) {
    return shutdown(fd, SHUT_RDWR) == 0 ? 0 : -1;
}

int tcp_bind_error(bool loopback, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const Fd holder(fd);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

} // namespace platform
