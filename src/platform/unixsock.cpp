/*
 * Opens, accepts, reads and writes UNIX stream sockets named by frame paths. unix_connect and
 * unix_listen turn the path into a host address first and hand the caller a descriptor it must
 * close. unix_accept and sock_read share one poll-based wait, while sock_write_all has no timeout
 * and may block on a full peer.
 */
#include "platform/unixsock.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

namespace {

// The socket address of a frame path; -1 when the host path does not fit sun_path.
int address_of(std::string_view path, sockaddr_un* addr) {
    char host[PATH_MAX_FRAME];
    if (host_path(path, host, sizeof host) != 0) return -1;
    size_t n = strlen(host);
    // The terminating NUL must fit too: a 108-byte sun_path takes at most 107 characters.
    if (n == 0 || n >= sizeof addr->sun_path) return -1;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, host, n + 1);
    return 0;
}

// Waits for fd to become readable. 1 ready, 0 timed out, -1 error.
int wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeout_ms);
        if (r >= 0) return r > 0 ? 1 : 0;
        // A signal restarts the wait with the full timeout, so the total can exceed timeout_ms.
        if (errno != EINTR) return -1;
    }
}

} // namespace

int unix_connect(std::string_view path) {
    sockaddr_un addr;
    if (address_of(path, &addr) != 0) return -1;
    Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) return -1;
    int r;
    do r = connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    return r == 0 ? s.release() : -1;
}

int unix_listen(std::string_view path, int backlog) {
    sockaddr_un addr;
    if (address_of(path, &addr) != 0) return -1;
    struct stat st;
    // Only a socket is removed, and lstat does not follow a symbolic link. If another kind of file
    // has the name, it stays and bind fails.
    if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(addr.sun_path);
    Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) return -1;
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (listen(s.get(), backlog) != 0) return -1;
    return s.release();
}

int unix_accept(int listen_fd, int timeout_ms) {
    if (wait_readable(listen_fd, timeout_ms) != 1) return -1;
    int c;
    do c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (c < 0 && errno == EINTR);
    return c;
}

long sock_read(int fd, void* buf, size_t size, int timeout_ms) {
    int w = wait_readable(fd, timeout_ms);
    if (w < 0) return -1;
    if (w == 0) return SOCK_TIMEOUT;
    ssize_t n;
    do n = recv(fd, buf, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

long sock_write_all(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t left = n;
    while (left > 0) {
        ssize_t w = send(fd, p, left, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // send may take only part: of 10 bytes with 4 accepted, p moves on 4 and 6 remain.
        p += w;
        left -= static_cast<size_t>(w);
    }
    return static_cast<long>(n);
}

} // namespace platform
