/*
 * Tests the file browser from the inside out: first the listing, type, text and layout functions
 * called directly, then the whole browser run on a test screen. The files they need are made in a
 * temporary root, where the platform functions take paths such as /orvela/x, while raw system
 * calls need host() to get the real path. Screen tests start browse_files, send it keys and read
 * back the text and pixels drawn at fixed places. A directory's own order is not known beforehand,
 * so tests with several entries in one group sort the names, compare with a fresh listing, or look
 * at which came first.
 */
#include "browser/browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display/draw.h"
#include "display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "slideshow/script.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include "text/strlist.h"

namespace {

using namespace display;
using widgetkit::WidgetScreen;

// A time as the info line gives it (ctime's form, without its newline).
std::string info_date(time_t when) {
    char date[32];
    ctime_r(&when, date);
    // ctime_r writes 24 characters, a newline at index 24 and the ending zero, so this cuts
    // exactly the newline. The time is given in the local zone, so the expected text follows the
    // zone of the machine that runs the test.
    date[24] = 0;
    return date;
}

// Copies the packed list into strings of its own, so a result stays valid after the list is
// cleared and filled again.
std::vector<std::string> entries(const char* list) {
    std::vector<std::string> out;
    for (int i = 0; i < text::strlist_count(list); ++i) out.push_back(text::strlist_get(i, list));
    return out;
}

using Names = std::vector<std::string>;

// Gives each test an empty pane list beside the temporary root. Tests that list more than once
// clear it in between, because each expectation is for the entries of one call alone.
class Listing : public testroot::TempRoot {
  protected:
    char list[browser::PANE_LIST_SIZE];
    void SetUp() override {
        TempRoot::SetUp();
        text::strlist_clear(list);
    }
};

// The last argument of list_subdirectories asks for the dot entries: with 1 the top gets [.] alone
// and a directory below it gets [.] and [..], with 0 neither is listed. The names left out are
// those starting with a dot, files included, and directories called cache, at the top as well as
// below it.
TEST_F(Listing, DotEntriesOnlyBelowTheTopAndHiddenOrCacheNever) {
    write("/orvela/cache/x.jpg", "");
    write("/orvela/.hidden/x.jpg", "");
    write("/orvela/photos/cache/y.jpg", "");
    write("/orvela/photos/.h/y.jpg", "");
    write("/orvela/photos/sub/y.jpg", "");
    write("/orvela/.dot.txt", "");
    write("/orvela/f.jpg", "");
    EXPECT_EQ(browser::list_subdirectories("/orvela", list, sizeof list, 1), 0);
    EXPECT_EQ(entries(list), (Names{"[.]", "[photos]"}));
    text::strlist_clear(list);
    EXPECT_EQ(browser::list_subdirectories("/orvela/photos", list, sizeof list, 1), 0);
    EXPECT_EQ(entries(list), (Names{"[.]", "[..]", "[sub]"}));
    text::strlist_clear(list);
    EXPECT_EQ(browser::list_subdirectories("/orvela/photos", list, sizeof list, 0), 0);
    EXPECT_EQ(entries(list), (Names{"[sub]"}));
    text::strlist_clear(list);
    EXPECT_EQ(browser::list_pane_entries("/orvela", list, sizeof list, 0), 0);
    EXPECT_EQ(entries(list), (Names{"[photos]", "f.jpg"}));
    // A directory that cannot be read keeps its dot entries only.
    text::strlist_clear(list);
    // The return value is 0 here too, so a caller can't tell a missing directory from an empty one
    // by it.
    EXPECT_EQ(browser::list_subdirectories("/orvela/none", list, sizeof list, 1), 0);
    EXPECT_EQ(entries(list), (Names{"[.]", "[..]"}));
}

// With 1 as the last argument list_pane_entries keeps directories and .txt files, in any letter
// case; with 0 the other files follow as a third group. d.scr counts among the rest, although its
// type is described as a script.
TEST_F(Listing, FilePaneHasDirectoriesThenScriptsThenTheRest) {
    // Created one by one so that the directory's own order is the same as the test's
    // wherever the file system keeps creation order; the groups are checked as sets
    // otherwise.
    for (const char* f : {"c.jpg", "a.TXT", "d.scr", "b.txt", "README"})
        write("/orvela/d/" + std::string(f), "x");
    platform::file_mkdirs("/orvela/d/sub");
    ASSERT_EQ(symlink("sub", host("/orvela/d/linked").c_str()), 0);
    // A link whose target does not exist is still listed, and its own name puts it in the script
    // group.
    ASSERT_EQ(symlink("nowhere", host("/orvela/d/dangling.txt").c_str()), 0);
    // Sorts only positions from up to, but not including, to. The order inside a group is free,
    // but an entry in the wrong group still fails: if [sub] were not first, sorting 1 to 4 could
    // not bring it there.
    auto sorted = [](Names v, size_t from, size_t to) {
        std::sort(v.begin() + from, v.begin() + to);
        return v;
    };
    EXPECT_EQ(browser::list_pane_entries("/orvela/d", list, sizeof list, 1), 0);
    Names got = entries(list);
    // A link, even to a directory here, is a file entry: never entered.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(sorted(got, 1, 4), (Names{"[sub]", "a.TXT", "b.txt", "dangling.txt"}));
    text::strlist_clear(list);
    EXPECT_EQ(browser::list_pane_entries("/orvela/d", list, sizeof list, 0), 0);
    got = entries(list);
    ASSERT_EQ(got.size(), 8u);
    // Position 0 is the directory, 1 to 3 are the scripts and 4 to 7 the rest. Capitals sort
    // before small letters, so README leads its group.
    EXPECT_EQ(sorted(sorted(got, 1, 4), 4, 8), (Names{"[sub]", "a.TXT", "b.txt", "dangling.txt",
                                                      "README", "c.jpg", "d.scr", "linked"}));
}

// The kinds come from the directory read where the file system gives them, from a status
// where it does not: both ways list the same entries in the same groups, links as files.
TEST_F(Listing, KindsAreTheSameWhetherTheDirectoryOrAStatusGivesThem) {
    for (const char* f : {"a.txt", "b.jpg", ".hidden.txt"})
        write("/orvela/k/" + std::string(f), "x");
    platform::file_mkdirs("/orvela/k/album");
    platform::file_mkdirs("/orvela/k/cache");
    ASSERT_EQ(symlink("album", host("/orvela/k/to-album").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", host("/orvela/k/to-script.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(host("/orvela/k/pipe").c_str(), 0644), 0);
    // Lists the directory in all the ways the panes need and returns three sorted results: 0 the
    // subdirectories with dot entries, 1 all files, 2 scripts only. The checks inside are EXPECT,
    // since ASSERT returns without a value and would not compile in a lambda that returns one.
    auto listed = [&](bool by_status) {
        platform::dir_force_stat(by_status);
        std::vector<Names> out;
        for (int mode = 0; mode < 3; ++mode) {
            text::strlist_clear(list);
            // Mode 0 is the directory pane; modes 1 and 2 become the scripts-only argument 0 and 1
            // of the file pane.
            if (mode == 0)
                EXPECT_EQ(browser::list_subdirectories("/orvela/k", list, sizeof list, 1), 0);
            else
                EXPECT_EQ(browser::list_pane_entries("/orvela/k", list, sizeof list, mode - 1), 0);
            Names got = entries(list);
            std::sort(got.begin(), got.end());
            out.push_back(got);
        }
        // Both panes from one read, as the browser opens a directory.
        for (int scripts_only = 0; scripts_only < 2; ++scripts_only) {
            char files[browser::PANE_LIST_SIZE];
            text::strlist_clear(list);
            text::strlist_clear(files);
            EXPECT_EQ(browser::list_directory_panes("/orvela/k", list, sizeof list, files,
                                                    sizeof files, scripts_only),
                      0);
            Names dirs = entries(list), got = entries(files);
            std::sort(dirs.begin(), dirs.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(dirs, out[0]);
            // The file lists start at index 1 of out, so scripts_only 0 is compared with out[1]
            // and 1 with out[2].
            EXPECT_EQ(got, out[1 + static_cast<size_t>(scripts_only)]);
        }
        // The switch is global to the process, so it is put back before returning; otherwise later
        // listings would go on using a status for each entry.
        platform::dir_force_stat(false);
        return out;
    };
    // Whole lists are sorted by byte here, so [..] comes before [.]: at the third character the
    // dot (0x2E) is less than the bracket (0x5D). The FIFO is listed like a plain file, while
    // cache and .hidden.txt are missing in both ways of reading.
    const std::vector<Names> expected = {
        {"[..]", "[.]", "[album]"},
        {"[album]", "a.txt", "b.jpg", "pipe", "to-album", "to-script.txt"},
        {"[album]", "a.txt", "to-script.txt"},
    };
    EXPECT_EQ(listed(false), expected);
    EXPECT_EQ(listed(true), expected);
}

// Each name is 200 letters and 4 digits, 204 in all, so 200 of them need more than 40,000 bytes.
// The call returns -1 when entries were left out, but the ones before stay usable.
TEST_F(Listing, AFullListKeepsWhatFitsAndSaysSo) {
    const std::string stem(200, 'n');
    for (int i = 0; i < 200; ++i) write("/orvela/big/" + stem + std::to_string(1000 + i), "");
    EXPECT_EQ(browser::list_pane_entries("/orvela/big", list, sizeof list, 0), -1);
    const Names got = entries(list);
    EXPECT_GT(got.size(), 100u);
    EXPECT_LT(got.size(), 200u);
    // An entry that does not fit is left out whole; a shortened name would show here as a size
    // below 204.
    for (const std::string& e : got) EXPECT_EQ(e.size(), 204u);
    // A list smaller than one entry stays empty and terminated.
    char tiny[16];
    text::strlist_clear(tiny);
    EXPECT_EQ(browser::list_pane_entries("/orvela/big", tiny, sizeof tiny, 0), -1);
    EXPECT_EQ(text::strlist_count(tiny), 0);
}

// The extension decides in any letter case, and a name without a known one gives 0. Brackets mark
// a directory, which is type 255 with an empty description.
TEST(BrowserTypes, ByExtensionAndBrackets) {
    struct Case {
        const char* entry;
        int type;
        const char* description;
    };
    const Case cases[] = {
        {"photo.JPG", 1, "JPEG image"},
        {"a.jpe", 1, "JPEG image"},
        {"m.M1V", 2, "Movie file"},
        {"s.mp3", 3, "MP3 audio file"},
        {"l.lst", 4, "Audio playlist"},
        {"w.wav", 5, "Wave audio file"},
        {"f.swf", 6, "Macromedia Flash animation"},
        {"s.scr", 7, "Slideshow (script) file"},
        {"p.PHP", 8, "HTML content"},
        {"d.pdf", 9, "Adobe Acrobat Portable Document Format"},
        {"README", 0, "Unrecognized file type"},
        {"x.verylongextension", 0, "Unrecognized file type"},
        {"[sub]", 255, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(browser::entry_type(c.entry), c.type);
        EXPECT_STREQ(browser::type_description(c.type), c.description);
    }
}

// Every picture format shares type 1, so the type alone can't tell PNG from HEIF;
// entry_description takes the name for that reason. Brackets win over an extension inside them,
// and the extension must match as a whole, so .pngs is not .png.
TEST(BrowserTypes, PicturesAreNamedByTheirFormatAndPhoneMoviesAreMovies) {
    struct Case {
        const char* entry;
        int type;
        const char* description;
    };
    const Case cases[] = {
        {"shot.png", 1, "PNG image"},
        {"w.WebP", 1, "WebP image"},
        {"IMG_0001.HEIC", 1, "HEIF image"},
        {"a.heif", 1, "HEIF image"},
        {"a.AVIF", 1, "AVIF image"},
        {"photo.jpg", 1, "JPEG image"},
        {"IMG_0002.MOV", 2, "Movie file"},
        {"c.m4v", 2, "Movie file"},
        {"c.3GP", 2, "Movie file"},
        {"[pics.png]", 255, ""},
        {"a.pngs", 0, "Unrecognized file type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(browser::entry_type(c.entry), c.type);
        EXPECT_STREQ(browser::entry_description(c.entry), c.description);
    }
}

TEST(BrowserText, ShortenedAndUndrawableBytesAsPlaceholders) {
    // 25 letters with a limit of 20 become the first 8, three dots and the last 9, which is 8 + 3
    // + 9 = 20. The end is kept because it holds the extension and often the only difference
    // between names.
    EXPECT_STREQ(browser::pane_text("abcdefghijklmnopqrstuvwxy", 20), "abcdefgh...qrstuvwxy");
    EXPECT_STREQ(browser::pane_text("short", 20), "short");
    // Each byte that can't be drawn becomes one question mark, so four such bytes give four,
    // whether they are control characters or above 0x7F.
    EXPECT_STREQ(browser::pane_text("a\x80\xff\x01\x7f.jpg", 40), "a????.jpg");
}

TEST(BrowserLayout, RegionsAtEverySize) {
    struct Case {
        int w, h, rows;
    };
    for (const Case c :
         {Case{1024, 768, 18}, Case{800, 600, 13}, Case{640, 480, 9}, Case{640, 512, 10}}) {
        SCOPED_TRACE(c.w);
        const browser::BrowserLayout g = browser::browser_layout(c.w, c.h, 32);
        EXPECT_EQ(g.title_h, 34);
        EXPECT_EQ(g.dirs_y, 64);
        EXPECT_EQ(g.dirs_w, c.w / 3);
        EXPECT_EQ(g.dirs_h, c.h - 168);
        EXPECT_EQ(g.files_x, c.w / 3 + 8);
        EXPECT_EQ(g.files_w, 2 * (c.w / 3) - 8);
        EXPECT_EQ(g.info_y, c.h - 96);
        EXPECT_EQ(g.info_h, 96);
        // Only whole rows of 32 pixels count: at 768 high the pane has 768 - 168 = 600 pixels,
        // which is 18 rows and a rest of 24; at 480 it has 312, which is 9 rows.
        EXPECT_EQ(g.rows, c.rows);
    }
}

// ---- the browser on screen ---------------------------------------------------

// 1024 x 768: directory entries from (1, 65), file entries from (350, 65), 32 apart; the
// title at (2, 2); info lines from (1, 673); the thumbnail at (911, 684).
constexpr int DIRS_X = 1, FILES_X = 350, ROWS_Y = 65, INFO_Y = 673;
// The info box spans y 672 to 768, so a thumbnail 72 high at 684 leaves 12 pixels above and below.
// Texts begin one pixel inside their region: the file pane is at 1024 / 3 + 8 = 349, its text at
// 350. These places hold for 1024 x 768 only; tests at other sizes work out their own.
constexpr int THUMB_X = 911, THUMB_Y = 684;

// Runs browse_files beside the test and talks to it through the WidgetScreen. Settings and the
// resume table are shared by the whole process, so they are reset before and after each test. A
// test must call join before it reads result, because the browser's own run writes it.
class Browser : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        settings::settings_defaults();
        frame::resume_clear();
        display::arena_init();
        frame::shared_state->upright = 1;
    }
    void TearDown() override {
        settings::settings_defaults();
        frame::resume_clear();
        TempRoot::TearDown();
    }
    void start(WidgetScreen& ws, int scripts_only) {
        // A value browse_files is not expected to return, so a check can tell that it has not come
        // back yet from its results 0 and -1.
        result = -5;
        ws.run([this, scripts_only] { result = browser::browse_files(scripts_only); });
    }
    // One key at a time, so that every region is drawn between them.
    static void keys(WidgetScreen& ws, const std::string& k) {
        // w and x move up and down, d goes to the right pane or into a directory there, a goes
        // left and from the left pane up to the parent, s selects, and 1 closes a menu or leaves
        // the browser.
        for (char c : k) ws.press(std::string(1, c));
    }
    static std::string dir_row(const WidgetScreen& ws, int i, uint32_t colour) {
        // The highlighted row is read in COLOUR_WHITE and the others in COLOUR_DIM, so the colour
        // passed also checks where the highlight is. The width of 330 ends the reading at 331,
        // before the file pane's text on the same rows at 350.
        return ws.text_at(DIRS_X, ROWS_Y + 32 * i, colour, 330);
    }
    static std::string file_row(const WidgetScreen& ws, int i, uint32_t colour) {
        return ws.text_at(FILES_X, ROWS_Y + 32 * i, colour);
    }
    // width: left of the thumbnail, when one may be there.
    static std::string info_line(const WidgetScreen& ws, int i, int width = 0) {
        // Callers pass 880 where a picture may be drawn: the reading then ends at 881, left of the
        // thumbnail at 911.
        return ws.text_at(1, INFO_Y + 32 * i, COLOUR_WHITE, width);
    }
    static std::string title(const WidgetScreen& ws) { return ws.text_at(2, 2, COLOUR_WHITE); }
    int result = -5;
};

TEST_F(Browser, TopLevelHasNoParentAndLeftDoesNothing) {
    write("/orvela/cache/a.jpg", "");
    write("/orvela/.hidden/a.jpg", "");
    write("/orvela/abcdefghijklmnopqrstuvw/a.jpg", ""); // 25 with its brackets
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    EXPECT_EQ(title(ws), "(Top-level directory)");
    EXPECT_EQ(dir_row(ws, 0, COLOUR_WHITE), "[current directory]");
    // The name is cut to 20 characters, its brackets counted: [abcdefg is 8, the dots 3 and
    // pqrstuvw] 9. The wider file pane shows all 25.
    EXPECT_EQ(dir_row(ws, 1, COLOUR_DIM), "[abcdefg...pqrstuvw]");
    EXPECT_EQ(dir_row(ws, 2, COLOUR_DIM), "");
    EXPECT_EQ(file_row(ws, 0, COLOUR_DIM), "[abcdefghijklmnopqrstuvw]");
    EXPECT_EQ(file_row(ws, 1, COLOUR_DIM), "");
    EXPECT_EQ(info_line(ws, 0), "Navigate through directories using up, down and O. Press O to");
    keys(ws, "a");
    EXPECT_EQ(title(ws), "(Top-level directory)");
    EXPECT_EQ(dir_row(ws, 0, COLOUR_WHITE), "[current directory]");
    keys(ws, "1");
    ws.join();
    EXPECT_EQ(result, 0);
}

TEST_F(Browser, ScriptsOnlyListsTxtFilesInAnyCase) {
    for (const char* f : {"a.TXT", "b.txt", "c.jpg", "d.scr"})
        write(std::string("/orvela/") + f, "x");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 1);
    std::vector<std::string> shown = {file_row(ws, 0, COLOUR_DIM), file_row(ws, 1, COLOUR_DIM)};
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (Names{"a.TXT", "b.txt"}));
    EXPECT_EQ(file_row(ws, 2, COLOUR_DIM), "");
}

TEST_F(Browser, UpOnTheFirstEntryWrapsToTheLastPage) {
    for (int i = 0; i < 25; ++i) write("/orvela/f" + std::to_string(100 + i), "x");
    WidgetScreen ws(640, 512, 32); // 10 rows
    start(ws, 0);
    keys(ws, "dw");
    // Which name is where depends on the directory's order: compare with the listing.
    char list[browser::PANE_LIST_SIZE];
    text::strlist_clear(list);
    browser::list_pane_entries("/orvela", list, sizeof list, 0);
    const Names all = entries(list);
    // The last page is filled, not started at a multiple of 10: with 25 entries and 10 rows it
    // shows 15 to 24, the last one highlighted on row 9. One step down from there returns to entry
    // 0 on the first page.
    ASSERT_EQ(all.size(), 25u);
    const int files_x = 640 / 3 + 9;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ws.text_at(files_x, ROWS_Y + 32 * i, COLOUR_DIM), all[15 + i]) << i;
    EXPECT_EQ(ws.text_at(files_x, ROWS_Y + 32 * 9, COLOUR_WHITE), all[24]);
    keys(ws, "x");
    EXPECT_EQ(ws.text_at(files_x, ROWS_Y, COLOUR_WHITE), all[0]);
    EXPECT_EQ(ws.text_at(files_x, ROWS_Y + 32 * 9, COLOUR_DIM), all[9]);
}

TEST_F(Browser, OneEntryStaysHighlighted) {
    write("/orvela/only.jpg", "x");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    keys(ws, "dxw");
    EXPECT_EQ(file_row(ws, 0, COLOUR_WHITE), "only.jpg");
    keys(ws, "w");
    EXPECT_EQ(file_row(ws, 0, COLOUR_WHITE), "only.jpg");
}

TEST_F(Browser, ParentEntryShowsAndOpensTheParentsItems) {
    write("/orvela/a/inner.jpg", "x");
    write("/orvela/b/other.jpg", "x");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    // Into whichever of a and b is listed first; its parent entry shows the top.
    keys(ws, "x");
    const std::string first = dir_row(ws, 1, COLOUR_WHITE);
    keys(ws, "s");
    // Takes the letter between the brackets: [a] gives the title /a.
    EXPECT_EQ(title(ws), "/" + first.substr(1, 1));
    EXPECT_EQ(dir_row(ws, 1, COLOUR_DIM), "[parent directory]");
    keys(ws, "x");
    std::vector<std::string> shown = {file_row(ws, 0, COLOUR_DIM), file_row(ws, 1, COLOUR_DIM)};
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (Names{"[a]", "[b]"}));
    // Opening the parent's other subdirectory from there makes it the current one.
    const std::string other = first == "[a]" ? "b" : "a";
    keys(ws, "d");
    // Steps down only when the other directory is not the first of the two, so the next key opens
    // it in either order.
    if (file_row(ws, 0, COLOUR_WHITE) != "[" + other + "]") keys(ws, "x");
    keys(ws, "d");
    EXPECT_EQ(title(ws), "/" + other);
    EXPECT_EQ(dir_row(ws, 0, COLOUR_DIM), "[current directory]"); // the focus stays right
    EXPECT_EQ(file_row(ws, 0, COLOUR_WHITE), other == "a" ? "inner.jpg" : "other.jpg");
    keys(ws, "aa"); // to the left pane, then up to the top
    EXPECT_EQ(title(ws), "(Top-level directory)");
}

TEST_F(Browser, InfoBoxShowsSizeDateAndType) {
    write("/orvela/README", "12345");
    // Leaves the access time as it is and sets the modification time, the one the info box shows.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, host("/orvela/README").c_str(), times, 0);
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    keys(ws, "d");
    EXPECT_EQ(info_line(ws, 0), "5 bytes, " + info_date(1000000000));
    EXPECT_EQ(info_line(ws, 1), "Unrecognized file type");
    EXPECT_EQ(info_line(ws, 2), "Press > to preview or open item.");
}

// An administrator's links on the Debian host profile: a folder link is listed as a
// folder and lists its own entries; a picture link is sized, dated and thumbnailed as
// its target. Anyone else's link, and every link on a frame's own image, stays a plain
// entry with nothing read through it.
TEST_F(Browser, RootsLinksOnTheHostProfileAreListedSizedAndThumbnailedAsTheirTargets) {
    if (geteuid() != 0) GTEST_SKIP() << "owners of links need root";
    const std::string outside = root_ + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside + "/library").c_str(), 0755), 0);
    const auto pixels = jpegmake::gradient_rgb(400, 300);
    const std::string jpeg = jpegmake::encode_jpeg(400, 300, JCS_RGB, 3, pixels);
    { std::ofstream(outside + "/library/a.jpg", std::ios::binary) << jpeg; }
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, (outside + "/library/a.jpg").c_str(), times, 0);
    struct Case {
        bool host;
        uid_t owner;
        bool followed;
    };
    for (const Case c : {Case{true, 0, true}, Case{true, 4321, false}, Case{false, 0, false}}) {
        SCOPED_TRACE(std::string(c.host ? "host profile" : "frame image") + ", owner " +
                     std::to_string(c.owner));
        // Each case starts from an empty /orvela, so the link under test is the only entry.
        platform::file_remove_tree("/orvela");
        platform::file_mkdir("/orvela");
        if (c.host)
            write(platform::HOST_PROFILE_MARK, "");
        else
            platform::file_unlink(platform::HOST_PROFILE_MARK);
        ASSERT_EQ(symlink((outside + "/library").c_str(), host("/orvela/lib").c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and change the
        // library instead.
        ASSERT_EQ(lchown(host("/orvela/lib").c_str(), c.owner, c.owner), 0);
        char list[512];
        text::strlist_clear(list, sizeof list);
        browser::list_pane_entries("/orvela", list, sizeof list, 0);
        EXPECT_STREQ(list, c.followed ? "[lib]" : "lib");
        text::strlist_clear(list, sizeof list);
        browser::list_pane_entries("/orvela/lib", list, sizeof list, 0);
        EXPECT_STREQ(list, c.followed ? "a.jpg" : "");

        // The folder link goes first, so that the picture link is the only file entry and the key
        // d highlights it.
        unlink(host("/orvela/lib").c_str());
        ASSERT_EQ(symlink((outside + "/library/a.jpg").c_str(), host("/orvela/pic.jpg").c_str()),
                  0);
        ASSERT_EQ(lchown(host("/orvela/pic.jpg").c_str(), c.owner, c.owner), 0);
        WidgetScreen ws(1024, 768, 32);
        start(ws, 0);
        keys(ws, "d");
        // 400 x 300 scales to 96 x 72 exactly, so the picture fills the whole box. More than half
        // of its 6912 pixels must differ from black, which leaves room for the dark part of the
        // gradient.
        const bool thumbnail =
            96 * 72 - ws.count(THUMB_X, THUMB_Y, 96, 72, COLOUR_BLACK) > 96 * 72 / 2;
        if (c.followed) {
            EXPECT_EQ(info_line(ws, 0, 880),
                      std::to_string(jpeg.size()) + " bytes, " + info_date(1000000000));
            EXPECT_EQ(info_line(ws, 1, 880), "JPEG image");
            EXPECT_TRUE(thumbnail);
        } else {
            EXPECT_EQ(info_line(ws, 0, 880), "JPEG image") << "no size read through the link";
            EXPECT_FALSE(thumbnail);
        }
    }
    platform::file_unlink(platform::HOST_PROFILE_MARK);
    // The library is outside the temporary root, so it has to be removed here.
    std::string cmd = "rm -rf '" + outside + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(Browser, ThumbnailOfAJpegAndNoneOfAFifo) {
    const auto pixels = jpegmake::gradient_rgb(400, 300);
    write("/orvela/a.jpg", jpegmake::encode_jpeg(400, 300, JCS_RGB, 3, pixels));
    // Opening a FIFO to read normally waits until something opens it to write. Nothing does here,
    // so a browser that tried to draw b.jpg that way would hang the test.
    ASSERT_EQ(mkfifo(host("/orvela/b.jpg").c_str(), 0644), 0);
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    keys(ws, "d");
    const bool a_first = file_row(ws, 0, COLOUR_WHITE) == "a.jpg";
    // Highlights a.jpg in either order. The later step down then reaches the FIFO both ways:
    // directly when a.jpg is first, by wrapping to the top when it is last.
    if (!a_first) keys(ws, "x");
    EXPECT_EQ(info_line(ws, 1, 880), "JPEG image");
    EXPECT_GT(96 * 72 - ws.count(THUMB_X, THUMB_Y, 96, 72, COLOUR_BLACK), 96 * 72 / 2);
    EXPECT_FALSE(ws.is(THUMB_X - 1, THUMB_Y + 30, COLOUR_BLACK));
    keys(ws, "x"); // the FIFO: the box stays black, nothing waits
    EXPECT_EQ(info_line(ws, 1, 880), "JPEG image");
    EXPECT_TRUE(ws.all(THUMB_X, THUMB_Y, 96, 72, COLOUR_BLACK));
}

TEST_F(Browser, NamesTooWideForThePaneStayOnTheirRow) {
    // 40 wide letters pass the file pane at 800 x 600 (524 pixels): shortened further.
    const std::string wide(40, 'W');
    write("/orvela/" + wide, "x");
    write("/orvela/" + wide + "2", "x");
    WidgetScreen ws(800, 600, 16);
    start(ws, 0);
    const int files_x = 800 / 3 + 9;
    const std::string first = ws.text_at(files_x, ROWS_Y, COLOUR_DIM);
    const std::string second = ws.text_at(files_x, ROWS_Y + 32, COLOUR_DIM);
    EXPECT_EQ(first.substr(0, 11), "WWWWWWWW...");
    EXPECT_EQ(second.substr(0, 11), "WWWWWWWW...");
    // The names differ only in the final 2, so they can be told apart only if the shortening cuts
    // the middle further and leaves the end.
    EXPECT_NE(first, second) << "each keeps its own end";
    EXPECT_TRUE(ws.all(files_x, ROWS_Y + 64, 400, 32, COLOUR_WINDOW)) << "nothing wrapped";
    // The frame of each region where the layout puts it.
    EXPECT_TRUE(ws.all(0, 64, 266, 1, COLOUR_BOX));
    // The places follow the layout at 800 x 600: 800 / 3 is 266, the file pane starts at 266 + 8 =
    // 274 and is 2 * 266 - 8 = 524 wide, and the info box starts at 600 - 96 = 504.
    EXPECT_TRUE(ws.all(274, 64, 524, 1, COLOUR_BOX));
    EXPECT_TRUE(ws.all(0, 504, 800, 1, COLOUR_BOX));
    EXPECT_TRUE(ws.all(0, 0, 800, 1, COLOUR_BOX));
}

TEST_F(Browser, OddNamesAreShownWithPlaceholders) {
    write("/orvela/-a b$;\xe9.jpg", "x");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    // Only the byte 0xE9 is replaced; the leading dash, space, dollar sign and semicolon are drawn
    // as they are.
    EXPECT_EQ(file_row(ws, 0, COLOUR_DIM), "-a b$;?.jpg");
}

TEST_F(Browser, ChoosingAScriptLeavesWithANewSlideshow) {
    write("/orvela/show.txt", "a.jpg\n");
    const int32_t id = slideshow::script_id("/orvela/show.txt");
    const int slot = frame::resume_slot(static_cast<uint32_t>(id));
    // A saved position other than the start makes the menu ask whether to resume, which is the
    // second screen checked below.
    frame::resume_table.resume_positions[slot] = 3;
    WidgetScreen ws(1024, 768, 32);
    start(ws, 1);
    keys(ws, "ds");
    EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Slideshow (Script) File");
    keys(ws, "s");
    EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Resume Slideshow");
    keys(ws, "xs"); // restart
    ws.join();
    // -1 means that a new slideshow was chosen; leaving with the key 1 gives 0 instead. Restarting
    // also clears the script's entry in the resume table, so the saved position 3 is not used
    // again.
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/show.txt");
    EXPECT_EQ(frame::resume_table.resume_ids[slot], 0u);
}

TEST_F(Browser, SelectRightAfterDownActsOnTheNewlyHighlightedItem) {
    write("/orvela/a.txt", "x"); // scripts come before other files
    write("/orvela/b.jpg", "x");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    keys(ws, "d");
    ws.press("xs"); // select pushed as soon as down was taken: the info box is put off
    // The title shows which item the menu was opened for: b.jpg gives Media Item, while acting on
    // the old highlight, a.txt, would give Slideshow (Script) File.
    EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Media Item");
}

TEST_F(Browser, DeletingFromTheMenuUpdatesTheList) {
    write("/orvela/gone.jpg", "x");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    keys(ws, "dsxx"); // Media Item: Delete File
    keys(ws, "s");
    EXPECT_EQ(ws.text_at(66, 122, COLOUR_WHITE), "Confirm Delete Item");
    // The confirmation does not open on the deleting choice, so one step down is needed before
    // select.
    keys(ws, "xs");
    EXPECT_FALSE(exists("/orvela/gone.jpg"));
    EXPECT_EQ(file_row(ws, 0, COLOUR_WHITE), "");
    EXPECT_EQ(info_line(ws, 1), "Press > to preview or open item.");
    // A file removed by another machine while highlighted: the menu still opens, and
    // nothing goes wrong.
    write("/orvela/other.jpg", "x");
    // Moving to the left pane and through its entries makes the browser read the directory again,
    // which is how the file written from outside gets into the list.
    keys(ws, "ax");
    keys(ws, "wd");
    EXPECT_EQ(file_row(ws, 0, COLOUR_WHITE), "other.jpg");
    platform::file_unlink("/orvela/other.jpg");
    // The list still names the removed file, so the menu opens for something no longer on disk.
    // The first 1 closes that menu and the second leaves the browser.
    keys(ws, "s");
    keys(ws, "1");
    EXPECT_EQ(file_row(ws, 0, COLOUR_WHITE), "other.jpg"); // until the next listing
    keys(ws, "1");
    ws.join();
    EXPECT_EQ(result, 0);
}

TEST_F(Browser, AFullDirectorySaysSoInTheTitle) {
    const std::string stem(200, 'n');
    for (int i = 0; i < 200; ++i) write("/orvela/big/" + stem + std::to_string(1000 + i), "");
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    keys(ws, "xs");
    // The 200 names of 204 letters overflow the pane's list, and the browser passes that on as a
    // note after the path.
    EXPECT_EQ(title(ws), "/big  (more entries than can be listed)");
}

TEST_F(Browser, APathTooLongIsNotEntered) {
    std::string deep = "/orvela";
    while (deep.size() < 400) deep += "/" + std::string(50, 'd');
    platform::file_mkdirs(deep + "/" + std::string(150, 'e'));
    WidgetScreen ws(1024, 768, 32);
    start(ws, 0);
    // Eight levels of 51 characters make 415; the one of 151 below would pass 511.
    keys(ws, "xs");
    // The top has only the current directory above its first subdirectory, so one step down was
    // enough there. Below it the parent entry comes too, which makes two steps. Seven rounds after
    // the first entry reach the eighth level.
    for (int i = 1; i < 8; ++i) keys(ws, "xxs");
    const std::string before = title(ws);
    keys(ws, "xxs");
    EXPECT_EQ(title(ws), before);
    // The refused directory stays highlighted on row 2, after the current and parent entries, and
    // the file pane shows nothing for it.
    EXPECT_EQ(dir_row(ws, 2, COLOUR_WHITE).substr(0, 8), "[eeeeeee");
    EXPECT_EQ(file_row(ws, 0, COLOUR_DIM), "");
}

} // namespace
