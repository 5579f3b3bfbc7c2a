// The input device backend: FIFOs at ROOT/dev/input carry input_event records as a device
// delivers them; a real virtual keyboard is tried where the machine has /dev/uinput.
#include "platform/evdev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <linux/uinput.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/temp_root.h"

namespace {

using namespace platform;

// Value initialisation leaves the timestamp zero; the tests set and compare only type, code and
// value.
input_event record(uint16_t type, uint16_t code, int32_t value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return ev;
}

// Holds one device set, the keys asked for and the writing ends of the FIFOs. A test plugs in a
// FIFO, lets evset_scan or wait_for take it into the set, sends raw records and compares the
// events that come out.
class Evdev : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ASSERT_EQ(file_mkdirs("/dev/input"), 0);
        wanted_.set(KEY_ENTER, true);
        wanted_.set(KEY_UP, true);
    }
    void TearDown() override {
        // The set and the writers are closed before the root they live in is taken down. A writer
        // that failed to open is kept as -1, and closing that does no harm.
        evset_close(&set_);
        for (int fd : writers_) close(fd);
        TempRoot::TearDown();
    }
    // A FIFO at /dev/input/name and the test's writing end of it.
    int plug(const char* name) {
        std::string path = host(std::string("/dev/input/") + name);
        if (mkfifo(path.c_str(), 0600) != 0) return -1;
        // Opening for writing alone without blocking would fail with ENXIO, as nothing reads the
        // FIFO yet. Opening for both succeeds on Linux and keeps the FIFO from reaching end of
        // file while the test runs.
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        writers_.push_back(fd);
        return fd;
    }
    // Treats the records as one run of bytes, so that from and len can cut anywhere, even inside a
    // record. The default len means everything from there on.
    static void send(int fd, const std::vector<input_event>& evs, size_t from = 0,
                     size_t len = SIZE_MAX) {
        const char* p = reinterpret_cast<const char*>(evs.data());
        size_t total = evs.size() * sizeof(input_event);
        // Comparing with total - from avoids adding to SIZE_MAX, which would wrap; from must not
        // lie beyond total.
        if (len > total - from) len = total - from;
        ASSERT_EQ(::write(fd, p + from, len), static_cast<ssize_t>(len));
    }
    // Waits for events until one of kind arrives (the deadline only bounds the wait).
    std::vector<EvEvent> wait_for(EvKind kind) {
        std::vector<EvEvent> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            EvEvent ev[16];
            int n = evset_wait(&set_, wanted_, ev, 16, 500);
            bool seen = false;
            // A wait that returns 0 or an error skips this loop, and the next round tries again.
            for (int i = 0; i < n; ++i) {
                got.push_back(ev[i]);
                seen = seen || ev[i].kind == kind;
            }
            if (seen) break;
        }
        return got;
    }
    static std::vector<std::pair<int, int>> keys_of(const std::vector<EvEvent>& evs) {
        std::vector<std::pair<int, int>> out;
        for (const EvEvent& e : evs)
            if (e.kind == EVK_KEY) out.emplace_back(e.code, e.value);
        return out;
    }
    // The device number in an event is an index into this set's dev array.
    EvSet set_;
    KeyBits wanted_;
    std::vector<int> writers_;
};

TEST_F(Evdev, RecordsSplitAcrossWritesArriveWholeAndInOrder) {
    int w = plug("event0");
    ASSERT_GE(w, 0);
    EvEvent ev[8];
    ASSERT_EQ(evset_scan(&set_, wanted_, ev, 8), 1);
    EXPECT_EQ(ev[0].kind, EVK_ADDED);
    EXPECT_STREQ(set_.dev[ev[0].device].name, "event0");
    EXPECT_TRUE(set_.dev[ev[0].device].is_fifo);

    // The relative movement and the SYN_REPORT records must yield no key events; SYN_DROPPED comes
    // last so that wait_for has a mark to stop at.
    std::vector<input_event> evs = {
        record(EV_KEY, KEY_ENTER, 1), record(EV_SYN, SYN_REPORT, 0), record(EV_REL, REL_X, 5),
        record(EV_KEY, KEY_ENTER, 2), record(EV_KEY, KEY_ENTER, 0),  record(EV_SYN, SYN_DROPPED, 0),
    };
    // Cut inside the first record and inside the fourth.
    send(w, evs, 0, 10);
    // With records of 24 bytes this write is 79 bytes long and ends at byte 89, 17 bytes into the
    // fourth record, which began at 72. The last write brings the remaining 55 of 144.
    send(w, evs, 10, 3 * sizeof(input_event) + 7);
    send(w, evs, 10 + 3 * sizeof(input_event) + 7);
    std::vector<EvEvent> got = wait_for(EVK_DROPPED);
    std::vector<std::pair<int, int>> want = {{KEY_ENTER, 1}, {KEY_ENTER, 2}, {KEY_ENTER, 0}};
    EXPECT_EQ(keys_of(got), want);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, EVK_DROPPED);
    KeyBits down;
    EXPECT_EQ(evdev_keys_down(set_.dev[0], &down), 0) << "a FIFO holds no keys";
    EXPECT_FALSE(down.has(KEY_ENTER));
}

TEST_F(Evdev, OnlyEventNodesThatAreDevicesOrFifosAreRead) {
    ASSERT_GE(plug("event0"), 0);
    ASSERT_GE(plug("mouse0"), 0); // not an event node
    write("/dev/input/event1", "not a device");
    // The link leads to a FIFO that is itself accepted, so being a link is the only ground for
    // passing it over.
    ASSERT_EQ(symlink((root_ + "/dev/input/event0").c_str(), host("/dev/input/event2").c_str()), 0);
    ASSERT_EQ(mkdir(host("/dev/input/event3").c_str(), 0700), 0);
    ASSERT_GE(plug("event4x"), 0);
    EvEvent ev[8];
    // Six entries, one taken: the others fail by name (mouse0, event4x) or by type (a regular
    // file, a link, a directory).
    ASSERT_EQ(evset_scan(&set_, wanted_, ev, 8), 1);
    EXPECT_STREQ(set_.dev[ev[0].device].node, "event0");
    EXPECT_EQ(evset_scan(&set_, wanted_, ev, 8), 0) << "a device already read is not added again";
}

// Whether descriptor fd of this process is open in a program it starts.
bool open_in_child(int fd) {
    // The shell replaces $$ with its own process number, so it looks among its own descriptors,
    // after exec has closed those marked close-on-exec.
    const std::string check = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ]";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", check.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails; the caller then gets false, the same as for a closed
        // descriptor. _exit leaves the buffers and exit handlers copied from the test process
        // alone.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Evdev, ADeviceBeingReadIsNotOpenInTheProgramsTheFrameStarts) {
    ASSERT_GE(plug("event0"), 0);
    EvEvent ev[8];
    ASSERT_EQ(evset_scan(&set_, wanted_, ev, 8), 1);
    const int fd = set_.dev[ev[0].device].fd.get();
    ASSERT_GE(fd, 0);
    // The check itself: a descriptor left to children is seen there.
    const int inherited = fcntl(fd, F_DUPFD, 3);
    ASSERT_GE(inherited, 0);
    EXPECT_TRUE(open_in_child(inherited));
    close(inherited);
    EXPECT_FALSE(open_in_child(fd)) << "a player would hold the device and could read its keys";
}

TEST_F(Evdev, ADeviceThatAppearsIsTakenAndOneRemovedIsLetGo) {
    EvEvent ev[8];
    ASSERT_EQ(evset_scan(&set_, wanted_, ev, 8), 0);
    int w = plug("event5");
    ASSERT_GE(w, 0);
    // No scan is called here: evset_wait has to notice the new node by itself.
    std::vector<EvEvent> got = wait_for(EVK_ADDED);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, EVK_ADDED);
    send(w, {record(EV_KEY, KEY_UP, 1)});
    EXPECT_EQ(keys_of(wait_for(EVK_KEY)), (std::vector<std::pair<int, int>>{{KEY_UP, 1}}));

    // Pulled out: its node goes, and the device is let go.
    ASSERT_EQ(unlink(host("/dev/input/event5").c_str()), 0);
    // The test still holds its writing end, so the FIFO gives no hang-up; the missing node is what
    // shows the removal.
    got = wait_for(EVK_REMOVED);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, EVK_REMOVED);
    for (const EvDevice& d : set_.dev) EXPECT_FALSE(d.fd.ok());
}

TEST_F(Evdev, KeyNamesAndNumbers) {
    struct Case {
        const char* name;
        int code;
    };
    // Names must match exactly, case included. Numbers may be decimal or hexadecimal (0x1c is 16 +
    // 12 = 28) and go up to 767, the kernel's KEY_MAX; the rest, the empty string too, give -1.
    const Case cases[] = {
        {"KEY_ENTER", KEY_ENTER},
        {"KEY_PLAYPAUSE", KEY_PLAYPAUSE},
        {"BTN_0", BTN_0},
        {"28", 28},
        {"0x1c", 28},
        {"767", 767},
        {"768", -1},
        {"-1", -1},
        {"28x", -1},
        {"KEY_NOSUCH", -1},
        {"key_enter", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(evdev_key_code(c.name), c.code) << c.name;
}

// A device chooses its own name: what reaches the journal stays one printable line, and
// everything printable (UTF-8 included) is kept as it came.
TEST(EvdevName, ADevicesNameIsKeptPrintable) {
    struct Case {
        const char* reported;
        const char* kept;
    };
    // Each control byte, 0x7f included, becomes one "?", so the length stays the same; bytes from
    // 0x80 up pass, which keeps UTF-8 letters whole.
    const Case cases[] = {
        {"orvela test keys", "orvela test keys"},
        {"keys\nfake journal line", "keys?fake journal line"},
        {"\x1b[2Jkeys\r", "?[2Jkeys?"},
        {"del\x7f tab\t", "del? tab?"},
        {"Tastatur \xc3\xa4\xc3\xb6", "Tastatur \xc3\xa4\xc3\xb6"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char name[EVDEV_NAME_MAX] = "";
        // strncpy adds no terminator when it fills its limit; the last byte, zero from the
        // initialisation, stays untouched and ends the string.
        std::strncpy(name, c.reported, sizeof name - 1);
        evdev_clean_name(name);
        EXPECT_STREQ(name, c.kept) << c.reported;
    }
}

// The requests only a device answers: its name, its keys, the grab and the keys held.
TEST_F(Evdev, AVirtualKeyboardIsNamedGrabbedAndAsked) {
    int ui = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (ui < 0)
        GTEST_SKIP() << "no /dev/uinput here (" << strerror(errno)
                     << "): the device requests are tried only on a machine that has it";
    // Event types and keys have to be declared before UI_DEV_CREATE, since the device is made with
    // what is set by then.
    ASSERT_EQ(ioctl(ui, UI_SET_EVBIT, EV_KEY), 0);
    ASSERT_EQ(ioctl(ui, UI_SET_KEYBIT, KEY_ENTER), 0);
    uinput_setup us{};
    us.id.bustype = BUS_VIRTUAL;
    strcpy(us.name, "orvela test keys");
    ASSERT_EQ(ioctl(ui, UI_DEV_SETUP, &us), 0);
    ASSERT_EQ(ioctl(ui, UI_DEV_CREATE), 0);
    // Its event node, made inside the test root from the numbers sysfs gives.
    char sysname[64] = "";
    ASSERT_GE(ioctl(ui, UI_GET_SYSNAME(sizeof sysname), sysname), 0);
    std::string dir = std::string("/sys/devices/virtual/input/") + sysname;
    std::string node;
    unsigned maj = 0, min = 0;
    // The event number is not known beforehand, so the device's sysfs folder is tried for event0
    // to event63. Its dev file holds a pair such as "13:65", read here as major 13 and minor 65.
    for (int i = 0; i < 64 && node.empty(); ++i) {
        std::ifstream dev(dir + "/event" + std::to_string(i) + "/dev");
        char colon;
        if (dev >> maj >> colon >> min) node = "event" + std::to_string(i);
    }
    // Making a device node takes privileges an ordinary user lacks, so this ends in a skip. The
    // virtual keyboard is destroyed first, because the skip returns from the test.
    if (node.empty() ||
        mknod(host("/dev/input/" + node).c_str(), S_IFCHR | 0600, makedev(maj, min)) != 0) {
        ioctl(ui, UI_DEV_DESTROY);
        close(ui);
        GTEST_SKIP() << "cannot make the virtual keyboard's node in the test root";
    }
    EvEvent ev[8];
    ASSERT_EQ(evset_scan(&set_, wanted_, ev, 8), 1);
    const EvDevice& d = set_.dev[ev[0].device];
    EXPECT_STREQ(d.name, "orvela test keys");
    EXPECT_TRUE(d.grabbed);
    EXPECT_FALSE(d.is_fifo);
    // The kernel passes a key on to readers once SYN_REPORT closes the group.
    input_event press[2] = {record(EV_KEY, KEY_ENTER, 1), record(EV_SYN, SYN_REPORT, 0)};
    ASSERT_EQ(::write(ui, press, sizeof press), static_cast<ssize_t>(sizeof press));
    EXPECT_EQ(keys_of(wait_for(EVK_KEY)), (std::vector<std::pair<int, int>>{{KEY_ENTER, 1}}));
    KeyBits down;
    // No release was sent, so the device itself must still report the key as held, where a FIFO
    // reports none.
    ASSERT_EQ(evdev_keys_down(d, &down), 0);
    EXPECT_TRUE(down.has(KEY_ENTER));
    ioctl(ui, UI_DEV_DESTROY);
    close(ui);
    // The node made by mknod stays in the test root, so here the removal has to be learned from
    // the device and not from a missing name.
    EXPECT_FALSE(wait_for(EVK_REMOVED).empty());
}

} // namespace
