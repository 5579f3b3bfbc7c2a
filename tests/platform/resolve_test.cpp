// The resolver's two kinds of names that are not plain files: second names (hard links)
// and symbolic links. Each case plants one in the share and says what reading it gives,
// with openat2 and with the component walk, on the frame's own image and on the Debian
// host profile.
#include "platform/resolve.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr long SHARE_UID = 4321, SHARE_GID = 4321, STRANGER = 5555;

class Resolver : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "owners of files and links need root";
        // Outside the frame root, on the same file system (hard links cannot cross one).
        outside_ = root_ + "-outside";
        fs::create_directories(outside_ + "/library");
        put(outside_ + "/library/a.jpg", "AAAA", 0644, 0, 0);
        put(outside_ + "/secret", "SECRET", 0600, 0, 0);
        resolve_share_ids(SHARE_UID, SHARE_GID);
    }
    void TearDown() override {
        resolve_share_ids(-1, -1);
        resolve_force_walk(false);
        fs::remove_all(outside_);
        TempRoot::TearDown();
    }
    static void put(const std::string& host_path, const std::string& body, mode_t mode, uid_t uid,
                    gid_t gid) {
        std::ofstream(host_path, std::ios::binary) << body;
        ASSERT_EQ(chmod(host_path.c_str(), mode), 0);
        ASSERT_EQ(chown(host_path.c_str(), uid, gid), 0);
    }
    // A second name in the data directory for a file of the given owner and mode.
    void hard_link(const std::string& frame, mode_t mode, uid_t uid, gid_t gid) {
        const std::string first = outside_ + "/first" + std::to_string(++made_);
        put(first, "LINKED", mode, uid, gid);
        ASSERT_EQ(link(first.c_str(), host(frame).c_str()), 0);
    }
    void sym_link(const std::string& target, const std::string& frame, uid_t owner) {
        platform::file_mkdirs(frame.substr(0, frame.rfind('/')));
        ASSERT_EQ(symlink(target.c_str(), host(frame).c_str()), 0);
        ASSERT_EQ(lchown(host(frame).c_str(), owner, owner), 0);
    }
    void host_profile() { write(HOST_PROFILE_MARK, ""); }
    std::string outside_;
    int made_ = 0;
};

// How a path reads: "read" (resolve_open_file gives its bytes), "dir" (opens as a
// directory), "missing", or "refused: why".
std::string reading(std::string_view path) {
    const char* why = nullptr;
    const int check = resolve_check(path, BENEATH_DATA, &why);
    if (check == RESOLVE_MISSING) return "missing";
    if (check == RESOLVE_REFUSED) return std::string("refused: ") + (why ? why : "?");
    FileStat st;
    Fd file(resolve_open_file(path, BENEATH_DATA, &st));
    if (file.ok()) {
        char buf[16] = {};
        const long n = fd_read(file.get(), buf, sizeof buf - 1);
        FileStat seen;
        if (resolve_stat(path, BENEATH_DATA, &seen) != 0 || seen.size != st.size) return "stat?";
        return n > 0 ? std::string("read ") + buf : "empty";
    }
    Fd dir(resolve_open_dir(path, BENEATH_DATA));
    return dir.ok() ? "dir" : "unopened";
}

TEST_F(Resolver, SecondNamesAreReadWhenTheShareUserCouldReadThemAnyway) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        const char* want;
    };
    const Case cases[] = {
        {"own.jpg", 0600, SHARE_UID, SHARE_GID, "read LINKED"},
        {"group.jpg", 0640, 0, SHARE_GID, "read LINKED"},
        {"others.jpg", 0644, 0, 0, "read LINKED"},
        {"private.jpg", 0600, 0, 0, "refused: a second name of a file the share user cannot read"},
        {"other-group.jpg", 0640, 0, STRANGER,
         "refused: a second name of a file the share user cannot read"},
        {"group-no-read.jpg", 0604 & ~S_IROTH, 0, SHARE_GID,
         "refused: a second name of a file the share user cannot read"},
    };
    for (bool walk : {false, true}) {
        resolve_force_walk(walk);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? " walk" : " openat2"));
            const std::string frame = std::string("/orvela/") + c.name;
            if (!exists(frame)) hard_link(frame, c.mode, c.uid, c.gid);
            EXPECT_EQ(reading(frame), c.want);
        }
    }
    // Without a known share user only what others may read passes.
    resolve_share_ids(-1, -1);
    EXPECT_EQ(reading("/orvela/others.jpg"), "read LINKED");
    EXPECT_EQ(reading("/orvela/own.jpg"),
              "refused: a second name of a file the share user cannot read");
    // A file with one name is read whoever owns it.
    put(host("/orvela/single.jpg"), "ONE", 0600, 0, 0);
    EXPECT_EQ(reading("/orvela/single.jpg"), "read ONE");
}

// The share user named as the frame names it, with the groups of the account database: in a
// mount namespace of a child's own, the test's passwd and group files stand in for /etc's.
// An account in as many groups as the resolver keeps reads a file of each of them; one in
// more keeps its own group alone.
TEST_F(Resolver, TheShareUsersGroupsComeFromItsAccountUpToTheLastKept) {
    constexpr int KEPT = 64; // groups with the account's own one
    constexpr gid_t BASE = 4400;
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n", group = "root:x:0:\n";
    for (int in : {KEPT, KEPT + 1}) {
        const std::string user = "share" + std::to_string(in);
        const gid_t own = BASE + static_cast<gid_t>(in) * 100;
        passwd += user + ":x:" + std::to_string(own) + ":" + std::to_string(own) +
                  "::/nonexistent:/usr/sbin/nologin\n";
        group += user + ":x:" + std::to_string(own) + ":\n";
        for (int g = 1; g < in; ++g)
            group += user + "-g" + std::to_string(g) + ":x:" + std::to_string(own + g) + ":" +
                     user + "\n";
    }
    put(root_ + "-passwd", passwd, 0644, 0, 0);
    put(root_ + "-group", group, 0644, 0, 0);

    struct Case {
        int in;    // groups the account is in, its own among them
        int group; // the file's group: 0 the account's own, k its k-th other, -1 a stranger's
        bool read;
    };
    const Case cases[] = {
        {KEPT, 0, true},     {KEPT, 1, true},      {KEPT, KEPT - 1, true},  {KEPT, -1, false},
        {KEPT + 1, 0, true}, {KEPT + 1, 1, false}, {KEPT + 1, KEPT, false},
    };
    for (const Case& c : cases) {
        const gid_t own = BASE + static_cast<gid_t>(c.in) * 100;
        const gid_t gid = c.group < 0 ? static_cast<gid_t>(STRANGER) : own + c.group;
        hard_link("/orvela/g" + std::to_string(c.in) + "-" + std::to_string(c.group) + ".jpg", 0640,
                  0, gid);
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount((root_ + "-passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) ||
            mount((root_ + "-group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr))
            _exit(2);
        std::string seen;
        for (const Case& c : cases) {
            resolve_share_user(("share" + std::to_string(c.in)).c_str());
            const std::string r = reading("/orvela/g" + std::to_string(c.in) + "-" +
                                          std::to_string(c.group) + ".jpg");
            seen += r == "read LINKED" ? 'r' : r.rfind("refused", 0) == 0 ? '-' : '?';
        }
        const ssize_t w = ::write(out[1], seen.data(), seen.size());
        _exit(w == static_cast<ssize_t>(seen.size()) ? 0 : 3);
    }
    close(out[1]);
    char buf[64] = {};
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's mounts: " << status;
    ASSERT_EQ(n, static_cast<ssize_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(buf[i], cases[i].read ? 'r' : '-')
            << cases[i].in << " groups, the file's group " << cases[i].group;
    fs::remove(root_ + "-passwd");
    fs::remove(root_ + "-group");
}

TEST_F(Resolver, OnTheHostProfileOnlyRootsLinksAreFollowed) {
    struct Case {
        bool host;
        uid_t owner;
        const char* path; // read through the link
        const char* want;
    };
    const Case cases[] = {
        {true, 0, "/orvela/lib", "dir"},
        {true, 0, "/orvela/lib/a.jpg", "read AAAA"},
        {true, 0, "/orvela/pic.jpg", "read AAAA"},
        {true, 0, "/orvela/deep/lib/a.jpg", "read AAAA"},
        {true, 0, "/orvela/rel.jpg", "read AAAA"},
        {true, 0, "/orvela/lib/missing.jpg", "missing"},
        {true, SHARE_UID, "/orvela/lib", "refused: a link"},
        {true, SHARE_UID, "/orvela/lib/a.jpg", "refused: a link"},
        {true, SHARE_UID, "/orvela/pic.jpg", "refused: a link"},
        {false, 0, "/orvela/lib", "refused: a link"},
        {false, 0, "/orvela/lib/a.jpg", "refused: a link"},
        {false, 0, "/orvela/pic.jpg", "refused: a link"},
    };
    for (bool walk : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (c.host ? " host" : " frame") + " owner " +
                         std::to_string(c.owner) + (walk ? " walk" : " openat2"));
            TearDown();
            SetUp();
            resolve_force_walk(walk);
            if (c.host) host_profile();
            sym_link(outside_ + "/library", "/orvela/lib", c.owner);
            sym_link(outside_ + "/library/a.jpg", "/orvela/pic.jpg", c.owner);
            // A root's link to a root's link, relative, two folders up.
            sym_link("../lib", "/orvela/deep/lib", c.owner);
            sym_link("lib/a.jpg", "/orvela/rel.jpg", c.owner);
            EXPECT_EQ(reading(c.path), c.want);
        }
    }
}

// The longest name a file system gives is read, renamed and removed like any other.
TEST_F(Resolver, ANameOfTheLongestLengthIsReadRenamedAndRemoved) {
    for (size_t len : {254, 255}) {
        const std::string name = "/orvela/" + std::string(len - 4, 'n') + ".jpg";
        const std::string other = "/orvela/" + std::string(len - 4, 'm') + ".jpg";
        write(name, "LONG");
        EXPECT_EQ(reading(name), "read LONG") << len;
        EXPECT_EQ(resolve_rename(name, other, BENEATH_DATA), 0) << len;
        EXPECT_EQ(reading(other), "read LONG") << len;
        EXPECT_EQ(resolve_unlink(other, BENEATH_DATA), 0) << len;
        EXPECT_FALSE(exists(other)) << len;
    }
}

class Anchors : public testroot::TempRoot {};

// The data directory and the medium's place are directories: a file standing in either's
// place is neither listed nor taken for one.
TEST_F(Anchors, AnAnchorThatIsAFileIsNoDirectory) {
    struct Case {
        const char* anchor;
        unsigned where;
    };
    const Case cases[] = {
        {"/orvela", BENEATH_DATA},
        {"/mnt/removable", BENEATH_MEDIUM},
    };
    for (const Case& c : cases) {
        fs::remove_all(host(c.anchor));
        write(c.anchor, "FILE");
        Fd dir(resolve_open_dir(c.anchor, c.where));
        EXPECT_FALSE(dir.ok()) << c.anchor;
        FileStat st;
        EXPECT_NE(resolve_lstat(c.anchor, c.where, &st), 0) << c.anchor;
        EXPECT_NE(resolve_check(c.anchor, c.where, nullptr), RESOLVE_FOUND) << c.anchor;
    }
}

// A remove or rename names something inside the data directory, never the directory.
TEST_F(Resolver, TheDataDirectoryItselfIsNeitherRemovedNorRenamed) {
    write("/orvela/keep.jpg", "KEEP");
    for (const char* path : {"/orvela", "/orvela/", "/orvela/.", "/orvela/sub/.."}) {
        EXPECT_EQ(resolve_remove_tree(path, BENEATH_DATA), -1) << path;
        EXPECT_EQ(resolve_rename(path, "/orvela/moved", BENEATH_DATA), -1) << path;
        EXPECT_EQ(reading("/orvela/keep.jpg"), "read KEEP") << path;
        EXPECT_FALSE(exists("/orvela/moved")) << path;
    }
}

// Followed for reading only: a delete or a rename acts on the link itself, and a root's
// link that leads through someone else's link is refused there.
TEST_F(Resolver, AFollowedLinkIsRemovedItselfAndStopsAtAnotherOwnersLink) {
    host_profile();
    sym_link(outside_ + "/library", "/orvela/lib", 0);
    sym_link(outside_ + "/secret", "/orvela/lib/planted", static_cast<uid_t>(SHARE_UID));
    sym_link(outside_ + "/library/a.jpg", "/orvela/pic.jpg", 0);
    EXPECT_EQ(reading("/orvela/lib/planted"), "refused: a link");
    EXPECT_EQ(resolve_unlink("/orvela/pic.jpg", BENEATH_DATA), 0);
    EXPECT_EQ(resolve_remove_tree("/orvela/lib", BENEATH_DATA), 0);
    EXPECT_TRUE(fs::exists(outside_ + "/library/a.jpg"));
    EXPECT_TRUE(fs::exists(outside_ + "/secret"));
    EXPECT_FALSE(exists("/orvela/lib"));
    EXPECT_FALSE(exists("/orvela/pic.jpg"));
}

} // namespace
