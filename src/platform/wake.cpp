#include "platform/wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

int wake_open() {
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void wake_signal(int fd) {
    const uint64_t one = 1;
    // A counter already signalled stays signalled: a failed write loses nothing.
    if (fd >= 0) (void)!write(fd, &one, sizeof one);
}

int wait_socket(int sock, bool want_write, int wake, int timeout_ms) {
    pollfd p[2] = {};
    nfds_t n = 0;
    if (wake >= 0) p[n++] = {wake, POLLIN, 0};
    const nfds_t s = n;
    if (sock >= 0) p[n++] = {sock, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    int rc;
    do rc = poll(p, n, timeout_ms);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    int seen = 0;
    if (wake >= 0 && (p[0].revents & POLLIN)) {
        uint64_t v;
        (void)!read(wake, &v, sizeof v);
        seen |= WAIT_WOKEN;
    }
    if (sock >= 0) {
        // An error or a hang-up is read as readable: the read then says what happened.
        if (p[s].revents & (POLLIN | POLLERR | POLLHUP)) seen |= WAIT_READ;
        if (p[s].revents & POLLOUT) seen |= WAIT_WRITE;
    }
    return seen;
}

} // namespace platform
