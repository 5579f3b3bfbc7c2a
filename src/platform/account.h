// The system account behind the share, and the few system facts the web pages need.
//
// The share's password is user ov's system password (set by password.txt): the web pages
// check a typed password against that account's entry in /etc/shadow (a frame path, so a
// simulator's root has its own). Randomness for session cookies and codes comes from the
// kernel (getrandom), never from a seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr const char* SHADOW_PATH = "/etc/shadow";
constexpr int64_t SHADOW_READ_MAX = 256 * 1024; // a shadow file is a few KiB

// ---- operations --------------------------------------------------------------

// The password hash of user in /etc/shadow, NUL-terminated into out. 1 when the account
// has a usable hash, 0 when it has none (no entry, an empty field, a locked "!" or a
// disabled "*"), -1 when the file cannot be read or the hash does not fit.
int shadow_hash(std::string_view user, char* out, size_t size);
// Fills buf with len bytes from the kernel's random source; 0 or -1.
int random_fill(void* buf, size_t len);
// Bytes free for an unprivileged writer on the file system that holds the frame path
// path; 0 or -1.
int disk_free(std::string_view path, int64_t* bytes);
// The same for the file system that holds the open file or directory fd.
int disk_free_fd(int fd, int64_t* bytes);
// The web pages' port from ORVELA_WEB_PORT (0-65535; 0: any free port), else fallback.
int web_port_env(int fallback);
// The machine's host name into out; 0 or -1.
int host_name(char* out, size_t size);
// The IPv4 address (host byte order) at which a connected TCP socket was reached; 0 when
// it is no IPv4 socket.
uint32_t socket_local_ipv4(int fd);
// Ends both directions of a connected socket that another thread reads and writes (its
// calls then end); the descriptor stays open for its owner. 0 or -1.
int socket_shutdown(int fd);
// The user and group ids of a system account (the albums' own user); 0 or -1 when there
// is no such account.
int account_ids(const char* user, long* uid, long* gid);
// The ids this process runs as.
void process_ids(long* uid, long* gid);
// Why a TCP socket cannot be bound at port now (on 127.0.0.1 or on all addresses): the
// errno of the bind that failed, or 0 when it could.
int tcp_bind_error(bool loopback, int port);

} // namespace platform
