// A port for a server that a test starts on a busy machine.
//
// A port of the kernel's ephemeral range can be taken at any moment by an outgoing
// connection, and on a machine whose loopback is full of TIME_WAIT sockets no port of that
// range may be free on 0.0.0.0 at all (not even for a bind of port 0). So servers that a test
// starts on a port of its choosing get one from below that range, drawn at random so that
// tests side by side do not meet, and bound once on the address the server binds, without
// SO_REUSEADDR (stricter than the servers themselves: a port with a TIME_WAIT socket on it is
// passed over).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace testports {

// A port free on address ("0.0.0.0" for a server that listens on every address), other
// than avoid; -1 when none was found.
inline int unused_port(const char* address, int avoid = 0) {
    int low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        if (std::fscanf(f, "%d", &low) != 1) low = 32768;
        std::fclose(f);
    }
    const int first = 10000, span = low - first;
    if (span < 100) return -1;
    in_addr where{};
    if (inet_pton(AF_INET, address, &where) != 1) return -1;
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int tries = 0; tries < 200; tries++) {
        const int port = first + static_cast<int>(pick() % static_cast<unsigned>(span));
        if (port == avoid) continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr = where;
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    return -1;
}

} // namespace testports
