// File-system faults, injected: the data directory full or read-only (settings and log
// unwritable), /tmp full, the cache directory a file. What the frame writes then fails, but
// the old settings, scripts, pictures and log stay whole, and everything works again once
// space returns. Each fault is a small tmpfs of its own (root only; skipped otherwise).
#include <gtest/gtest.h>

#include <string>

#include "boot/command_file.h"
#include "browser/actions.h"
#include "frame/shared_state.h"
#include "platform/files.h"
#include "platform/netif.h"
#include "settings/settings.h"
#include "slideshow/directory_show.h"
#include "slideshow/player.h"
#include "slideshow/remote.h"
#include "slideshow/script.h"
#include "slideshow/shuffle.h"
#include "support/gcc_quirks.h"
#include "support/small_disk.h"
#include "support/temp_root.h"

namespace {

using namespace slideshow;
using testroot::SmallDisk;

class DiskFault : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
        settings::settings_defaults();
        boot::command_file_wait(0);
    }
    void TearDown() override {
        boot::command_file_wait(-1);
        platform::netif_backend(-1);
        TempRoot::TearDown();
    }
    // An owner's data: settings, a script, pictures, a play log.
    void lay_out() {
        snprintf(settings::settings.default_item.name, NAME_SIZE, "/orvela/show.txt");
        settings::settings.default_item.pause = 5;
        ASSERT_EQ(settings::settings_save(), 0);
        ini_ = read(settings::SETTINGS_PATH);
        for (int i = 0; i < 20; ++i)
            write("/orvela/pics/p" + std::to_string(i) + ".jpg", std::string(3000, 'j'));
        ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/show.txt", "/orvela/pics"), 0);
        script_ = read("/orvela/show.txt");
        for (int i = 0; i < 50; ++i) play_log_append("p1.jpg,05,2026,12,18,10,00,00\n");
        log_ = read(LOG_PATH);
    }
    // The frame's writes while the fault lasts: a settings change, a directory slideshow,
    // a command file (none there: nothing happens), play-log lines.
    void work_under_fault() {
        settings::settings.default_item.pause = 9;
        EXPECT_EQ(settings::settings_save(), -1);
        EXPECT_EQ(slideshow::make_directory_slideshow("/orvela/show.txt", "/orvela"), -1);
        frame::shared_state->restart_requested = 0;
        boot::remote_commands();
        for (int i = 0; i < 20; ++i) play_log_append("p2.jpg,05,2026,12,18,10,00,00\n");
    }
    // Nothing of the owner's was lost or cut.
    void expect_kept() {
        EXPECT_EQ(read(settings::SETTINGS_PATH), ini_);
        EXPECT_EQ(read("/orvela/show.txt"), script_);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(read("/orvela/pics/p" + std::to_string(i) + ".jpg"), std::string(3000, 'j'));
        const std::string log = read(LOG_PATH);
        ASSERT_GE(log.size(), log_.size());
        EXPECT_EQ(log.substr(0, log_.size()), log_);
        EXPECT_EQ(log.back(), '\n') << "a cut line";
    }
    // Space again: saves, scripts and the log work as before.
    void expect_recovered() {
        settings::settings.default_item.pause = 11;
        EXPECT_EQ(settings::settings_save(), 0);
        EXPECT_EQ(settings::settings_load(), 0);
        EXPECT_EQ(settings::settings.default_item.pause, 11);
        EXPECT_EQ(slideshow::make_directory_slideshow("/orvela/show.txt", "/orvela/pics"), 0);
        EXPECT_EQ(read("/orvela/show.txt"), script_);
        const size_t before = read(LOG_PATH).size();
        play_log_append("p3.jpg,05,2026,12,18,10,00,00\n");
        EXPECT_EQ(read(LOG_PATH).size(), before + 30);
        EXPECT_NE(script_parse("/orvela/show.txt"), -1);
    }
    std::string ini_, script_, log_;
};

TEST_F(DiskFault, AFullDataDirectoryLosesNothingAndRecovers) {
    SmallDisk data(host("/orvela"), "1m");
    if (!data.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    lay_out();
    // A command file on a full disk: read once and gone, its settings saved whole in the room
    // its own deletion gave back, or not at all.
    write(boot::COMMAND_FILE_PATH, "SLIDESHOW=other.txt\nPAUSETIME=3\n");
    data.fill(0);
    frame::shared_state->restart_requested = 0;
    boot::remote_commands();
    EXPECT_FALSE(exists(boot::COMMAND_FILE_PATH)) << "a command file is read once";
    const std::string ini = read(settings::SETTINGS_PATH);
    if (ini != ini_) {
        EXPECT_EQ(settings::settings_load(), 0);
        EXPECT_STREQ(settings::settings.default_item.name, "/orvela/other.txt");
        ini_ = ini;
    }
    data.fill(0);
    work_under_fault();
    expect_kept();
    data.empty();
    expect_recovered();
}

TEST_F(DiskFault, AReadOnlyDataDirectoryLosesNothingAndRecovers) {
    SmallDisk data(host("/orvela"), "1m");
    if (!data.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    lay_out();
    ASSERT_EQ(data.read_only(true), 0);
    work_under_fault();
    expect_kept();
    ASSERT_EQ(data.read_only(false), 0);
    expect_recovered();
}

GCC12_STRING_RESTRICT_BEGIN
TEST_F(DiskFault, AFullTmpKeepsTheParsedShowAndItsOrder) {
    SmallDisk tmp(host("/tmp"), "1m");
    if (!tmp.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    std::string script;
    for (int i = 0; i < 100; ++i) script += "p" + std::to_string(i) + ".jpg\n";
    write("/orvela/show.txt", script);
    const int32_t id = script_parse("/orvela/show.txt");
    ASSERT_NE(id, -1);
    char parsed[32];
    parsed_path(static_cast<uint32_t>(id), parsed, sizeof parsed);
    const std::string before = read(parsed);
    tmp.fill(0);
    // A shuffle needs room beside the parsed file: without it the old order stays whole.
    shuffle_parsed(static_cast<uint32_t>(id));
    EXPECT_EQ(read(parsed), before);
    tmp.empty();
    shuffle_parsed(static_cast<uint32_t>(id));
    const std::string after = read(parsed);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
}
GCC12_STRING_RESTRICT_END

TEST_F(DiskFault, ACacheDirectoryReplacedByAFileFailsTheDownloadOnly) {
    write(CACHE_DIR, "the owner's file\n");
    SlideItem item = item_not_set();
    snprintf(item.name, NAME_SIZE, "http://127.0.0.1:9/a.jpg");
    item.type = MEDIA_JPEG;
    char path[ITEM_PATH_SIZE];
    EXPECT_EQ(item_resolve(nullptr, item, path), -1);
    EXPECT_EQ(read(CACHE_DIR), "the owner's file\n");
    EXPECT_EQ(download("http://127.0.0.1:9/b.jpg", "/orvela/cache/b.jpg", 0), -1);
    EXPECT_EQ(read(CACHE_DIR), "the owner's file\n");
}

} // namespace
