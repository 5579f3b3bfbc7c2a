/*
 * Runs the import copy against a fake medium laid out under the test root and checks what reaches
 * the destination, which script is picked, and how failures end. The fixture gives each test a new
 * destination folder and puts the read and write hooks back afterwards, since several tests swap
 * those process-wide hooks for ones that fail or record. The fault hooks share global counters,
 * which must be reset before a run. The flush tests go one level lower and replace the sync and
 * rename calls, judging the copy by the order of recorded events. Loops over cases call fresh()
 * first, so that one case's files can't satisfy the next.
 */
#include "media/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "media/import.h"
#include "media_kit.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "support/flush_log.h"

namespace {

using media::copy_medium;
using media::MEDIUM_COPIED;
using media::MEDIUM_NOTHING_PLAYABLE;
using media::MEDIUM_UNREADABLE;

constexpr const char* DEST = "/orvela/import";

class CopyMedium : public mediakit::MediaRoot {
  protected:
    void SetUp() override {
        MediaRoot::SetUp();
        ASSERT_EQ(platform::file_mkdir(DEST), 0);
    }
    void TearDown() override {
        // The hooks are global, so a test that swaps them and then stops at a failed ASSERT would
        // hand its faulty reads or writes to the next test if they were not put back here.
        media::copy_io = {platform::fd_read, platform::fd_write_all};
        MediaRoot::TearDown();
    }
    // Runs without a progress callback. The chosen script's new name lands in script_, which is
    // not cleared here, so a test that expects it empty must not have had an earlier run that
    // filled it.
    int copy(const char* device = "sda1") {
        return copy_medium(device, DEST, script_, nullptr, nullptr);
    }
    std::vector<std::string> imported() const { return tree(DEST); }
    // SetUp runs once per test, not once per case, so loops call this to start again from no
    // medium and an empty destination. It leaves script_ and everything else below /orvela as they
    // were.
    void fresh() {
        platform::file_remove_tree("/sim/media/sda1");
        platform::file_remove_tree(DEST);
        platform::file_mkdir(DEST);
    }
    char script_[media::IMPORT_PATH_SIZE] = {};
};

// Checks the shape only, not whether the date exists: 20040318-13.02.07.txt passes, and so would
// 99999999-99.99.99.txt.
bool is_timestamp_script(const std::string& name) {
    // YYYYMMDD-HH.MM.SS.txt
    const std::string shape = "dddddddd-dd.dd.dd.txt";
    if (name.size() != shape.size()) return false;
    // A 'd' in the shape accepts a digit and any other character must match itself. The lengths
    // were compared first, so the index stays inside both strings. The cast is needed because
    // isdigit is undefined for the negative values a plain char can hold.
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i])
            return false;
    return true;
}

// A top-level script.txt wins over another text file whichever was written first; without one, a
// .txt name in any letter case will do. The chosen script is stored under a timestamp name in
// addition to its own name, which is why the original names are read back as well.
TEST_F(CopyMedium, ScriptSearchPrefersScriptTxt) {
    struct Case {
        std::vector<std::string> names; // top-level files, written in this order
        std::string chosen;             // whose content the copied script has
    };
    const Case cases[] = {
        {{"script.txt", "notes.txt"}, "script.txt"},
        {{"notes.txt", "script.txt"}, "script.txt"},
        {{"notes.txt"}, "notes.txt"},
        {{"SCRIPT.TXT"}, "SCRIPT.TXT"},
        {{"readme.TxT", "a.jpg"}, "readme.TxT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0]);
        fresh();
        for (const std::string& n : c.names) on_medium("sda1/" + n, "content of " + n);
        ASSERT_EQ(copy(), MEDIUM_COPIED);
        // An ASSERT, because the next line builds a path from script_; with an empty name it would
        // read the destination folder itself.
        ASSERT_TRUE(is_timestamp_script(script_)) << script_;
        EXPECT_EQ(read(std::string(DEST) + "/" + script_), "content of " + c.chosen);
        for (const std::string& n : c.names)
            EXPECT_EQ(read(std::string(DEST) + "/" + n), "content of " + n);
    }
}

// Decides from names alone whether a medium is worth copying; the contents don't matter here.
// Hidden folders at the top and ocsmedia folders at either level don't count, while a hidden file
// further down does.
TEST_F(CopyMedium, PlayableTest) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int result;
    };
    const Case cases[] = {
        {"picture in a folder", {"DCIM/100/IMG_0001.JPG"}, MEDIUM_COPIED},
        {"movie on top", {"clip.Mpeg"}, MEDIUM_COPIED},
        {"text below the top", {"docs/words.txt"}, MEDIUM_COPIED},
        {"only in a hidden top-level folder",
         {".hidden/a.jpg", ".hidden/b.jpg"},
         MEDIUM_NOTHING_PLAYABLE},
        {"only inside ocsmedia", {"ocsmedia/a.jpg", "x/ocsmedia/b.avi"}, MEDIUM_NOTHING_PLAYABLE},
        {"music only", {"song.mp3", "list.m3u"}, MEDIUM_NOTHING_PLAYABLE},
        {"hidden below the top counts", {"dir/.thumb.jpg"}, MEDIUM_COPIED},
        {"a phone's picture", {"DCIM/100APPLE/IMG_0001.HEIC"}, MEDIUM_COPIED},
        {"a phone's movie", {"DCIM/100APPLE/IMG_0002.MOV"}, MEDIUM_COPIED},
        {"a screenshot", {"Screenshots/s.png"}, MEDIUM_COPIED},
        {"a web picture", {"w.webp"}, MEDIUM_COPIED},
        {"an AVIF", {"a.avif"}, MEDIUM_COPIED},
        {"a HEIF", {"a.heif"}, MEDIUM_COPIED},
        {"an m4v movie", {"m.m4v"}, MEDIUM_COPIED},
        {"a 3gp movie", {"m.3gp"}, MEDIUM_COPIED},
        {"the newer kinds' words inside other names",
         {"Movies/remove.doc", "notes/png-list.doc", "a.heic.doc"},
         MEDIUM_NOTHING_PLAYABLE},
        // Names with a digit, in either case.
        {"an MP4 movie only", {"film.MP4"}, MEDIUM_COPIED},
        {"an m1v movie only", {"clips/a.m1v"}, MEDIUM_COPIED},
        {"an AVI movie only", {"CLIP.AVI"}, MEDIUM_COPIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (const std::string& f : c.files) on_medium("sda1/" + f);
        EXPECT_EQ(copy(), c.result);
        // This holds for docs/words.txt too: text below the top makes the medium playable but is
        // not taken as its script.
        EXPECT_STREQ(script_, "");
        // A medium judged unplayable must leave nothing behind, not even empty folders, which
        // imported() would list.
        if (c.result != MEDIUM_COPIED) {
            EXPECT_TRUE(imported().empty());
        }
    }
}

// More folders, files or names than one batch holds: the copy goes on in further
// batches and nothing is left out.
TEST_F(CopyMedium, MoreThanABatchHoldsIsCopiedWhole) {
    struct Case {
        const char* what;
        int folders, files_each;
    };
    const Case cases[] = {{"folders past a batch's 64", 70, 1},
                          {"files past a batch's 4096", 1, 4100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // Each file's content is folder * 10000 + file, which is unique because file numbers stay
        // below 10000. A file that ended up under another's name would therefore show when it is
        // read.
        for (int d = 0; d < c.folders; ++d)
            for (int f = 0; f < c.files_each; ++f)
                on_medium("sda1/d" + std::to_string(d) + "/p" + std::to_string(f) + ".jpg",
                          std::to_string(d * 10000 + f));
        ASSERT_EQ(copy(), MEDIUM_COPIED);
        // imported() lists folders as well as files, so only names ending in .jpg are counted.
        size_t pictures = 0;
        for (const std::string& name : imported())
            if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") ++pictures;
        EXPECT_EQ(pictures, static_cast<size_t>(c.folders * c.files_each));
        // Reads back the last file written: d69/p0.jpg must hold 690000 in the first case, and
        // d0/p4099.jpg must hold 4099 in the second.
        EXPECT_EQ(read(std::string(DEST) + "/d" + std::to_string(c.folders - 1) + "/p" +
                       std::to_string(c.files_each - 1) + ".jpg"),
                  std::to_string((c.folders - 1) * 10000 + c.files_each - 1));
    }
}

TEST_F(CopyMedium, MediumThatDoesNotMountOrIsEmpty) {
    // Must come before medium_dir(), which turns the same device name from a missing medium into
    // an empty one with a different result.
    EXPECT_EQ(copy("sda1"), MEDIUM_UNREADABLE); // no medium at all
    medium_dir("sda1");
    EXPECT_EQ(copy("sda1"), MEDIUM_NOTHING_PLAYABLE);
    // A disc mounts as iso9660, a card as vfat: both are tried.
    on_medium("hdb/a.jpg");
    EXPECT_EQ(copy("hdb"), MEDIUM_COPIED);
    // Names that are not one device are never mounted.
    on_medium("x/a.jpg");
    // The folder x does exist beside the other media, so the refusal has to come from the form of
    // the name and not from a missing medium.
    EXPECT_EQ(copy("../media/x"), MEDIUM_UNREADABLE);
    // The mount is undone afterwards either way.
    EXPECT_EQ(platform::media_unmount(), -1);
}

// Puts links, a FIFO and, where permitted, a device node among ordinary files. All of them have
// names or places that a copy going by extension alone would accept, so the type of each entry has
// to decide.
TEST_F(CopyMedium, CopiesOnlyDirectoriesAndRegularFilesNeverFollowingLinks) {
    const std::string m = host("/sim/media/sda1");
    on_medium("sda1/pics/a.jpg", "A");
    on_medium("sda1/pics/deep/b.jpg", "B");
    on_medium("sda1/.Trashes/gone.jpg", "hidden");
    on_medium("sda1/pics/.keep", "nested hidden");
    ASSERT_EQ(symlink("/etc", (m + "/etc-link").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", (m + "/pics/passwd.jpg").c_str()), 0);
    // Points back to the folder above, so a walk that followed links would go round in a circle.
    ASSERT_EQ(symlink("..", (m + "/pics/loop").c_str()), 0);
    // A plain open of a FIFO for reading waits until a writer comes, so a copy that opened it
    // without checking the type could hang here.
    ASSERT_EQ(mkfifo((m + "/pics/fifo.jpg").c_str(), 0644), 0);
    // Making a device node usually needs privileges. The result is remembered instead of asserted,
    // so the test still runs for an ordinary user and only logs that this case was skipped.
    const bool devices = mknod((m + "/pics/null.jpg").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    on_medium("sda1/setuid.jpg", "S");
    ASSERT_EQ(chmod((m + "/setuid.jpg").c_str(), 04755), 0);

    ASSERT_EQ(copy(), MEDIUM_COPIED);
    // The list is exact: .Trashes is missing because it is hidden at the top, while pics/.keep
    // stays because it is hidden only further down.
    EXPECT_EQ(imported(), (std::vector<std::string>{"pics", "pics/.keep", "pics/a.jpg", "pics/deep",
                                                    "pics/deep/b.jpg", "setuid.jpg"}));
    EXPECT_EQ(read(std::string(DEST) + "/pics/deep/b.jpg"), "B");
    struct stat st;
    ASSERT_EQ(stat(host(std::string(DEST) + "/setuid.jpg").c_str(), &st), 0);
    // The mask includes the setuid, setgid and sticky bits, so 04755 on the medium has to arrive
    // as 0755 with the special bit dropped.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (!devices) GTEST_LOG_(INFO) << "no device nodes here: that case was not tried";
}

TEST_F(CopyMedium, NamesKeptByteForByte) {
    // Collects 200 bytes, from 1 to 201 without the slash, which cannot occur in a file name. That
    // takes in control characters, spaces and bytes that are not valid UTF-8. The name starts with
    // byte 1, not a dot, so it is not a hidden one.
    std::string odd;
    for (int c = 1; c < 256; ++c)
        if (c != '/' && odd.size() < 200) odd += static_cast<char>(c);
    // 255 bytes is the usual Linux limit for one name. A copy that built its temporary name by
    // adding to this one would go over it.
    const std::string long_name = std::string(251, 'n') + ".jpg"; // 255 bytes
    on_medium("sda1/" + odd, "odd");
    on_medium("sda1/" + long_name, "long");
    on_medium("sda1/" + long_name.substr(0, 200) + "/" + long_name, "deep long");
    ASSERT_EQ(copy(), MEDIUM_COPIED);
    EXPECT_EQ(read(std::string(DEST) + "/" + odd), "odd");
    EXPECT_EQ(read(std::string(DEST) + "/" + long_name), "long");
    EXPECT_EQ(read(std::string(DEST) + "/" + long_name.substr(0, 200) + "/" + long_name),
              "deep long");
}

// Files already in the destination win, at the top and in a folder that both sides have, and the
// run still reports success. A link counts as taken as well, wherever it points.
TEST_F(CopyMedium, ExistingFilesAreNeverReplaced) {
    on_medium("sda1/a.jpg", "from the medium");
    on_medium("sda1/dir/b.jpg", "from the medium");
    on_medium("sda1/c.jpg", "new");
    write(std::string(DEST) + "/a.jpg", "mine");
    write(std::string(DEST) + "/dir/b.jpg", "mine too");
    ASSERT_EQ(symlink("/etc", host(std::string(DEST) + "/c.jpg").c_str()), 0);
    ASSERT_EQ(copy(), MEDIUM_COPIED);
    EXPECT_EQ(read(std::string(DEST) + "/a.jpg"), "mine");
    EXPECT_EQ(read(std::string(DEST) + "/dir/b.jpg"), "mine too");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report on /etc.
    ASSERT_EQ(lstat(host(std::string(DEST) + "/c.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // the link stays a link; nothing went through it
}

TEST_F(CopyMedium, ImportIntoALinkIsRefused) {
    on_medium("sda1/a.jpg");
    platform::file_rmdir(DEST);
    // The link's target is the real path given by host(), so the link does resolve to an existing
    // folder. The refusal is then due to the destination being a link and not to a dangling one.
    const std::string elsewhere = host("/elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), host(DEST).c_str()), 0);
    EXPECT_EQ(copy(), MEDIUM_UNREADABLE);
    EXPECT_TRUE(tree("/elsewhere").empty());
}

// The copy's reads or writes fail, with g_errno, for the bytes of one file: those from
// g_fail_from to g_fail_to of the whole run (or to the end when g_fail_to is 0).
long g_fail_from = 0, g_fail_to = 0;
// Counts the bytes offered to the hooks over the whole run, failed ones included, so a fault can
// be placed in a later file without knowing which file that will be.
long g_done = 0;
int g_errno = EIO;

// True when the stretch from g_done to g_done + size overlaps the failing one. With limits 4500
// and 5000, a 1000-byte call at 4000 fails (5000 > 4500 and 4000 < 5000), while one at 3000 or at
// 5000 goes through.
bool failing_now(size_t size) {
    const long end = g_done + static_cast<long>(size);
    return end > g_fail_from && (g_fail_to == 0 || g_done < g_fail_to);
}

long failing_read(int fd, void* buf, size_t size) {
    // Short reads make the position fine enough for the fault to fall in the middle of a file, and
    // they also show that the copy goes on reading after a partial result.
    size = std::min<size_t>(size, 1000);
    if (failing_now(size)) {
        g_done += static_cast<long>(size); // the bad stretch is passed over
        errno = g_errno;
        return -1;
    }
    long n = platform::fd_read(fd, buf, size);
    if (n > 0) g_done += n;
    return n;
}

long failing_write(int fd, const void* buf, size_t size) {
    if (failing_now(size)) {
        g_done += static_cast<long>(size);
        errno = g_errno;
        return -1;
    }
    // Counted by the size asked for, before the real write, so the position moves on in the same
    // way whether or not that write succeeds.
    g_done += static_cast<long>(size);
    return platform::fd_write_all(fd, buf, size);
}

TEST_F(CopyMedium, AFileThatFailsIsLeftOutAndOnlyAFullDiskStopsTheCopy) {
    struct Case {
        const char* what;
        bool reads;
        int error;
        int result;
        size_t kept; // of the three files, whatever order the directory gives
    };
    const Case cases[] = {
        {"one unreadable file", true, EIO, MEDIUM_COPIED, 2},
        {"one file the data directory refuses", false, EIO, MEDIUM_COPIED, 2},
        {"the frame's disk full", false, ENOSPC, media::MEDIUM_DISK_FULL, 1},
        {"the frame's quota used up", false, EDQUOT, media::MEDIUM_DISK_FULL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        write("/orvela/ovos.ini", "SLIDESHOW=/orvela/demo/script.txt\n");
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
            on_medium(std::string("sda1/") + n, std::string(3000, n[0]));
        g_done = 0;
        // Files are 3000 bytes, so byte 4500 lies in the second. When reading, the calls at 0 to
        // 3000 pass, the one at 4000 fails and moves the count to 5000, and the third file is past
        // the stretch. For the full disk there is no upper limit, so everything after the first
        // file fails too.
        g_fail_from = 4500; // inside the second file copied
        g_fail_to = c.result == MEDIUM_COPIED ? 5000 : 0;
        g_errno = c.error;
        media::copy_io = c.reads ? media::CopyIo{failing_read, platform::fd_write_all}
                                 : media::CopyIo{platform::fd_read, failing_write};
        EXPECT_EQ(copy(), c.result);
        // Restored before the checks, which read files themselves.
        media::copy_io = {platform::fd_read, platform::fd_write_all};
        // The finished files keep their names, the failed one is gone, temporaries too.
        const auto names = imported();
        // The count covers temporaries as well, since imported() would list any that stayed. Only
        // the number is checked here because the directory order decides which file fails.
        EXPECT_EQ(names.size(), c.kept);
        for (const std::string& n : names)
            EXPECT_EQ(read(std::string(DEST) + "/" + n), std::string(3000, n[0])) << n;
        EXPECT_EQ(read("/orvela/ovos.ini"), "SLIDESHOW=/orvela/demo/script.txt\n");
        EXPECT_EQ(platform::media_unmount(), -1);
    }
}

class CopyFlushes : public CopyMedium {
  protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it spans the whole
    // test.
    flushlog::Recording recording_;
};

// Every temporary is written whole, then the file system is flushed, and only then is it
// renamed; after the last rename one more flush comes before the copy reports done.
void expect_flushed_before_named(const std::vector<std::string>& events, size_t files) {
    // Maps a temporary's name to the index of its latest write event. Comparing indexes gives the
    // order: write at 0, syncfs at 1, rename at 2 passes, while a second write at 2 with the
    // rename at 3 fails, because the last flush is older than that write.
    std::map<std::string, size_t> last_write;
    size_t last_flush = std::string::npos;
    std::set<std::string> named;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string& e = events[i];
        if (e.rfind("write ", 0) == 0) {
            // Takes the word after "write ". If no space follows, find gives npos and the count
            // becomes huge, which substr cuts off at the end of the string.
            last_write[e.substr(6, e.find(' ', 6) - 6)] = i;
        } else if (e.rfind("syncfs ", 0) == 0) {
            last_flush = i;
        } else if (e.rfind("rename ", 0) == 0) {
            const std::string temp = e.substr(7, e.find(' ', 7) - 7);
            // A rename without a recorded write counts as a failure, so this check suits files
            // that have content.
            ASSERT_TRUE(last_write.count(temp)) << e;
            ASSERT_NE(last_flush, std::string::npos) << e << " before any flush";
            EXPECT_GT(last_flush, last_write[temp]) << e << " before its data was flushed";
            named.insert(e.substr(e.rfind(' ') + 1));
        }
    }
    // A set, so two renames to the same name count once; the names given to the files must differ
    // for the total to hold.
    EXPECT_EQ(named.size(), files);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind("syncfs ", 0), 0u) << "the names are not flushed at the end";
}

TEST_F(CopyFlushes, EveryFileIsFlushedBeforeItIsNamedAndTheNamesBeforeTheEnd) {
    // Two files, and in three more folders enough for more than one batch.
    on_medium("sda1/pics/a.jpg", std::string(3000, 'a'));
    on_medium("sda1/pics/b.jpg", std::string(5000, 'b'));
    // tree() lists folders too, so they belong in the expected list, which is sorted as text
    // before the comparison.
    std::vector<std::string> expected = {"many"};
    for (int d = 0; d < 3; ++d) expected.push_back("many/" + std::to_string(d));
    // The numbers run on across the three folders instead of starting again, so the last parts of
    // the names stay distinct and the set of renamed files reaches 4400 + 2 = 4402, more than the
    // 4096 of one batch.
    for (int i = 0; i < 4400; ++i) {
        const std::string name = "many/" + std::to_string(i % 3) + "/" + std::to_string(i);
        on_medium("sda1/" + name, "m");
        expected.push_back(name);
    }
    for (const char* n : {"pics", "pics/a.jpg", "pics/b.jpg"}) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    // Records the write and then passes it on, so the files are really made. TearDown puts the
    // plain hook back.
    media::copy_io = {platform::fd_read, [](int fd, const void* buf, size_t size) -> long {
                          flushlog::events().push_back("write " + flushlog::fd_name(fd));
                          return platform::fd_write_all(fd, buf, size);
                      }};
    ASSERT_EQ(copy(), MEDIUM_COPIED);
    expect_flushed_before_named(flushlog::events(), 4402);
    // Every file in its own folder, whatever batch it went in.
    EXPECT_EQ(imported(), expected);
    EXPECT_EQ(read(std::string(DEST) + "/pics/a.jpg"), std::string(3000, 'a'));
    EXPECT_EQ(read(std::string(DEST) + "/pics/b.jpg"), std::string(5000, 'b'));
    // 4399 % 3 is 1, so the last numbered file belongs in many/1.
    EXPECT_EQ(read(std::string(DEST) + "/many/1/4399"), "m");
}

// A flush or a rename that fails: the files it concerns are left out whole, never under
// their names half, and no temporary stays; the copy goes on with the others.
TEST_F(CopyFlushes, AFailedFlushOrRenameLeavesTheFileOutAndNoTemporary) {
    struct Case {
        const char* what;
        int (*syncfs)(int);
        int (*rename)(int, const char*, int, const char*, bool);
        std::vector<std::string> kept;
    };
    // The hooks are plain function pointers and their lambdas can't capture, so the counter has to
    // be static and is set to zero for each case.
    static int flushes;
    const Case cases[] = {
        {"every flush fails",
         [](int) {
             errno = EIO;
             return -1;
         },
         platform::flush_rename_system,
         {"pics"}},
        {"the first flush fails, the last one holds",
         [](int fd) {
             // The post-increment lets only the first call fail: it sees 0, and later ones see 1
             // or more. The three small files depend on that first flush, so a later success must
             // not bring them back.
             if (flushes++ > 0) return platform::flush_syncfs_system(fd);
             errno = EIO;
             return -1;
         },
         platform::flush_rename_system,
         {"pics"}},
        {"the rename of b.jpg fails",
         platform::flush_syncfs_system,
         [](int from_dir, const char* from, int to_dir, const char* to, bool noreplace) {
             if (!strcmp(to, "b.jpg")) {
                 errno = EIO;
                 return -1;
             }
             return platform::flush_rename_system(from_dir, from, to_dir, to, noreplace);
         },
         {"pics", "pics/a.jpg", "pics/c.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
            on_medium(std::string("sda1/pics/") + n, std::string(4000, n[0]));
        flushes = 0;
        // The order here is fsync, rename, syncfs, whereas the case lists syncfs before rename.
        platform::flush_io = {platform::flush_fsync_system, c.rename, c.syncfs};
        // Even with no file kept the run counts as copied: these errors cost the files concerned
        // but don't stop the copy.
        EXPECT_EQ(copy(), MEDIUM_COPIED);
        // CopyMedium's TearDown restores copy_io only, so these hooks are put back here, with no
        // ASSERT in between that could leave early.
        platform::flush_io = {platform::flush_fsync_system, platform::flush_rename_system,
                              platform::flush_syncfs_system};
        EXPECT_EQ(imported(), c.kept);
        for (const std::string& n : imported()) {
            if (n == "pics") continue;
            // Index 5 is the first letter after "pics/", the one the file was filled with.
            EXPECT_EQ(read(std::string(DEST) + "/" + n), std::string(4000, n[5]));
        }
    }
}

TEST_F(CopyMedium, LeftoversOfACutImportAreRemovedByTheNext) {
    // What a power cut left: a whole file and a partial under temporary names, in this
    // folder and in an older import, and the owner's own files, links and folders.
    write(std::string(DEST) + "/.orvela-part-0", "whole");
    // The clean-up has to go into subfolders and into the earlier import beside this one, but it
    // takes only regular files with the temporary name. The similar .orvela-parts.txt and the
    // folder .orvela-part-9 have to stay.
    write(std::string(DEST) + "/deep/.orvela-part-7", "partial");
    write("/orvela/removable-20040318-13.02.07/.orvela-part-3", "older");
    write("/orvela/removable-20040318-13.02.07/kept.jpg", "kept");
    write(std::string(DEST) + "/.orvela-parts.txt", "the owner's");
    write("/outside/.orvela-part-1", "outside");
    ASSERT_EQ(symlink(host("/outside").c_str(), host(std::string(DEST) + "/link").c_str()), 0);
    ASSERT_EQ(mkdir(host(std::string(DEST) + "/.orvela-part-9").c_str(), 0755), 0);
    on_medium("sda1/a.jpg", "A");
    ASSERT_EQ(copy(), MEDIUM_COPIED);
    // The folder deep stays although its only file was a leftover.
    EXPECT_EQ(imported(), (std::vector<std::string>{".orvela-part-9", ".orvela-parts.txt", "a.jpg",
                                                    "deep", "link"}));
    EXPECT_EQ(tree("/orvela/removable-20040318-13.02.07"), (std::vector<std::string>{"kept.jpg"}));
    EXPECT_EQ(read("/outside/.orvela-part-1"), "outside"); // never through a link
}

// A temporary name the copy would use may be taken by something that is not removed (a
// folder of the owner's): the copy takes the next name, whether one or several are taken.
TEST_F(CopyMedium, TakenTemporaryNamesArePassedOver) {
    for (int taken : {1, 3}) {
        SCOPED_TRACE(taken);
        fresh();
        // Folders are used because the clean-up leaves them in place; regular files with these
        // names would be removed first and the copy would meet no obstacle.
        for (int k = 0; k < taken; ++k)
            ASSERT_EQ(
                mkdir(host(std::string(DEST) + "/.orvela-part-" + std::to_string(k)).c_str(), 0755),
                0);
        on_medium("sda1/a.jpg", "A");
        on_medium("sda1/b.jpg", "B");
        ASSERT_EQ(copy(), MEDIUM_COPIED);
        EXPECT_EQ(read(std::string(DEST) + "/a.jpg"), "A");
        EXPECT_EQ(read(std::string(DEST) + "/b.jpg"), "B");
    }
}

TEST_F(CopyMedium, ManyFilesAndProgress) {
    for (int i = 0; i < 300; ++i)
        on_medium("sda1/d" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".jpg", "12345");
    struct Seen {
        media::CopyProgress last;
        int calls = 0;
    } seen;
    // The context pointer carries the state between calls. Each call must report no more done than
    // the total and never less than the call before.
    auto progress = [](const media::CopyProgress& p, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        EXPECT_LE(p.files_done, p.files_total);
        EXPECT_GE(p.files_done, s->last.files_done);
        s->last = p;
        ++s->calls;
    };
    ASSERT_EQ(copy_medium("sda1", DEST, script_, progress, &seen), MEDIUM_COPIED);
    EXPECT_GE(seen.calls, 2);
    EXPECT_EQ(seen.last.files_done, 300u);
    EXPECT_EQ(seen.last.files_total, 300u);
    EXPECT_EQ(seen.last.bytes_done, 1500u);
    EXPECT_EQ(seen.last.bytes_total, 1500u);
    // 300 pictures plus the 7 folders they are spread over.
    EXPECT_EQ(imported().size(), 307u);
}

// A medium nested deeper than the copy goes: the folders past the limit are left out,
// and the totals the import screen counts against are what the copy takes, never fewer.
TEST_F(CopyMedium, FoldersPastTheDepthLimitAreLeftOutAndTheTotalsAgree) {
    // Two levels more than the copy takes, with one file in each. If the limit were 4, p0 to p5
    // would be laid out and p0 to p3 taken, so files_total would have to be 4 and not 6.
    constexpr int LEVELS = media::COPY_DEPTH_MAX + 2;
    std::string dir;
    for (int k = 0; k < LEVELS; ++k) {
        on_medium("sda1" + dir + "/p" + std::to_string(k) + ".jpg", std::to_string(k));
        dir += "/d";
    }
    struct Seen {
        media::CopyProgress last;
        bool over = false;
    } seen;
    auto progress = [](const media::CopyProgress& p, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        // Remembered over the whole run, because a count that went over its total for a moment
        // would not show in the last report.
        if (p.files_done > p.files_total || p.bytes_done > p.bytes_total) s->over = true;
        s->last = p;
    };
    ASSERT_EQ(copy_medium("sda1", DEST, script_, progress, &seen), MEDIUM_COPIED);
    EXPECT_FALSE(seen.over);
    const uint64_t taken = media::COPY_DEPTH_MAX; // the top's file and one in each folder
    EXPECT_EQ(seen.last.files_total, taken);
    EXPECT_EQ(seen.last.files_done, taken);
    std::string path = DEST;
    for (int k = 0; k < LEVELS; ++k) {
        SCOPED_TRACE(k);
        const bool kept = k < media::COPY_DEPTH_MAX;
        struct stat st;
        // Also checks that the files past the limit are absent, so the boundary is tested from
        // both sides.
        EXPECT_EQ(lstat(host(path + "/p" + std::to_string(k) + ".jpg").c_str(), &st) == 0, kept);
        if (kept) {
            EXPECT_EQ(read(path + "/p" + std::to_string(k) + ".jpg"), std::to_string(k));
        }
        path += "/d";
    }
}

// A typed name has to be a single path component other than "." and ".."; two leading dots are
// fine when more follows, as in "..x".
TEST(ImportNames, TypedNamesStayOneLevelBelowTheDataDirectory) {
    EXPECT_TRUE(media::import_name_ok("holiday"));
    EXPECT_TRUE(media::import_name_ok("removable-20040318-13.02.07"));
    EXPECT_TRUE(media::import_name_ok("..x"));
    for (const char* bad : {"", ".", "..", "a/b", "/etc", "../etc", "x/"})
        EXPECT_FALSE(media::import_name_ok(bad)) << bad;
    char ts[media::TIMESTAMP_SIZE];
    media::timestamp_text(ts);
    EXPECT_TRUE(is_timestamp_script(std::string(ts) + ".txt")) << ts;
    char dir[media::IMPORT_PATH_SIZE];
    media::import_directory_name(dir, 0);
    // 18 is the length of "/orvela/removable-". What follows is the bare timestamp, and adding
    // .txt lets the script-name check serve for it as well.
    EXPECT_EQ(std::string(dir).substr(0, 18), "/orvela/removable-");
    EXPECT_TRUE(is_timestamp_script(std::string(dir).substr(18) + ".txt")) << dir;
}

} // namespace
