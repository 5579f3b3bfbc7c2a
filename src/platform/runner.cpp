#include "platform/runner.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "text/buffer.h"

extern char** environ;

namespace platform {

namespace {

// Children started with run_background; collected by children_reap.
std::mutex g_bg_lock;
pid_t g_bg[64];
int g_bg_count = 0;

// Private copy of the first standard error, made by streams_to_null; while it is -1, report_fatal
// writes to descriptor 2.
int g_saved_stderr = -1;

// Every child started and not yet collected, whoever waits for it: a stop ends them all.
std::mutex g_live_lock;
constexpr int LIVE_MAX = 128;
pid_t g_live[LIVE_MAX];
int g_live_count = 0;
std::atomic<bool> g_refuse_new{false};
thread_local bool t_stopping = false; // the stop's own thread still runs its helpers

void live_add(pid_t pid) {
    std::lock_guard lock(g_live_lock);
    if (g_live_count < LIVE_MAX) g_live[g_live_count++] = pid;
}

void live_remove(pid_t pid) {
    std::lock_guard lock(g_live_lock);
    for (int i = 0; i < g_live_count; ++i)
        if (g_live[i] == pid) {
            g_live[i] = g_live[--g_live_count];
            return;
        }
}

// The stop signal's self-pipe: the handler only writes a byte.
int g_stop_pipe[2] = {-1, -1};
void (*g_stop_action)() = nullptr;

void on_stop_signal(int) {
    const int saved = errno;
    const char b = 1;
    if (write(g_stop_pipe[1], &b, 1) < 0) {
        // the pipe is full: a stop is on its way already
    }
    errno = saved;
}

// Monotonic, so setting the wall clock cannot stretch or cut a timeout. 5 s and 250000000 ns give
// 5250.
int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Exit code 3 gives 3. A child killed by a signal has no exit code and gives -1, which no real
// exit status can equal.
int status_of(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* host_prog, char* const* argv, char* const* envp,
                             const char* host_cwd, int nice_inc, bool nice_absolute, int stdin_read,
                             int stdin_write, bool inherit, int stdout_fd, int stderr_fd, long uid,
                             long gid) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = open("/dev/null", O_RDWR);
    if (stdin_read >= 0) {
        dup2(stdin_read, 0);
        close(stdin_read);
        close(stdin_write);
    } else if (null_fd >= 0) {
        dup2(null_fd, 0);
    }
    if (!inherit && null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    if (stdout_fd >= 0) dup2(stdout_fd, 1); // dup2 clears close-on-exec on the copy
    if (stderr_fd >= 0) dup2(stderr_fd, 2);
    if (null_fd > 2) close(null_fd);
    if (host_cwd && chdir(host_cwd) != 0) _exit(127);
    if (nice_absolute) {
        setpriority(PRIO_PROCESS, 0, nice_inc); // a refusal keeps the inherited value
    } else if (nice_inc) {
        errno = 0;
        if (nice(nice_inc) == -1 && errno) { /* keep the default priority */
        }
    }
    // Groups first, the user last: once it is no longer root it could drop nothing.
    if (gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0))
        _exit(126);
    if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0) _exit(126);
    execve(host_prog, argv, envp);
    _exit(127);
}

// The frame's command search path, for the few fixed command lines that name a
// program without its directory ("setterm -blank 0"). Searched under the frame root.
constexpr const char* SEARCH_PATH[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                       "/usr/bin",        "/sbin",          "/bin",
                                       "/usr/X11R6/bin"};

// A name with a slash is tried at that one place. A bare "setterm" is tried as
// /usr/local/sbin/setterm, then /usr/local/bin/setterm and so on; the first executable match wins.
int resolve_program(const char* program, char* out, size_t size) {
    if (strchr(program, '/'))
        return host_path(program, out, size) == 0 && access(out, X_OK) == 0 ? 0 : -1;
    for (const char* dir : SEARCH_PATH) {
        char frame[PATH_MAX_FRAME];
        if (text::buf_format(frame, sizeof frame, "%s/%s", dir, program) != 0) continue;
        if (host_path(frame, out, size) == 0 && access(out, X_OK) == 0) return 0;
    }
    return -1;
}

constexpr int BG_MAX = static_cast<int>(sizeof g_bg / sizeof g_bg[0]);

void bg_add(pid_t pid) {
    std::lock_guard lock(g_bg_lock);
    g_bg[g_bg_count++] = pid; // run_background made sure of a free slot
}

bool bg_full() {
    std::lock_guard lock(g_bg_lock);
    return g_bg_count >= BG_MAX;
}

} // namespace

int run_start(const RunSpec& req, Child* child) {
    *child = Child{};
    children_reap();
    if (!req.program || req.argv.empty()) return -1;
    char prog[PATH_MAX_FRAME];
    if (resolve_program(req.program, prog, sizeof prog) != 0) return -1;
    char cwd[PATH_MAX_FRAME];
    if (req.cwd && host_path(req.cwd, cwd, sizeof cwd) != 0) return -1;

    // The vector exec needs, built before fork so the child allocates nothing.
    std::vector<char*> argv;
    argv.reserve(req.argv.size() + 1);
    for (const char* a : req.argv) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    // The environment, with ORVELA_ROOT naming the root this process really uses.
    char root_var[PATH_MAX_FRAME + 16];
    text::buf_format(root_var, sizeof root_var, "ORVELA_ROOT=%s", frame_root());
    std::vector<char*> envp;
    if (req.env_only) {
        for (const char* e : req.env)
            if (strncmp(e, "ORVELA_ROOT=", 12) != 0) envp.push_back(const_cast<char*>(e));
    } else {
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "ORVELA_ROOT=", 12) != 0) envp.push_back(*e);
        for (const char* e : req.env) envp.push_back(const_cast<char*>(e));
    }
    if (frame_root()[0]) envp.push_back(root_var);
    envp.push_back(nullptr);

    // Once the frame stops, nothing new is started that the stop would miss.
    if (g_refuse_new.load() && !t_stopping) return -1;
    int pipe_fds[2] = {-1, -1};
    if (req.stdin_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;

    pid_t pid = fork();
    if (pid < 0) {
        if (pipe_fds[0] >= 0) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        return -1;
    }
    if (pid == 0)
        exec_child(prog, argv.data(), envp.data(), req.cwd ? cwd : nullptr, req.nice,
                   req.nice_absolute, pipe_fds[0], pipe_fds[1], req.inherit_output, req.stdout_fd,
                   req.stderr_fd, req.uid, req.gid);

    child->pid = pid;
    live_add(pid);
    if (req.stdin_pipe) {
        close(pipe_fds[0]);
        int w = pipe_fds[1];
        if (!req.stdin_data.empty()) fd_write_all(w, req.stdin_data.data(), req.stdin_data.size());
        if (req.keep_stdin_open) {
            // A player that never reads its pipe must not hold the frame in a write.
            fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK);
            child->stdin_fd = w;
        } else
            close(w);
    }
    return 0;
}

int run_wait(const RunSpec& req) {
    Child c;
    if (run_start(req, &c) != 0) return -1;
    return child_wait(&c);
}

int run(const char* program, std::initializer_list<const char*> argv) {
    RunSpec req;
    req.program = program;
    req.argv = std::span<const char* const>(argv.begin(), argv.size());
    return run_wait(req);
}

int run_background(const char* program, std::initializer_list<const char*> argv) {
    RunSpec req;
    req.program = program;
    req.argv = std::span<const char* const>(argv.begin(), argv.size());
    // Ended children give up their slots before the table is judged full.
    children_reap();
    if (bg_full()) return -1;
    Child c;
    if (run_start(req, &c) != 0) return -1;
    bg_add(c.pid);
    return 0;
}

int children_background() {
    std::lock_guard lock(g_bg_lock);
    return g_bg_count;
}

ChildState child_poll(Child* child, int* status) {
    if (child->pid <= 0) {
        if (status) *status = -1;
        return CHILD_EXITED;
    }
    int ws = 0;
    pid_t r = waitpid(child->pid, &ws, WNOHANG | WUNTRACED);
    if (r == 0) return CHILD_RUNNING;
    if (r > 0 && WIFSTOPPED(ws)) return CHILD_STOPPED;
    if (status) *status = r > 0 ? status_of(ws) : -1;
    live_remove(child->pid);
    child->pid = 0;
    if (child->stdin_fd >= 0) {
        close(child->stdin_fd);
        child->stdin_fd = -1;
    }
    return CHILD_EXITED;
}

int child_wait(Child* child) {
    if (child->pid <= 0) return -1;
    int ws = 0;
    pid_t r;
    do r = waitpid(child->pid, &ws, 0);
    while (r < 0 && errno == EINTR);
    live_remove(child->pid);
    child->pid = 0;
    if (child->stdin_fd >= 0) {
        close(child->stdin_fd);
        child->stdin_fd = -1;
    }
    return r > 0 ? status_of(ws) : -1;
}

int child_wait_timeout(Child* child, int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int status = -1;
        // Looking before checking the clock gives even a zero timeout one poll. With 50 ms the
        // looks fall near 0, 20, 40 and 60 ms, and the last one leads to child_quit, whose grace
        // time comes on top.
        if (child_poll(child, &status) == CHILD_EXITED) return status;
        if (now_ms() >= end) {
            child_quit(child);
            return -1;
        }
        usleep(20000);
    }
}

void child_quit(Child* child, int grace_ms) {
    child_end(child, grace_ms, false);
}

void child_terminate(Child* child, int grace_ms) {
    child_end(child, grace_ms, true);
}

void child_end(Child* child, int grace_ms, bool terminate) {
    if (child->pid <= 0) return;
    kill(child->pid, terminate ? SIGTERM : SIGQUIT);
    kill(child->pid, SIGCONT); // a stopped child could not act on the quit
    int64_t end = now_ms() + grace_ms;
    while (child_poll(child) != CHILD_EXITED) {
        if (now_ms() >= end) {
            kill(child->pid, SIGKILL);
            child_wait(child);
            return;
        }
        usleep(10000);
    }
}

long child_write(Child* child, std::string_view data) {
    if (child->stdin_fd < 0) return -1;
    return fd_write_all(child->stdin_fd, data.data(), data.size());
}

void children_reap() {
    std::lock_guard lock(g_bg_lock);
    for (int i = 0; i < g_bg_count;) {
        int ws;
        if (waitpid(g_bg[i], &ws, WNOHANG) != 0) {
            live_remove(g_bg[i]);
            g_bg[i] = g_bg[--g_bg_count];
        } else
            ++i;
    }
}

int thread_set_nice(int value) {
    // Linux keeps a nice value per thread, and setpriority accepts a thread id here.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0 ? 0 : -1;
}

int process_set_nice(int value) {
    return setpriority(PRIO_PROCESS, 0, value) == 0 ? 0 : -1;
}

void streams_to_null() {
    // The copy is numbered 3 or higher, clear of the standard streams. A second call keeps the
    // first copy, since descriptor 2 may be /dev/null by then.
    if (g_saved_stderr < 0) g_saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) return;
    // Text still buffered goes to the old streams before they are replaced.
    fflush(stdout);
    fflush(stderr);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
}

void report_fatal(const char* line) {
    int fd = g_saved_stderr >= 0 ? g_saved_stderr : 2;
    char buf[512];
    text::buf_format(buf, sizeof buf, "orvela: %s\n", line);
    fd_write_all(fd, buf, strlen(buf));
}

void report_note(const char* line) {
    report_fatal(line);
}

void report_plain(const char* line) {
    int fd = g_saved_stderr >= 0 ? g_saved_stderr : 2;
    char buf[512];
    text::buf_format(buf, sizeof buf, "%s\n", line);
    fd_write_all(fd, buf, strlen(buf));
}

void ignore_sigpipe() {
    signal(SIGPIPE, SIG_IGN);
}

void children_refuse(bool refuse) {
    g_refuse_new.store(refuse);
}

int children_stop(int grace_ms) {
    // Zeroed: an entry past the copied ones is never a stranger's process number (a kill
    // of 0 reaches the frame's own group, whose stop shows at once).
    pid_t pids[LIVE_MAX] = {};
    int n;
    {
        std::lock_guard lock(g_live_lock);
        n = g_live_count;
        std::memcpy(pids, g_live, sizeof(pid_t) * static_cast<size_t>(n));
    }
    for (int i = 0; i < n; ++i) {
        kill(pids[i], SIGTERM);
        kill(pids[i], SIGCONT); // a stopped child could not act on it
    }
    // Each is collected here, or by whoever else waits for it (then waitpid says ECHILD).
    const int64_t end = now_ms() + grace_ms;
    int left = n;
    while (left > 0) {
        left = 0;
        for (int i = 0; i < n; ++i) {
            if (pids[i] <= 0) continue;
            int ws;
            const pid_t r = waitpid(pids[i], &ws, WNOHANG);
            if (r == 0) {
                if (now_ms() < end) {
                    ++left;
                    continue;
                }
                kill(pids[i], SIGKILL);
                waitpid(pids[i], &ws, 0);
            }
            live_remove(pids[i]);
            pids[i] = 0;
        }
        if (left > 0) usleep(10000);
    }
    return n;
}

int stop_on_signal(void (*action)()) {
    if (g_stop_pipe[0] >= 0) return 0;
    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    // The reading end blocks: the stop thread sleeps on it.
    fcntl(g_stop_pipe[0], F_SETFL, fcntl(g_stop_pipe[0], F_GETFL) & ~O_NONBLOCK);
    g_stop_action = action;
    std::thread([] {
        char b;
        while (read(g_stop_pipe[0], &b, 1) < 0 && errno == EINTR) {
        }
        t_stopping = true;
        g_stop_action();
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        if (sigaction(sig, &sa, nullptr) != 0) return -1;
    return 0;
}

void process_exit(int status) {
    _exit(status);
}

} // namespace platform
