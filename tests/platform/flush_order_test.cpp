// Whole-file writers, seen through the flush seam: each new file is written, flushed whole,
// renamed over its name, and then its directory is flushed, so that a power cut leaves the
// old contents or the new ones. No test can see a missing flush any other way: a killed
// process keeps the page cache.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dirfd.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "support/flush_log.h"
#include "support/temp_root.h"

namespace {

class FlushOrder : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ASSERT_EQ(platform::file_mkdirs("/orvela"), 0);
    }
};

TEST_F(FlushOrder, EveryWholeFileWriterFlushesRenamesThenFlushesTheDirectory) {
    struct Case {
        const char* what;
        void (*write)();
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"file_write_atomic",
         [] { platform::file_write_atomic("/orvela/a.txt", "12345", 5); },
         {"fsync a.txt.new 5", "rename a.txt.new a.txt", "fsync orvela"}},
        {"a replacement under its own temporary name",
         [] {
             platform::Replacement r;
             ASSERT_EQ(platform::replace_begin("/orvela/log.out", &r, 0644, "log.tmp"), 0);
             ASSERT_GE(platform::fd_write_all(r.fd.get(), "line\n", 5), 0);
             platform::replace_commit(&r, true);
         },
         {"fsync log.tmp 5", "rename log.tmp log.out", "fsync orvela"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flushlog::Recording rec;
        c.write();
        EXPECT_EQ(flushlog::events(), c.expected);
    }
    // The settings file, whatever its length: flushed whole, then named, then the folder.
    settings::settings_defaults();
    flushlog::Recording rec;
    ASSERT_EQ(settings::settings_save(), 0);
    const std::string size = std::to_string(read("/orvela/ovos.ini").size());
    EXPECT_EQ(flushlog::events(),
              (std::vector<std::string>{"fsync ovos.ini.new " + size,
                                        "rename ovos.ini.new ovos.ini", "fsync orvela"}));
}

TEST_F(FlushOrder, AFailedFlushNamesNothingAndKeepsTheOldFile) {
    write("/orvela/a.txt", "old");
    platform::flush_io.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(platform::file_write_atomic("/orvela/a.txt", "new", 3), -1);
    platform::flush_io = {platform::flush_fsync_system, platform::flush_rename_system};
    EXPECT_EQ(read("/orvela/a.txt"), "old");
    EXPECT_FALSE(exists("/orvela/a.txt.new"));
}

// Exclusive creation by descriptor: whatever sits at the name already (a file, a second
// name of a file elsewhere, a link) stays as it is and nothing is opened.
TEST_F(FlushOrder, CreationByDescriptorIsExclusiveAgainstAnythingPlanted) {
    write("/outside/secret", "secret");
    write("/orvela/planted", "planted");
    ASSERT_EQ(link(host("/outside/secret").c_str(), host("/orvela/hardlink").c_str()), 0);
    ASSERT_EQ(symlink(host("/outside/new").c_str(), host("/orvela/symlink").c_str()), 0);
    platform::Fd dir(platform::dir_open("/orvela"));
    ASSERT_TRUE(dir.ok());
    for (const char* name : {"planted", "hardlink", "symlink"}) {
        SCOPED_TRACE(name);
        bool exists_flag = false;
        platform::Fd fd(platform::file_create_at(dir.get(), name, 0600, &exists_flag));
        EXPECT_FALSE(fd.ok());
        EXPECT_TRUE(exists_flag);
    }
    EXPECT_EQ(read("/orvela/planted"), "planted");
    EXPECT_EQ(read("/outside/secret"), "secret");
    EXPECT_FALSE(exists("/outside/new"));
    // The path-based one is just as exclusive.
    for (const char* path : {"/orvela/planted", "/orvela/hardlink", "/orvela/symlink"}) {
        platform::Fd fd(platform::file_create_exclusive(path));
        EXPECT_FALSE(fd.ok()) << path;
    }
    EXPECT_FALSE(exists("/outside/new"));
    bool exists_flag = true;
    platform::Fd fresh(platform::file_create_at(dir.get(), "fresh", 0600, &exists_flag));
    EXPECT_TRUE(fresh.ok());
    EXPECT_FALSE(exists_flag);
}

// A creation that fails for another reason than a name already there says so: a copier
// that took it for a taken name would try other names instead of reporting the failure.
TEST_F(FlushOrder, ACreationFailingWithNothingAtTheNameSaysNothingIsThere) {
    ASSERT_EQ(platform::file_mkdirs("/orvela/gone"), 0);
    platform::Fd gone(platform::dir_open("/orvela/gone"));
    ASSERT_TRUE(gone.ok());
    ASSERT_EQ(rmdir(host("/orvela/gone").c_str()), 0);
    platform::Fd dir(platform::dir_open("/orvela"));
    ASSERT_TRUE(dir.ok());
    const std::string too_long(300, 'n');
    struct Case {
        const char* what;
        int dir;
        const char* name;
    };
    const Case cases[] = {
        {"a folder removed under the writer", gone.get(), "a.jpg"},
        {"a name longer than any folder holds", dir.get(), too_long.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool exists_flag = true;
        platform::Fd fd(platform::file_create_at(c.dir, c.name, 0600, &exists_flag));
        EXPECT_FALSE(fd.ok());
        EXPECT_FALSE(exists_flag);
    }
}

} // namespace
