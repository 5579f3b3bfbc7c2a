// The video backend found by probing when ORVELA_VIDEO is unset: the frame's own chip
// only when /proc/pci lists one, /dev/fb0 only when it is a frame buffer, and a reason
// naming all three when none answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/video.h"
#include "support/temp_root.h"

namespace {

class VideoProbe : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        for (const char* name : {"ORVELA_VIDEO", "DISPLAY"}) {
            const char* v = getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        const char* names[] = {"ORVELA_VIDEO", "DISPLAY"};
        for (size_t i = 0; i < saved_.size(); ++i)
            if (saved_[i]) setenv(names[i], saved_[i]->c_str(), 1);
        TempRoot::TearDown();
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(VideoProbe, TheFramesChipIsOnlyAVgaLineOfProcPci) {
    struct Case {
        const char* what;
        const char* pci; // nullptr: no /proc/pci at all, as on a current kernel
        bool listed;
    };
    const Case cases[] = {
        {"a current kernel", nullptr, false},
        {"an empty file", "", false},
        {"no display controller",
         "PCI devices found:\n  Bus  0, device   0, function  0:\n    Host bridge: VIA\n", false},
        {"the frame's chip",
         "  Bus  1, device   0, function  0:\n    VGA compatible controller: VIA Technologies "
         "VT8603 [ProSavage PN133] (rev 0).\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::file_unlink("/proc/pci");
        if (c.pci) write("/proc/pci", c.pci);
        EXPECT_EQ(platform::frame_chip_listed(), c.listed);
    }
}

TEST_F(VideoProbe, WithNothingToDrawOnItFailsNamingEveryBackendItTried) {
    // A /dev/fb0 that is no frame buffer is passed over like a missing one.
    write("/dev/fb0", "not a frame buffer");
    platform::VideoSurface s;
    const char* why = nullptr;
    EXPECT_EQ(platform::video_open(0x40800000, 0x400000, &s, &why), -1);
    ASSERT_NE(why, nullptr);
    const std::string reason = why;
    for (const char* part : {"/proc/pci", "/dev/fb0", "X display"})
        EXPECT_NE(reason.find(part), std::string::npos) << reason;
    EXPECT_EQ(s.pixels, nullptr);
}

TEST_F(VideoProbe, TheNoteSaysWhatWasChosenAndWhyTheEarlierOnesWereNot) {
    char note[256];
    EXPECT_STREQ(platform::video_probe_note(platform::VIDEO_DEVMEM, "", "", note, sizeof note),
                 "video: devmem (the frame's graphics chip)");
    EXPECT_STREQ(platform::video_probe_note(platform::VIDEO_FBDEV, "no graphics chip in /proc/pci",
                                            "", note, sizeof note),
                 "video: fbdev (no graphics chip in /proc/pci)");
    EXPECT_STREQ(platform::video_probe_note(platform::VIDEO_X11, "no graphics chip in /proc/pci",
                                            "cannot open /dev/fb0", note, sizeof note),
                 "video: x11 (no graphics chip in /proc/pci; cannot open /dev/fb0)");
}

} // namespace
