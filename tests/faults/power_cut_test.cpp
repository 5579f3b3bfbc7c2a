// Power cuts, measured: a child process does one kind of file work over and over and is killed
// with SIGKILL at a random moment, hundreds of times; after every kill each file it writes must
// be its old or its new whole version, and the next run must work on what the kill left.
// (Settings saves have their own kill test beside the settings tests.) Every round flushes
// what it wrote, so these tests take as long as the disk does: they are the "slow" group.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../media/media_kit.h"
#include "boot/command_file.h"
#include "browser/actions.h"
#include "frame/shared_state.h"
#include "media/import.h"
#include "platform/files.h"
#include "platform/netif.h"
#include "settings/settings.h"
#include "slideshow/directory_show.h"
#include "slideshow/player.h"
#include "slideshow/script.h"
#include "slideshow/shuffle.h"
#include "support/gcc_quirks.h"
#include "support/small_disk.h"
#include "support/temp_root.h"

namespace {

using namespace slideshow;

constexpr int ROUNDS = 200;

using Clock = std::chrono::steady_clock;

int64_t us_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

// Runs work in a child for ever and kills it at a random moment of about its first three
// rounds, ROUNDS times; check runs after every kill. Each child reports the start of every
// round down a pipe: the moments are drawn from the length of the last round a child was
// seen to take, and a kill never waits past a child's third round. So the test lasts as
// long as its rounds do now, never as long as the slowest one was (a first flush that met
// all the machine had written could take minutes). Returns in how many rounds mid_work()
// was true right after the kill: evidence that kills landed inside the work, not only
// between rounds.
int kill_rounds(const std::function<void()>& work, const std::function<void(int)>& check,
                const std::function<bool()>& mid_work) {
    const auto t0 = Clock::now();
    work();
    int64_t round_us = us_since(t0);
    std::mt19937 rng(16);
    int inside = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        int starts[2];
        EXPECT_EQ(pipe2(starts, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(starts[0]);
            for (;;) {
                const char c = 0;
                if (::write(starts[1], &c, 1) != 1) _exit(1);
                work();
            }
        }
        close(starts[1]);
        EXPECT_GT(pid, 0);
        if (pid <= 0) return inside;
        // From the start of its first round on; each further start ends a round.
        auto take_starts = [&](int timeout_us) {
            pollfd p{starts[0], POLLIN, 0};
            const timespec t{timeout_us / 1000000, (timeout_us % 1000000) * 1000L};
            if (ppoll(&p, 1, &t, nullptr) != 1) return 0;
            char buf[64];
            const ssize_t n = read(starts[0], buf, sizeof buf);
            return n > 0 ? static_cast<int>(n) : 0;
        };
        EXPECT_GT(take_starts(60000000), 0) << "round " << round << ": the child never started";
        const auto first = Clock::now();
        auto last = first;
        const int64_t wait = std::uniform_int_distribution<int64_t>(0, 3 * round_us + 300)(rng);
        for (int seen = 0; seen < 3;) {
            const int64_t left = wait - us_since(first);
            if (left <= 0) break;
            const int n = take_starts(static_cast<int>(left));
            if (n == 0) continue;
            round_us = std::max<int64_t>(1, us_since(last) / n);
            last = Clock::now();
            seen += n;
        }
        kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        close(starts[0]);
        if (mid_work()) ++inside;
        check(round);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return inside;
    }
    return inside;
}

// Names in a frame directory other than the given ones.
std::vector<std::string> others(const std::string& dir, const std::set<std::string>& known) {
    std::vector<std::string> out;
    platform::dir_list(dir, [&](const platform::DirEntry& e) {
        if (strcmp(e.name, ".") && strcmp(e.name, "..") && !known.count(e.name))
            out.push_back(e.name);
    });
    return out;
}

class PowerCut : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
        settings::settings_defaults();
    }
    void TearDown() override {
        platform::netif_backend(-1);
        TempRoot::TearDown();
    }
};

std::string log_line(const char* what, int n) {
    char l[64];
    snprintf(l, sizeof l, "%s%06d.jpg,00,2026,12,18,10,00,00\n", what, n);
    return l;
}

TEST_F(PowerCut, LogTrimsKeepWholeLinesInOrder) {
    std::string log;
    for (int i = 0; i < LOG_KEEP_LINES; ++i) log += log_line("old", i);
    write(LOG_PATH, log);
    int next = 0;
    const int inside = kill_rounds(
        [&] { play_log_append(log_line("new", next++)); },
        [&](int round) {
            const std::string now = read(LOG_PATH);
            ASSERT_FALSE(now.empty()) << "round " << round;
            ASSERT_EQ(now.back(), '\n') << "round " << round << ": a cut line";
            // Whole lines, old ones then new ones, each run in order without a gap.
            int lines = 0, last_old = -1, last_new = -1;
            for (size_t at = 0; at < now.size(); ++lines) {
                const size_t end = now.find('\n', at);
                const std::string l = now.substr(at, end + 1 - at);
                at = end + 1;
                int n = -1;
                char what[4] = {};
                ASSERT_EQ(sscanf(l.c_str(), "%3s%6d.jpg", what, &n), 2) << l;
                ASSERT_EQ(l, log_line(what, n)) << "round " << round;
                int& last = strcmp(what, "old") == 0 ? last_old : last_new;
                if (last != -1) {
                    ASSERT_EQ(n, last + 1) << "round " << round << ": lines lost";
                }
                ASSERT_TRUE(last_new == -1 || &last == &last_new) << "an old line after a new one";
                last = n;
            }
            next = last_new + 1; // the next child goes on from the last line that stayed
            ASSERT_GE(lines, LOG_KEEP_LINES);
            ASSERT_LE(lines, LOG_KEEP_LINES + LOG_SLACK_LINES);
        },
        [&] { return !others("/orvela", {"log.out"}).empty(); });
    EXPECT_GT(inside, 0) << "no kill landed inside a trim";
    // What the kills left behind never stops the log: it is trimmed again at the next line.
    for (int i = 0; i < 3; ++i) play_log_append(log_line("end", i));
    const std::string now = read(LOG_PATH);
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), LOG_KEEP_LINES);
    EXPECT_EQ(now.substr(now.size() - log_line("end", 2).size()), log_line("end", 2));
}

// The item names of a parsed file, in file order; empty when it is not whole.
std::vector<std::string> parsed_items(uint32_t id, Slideshow* h = nullptr) {
    platform::Fd fd(parsed_open(id));
    if (!fd.ok()) return {};
    Slideshow head;
    platform::FileStat st;
    if (parsed_read_header(fd.get(), &head) != 0 || head.magic != SLIDESHOW_MAGIC ||
        platform::fd_stat(fd.get(), &st) != 0 ||
        st.size != static_cast<int64_t>(SLIDESHOW_SIZE + size_t(head.count) * SLIDE_ITEM_SIZE))
        return {};
    std::vector<std::string> names;
    SlideItem item;
    for (int32_t n = 0; n < head.count; ++n) {
        if (parsed_read_item(fd.get(), n, &item) != 0) return {};
        names.push_back(item.name);
    }
    if (h) *h = head;
    return names;
}

GCC12_STRING_RESTRICT_BEGIN
TEST_F(PowerCut, ShufflesLeaveTheParsedFileWholeWithTheSameItems) {
    std::string script;
    for (int i = 0; i < 120; ++i) script += "p" + std::to_string(i) + ".jpg\n";
    write("/orvela/show.txt", script);
    const int32_t id = script_parse("/orvela/show.txt");
    ASSERT_NE(id, -1);
    std::vector<std::string> want = parsed_items(static_cast<uint32_t>(id));
    ASSERT_EQ(want.size(), 120u);
    std::sort(want.begin(), want.end());
    char parsed[32];
    parsed_path(static_cast<uint32_t>(id), parsed, sizeof parsed);
    const std::string name = std::string(parsed).substr(5);
    const int inside = kill_rounds([&] { shuffle_parsed(static_cast<uint32_t>(id)); },
                                   [&](int round) {
                                       std::vector<std::string> got =
                                           parsed_items(static_cast<uint32_t>(id));
                                       std::sort(got.begin(), got.end());
                                       ASSERT_EQ(got, want) << "round " << round;
                                   },
                                   [&] { return !others("/tmp", {name}).empty(); });
    EXPECT_GT(inside, 0) << "no kill landed inside a shuffle";
    shuffle_parsed(static_cast<uint32_t>(id));
    EXPECT_EQ(parsed_items(static_cast<uint32_t>(id)).size(), 120u);
}
GCC12_STRING_RESTRICT_END

GCC12_STRING_RESTRICT_BEGIN
TEST_F(PowerCut, ParsesLeaveNoParsedFileOrAWholeOne) {
    std::string script;
    for (int i = 0; i < 300; ++i) script += "p" + std::to_string(i) + ".jpg,pause=3\n";
    write("/orvela/show.txt", script);
    const uint32_t id = script_id("/orvela/show.txt");
    // Two versions of the same parsed file: the script's own base and another.
    bool other = false;
    const int inside = kill_rounds(
        [&] {
            script_parse("/orvela/show.txt", other ? "/orvela/b/" : nullptr);
            other = !other;
        },
        [&](int round) {
            char parsed[32];
            parsed_path(id, parsed, sizeof parsed);
            if (!exists(parsed)) return; // not made yet: the player parses again
            Slideshow h;
            const std::vector<std::string> got = parsed_items(id, &h);
            ASSERT_EQ(got.size(), 300u) << "round " << round;
            ASSERT_TRUE(!strcmp(h.base, "/orvela/") || !strcmp(h.base, "/orvela/b/")) << h.base;
        },
        [&] {
            char parsed[32];
            parsed_path(id, parsed, sizeof parsed);
            return !others("/tmp", {std::string(parsed).substr(5)}).empty();
        });
    EXPECT_GT(inside, 0) << "no kill landed inside a parse";
    EXPECT_EQ(script_parse("/orvela/show.txt"), static_cast<int32_t>(id));
    EXPECT_EQ(parsed_items(id).size(), 300u);
}
GCC12_STRING_RESTRICT_END

TEST_F(PowerCut, DirectorySlideshowsAreTheOldOrTheNewScript) {
    for (int i = 0; i < 150; ++i) {
        write("/orvela/a/a" + std::to_string(i) + ".jpg", "x");
        write("/orvela/b/b" + std::to_string(i) + ".jpg", "x");
    }
    const std::string script = "/orvela/show.txt";
    ASSERT_EQ(slideshow::make_directory_slideshow(script, "/orvela/b"), 0);
    const std::string of_b = read(script);
    ASSERT_EQ(slideshow::make_directory_slideshow(script, "/orvela/a"), 0);
    const std::string of_a = read(script);
    ASSERT_NE(of_a, of_b);
    bool to_b = true;
    const int inside = kill_rounds(
        [&] {
            slideshow::make_directory_slideshow(script, to_b ? "/orvela/b" : "/orvela/a");
            to_b = !to_b;
        },
        [&](int round) {
            const std::string now = read(script);
            ASSERT_TRUE(now == of_a || now == of_b)
                << "round " << round << ": " << now.size() << " bytes";
        },
        [&] {
            return !others("/orvela", {"show.txt", "a", "b"}).empty();
        });
    EXPECT_GT(inside, 0) << "no kill landed inside a script's writing";
    EXPECT_EQ(slideshow::make_directory_slideshow(script, "/orvela/a"), 0);
    EXPECT_EQ(read(script), of_a);
}

TEST_F(PowerCut, CommandFilesLeaveTheSettingsOldOrNew) {
    boot::command_file_wait(0);
    // The settings file as the command file leaves it, each way.
    auto settings_after = [&](const char* show, int pause) {
        settings::settings_defaults();
        snprintf(settings::settings.default_item.name, NAME_SIZE, "%s", show);
        settings::settings.default_item.pause = pause;
        EXPECT_EQ(settings::settings_save(), 0);
        return read(settings::SETTINGS_PATH);
    };
    const std::string of_b = settings_after("/orvela/b.txt", 7);
    const std::string of_a = settings_after("/orvela/a.txt", 5);
    bool to_b = true;
    const int inside = kill_rounds(
        [&] {
            write(boot::COMMAND_FILE_PATH,
                  to_b ? "SLIDESHOW=b.txt\nPAUSETIME=7\n" : "SLIDESHOW=a.txt\nPAUSETIME=5\n");
            frame::shared_state->restart_requested = 0;
            boot::remote_commands();
            to_b = !to_b;
        },
        [&](int round) {
            const std::string now = read(settings::SETTINGS_PATH);
            ASSERT_TRUE(now == of_a || now == of_b)
                << "round " << round << ": " << now.size() << " bytes";
        },
        [&] {
            return exists(boot::COMMAND_FILE_PATH) ||
                   !others("/orvela", {"ovos.ini", "update.ini"}).empty();
        });
    boot::command_file_wait(-1);
    EXPECT_GT(inside, 0) << "no kill landed inside the command file's handling";
    // The frame starts on what is left: the settings load and name one of the two shows.
    EXPECT_EQ(settings::settings_load(), 0);
    const std::string show = settings::settings.default_item.name;
    EXPECT_TRUE(show == "/orvela/a.txt" || show == "/orvela/b.txt") << show;
}

// Each round of an import flushes the whole file system it writes to (syncfs): on the disk
// that would be everything the machine has written meanwhile, so the data directory is a
// file system of its own in memory where the test may mount one. The kills test the order
// of writes, flushes and renames, which a kill leaves the same in memory as on a disk.
class ImportCut : public mediakit::MediaRoot {
  protected:
    void SetUp() override {
        MediaRoot::SetUp();
        disk_ = std::make_unique<testroot::SmallDisk>(host("/orvela"), "64m,mode=0755");
    }
    void TearDown() override {
        disk_.reset();
        MediaRoot::TearDown();
    }
    std::unique_ptr<testroot::SmallDisk> disk_;
};

TEST_F(ImportCut, ImportsLeaveWholeFilesUnderFinalNamesOnly) {
    std::set<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const std::string n = "p" + std::to_string(i) + ".jpg";
        on_medium("sda1/DCIM/" + n, std::string(8000 + i, static_cast<char>('a' + i % 26)));
        names.insert(n);
    }
    char script[media::IMPORT_PATH_SIZE];
    const int inside = kill_rounds(
        [&] {
            platform::file_remove_tree("/orvela/import");
            platform::file_mkdir("/orvela/import");
            media::copy_medium("sda1", "/orvela/import", script, nullptr, nullptr);
            platform::media_unmount();
        },
        [&](int round) {
            platform::media_unmount();
            // Every file under a medium's name is that file whole; anything else is a
            // temporary name, never a final one.
            platform::dir_list("/orvela/import/DCIM", [&](const platform::DirEntry& e) {
                if (!names.count(e.name)) return;
                const int i = atoi(e.name + 1);
                EXPECT_EQ(read(std::string("/orvela/import/DCIM/") + e.name),
                          std::string(8000 + i, static_cast<char>('a' + i % 26)))
                    << "round " << round << ": " << e.name;
            });
        },
        [&] { return !others("/orvela/import/DCIM", names).empty(); });
    EXPECT_GT(inside, 0) << "no kill landed inside a file's copy";
    platform::file_remove_tree("/orvela/import");
    platform::file_mkdir("/orvela/import");
    EXPECT_EQ(media::copy_medium("sda1", "/orvela/import", script, nullptr, nullptr),
              media::MEDIUM_COPIED);
    EXPECT_EQ(others("/orvela/import/DCIM", {}).size(), names.size());
}

} // namespace
