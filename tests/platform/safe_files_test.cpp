// The file API beside directories that others write into: planted links, swapped
// directories, hard links, special files and a full disk.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/dirfd.h"
#include "support/temp_root.h"
#include "text/names.h"

namespace {

class SafeFiles : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        // As the boot leaves it: everybody may write into the data directory.
        ASSERT_EQ(chmod(host("/orvela").c_str(), 0777), 0);
        write("/victim/precious", "precious", 0600);
    }
    void TearDown() override {
        platform::set_data_dir_owner("no such user", "no such group", 0);
        TempRoot::TearDown();
    }
    void plant_link(const std::string& frame, const std::string& target_frame) {
        ASSERT_EQ(symlink(host(target_frame).c_str(), host(frame).c_str()), 0) << frame;
    }
    mode_t mode_of(const std::string& frame) {
        struct stat st {};
        EXPECT_EQ(lstat(host(frame).c_str(), &st), 0) << frame;
        return st.st_mode;
    }
    void victim_untouched() {
        EXPECT_EQ(read("/victim/precious"), "precious");
        EXPECT_EQ(mode_of("/victim/precious") & 07777, 0600u);
        struct stat st {};
        ASSERT_EQ(stat(host("/victim/precious").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
    }
};

TEST_F(SafeFiles, AReplacedFileKeepsItsModeAndOwnerAndANewOneTakesTheDataDirectorys) {
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    write("/orvela/ovos.ini", "old\n", 0777);
    ASSERT_EQ(chown(host("/orvela/ovos.ini").c_str(), 1234, 4321), 0);
    ASSERT_EQ(platform::file_write_atomic("/orvela/ovos.ini", "new\n", 4), 0);
    EXPECT_EQ(read("/orvela/ovos.ini"), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(host("/orvela/ovos.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_FALSE(exists("/orvela/ovos.ini.new"));

    // A new file in the data directory gets what the boot gives its content; elsewhere
    // it keeps the mode asked for.
    platform::set_data_dir_owner("nobody", "nogroup", 0777);
    ASSERT_EQ(platform::file_write_atomic("/orvela/fresh.txt", "x", 1, 0644), 0);
    ASSERT_EQ(stat(host("/orvela/fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_NE(st.st_uid, 0u);
    ASSERT_EQ(platform::file_write_atomic("/tmp/own.txt", "x", 1, 0600), 0);
    ASSERT_EQ(stat(host("/tmp/own.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(SafeFiles, PlantedLinksAreNeverWrittenThrough) {
    // At the temporary name of a replacement.
    write("/orvela/ovos.ini", "old\n");
    plant_link("/orvela/ovos.ini.new", "/victim/precious");
    EXPECT_EQ(platform::file_write_atomic("/orvela/ovos.ini", "new\n", 4), 0);
    EXPECT_EQ(read("/orvela/ovos.ini"), "new\n");
    // At the name itself: the link is replaced, its target is not.
    plant_link("/orvela/script.txt", "/victim/precious");
    EXPECT_EQ(platform::file_write_atomic("/orvela/script.txt", "a.jpg\n", 6), 0);
    EXPECT_FALSE(S_ISLNK(mode_of("/orvela/script.txt")));
    // Appends and exclusive creation refuse a link; a fresh creation removes it.
    plant_link("/orvela/log.out", "/victim/precious");
    EXPECT_EQ(platform::file_append("/orvela/log.out", "line\n", 5), -1);
    ASSERT_EQ(link(host("/victim/precious").c_str(), host("/orvela/hard.log").c_str()), 0);
    EXPECT_EQ(platform::file_append("/orvela/hard.log", "line\n", 5), -1);
    EXPECT_EQ(platform::file_create_exclusive("/orvela/log.out"), -1);
    platform::Fd fresh(platform::file_create_fresh("/orvela/log.out"));
    EXPECT_TRUE(fresh.ok());
    EXPECT_FALSE(S_ISLNK(mode_of("/orvela/log.out")));
    // A directory in the data directory swapped for a link to somewhere else.
    plant_link("/orvela/cache", "/victim");
    EXPECT_EQ(platform::file_write_atomic("/orvela/cache/precious", "junk", 4), -1);
    EXPECT_EQ(platform::file_create_fresh("/orvela/cache/precious"), -1);
    EXPECT_EQ(platform::file_append("/orvela/cache/precious", "junk", 4), -1);
    victim_untouched();

    // A link that sits where only root writes was made by root: it is followed.
    ASSERT_EQ(platform::file_mkdirs("/etc/real"), 0);
    ASSERT_EQ(chmod(host("/etc").c_str(), 0755), 0);
    plant_link("/etc/ovos", "/etc/real");
    EXPECT_EQ(platform::file_write_atomic("/etc/ovos/keys", "k", 1), 0);
    EXPECT_EQ(read("/etc/real/keys"), "k");
}

TEST_F(SafeFiles, TreeWalksStayInTheTreeAndLeaveHardLinkedFilesAlone) {
    write("/orvela/show/a.jpg", "a", 0600);
    write("/orvela/hard.jpg", "", 0600);
    ASSERT_EQ(unlink(host("/orvela/hard.jpg").c_str()), 0);
    ASSERT_EQ(link(host("/victim/precious").c_str(), host("/orvela/hard.jpg").c_str()), 0);
    plant_link("/orvela/show/out", "/victim");
    plant_link("/orvela/show/out.jpg", "/victim/precious");
    const mode_t victim_dir = mode_of("/victim");
    EXPECT_EQ(platform::file_chmod_tree("/orvela", 0777), 0);
    EXPECT_EQ(mode_of("/orvela/show/a.jpg") & 07777, 0777u);
    EXPECT_EQ(mode_of("/orvela/show") & 07777, 0777u);
    if (geteuid() == 0) {
        EXPECT_EQ(platform::file_chown_tree("/orvela", "nobody", "nogroup"), 0);
    }
    victim_untouched();
    EXPECT_EQ(mode_of("/victim"), victim_dir);

    // rm -rf removes the links, never what they point at.
    EXPECT_EQ(platform::file_remove_tree("/orvela/show"), 0);
    EXPECT_FALSE(exists("/orvela/show"));
    victim_untouched();
}

TEST_F(SafeFiles, ADirectorySwappedForALinkDuringTheWalkIsNeverFollowed) {
    for (int i = 0; i < 50; ++i) write("/orvela/d/f" + std::to_string(i), "x", 0600);
    ASSERT_EQ(chmod(host("/victim").c_str(), 0700), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string d = host("/orvela/d"), away = host("/orvela/away");
        const std::string victim = host("/victim");
        while (!stop) {
            if (rename(d.c_str(), away.c_str()) != 0) continue;
            symlink(victim.c_str(), d.c_str());
            std::this_thread::yield();
            unlink(d.c_str());
            rename(away.c_str(), d.c_str());
        }
    });
    for (int i = 0; i < 200; ++i) platform::file_chmod_tree("/orvela", 0777);
    stop = true;
    swapper.join();
    victim_untouched();
    EXPECT_EQ(mode_of("/victim") & 07777, 0700u);
}

TEST_F(SafeFiles, OnlyRegularFilesAreOpenedAsOutsideFilesAndNothingBlocks) {
    ASSERT_EQ(mkfifo(host("/orvela/f.jpg").c_str(), 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", host("/orvela/dev.jpg").c_str()), 0);
    platform::file_mkdirs("/orvela/dir.jpg");
    for (const char* p :
         {"/orvela/f.jpg", "/orvela/dev.jpg", "/orvela/dir.jpg", "/orvela/missing.jpg"})
        EXPECT_EQ(platform::file_open_regular(p), -1) << p;
    write("/orvela/ok.jpg", "data");
    platform::FileStat st;
    platform::Fd fd(platform::file_open_regular("/orvela/ok.jpg", &st));
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(st.size, 4);
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "handed back in blocking mode";

    // By descriptor, as a copy from a medium opens its files: a link planted there is not
    // followed, not even to a regular file, whether it names its target whole or relative.
    plant_link("/orvela/planted.jpg", "/victim/precious");
    ASSERT_EQ(symlink("../victim/precious", host("/orvela/relative.jpg").c_str()), 0);
    platform::Fd dir(platform::dir_open("/orvela"));
    ASSERT_TRUE(dir.ok());
    for (const char* name :
         {"f.jpg", "dev.jpg", "dir.jpg", "missing.jpg", "planted.jpg", "relative.jpg"})
        EXPECT_EQ(platform::file_open_regular_at(dir.get(), name), -1) << name;
    platform::FileStat at_st;
    platform::Fd at(platform::file_open_regular_at(dir.get(), "ok.jpg", &at_st));
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(at_st.size, 4);
    EXPECT_EQ(fcntl(at.get(), F_GETFL) & O_NONBLOCK, 0) << "handed back in blocking mode";

    // The program's own files in /tmp: one planted by someone else is not taken.
    write("/tmp/planted.parsed", "x");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(host("/tmp/planted.parsed").c_str(), 1234, 1234), 0);
        EXPECT_EQ(platform::file_open_own("/tmp/planted.parsed"), -1);
    }
    plant_link("/tmp/link.parsed", "/victim/precious");
    EXPECT_EQ(platform::file_open_own("/tmp/link.parsed"), -1);
}

// A file system of its own, small enough to fill: mounted over a folder of the root.
// ".." never leaves a directory on the way to a file, not even the frame root: a name
// that climbs is refused before anything is made or opened.
TEST_F(SafeFiles, NamesThatClimbOutAreRefusedByEveryWriter) {
    for (const char* path : {"/../orvela-escape", "/orvela/../../orvela-escape"}) {
        SCOPED_TRACE(path);
        platform::Fd fd(platform::file_create_exclusive(path));
        EXPECT_FALSE(fd.ok());
        EXPECT_EQ(platform::file_write_atomic(path, "x", 1), -1);
        platform::Replacement r;
        EXPECT_EQ(platform::replace_begin(path, &r), -1);
    }
    struct stat st;
    EXPECT_NE(lstat((root_ + "/../orvela-escape").c_str(), &st), 0);
    EXPECT_NE(lstat((root_ + "/../orvela-escape.new").c_str(), &st), 0);
    unlink((root_ + "/../orvela-escape").c_str());
    unlink((root_ + "/../orvela-escape.new").c_str());
}

// Removing a tree by a name that no folder can hold says whether anything stands there:
// a missing name is gone already, a climbing one that names a folder is refused and the
// folder stays.
TEST_F(SafeFiles, ATreeNamedByNoSingleNameIsRemovedOnlyWhenMissing) {
    write("/orvela/sub/kept.jpg", "kept");
    struct Case {
        std::string path;
        int rc;
    };
    const Case cases[] = {
        {"/orvela/" + std::string(300, 'n'), 0},
        {"/orvela/sub/" + std::string(300, 'n'), 0},
        {"/orvela/sub/..", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::file_remove_tree(c.path), c.rc);
        EXPECT_EQ(read("/orvela/sub/kept.jpg"), "kept");
    }
}

// A folder standing at the temporary name is not removed to make room: the replacement
// does not begin, and the file it would replace stays as it was.
TEST_F(SafeFiles, AReplacementWhoseTemporaryNameIsAFolderDoesNotBegin) {
    struct Case {
        const char* temp_leaf; // "" for the default, the file's name and .new
        const char* folder;
    };
    const Case cases[] = {
        {"", "/orvela/kept.txt.new"},
        {"kept.part", "/orvela/kept.part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        write("/orvela/kept.txt", "OLD");
        write(std::string(c.folder) + "/inside", "x");
        platform::Replacement r;
        EXPECT_EQ(platform::replace_begin("/orvela/kept.txt", &r, 0644, c.temp_leaf), -1);
        platform::Fd data(platform::dir_open("/orvela"));
        ASSERT_TRUE(data.ok());
        platform::Replacement at;
        EXPECT_EQ(platform::replace_begin_at(data.get(), "kept.txt", &at, 0644, c.temp_leaf), -1);
        EXPECT_EQ(read("/orvela/kept.txt"), "OLD");
        EXPECT_EQ(read(std::string(c.folder) + "/inside"), "x");
    }
}

class FullDisk : public SafeFiles {
  protected:
    void SetUp() override {
        SafeFiles::SetUp();
        mount_point_ = host("/orvela/small");
        ASSERT_EQ(mkdir(mount_point_.c_str(), 0777), 0);
        if (mount("orvela-test", mount_point_.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
        SafeFiles::TearDown();
    }
    // Fills the file system to its last byte.
    void fill() {
        FILE* f = fopen((mount_point_ + "/filler").c_str(), "w");
        ASSERT_NE(f, nullptr);
        static char block[4096];
        while (fwrite(block, 1, sizeof block, f) == sizeof block && fflush(f) == 0) {
        }
        while (fwrite(block, 1, 1, f) == 1 && fflush(f) == 0) {
        }
        fclose(f);
    }
    std::string mount_point_;
    bool mounted_ = false;
};

TEST_F(FullDisk, AnAppendGoesInWholeOrNotAtAll) {
    write("/orvela/small/log.out", "first\n");
    fill();
    const std::string big(3 * 4096, 'x');
    EXPECT_EQ(platform::file_append("/orvela/small/log.out", big.data(), big.size()), -1);
    EXPECT_EQ(read("/orvela/small/log.out"), "first\n");
    // A replacement that does not fit leaves the old file as it was.
    EXPECT_EQ(platform::file_write_atomic("/orvela/small/log.out", big.data(), big.size()), -1);
    EXPECT_EQ(read("/orvela/small/log.out"), "first\n");
    EXPECT_FALSE(exists("/orvela/small/log.out.new"));
}

TEST(PathNormalise, DotsAreTakenByNameAndNothingLeavesTheTop) {
    struct Case {
        const char* in;
        const char* out; // nullptr: refused
    };
    const Case cases[] = {
        {"/orvela/script.txt", "/orvela/script.txt"},
        {"/orvela/../dev/urandom", "/dev/urandom"},
        {"/orvela/./a//b/", "/orvela/a/b"},
        {"/orvela/a/../../../../etc", "/etc"},
        {"/..", "/"},
        {"/", "/"},
        {"/orvela/..hidden/x", "/orvela/..hidden/x"},
        {"orvela/x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        const int r = text::path_normalise(c.in, out, sizeof out);
        if (!c.out) {
            EXPECT_EQ(r, -1) << c.in;
            continue;
        }
        EXPECT_EQ(r, 0) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Too small a buffer refuses, whatever the path, and nothing is written past it.
    struct Small {
        size_t size;
        const char* in;
        int result;
    };
    const Small small[] = {
        {8, "/orvela/long", -1}, {8, "/orvela", 0}, {0, "/", -1}, {1, "/", -1}, {2, "/", 0},
        {2, "/..", 0},
    };
    for (const Small& c : small) {
        char mem[8 + 4];
        memset(mem, 'G', sizeof mem);
        EXPECT_EQ(text::path_normalise(c.in, mem, c.size), c.result) << c.in << " in " << c.size;
        for (size_t i = c.size; i < sizeof mem; ++i)
            EXPECT_EQ(mem[i], 'G') << c.in << " in " << c.size;
    }
    char out_of_nul[64];

    EXPECT_TRUE(text::path_within("/orvela", "/orvela"));
    EXPECT_TRUE(text::path_within("/orvela/shows/../a.txt", "/orvela"));
    EXPECT_FALSE(text::path_within("/orvela/../dev/urandom", "/orvela"));
    EXPECT_FALSE(text::path_within("/orvela2/a.txt", "/orvela"));
    EXPECT_FALSE(text::path_within("relative/a.txt", "/orvela"));

    // A NUL inside a path: checked as a view, the path would be within /orvela, used as a C
    // string it is "/orvela/.." (found by fuzz_listing).
    using namespace std::string_view_literals;
    EXPECT_EQ(text::path_normalise("/orvela/..\0b"sv, out_of_nul, sizeof out_of_nul), -1);
    EXPECT_FALSE(text::path_within("/orvela/..\0b"sv, "/orvela"));
}

} // namespace
