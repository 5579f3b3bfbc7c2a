/*
 * Drives the browser's rename, delete, play and make-slideshow actions with scripted key presses,
 * then checks what became of the files, the settings and the resume table. Each test lays out a
 * small tree under a temporary root, hands an action and its keys to with_keys, and looks at the
 * result once that returns. The settings and the resume table are shared by the tests, so the
 * fixture resets them before and after each one. The key strings follow the order of choices in
 * the dialogs, so a changed dialog changes what a test answers.
 */
#include "browser/actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/browser_kit.h"
#include "frame/resume.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/script.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include <functional>

namespace {

using browserkit::typed;
using widgetkit::WidgetScreen;

class FileActions : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        settings::settings_defaults();
        frame::resume_clear();
    }
    void TearDown() override {
        settings::settings_defaults();
        frame::resume_clear();
        TempRoot::TearDown();
    }
    // Runs fn and answers the keyboard with keys.
    void with_keys(const std::function<void()>& fn, const std::string& keys) {
        // The screen lives for this one call. join() waits for fn to end, so lambdas may write to
        // the caller's locals and the files are final afterwards. The keys must be enough to
        // finish every dialog fn opens, or the wait does not end.
        WidgetScreen ws(1024, 768, 32);
        ws.run(fn);
        ws.press(keys);
        ws.join();
    }
};

TEST_F(FileActions, RenameReplacesAnExistingFileAndStaysInItsDirectory) {
    write("/orvela/a.jpg", "A");
    write("/orvela/b.jpg", "B");
    with_keys([] { browser::rename_item("/orvela/a.jpg"); }, typed("b.jpg"));
    EXPECT_FALSE(exists("/orvela/a.jpg"));
    EXPECT_EQ(read("/orvela/b.jpg"), "A");

    // Into an existing directory of the new name, as mv does.
    platform::file_mkdirs("/orvela/sub");
    // At this point b.jpg holds "A" from the first rename. "sub" is a directory, so the file keeps
    // its name and lands at /orvela/sub/b.jpg.
    with_keys([] { browser::rename_item("/orvela/b.jpg"); }, typed("sub"));
    EXPECT_EQ(read("/orvela/sub/b.jpg"), "A");
}

TEST_F(FileActions, RenameChangesNothingOnPauseEmptyOrEscapingNames) {
    write("/orvela/d/a.jpg", "A");
    struct Case {
        std::string keys;
        const char* why;
    };
    // Five deletions empty the field because "a.jpg" has five characters. The cases share one
    // file, so a case that moved it would also fail those after it.
    const Case cases[] = {
        {"1", "pause"},          {browserkit::deleted(5) + browserkit::ENTER, "empty"},
        {typed("x/y"), "slash"}, {typed(".."), "dot dot"},
        {typed("."), "dot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        with_keys([] { browser::rename_item("/orvela/d/a.jpg"); }, c.keys);
        EXPECT_EQ(read("/orvela/d/a.jpg"), "A");
    }
    // These are the places where a directory for "x/y" would have appeared, had the rename created
    // the missing parent.
    EXPECT_FALSE(exists("/orvela/x"));
    EXPECT_FALSE(exists("/orvela/d/x"));
}

TEST_F(FileActions, ANewNameWithASlashMovesTheItemWhileItStaysInTheDataDirectory) {
    write("/orvela/d/a.jpg", "A");
    platform::file_mkdirs("/orvela/d/sub");
    with_keys([] { browser::rename_item("/orvela/d/a.jpg"); }, typed("sub/b.jpg"));
    EXPECT_EQ(read("/orvela/d/sub/b.jpg"), "A");
    // From /orvela/d/sub two steps up lead to /orvela, which is still inside the data directory,
    // so this climb is allowed.
    with_keys([] { browser::rename_item("/orvela/d/sub/b.jpg"); }, typed("../../up.jpg"));
    EXPECT_EQ(read("/orvela/up.jpg"), "A");
    // Out of the data directory, or into a directory that is not there: nothing moves.
    with_keys([] { browser::rename_item("/orvela/up.jpg"); }, typed("../out.jpg"));
    with_keys([] { browser::rename_item("/orvela/up.jpg"); }, typed("none/x.jpg"));
    EXPECT_EQ(read("/orvela/up.jpg"), "A");
    // "/orvela/../out.jpg" is /out.jpg, directly under the temporary root. The check uses the host
    // path to look exactly there.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/out.jpg"));
}

TEST_F(FileActions, RenameKeepsOddBytesOfTheOldName) {
    // A leading dash, blank, dollar sign, semicolon and quotes would each be misread by a shell or
    // an option parser, and a lone 0xE9 is not valid UTF-8. The rename has to find the file by its
    // exact bytes.
    const std::string odd = "/orvela/-$ ;'\"\xE9.jpg";
    write(odd, "A");
    with_keys([&] { browser::rename_item(odd); }, typed("plain.jpg"));
    EXPECT_EQ(read("/orvela/plain.jpg"), "A");
    with_keys([&] { browser::rename_item("/orvela/plain.jpg"); }, "1");
    EXPECT_FALSE(exists(odd));
}

TEST_F(FileActions, DeleteAsksAndOnlyYesDeletes) {
    write("/orvela/a.jpg", "A");
    with_keys([] { browser::delete_item("/orvela/a.jpg", 0); }, "s"); // "No" is first
    EXPECT_TRUE(exists("/orvela/a.jpg"));
    with_keys([] { browser::delete_item("/orvela/a.jpg", 0); }, "1");
    EXPECT_TRUE(exists("/orvela/a.jpg"));
    // "x" moves from "No" to "Yes" and "s" chooses it. The same "s" alone, above, took "No", and
    // "1" left the question without deleting.
    with_keys([] { browser::delete_item("/orvela/a.jpg", 0); }, "xs");
    EXPECT_FALSE(exists("/orvela/a.jpg"));
    // Already gone: nothing to do, nothing goes wrong.
    with_keys([] { browser::delete_item("/orvela/a.jpg", 0); }, "xs");
}

TEST_F(FileActions, DeletingADirectoryNeverFollowsALinkOutOfIt) {
    write("/orvela/d/sub/a.jpg", "A");
    write("/orvela/keep/b.jpg", "B");
    // One link to a directory sits a level down and one to a file at the top, so both kinds are
    // met while the tree is removed. Only the links themselves may go; their target must keep its
    // content.
    ASSERT_EQ(symlink(host("/orvela/keep").c_str(), host("/orvela/d/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(host("/orvela/keep/b.jpg").c_str(), host("/orvela/d/file").c_str()), 0);
    with_keys([] { browser::delete_item("/orvela/d", 1); }, "xs");
    EXPECT_FALSE(exists("/orvela/d"));
    EXPECT_EQ(read("/orvela/keep/b.jpg"), "B");
}

TEST_F(FileActions, PlayScriptSavesTheChoiceAndAsksOnlyWithASlot) {
    write("/orvela/s.txt", "a.jpg\n");
    // Set beforehand so that the 0 checked below can only come from play_script.
    slideshow::paused = 1;
    // Slot -1 means there is no stored position to ask about, so no key is needed.
    with_keys([] { browser::play_script("/orvela/s.txt", -1); }, "");
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/s.txt");
    EXPECT_EQ(slideshow::paused, 0);
    EXPECT_NE(read(settings::SETTINGS_PATH).find("SLIDESHOW=/orvela/s.txt"), std::string::npos);

    struct Case {
        const char* keys;
        bool kept;
    };
    // The first answer keeps the stored position; the second answer and leaving with "1" both
    // clear it.
    for (const Case c : {Case{"s", true}, Case{"xs", false}, Case{"1", false}}) {
        SCOPED_TRACE(c.keys);
        // Taken anew in each round, because the round before may have emptied the entry. Id 1234
        // and position 7 are nonzero, so a cleared slot, 0 and 0, can be told from a kept one.
        const int slot = frame::resume_slot(1234);
        frame::resume_table.resume_positions[slot] = 7;
        with_keys([slot] { browser::play_script("/orvela/s.txt", slot); }, c.keys);
        EXPECT_EQ(frame::resume_table.resume_ids[slot], c.kept ? 1234u : 0u);
        EXPECT_EQ(frame::resume_table.resume_positions[slot], c.kept ? 7u : 0u);
    }
}

TEST_F(FileActions, AutomaticSlideshowReplacesTheOldOneAndBecomesCurrent) {
    write("/orvela/trip/a.jpg", "x");
    // Both files are leftovers of an earlier show. The directory now holds no music, so the new
    // script needs no playlist and the old one has to disappear instead of staying beside it.
    write("/orvela/trip/autoscript.lst", "/gone.mp3\n");
    write("/orvela/trip/autoscript.txt", "gone\n");
    int made = 0;
    // With 0 as second argument no name is asked for, hence no keys; the name is autoscript.txt.
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 0); }, "");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(read("/orvela/trip/autoscript.txt"), "a.jpg\n");
    EXPECT_FALSE(exists("/orvela/trip/autoscript.lst"));
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/trip/autoscript.txt");
}

TEST_F(FileActions, NamedSlideshowGetsTxtAndItsPlaylist) {
    write("/orvela/trip/a.jpg", "x");
    write("/orvela/trip/b.mp3", "x");
    int made = 0;
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 1); },
              typed("holiday"));
    EXPECT_EQ(made, 1);
    // The picture goes into the script by its name relative to the directory, the music into a
    // playlist of full paths. The script's first line ties the two together, and the playlist
    // takes its name from the script: holiday.txt, holiday.lst.
    EXPECT_EQ(read("/orvela/trip/holiday.txt"), "holiday.lst,shuffledmusic\na.jpg\n");
    EXPECT_EQ(read("/orvela/trip/holiday.lst"), "/orvela/trip/b.mp3\n");
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/trip/holiday.txt");
    EXPECT_NE(read(settings::SETTINGS_PATH).find("SLIDESHOW=/orvela/trip/holiday.txt"),
              std::string::npos);
}

TEST_F(FileActions, NamedSlideshowLeftOrEmptyOrOutside) {
    write("/orvela/trip/a.jpg", "x");
    // -5 is neither of the expected results, 0 and 1, so a call that left made alone would be
    // noticed.
    int made = -5;
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 1); }, "1");
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(exists("/orvela/trip/autoscript.txt"));
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/script.txt"); // as it was

    // The ten deletions remove the offered "autoscript". An empty name still makes a show, under
    // the automatic name, whereas leaving with "1" above made none.
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 1); },
              browserkit::deleted(10) + browserkit::ENTER);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(exists("/orvela/trip/autoscript.txt"));

    // A name may lead into a subdirectory, never out of the directory.
    platform::file_mkdirs("/orvela/trip/sub");
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 1); },
              typed("sub/x"));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(exists("/orvela/trip/sub/x.txt"));
    // Refused ones say "Failed." until a key is pressed.
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 1); },
              typed("../y") + "s");
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(exists("/orvela/y.txt"));
    platform::file_mkdirs("/orvela/other");
    // The link's target is inside the data directory, so what is refused is leaving /orvela/trip
    // itself, by a link just as by "..".
    ASSERT_EQ(symlink(host("/orvela/other").c_str(), host("/orvela/trip/ln").c_str()), 0);
    // The "s" after the name answers the "Failed." message; without it the call would keep
    // waiting.
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/trip", 1); },
              typed("ln/z") + "s");
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(exists("/orvela/other/z.txt"));
}

} // namespace
