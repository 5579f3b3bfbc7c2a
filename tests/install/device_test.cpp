// The removable-device check on real block devices: a loop device named as the frame's
// card (the frame root's /dev/sda1 leading to it) is a fixed disk to the kernel, so
// mount and the check refuse it; a device the kernel calls removable is accepted until
// a file system of it is mounted. Needs root and loop devices; skips otherwise.
#include "display/draw.h"
#include "media/import.h"
#include "platform/files.h"
#include "platform/media.h"
#include "support/widget_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class Device : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        char tmpl[] = "/tmp/orvela-device-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_ + "/root";
        const std::string image = dir_ + "/card.img";
        loop_ = shell("truncate -s 8M " + image + " && mkfs.ext2 -q " + image +
                      " >/dev/null 2>&1 && losetup -f --show " + image + " 2>/dev/null");
        if (loop_.rfind("/dev/loop", 0) != 0) {
            std::system(("rm -rf " + dir_).c_str());
            dir_.clear();
            GTEST_SKIP() << "no loop device to be had";
        }
        ASSERT_EQ(std::system(("mkdir -p " + root_ + "/dev " + root_ + "/mnt/removable && ln -s " +
                               loop_ + " " + root_ + "/dev/sda1 && ln -s /proc " + root_ +
                               "/proc && ln -s /sys " + root_ + "/sys")
                                  .c_str()),
                  0);
        platform::set_frame_root(root_.c_str());
        platform::media_backend(0);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        umount2((dir_ + "/elsewhere").c_str(), MNT_DETACH);
        umount2((root_ + "/mnt/removable").c_str(), MNT_DETACH);
        std::system(("losetup -d " + loop_).c_str());
        std::system(("rm -rf " + dir_).c_str());
        platform::media_backend(-1);
        platform::set_frame_root(nullptr);
    }
    // Makes the frame root's /sys a copy of the kernel's record of the loop device in
    // which it is marked removable, as a card reader's is.
    void record_as_removable() {
        struct stat st;
        ASSERT_EQ(stat(loop_.c_str(), &st), 0);
        const std::string num =
            std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        const std::string rec = root_ + "/sysrec/block/card";
        ASSERT_EQ(
            std::system(("rm " + root_ + "/sys && mkdir -p " + rec + "/holders " + root_ +
                         "/sys/dev/block && ln -s " + rec + " " + root_ + "/sys/dev/block/" + num)
                            .c_str()),
            0);
        std::ofstream(rec + "/removable") << "1\n";
    }

    std::string dir_, root_, loop_;
};

TEST_F(Device, ALoopDeviceNamedAsTheCardIsAFixedDiskAndIsNeverMountedOrFormatted) {
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_FIXED);
    EXPECT_EQ(platform::media_mount("sda1", "ext2", MS_RDONLY), -1);
    EXPECT_EQ(shell("grep -c ' " + root_ + "/mnt/removable ' /proc/self/mountinfo"), "0");
    EXPECT_EQ(platform::media_device_check("sdb1"), platform::DEVICE_NOT_A_DEVICE)
        << "a name the root does not hold";
    EXPECT_EQ(platform::media_device_check("../sda1"), platform::DEVICE_NOT_A_DEVICE);
}

// "Scan Card" on a fixed disk: refused before anything is asked, mounted or made, with
// the reason on screen (not "could not be read", which would send the owner looking for
// a damaged card), however often it is tried.
TEST_F(Device, AnImportOfAFixedDiskIsRefusedAndLeavesNoFolder) {
    ASSERT_EQ(std::system(("mkdir -p " + root_ + "/orvela " + root_ + "/tmp").c_str()), 0);
    for (int ask_name : {0, 1}) {
        SCOPED_TRACE(ask_name ? "named" : "automatic name");
        widgetkit::WidgetScreen ws(1024, 768, 32);
        int result = 1;
        ws.run([&] { result = media::import_medium(ask_name, 0, "sda1"); });
        // The answer is waiting for a key: the reason is on screen by then.
        const display::Screen* s = ws.screen();
        std::string all;
        for (int y = s->clip_top; y + s->font_height <= s->clip_bottom; y += s->font_height)
            all += ws.text_at(s->clip_left, y, display::COLOUR_WHITE) + "\n";
        EXPECT_NE(all.find("The device is not a removable card or USB disk,"), std::string::npos)
            << all;
        EXPECT_EQ(all.find("could not be read"), std::string::npos) << all;
        ws.press("x");
        ws.join();
        EXPECT_EQ(result, 0);
        DIR* d = opendir((root_ + "/orvela").c_str());
        ASSERT_NE(d, nullptr);
        std::string made;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') made += std::string(e->d_name) + " ";
        closedir(d);
        EXPECT_EQ(made, "") << "left in the data directory";
        EXPECT_EQ(shell("grep -c ' " + root_ + "/mnt/removable ' /proc/self/mountinfo"), "0");
    }
}

TEST_F(Device, ARemovableDeviceIsTakenUntilAFileSystemOfItIsMountedElsewhere) {
    record_as_removable();
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_MEDIUM);
    ASSERT_EQ(platform::media_mount("sda1", "ext2", MS_RDONLY), 0);
    // Mounted by the frame itself: in use until unmounted, so a second mount or a format
    // waits for the unmount.
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_IN_USE);
    ASSERT_EQ(platform::media_unmount(), 0);
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_MEDIUM);

    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(mount(loop_.c_str(), elsewhere.c_str(), "ext2", MS_RDONLY, ""), 0);
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_IN_USE);
    EXPECT_EQ(platform::media_mount("sda1", "ext2", MS_RDONLY), -1);
    ASSERT_EQ(umount(elsewhere.c_str()), 0);

    std::ofstream(root_ + "/sysrec/block/card/holders/dm-0") << "";
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_IN_USE) << "held by LVM";
}

TEST_F(Device, ARemovableDeviceUsedAsSwapIsInUse) {
    record_as_removable();
    // The frame root's /proc: the machine's mounts, and the device among its swap areas.
    ASSERT_EQ(
        std::system(("rm " + root_ + "/proc && mkdir -p " + root_ +
                     "/proc/self && cp /proc/self/mountinfo " + root_ + "/proc/self/mountinfo")
                        .c_str()),
        0);
    std::ofstream(root_ + "/proc/swaps") << "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_MEDIUM);
    std::ofstream(root_ + "/proc/swaps", std::ios::app)
        << loop_ << "\tpartition\t8188\t\t0\t\t-2\n";
    EXPECT_EQ(platform::media_device_check("sda1"), platform::DEVICE_IN_USE);
    EXPECT_EQ(platform::media_mount("sda1", "ext2", MS_RDONLY), -1);
}

} // namespace
