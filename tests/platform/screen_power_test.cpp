#include "platform/screen_power.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_root.h"

namespace {

using namespace platform;

// An Xvfb of its own for the test: it picks a free display and says which on a pipe.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24",
                   "-nolisten", "tcp", "-ac", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = "";
        size_t got = 0;
        // The server writes the number once it accepts connections; the end of the pipe
        // without one is a server that did not start.
        while (got < sizeof buf - 1) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0 || (got += static_cast<size_t>(n), buf[got - 1] == '\n')) break;
        }
        close(fds[0]);
        if (got > 0 && buf[got - 1] == '\n') display_ = ":" + std::string(buf, got - 1);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// DISPLAY (and ORVELA_SCREEN_POWER) for the life of the record.
struct Env {
    std::string name, saved;
    bool had;
    Env(const char* n, const char* value) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        if (v) saved = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~Env() {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Debian's Xvfb (and Xephyr) offer no DPMS extension: the query and the forced level fail
// cleanly there and leave the server as it was, as on a monitor without power saving.
TEST(Dpms, AServerWithoutDpmsIsLeftAsItWasAndNoServerIsNoFault) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Env display("DISPLAY", x.display().c_str());
    Env used("ORVELA_SCREEN_POWER", "1");
    struct Case {
        const char* display;
    };
    for (const Case& c : {Case{x.display().c_str()}, Case{":65000"}}) {
        SCOPED_TRACE(c.display);
        Env d("DISPLAY", c.display);
        for (ScreenPower p : {SCREEN_OFF, SCREEN_DIM, SCREEN_ON}) {
            EXPECT_EQ(dpms_force(p), -1) << p;
            EXPECT_EQ(dpms_level(), -1) << p;
            screen_power(p, 30);
        }
    }
}

class Backlight : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        backlight_base_set(nullptr);
        // As sysfs has them: the class directory's entries link to the devices.
        device("/sys/devices/pci/intel_backlight", 1000, 700);
        device("/sys/devices/acpi/acpi_video0", 15, 15);
        ASSERT_EQ(platform::file_mkdirs("/sys/class/backlight"), 0);
        ASSERT_EQ(symlink(host("/sys/devices/pci/intel_backlight").c_str(),
                          host("/sys/class/backlight/intel_backlight").c_str()),
                  0);
        ASSERT_EQ(symlink(host("/sys/devices/acpi/acpi_video0").c_str(),
                          host("/sys/class/backlight/acpi_video0").c_str()),
                  0);
    }
    void TearDown() override {
        backlight_base_set(nullptr);
        TempRoot::TearDown();
    }
    void device(const std::string& dir, int max, int now) {
        write(dir + "/max_brightness", std::to_string(max) + "\n");
        write(dir + "/brightness", std::to_string(now) + "\n");
        write(dir + "/bl_power", "0\n");
    }
    int value(const std::string& file) { return std::atoi(read(file).c_str()); }
};

TEST_F(Backlight, OffDimAndOnSetEveryBacklightAndGiveTheOwnersLevelBack) {
    const std::string intel = "/sys/devices/pci/intel_backlight";
    const std::string acpi = "/sys/devices/acpi/acpi_video0";
    struct Step {
        ScreenPower set;
        int percent;
        int intel, acpi, power; // brightness of each and bl_power of both afterwards
    };
    const Step steps[] = {
        {SCREEN_DIM, 30, 300, 4, 0},    {SCREEN_OFF, 0, 0, 0, 4},
        {SCREEN_ON, 0, 700, 15, 0}, // the level before the first dim, not the one dimmed to
        {SCREEN_ON, 0, 700, 15, 0},     {SCREEN_DIM, 0, 10, 1, 0}, // at least 1 %, and never 0
        {SCREEN_DIM, 250, 1000, 15, 0}, {SCREEN_ON, 0, 700, 15, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.set) + " " + std::to_string(s.percent));
        EXPECT_EQ(backlight_set(s.set, s.percent), 2);
        EXPECT_EQ(value(intel + "/brightness"), s.intel);
        EXPECT_EQ(value(acpi + "/brightness"), s.acpi);
        EXPECT_EQ(value(intel + "/bl_power"), s.power);
        EXPECT_EQ(value(acpi + "/bl_power"), s.power);
    }
    // The owner changed the level while lit: that is the one given back.
    write(intel + "/brightness", "420\n");
    EXPECT_EQ(backlight_set(SCREEN_OFF, 0), 2);
    EXPECT_EQ(backlight_set(SCREEN_ON, 0), 2);
    EXPECT_EQ(value(intel + "/brightness"), 420);
    // Left dark by a program that ended: lit at its maximum, not left at 0.
    EXPECT_EQ(backlight_set(SCREEN_OFF, 0), 2);
    backlight_base_set(nullptr); // a new program remembers nothing
    EXPECT_EQ(backlight_set(SCREEN_ON, 0), 2);
    EXPECT_EQ(value(intel + "/brightness"), 1000);
    EXPECT_EQ(value(acpi + "/brightness"), 15);
    EXPECT_EQ(value(intel + "/bl_power"), 0);
}

// A backlight that does not say how bright it can be is not set at all: its level and
// power stay as they were, and the others are set as ever.
TEST_F(Backlight, ABacklightWithoutAMaximumIsLeftAsItWas) {
    const std::string intel = "/sys/devices/pci/intel_backlight";
    struct Case {
        const char* what;
        const char* max; // nullptr: no such file
    };
    const Case cases[] = {
        {"no maximum", nullptr}, {"a maximum of 0", "0\n"}, {"no number", "bright\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backlight_base_set(nullptr);
        device(intel, 1000, 700);
        ASSERT_EQ(unlink(host(intel + "/max_brightness").c_str()), 0);
        if (c.max) write(intel + "/max_brightness", c.max);
        for (ScreenPower p : {SCREEN_OFF, SCREEN_DIM, SCREEN_ON}) {
            SCOPED_TRACE(p);
            EXPECT_EQ(backlight_set(p, 30), 1);
            EXPECT_EQ(read(intel + "/brightness"), "700\n");
            EXPECT_EQ(read(intel + "/bl_power"), "0\n");
        }
    }
}

TEST_F(Backlight, AFileThatIsALinkOrNoFileIsNeverWrittenAndABaseCanBeSet) {
    const std::string intel = "/sys/devices/pci/intel_backlight";
    write("/etc/victim", "keep\n");
    ASSERT_EQ(unlink(host(intel + "/brightness").c_str()), 0);
    ASSERT_EQ(symlink(host("/etc/victim").c_str(), host(intel + "/brightness").c_str()), 0);
    ASSERT_EQ(mkfifo(host("/sys/devices/acpi/acpi_video0/brightness.fifo").c_str(), 0600), 0);
    ASSERT_EQ(unlink(host("/sys/devices/acpi/acpi_video0/brightness").c_str()), 0);
    ASSERT_EQ(rename(host("/sys/devices/acpi/acpi_video0/brightness.fifo").c_str(),
                     host("/sys/devices/acpi/acpi_video0/brightness").c_str()),
              0);
    // A third whose power switch is a link: its level is set, the link left alone.
    device("/sys/devices/pci/panel", 100, 100);
    ASSERT_EQ(unlink(host("/sys/devices/pci/panel/bl_power").c_str()), 0);
    ASSERT_EQ(symlink(host("/etc/victim").c_str(), host("/sys/devices/pci/panel/bl_power").c_str()),
              0);
    ASSERT_EQ(
        symlink(host("/sys/devices/pci/panel").c_str(), host("/sys/class/backlight/panel").c_str()),
        0);
    EXPECT_EQ(backlight_set(SCREEN_OFF, 0), 1);
    EXPECT_EQ(value("/sys/devices/pci/panel/brightness"), 0);
    EXPECT_EQ(read("/etc/victim"), "keep\n");
    // Another base: only its devices.
    device("/elsewhere/panel", 100, 80);
    backlight_base_set(host("/elsewhere").c_str());
    EXPECT_EQ(backlight_set(SCREEN_DIM, 50), 1);
    EXPECT_EQ(value("/elsewhere/panel/brightness"), 50);
    // No directory at all: nothing to set.
    backlight_base_set(host("/nothing").c_str());
    EXPECT_EQ(backlight_set(SCREEN_OFF, 0), 0);
}

} // namespace
