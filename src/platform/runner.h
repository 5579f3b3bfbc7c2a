// The runner: every program the system starts goes through here.
//
// No shell is ever involved. A program is named by its frame path and resolved under
// the frame root ("/sbin/hdparm" runs ROOT/sbin/hdparm), so a root that lacks a program
// makes the run fail like any failed command. Arguments are handed over exactly as given.
// Children get ORVELA_ROOT in their environment, SIGPIPE back at its default, and their
// standard output and error on /dev/null unless asked otherwise.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace platform {

// ---- records ---------------------------------------------------------------

struct RunSpec {
    const char* program = nullptr;     // frame path of the executable
    std::span<const char* const> argv; // argv[0] as given; may differ from program
    const char* cwd = nullptr;         // frame path of the working directory, or null
    int nice = 0;                      // added to the child's nice value
    bool nice_absolute = false;        // nice is the child's value, not an increment
    bool stdin_pipe = false;           // give the child a pipe on its standard input
    std::string_view stdin_data;       // written to that pipe, which is then closed
    bool keep_stdin_open = false;      // leave the pipe open for later writes (players);
                                       // that end never blocks: a full pipe drops a write
    bool inherit_output = false;       // keep our stdout/stderr instead of /dev/null
    int stdout_fd = -1;                // the child's standard output goes here (a file we made)

    // A transfer that carries credentials: its environment is exactly env (ORVELA_ROOT
    // added), none of ours, and it runs as a user of its own, groups dropped.
    std::span<const char* const> env;
    bool env_only = false;
    int stderr_fd = -1; // the child's standard error goes here (a pipe we read)
    long uid = -1;      // run as this user and group when not -1
    long gid = -1;
};

// A started child. pid 0 means none.
struct Child {
    pid_t pid = 0;
    int stdin_fd = -1; // write end of the child's stdin pipe when kept open
};

enum ChildState { CHILD_RUNNING = 0, CHILD_STOPPED = 1, CHILD_EXITED = 2 };

// ---- operations --------------------------------------------------------------

// Starts a child; 0 or -1 (program missing or fork failed). The child is not waited for.
int run_start(const RunSpec& req, Child* child);
// Starts and waits; returns the exit status (0-255), or -1 when it could not run or died
// by a signal.
int run_wait(const RunSpec& req);
// Shorthand for the common case: run a program with its argument vector and wait.
int run(const char* program, std::initializer_list<const char*> argv);
// Shorthand: start in the background; the child is collected when it ends. -1 also when
// 64 background children still run (none is started that could not be collected).
int run_background(const char* program, std::initializer_list<const char*> argv);
// Background children started and not yet collected.
int children_background();

// One non-blocking look at a child (waitpid with WNOHANG|WUNTRACED). On CHILD_EXITED the
// child is collected, *status gets its exit status (or -1 after a signal), pid becomes 0.
ChildState child_poll(Child* child, int* status = nullptr);
// Waits for the child to end; returns its exit status or -1.
int child_wait(Child* child);
// Ends a child: SIGQUIT, then SIGKILL if it has not ended after grace_ms; collects it.
void child_quit(Child* child, int grace_ms = 3000);
// The same with SIGTERM, the signal of a stop, which the frame program answers by
// stopping what it started before it exits.
void child_terminate(Child* child, int grace_ms);
void child_end(Child* child, int grace_ms, bool terminate);
// Waits at most timeout_ms for the child; ends it if it runs longer. Exit status or -1.
int child_wait_timeout(Child* child, int timeout_ms);
// Writes to a kept-open stdin pipe; -1 when the child is gone.
long child_write(Child* child, std::string_view data);
// Collects background children that have ended (called from the main loop's polls).
void children_reap();

// ---- process-wide ------------------------------------------------------------

// nice value of the calling thread (setpriority on its thread id); 0 or -1.
int thread_set_nice(int nice);
// nice value of the whole process, as the boot sets it.
int process_set_nice(int nice);
// Points standard output and error at /dev/null; keeps a private copy of the old
// standard error so that a fatal start-up error can still be reported.
void streams_to_null();
// Writes one line to the standard error the program started with.
void report_fatal(const char* line);
// The same for a note the owner may want in the journal (what hardware is in use).
void report_note(const char* line);
// The same line as it is, without the program's prefix: a line others read by its own
// words (the web pages' "web: listening on ...").
void report_plain(const char* line);
// Ignores SIGPIPE for the program (children get it back).
void ignore_sigpipe();

// ---- stopping ----------------------------------------------------------------

// Ends every child the program started and has not collected (players, downloads,
// helpers): SIGTERM, SIGKILL for those still running after grace_ms, each waited for
// here or by whoever else collects it. The number signalled.
int children_stop(int grace_ms);
// While refuse is set, run_start starts nothing (-1), except on the stop's own thread.
void children_refuse(bool refuse);
// On SIGTERM, SIGHUP or SIGINT, action runs once on a thread of its own (never in the
// signal handler); it is expected to end the process. 0 or -1.
int stop_on_signal(void (*action)());
// Ends the process at once with status, from any thread.
[[noreturn]] void process_exit(int status);

} // namespace platform
