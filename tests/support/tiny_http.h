// A small HTTP/1.0 server on 127.0.0.1 for tests that fetch with the real wget.
#pragma once

#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testhttp {

// A listening TCP socket on 127.0.0.1 at a free port; -1 when none could be made.
inline int listen_loopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port in a is left at 0, so the kernel picks a free one, and getsockname then puts it
    // into a. *port is written only once each step has worked.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Reads a request's head from a connection, up to its blank line.
inline std::string read_request(int c) {
    std::string req;
    char buf[2048];
    // A head may come in pieces, so the whole of req is searched after each read and a blank line
    // split over two reads is still found. End of stream or an error returns what came so far.
    while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
    }
    return req;
}

// Serves fixed bodies by path ("/shows/a.jpg") and 404 for everything else, one connection
// at a time, counting the requests for each path.
class TinyHttp {
  public:
    TinyHttp() {
        fd_ = listen_loopback(&port_);
        // The thread starts in the constructor's body, when lock_ and the maps, declared after
        // thread_, already exist. Without a socket there is no thread and port() stays 0.
        if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttp() {
        if (fd_ < 0) return;
        // shutdown wakes a serve() blocked in accept, whose error ends its loop. The join keeps
        // the members alive until the thread is done with them.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void put(const std::string& path, const std::string& body) {
        std::lock_guard l(lock_);
        bodies_[path] = body;
    }
    int requests(const std::string& path) {
        std::lock_guard l(lock_);
        // Asking for a path that was not requested adds it with a count of 0.
        return counts_[path];
    }

  private:
    void serve() {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            const std::string req = read_request(c);
            const size_t sp = req.find(' ');
            const size_t sp2 = req.find(' ', sp + 1);
            // "GET /a.jpg HTTP/1.0" has its spaces at 3 and 10, so 6 characters from 4 on give
            // /a.jpg. A line without two spaces counts as the empty path.
            const std::string path = sp == std::string::npos || sp2 == std::string::npos
                                         ? ""
                                         : req.substr(sp + 1, sp2 - sp - 1);
            std::string reply;
            {
                std::lock_guard l(lock_);
                ++counts_[path];
                auto it = bodies_.find(path);
                if (it == bodies_.end())
                    reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
                else
                    reply =
                        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                        "\r\n\r\n" + it->second;
            }
            // Sent after the lock is released, so a slow reader does not hold up put() or
            // requests(). write may take only part of the reply; at marks where to go on.
            for (size_t at = 0; at < reply.size();) {
                const ssize_t n = write(c, reply.data() + at, reply.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> counts_;
};

} // namespace testhttp
