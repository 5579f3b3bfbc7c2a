#include "media/upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "display/draw.h"
#include "input/keys.h"
#include "media/import.h"
#include "media/upgrade_file.h"
#include "media_kit.h"
#include "platform/dirfd.h"
#include "support/box_text.h"
#include "support/flush_log.h"
#include "support/widget_kit.h"
#include "upgrade_kit.h"

namespace {

using namespace media;
using upgradekit::archive;

// ---- the version file inside the archive ----

class ArchiveVersion : public testroot::TempRoot {
  protected:
    // Goes through a real file because archive_read_version takes a descriptor. Each call replaces
    // the file, so the cases do not affect one another.
    long read_version(const std::string& bytes, char* out, size_t size) {
        write("/tmp/a.tgz", bytes);
        platform::Fd fd(platform::file_open("/tmp/a.tgz", platform::OPEN_READ));
        return archive_read_version(fd.get(), out, size);
    }
};

TEST_F(ArchiveVersion, FindsTheOneMemberAndNothingElse) {
    using upgradekit::gzip;
    using upgradekit::tar;
    // 16 bytes long, which is the result expected from the cases that carry it in a readable
    // member.
    const std::string v = "MAJOR=4\nMINOR=2\n";
    struct Case {
        const char* what;
        std::string bytes;
        long result; // length read, or -1
    };
    // Makes a member far larger than the buffer. The read must stop at VERSION_BUFFER - 1 and
    // leave a byte for the closing zero. MAJOR=4 stands at the front, so the shortened text still
    // parses.
    const std::string huge(1 << 20, 'x');
    const Case cases[] = {
        {"plain", archive(v), static_cast<long>(v.size())},
        {"with ./", gzip(tar({{"./orvela/version.tag", v}})), static_cast<long>(v.size())},
        {"not gzip", tar({{"orvela/version.tag", v}}), -1},
        {"garbage", std::string(5000, 'g'), -1},
        {"no such member", gzip(tar({{"orvela/other", v}})), -1},
        {"a link of that name", gzip(tar({{"orvela/version.tag", "", '2'}})), -1},
        {"absolute name", gzip(tar({{"/orvela/version.tag", v}})), -1},
        {"climbing name", gzip(tar({{"../orvela/version.tag", v}})), -1},
        {"a megabyte", gzip(tar({{"orvela/version.tag", "MAJOR=4\n" + huge}})),
         static_cast<long>(VERSION_BUFFER - 1)},
        {"cut short", archive(v).substr(0, 40), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared by all cases and not cleared between them, so it is parsed only when the call
        // reports a length above 0.
        static char out[VERSION_BUFFER];
        EXPECT_EQ(read_version(c.bytes, out, sizeof out), c.result);
        if (c.result > 0) {
            EXPECT_EQ(version_parse(out).major, 4);
        }
    }
}

TEST_F(ArchiveVersion, TarBombStopsTheSearch) {
    using upgradekit::Member;
    // A header that claims a member of 8 GB ahead of the version file.
    std::string t = upgradekit::tar_header(Member{"orvela/big", ""}, 8ull << 30);
    // The true version file follows the oversized header directly. A reader that ignored the
    // claimed size would find it, so -1 shows that the size was acted on and the search given up.
    t += upgradekit::tar({{"orvela/version.tag", "MAJOR=4\n"}});
    char out[64];
    EXPECT_EQ(read_version(upgradekit::gzip(t), out, sizeof out), -1);
    // A broken checksum is not a header.
    std::string bad = upgradekit::tar({{"orvela/version.tag", "MAJOR=4\n"}});
    // Byte 148 is the first digit of the octal checksum. The sum of 512 bytes is at most 130560,
    // octal 377000, so '7' can never be the right digit there.
    bad[148] = '7';
    EXPECT_EQ(read_version(upgradekit::gzip(bad), out, sizeof out), -1);
}

// Each case gives a text and the three numbers it must yield. A key that is missing, or not
// written as expected, leaves 0.
TEST(VersionParse, KeysAndLineRules) {
    struct Case {
        const char* text;
        int major, minor, beta;
    };
    // The rules these cases pin down: leading blanks are skipped, and \x1a ends a line as a
    // newline does. Lines starting with # or ; are ignored, and the last of two equal keys wins,
    // so MAJOR=4 then MAJOR=3 gives 3. Numbers follow C prefixes, so 0x10 is 16 and 010 is 8. Keys
    // are case-sensitive and the equals sign must follow at once.
    const Case cases[] = {
        {"MAJOR=4\nMINOR=14\nBETA=0\n", 4, 14, 0},
        {"MAJOR=4\r\nMINOR=2", 4, 2, 0},
        {"  MAJOR=5\x1aMINOR=0x10\n", 5, 16, 0},
        {"#MAJOR=9\n;MINOR=9\nMAJOR=4\nBETA=1\nMAJOR=3\n", 3, 0, 1},
        {"major=4\nMAJOR =4\n", 0, 0, 0},
        {"MINOR=010", 0, 8, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        UpgradeVersion v = version_parse(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.beta, c.beta) << c.text;
    }
}

TEST(UpgradeKeys, KeyFileLines) {
    upgradekit::Keys a, b;
    UpgradeKeys keys;
    // Blanks around a key and a carriage return after it are trimmed. Lines that do not decode to
    // a 32-byte key are passed over without ending the parse, so both real keys are found, in file
    // order.
    upgrade_keys_parse("# keys that may sign\n"
                       "SERVER=http://127.0.0.1:8080\n"
                       "not base64 at all !!\n"
                       "QUJD\n" // base64, but 3 bytes
                       "  " +
                           a.public_base64() + "  \n" + b.public_base64() + "\r\n",
                       &keys);
    EXPECT_STREQ(keys.server, "http://127.0.0.1:8080");
    ASSERT_EQ(keys.count, 2);
    EXPECT_EQ(memcmp(keys.keys[0], a.pk, 32), 0);
    EXPECT_EQ(memcmp(keys.keys[1], b.pk, 32), 0);
}

TEST(UpgradeKeys, SignatureOfEveryKeyAndOnlyOfTheArchive) {
    upgradekit::Keys a, b, other;
    UpgradeKeys keys;
    upgrade_keys_parse(a.public_base64() + "\n" + b.public_base64() + "\n", &keys);
    const std::string data = archive("MAJOR=4\n");
    // Feeds the data in two halves to show that the check carries over between updates. The second
    // length is the remainder, so an odd size loses nothing: 101 bytes go in as 50 and 51.
    auto check = [&](const std::string& bytes, const std::string& sig) {
        SignatureCheck c;
        signature_begin(&c);
        signature_update(&c, bytes.data(), bytes.size() / 2);
        signature_update(&c, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
        return signature_end(&c, keys, sig);
    };
    EXPECT_TRUE(check(data, a.sign(data)));
    EXPECT_TRUE(check(data, b.sign(data)));
    EXPECT_FALSE(check(data, other.sign(data)));
    EXPECT_FALSE(check(data + "x", a.sign(data)));
    // A signature is 64 bytes. One byte too few, one too many and none at all must each be
    // refused, not cut or padded to fit.
    EXPECT_FALSE(check(data, a.sign(data).substr(0, 63)));
    EXPECT_FALSE(check(data, a.sign(data) + "x"));
    EXPECT_FALSE(check(data, ""));
}

// The working copy hashes what it writes while it writes: the bytes placed are the source's
// and the signature holds over them when checked apart, whatever the size and however the
// reads cut the data; a byte flipped anywhere is refused.
TEST(WorkingCopy, PlacesExactlyTheBytesItChecksAndRefusesAFlippedOne) {
    upgradekit::Keys signer;
    UpgradeKeys keys;
    upgrade_keys_parse(signer.public_base64() + "\n", &keys);
    char dir_tmpl[] = "/tmp/orvela-working-copy-XXXXXX";
    ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
    // mkdtemp has filled in the template by now, so the string holds the real directory name.
    const std::string dir = dir_tmpl;
    // Copies bytes from a file, or through a pipe fed in uneven pieces; the placed bytes.
    auto copy = [&](const std::string& bytes, const std::string& sig, bool piped, int* rc,
                    bool* is_signed) {
        const std::string src = dir + "/src", dst = dir + "/dst";
        // The target is opened with O_EXCL further down, which fails if the file of the previous
        // round is still there.
        unlink(dst.c_str());
        int in = -1;
        std::thread feeder;
        if (piped) {
            int p[2];
            if (pipe(p) != 0) return std::string("no pipe");
            in = p[0];
            // A pipe holds a limited amount, so it must be fed from another thread while the copy
            // reads. The pieces grow unevenly, 1, 8, 57, 400, 2801 bytes and so on, and wrap to
            // stay at or below 100003, so reads end at odd places.
            feeder = std::thread([w = p[1], &bytes] {
                for (size_t at = 0, step = 1; at < bytes.size();
                     at += step, step = step * 7 % 100003 + 1)
                    if (write(w, bytes.data() + at, std::min(step, bytes.size() - at)) < 0) break;
                // Closing the write end is what gives the reader its end of file. Without it the
                // copy would wait for more data.
                close(w);
            });
        } else {
            const int w = open(src.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            if (w < 0 || write(w, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                return std::string("no source");
            close(w);
            in = open(src.c_str(), O_RDONLY);
        }
        const int out = open(dst.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        *rc = archive_copy_verified(in, out, keys, sig, is_signed);
        // Only the piped runs have a feeder. It is joined before the read end is closed, because
        // writing to a pipe that has no reader raises SIGPIPE, and because it still refers to
        // bytes.
        if (feeder.joinable()) feeder.join();
        close(in);
        close(out);
        std::string placed;
        // The file is read back from disk, so the comparison covers what was really placed and not
        // what the copy reports.
        const int r = open(dst.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;)
            placed.append(buf, static_cast<size_t>(n));
        close(r);
        return placed;
    };
    // The sizes below are set around this block: empty, a single byte, one byte short of a block
    // (262143), three past four blocks (1048579), and 17 bytes over 3 MiB.
    constexpr size_t CHUNK = 256 * 1024;
    for (const size_t size :
         {size_t{0}, size_t{1}, CHUNK - 1, 4 * CHUNK + 3, size_t{3} * (1u << 20) + 17}) {
        std::string bytes(size, '\0');
        // The value depends on the position, so pieces written twice, left out or in the wrong
        // order would show up in the comparison.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
        const std::string sig = signer.sign(bytes);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (piped ? " bytes through a pipe" : " bytes"));
            int rc = -2;
            bool is_signed = false;
            const std::string placed = copy(bytes, sig, piped, &rc, &is_signed);
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(is_signed);
            EXPECT_TRUE(placed == bytes) << placed.size() << " bytes placed";
            // The signature checked apart over what was placed.
            SignatureCheck apart;
            signature_begin(&apart);
            signature_update(&apart, placed.data(), placed.size());
            EXPECT_TRUE(signature_end(&apart, keys, sig));
            // An empty file has no byte to flip, and size - 1 would wrap round to a huge index.
            if (size == 0) continue;
            for (const size_t at : {size_t{0}, size / 2, std::min(CHUNK, size - 1), size - 1}) {
                std::string flipped = bytes;
                // The exclusive or with 0x10 always changes the byte, whatever its value was.
                flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
                // The first flipped copy starts with rc at 0 and is_signed true, left over from
                // the good copy, so the call itself has to set both to the refusal.
                copy(flipped, sig, piped, &rc, &is_signed);
                EXPECT_EQ(rc, -1) << "flipped at " << at;
                EXPECT_FALSE(is_signed) << "flipped at " << at;
            }
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// ---- the screens ----

struct Idle {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
};
// A global because install_idle is a plain function pointer and cannot carry an object along.
Idle g_idle;

// Fixture for the upgrade screens. Its own key is the one in the key file, so whatever
// medium_archive signs is accepted, while the server address leads nowhere.
class Upgrade : public mediakit::MediaRoot {
  protected:
    void SetUp() override {
        MediaRoot::SetUp();
        write(UPGRADE_KEYS_PATH, "SERVER=http://127.0.0.1:1\n" + keys_.public_base64() + "\n");
        // g_idle outlives each test, so the count and the release of the previous one are cleared
        // before the hook is put in place.
        g_idle.calls = 0;
        g_idle.released = false;
        install_idle = idle_until_released;
    }
    void TearDown() override {
        release();
        // Puts the earlier hook back so that tests outside this fixture do not end up in
        // idle_until_released.
        install_idle = saved_idle_;
        MediaRoot::TearDown();
    }
    // The install's wait, as a frame would spend a long time in it (far past any timer),
    // then held until the test releases it.
    static constexpr int LONG_WAIT = 100000;
    // Returning true means wait on, false means the wait is over. The first 99999 calls return at
    // once. Call 100000 wakes the test and then blocks until release(), after which the install is
    // told to stop waiting.
    static bool idle_until_released() {
        std::unique_lock l(g_idle.lock);
        if (++g_idle.calls < LONG_WAIT) return true;
        g_idle.changed.notify_all();
        // wait() gives up the lock while it sleeps, which lets release() take it. The condition is
        // tested first, so a release that came earlier is not missed.
        g_idle.changed.wait(l, [] { return g_idle.released; });
        return false;
    }
    // Returns once the install has waited LONG_WAIT times.
    void wait_long_idle() {
        std::unique_lock l(g_idle.lock);
        // Tests the count before sleeping, so it does not matter whether the install got there
        // first.
        g_idle.changed.wait(l, [] { return g_idle.calls >= LONG_WAIT; });
    }
    void release() {
        std::lock_guard l(g_idle.lock);
        g_idle.released = true;
        g_idle.changed.notify_all();
    }
    // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
    // earlier one.
    bool (*saved_idle_)() = install_idle;
    // An archive and (when signed) its signature on the medium of sda1.
    void medium_archive(const std::string& version, const char* name = "orvela.tar.gz",
                        bool signed_ = true) {
        const std::string a = archive(version);
        on_medium(std::string("sda1/") + name, a);
        // Signs the compressed bytes just as they lie on the medium. The signature's name is the
        // full archive name plus ".sig", as in "orvela.tgz.sig".
        if (signed_) on_medium(std::string("sda1/") + name + ".sig", keys_.sign(a));
    }
    // The text lines of the box in colour, from the top of its text window.
    std::vector<std::string> lines(const widgetkit::WidgetScreen& ws, uint32_t colour) const {
        std::vector<std::string> out;
        const display::Screen* s = ws.screen();
        for (int y = top_; y + s->font_height <= s->clip_bottom; y += s->font_height)
            out.push_back(ws.text_at(s->clip_left, y, colour));
        return out;
    }
    // The whole row must match, unlike a search for a part. "(Upgrade file: 4.02)" thus does not
    // match a row that also shows a beta number.
    bool shows(const widgetkit::WidgetScreen& ws, uint32_t colour, const std::string& line) const {
        for (const std::string& l : lines(ws, colour))
            if (l == line) return true;
        return false;
    }
    void run_check(widgetkit::WidgetScreen& ws) {
        ws.run([&] {
            // returned_ is set once the check has come back, so while it is false the box is still
            // open. Tests use it to show that a key was ignored.
            medium_upgrade_check("sda1");
            returned_ = true;
        });
        top_ = ws.screen()->clip_top;
    }
    // True when neither a working copy nor a placed archive remains. The empty tree also rules out
    // partial files and signatures under /orvela.
    bool nothing_left() const {
        return !exists(WORKING_COPY) && !exists("/orvela/orvela") && tree("/orvela").empty();
    }
    upgradekit::Keys keys_;
    std::atomic<bool> returned_{false};
    int top_ = 0;
};

// Minor 2 is shown with two digits as 4.02, and a beta of 0 is not mentioned in an offer. The
// working copy already exists while the offer is up, so cancelling has to remove it.
TEST_F(Upgrade, OfferedWhenSignedAndOfTheRunningMajorEvenIfOlder) {
    medium_archive("MAJOR=4\nMINOR=2\n");
    widgetkit::WidgetScreen ws(1024, 768, 32);
    run_check(ws);
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "(Upgrade file: 4.02)"));
    EXPECT_TRUE(shows(ws, display::COLOUR_WHITE, "Press O to install, ~ to cancel."));
    EXPECT_TRUE(exists(WORKING_COPY));
    ws.press("x"); // other keys are dropped
    EXPECT_FALSE(returned_);
    ws.press("1");
    ws.join();
    EXPECT_TRUE(nothing_left());
    // The result of -1 shows that no medium was left mounted for this call to release.
    EXPECT_EQ(platform::media_unmount(), -1);
}

TEST_F(Upgrade, InstallPlacesTheArchiveAndWaitsForTheRestartForGood) {
    medium_archive("MAJOR=4\nMINOR=14\nBETA=3\n");
    widgetkit::WidgetScreen ws(1024, 768, 32);
    run_check(ws);
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "(Upgrade file: 4.14 beta=3)"));
    // Recording begins after the offer has appeared. The flushes and the rename that made the
    // working copy are over by then, and the list holds just the steps of the install.
    flushlog::Recording rec;
    input::key_push(input::KEY_SELECT); // no key wait follows: press() would wait for one
    wait_long_idle();
    // The two renames come in this order so that the archive never stands under its final name
    // without its signature. The directory flush comes last and so covers both.
    EXPECT_EQ(flushlog::events(), (std::vector<std::string>{
                                      "rename autoupgrade.tar.gz.sig orvela.tar.gz.sig",
                                      "rename autoupgrade.tar.gz orvela.tar.gz", "fsync orvela"}));
    EXPECT_FALSE(returned_); // no timer brings the menu back
    EXPECT_EQ(read(PLACED_ARCHIVE), archive("MAJOR=4\nMINOR=14\nBETA=3\n"));
    // Its signature beside it, for the start-up step to check again.
    EXPECT_EQ(read(PLACED_SIGNATURE), keys_.sign(archive("MAJOR=4\nMINOR=14\nBETA=3\n")));
    EXPECT_FALSE(exists(WORKING_COPY));
    EXPECT_FALSE(exists(WORKING_SIGNATURE));
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "Please wait a moment..."));
    EXPECT_FALSE(shows(ws, display::COLOUR_RED, "Failed."));
    // The install is blocked in the idle hook at this point, so a join without the release would
    // wait forever.
    release();
    ws.join();
}

// The Software Update box at every screen size: each status line and message whole, none
// over another, words broken only at blanks.
TEST_F(Upgrade, SoftwareUpdateTextsStayWholeAtEverySize) {
    const std::string texts = "This feature requires an Internet connection. To check "
                              "for a software update, press O. To cancel, press ~. "
                              "Retrieving update information... Failed. "
                              "Network problem or no upgrade available. Press any button.";
    for (const auto& [w, h] : {std::pair{640, 480}, {800, 600}, {1024, 768}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        widgetkit::WidgetScreen ws(w, h, 32);
        ws.run([] { online_upgrade(); });
        ws.press("s"); // the server is not there
        const auto shown = boxtext::window_lines(
            ws, {display::COLOUR_WHITE, display::COLOUR_YELLOW, display::COLOUR_RED});
        boxtext::expect_whole_words(shown, texts);
        // Rows are joined with blanks so that wrapped phrases are found. The three phrases come
        // from the question, the progress line and the final message, so all of them must still be
        // on the screen at the end.
        std::string all;
        for (const std::string& l : shown) all += l + " ";
        EXPECT_NE(all.find("This feature requires"), std::string::npos) << all;
        EXPECT_NE(all.find("Retrieving update"), std::string::npos) << all;
        EXPECT_NE(all.find("Press any button."), std::string::npos) << all;
        ws.press("x");
        ws.join();
    }
}

// The online check downloads into a folder of root's alone in the data directory (the
// frame's disk, not /tmp, which is memory on a frame), wget writing to a file made there,
// and the folder is gone afterwards.
TEST_F(Upgrade, OnlineDownloadsGoToARootOnlyFolderOnTheDataDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "the folder's owner is root only when run as root";
    write("/usr/bin/wget",
          "#!/bin/sh\n"
          "out=$(readlink /proc/$$/fd/1)\n"
          "printf '%s %s %s\\n' \"$*\" \"$out\" \"$(stat -c '%a %u' \"${out%/*}\")\" "
          ">>\"$ORVELA_ROOT/wget.log\"\n"
          "case $* in *version.tag) printf 'MAJOR=4\\nMINOR=14\\n' ;; *) exit 1 ;; esac\n",
          0755);
    widgetkit::WidgetScreen ws(1024, 768, 32);
    ws.run([] { online_upgrade(); });
    ws.press("s"); // check: the version is fetched, the offer waits
    ws.press("1"); // and is left
    ws.join();
    EXPECT_EQ(read("/wget.log"), "-nd -O - http://127.0.0.1:1/auto-upgrade/version.tag " +
                                     host("/orvela/.orvela-download/version.tag") + " 700 0\n");
    EXPECT_FALSE(exists("/orvela/.orvela-download"));
    int in_tmp = 0;
    platform::dir_list("/tmp", [&](const platform::DirEntry&) { ++in_tmp; });
    EXPECT_EQ(in_tmp, 0);
}

// A download folder made but not to be opened (here: no descriptor left for it) is a failed
// check, and the frame's own descriptors stay as they were: its standard input, which
// the rest of the program counts on, is neither handed out nor closed.
TEST_F(Upgrade, ADownloadFolderThatCannotBeOpenedFailsAndLeavesStandardInputOpen) {
    struct stat in_before {};
    if (fstat(0, &in_before) != 0) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
        ASSERT_EQ(fstat(0, &in_before), 0);
    }
    widgetkit::WidgetScreen ws(1024, 768, 32);
    ws.run([] { online_upgrade(); });
    // Room for the key file and the data directory, one at a time, and for nothing more.
    const int lowest_free = fcntl(0, F_DUPFD, 0);
    ASSERT_GT(lowest_free, 0);
    close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ws.press("s");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::string shown;
    for (const std::string& l : boxtext::window_lines(
             ws, {display::COLOUR_WHITE, display::COLOUR_YELLOW, display::COLOUR_RED}))
        shown += l + " ";
    ws.press("x");
    ws.join();
    struct stat in_after {};
    ASSERT_EQ(fstat(0, &in_after), 0) << "standard input closed";
    EXPECT_EQ(in_after.st_ino, in_before.st_ino);
    EXPECT_EQ(in_after.st_dev, in_before.st_dev);
    EXPECT_NE(shown.find("Network problem or no upgrade available."), std::string::npos) << shown;
    // The folder was made before the open failed (its removal found no descriptor either;
    // the next check removes it first).
    EXPECT_TRUE(exists("/orvela/.orvela-download"));
}

// A correctly signed archive of another major version is shown but not offered. Both "1" and "a"
// must leave the box open, and "s" closes it and clears the working copy away.
TEST_F(Upgrade, OtherMajorIsAnErrorUntilSelect) {
    medium_archive("MAJOR=5\nMINOR=0\n");
    widgetkit::WidgetScreen ws(1024, 768, 32);
    run_check(ws);
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "(Upgrade file: 5.00 beta=0)"));
    ws.press("1");
    ws.press("a");
    EXPECT_FALSE(returned_);
    ws.press("s");
    ws.join();
    EXPECT_TRUE(nothing_left());
}

TEST_F(Upgrade, UnsignedOrWronglySignedIsNoUpgrade) {
    upgradekit::Keys stranger;
    // Each case puts its own files on an empty medium. All use the same acceptable version, so the
    // refusal can only come from the signature.
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::string a = archive("MAJOR=4\nMINOR=20\n");
    const Case cases[] = {
        {"no signature", [&] { on_medium("sda1/orvela.tar.gz", a); }},
        {"another key",
         [&] {
             on_medium("sda1/orvela.tar.gz", a);
             on_medium("sda1/orvela.tar.gz.sig", stranger.sign(a));
         }},
        {"short signature",
         [&] {
             on_medium("sda1/orvela.tar.gz", a);
             on_medium("sda1/orvela.tar.gz.sig", keys_.sign(a).substr(1));
         }},
        {"signature of another archive",
         [&] {
             on_medium("sda1/orvela.tar.gz", a);
             on_medium("sda1/orvela.tar.gz.sig", keys_.sign(a + "x"));
         }},
        {"signature of the other name",
         [&] {
             on_medium("sda1/orvela.tgz", a);
             on_medium("sda1/orvela.tar.gz.sig", keys_.sign(a));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the files of the case before, or a signature left from it could be found beside
        // the next archive.
        platform::file_remove_tree("/sim/media/sda1");
        c.make();
        input::key_flush();
        flushlog::Recording rec;
        medium_upgrade_check("sda1"); // returns at once: no key is asked for
        EXPECT_TRUE(nothing_left());
        // Not even for a moment: the monitor acts on a name as soon as it sees it.
        for (const std::string& e : flushlog::events())
            EXPECT_EQ(e.find("rename"), std::string::npos) << e;
    }
    // Garbage in the key file is no key.
    write(UPGRADE_KEYS_PATH, "SERVER=x\nzzzz\n\n");
    platform::file_remove_tree("/sim/media/sda1");
    // Archive and signature are both good here. The key that made the signature is no longer in
    // the key file, and that alone must be enough to refuse it.
    medium_archive("MAJOR=4\n");
    medium_upgrade_check("sda1");
    EXPECT_TRUE(nothing_left());
}

// The working copy is flushed whole with its signature before it gets its name, and the
// install names the signature before the archive that the monitor acts on.
TEST_F(Upgrade, TheArchiveIsNamedOnlyOnceVerifiedAndFlushed) {
    const std::string a = archive("MAJOR=4\nMINOR=20\n");
    write("/tmp/orvela.tar.gz", a);
    platform::Fd tmp(platform::dir_open("/tmp"));
    flushlog::Recording rec;
    // Called directly, without a box, so that the log holds nothing but the making of the working
    // copy.
    ASSERT_EQ(working_copy_make(tmp.get(), "orvela.tar.gz", keys_.sign(a)), 0);
    // The numbers are sizes at the time of the flush: the part file must already hold the complete
    // archive, and the signature its 64 bytes. Only then may the rename follow, and the directory
    // flush after it.
    EXPECT_EQ(
        flushlog::events(),
        (std::vector<std::string>{"fsync .autoupgrade-part " + std::to_string(a.size()),
                                  "fsync autoupgrade.tar.gz.sig 64",
                                  "rename .autoupgrade-part autoupgrade.tar.gz", "fsync orvela"}));
}

// Both archives are signed, so either could be taken. The different versions tell which one was:
// 4.07 is the .tgz, and 5.00 would be the .tar.gz.
TEST_F(Upgrade, TgzIsTakenOverTarGz) {
    medium_archive("MAJOR=5\n", "orvela.tar.gz");
    medium_archive("MAJOR=4\nMINOR=7\n", "orvela.tgz");
    widgetkit::WidgetScreen ws(1024, 768, 32);
    run_check(ws);
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "(Upgrade file: 4.07)"));
    ws.press("1");
    ws.join();
    EXPECT_TRUE(nothing_left());
}

// The signature is right, so the file passes that check and fails only when its version is read.
// With no version all numbers stay 0, which is not the running major, and the error box opens.
TEST_F(Upgrade, AnArchiveThatIsNotGzipIsAnError) {
    on_medium("sda1/orvela.tar.gz", "not an archive");
    on_medium("sda1/orvela.tar.gz.sig", keys_.sign("not an archive"));
    widgetkit::WidgetScreen ws(1024, 768, 32);
    run_check(ws);
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "(Upgrade file: 0.00 beta=0)"));
    ws.press("s");
    ws.join();
    EXPECT_TRUE(nothing_left());
}

} // namespace
