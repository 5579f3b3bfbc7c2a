#include "media/import.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "display/draw.h"
#include "display/font.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "media/storage.h"
#include "media_kit.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "support/box_text.h"
#include "support/widget_kit.h"
#include "text/buffer.h"

namespace {

using namespace media;
using frame::shared_state;
using widgetkit::WidgetScreen;

class ImportScreen : public mediakit::MediaRoot {
  protected:
    void SetUp() override {
        MediaRoot::SetUp();
        text::buf_copy(settings::settings.default_item.name, "/orvela/old/script.txt");
    }
    // The text lines of the box in colour, from the top of its text window.
    std::vector<std::string> lines(const WidgetScreen& ws, uint32_t colour) const {
        // Steps down the text window one font height at a time and stops when a whole line no
        // longer fits above clip_bottom. Text in other colours on the same row is not part of the
        // result.
        std::vector<std::string> out;
        const display::Screen* s = ws.screen();
        for (int y = top_; y + s->font_height <= s->clip_bottom; y += s->font_height)
            out.push_back(ws.text_at(s->clip_left, y, colour));
        return out;
    }
    // Looks for the text within a single row, so a sentence that wraps at the current width is not
    // found; boxtext is used for those.
    bool shows(const WidgetScreen& ws, uint32_t colour, const std::string& line) const {
        for (const std::string& l : lines(ws, colour))
            if (l.find(line) != std::string::npos) return true;
        return false;
    }
    void run_import(WidgetScreen& ws, int ask_name, int is_cdrom, const char* device) {
        // The lambda copies its arguments, the device pointer included, so the string behind that
        // pointer has to live until join(). The literals used here do.
        ws.run([=, this] { result_ = import_medium(ask_name, is_cdrom, device); });
        // Taken once the import has started, so that it is the top of the box's text window.
        top_ = ws.screen()->clip_top;
    }
    // The import directories made below /orvela.
    std::vector<std::string> import_dirs() const {
        std::vector<std::string> out;
        // Keeps the directories themselves: tree() also lists what is inside them, and those
        // entries contain a slash.
        for (const std::string& n : tree("/orvela"))
            if (n.rfind("removable-", 0) == 0 && n.find('/') == std::string::npos) out.push_back(n);
        return out;
    }
    // Starts at -2, which is neither the 0 nor the -1 that the tests expect, so an import that
    // never stored a result can't pass. It is atomic because the dialog's work sets it while the
    // test goes on.
    std::atomic<int> result_{-2};
    int top_ = 0;
};

TEST_F(ImportScreen, NothingPlayableSaysSoAndChangesNothing) {
    on_medium("sda1/ocsmedia/a.jpg");
    WidgetScreen ws(1024, 768, 32);
    run_import(ws, 0, 0, "sda1");
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "Scanning storage device for media files..."));
    const int after =
        display::text_width(ws.screen(), "Scanning storage device for media files... ");
    // "Failed." stands in red on the same row as the yellow text, so its left edge is the width of
    // that text with its trailing space.
    EXPECT_EQ(ws.text_at(ws.screen()->clip_left + after, top_, display::COLOUR_RED), "Failed.");
    EXPECT_TRUE(
        shows(ws, display::COLOUR_WHITE, "There were no playable items found on the medium."));
    ws.press("x");
    ws.join();
    EXPECT_EQ(result_, 0);
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/old/script.txt");
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u); // made before the medium was examined, left empty
    EXPECT_TRUE(tree("/orvela/" + dirs[0]).empty());
}

TEST_F(ImportScreen, UnreadableMedium) {
    WidgetScreen ws(1024, 768, 32);
    // No medium is made for hdb, so it can't be mounted. The CD-ROM flag changes the wording of
    // the scanning line.
    run_import(ws, 0, 1, "hdb");
    EXPECT_TRUE(shows(ws, display::COLOUR_YELLOW, "Scanning CD-ROM for media files..."));
    EXPECT_TRUE(
        shows(ws, display::COLOUR_WHITE, "The medium could not be read. It may be damaged, or"));
    ws.press("s");
    ws.join();
    EXPECT_EQ(result_, 0);
}

TEST_F(ImportScreen, TheBoxTextsStayWholeAtEverySize) {
    const std::string texts =
        "Scanning CD-ROM for media files... Failed. "
        "The medium could not be read. It may be damaged, or "
        "in an incompatible format (such as Macintosh HFS). Press any button to continue.";
    for (const auto& [w, h] : {std::pair{640, 480}, {800, 600}, {1024, 768}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        WidgetScreen ws(w, h, 32);
        run_import(ws, 0, 1, "hdb"); // no disc: unreadable
        const auto shown = boxtext::window_lines(
            ws, {display::COLOUR_WHITE, display::COLOUR_YELLOW, display::COLOUR_RED});
        boxtext::expect_whole_words(shown, texts);
        // The rows are joined with spaces because the last sentence may be split over two of them
        // on the small screens.
        std::string all;
        for (const std::string& l : shown) all += l + " ";
        EXPECT_NE(all.find("Press any button to continue."), std::string::npos) << all;
        ws.press("s");
        ws.join();
    }
}

// The data directory takes the first `room` files and has no room for more: the import
// says the disk is full, keeps what it copied whole, and makes the slideshow of it as a
// whole import does (the medium's own script, or one made for the copy), unless it kept
// nothing.
TEST_F(ImportScreen, AFullFrameDiskIsNamedAsSuchAndTheShowIsMadeOfWhatWasCopied) {
    struct Case {
        bool script; // the medium has a script of its own
        // Counts writes, not bytes. A 2000-byte picture goes in one write, so room 1 keeps one
        // whole picture and room 0 keeps none.
        long room;   // writes before the disk is full
        bool show;   // a new slideshow comes of it
        int w = 1024, h = 768;
    };
    for (const Case c : {Case{false, 1, true}, Case{true, 2, true}, Case{false, 0, false},
                         Case{false, 1, true, 640, 480}, Case{true, 2, true, 800, 600}}) {
        SCOPED_TRACE(testing::Message()
                     << "script " << c.script << " room " << c.room << " at " << c.w << "x" << c.h);
        // The whole data directory goes, not just the import folder, because the checks below
        // expect exactly one import directory and settings written by this case.
        platform::file_remove_tree("/orvela");
        platform::file_remove_tree("/sim/media/sda1");
        platform::file_mkdirs("/orvela");
        text::buf_copy(settings::settings.default_item.name, "/orvela/old/script.txt");
        on_medium("sda1/a.jpg", std::string(2000, 'a'));
        on_medium("sda1/b.jpg", std::string(2000, 'b'));
        if (c.script) on_medium("sda1/script.txt", "a.jpg\nb.jpg\n");
        // Static so that the hook, which captures nothing, can reach them; they are set again for
        // each case because they outlive the loop.
        static long room, writes;
        room = c.room;
        writes = 0;
        media::copy_io = {platform::fd_read, [](int fd, const void* buf, size_t size) -> long {
                              if (writes >= room) {
                                  errno = ENOSPC;
                                  return -1;
                              }
                              ++writes;
                              return platform::fd_write_all(fd, buf, size);
                          }};
        WidgetScreen ws(c.w, c.h, 32);
        run_import(ws, 0, 0, "sda1");
        // The closing message is already on the screen, so the copying is over and the plain hooks
        // can return.
        media::copy_io = {platform::fd_read, platform::fd_write_all};
        const auto shown = boxtext::window_lines(
            ws, {display::COLOUR_WHITE, display::COLOUR_YELLOW, display::COLOUR_RED});
        boxtext::expect_whole_words(
            shown, std::string("Scanning storage device for media files... Failed. The frame's "
                               "disk is full. Press any button to continue. ") +
                       (c.show ? "The new slideshow holds the files copied so far; delete some "
                                 "to make room."
                               : "The files copied so far were kept; delete some files to make "
                                 "room."));
        // "Failed." in red after the scanning line's yellow text, or on a line of its own
        // where the window is too narrow for both.
        const display::Screen* sc = ws.screen();
        const int after = display::text_width(sc, "Scanning storage device for media files... ");
        bool failed = false;
        for (size_t i = 0; i < shown.size(); ++i) {
            // Entry i of the shown lines is row i of the window, which gives the height at which
            // to look for the red text.
            const int y = sc->clip_top + static_cast<int>(i) * sc->font_height;
            failed |= shown[i].rfind("Scanning storage", 0) == 0 &&
                      ws.text_at(sc->clip_left + after, y, display::COLOUR_RED) == "Failed.";
            // The test against npos has to come first: for a blank row, substr would get a
            // position past the end and throw.
            failed |= shown[i].find_first_not_of(' ') != std::string::npos &&
                      shown[i].substr(shown[i].find_first_not_of(' ')) == "Failed.";
        }
        EXPECT_TRUE(failed) << ::testing::PrintToString(shown);
        EXPECT_TRUE(shows(ws, display::COLOUR_WHITE, "The frame's disk is full."));
        EXPECT_FALSE(shows(ws, display::COLOUR_WHITE, "The medium could not be read."));
        EXPECT_TRUE(shows(ws, display::COLOUR_WHITE, "Press any button to continue."));
        ws.press("x");
        ws.join();
        const auto dirs = import_dirs();
        ASSERT_EQ(dirs.size(), 1u);
        const std::string dir = "/orvela/" + dirs[0];
        // With nothing kept there is nothing to play: the result is 0, the old slideshow stays,
        // and the import directory exists but is empty.
        if (!c.show) {
            EXPECT_EQ(result_, 0);
            EXPECT_STREQ(settings::settings.default_item.name, "/orvela/old/script.txt");
            EXPECT_TRUE(tree(dir).empty());
            continue;
        }
        EXPECT_EQ(result_, -1);
        const std::string show = settings::settings.default_item.name;
        EXPECT_EQ(show.substr(0, dir.size() + 1), dir + "/");
        // Only a script made for the copy has this fixed name; the medium's own is stored under a
        // name that depends on the clock, so just its folder is checked above.
        if (!c.script) {
            EXPECT_EQ(show, dir + "/script.txt");
        }
        // The choice must be saved in the settings file as well as changed in memory, or it would
        // be lost at the next start.
        EXPECT_NE(read(settings::SETTINGS_PATH).find("SLIDESHOW=" + show), std::string::npos);
        // The picture it kept is whole, under its own name, and the show plays it.
        int pictures = 0;
        for (const std::string& f : tree(dir)) {
            // The length is tested first because size() - 4 is unsigned and would wrap round for a
            // shorter name, making substr throw.
            if (f.size() < 4 || f.substr(f.size() - 4) != ".jpg") continue;
            ++pictures;
            EXPECT_EQ(read(dir + "/" + f), std::string(2000, f[0]));
            // Either picture may be the one that fitted. A script from the medium lists both, and
            // a made one has to list the one that was kept.
            EXPECT_NE(read(show).find(f), std::string::npos) << read(show);
        }
        EXPECT_EQ(pictures, 1);
    }
}

TEST_F(ImportScreen, AnUnreadableFileIsLeftOutAndTheShowIsMade) {
    on_medium("sda1/a.jpg", "jpeg");
    on_medium("sda1/bad.jpg", "unreadable");
    media::copy_io = {[](int fd, void* buf, size_t size) -> long {
                          char probe[16] = {};
                          // Recognises the bad file by its content, since the hook gets only a
                          // descriptor. pread leaves the file position alone, so the real read
                          // below still starts where it should. The word is 10 bytes and the
                          // zeroed buffer ends it; the 4-byte a.jpg gives a short count and
                          // passes.
                          if (pread(fd, probe, 10, 0) == 10 && std::string(probe) == "unreadable") {
                              errno = EIO;
                              return -1;
                          }
                          return platform::fd_read(fd, buf, size);
                      },
                      platform::fd_write_all};
    WidgetScreen ws(1024, 768, 32);
    run_import(ws, 0, 0, "sda1");
    // No key is pressed: the import ends by itself even though a file was left out.
    ws.join();
    media::copy_io = {platform::fd_read, platform::fd_write_all};
    EXPECT_EQ(result_, -1);
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(std::string(settings::settings.default_item.name),
              "/orvela/" + dirs[0] + "/script.txt");
    // The exact list shows that neither the bad picture nor a temporary stayed behind.
    EXPECT_EQ(tree("/orvela/" + dirs[0]), (std::vector<std::string>{"a.jpg", "script.txt"}));
}

// A disc that brings its own script needs none made: the copied script becomes the default
// slideshow with its text unchanged. Afterwards the disc is ejected, which the test root shows by
// renaming its folder, and the shared flag for a present disc goes back to 0.
TEST_F(ImportScreen, DiscWithAScriptBecomesTheSlideshowAndIsEjected) {
    on_medium("hdb/script.txt", "a.jpg\n");
    on_medium("hdb/a.jpg", "jpeg");
    shared_state->disc_present = 1;
    WidgetScreen ws(1024, 768, 32);
    shared_state->disc_present = 1;
    run_import(ws, 0, 1, "hdb");
    EXPECT_TRUE(shows(ws, display::COLOUR_GREEN, "Your new slideshow is ready to play!"));
    ws.press("x");
    ws.join();
    EXPECT_EQ(result_, -1);
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string show = settings::settings.default_item.name;
    // Only the folder is compared, because the script's copy is named after the time of the
    // import.
    EXPECT_EQ(show.substr(0, show.rfind('/')), "/orvela/" + dirs[0]);
    EXPECT_EQ(read(show), "a.jpg\n");
    EXPECT_EQ(read("/orvela/" + dirs[0] + "/a.jpg"), "jpeg");
    EXPECT_NE(read(settings::SETTINGS_PATH).find("SLIDESHOW=" + show), std::string::npos);
    EXPECT_TRUE(exists("/sim/media/hdb.ejected/script.txt"));
    EXPECT_FALSE(exists("/sim/media/hdb"));
    EXPECT_EQ(shared_state->disc_present, 0);
}

// The script is made from a picture in a subfolder, and the card stays in place, unlike a disc.
TEST_F(ImportScreen, CardWithoutAScriptGetsOneMadeAndTheMessageEndsByItself) {
    on_medium("sda1/DCIM/a.jpg", "jpeg");
    WidgetScreen ws(1024, 768, 32);
    run_import(ws, 0, 0, "sda1");
    ws.join(); // three seconds without a key
    EXPECT_EQ(result_, -1);
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(std::string(settings::settings.default_item.name),
              "/orvela/" + dirs[0] + "/script.txt");
    EXPECT_TRUE(exists("/sim/media/sda1/DCIM/a.jpg")); // a card is not ejected
}

// Leaving the name keyboard doesn't cancel the import. It goes on with an automatic removable-
// directory, and the second key closes the final message.
TEST_F(ImportScreen, NamingLeftWithPauseUsesTheAutomaticDirectory) {
    on_medium("sda1/a.jpg", "jpeg");
    WidgetScreen ws(1024, 768, 32);
    run_import(ws, 1, 0, "sda1");
    ws.press("1"); // leaves the keyboard
    ws.press("x");
    ws.join();
    EXPECT_EQ(result_, -1);
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(read("/orvela/" + dirs[0] + "/a.jpg"), "jpeg");
}

// ---- the storage device menu ----

class Reformat : public mediakit::MediaRoot {
  protected:
    void SetUp() override {
        MediaRoot::SetUp();
        mkfs_status(0);
    }
    // Writes a shell script in place of mkfs that appends its arguments to a log and exits with
    // the given status. A missing log therefore proves that formatting never started. Mode 0755 is
    // needed for it to be run.
    void mkfs_status(int status) {
        write("/sbin/mkfs",
              "#!/bin/sh\necho \"$@\" >> \"$ORVELA_ROOT/tmp/mkfs.log\"\nexit " +
                  std::to_string(status) + "\n",
              0755);
    }
};

TEST_F(Reformat, OnlyLeftFormats) {
    // Each key gets its own screen and dialog, because one key already closes the question. No log
    // may exist after any of them, so the loop has to run before the confirming press below.
    for (const char* key : {"s", "1", "d", "w", "x"}) {
        WidgetScreen ws(1024, 768, 32);
        ws.run([] { reformat_storage("sda1"); });
        ws.press(key);
        ws.join();
        EXPECT_FALSE(exists("/tmp/mkfs.log")) << key;
    }
    WidgetScreen ws(1024, 768, 32);
    ws.run([] { reformat_storage("sda1"); });
    const int top = ws.screen()->clip_top, left = ws.screen()->clip_left,
              L = ws.screen()->font_height;
    EXPECT_EQ(ws.text_at(left, top, display::COLOUR_RED),
              "This option will PERMANENTLY DELETE all files on the");
    EXPECT_EQ(ws.text_at(left, top + L, display::COLOUR_RED), "storage device 'sda1'.");
    ws.press("a");
    // The exact content shows one single run, on the right device, since a second run would have
    // added a line.
    EXPECT_EQ(read("/tmp/mkfs.log"), "-t vfat /dev/sda1\n");
    EXPECT_NE(ws.text_at(left, top + 6 * L, display::COLOUR_WHITE).find("Formatting...Done."),
              std::string::npos);
    ws.press("s");
    ws.join();
}

// The confirming button must be pressed for the question: one pressed before it was
// asked (a quick double press in the menu) formats nothing.
TEST_F(Reformat, AButtonPressedBeforeTheQuestionDoesNotConfirmIt) {
    WidgetScreen ws(1024, 768, 32);
    // Pressed before the dialog exists, so the key is already waiting when the question appears
    // and has to be dropped there.
    input::key_press(input::KEY_LEFT);
    ws.run([] { reformat_storage("sda1"); });
    // Still running means that the early key neither confirmed nor dismissed the question; the x
    // below is what closes it.
    EXPECT_FALSE(ws.finished());
    EXPECT_FALSE(exists("/tmp/mkfs.log"));
    ws.press("x");
    ws.join();
    EXPECT_FALSE(exists("/tmp/mkfs.log"));
}

TEST_F(Reformat, FailedMkfsSaysFailed) {
    // Replaces the succeeding script from SetUp, so the dialog has only the exit status to tell it
    // about the failure.
    mkfs_status(1);
    WidgetScreen ws(1024, 768, 32);
    ws.run([] { reformat_storage("sda1"); });
    const int top = ws.screen()->clip_top, left = ws.screen()->clip_left,
              L = ws.screen()->font_height;
    ws.press("a");
    EXPECT_EQ(ws.text_at(left, top + 6 * L, display::COLOUR_WHITE), "Formatting...");
    // The white text stops at "Formatting..." and the red word follows on the same row, so its
    // left edge is the width of the white part.
    EXPECT_NE(ws.text_at(left + display::text_width(ws.screen(), "Formatting..."), top + 6 * L,
                         display::COLOUR_RED)
                  .find("Failed."),
              std::string::npos);
    ws.press("s");
    ws.join();
}

TEST_F(Reformat, StorageMenuLeftWithPauseChangesNothing) {
    on_medium("sda1/a.jpg");
    WidgetScreen ws(1024, 768, 32);
    std::atomic<int> r{-2};
    // Captures r by reference, so join() has to come before the test ends and r goes away.
    ws.run([&] { r = storage_menu(); });
    ws.press("1");
    ws.join();
    EXPECT_EQ(r, 0);
    // Stronger than checking the result alone: an import begun by mistake would have left at least
    // its directory here.
    EXPECT_TRUE(tree("/orvela").empty());
}

} // namespace
