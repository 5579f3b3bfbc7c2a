// What the program makes in the data directory belongs to the share user from the moment
// its name exists: every creating call, made in a folder of the share user's, gives the new
// file or folder to that user with the share's modes; elsewhere nothing changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/account.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "support/temp_root.h"

namespace {

// Keeps the looked-up ids of nobody and nogroup, as their numbers differ between systems, so the
// tests compare against these members and not against constants. A file that was never handed over
// shows up as uid 0, because the tests run as root.
class ShareOwner : public testroot::TempRoot {
  protected:
    // A skip here leaves out the test body, but TearDown still runs, so it must cope with a SetUp
    // that stopped at either skip.
    void SetUp() override {
        TempRoot::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
        const passwd* pw = getpwnam("nobody");
        const group* gr = getgrnam("nogroup");
        if (!pw || !gr) GTEST_SKIP() << "no user nobody or group nogroup here";
        // Only the numbers are kept: the records belong to the C library, and a later lookup may
        // overwrite them.
        uid_ = pw->pw_uid;
        gid_ = gr->gr_gid;
        // As the boot leaves a host's data directory.
        ASSERT_EQ(chown(host("/orvela").c_str(), uid_, gid_), 0);
        ASSERT_EQ(chmod(host("/orvela").c_str(), 0775), 0);
        platform::set_data_dir_owner("nobody", "nogroup", 0664, 0775);
        // With this mask a plain creation could not reach the share's modes: 0664 becomes 0644 and
        // 0775 becomes 0755. The exact comparisons in the tests therefore fail if the mode is left
        // to the creating call alone.
        saved_umask_ = umask(022); // the program's umask under a session that resets it
    }
    // The umask and the data directory's owner belong to the process, not to the fixture, so both
    // are put back for the tests that follow.
    void TearDown() override {
        umask(saved_umask_);
        platform::set_data_dir_owner("no such user", "no such group", 0);
        TempRoot::TearDown();
    }
    // Uses lstat, so a link would be reported as itself. On failure the record stays zeroed, which
    // reads as uid 0, but the expectation has already failed the test by then.
    struct stat stat_of(const std::string& frame) {
        struct stat st {};
        EXPECT_EQ(lstat(host(frame).c_str(), &st), 0) << frame;
        return st;
    }
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    // The starting value is what TearDown sets when SetUp skipped before reading the real mask.
    mode_t saved_umask_ = 022;
};

// The caller owns the descriptor; each test wraps it in an Fd, which must outlive the calls made
// relative to it.
int data_dir() {
    return platform::dir_open("/orvela");
}

TEST_F(ShareOwner, WhatTheFrameMakesInTheShareIsTheShareUsersAtOnce) {
    struct Case {
        const char* what;
        std::function<int()> make; // 0 when made; the descriptor (if any) is closed
        const char* path;          // what must be the share user's right after
        bool is_dir;
    };
    // The order matters: the second case makes both a and a/b, the third makes nothing and only
    // looks at the inner folder, and the last writes its file into it.
    const Case cases[] = {
        {"file_mkdir (an import's folder)", [] { return platform::file_mkdir("/orvela/import"); },
         "/orvela/import", true},
        {"file_mkdirs, the outer folder", [] { return platform::file_mkdirs("/orvela/a/b"); },
         "/orvela/a", true},
        {"file_mkdirs, the inner folder", [] { return 0; }, "/orvela/a/b", true},
        {"mkdir_at (the web page's mkdir, a medium's folder)",
         [] {
             platform::Fd d(data_dir());
             return platform::mkdir_at(d.get(), "trip", 0777);
         },
         "/orvela/trip", true},
        {"file_create_at (a file copied from a medium)",
         [] {
             platform::Fd d(data_dir());
             // Asks for 0600 while 0664 is expected below, so the share's mode has to win over the
             // one requested.
             platform::Fd f(platform::file_create_at(d.get(), "a.jpg", 0600));
             return f.ok() ? 0 : -1;
         },
         "/orvela/a.jpg", false},
        {"file_create_exclusive",
         [] {
             platform::Fd f(platform::file_create_exclusive("/orvela/x.txt", 0600));
             return f.ok() ? 0 : -1;
         },
         "/orvela/x.txt", false},
        {"file_create_fresh",
         [] {
             platform::Fd f(platform::file_create_fresh("/orvela/y.txt", 0600));
             return f.ok() ? 0 : -1;
         },
         "/orvela/y.txt", false},
        {"file_append (the play log)",
         [] { return platform::file_append("/orvela/log.txt", "line\n", 5); }, "/orvela/log.txt",
         false},
        {"file_write_atomic (a directory slideshow's script)",
         [] {
             return platform::file_write_atomic("/orvela/a/b/autoscript.txt", "a.jpg\n", 6, 0644);
         },
         "/orvela/a/b/autoscript.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the whole test, since later cases build on folders made by earlier ones.
        ASSERT_EQ(c.make(), 0);
        const struct stat st = stat_of(c.path);
        EXPECT_EQ(st.st_uid, uid_);
        EXPECT_EQ(st.st_gid, gid_);
        // The mask 07777 takes in the setuid, setgid and sticky bits too, so a stray one fails the
        // comparison.
        EXPECT_EQ(st.st_mode & 07777, c.is_dir ? 0775u : 0664u);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.is_dir);
    }
}

TEST_F(ShareOwner, AnUploadIsTheShareUsersBeforeItIsCommitted) {
    platform::Fd d(data_dir());
    platform::Replacement r;
    ASSERT_EQ(platform::replace_begin_at(d.get(), "up.jpg", &r, 0666, ".up-part"), 0);
    // Looked at under the temporary name, before the commit: a check of the final name alone could
    // not tell when the owner was given.
    const struct stat st = stat_of("/orvela/.up-part");
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(platform::replace_commit(&r, false), 0);
    EXPECT_EQ(stat_of("/orvela/up.jpg").st_uid, uid_);
}

TEST_F(ShareOwner, AMediumsModeBitsGiveWayToTheSharesMode) {
    platform::Fd d(data_dir());
    platform::Fd f(platform::file_create_at(d.get(), "card.jpg", 0600));
    ASSERT_TRUE(f.ok());
    // A vfat card reports 0755 for every file.
    ASSERT_EQ(platform::fd_chmod(f.get(), 0755), 0);
    // Neither the 0600 asked for at creation nor the 0755 set since remains, although the mode
    // change reported success.
    EXPECT_EQ(stat_of("/orvela/card.jpg").st_mode & 07777, 0664u);
}

TEST_F(ShareOwner, AShareUserOrGroupThatIsNotThereGetsNothing) {
    struct Case {
        const char* user;
        const char* group;
        bool user_there;
    };
    // One name of each pair does exist, so giving away just the half that can be found would show
    // up as a changed uid or gid.
    const Case cases[] = {{"no such user", "nogroup", false}, {"nobody", "no such group", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.group);
        platform::set_data_dir_owner(c.user, c.group, 0664, 0775);
        const std::string name = "made" + std::to_string(n++);
        platform::Fd d(data_dir());
        platform::Fd f(platform::file_create_at(d.get(), name.c_str(), 0600));
        ASSERT_TRUE(f.ok());
        struct stat st = stat_of("/orvela/" + name);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        // Nor does a tree given to them change hands.
        EXPECT_EQ(platform::file_chown_tree("/orvela/" + name, c.user, c.group), -1);
        // Read again, because a call that returns -1 could still have changed one of the ids
        // first.
        st = stat_of("/orvela/" + name);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        // A missing account has no ids; one that is there has its own.
        long uid = -7, gid = -7;
        // The -7 in both variables is a marker: it must still be there after a failed lookup, so
        // the outputs are untouched on -1.
        EXPECT_EQ(platform::account_ids(c.user, &uid, &gid), c.user_there ? 0 : -1);
        EXPECT_EQ(uid, c.user_there ? static_cast<long>(uid_) : -7);
        // Compared with the account's primary group, not with gid_, which came from nogroup and
        // need not be the same.
        EXPECT_EQ(gid, c.user_there ? static_cast<long>(getpwnam(c.user)->pw_gid) : -7);
    }
}

TEST_F(ShareOwner, OutsideTheSharesFoldersNothingIsGivenAway) {
    // A folder of root's inside the data directory, a private one, and /tmp.
    ASSERT_EQ(mkdir(host("/orvela/roots").c_str(), 0755), 0);
    platform::Fd data(data_dir());
    // The exception inside the share: its parent belongs to the share user, yet this folder stays
    // root's with 0700.
    ASSERT_EQ(platform::mkdir_private_at(data.get(), "private"), 0);
    struct stat st = stat_of("/orvela/private");
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The first two parents were made above and belong to root, so it is the folder directly above
    // that decides, not merely being somewhere below the data directory.
    const char* made[] = {"/orvela/roots/sub", "/orvela/private/sub", "/tmp/sub"};
    for (const char* path : made) {
        SCOPED_TRACE(path);
        ASSERT_EQ(platform::file_mkdir(path, 0755), 0);
        st = stat_of(path);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        const std::string file = std::string(path) + "/f";
        platform::Fd f(platform::file_create_exclusive(file, 0600));
        ASSERT_TRUE(f.ok());
        st = stat_of(file);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Here the requested mode does take effect, unlike for a file in the share, where the
        // share's mode stays.
        ASSERT_EQ(platform::fd_chmod(f.get(), 0640), 0);
        EXPECT_EQ(stat_of(file).st_mode & 07777, 0640u);
    }
}

} // namespace
