// UNIX-domain stream sockets on frame paths: the infrared daemon's /dev/lircd, and the
// stand-in daemons of the tests.
//
// Descriptors are close-on-exec. Reads wait with a timeout, so a caller that must stay
// responsive never blocks for ever on a silent peer. Writes never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr long SOCK_TIMEOUT = -2; // sock_read: nothing arrived in time

// ---- operations --------------------------------------------------------------

// Connects to the socket at a frame path. Descriptor, or -1 (no listener, or the host
// path does not fit a socket address: it is never cut).
int unix_connect(std::string_view path);
// Listens at a frame path, replacing a socket file left there. Descriptor or -1.
int unix_listen(std::string_view path, int backlog = 8);
// Waits at most timeout_ms (-1: no limit) for a connection. Descriptor, or -1.
int unix_accept(int listen_fd, int timeout_ms);
// Waits at most timeout_ms (-1: no limit) for data, then reads once, at most size bytes.
// Bytes read (> 0), 0 when the peer closed, SOCK_TIMEOUT, or -1 on an error.
long sock_read(int fd, void* buf, size_t size, int timeout_ms);
// Writes all bytes; -1 when the peer is gone.
long sock_write_all(int fd, const void* buf, size_t n);

} // namespace platform
