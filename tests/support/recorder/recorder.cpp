// A recording stand-in for the external players in unit tests. Installed under a test
// root as the player's program, it appends to $ORVELA_ROOT/var/log/recorder.log:
//   START <pid> nice=<n> cwd=<dir> argv=<arg0>\t<arg1>...   when it starts
//   IN <pid> <line>                                          for each line of its input
//   QUIT <pid>                                               on SIGQUIT
// with tabs, newlines and backslashes in the texts written as \t, \n and \\.
// RECORDER_MODE chooses how it behaves:
//   wait    (default) reads its input until "quit" or SIGQUIT; the end of input waits on
//   exit    ends at once
//   ignore  ignores SIGQUIT and never reads its input (only SIGKILL ends it)
//   flood   like wait, writing output as fast as it can meanwhile
//   noread  never reads its input, ends on SIGQUIT
// Run as killall or shutdown it only records the run; as passwd or smbpasswd it ends
// at the end of its input.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_quit = 0;
std::string g_log;

void on_quit(int) {
    g_quit = 1;
}

std::string escape(const char* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

void log_line(const std::string& line) {
    const int fd = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) < 0) { /* nothing to tell */
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv) {
    const char* root = getenv("ORVELA_ROOT");
    g_log = std::string(root ? root : "") + "/var/log/recorder.log";
    const char* mode_env = getenv("RECORDER_MODE");
    const std::string mode = mode_env ? mode_env : "wait";
    const std::string pid = std::to_string(getpid());

    char cwd[4096] = "?";
    if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");
    errno = 0;
    const int nice_value = getpriority(PRIO_PROCESS, 0);
    std::string start =
        "START " + pid + " nice=" + std::to_string(nice_value) + " cwd=" + cwd + " argv=";
    for (int i = 0; i < argc; ++i) {
        if (i) start += '\t';
        start += escape(argv[i], strlen(argv[i]));
    }
    log_line(start);
    // The helpers the players run beside them do their work and end.
    const char* base = strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    if (!strcmp(base, "killall") || !strcmp(base, "shutdown")) return 0;
    if (mode == "exit") return 0;
    const bool drain = !strcmp(base, "passwd") || !strcmp(base, "smbpasswd");

    if (mode == "ignore") {
        signal(SIGQUIT, SIG_IGN);
        for (;;) pause();
    }
    struct sigaction sa {};
    sa.sa_handler = on_quit;
    sigaction(SIGQUIT, &sa, nullptr);

    const bool read_input = mode != "noread";
    const bool flood = mode == "flood";
    std::string pending;
    bool input_open = read_input;
    static char junk[4096];
    memset(junk, 'x', sizeof junk);
    while (!g_quit) {
        if (flood && write(1, junk, sizeof junk) < 0) { /* /dev/null never fails */
        }
        if (!input_open) {
            if (!flood) usleep(20000);
            continue;
        }
        pollfd p{0, POLLIN, 0};
        const int r = poll(&p, 1, flood ? 0 : 50);
        if (r <= 0) continue;
        char buf[512];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
            if (drain) return 0;
            input_open = false; // the end of input: wait for the signal
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            log_line("IN " + pid + " " + escape(line.data(), line.size()));
            if (line == "quit") return 0;
        }
    }
    log_line("QUIT " + pid);
    return 0;
}
