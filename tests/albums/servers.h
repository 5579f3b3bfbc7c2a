// The servers an album is fetched from, each started by a test on the loopback and
// stopped again: rclone's own WebDAV server, Apache's WebDAV module with basic
// authentication, and OpenSSH's sshd serving SFTP to a key made for the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/ports.h"

namespace albumtest {

enum ServerKind { RCLONE_DAV, APACHE_DAV, SSHD_SFTP };

inline const char* kind_name(ServerKind k) {
    return k == RCLONE_DAV ? "rclone-webdav" : k == APACHE_DAV ? "apache-webdav" : "sshd-sftp";
}

inline int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// An album of count files of mib MiB of noise (as incompressible as a camera's files) under
// /tmp/orvela-bench-album-COUNT-MIB/photos, made once and kept for the next run: the
// benchmarks share it. Its folder, or "" when it cannot be made.
inline std::string photo_album(int count, int mib) {
    const std::string dir =
        "/tmp/orvela-bench-album-" + std::to_string(count) + "-" + std::to_string(mib);
    struct stat st;
    if (stat((dir + "/.made").c_str(), &st) == 0) return dir;
    if (sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "/photos'") != 0) return "";
    std::string body(static_cast<size_t>(mib) << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < count; ++i) {
        for (size_t k = 0; k + 8 <= body.size(); k += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&body[k], &x, 8);
        }
        char file[64];
        std::snprintf(file, sizeof file, "/photos/IMG_%04d.jpg", i);
        std::ofstream out(dir + file, std::ios::binary | std::ios::trunc);
        out << body;
        if (!out) return "";
    }
    std::ofstream made(dir + "/.made");
    return made ? dir : "";
}

// A folder of the test's own, made from a mkdtemp template ("" when it cannot be made),
// and gone again however the test ends.
struct TempDir {
    explicit TempDir(std::string tmpl) {
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        if (!path.empty()) sh("rm -rf '" + path + "'");
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// A program started with its argument vector, its output into log.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool port_answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class Server {
  public:
    // dir: the folder served (made by the caller); work: a folder for the server's own files.
    // bwlimit: rclone's server sends at most this much a second ("" no limit). still: the
    // folder does not change while served, so rclone's server may keep its listings
    // (listing a folder of thousands anew for every file would take minutes).
    Server(ServerKind kind, std::string dir, std::string work, std::string bwlimit = "",
           bool still = false)
        : kind_(kind), dir_(std::move(dir)), work_(std::move(work)), extra_(std::move(bwlimit)),
          still_(still) {}
    ~Server() { stop(); }
    // Starts the server and waits until it answers; false when it could not be started.
    bool start() {
        for (int tries = 0; tries < 5; ++tries) {
            port_ = testports::unused_port("127.0.0.1");
            if (port_ < 0) return false;
            if (!launch()) return false;
            // It answers, or it ended (its port taken meanwhile): then another port.
            for (int i = 0; i < 400; ++i) {
                if (port_answers(port_)) return true;
                int ws;
                if (waitpid(pid_, &ws, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            stop();
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    ServerKind kind() const { return kind_; }
    const std::string& dir() const { return dir_; }
    const std::string& work() const { return work_; }
    std::string user() const {
        if (kind_ != SSHD_SFTP) return "u";
        const passwd* pw = getpwuid(getuid());
        return pw ? pw->pw_name : "root";
    }
    std::string key_file() const { return work_ + "/id"; }
    // The WebDAV servers' password for user(), before start().
    void set_password(std::string password) { password_ = std::move(password); }
    const std::string& password() const { return password_; }

  private:
    bool launch() {
        const std::string log = work_ + "/server.log";
        const std::string port = std::to_string(port_);
        if (kind_ == RCLONE_DAV) {
            std::vector<std::string> args = {
                "/usr/bin/rclone",   "serve",    "webdav",    "--addr",
                "127.0.0.1:" + port, "--user",   "u",         "--pass",
                password_,           "--config", "/dev/null", "--dir-cache-time",
                still_ ? "1h" : "0s"};
            if (!extra_.empty()) {
                args.push_back("--bwlimit");
                args.push_back(extra_);
            }
            args.push_back(dir_);
            pid_ = spawn(args, log);
        } else if (kind_ == APACHE_DAV) {
            // Apache started by root serves as nobody: the folder and its lock file are
            // everyone's in the test's own folders.
            sh("htpasswd -cb '" + work_ + "/users' u '" + password_ + "' >/dev/null 2>&1");
            sh("chmod -R a+rwX '" + work_ + "' '" + dir_ + "'");
            const std::string m = "/usr/lib/apache2/modules/";
            std::ofstream c(work_ + "/httpd.conf");
            c << "ServerName 127.0.0.1\nListen 127.0.0.1:" << port << "\nPidFile " << work_
              << "/httpd.pid\nErrorLog " << work_ << "/error.log\n";
            if (getuid() == 0) c << "User nobody\nGroup nogroup\n";
            for (const char* mod : {"mpm_event", "authz_core", "authn_core", "authn_file",
                                    "auth_basic", "authz_user", "dav", "dav_fs"})
                c << "LoadModule " << mod << "_module " << m << "mod_" << mod << ".so\n";
            c << "DavLockDB " << work_ << "/davlock\nDocumentRoot " << dir_ << "\n<Directory "
              << dir_ << ">\n Dav On\n AuthType Basic\n AuthName album\n AuthUserFile " << work_
              << "/users\n Require valid-user\n</Directory>\n";
            c.close();
            pid_ = spawn({"/usr/sbin/apache2", "-X", "-f", work_ + "/httpd.conf"}, log);
        } else {
            // sshd as the user running the tests: as root it needs its privilege
            // separation folder, which Debian's own service would make.
            if (getuid() == 0) mkdir("/run/sshd", 0755);
            sh("rm -f '" + work_ + "/host' '" + work_ +
               "/id' && ssh-keygen -q -t ed25519 -N '' -f '" + work_ +
               "/host' && ssh-keygen -q -t ed25519 -N '' -f '" + work_ + "/id' && cp '" + work_ +
               "/id.pub' '" + work_ + "/auth'");
            std::ofstream c(work_ + "/sshd.conf");
            c << "HostKey " << work_ << "/host\nAuthorizedKeysFile " << work_ << "/auth\nPidFile "
              << work_ << "/sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
              << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
              << "Subsystem sftp internal-sftp\nListenAddress 127.0.0.1\n";
            c.close();
            pid_ =
                spawn({"/usr/sbin/sshd", "-D", "-e", "-f", work_ + "/sshd.conf", "-p", port}, log);
        }
        return pid_ > 0;
    }

    ServerKind kind_;
    std::string dir_, work_, extra_;
    std::string password_ = "p";
    bool still_ = false;
    int port_ = -1;
    pid_t pid_ = -1;
};

} // namespace albumtest
