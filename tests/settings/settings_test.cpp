/*
 * Tests how the frame's KEY=value settings file is read, checked and written, and how the values
 * kept with it behave: this run's overrides, the broker's password, the lockout and the night
 * windows. The usual path is to load a text through the fixture, look at the global record, save,
 * and compare the bytes of the new file, often loading once more to show that the text is stable.
 * The record is one global that outlives a test, so tests that compare it as a whole first load a
 * file or set the defaults. A few tests need no file and call the line and window parsers
 * directly.
 */
#include "settings/settings.h"
#include "slideshow/script.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "frame/shared_state.h"
#include "platform/netif.h"
#include "settings/lockout.h"
#include "settings/mqtt_secret.h"
#include "settings/netif.h"
#include "support/temp_root.h"
#include "text/buffer.h"
#include "text/strlist.h"

using namespace settings;
using settings::SETTINGS_PATH;

namespace {
// A reference to the one global record, not a copy: checks see what a load just changed, and
// writing through it changes what the next save puts into the file.
settings::Settings& cfg = settings::settings;
}

namespace {

// What a save writes for the defaults of a frame whose wired MAC ends 12:34:56.
const std::string DEFAULT_FILE = "HOMEPAGE=http://www.orvela.com/\n"
                                 "LOGLEVEL=0\n"
                                 "PLAYWAVES=1\n"
                                 "VOLUME=90\n"
                                 "SLIDESHOW=/orvela/script.txt\n"
                                 "HDDSLEEP=10\n"
                                 "HDDQUIET=0\n"
                                 "LOCKOUT=\n"
                                 "SHUFFLE=0\n"
                                 "PAUSE=5\n"
                                 "ROTATE=0\n"
                                 "BLOCKSIZE=64\n"
                                 "SIZEMODE=fit\n"
                                 "TRANSITION=flip\n"
                                 "WIREDIP1=169\nWIREDIP2=254\nWIREDIP3=52\nWIREDIP4=86\n"
                                 "USBIP1=169\nUSBIP2=254\nUSBIP3=18\nUSBIP4=86\n"
                                 "WIREDNETMASK1=255\nWIREDNETMASK2=255\nWIREDNETMASK3=0\n"
                                 "WIREDNETMASK4=0\n"
                                 "USBNETMASK1=255\nUSBNETMASK2=255\nUSBNETMASK3=0\nUSBNETMASK4=0\n"
                                 "WIREDGATEWAY1=169\nWIREDGATEWAY2=254\nWIREDGATEWAY3=0\n"
                                 "WIREDGATEWAY4=1\n"
                                 "USBGATEWAY1=169\nUSBGATEWAY2=254\nUSBGATEWAY3=0\nUSBGATEWAY4=1\n"
                                 "DHCPOVERRIDE=0\n"
                                 "DNS1=0\nDNS2=0\nDNS3=0\nDNS4=0\n"
                                 "SMBNETWORK=1\n"
                                 "SMBWORKGROUP=WORKGROUP\n"
                                 "SMBNAME=OV-123456\n"
                                 "SMBROOT=\n"
                                 "WEBADMIN=0\n";

// Gives each test its own file root and a simulated wired interface with a known MAC, so that the
// defaults derived from the MAC are the same on every machine.
class SettingsFile : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
        write("/sim/net/eth0", "mac=00:0A:E6:12:34:56 ip=192.168.1.20\n");
    }
    // Undoes SetUp in reverse order: the backend is reset while the root that holds its interface
    // file still exists.
    void TearDown() override {
        platform::netif_backend(-1);
        TempRoot::TearDown();
    }
    // Loads a settings file of the given text; returns the load's result.
    int load(const std::string& body) {
        write(SETTINGS_PATH, body);
        return settings_load();
    }
    // Saving replaces the text that load() wrote, so a settings_load() after this reads the
    // writer's output and not the test's input. The check is an EXPECT because an ASSERT can't be
    // used in a function that returns a value.
    std::string saved() {
        EXPECT_EQ(settings_save(), 0);
        return read(SETTINGS_PATH);
    }
    // Returns the whole "KEY=value" line, or "" when the key has none. The line end put in front
    // lets the first line match like the others, and the "=" in the search keeps DNS1 from finding
    // DNS10.
    static std::string line_of(const std::string& file, const std::string& key) {
        std::string f = "\n" + file;
        size_t at = f.find("\n" + key + "=");
        if (at == std::string::npos) return "";
        // Steps over the line end that was matched. If the line is the last and has no line end,
        // find gives npos and the huge count is clamped by substr to the rest of the text.
        at += 1;
        return f.substr(at, f.find('\n', at) - at);
    }
};

// A missing file is reported as -1 and an empty one as 0, yet both must leave the same complete
// defaults behind, so a caller may go on after a failed load.
TEST_F(SettingsFile, MissingOrEmptyFileGivesTheDefaultsAndSaveWritesEveryKey) {
    // Has to come before the first save, which creates the file; load("") then replaces that file
    // by an empty one.
    EXPECT_EQ(settings_load(), -1);
    EXPECT_EQ(saved(), DEFAULT_FILE);
    EXPECT_EQ(load(""), 0);
    EXPECT_EQ(saved(), DEFAULT_FILE);
    EXPECT_EQ(cfg.volume, 90);
    EXPECT_EQ(cfg.default_item.zoom, 0);
    EXPECT_EQ(cfg.default_item.backlight, 0);
    EXPECT_EQ(cfg.default_item.type, 0);
    EXPECT_STREQ(cfg.essid, "");
}

// Each row is loaded on its own over fresh defaults, and the result is read from the next save.
// This covers both the parsing and the width of the field that holds the value.
TEST_F(SettingsFile, LoadedValues) {
    struct Case {
        std::string file;
        std::string key;  // line expected in the next save ("" = the key's line is absent)
        std::string line; // that line
    };
    // 607 characters, more than the field for HOMEPAGE holds: the row below expects the first 511.
    // Plain texts are cut like this, while a SLIDESHOW path is refused.
    const std::string long_home = "http://" + std::string(600, 'h');
    // Numbers follow the C prefixes (010 is 8, 0x10 is 16), stop at the first odd character and
    // stick at the 32-bit limits. Narrow fields then keep the low 8 bits: 300 becomes 300 - 256 =
    // 44, and 255 reads back as -1 in the signed SHUFFLE. An unlisted word such as SIZEMODE=Fit
    // makes the save leave the line out, which line_of reports as "". The refused path would be 8
    // + 2045 = 2053 characters with "/orvela/" in front.
    const Case cases[] = {
        {"PAUSE=0x10\n", "PAUSE", "PAUSE=16"},
        {"PAUSE=010\n", "PAUSE", "PAUSE=8"},
        {"PAUSE=abc\n", "PAUSE", "PAUSE=0"},
        {"PAUSE= -7s\n", "PAUSE", "PAUSE=-7"},
        {"PAUSE=0x\n", "PAUSE", "PAUSE=0"},
        {"PAUSE\n", "PAUSE", "PAUSE=5"}, // no "=": ignored
        {"PAUSE=99999999999\n", "PAUSE", "PAUSE=2147483647"},
        {"PAUSE=-99999999999\n", "PAUSE", "PAUSE=-2147483648"},
        {"SIZEMODE=Fit\n", "SIZEMODE", ""},
        {"SIZEMODE=stretch\nTRANSITION=crossfade", "TRANSITION", "TRANSITION=crossfade"},
        {"TRANSITION=fade\n", "TRANSITION", ""},
        {"   VOLUME=50\n", "VOLUME", "VOLUME=50"},
        {"\tVOLUME=50\n", "VOLUME", "VOLUME=90"},
        {"#VOLUME=50\n;VOLUME=40\n", "VOLUME", "VOLUME=90"},
        {"VOLUME =50\n", "VOLUME", "VOLUME=90"},
        {"volume=50\n", "VOLUME", "VOLUME=90"}, // keys are upper case
        {"VOLUME=300\n", "VOLUME", "VOLUME=44"},
        {"VOLUME=1\r\nVOLUME=2\r\n", "VOLUME", "VOLUME=2"},
        {"LOGLEVEL=3", "LOGLEVEL", "LOGLEVEL=3"}, // last line without a line end
        {"DNS10=7\nDNS1=8\n", "DNS1", "DNS1=8"},
        {"DNS2=0x1FF\n", "DNS2", "DNS2=255"},
        {"SHUFFLE=255\n", "SHUFFLE", "SHUFFLE=-1"},
        {"WEBADMIN=-1\n", "WEBADMIN", "WEBADMIN=-1"},
        {"DHCPOVERRIDE=-1\n", "DHCPOVERRIDE", "DHCPOVERRIDE=255"},
        {"WIREDIP3=300\n", "WIREDIP3", "WIREDIP3=44"},
        {"HOMEPAGE=http://x/a%20b%s\n", "HOMEPAGE", "HOMEPAGE=http://x/a%20b%s"},
        {"HOMEPAGE=" + long_home + "\n", "HOMEPAGE", "HOMEPAGE=" + long_home.substr(0, 511)},
        {"SMBWORKGROUP=" + std::string(200, 'w'), "SMBWORKGROUP",
         "SMBWORKGROUP=" + std::string(128, 'w')},
        {"SMBROOT=photos\x1A\x1A", "SMBROOT", "SMBROOT=photos"},
        {"SLIDESHOW=show.txt\n", "SLIDESHOW", "SLIDESHOW=/orvela/show.txt"},
        {"SLIDESHOW=/sub/show.txt\n", "SLIDESHOW", "SLIDESHOW=/orvela/sub/show.txt"},
        {"SLIDESHOW=/orvela/a.txt\n", "SLIDESHOW", "SLIDESHOW=/orvela/a.txt"},
        {"SLIDESHOW=http://h/s.txt\n", "SLIDESHOW", "SLIDESHOW=http://h/s.txt"},
        {"SLIDESHOW=\n", "SLIDESHOW", "SLIDESHOW=/orvela/"},
        {"SLIDESHOW=/" + std::string(299, 's') + "\n", "SLIDESHOW",
         "SLIDESHOW=/orvela/" + std::string(299, 's')},
        // A path that would not fit its field is refused, never cut.
        {"SLIDESHOW=/" + std::string(2045, 's') + "\n", "SLIDESHOW",
         "SLIDESHOW=/orvela/script.txt"},
        {"UNKNOWN=1\nPAUSE=9\n", "PAUSE", "PAUSE=9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.file), 0) << c.file;
        std::string file = saved();
        // Only the first 80 characters go into the message, because some rows hold a value of
        // about 2 KB.
        EXPECT_EQ(line_of(file, c.key), c.line) << c.file.substr(0, 80);
    }
}

TEST_F(SettingsFile, LongestSlideshowRoundTripsAndOverLongLinesAreCut) {
    // The writer's longest line is read back whole.
    std::string path = "/orvela/" + std::string(2051 - 8, 'p');
    // The 8 characters of "/orvela/" and 2043 of filling make a path of 2051. With "SLIDESHOW="
    // before it the line has 2061 characters, and the reader has to take it in one piece.
    ASSERT_EQ(load("SLIDESHOW=" + path + "\n"), 0);
    EXPECT_EQ(std::string(cfg.default_item.name), path);
    std::string file = saved();
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(std::string(cfg.default_item.name), path);
    EXPECT_EQ(saved(), file);

    // 16 KiB that are all one line: cut, and nothing after it is taken for a new line.
    std::string one_line = "HOMEPAGE=" + std::string(16 * 1024, 'a') + "VOLUME=12";
    // The tail VOLUME=12 lies 16 KiB into the line. A reader that went on after the cut as if a
    // new line began could take it for a key, so the volume must still be 90.
    ASSERT_EQ(load(one_line), 0);
    EXPECT_EQ(cfg.volume, 90);
    EXPECT_EQ(strlen(cfg.homepage), sizeof cfg.homepage - 1);
}

TEST_F(SettingsFile, SaveThenLoadGivesTheSameRecord) {
    // The values differ from the defaults in several kinds of field: numbers, words from a list,
    // one byte of an address and a text. A key lost by the writer or the reader would then show as
    // a default in the second save.
    ASSERT_EQ(load("PAUSE=12\nSIZEMODE=center\nTRANSITION=blocks\nSHUFFLE=1\nDNS3=9\n"
                   "USBGATEWAY4=77\nSMBROOT=pics\nLOCKOUT=\nHDDSLEEP=30\n"),
              0);
    std::string first = saved();
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(saved(), first);
    // The USB keys are kept in the wireless interface's record; USBGATEWAY4 is the last of its
    // four bytes, index 3.
    EXPECT_EQ(settings::wireless_if.cfg_gateway[3], 77);
    EXPECT_EQ(cfg.default_item.scale, 1);
    EXPECT_EQ(cfg.default_item.transition, 2);
}

TEST_F(SettingsFile, AutorotateIsWrittenAfterTheOtherKeysOnlyWhenOff) {
    EXPECT_EQ(settings_load(), -1);
    EXPECT_EQ(cfg.autorotate, 1);
    struct Case {
        const char* line;
        uint8_t want;
        std::string file; // as saved
    };
    // Only the value 1 is left out of the file, so 7 is kept and written as 7. An empty value
    // counts as 0, 256 loses its ninth bit and becomes 0, and a line without "=" is ignored, which
    // leaves the default 1.
    const Case cases[] = {
        {"AUTOROTATE=0\n", 0, DEFAULT_FILE + "AUTOROTATE=0\n"},
        {"AUTOROTATE=1\n", 1, DEFAULT_FILE},
        {"AUTOROTATE=\n", 0, DEFAULT_FILE + "AUTOROTATE=0\n"},
        {"AUTOROTATE=256\n", 0, DEFAULT_FILE + "AUTOROTATE=0\n"}, // the field keeps 8 bits
        {"AUTOROTATE=7\n", 7, DEFAULT_FILE + "AUTOROTATE=7\n"},
        {"AUTOROTATE 0\n", 1, DEFAULT_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(load(c.line), 0);
        EXPECT_EQ(cfg.autorotate, c.want);
        EXPECT_EQ(saved(), c.file);
    }
    // Written last, after a file with every other key, and read back.
    ASSERT_EQ(load("AUTOROTATE=0\nPAUSE=9\n"), 0);
    // AUTOROTATE stood first in the loaded text; the writer's order decides where it ends up, not
    // the order of the file that was read.
    const std::string file = saved();
    EXPECT_TRUE(file.ends_with("WEBADMIN=0\nAUTOROTATE=0\n")) << file;
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(cfg.autorotate, 0);
    EXPECT_EQ(cfg.default_item.pause, 9);
    // A reload without the key turns it on again.
    ASSERT_EQ(load("PAUSE=9\n"), 0);
    EXPECT_EQ(cfg.autorotate, 1);
}

TEST_F(SettingsFile, CaptionClockAndNightKeysAreWrittenLastAndOnlyWhenChanged) {
    // Never set: the file is the one the frame always wrote, byte for byte.
    EXPECT_EQ(settings_load(), -1);
    EXPECT_EQ(saved(), DEFAULT_FILE);
    EXPECT_EQ(cfg.caption, CAPTION_OFF);
    EXPECT_EQ(cfg.caption_place, CAPTION_BOTTOM);
    EXPECT_EQ(cfg.clock, CLOCK_OFF);
    EXPECT_STREQ(cfg.night, "");
    EXPECT_EQ(cfg.night_wake, NIGHT_WAKE_DEFAULT);
    struct Case {
        const char* lines;
        std::string extra; // what the save writes after the other keys
    };
    // Whether a key is left out depends on the value it was read as, not on its spelling:
    // NIGHTWAKE=0x5 is the default 5 and gives no line. An unlisted word falls back to the default
    // too, unlike SIZEMODE or TRANSITION, where the saved line is missing because the value is
    // unknown.
    const Case cases[] = {
        {"CAPTION=off\nCAPTIONPOS=bottom\nCLOCK=off\nNIGHT=\nNIGHTWAKE=5\n", ""},
        {"CAPTION=both\n", "CAPTION=both\n"},
        {"CAPTION=date\n", "CAPTION=date\n"},
        {"CAPTION=Folder\n", ""}, // an unlisted word is off and left out
        {"CAPTIONPOS=top\n", "CAPTIONPOS=top\n"},
        {"CLOCK=bottomright\n", "CLOCK=bottomright\n"},
        {"CLOCK=top-left\n", ""},
        {"NIGHT=23:00-07:00\n", "NIGHT=23:00-07:00\n"},
        {"NIGHTWAKE=10\n", "NIGHTWAKE=10\n"},
        {"NIGHTWAKE=0x5\n", ""},
        // In any order in the file, in the writer's order after AUTOROTATE.
        {"NIGHTWAKE=2\nCLOCK=topleft\nAUTOROTATE=0\nNIGHT=22:30-6:15\nCAPTIONPOS=top\n"
         "CAPTION=folder\n",
         "AUTOROTATE=0\nCAPTION=folder\nCAPTIONPOS=top\nCLOCK=topleft\nNIGHT=22:30-6:15\n"
         "NIGHTWAKE=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_EQ(load(c.lines), 0);
        const std::string file = saved();
        // Comparing the whole file checks the order of the extra keys and their place at the end,
        // and that no other key moved or changed.
        EXPECT_EQ(file, DEFAULT_FILE + c.extra);
        // What was written reads back to the same file.
        ASSERT_EQ(settings_load(), 0);
        EXPECT_EQ(saved(), file);
    }
    // The rows above compare files only. Here the fields themselves are checked, since a wrong
    // value that is read and written by the same wrong table would still round-trip.
    ASSERT_EQ(load("CAPTION=date\nCLOCK=topright\nNIGHT=23:00-07:00\nNIGHTWAKE=3\n"), 0);
    EXPECT_EQ(cfg.caption, CAPTION_DATE);
    EXPECT_EQ(cfg.clock, CLOCK_TOP_RIGHT);
    EXPECT_STREQ(cfg.night, "23:00-07:00");
    EXPECT_EQ(cfg.night_wake, 3);
    // A reload without them turns everything off again.
    ASSERT_EQ(load("PAUSE=9\n"), 0);
    EXPECT_EQ(cfg.caption, CAPTION_OFF);
    EXPECT_EQ(cfg.clock, CLOCK_OFF);
    EXPECT_STREQ(cfg.night, "");
}

// A NIGHT value that is no window of the day is refused wherever it comes from: the file
// keeps its default ("", never dark), a command line the window set before, and neither
// is saved as typed.
TEST_F(SettingsFile, NightWindowsOutsideTheDayAreRefused) {
    struct Case {
        const char* value;
        bool taken;
    };
    // Hours may have one digit but minutes need two, the day ends at 23:59, and nothing may follow
    // the window, not even a blank. The empty text is a taken value: it means no window.
    const Case cases[] = {
        {"22:00-06:00", true},  {"0:00-23:59", true},
        {"7:05-9:30", true},    {"", true},
        {"25:00-07:00", false}, {"23:00-24:00", false},
        {"23:60-07:00", false}, {"23:00-07:5", false},
        {"23:00", false},       {"123:00-07:00", false},
        {"-1:00-07:00", false}, {"23:00-07:00 ", false},
        {"ab:cd-07:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("NIGHT=") + c.value);
        const std::string line = std::string("NIGHT=") + c.value;
        // A load starts from the defaults, so a refused value leaves "" here. An accepted empty
        // value gives no line in the save either, which is why the next check also looks at the
        // first character.
        ASSERT_EQ(load(line + "\n"), 0);
        EXPECT_STREQ(cfg.night, c.taken ? c.value : "");
        EXPECT_EQ(line_of(saved(), "NIGHT"), c.taken && c.value[0] ? line : "");

        ASSERT_EQ(load("NIGHT=21:30-05:45\n"), 0);
        // This changes the record in place, so a refused value leaves 21:30-05:45 standing and the
        // save still writes it. The result is true for refused values as well: it does not tell a
        // caller whether the value was taken.
        EXPECT_TRUE(settings_apply_display_key(line));
        EXPECT_STREQ(cfg.night, c.taken ? c.value : "21:30-05:45");
        EXPECT_EQ(line_of(saved(), "NIGHT"),
                  c.taken ? (c.value[0] ? line : "") : "NIGHT=21:30-05:45");
    }
}

TEST_F(SettingsFile, ReloadStartsFromTheDefaults) {
    ASSERT_EQ(load("PAUSE=12\n"), 0);
    // No key of the file sets essid, so it is filled by hand. The next load must clear it, which
    // shows that the whole record is reset and not just the fields that have keys.
    strcpy(cfg.essid, "home-net");
    ASSERT_EQ(load("VOLUME=10\n"), 0);
    EXPECT_EQ(cfg.default_item.pause, 5);
    EXPECT_STREQ(cfg.essid, "");
}

TEST_F(SettingsFile, SettingsStatFollowsLoadAndSave) {
    ASSERT_EQ(load("PAUSE=1\n"), 0);
    platform::FileStat st;
    ASSERT_EQ(platform::file_stat(SETTINGS_PATH, &st), 0);
    {
        // The lock is held for this block only. The save below renews settings_stat, and a
        // std::mutex must not be locked again by the thread that holds it.
        std::lock_guard<std::mutex> lock(frame::shared_state->path_lock);
        EXPECT_EQ(frame::shared_state->settings_stat.mtime_ns, st.mtime_ns);
        EXPECT_EQ(frame::shared_state->settings_stat.size, st.size);
    }
    ASSERT_EQ(settings_save(), 0);
    ASSERT_EQ(platform::file_stat(SETTINGS_PATH, &st), 0);
    std::lock_guard<std::mutex> lock(frame::shared_state->path_lock);
    EXPECT_EQ(frame::shared_state->settings_stat.mtime_ns, st.mtime_ns);
    // The saved file holds PAUSE=1 where DEFAULT_FILE has PAUSE=5. Both are one digit, so the
    // sizes are equal; a two-digit pause here would break the comparison.
    EXPECT_EQ(frame::shared_state->settings_stat.size, static_cast<int64_t>(DEFAULT_FILE.size()));
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileWhole) {
    write(SETTINGS_PATH, "PAUSE=1\n");
    ASSERT_EQ(settings_load(), 0);
    // The file beside it cannot be made: the old one must stay as it was.
    ASSERT_EQ(platform::file_mkdir(std::string(SETTINGS_PATH) + ".new"), 0);
    // A directory of that name can't be opened as a file for writing, so the save fails before it
    // touches the old file. A save that had got through would have written the other keys beside
    // PAUSE.
    EXPECT_EQ(settings_save(), -1);
    EXPECT_EQ(read(SETTINGS_PATH), "PAUSE=1\n");
}

TEST_F(SettingsFile, AValueHoldingALineEndIsNeverWritten) {
    // Whoever set it (a folder's name chosen as the show, a text key): a line end in a
    // value would give the file keys of its own.
    struct Case {
        const char* what;
        char* field;
        size_t size;
        const char* value;
    };
    // The rows point into the global record, which stays where it is, so the pointers hold through
    // the loads in the loop. CR and Ctrl-Z are listed with LF because the reader ends a line at
    // each of them.
    const Case cases[] = {
        {"SLIDESHOW with LF", cfg.default_item.name, sizeof cfg.default_item.name,
         "/orvela/inj\nNIGHT=00:00-23:59\nCAPTION=both/autoscript.txt"},
        {"SLIDESHOW with CR", cfg.default_item.name, sizeof cfg.default_item.name,
         "/orvela/inj\rNIGHT=00:00-23:59/autoscript.txt"},
        {"SLIDESHOW with Ctrl-Z", cfg.default_item.name, sizeof cfg.default_item.name,
         "/orvela/inj\x1aNIGHT=00:00-23:59"},
        {"HOMEPAGE with LF", cfg.homepage, sizeof cfg.homepage, "http://a/\nNIGHT=00:00-23:59"},
        {"SMBROOT with CR LF", cfg.smbroot, sizeof cfg.smbroot, "photos\r\nPAUSE=77"},
        {"NIGHT with LF", cfg.night, sizeof cfg.night, "23:00\nPAUSE=7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(SETTINGS_PATH, "PAUSE=1\n");
        // Also wipes the value the row before left in its field; without it, a later row could
        // fail because of the earlier one's text.
        ASSERT_EQ(settings_load(), 0);
        // Writes the field directly, past the checks a loaded key goes through, so that only the
        // writer is left to refuse it.
        ASSERT_EQ(text::buf_copy(c.field, c.size, c.value), 0);
        char out[8 * 1024];
        // The buffer is far larger than these values and the other keys need, so -1 comes from the
        // line end and not from a lack of room.
        EXPECT_EQ(settings_format(out, sizeof out), -1);
        EXPECT_EQ(settings_save(), -1);
        EXPECT_EQ(read(SETTINGS_PATH), "PAUSE=1\n");
    }
}

// A child process saves two different records in turn without pause and is killed at a random
// moment. Whatever the moment, the settings file must be exactly one of the two complete texts.
TEST_F(SettingsFile, KilledSavesNeverLeaveAnEmptyOrPartialFile) {
    settings_defaults();
    text::strlist_clear(cfg.smbroot, 1);
    ASSERT_EQ(settings_save(), 0);
    const std::string short_file = read(SETTINGS_PATH);
    // 500 characters make the two files clearly different in length, so a mixture or a cut file
    // equals neither.
    std::string long_root(500, 'r');
    strcpy(cfg.smbroot, long_root.c_str());
    ASSERT_EQ(settings_save(), 0);
    const std::string long_file = read(SETTINGS_PATH);

    std::mt19937 rng(20240611);
    int mid_save = 0;
    const int rounds = 500;
    for (int i = 0; i < rounds; ++i) {
        // The child works on its own copy of the record, so its changes don't reach the parent. It
        // never leaves the loop below, which keeps it from running the rest of the test or the
        // fixture's cleanup.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (bool big = false;; big = !big) {
                // Switches between the two records with one byte: '\0' makes the text empty, and
                // 'r' brings back all 500 characters, because the other 499 were never touched.
                cfg.smbroot[0] = big ? 'r' : '\0';
                settings_save();
            }
        }
        // Waits between 0 and 4 ms, so that over the 500 rounds the kill falls on different steps
        // of a save. The generator has a fixed seed, but the timing of the processes still varies.
        usleep(std::uniform_int_distribution<int>(0, 4000)(rng));
        kill(pid, SIGKILL);
        int status;
        // Has to come before the read: only when the child has been reaped is it certain that
        // nothing writes to the file any more.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string now = read(SETTINGS_PATH);
        ASSERT_TRUE(now == short_file || now == long_file)
            << "round " << i << ": " << now.size() << " bytes";
        // The save writes to this name first, so finding it means that a save was stopped before
        // the new file took the old one's place. It may be left from an earlier round; the test
        // needs only one such case.
        if (exists(std::string(SETTINGS_PATH) + ".new")) ++mid_save;
    }
    // Evidence that the kills landed inside saves, not only between them.
    EXPECT_GT(mid_save, 0);
}

// ---- this run's defaults ----

TEST_F(SettingsFile, SetdefaultOverridesAreNeverSavedAndDroppedByLoad) {
    ASSERT_EQ(load("PAUSE=4\n"), 0);
    // Starts with each field marked as not set, so only the two assigned below override anything.
    // A zero-filled item would not do, since 0 is a real value for fields such as transition.
    slideshow::SlideItem item = slideshow::item_not_set();
    item.pause = 10;
    item.zoom = 1;
    settings_apply_setdefault(item);
    slideshow::SlideItem d = settings_play_defaults();
    EXPECT_EQ(d.pause, 10);
    EXPECT_EQ(d.zoom, 1);
    EXPECT_EQ(d.blocksize, 64); // not overridden
    // The save writes the file's own value 4 while the show plays with 10: the overrides are kept
    // apart from the record and joined to it only when the play defaults are asked for.
    EXPECT_EQ(line_of(saved(), "PAUSE"), "PAUSE=4");
    EXPECT_EQ(settings_play_defaults().pause, 10); // a save does not drop them
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(settings_play_defaults().pause, 4);
    EXPECT_EQ(settings_play_defaults().zoom, 0);
}

// ---- the KEY=value reader ----

TEST_F(SettingsFile, ReadLinesKeepsNonCommentLinesVerbatim) {
    // Ctrl-Z ends a line like CR and LF, so the second part becomes C=3. Leading blanks are
    // dropped but a leading tab is kept. The explicit length 5 keeps the NUL inside the string;
    // the reader's line stops there and the E is lost.
    write("/orvela/update.ini",
          "  A=1\r\n\r\n#c\n;c\n\tB=%d 2\x1A C=3\n" + std::string("D=4\0E", 5) + "\nF=6");
    char list[8 * 1024];
    ASSERT_EQ(settings_read_lines("/orvela/update.ini", list, sizeof list), 0);
    EXPECT_EQ(text::strlist_count(list), 5);
    EXPECT_STREQ(text::strlist_get(0, list), "A=1");
    EXPECT_STREQ(text::strlist_get(1, list), "\tB=%d 2");
    EXPECT_STREQ(text::strlist_get(2, list), "C=3");
    EXPECT_STREQ(text::strlist_get(3, list), "D=4");
    EXPECT_STREQ(text::strlist_get(4, list), "F=6");
    // The list still holds five lines from the call before, so the count of 0 shows that a failed
    // read empties it.
    EXPECT_EQ(settings_read_lines("/orvela/missing.ini", list, sizeof list), -1);
    EXPECT_EQ(text::strlist_count(list), 0);
}

TEST_F(SettingsFile, ReadLinesLeavesOutWhatDoesNotFit) {
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += "KEY" + std::to_string(i) + "=" + std::string(990, 'v') + "\n";
    body += "LAST=1\n";
    write("/orvela/big.ini", body);
    // The 16 bytes after the 8 KiB that the reader is told about are filled with 'G'; the last
    // loop finds them unchanged unless the reader wrote past its limit.
    char mem[8 * 1024 + 16];
    memset(mem, 'G', sizeof mem);
    ASSERT_EQ(settings_read_lines("/orvela/big.ini", mem, 8 * 1024), 0);
    int n = text::strlist_count(mem);
    // "KEY0=" and 990 characters with the terminator take 996 bytes. Eight of them fill 7968 of
    // 8192 and leave 224, too few for another long line but enough for LAST=1: a line that doesn't
    // fit is passed over and reading goes on.
    EXPECT_EQ(n, 9); // 8 lines of 996 bytes, then only LAST=1 still fits
    EXPECT_STREQ(text::strlist_get(n - 1, mem), "LAST=1");
    for (size_t i = 8 * 1024; i < sizeof mem; ++i) ASSERT_EQ(mem[i], 'G');
}

TEST(KeyValue, MatchesNumbersAndTexts) {
    // The "=" must follow the key at once and the key must start the line. Leading blanks are the
    // line reader's task, so " DNS1=4" doesn't match here.
    EXPECT_TRUE(key_matches("DNS1=4", "DNS1"));
    EXPECT_FALSE(key_matches("DNS10=4", "DNS1"));
    EXPECT_FALSE(key_matches("DNS1", "DNS1"));
    EXPECT_FALSE(key_matches(" DNS1=4", "DNS1"));
    struct Case {
        const char* line;
        int32_t number;
        const char* text;
    };
    // A line without "=" gives -1, but an empty value gives 0. 08 is read as octal and stops at
    // the 8, which leaves 0; 4294967296 sticks at the largest 32-bit number instead of wrapping to
    // 0. The text is all that follows the first "=", with its blanks and any further "=".
    const Case cases[] = {
        {"K=42", 42, "42"},
        {"K=0x1f", 31, "0x1f"},
        {"K=0X1F", 31, "0X1F"},
        {"K=017", 15, "017"},
        {"K=08", 0, "08"},
        {"K=-0x10", -16, "-0x10"},
        {"K= +12z", 12, " +12z"},
        {"K=\t\v\f 7", 7, "\t\v\f 7"}, // a file edited by hand may hold any blanks
        {"K=", 0, ""},
        {"K", -1, ""},
        {"K=a=b", 0, "a=b"},
        {"K==3", 0, "=3"},
        {"K=4294967296", 2147483647, "4294967296"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_number(c.line), c.number) << c.line;
        EXPECT_EQ(value_text(c.line), c.text) << c.line;
    }
}

// ---- the broker's password ----

// The broker's password comes from the web pages and from the share's drop file. One that
// is not taken must leave the stored one as it was: stored and then not read back, the
// frame would log in to the broker without any.
TEST_F(SettingsFile, BrokerPasswordIsStoredWholeOrRefusedKeepingTheOldOne) {
    // One byte less than the buffer, which also has to hold the terminator.
    const std::string longest(MQTT_PASSWORD_SIZE - 1, 'p');
    struct Case {
        const char* what;
        std::string word;
        bool taken;
    };
    const Case cases[] = {
        {"the longest", longest, true},
        {"one byte longer", longest + "p", false},
        {"far longer", std::string(400, 'p'), false},
        {"with a blank", "two words", false},
        {"with a tab", "two\twords", false},
        {"with a control byte", "pass\x01", false},
        {"with DEL", "pass\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stores a known password before each row, so that a refused one can be told from the
        // value an earlier row left.
        ASSERT_EQ(mqtt_secret_set("Old-pass1"), 0);
        EXPECT_EQ(mqtt_secret_set(c.word), c.taken ? 0 : -1);
        char got[MQTT_PASSWORD_SIZE];
        ASSERT_EQ(mqtt_secret_get(got, sizeof got), 0);
        EXPECT_EQ(std::string(got), c.taken ? c.word : "Old-pass1");
    }
    // An empty one removes it.
    EXPECT_EQ(mqtt_secret_set(""), 0);
    // Starts with a text in the buffer, so the empty result must have been written by the call.
    // Having no password stored is a success, not an error.
    char got[MQTT_PASSWORD_SIZE] = "x";
    ASSERT_EQ(mqtt_secret_get(got, sizeof got), 0);
    EXPECT_STREQ(got, "");
}

// ---- the lockout verifier ----

TEST_F(SettingsFile, LockoutStoresAVerifierAndChecksIt) {
    settings_defaults();
    EXPECT_TRUE(lockout_check("anything")); // no lockout set
    ASSERT_EQ(lockout_set("s3cret pass"), 0);
    std::string stored = cfg.lockout;
    // These are the crypt prefixes for yescrypt and SHA-512; either one is accepted.
    EXPECT_TRUE(stored.rfind("$y$", 0) == 0 || stored.rfind("$6$", 0) == 0) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_TRUE(lockout_is_verifier(cfg.lockout));
    EXPECT_TRUE(lockout_check("s3cret pass"));
    EXPECT_FALSE(lockout_check("s3cret pas"));
    EXPECT_FALSE(lockout_check(""));
    // 13 bytes: the right password, a NUL and an x. Hashing works on C strings and would see only
    // the first 11, so a check that ignored the length would let this pass.
    EXPECT_FALSE(lockout_check(std::string_view("s3cret pass\0x", 13)));
    // Salted: the same password gives another verifier.
    ASSERT_EQ(lockout_set("s3cret pass"), 0);
    EXPECT_NE(std::string(cfg.lockout), stored);
    // The verifier survives a save and a load.
    ASSERT_EQ(settings_save(), 0);
    ASSERT_EQ(settings_load(), 0);
    EXPECT_TRUE(lockout_check("s3cret pass"));
    ASSERT_EQ(lockout_set(""), 0);
    EXPECT_STREQ(cfg.lockout, "");
    EXPECT_TRUE(lockout_check("whatever"));
}

TEST_F(SettingsFile, ClearTextLockoutOfAnEarlierVersionIsReplacedAtTheNextSave) {
    // Loading keeps the clear text as it is, and the check compares against it directly. Only the
    // save turns it into a verifier, so the password works before and after the change, and the
    // file no longer holds it.
    ASSERT_EQ(load("LOCKOUT=letmein\n"), 0);
    EXPECT_STREQ(cfg.lockout, "letmein");
    EXPECT_TRUE(lockout_check("letmein"));
    EXPECT_FALSE(lockout_check("letmeout"));
    EXPECT_FALSE(lockout_check("letmei"));
    std::string file = saved();
    EXPECT_EQ(file.find("letmein"), std::string::npos);
    ASSERT_EQ(settings_load(), 0);
    EXPECT_TRUE(lockout_is_verifier(cfg.lockout));
    EXPECT_TRUE(lockout_check("letmein"));
    EXPECT_FALSE(lockout_check("letmeout"));
    // Text that merely looks like a scheme is still clear text.
    for (const char* look_alike :
         {"$y$", "$6$salt$short", "$y$j9T$salt$hash with blanks in it .........."}) {
        ASSERT_EQ(load(std::string("LOCKOUT=") + look_alike + "\n"), 0);
        // Each text begins like a verifier but lacks its full form. Taken for one, it could match
        // no password and the owner would be locked out; as clear text it is itself the password.
        EXPECT_FALSE(lockout_is_verifier(cfg.lockout)) << look_alike;
        EXPECT_TRUE(lockout_check(look_alike)) << look_alike;
    }
}

// ---- several night windows, the dim night and the motion sensor ----

TEST(NightSpec, WindowsWithWeekdaysAndModesAndMalformedOnesRefused) {
    // One bit for each weekday with Sunday lowest: Monday to Friday is 2 + 4 + 8 + 16 + 32 = 62,
    // and all seven make 127, the 0x7F used in the rows below.
    constexpr uint8_t SUN = 1, MON = 2, TUE = 4, WED = 8, THU = 16, FRI = 32, SAT = 64;
    constexpr uint8_t WORKDAYS = MON | TUE | WED | THU | FRI;
    // Times are minutes since midnight, so 06:30 is 390. An end below the start, as in 23:00-07:00
    // (1380 to 420), is a window that runs past midnight.
    struct Span {
        int start, end;
        uint8_t days, dim;
    };
    struct Case {
        const char* text;
        std::vector<Span> spans; // empty: refused
    };
    // Days come first, then the times, then the mode. A comma parts both days and windows, so
    // "Sat,Sun 00:30-08:00" is still one window. Names match in either case, and a range may wrap
    // round the week: fri-MON is 32 + 64 + 1 + 2 = 99. Eight windows are taken and a ninth refuses
    // the whole text.
    const Case cases[] = {
        {"23:00-07:00", {{23 * 60, 7 * 60, NIGHT_EVERY_DAY, 0}}},
        {"Mon-Fri 23:00-06:30, Sat,Sun 00:30-08:00",
         {{23 * 60, 6 * 60 + 30, WORKDAYS, 0}, {30, 8 * 60, SAT | SUN, 0}}},
        {"23:00-07:00 dim", {{23 * 60, 7 * 60, NIGHT_EVERY_DAY, 1}}},
        {"22:00-23:00 dim, 23:00-06:00 off",
         {{22 * 60, 23 * 60, NIGHT_EVERY_DAY, 1}, {23 * 60, 6 * 60, NIGHT_EVERY_DAY, 0}}},
        {"fri-MON 1:00-2:00", {{60, 120, FRI | SAT | SUN | MON, 0}}},
        {"Wed Thu 12:00-13:00", {{12 * 60, 13 * 60, WED | THU, 0}}},
        {"Sun-Sat 5:00-6:00", {{300, 360, NIGHT_EVERY_DAY, 0}}},
        {"Tue 9:00-9:00", {{540, 540, TUE, 0}}}, // never dark, as a daily one
        {"1:00-2:00,3:00-4:00,5:00-6:00,7:00-8:00,9:00-10:00,11:00-12:00,13:00-14:00,"
         "15:00-16:00",
         {{60, 120, 0x7F, 0},
          {180, 240, 0x7F, 0},
          {300, 360, 0x7F, 0},
          {420, 480, 0x7F, 0},
          {540, 600, 0x7F, 0},
          {660, 720, 0x7F, 0},
          {780, 840, 0x7F, 0},
          {900, 960, 0x7F, 0}}},
        // Refused: the reader then keeps the value it had.
        {"1:00-2:00,3:00-4:00,5:00-6:00,7:00-8:00,9:00-10:00,11:00-12:00,13:00-14:00,"
         "15:00-16:00,17:00-18:00",
         {}},
        {"", {}},
        {"Mon-Fri", {}},
        {"23:00-06:30 Sat", {}},
        {"dim 23:00-06:30", {}},
        {"Mon dim 23:00-06:30", {}},
        {"23:00-06:30 dim dim", {}},
        {"23:00-06:30 bright", {}},
        {"Mon-Fry 23:00-06:30", {}},
        {"Monday 23:00-06:30", {}},
        {"Mon--Fri 23:00-06:30", {}},
        {"Mon-Fri 25:00-06:30", {}},
        {" 23:00-07:00", {}},
        {"23:00-07:00 ", {}},
        {"23:00-07:00,", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NightSpan out[NIGHT_SPANS_MAX];
        const int n = night_spec_parse(c.text, out, NIGHT_SPANS_MAX);
        // One bad window refuses the whole value with -1, even when those before it were right.
        // Refused rows have no spans, so the loop below doesn't run for them.
        ASSERT_EQ(n, c.spans.empty() ? -1 : static_cast<int>(c.spans.size()));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].start, c.spans[i].start) << i;
            EXPECT_EQ(out[i].end, c.spans[i].end) << i;
            EXPECT_EQ(out[i].days, c.spans[i].days) << i;
            EXPECT_EQ(out[i].dim, c.spans[i].dim) << i;
        }
    }
    // The value of a line without "=" is empty with no bytes behind it: refused as "" is.
    NightSpan out[NIGHT_SPANS_MAX];
    EXPECT_EQ(night_spec_parse(value_text("NIGHT"), out, NIGHT_SPANS_MAX), -1);
}

TEST_F(SettingsFile, NightMotionKeysReadWriteAndKeepTheOldValueWhenRefused) {
    struct Case {
        const char* lines;
        std::string extra; // what the save writes after the other keys
    };
    // NIGHTWAKE holds a number and a flag in one line: "5,motion" is written although 5 is the
    // default, and "2 motion" comes back with a comma. An unknown word such as "motions" is
    // dropped while its number is kept.
    const Case cases[] = {
        {"NIGHTDIM=30\nMOTIONOFF=0\nMOTIONGPIO=\nNIGHTWAKE=5\n", ""},
        {"NIGHT=Mon-Fri 23:00-06:30, Sat,Sun 00:30-08:00 dim\n",
         "NIGHT=Mon-Fri 23:00-06:30, Sat,Sun 00:30-08:00 dim\n"},
        {"NIGHTWAKE=5,motion\n", "NIGHTWAKE=5,motion\n"},
        {"NIGHTWAKE=2 motion\n", "NIGHTWAKE=2,motion\n"},
        {"NIGHTWAKE=2,motions\n", "NIGHTWAKE=2\n"},
        {"NIGHTDIM=10\n", "NIGHTDIM=10\n"},
        {"MOTIONOFF=15\n", "MOTIONOFF=15\n"},
        {"MOTIONGPIO=gpiochip0:17\n", "MOTIONGPIO=gpiochip0:17\n"},
        // In the writer's order after the described keys.
        {"MOTIONGPIO=gpiochip1:4\nMOTIONOFF=3\nNIGHTDIM=50\nNIGHTWAKE=1,motion\nNIGHT=1:00-2:00\n",
         "NIGHT=1:00-2:00\nNIGHTWAKE=1,motion\nNIGHTDIM=50\nMOTIONOFF=3\nMOTIONGPIO=gpiochip1:4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_EQ(load(c.lines), 0);
        const std::string file = saved();
        EXPECT_EQ(file, DEFAULT_FILE + c.extra);
        ASSERT_EQ(settings_load(), 0);
        EXPECT_EQ(saved(), file);
    }
    ASSERT_EQ(load("NIGHTWAKE=7,motion\nMOTIONOFF=12\nNIGHTDIM=40\n"), 0);
    EXPECT_EQ(cfg.night_wake, 7);
    EXPECT_EQ(cfg.night_wake_motion, 1);
    EXPECT_EQ(cfg.motion_off, 12);
    EXPECT_EQ(cfg.night_dim, 40);
    // The command file takes them too; a malformed NIGHT keeps the windows set before, and
    // one longer than the field is refused, never cut into other windows.
    ASSERT_EQ(load("NIGHT=Sat,Sun 1:00-9:00\n"), 0);
    // A weekday after the times makes the value malformed. The call still returns true, so only
    // the unchanged field shows the refusal.
    EXPECT_TRUE(settings_apply_display_key("NIGHT=Sat,Sun 1:00-9:00 Mon"));
    EXPECT_STREQ(cfg.night, "Sat,Sun 1:00-9:00");
    // Five windows, fewer than the most, in more bytes than the field holds.
    std::string longest = "NIGHT=Mon,Tue,Wed,Thu,Fri 01:00-02:00";
    // Each further window adds 33 characters, which gives 31 + 4 * 33 = 163 for the value.
    for (int i = 0; i < 4; ++i) longest += ", Mon,Tue,Wed,Thu,Fri 01:00-02:00";
    // The 6 stands for "NIGHT=", so it is the value alone that is longer than the field. If the
    // field grows, this check fails first and shows that the text must be made longer.
    ASSERT_GT(longest.size(), sizeof cfg.night + 6);
    NightSpan spans[NIGHT_SPANS_MAX];
    // The parser takes all five windows, so the refusal that follows can only come from the
    // length.
    ASSERT_EQ(night_spec_parse(value_text(longest), spans, NIGHT_SPANS_MAX), 5);
    EXPECT_TRUE(settings_apply_display_key(longest));
    EXPECT_STREQ(cfg.night, "Sat,Sun 1:00-9:00");
    EXPECT_TRUE(settings_apply_display_key("MOTIONOFF=4"));
    EXPECT_EQ(cfg.motion_off, 4);
    EXPECT_TRUE(settings_apply_display_key("NIGHTWAKE=3,motion"));
    EXPECT_EQ(cfg.night_wake_motion, 1);
}

} // namespace
