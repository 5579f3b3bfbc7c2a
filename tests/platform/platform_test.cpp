/*
 * Exercises the platform layer against real kernel objects: files, inotify, pipes, signals, child
 * processes and sockets. The fixture tests plant files and small shell scripts in a temporary
 * root, call the layer with frame paths such as "/orvela/x", and then check the result through
 * host paths or through what a script wrote to "/out". Simulated hardware is chosen by environment
 * variables or by backend setters. Both are process-wide state, so a test that sets one puts it
 * back before it ends. Process tests start a child, collect it in one of several ways, and then
 * check exit status, pid and open descriptors.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/account.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/media.h"
#include "platform/mixer.h"
#include "platform/port.h"
#include "platform/runner.h"
#include "platform/unixsock.h"
#include "platform/video.h"
#include "platform/wake.h"
#include "platform/watch.h"
#include "support/temp_root.h"

namespace {

using FrameRoot = testroot::TempRoot;

// Gives an empty string when getcwd fails, so a comparison with a recorded directory then fails
// instead of reading an unset buffer.
std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

using Files = FrameRoot;
using Runner = FrameRoot;

TEST(FramePath, MapsUnderRootAndRefusesWhatDoesNotFit) {
    // The 32 bytes decide the two outcomes: "/r/orvela/ovos.ini" needs 18 characters and a
    // terminator and fits, while the long name would need 37 and a terminator and must give -1
    // rather than a shortened path.
    char out[32];
    // The root ends in a slash and the path begins with one; the mapped result must hold just one
    // between them.
    platform::set_frame_root("/r/");
    EXPECT_EQ(platform::host_path("/orvela/ovos.ini", out, sizeof out), 0);
    EXPECT_STREQ(out, "/r/orvela/ovos.ini");
    EXPECT_EQ(platform::host_path("/orvela/a-name-much-too-long-for-it", out, sizeof out), -1);
    // With "/" as root the path has to come out unchanged, with no doubled slash at its start.
    platform::set_frame_root("/");
    EXPECT_EQ(platform::host_path("/dev/lircd", out, sizeof out), 0);
    EXPECT_STREQ(out, "/dev/lircd");
    // The root stays in force after the call, so it is reset here to keep later tests from mapping
    // under "/".
    platform::set_frame_root(nullptr);
}

TEST(WebPort, TheEnvironmentNamesAPortOrLeavesTheDefault) {
    struct Case {
        const char* value; // nullptr: unset
        int port;
    };
    // Text counts as a port only when the whole of it is a number from 0 to 65535. "80x" must give
    // 8080 and not 80, and "65536" must give the default rather than wrap to 0, while "0" is
    // accepted as a value of its own.
    const Case cases[] = {
        {nullptr, 8080}, {"", 8080},   {"8081", 8081}, {"0", 0},    {"65535", 65535},
        {"65536", 8080}, {"-1", 8080}, {"80x", 8080},  {"x", 8080},
    };
    for (const Case& c : cases) {
        // The last argument makes setenv overwrite what the previous row left behind.
        if (c.value)
            setenv("ORVELA_WEB_PORT", c.value, 1);
        else
            unsetenv("ORVELA_WEB_PORT");
        EXPECT_EQ(platform::web_port_env(8080), c.port) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ORVELA_WEB_PORT");
}

// Without ORVELA_SIM the drive is the device itself: a simulated disc beside it is not
// taken for one, and a device that is no drive holds no disc.
TEST_F(Files, WithoutTheSimulatorTheDriveIsTheDevice) {
    unsetenv("ORVELA_SIM");
    struct Case {
        int backend; // -1: as the environment says
        bool device_file;
        platform::DriveState state;
    };
    // The first two rows leave the choice to the environment, which is cleared above, so the
    // simulated disc must not count. Only backend 1 may report it as ready.
    const Case cases[] = {
        {-1, false, platform::DRIVE_NONE},
        {-1, true, platform::DRIVE_EMPTY},
        {0, false, platform::DRIVE_NONE},
        {1, false, platform::DRIVE_READY},
    };
    // Made once and left in place for all four rows, so a row expecting no disc also shows that
    // this directory was ignored.
    ASSERT_EQ(platform::file_mkdirs("/sim/media/hdb"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.backend << (c.device_file ? " file" : ""));
        // Removes the previous row's device file; a failure because there is none does not matter.
        unlink(host("/dev/hdb").c_str());
        if (c.device_file) write("/dev/hdb", "");
        // Set again in each row, because the choice lasts until the next call.
        platform::cdrom_backend(c.backend);
        EXPECT_EQ(platform::cdrom_state("/dev/hdb"), c.state);
    }
    platform::cdrom_backend(-1);
}

// Without ORVELA_SIM the eject goes to the drive: its device is opened (for the eject
// request) and given back, and nothing else is touched.
TEST_F(Files, WithoutTheSimulatorTheEjectGoesToTheDrive) {
    write("/dev/hdb", "");
    // Non-blocking, so the read loop below ends with an error once the queue is drained instead of
    // waiting for more events.
    platform::Fd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.ok());
    // Added after the file is written, so the open and close of that write are not among the
    // events seen.
    ASSERT_GE(inotify_add_watch(watch.get(), host("/dev/hdb").c_str(), IN_OPEN | IN_CLOSE), 0);
    platform::cdrom_backend(0);
    platform::cdrom_eject();
    platform::cdrom_backend(-1);
    uint32_t seen = 0;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buf[4096];
    // The global read is named explicitly because the fixture has a read of its own that takes a
    // frame path.
    for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            seen |= e->mask;
            // Records vary in length: a fixed header, then e->len bytes of name. Stepping by the
            // header alone would misread the next record whenever a name is present.
            at += static_cast<ssize_t>(sizeof *e + e->len);
        }
    EXPECT_TRUE(seen & IN_OPEN);
    // The kernel reports this close only for a descriptor that was not open for writing, so
    // together with the next check it shows that the device was opened read-only.
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE);
    EXPECT_FALSE(seen & IN_CLOSE_WRITE);
    EXPECT_EQ(read("/dev/hdb"), "");
}

TEST_F(Files, AShadowHashIntoNoRoomIsRefusedAndWritesNothing) {
    write("/etc/shadow", "ov:$6$salt$hash:19000:0:99999:7:::\n", 0600);
    // Four marker bytes with no terminator. With a size of 0 not even an ending null may be
    // stored, so the first byte has to stay 'G'.
    char mem[4] = {'G', 'G', 'G', 'G'};
    EXPECT_EQ(platform::shadow_hash("ov", mem, 0), -1);
    EXPECT_EQ(mem[0], 'G');
    // An empty account name is an error (-1), unlike an account without a usable password, which
    // gives 0 in the next test.
    EXPECT_EQ(platform::shadow_hash("", mem, sizeof mem), -1);
}

// A locked or empty password field is no password: the pages must not take the account
// as one with a password set (and no login may be checked against "*" or "!").
TEST_F(Files, ALockedOrEmptyShadowFieldIsNoPassword) {
    struct Case {
        const char* shadow;
        int rc;
        const char* hash;
    };
    // The result is 1 with the hash copied out, or 0 with an empty string. In the third row a
    // complete hash follows the "!", and it must still not be handed out. In the last row only
    // another account has a hash, which must not be taken for this one's.
    const Case cases[] = {
        {"ov:$6$salt$hash:19000:0:99999:7:::\n", 1, "$6$salt$hash"},
        {"ov:!:19000:0:99999:7:::\n", 0, ""},
        {"ov:!$6$salt$hash:19000:0:99999:7:::\n", 0, ""},
        {"ov:*:19000:0:99999:7:::\n", 0, ""},
        {"ov::19000:0:99999:7:::\n", 0, ""},
        {"root:$6$salt$root:19000:0:99999:7:::\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shadow);
        write("/etc/shadow", c.shadow, 0600);
        // Starts with old text so that a call returning 0 without clearing the buffer is noticed.
        char hash[64] = "stale";
        EXPECT_EQ(platform::shadow_hash("ov", hash, sizeof hash), c.rc);
        EXPECT_STREQ(hash, c.hash);
    }
}

// The simulated mixer's file as people and scripts write it: blanks, tabs and a line end
// around the number are allowed, anything else makes the read fail and keeps the value.
TEST_F(Files, TheSimulatedMixerReadsANumberWithBlanksAroundIt) {
    platform::mixer_backend(1);
    struct Case {
        const char* text;
        long long value; // -1: the read fails
    };
    // 4294967295 is the largest value 32 bits hold and must be read whole; one more has to fail
    // rather than wrap to 0. A blank between digits is refused, so "23 130" becomes neither 23 nor
    // 23130.
    const Case cases[] = {
        {"23130\n", 23130},
        {" 23130\t\r\n", 23130},
        {"23130\t", 23130},
        {"\t90 \n", 90},
        {"4294967295", 4294967295LL},
        {"4294967296\n", -1},
        {"23 130\n", -1},
        {"23130x\n", -1},
        {"\n", -1},
        {"-1\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        write("/sim/mixer", c.text);
        platform::Mixer m;
        ASSERT_EQ(platform::mixer_open(&m), 0);
        // A failed read must leave this 7 as it is; the check below expects it in the rows marked
        // -1.
        uint32_t v = 7;
        EXPECT_EQ(platform::mixer_read_volume(&m, &v), c.value < 0 ? -1 : 0);
        EXPECT_EQ(static_cast<long long>(v), c.value < 0 ? 7 : c.value);
    }
    platform::mixer_backend(-1);
}

TEST_F(Files, OnlySingleNamesAreMadeOrRenamedInADirectory) {
    platform::file_mkdirs("/orvela/sub");
    write("/orvela/a.jpg", "a");
    platform::Fd dir(platform::dir_open("/orvela"));
    ASSERT_TRUE(dir.ok());
    // These names are empty, mean a directory itself, or contain a slash that would lead out of
    // the directory held by the descriptor. Each is tried both as source and as target, since the
    // two are separate arguments that need separate checks.
    for (const char* bad : {"", ".", "..", "sub/b.jpg", "../b.jpg", "/b.jpg"}) {
        EXPECT_EQ(platform::rename_at(dir.get(), "a.jpg", dir.get(), bad), -1) << bad;
        EXPECT_EQ(platform::rename_noreplace_at(dir.get(), "a.jpg", dir.get(), bad), -1) << bad;
        EXPECT_EQ(platform::rename_at(dir.get(), bad, dir.get(), "b.jpg"), -1) << bad;
        EXPECT_EQ(platform::rename_noreplace_at(dir.get(), bad, dir.get(), "b.jpg"), -1) << bad;
        EXPECT_EQ(platform::mkdir_private_at(dir.get(), bad), -1) << bad;
        EXPECT_EQ(platform::link_at(dir.get(), "a.jpg", dir.get(), bad), -1) << bad;
        EXPECT_EQ(platform::link_at(dir.get(), bad, dir.get(), "b.jpg"), -1) << bad;
        // Checked within the loop so that a call that did move or link something is reported with
        // the name that caused it.
        EXPECT_EQ(read("/orvela/a.jpg"), "a") << bad;
        EXPECT_FALSE(exists("/orvela/b.jpg")) << bad;
        // Catches "sub/b.jpg" taken as a path: the subdirectory exists, so a plain renameat would
        // succeed there.
        EXPECT_FALSE(exists("/orvela/sub/b.jpg")) << bad;
    }
    // No name at all is refused the same way.
    EXPECT_EQ(platform::rename_at(dir.get(), nullptr, dir.get(), "b.jpg"), -1);
    EXPECT_EQ(platform::rename_noreplace_at(dir.get(), "a.jpg", dir.get(), nullptr), -1);
    EXPECT_EQ(platform::mkdir_private_at(dir.get(), nullptr), -1);
    EXPECT_EQ(platform::unlink_at(dir.get(), nullptr), -1);
    // The same calls with single names do their work.
    EXPECT_EQ(platform::rename_noreplace_at(dir.get(), "a.jpg", dir.get(), "b.jpg"), 0);
    EXPECT_EQ(platform::mkdir_private_at(dir.get(), "p"), 0);
    EXPECT_EQ(read("/orvela/b.jpg"), "a");
}

TEST_F(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    platform::file_mkdirs("/orvela");
    write("/orvela/x", "old contents");
    // The new text is shorter than the old on purpose: writing over the start of the file without
    // replacing it would leave "new contents".
    ASSERT_EQ(platform::file_write_atomic("/orvela/x", "new", 3), 0);
    EXPECT_EQ(read("/orvela/x"), "new");
    // A finished write must have renamed or removed its temporary file, looked for here under the
    // target's name with ".new" added.
    EXPECT_FALSE(platform::file_exists("/orvela/x.new"));
    // A directory that is not there: the old file (none) stays, nothing half-written.
    EXPECT_EQ(platform::file_write_atomic("/nowhere/x", "a", 1), -1);
}

TEST_F(Files, RemoveTreeDoesNotFollowLinks) {
    write("/keep/precious", "x");
    platform::file_mkdirs("/orvela/cache/sub");
    write("/orvela/cache/sub/f", "y");
    // The link holds a host path, so it really leads to the directory outside the tree; a removal
    // that followed it would delete the precious file.
    ASSERT_EQ(symlink(host("/keep").c_str(), host("/orvela/cache/link").c_str()), 0);
    EXPECT_EQ(platform::file_remove_tree("/orvela/cache"), 0);
    EXPECT_FALSE(platform::file_exists("/orvela/cache"));
    EXPECT_EQ(read("/keep/precious"), "x");
    EXPECT_EQ(platform::file_remove_tree("/orvela/cache"), 0); // already gone is fine
}

TEST_F(Files, RemoveTreeReachesBelowTheLongestPath) {
    // 30 levels of 60 characters: deeper than any path the API builds.
    platform::file_mkdirs("/orvela/deep");
    int fd = open(host("/orvela/deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(60, 'd');
    // Goes down one level per turn by descriptor and closes the parent, so no long path is ever
    // needed and one directory is open between turns. The names alone add 30 * 61 = 1830
    // characters.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = sub;
        ASSERT_GE(fd, 0);
    }
    const int f = openat(fd, "file", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(f, 0);
    close(f);
    close(fd);
    // The file at the bottom keeps the deepest directory from being empty, so success requires the
    // removal to have reached it.
    EXPECT_EQ(platform::file_remove_tree("/orvela/deep"), 0);
    EXPECT_FALSE(platform::file_exists("/orvela/deep"));
}

TEST_F(Files, ChmodTreeSkipsLinkedTargets) {
    write("/keep/f", "x", 0600);
    write("/orvela/a/b", "y", 0600);
    // A plain chmod on a link changes the file it points to, so the tree walk has to leave links
    // out to keep the outside file at 0600.
    ASSERT_EQ(symlink(host("/keep/f").c_str(), host("/orvela/a/l").c_str()), 0);
    EXPECT_EQ(platform::file_chmod_tree("/orvela", 0777), 0);
    struct stat st;
    ASSERT_EQ(stat(host("/orvela/a/b").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    ASSERT_EQ(stat(host("/keep/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Files, DirListReportsTypes) {
    write("/d/file", "x");
    platform::file_mkdirs("/d/sub");
    int files = 0, dirs = 0;
    // The flags are added as 0 or 1, which counts each type. The total of 2 also shows that "."
    // and ".." are not passed on.
    int n = platform::dir_list("/d", [&](const platform::DirEntry& e) {
        files += e.is_reg;
        dirs += e.is_dir;
    });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(dirs, 1);
    EXPECT_EQ(platform::dir_list("/missing", [](const platform::DirEntry&) {}), -1);
}

// A program of the frame image that records its argument vector and standard input.
constexpr const char* RECORDER =
    "#!/bin/sh\n"
    "{ for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done\n"
    "  printf ' pwd=%s in=' \"$(pwd)\"; cat; } > \"$ORVELA_ROOT/out\"\n"
    "exit 3\n";

TEST_F(Runner, PassesArgumentsExactlyAndNeverThroughAShell) {
    write("/bin/rec", RECORDER, 0755);
    // The recorder puts each argument in brackets. Had a shell read the line, "$(id)" would have
    // been run, ";" would have begun a new command and "*" would have turned into file names. The
    // 3 is the script's own exit status, passed through.
    EXPECT_EQ(platform::run("/bin/rec", {"rec", "a b", "$(id)", ";rm -rf /", "*"}), 3);
    // The first bracket holds the script's host path although "rec" was passed, since the kernel
    // puts the path in place of argv[0] when it starts a "#!" script. Nothing after "in=" means
    // that standard input ended at once.
    EXPECT_EQ(read("/out"),
              "[" + host("/bin/rec") + "][a b][$(id)][;rm -rf /][*] pwd=" + cwd() + " in=");
}

TEST_F(Runner, FeedsStdinAndWorkingDirectory) {
    write("/bin/rec", RECORDER, 0755);
    platform::file_mkdirs("/orvela");
    const char* argv[] = {"rec"};
    platform::RunSpec req;
    req.program = "/bin/rec";
    req.argv = argv;
    req.cwd = "/orvela";
    // The recorder's cat finishes only at end of input, so the pipe has to be closed after the
    // data is sent; otherwise run_wait would never return.
    req.stdin_pipe = true;
    req.stdin_data = "line one\nline two\n";
    EXPECT_EQ(platform::run_wait(req), 3);
    EXPECT_EQ(read("/out"),
              "[" + host("/bin/rec") + "] pwd=" + host("/orvela") + " in=line one\nline two\n");
}

// The count includes the descriptor opendir itself uses. It is there in each call, so two counts
// can be compared but a single one is one too high.
int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

TEST_F(Runner, APlayersKeptPipeIsClosedHoweverTheChildIsCollected) {
    write("/bin/quick", "#!/bin/sh\nexit 0\n", 0755);
    write("/bin/slow", "#!/bin/sh\nexec sleep 30\n", 0755);
    struct Way {
        const char* name;
        const char* program;
        void (*collect)(platform::Child*);
    };
    // The quick program ends by itself, for the ways that wait for an exit. The slow one sleeps
    // for 30 seconds, so the 50 ms limits run out, or the quit request arrives, while it is still
    // alive.
    const Way ways[] = {
        {"poll", "/bin/quick",
         [](platform::Child* c) {
             while (platform::child_poll(c) != platform::CHILD_EXITED) usleep(1000);
         }},
        {"wait", "/bin/quick", [](platform::Child* c) { platform::child_wait(c); }},
        {"timeout", "/bin/slow", [](platform::Child* c) { platform::child_wait_timeout(c, 50); }},
        {"quit", "/bin/slow", [](platform::Child* c) { platform::child_quit(c, 50); }},
    };
    for (const Way& w : ways) {
        const char* argv[] = {"player"};
        platform::RunSpec req;
        req.program = w.program;
        req.argv = argv;
        req.stdin_pipe = true;
        // Leaves the writing end of the pipe with the parent after the start, so each way of
        // collecting has to close it.
        req.keep_stdin_open = true;
        const int before = open_descriptors();
        // Five rounds make a descriptor lost per child add up to a clear difference from the count
        // taken before.
        for (int i = 0; i < 5; ++i) {
            platform::Child c;
            ASSERT_EQ(platform::run_start(req, &c), 0) << w.name;
            w.collect(&c);
            // A pid of 0 marks the child as collected; a stale pid could later belong to some
            // other process.
            EXPECT_EQ(c.pid, 0) << w.name;
        }
        EXPECT_EQ(open_descriptors(), before) << "pipes left open after " << w.name;
    }
}

// What the frame holds open never reaches a program it starts: a player or a script the
// owner put on the share could otherwise keep or use the frame's wake-ups and sockets.
TEST_F(Runner, NoDescriptorOfTheFrameReachesAProgramItStarts) {
    // The script lists what its own descriptors lead to. A failing readlink is tolerated because a
    // descriptor may be gone again by the time its name is looked up.
    write("/bin/fds",
          "#!/bin/sh\n"
          "for f in /proc/$$/fd/*; do readlink \"$f\" || :; done > \"$ORVELA_ROOT/out\"\n",
          0755);
    platform::Fd wake(platform::wake_open());
    platform::Fd listener(platform::unix_listen("/tmp/frame.sock"));
    ASSERT_TRUE(listener.ok());
    platform::Fd client(platform::unix_connect("/tmp/frame.sock"));
    platform::Fd accepted(platform::unix_accept(listener.get(), -1));
    struct Case {
        const char* what;
        int fd;
    };
    const Case cases[] = {
        {"wake-up counter", wake.get()},
        {"listening socket", listener.get()},
        {"connected socket", client.get()},
        {"accepted socket", accepted.get()},
    };
    // Run only after the four descriptors are open, since a child can inherit only what exists
    // when it starts.
    ASSERT_EQ(platform::run("/bin/fds", {"fds"}), 0);
    // The added line break lets the first line be found like the others, as a whole line between
    // two breaks.
    const std::string seen = "\n" + read("/out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        char target[128];
        // Descriptor numbers may differ between processes, so the link's target is compared: for a
        // socket it carries the inode number, which is the same wherever that socket is open.
        const std::string self = "/proc/self/fd/" + std::to_string(c.fd);
        // readlink adds no terminator, so the returned length is used to build the string.
        const ssize_t n = readlink(self.c_str(), target, sizeof target);
        ASSERT_GT(n, 0);
        EXPECT_EQ(seen.find("\n" + std::string(target, static_cast<size_t>(n)) + "\n"),
                  std::string::npos)
            << "the program had it open: " << seen;
    }
}

TEST_F(Runner, BareNamesAreFoundOnTheFramesSearchPath) {
    write("/usr/bin/setterm", "#!/bin/sh\necho \"$@\" > \"$ORVELA_ROOT/out\"\n", 0755);
    // The name has no slash and is found in the temporary root's /usr/bin. The script writes "$@",
    // which leaves out its own name, hence only "-blank 0" in the output.
    EXPECT_EQ(platform::run("setterm", {"setterm", "-blank", "0"}), 0);
    EXPECT_EQ(read("/out"), "-blank 0\n");
}

TEST_F(Runner, MissingProgramFailsLikeAFailedCommand) {
    // The temporary root has no such program, so an absolute path and a bare name both give -1,
    // which cannot be mistaken for an exit status.
    EXPECT_EQ(platform::run("/sbin/shutdown", {"/sbin/shutdown", "-r", "now"}), -1);
    EXPECT_EQ(platform::run("nosuchprogram", {"nosuchprogram"}), -1);
}

TEST_F(Runner, ChildIgnoringQuitIsKilledAndSlowChildIsEndedAtTimeout) {
    write("/bin/stubborn", "#!/bin/sh\ntrap '' QUIT\nwhile :; do sleep 1; done\n", 0755);
    const char* argv[] = {"stubborn"};
    platform::RunSpec req;
    req.program = "/bin/stubborn";
    req.argv = argv;
    platform::Child c;
    ASSERT_EQ(platform::run_start(req, &c), 0);
    // The poll must return at once while the child runs; it does not wait for an exit.
    EXPECT_EQ(platform::child_poll(&c), platform::CHILD_RUNNING);
    // The script ignores SIGQUIT, so asking is not enough: once the 200 ms are over it has to be
    // killed and collected.
    platform::child_quit(&c, 200);
    EXPECT_EQ(c.pid, 0);
    // The same Child is used again, which is possible because collecting it set its pid to 0.
    ASSERT_EQ(platform::run_start(req, &c), 0);
    EXPECT_EQ(platform::child_wait_timeout(&c, 200), -1);
    EXPECT_EQ(c.pid, 0);
}

TEST_F(Runner, PlayerPipeWriteFailsOnceTheChildIsGone) {
    write("/bin/quick", "#!/bin/sh\nexit 0\n", 0755);
    const char* argv[] = {"quick"};
    platform::RunSpec req;
    req.program = "/bin/quick";
    req.argv = argv;
    req.stdin_pipe = true;
    req.keep_stdin_open = true;
    platform::Child c;
    // Must come before the write: by default, writing to a pipe without a reader raises SIGPIPE,
    // which would end the test process instead of making the call fail.
    platform::ignore_sigpipe();
    ASSERT_EQ(platform::run_start(req, &c), 0);
    int fd = c.stdin_fd;
    ASSERT_GE(fd, 0);
    // Gives the child time to exit, which closes the reading end. It is not collected yet, so the
    // write has to fail because of the pipe and not because of a cleared pid.
    usleep(200000);
    EXPECT_EQ(platform::child_write(&c, "pause\n"), -1);
    // The failed write must not lose the child: its exit status 0 can still be fetched.
    EXPECT_EQ(platform::child_wait(&c), 0);
}

// A stop ends every child still running, however it takes the signal, and collects it;
// afterwards nothing new starts until allowed again.
TEST_F(Runner, AStopEndsEveryChildAndWaitsForIt) {
    // An ignored signal stays ignored across exec, so for "deaf" the sleep ignores SIGTERM too.
    // The ready file is written after the trap is set, so a signal sent once it exists cannot
    // arrive too early.
    write("/bin/child",
          "#!/bin/sh\n"
          "[ \"$1\" = deaf ] && trap '' TERM\n"
          ": >\"$ORVELA_ROOT/ready-$2\"\n"
          "exec sleep 60\n",
          0755);
    struct Case {
        const char* name;
        const char* kind; // "plain" ends on SIGTERM; "deaf" ignores it
        bool stopped;     // SIGSTOP before the stop: it can act only once continued
        bool background;  // started with run_background, collected by the reaper
    };
    // The background row has to stay last: it adds no pid, and the checks below use one index for
    // pids, held and cases alike.
    const Case cases[] = {
        {"ends on SIGTERM", "plain", false, false},
        {"ignores SIGTERM", "deaf", false, false},
        {"stopped", "plain", true, false},
        {"in the background", "plain", false, true},
    };
    std::vector<pid_t> pids;
    platform::Child held[4];
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(i);
        if (c.background) {
            ASSERT_EQ(platform::run_background("/bin/child", {"child", c.kind, n.c_str()}), 0);
        } else {
            const char* argv[] = {"child", c.kind, n.c_str()};
            platform::RunSpec req;
            req.program = "/bin/child";
            req.argv = argv;
            ASSERT_EQ(platform::run_start(req, &held[i]), 0);
        }
        // Ready: its trap is set, and it is the sleep by now or about to be.
        for (int t = 0; t < 5000 && !exists("/ready-" + n); ++t) usleep(1000);
        // The wait above gives up after about 5 seconds, so a child that never got going fails
        // here rather than hanging the test.
        ASSERT_TRUE(exists("/ready-" + n));
        if (!c.background) {
            pids.push_back(held[i].pid);
            if (c.stopped) {
                // The stop takes effect some time after kill returns, so the loop below polls
                // until it is reported.
                ASSERT_EQ(kill(held[i].pid, SIGSTOP), 0);
                platform::ChildState st = platform::CHILD_RUNNING;
                for (int t = 0; t < 5000 && st == platform::CHILD_RUNNING; ++t) {
                    st = platform::child_poll(&held[i]);
                    if (st == platform::CHILD_RUNNING) usleep(1000);
                }
                ASSERT_EQ(st, platform::CHILD_STOPPED);
            }
        }
        ++i;
    }
    EXPECT_EQ(platform::children_background(), 1);
    // Covers the three held children and the background one. The deaf child is still alive after
    // the 300 ms and must be killed.
    EXPECT_GE(platform::children_stop(300), 4);
    for (size_t k = 0; k < pids.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists,
        // so ESRCH shows that the child has been collected as well as ended.
        EXPECT_EQ(kill(pids[k], 0), -1) << "still there, or a zombie nobody collected";
        EXPECT_EQ(errno, ESRCH);
        // The stop collected these children itself, and each Child must still report an exit when
        // polled later.
        EXPECT_EQ(platform::child_poll(&held[k]), platform::CHILD_EXITED);
    }
    // Called before the count is read, so that the entry of the background child has been given
    // up.
    platform::children_reap();
    EXPECT_EQ(platform::children_background(), 0);

    platform::children_refuse(true);
    const char* argv[] = {"child", "plain", "9"};
    platform::RunSpec req;
    req.program = "/bin/child";
    req.argv = argv;
    platform::Child later;
    // Refused before any child exists, so the same request and the same Child can be used again
    // once starting is allowed.
    EXPECT_EQ(platform::run_start(req, &later), -1);
    platform::children_refuse(false);
    ASSERT_EQ(platform::run_start(req, &later), 0);
    EXPECT_EQ(platform::children_stop(300), 1);
    EXPECT_EQ(platform::child_poll(&later), platform::CHILD_EXITED);
}

// Background children are kept in a table of 64, so each can be collected: all 64 start,
// the one past them is refused and never runs, and a slot freed is taken again.
TEST_F(Runner, BackgroundChildrenStartUpToTheirTableAndNoneBeyond) {
    write("/bin/child", "#!/bin/sh\n: >\"$ORVELA_ROOT/ran-$1\"\nexec sleep 60\n", 0755);
    // Has to equal the number of background children the platform layer keeps; with any other
    // value the start past the end would no longer test the limit.
    constexpr int TABLE = 64;
    for (int i = 0; i < TABLE; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(platform::run_background("/bin/child", {"child", n.c_str()}), 0) << i;
    }
    EXPECT_EQ(platform::children_background(), TABLE);
    // Had this child run, it would have left "ran-past". The file is looked for only after all the
    // others have been stopped, when a late start would have shown.
    EXPECT_EQ(platform::run_background("/bin/child", {"child", "past"}), -1);
    EXPECT_EQ(platform::children_background(), TABLE);
    EXPECT_GE(platform::children_stop(300), TABLE);
    platform::children_reap();
    EXPECT_EQ(platform::children_background(), 0);
    EXPECT_FALSE(exists("/ran-past"));
    write("/bin/quick", "#!/bin/sh\n: >\"$ORVELA_ROOT/ran-again\"\n", 0755);
    ASSERT_EQ(platform::run_background("/bin/quick", {"quick"}), 0);
    // The count falls only as exited children are reaped, so each turn reaps first and sleeps only
    // while some are left. The limit is about 30 seconds.
    for (int t = 0; t < 30000 && platform::children_background() > 0; ++t) {
        platform::children_reap();
        if (platform::children_background() > 0) usleep(1000);
    }
    EXPECT_EQ(platform::children_background(), 0);
    EXPECT_TRUE(exists("/ran-again"));
}

// The simulated remote wiring: detection sees the loop-back; pulses land in port.log.
class SimPort : public FrameRoot {
  protected:
    // The root is set up first and the variable after it; both are in place before a test opens
    // the port.
    void SetUp() override {
        FrameRoot::SetUp();
        setenv("ORVELA_SIM", "remote:6", 1);
    }
    void TearDown() override {
        unsetenv("ORVELA_SIM");
        FrameRoot::TearDown();
    }
};

TEST_F(SimPort, RemoteLoopsInitToErrorAndReadsVariant) {
    platform::Port p;
    ASSERT_EQ(platform::port_open(&p), 0);
    uint8_t st;
    // The first value is the mask of control bits to change, the second their new state. Status
    // bit 0x08 is expected to follow control bit 0x04, low and then high, which is how the
    // loop-back shows itself.
    platform::port_frob_control(&p, 0x04, 0x00);
    platform::port_read_status(&p, &st);
    EXPECT_EQ(st & 0x08, 0);
    platform::port_frob_control(&p, 0x04, 0x04);
    platform::port_read_status(&p, &st);
    EXPECT_EQ(st & 0x08, 0x08);
    uint8_t d;
    platform::port_read_data(&p, &d);
    // The variant is in the top three bits of the data byte: 6 is binary 110, so a byte from 0xC0
    // to 0xDF passes whatever the lower five bits hold.
    EXPECT_EQ(d >> 5, 6);
    platform::port_close(&p);
}

TEST_F(SimPort, PulsesAreLoggedWithLineLevelAndDuration) {
    platform::Port p;
    ASSERT_EQ(platform::port_open(&p), 0);
    platform::port_data_dir(&p, 0);
    platform::port_write_data(&p, 0xFF);
    // From 0xFF to 0xFE only bit 0 goes low. The pulse lasts until 0xFF is written again and is
    // logged as "data0", level 0, with at least the 50 ms slept in between.
    platform::port_write_data(&p, 0xFE);
    usleep(50000);
    platform::port_write_data(&p, 0xFF);
    platform::port_frob_control(&p, 0x01, 0x01);
    platform::port_frob_control(&p, 0x01, 0x00);
    // Read while the port is still open, so the entries must be in the file as soon as a pulse
    // ends and not only after the close.
    std::istringstream log(read("/var/log/port.log"));
    std::string line;
    int level, ms;
    ASSERT_TRUE(log >> line >> level >> ms);
    EXPECT_EQ(line, "data0");
    EXPECT_EQ(level, 0);
    EXPECT_GE(ms, 50);
    ASSERT_TRUE(log >> line >> level >> ms);
    EXPECT_EQ(line, "strobe");
    EXPECT_EQ(level, 1);
    // Two pulses give two entries: writing 0xFF at the start is not a pulse and must not be
    // logged.
    EXPECT_FALSE(log >> line);
    platform::port_close(&p);
}

// Each data line, the last as well, keeps the time it went low for itself: a strobe
// begun while it is low does not shorten its pulse.
TEST_F(SimPort, EveryDataLinesPulseKeepsItsOwnStart) {
    // The lowest and the highest data line, the two ends of the range of bits.
    for (int bit : {0, 7}) {
        SCOPED_TRACE(bit);
        // Removes the previous turn's log, whose entries would otherwise be read first.
        unlink(host("/var/log/port.log").c_str());
        platform::Port p;
        ASSERT_EQ(platform::port_open(&p), 0);
        platform::port_data_dir(&p, 0);
        platform::port_write_data(&p, 0xFF);
        // Clears the one bit: 0xFE for bit 0, and for bit 7 1u << 7 is 0x80, which leaves 0x7F.
        platform::port_write_data(&p, static_cast<uint8_t>(0xFF & ~(1u << bit)));
        usleep(50000);
        // The strobe begins 50 ms into the data pulse. With one start time for both, the data
        // line's pulse would be measured from here and come out near 0 ms.
        platform::port_frob_control(&p, 0x01, 0x01);
        // The data line ends before the strobe does, so its entry comes first in the log.
        platform::port_write_data(&p, 0xFF);
        platform::port_frob_control(&p, 0x01, 0x00);
        std::istringstream log(read("/var/log/port.log"));
        std::string line;
        int level, ms;
        ASSERT_TRUE(log >> line >> level >> ms);
        EXPECT_EQ(line, "data" + std::to_string(bit));
        EXPECT_GE(ms, 50);
        ASSERT_TRUE(log >> line >> level >> ms);
        EXPECT_EQ(line, "strobe");
        platform::port_close(&p);
    }
}

TEST(MemoryVideo, GivesAZeroedSurfaceOfTheAskedSize) {
    setenv("ORVELA_VIDEO", "memory:64x48x16", 1);
    platform::VideoSurface s;
    const char* why = nullptr;
    // Width and height are passed as 0, so the 64 by 48 checked below can only come from the
    // variable.
    ASSERT_EQ(platform::video_open(0, 0, &s, &why), 0);
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 48);
    EXPECT_EQ(s.depth, 16u);
    // At 16 bits a pixel takes two bytes; the loop reads 64 * 48 = 3072 of them in one run, with
    // no gap between rows.
    const auto* px = static_cast<const uint16_t*>(s.pixels);
    for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(px[i], 0);
    // The height is missing here, so the open must fail and give a reason rather than fall back to
    // some size.
    setenv("ORVELA_VIDEO", "memory:64x", 1);
    EXPECT_EQ(platform::video_open(0, 0, &s, &why), -1);
    EXPECT_NE(why, nullptr);
    platform::video_close();
    unsetenv("ORVELA_VIDEO");
}

} // namespace
