// The remote command file: what each key changes, what is saved, the lock test, and the
// files that must be refused or survive.
#include "boot/command_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "display/screen.h"
#include "frame/hooks.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "platform/mixer.h"
#include "settings/settings.h"
#include "slideshow/play_kit.h"
#include "slideshow/player.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include "text/buffer.h"
#include "widgets/box.h"

namespace {

using namespace boot;
using namespace settings;
Settings& cfg = settings::settings;
constexpr const char* CMD = "/orvela/update.ini";

class CommandFile : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        settings_defaults();
        platform::mixer_backend(1);
        platform::file_mkdirs("/sim");
        write("/sim/mixer", "23130\n");
        command_file_wait(0);
        frame::shared_state->restart_requested = 0;
        frame::resume_clear();
        seed();
        display::the_screen.display_on = 1;
    }
    void TearDown() override {
        command_file_wait(-1);
        platform::mixer_backend(-1);
        frame::shared_state->restart_requested = 0;
        frame::resume_clear();
        settings_defaults();
        TempRoot::TearDown();
    }
    // One show stopped at item 7.
    static void seed() { frame::resume_table.resume_positions[frame::resume_slot(0x1234)] = 7; }
    static bool ids_cleared() {
        bool position_kept = false;
        for (int i = 0; i < frame::RESUME_SLOTS; ++i) {
            if (frame::resume_table.resume_ids[i]) return false;
            position_kept |= frame::resume_table.resume_positions[i] == 7;
        }
        return position_kept;
    }
};

TEST_F(CommandFile, ANewSlideshowIsSavedAndRestartsTheShow) {
    for (const char* value : {"shows/garden.txt", "/shows/garden.txt"}) {
        SCOPED_TRACE(value);
        settings_defaults();
        write(CMD, std::string("SLIDESHOW=") + value + "\r\n");
        seed();
        EXPECT_EQ(remote_commands(), -1);
        EXPECT_STREQ(cfg.default_item.name, "/orvela/shows/garden.txt");
        EXPECT_TRUE(frame::shared_state->restart_requested);
        EXPECT_NE(read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/shows/garden.txt\n"),
                  std::string::npos);
        EXPECT_FALSE(exists(CMD));
        EXPECT_TRUE(ids_cleared());
        frame::shared_state->restart_requested = 0;
    }
}

TEST_F(CommandFile, SlideshowValuesStayInsideTheDataDirectory) {
    struct Case {
        const char* value;
        const char* result; // nullptr: refused
    };
    const Case cases[] = {
        {"shows/garden.txt", "/orvela/shows/garden.txt"},
        {"///shows/garden.txt", "/orvela/shows/garden.txt"},
        {"/orvela/x.txt", "/orvela/orvela/x.txt"},
        {"shows/./a/../b.txt", "/orvela/shows/b.txt"},
        {"http://host/s.txt", "http://host/s.txt"},
        {"ftp://host/../s.txt", "ftp://host/../s.txt"},
        {"https://host/s.txt", "https://host/s.txt"},
        {"HTTP://host/s.txt", "HTTP://host/s.txt"},
        {"Ftp://host/s.txt", "Ftp://host/s.txt"},
        {"gopher://host/s.txt", "/orvela/gopher:/host/s.txt"}, // a name, as any other
        {"../etc/passwd", nullptr},
        {"shows/../../etc/shadow", nullptr},
        {"..", nullptr},
        {"/../tmp/x.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char out[2100];
        const int rc = command_slideshow(c.value, out, sizeof out);
        if (c.result) {
            ASSERT_EQ(rc, 0);
            EXPECT_STREQ(out, c.result);
        } else {
            EXPECT_EQ(rc, -1);
        }
    }
    // Refused in the file: nothing saved, no restart, the file still used up.
    write(CMD, "SLIDESHOW=../../etc/passwd\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_STREQ(cfg.default_item.name, "/orvela/script.txt");
    EXPECT_FALSE(exists("/orvela/ovos.ini"));
    EXPECT_FALSE(frame::shared_state->restart_requested);
    EXPECT_FALSE(exists(CMD));
    // Too long to be a setting: refused, never cut.
    write(CMD, "SLIDESHOW=" + std::string(3000, 'a') + "\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_STREQ(cfg.default_item.name, "/orvela/script.txt");
}

TEST_F(CommandFile, KeysApplyInFileOrderAndOnlySomeAreSaved) {
    write(CMD, "# from the PC\n"
               "PAUSETIME=12\n"
               "VOLUME=150\n"
               "HOMEPAGE=http://example.org/\n"
               "pausetime=99\n"
               "LOGLEVEL = 3\n"
               "LOGLEVEL=0x2\n"
               "UNKNOWN=1\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_FALSE(frame::shared_state->restart_requested);
    EXPECT_EQ(cfg.default_item.pause, 12);
    EXPECT_EQ(cfg.loglevel, 2);
    EXPECT_EQ(cfg.volume, 100);
    EXPECT_EQ(read("/sim/mixer"), "25700\n"); // 100 + 256 * 100
    EXPECT_STREQ(cfg.homepage, "http://example.org/");
    const std::string saved = read("/orvela/ovos.ini");
    EXPECT_NE(saved.find("PAUSE=12\n"), std::string::npos);
    EXPECT_NE(saved.find("LOGLEVEL=2\n"), std::string::npos);
    EXPECT_TRUE(ids_cleared());

    // Only running state: nothing is written.
    platform::file_unlink("/orvela/ovos.ini");
    write(CMD, "VOLUME=-5\nVOLUME=30\nBACKLIGHT=0\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_EQ(cfg.volume, 30);
    EXPECT_EQ(read("/sim/mixer"), "7710\n");
    EXPECT_EQ(display::the_screen.display_on, 0);
    EXPECT_FALSE(exists("/orvela/ovos.ini"));
    write(CMD, "VOLUME=-5\nBACKLIGHT=7\n");
    remote_commands();
    EXPECT_EQ(cfg.volume, 0);
    EXPECT_EQ(display::the_screen.display_on, 1);
    // No mixer: the setting changes all the same.
    platform::file_unlink("/sim/mixer");
    write(CMD, "VOLUME=55\n");
    remote_commands();
    EXPECT_EQ(cfg.volume, 55);
}

TEST_F(CommandFile, CaptionClockAndNightKeysAreAppliedAndSaved) {
    write(CMD, "CAPTION=both\nCAPTIONPOS=top\nCLOCK=bottomleft\nNIGHT=23:00-07:00\n"
               "NIGHTWAKE=7\nCLOCK=topright\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_FALSE(frame::shared_state->restart_requested); // the show goes on
    EXPECT_EQ(cfg.caption, settings::CAPTION_BOTH);
    EXPECT_EQ(cfg.caption_place, settings::CAPTION_TOP);
    EXPECT_EQ(cfg.clock, settings::CLOCK_TOP_RIGHT); // the later line wins
    EXPECT_STREQ(cfg.night, "23:00-07:00");
    EXPECT_EQ(cfg.night_wake, 7);
    EXPECT_TRUE(read("/orvela/ovos.ini")
                    .ends_with("CAPTION=both\nCAPTIONPOS=top\nCLOCK=topright\n"
                               "NIGHT=23:00-07:00\nNIGHTWAKE=7\n"));
    // Back to the defaults: the file is the plain one again.
    write(CMD, "CAPTION=off\nCAPTIONPOS=bottom\nCLOCK=off\nNIGHT=\nNIGHTWAKE=5\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_TRUE(read("/orvela/ovos.ini").ends_with("WEBADMIN=0\n"));
}

TEST_F(CommandFile, WebAdminIsSavedWithoutStoppingTheShow) {
    for (const auto& [line, want] : {std::pair{"WEBADMIN=1\n", 1}, std::pair{"WEBADMIN=0\n", 0}}) {
        write(CMD, line);
        EXPECT_EQ(remote_commands(), 0);
        EXPECT_FALSE(frame::shared_state->restart_requested);
        EXPECT_EQ(cfg.webadmin, want);
        EXPECT_NE(read("/orvela/ovos.ini").find(line), std::string::npos);
    }
}

TEST_F(CommandFile, ALockedFileWaitsAndOddFilesAreHandled) {
    write(CMD, "PAUSETIME=12\n");
    {
        const int fd = open(host(CMD).c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        EXPECT_EQ(remote_commands(), 0);
        EXPECT_TRUE(exists(CMD));
        EXPECT_EQ(cfg.default_item.pause, 5);
        close(fd);
    }
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_EQ(cfg.default_item.pause, 12);

    // Comments only: used up, and every show starts afresh.
    seed();
    write(CMD, "# nothing\n; nothing\n\n");
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_FALSE(exists(CMD));
    EXPECT_TRUE(ids_cleared());

    // Garbage: no crash, used up.
    std::string garbage;
    for (int i = 0; i < 9000; ++i) garbage += static_cast<char>((i * 37) % 256);
    write(CMD, garbage);
    remote_commands();
    EXPECT_FALSE(exists(CMD));

    // A directory of that name is no command file and is left alone.
    ASSERT_EQ(platform::file_mkdir(CMD), 0);
    seed();
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_FALSE(ids_cleared());
    platform::file_rmdir(CMD);

    // A FIFO would hold the player in open: refused at once.
    ASSERT_EQ(mkfifo(host(CMD).c_str(), 0644), 0);
    EXPECT_EQ(remote_commands(), 0);
    platform::file_unlink(CMD);

    // Gone between the first look and the read: nothing applied. The first call only
    // sees the file (its writer gets the wait), the file goes, then the wait is over.
    command_file_wait(60 * 60 * 1000);
    write(CMD, "PAUSETIME=40\n");
    EXPECT_EQ(remote_commands(), 0);
    platform::file_unlink(CMD);
    command_file_wait(0);
    EXPECT_EQ(remote_commands(), 0);
    EXPECT_EQ(cfg.default_item.pause, 12);
    EXPECT_FALSE(ids_cleared());
}

// Nothing plays while the media-error menu waits for a key: that menu looks at the
// command file itself, and one that picks another show closes it. Any other menu is in
// the owner's hands: the file waits for the show, and the menu stays until a key.
TEST_F(CommandFile, OnlyAMenuAskedToActsOnTheCommandFile) {
    write("/orvela/shows/garden.txt", "a.jpg\n");
    frame::hooks.remote_commands = remote_commands;
    static std::atomic<int> polls;
    frame::hooks.main_poll = [] {
        ++polls;
        return 0;
    };
    struct Case {
        int flags;
        bool acts;
    };
    for (const Case c : {Case{widgets::MENU_STOP_ON_DISC | widgets::MENU_COMMANDS, true},
                         Case{widgets::MENU_COMMANDS, true},
                         Case{widgets::MENU_STOP_ON_DISC, false}, Case{0, false}}) {
        SCOPED_TRACE(c.flags);
        settings_defaults();
        frame::shared_state->restart_requested = 0;
        int choice = 5;
        {
            widgetkit::WidgetScreen ws(640, 480, 32);
            ws.run([&] {
                choice = widgets::menu_run(ws.screen(), "Menu", "One\0Two\0", nullptr, c.flags);
            });
            write(CMD, "PAUSETIME=9\nSLIDESHOW=shows/garden.txt\n");
            if (!c.acts) {
                // The menu has looked for its flags many times since the file came.
                const int from = polls;
                while (polls < from + 20 && exists(CMD)) std::this_thread::yield();
                ws.press("d");
                ws.press("s");
            }
            ws.join();
        }
        if (c.acts) {
            EXPECT_EQ(choice, -1); // closed by the restart flag, without a key
            EXPECT_EQ(cfg.default_item.pause, 9);
            EXPECT_STREQ(cfg.default_item.name, "/orvela/shows/garden.txt");
            EXPECT_FALSE(exists(CMD));
        } else {
            EXPECT_EQ(choice, 1); // still in use: down, select
            EXPECT_EQ(cfg.default_item.pause, 5);
            EXPECT_STREQ(cfg.default_item.name, "/orvela/script.txt");
            EXPECT_FALSE(frame::shared_state->restart_requested);
            EXPECT_TRUE(exists(CMD));
            platform::file_unlink(CMD);
        }
    }
    frame::hooks.remote_commands = nullptr;
    frame::hooks.main_poll = nullptr;
}

// A picture held for an hour, by its own pause, by the default, or paused: the file is
// read within that hold once its wait is over, and the show stops for the new one.
class CommandFileInAHold : public playkit::PlayerRoot {
  protected:
    void SetUp() override {
        PlayerRoot::SetUp();
        picture("/orvela/a.jpg", playkit::RED);
        write("/orvela/shows/garden.txt", "a.jpg\n");
        frame::hooks.remote_commands = remote_commands;
        frame::shared_state->restart_requested = 0;
        command_file_wait(200); // the first look in the hold only sees it
    }
    void TearDown() override {
        frame::hooks.remote_commands = nullptr;
        command_file_wait(-1);
        slideshow::current_item = slideshow::SlideItem{}; // the status lines' item
        PlayerRoot::TearDown();
    }
};

TEST_F(CommandFileInAHold, IsReadWithinTheHoldHoweverLongItIs) {
    struct Case {
        const char* script;
        int32_t default_pause;
        uint8_t paused;
    };
    const Case cases[] = {
        {"a.jpg,pause=3600\n", 5, 0},
        {"a.jpg\n", 3600, 0},
        {"a.jpg,pause=1\n", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        platform::file_unlink(CMD); // what a failed case left
        settings::settings_defaults();
        settings::settings.playwaves = 0;
        settings::settings.default_item.pause = c.default_pause;
        text::buf_copy(settings::settings.default_item.name, "/orvela/show.txt");
        frame::shared_state->restart_requested = 0;
        slideshow::paused = c.paused;
        const uint32_t id = script("/orvela/show.txt", c.script);
        // Should the file never be read, select ends the hold once the test gave up.
        std::thread gives_up;
        std::atomic<bool> done{false};
        on_event = [&](slideshow::PlayerEvent e) {
            if (e != slideshow::PLAYER_WAIT || gives_up.joinable()) return;
            write(CMD, "SLIDESHOW=shows/garden.txt\n");
            gives_up = std::thread([&] {
                const auto end = playkit::Clock::now() + std::chrono::seconds(30);
                while (!done && playkit::Clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!done) input::key_push(input::KEY_SELECT);
            });
        };
        const int32_t r = slideshow::slideshow_play(id, 0);
        done = true;
        gives_up.join();
        on_event = nullptr;
        EXPECT_EQ(slideshow::play_status(r), slideshow::PLAY_RELOAD);
        EXPECT_STREQ(cfg.default_item.name, "/orvela/shows/garden.txt");
        EXPECT_FALSE(exists(CMD));
    }
}

} // namespace
