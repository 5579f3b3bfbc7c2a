// A real broker for a test: mosquitto on the loopback, as the current user, with its
// configuration, password file and certificates in a directory of its own; and a listener
// that records what the broker holds.
#pragma once

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"

namespace testbroker {

using namespace std::chrono_literals;

// Gives MQTT tests three parties on the loopback. A Broker writes its configuration when
// constructed and runs mosquitto as a child process from start() to stop(). A SilentBroker takes
// connections on threads of its own and holds them open until it is destroyed. A Listener needs a
// broker that is already listening: its constructor connects and subscribes, then library
// callbacks on the network thread fill maps under a lock and wake whichever test thread is
// waiting.
inline bool run(const std::string& cmd) {
    // system() gives 0 only when the command itself exited with 0, so a tool that is not installed
    // (shell status 127) counts as a failure too.
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether something listens on 127.0.0.1:port.
inline bool listening(int port) {
    // The probe is a real connection, dropped at once, so the broker briefly sees a client that
    // says nothing.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The defaults give an anonymous broker without TLS. The password counts only when user is not
// empty.
struct BrokerOptions {
    std::string user; // with a password file holding user and password
    std::string password;
    bool tls = false; // a test CA, and the broker's certificate signed by it
};

class Broker {
  public:
    // Only prepares files; start() launches the process. The stream conf is flushed and closed
    // when the constructor ends, so mosquitto reads a complete file.
    explicit Broker(BrokerOptions o = {}) : o_(std::move(o)) {
        char tmpl[] = "/tmp/orvela-broker-XXXXXX";
        // mkdtemp replaces the X's inside tmpl itself, so tmpl then holds the directory's name.
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        port_ = testports::unused_port("127.0.0.1");
        std::ofstream conf(dir_ + "/mosquitto.conf");
        // Started as root, mosquitto would switch to an unprivileged account that cannot enter the
        // 0700 directory from mkdtemp; "user root" prevents that. Without persistence, a stop and
        // a new start give an empty broker, retained messages included.
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "persistence false\nuser root\nlog_dest file " << dir_ << "/log\n"
             << "log_type all\n";
        if (!o_.user.empty()) {
            run("mosquitto_passwd -b -c " + dir_ + "/passwd " + o_.user + " " + o_.password);
            conf << "allow_anonymous false\npassword_file " << dir_ << "/passwd\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        if (o_.tls) {
            const std::string d = dir_;
            // Each step reads files made by the ones before it, and the first failure skips the
            // rest and leaves ok_ false, which start() reports. The keys have no passphrase, so
            // the broker starts unattended. The subjectAltName is there because clients connect by
            // address and check the certificate against that IP.
            ok_ =
                run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout " +
                    d + "/ca.key -out " + d + "/ca.pem") &&
                run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
                    "/server.key -out " + d + "/server.csr") &&
                run("sh -c \"printf 'subjectAltName=IP:127.0.0.1' > " + d + "/ext\"") &&
                run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                    "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext -out " + d +
                    "/server.pem");
            conf << "cafile " << d << "/ca.pem\ncertfile " << d << "/server.pem\nkeyfile " << d
                 << "/server.key\n";
        }
    }
    ~Broker() {
        // The broker logs into the directory until it exits, so it must be gone before the
        // directory is removed.
        stop();
        run("rm -rf '" + dir_ + "'");
    }
    bool start() {
        if (!ok_ || port_ <= 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            execlp("mosquitto", "mosquitto", "-c", (dir_ + "/mosquitto.conf").c_str(), nullptr);
            // _exit, not exit: the child must not run the test program's exit handlers or flush
            // its copied buffers.
            _exit(127);
        }
        // Ready once it listens; a broker that ended says so at once.
        const auto end = std::chrono::steady_clock::now() + 20s;
        // After 20 seconds the result is false but pid_ stays set, so stop() or the destructor
        // still ends the child.
        while (std::chrono::steady_clock::now() < end) {
            if (listening(port_)) return true;
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                // waitpid has collected the child, so its number may be reused; forgetting it
                // keeps stop() from signalling another process.
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int st;
        // Waiting for the exit means the port is no longer held on return, so start() can be
        // called again with the same configuration.
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string ca() const { return dir_ + "/ca.pem"; }

  private:
    BrokerOptions o_;
    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
    bool ok_ = true;
};

// A plain socket that takes connections, reads whatever comes and never answers.
class SilentBroker {
  public:
    SilentBroker() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = testports::unused_port("127.0.0.1");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
            port_ = -1;
        thread_ = std::thread([this] {
            for (;;) {
                // Blocks without the lock, so wait_accepted() and the destructor can take it
                // meanwhile.
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                std::lock_guard lock(lock_);
                if (done_) {
                    close(c);
                    return;
                }
                ++accepted_;
                // Kept open so that the client sees a working connection without a reply and has
                // to run into its own timeout.
                held_.push_back(c);
                // Whatever the client says is read, and never answered.
                readers_.emplace_back([c] {
                    char buf[4096];
                    // Ends when the client closes or the destructor shuts the socket down. The
                    // descriptor is closed only by the destructor, so its number cannot be reused
                    // while held_ still lists it.
                    while (read(c, buf, sizeof buf) > 0) {
                    }
                });
                changed_.notify_all();
            }
        });
    }
    ~SilentBroker() {
        {
            std::lock_guard lock(lock_);
            done_ = true;
        }
        // On Linux the shutdown wakes a blocked accept(), which close() alone would not do. Once
        // the thread is joined, nothing adds to held_ or readers_, so they are used below without
        // the lock.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        // Shutdown makes each read() return, the joins wait for that, and only then are the
        // descriptors closed.
        for (int c : held_) shutdown(c, SHUT_RDWR);
        for (std::thread& r : readers_) r.join();
        for (int c : held_) close(c);
    }
    int port() const { return port_; }
    // Waits until at least n connections were taken in; whether they were.
    bool wait_accepted(int n, std::chrono::milliseconds within) {
        std::unique_lock lock(lock_);
        // accepted_ never goes down, so a client that drops and reconnects counts twice:
        // wait_accepted(2) can wait for a reconnect.
        return changed_.wait_for(lock, within, [&] { return accepted_ >= n; });
    }

  private:
    int fd_ = -1;
    int port_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    int accepted_ = 0;
    bool done_ = false;
    std::vector<int> held_;
    std::vector<std::thread> readers_;
};

// A client that subscribes to everything under the frame's and the hub's roots and keeps
// the last payload of each topic.
class Listener {
  public:
    explicit Listener(int port, const std::string& user = "", const std::string& password = "") {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        if (!user.empty()) mosquitto_username_pw_set(m_, user.c_str(), password.c_str());
        // Subscribing here rather than after the connect call means that an automatic reconnect
        // subscribes again.
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) {
                mosquitto_subscribe(m, nullptr, "orvela/#", 1);
                mosquitto_subscribe(m, nullptr, "homeassistant/#", 1);
            }
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            auto* l = static_cast<Listener*>(self);
            std::lock_guard lock(l->lock_);
            ++l->subscribed_;
            l->changed_.notify_all();
        });
        mosquitto_message_callback_set(
            m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
                auto* l = static_cast<Listener*>(self);
                std::lock_guard lock(l->lock_);
                // The library frees the message after the callback, so the payload is copied, by
                // length because it need not end in a zero byte. An empty payload is stored as "".
                l->last_[msg->topic] = std::string(static_cast<const char*>(msg->payload),
                                                   static_cast<size_t>(msg->payloadlen));
                ++l->count_[msg->topic];
                l->changed_.notify_all();
            });
        connected_ = mosquitto_connect(m_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                     mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
        std::unique_lock lock(lock_);
        // Two acknowledgements, one per subscription, so messages published after construction are
        // not missed. A refused login brings none, and ok() is false after 10 seconds.
        connected_ = connected_ && changed_.wait_for(lock, 10s, [&] { return subscribed_ >= 2; });
    }
    ~Listener() {
        // The network thread must have ended before the client and the members its callbacks use
        // go away.
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }
    bool ok() const { return connected_; }
    // The last payload of topic once pred holds for it, or what it was when the time ran out.
    bool wait(const std::string& topic, const std::function<bool(const std::string&)>& pred,
              std::chrono::milliseconds within = 10s) {
        // A payload already stored counts at once, so call forget() first when only a new message
        // will do. pred runs with lock_ held and must not call this Listener's other methods.
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, within, [&] {
            auto it = last_.find(topic);
            return it != last_.end() && pred(it->second);
        });
    }
    bool wait_is(const std::string& topic, const std::string& payload,
                 std::chrono::milliseconds within = 10s) {
        return wait(
            topic, [&](const std::string& p) { return p == payload; }, within);
    }
    std::string last(const std::string& topic) {
        std::lock_guard lock(lock_);
        auto it = last_.find(topic);
        // Tells a topic without a message since the last forget() from one whose payload was
        // empty.
        return it == last_.end() ? std::string("<none>") : it->second;
    }
    int count(const std::string& topic) {
        std::lock_guard lock(lock_);
        return count_[topic];
    }
    std::map<std::string, std::string> all() {
        std::lock_guard lock(lock_);
        return last_;
    }
    // The broker does not resend retained messages to a standing subscription, so a topic stays
    // absent until it is published again.
    void forget() {
        std::lock_guard lock(lock_);
        last_.clear();
        count_.clear();
    }
    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        // Only queues the message, without waiting for the broker's acknowledgement. A topic under
        // the subscribed roots comes back to this Listener as well.
        mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

  private:
    mosquitto* m_ = nullptr;
    bool connected_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    int subscribed_ = 0;
    std::map<std::string, std::string> last_;
    std::map<std::string, int> count_;
};

} // namespace testbroker
