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
#include <string>
#include <sys/stat.h>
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
