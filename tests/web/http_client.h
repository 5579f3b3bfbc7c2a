// A small HTTP/1.1 client on a plain socket, for the web pages' tests: one request per
// connection, the whole answer read until the server closes.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace httpc {

struct Reply {
    int status = 0; // 0: no answer (the connection was closed or refused)
    std::string headers;
    std::string body;
    std::string header(const std::string& name) const {
        std::string low = headers;
        for (char& c : low) c = static_cast<char>(tolower(c));
        std::string key = "\r\n" + name + ":";
        for (char& c : key) c = static_cast<char>(tolower(c));
        const size_t at = low.find(key);
        if (at == std::string::npos) return "";
        size_t from = at + key.size();
        while (from < headers.size() && headers[from] == ' ') ++from;
        return headers.substr(from, headers.find("\r\n", from) - from);
    }
};

// A connected socket to 127.0.0.1:port (from the local address src, when given), or -1.
inline int connect_to(int port, const char* src = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only bounds a wait for a server that never answers; nothing is timed by it.
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (src) {
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, src, &me.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

inline Reply read_reply(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    Reply r;
    const size_t end = all.find("\r\n\r\n");
    if (all.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return r;
    r.status = std::stoi(all.substr(9, 3));
    r.headers = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
    return r;
}

// Reads one response head (through its blank line) without reading further; "" when the
// connection closed first.
inline std::string read_head(int fd) {
    std::string head;
    char c;
    while (head.size() < 65536 && recv(fd, &c, 1, 0) == 1) {
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
    }
    return "";
}

// One request; extra holds header lines, each ending in "\r\n". A body of more than 16 KiB
// is sent as clients send large bodies: after "Expect: 100-continue" is answered, so that a
// refusal of it arrives before it is sent (and never races its end).
inline Reply request(int port, const std::string& method, const std::string& path,
                     const std::string& extra = "", const std::string& body = "",
                     const std::string& type = "application/x-www-form-urlencoded",
                     const char* src = nullptr) {
    const int fd = connect_to(port, src);
    if (fd < 0) return {};
    const bool expect = body.size() > 16 * 1024;
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra;
    if (!body.empty() || method == "POST")
        req +=
            "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (expect) req += "Expect: 100-continue\r\n";
    req += "\r\n";
    Reply r;
    if (!expect) {
        if (send_all(fd, req + body)) r = read_reply(fd);
    } else if (send_all(fd, req)) {
        const std::string head = read_head(fd);
        if (head.compare(0, 12, "HTTP/1.1 100") == 0) {
            if (send_all(fd, body)) r = read_reply(fd);
        } else if (!head.empty()) {
            // Refused before the body: the answer's own body follows its head.
            r.status = std::stoi(head.substr(9, 3));
            r.headers = head.substr(0, head.size() - 2);
            char buf[65536];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                r.body.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return r;
}

// A request sent as it is given (its own request line and headers), from src when given.
inline Reply request_raw(int port, const std::string& text, const char* src = nullptr) {
    const int fd = connect_to(port, src);
    if (fd < 0) return {};
    Reply r;
    if (send_all(fd, text)) r = read_reply(fd);
    close(fd);
    return r;
}

// Sends text a byte at a time, a pause between bytes, until the server ends the
// connection or at most max_bytes were sent; whether the server ended it.
inline bool trickle_until_closed(int fd, const std::string& text, size_t max_bytes,
                                 int pause_ms = 100) {
    for (size_t i = 0; i < max_bytes; ++i) {
        const char c = text[i % text.size()];
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) return true;
        // Ended by the server (closed, or answered before the request was whole).
        char b;
        const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
    return false;
}

// A form body: name=value pairs, percent-encoded.
inline std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    static const char HEX[] = "0123456789ABCDEF";
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        for (const std::string* s : {&k, &v}) {
            for (unsigned char c : *s) {
                if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/')
                    out += static_cast<char>(c);
                else {
                    out += '%';
                    out += HEX[c >> 4];
                    out += HEX[c & 15];
                }
            }
            if (s == &k) out += '=';
        }
    }
    return out;
}

// A multipart body of files (name, bytes) under the field "file".
inline std::string multipart(const std::vector<std::pair<std::string, std::string>>& files,
                             const std::string& boundary) {
    std::string out;
    for (const auto& [name, bytes] : files)
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
               name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    out += "--" + boundary + "--\r\n";
    return out;
}

} // namespace httpc
