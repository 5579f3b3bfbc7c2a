// The file browser on the real program: opened from the main menu's first two entries,
// worked with the keypad, read back from the screen, its actions checked in the files.
//
// Entries of the directory pane stand at (1, 65 + 32 i), those of the file pane at
// (350, 65 + 32 i), the title at (2, 2), the info box's lines at (1, 673 + 32 i) and the
// thumbnail at (911, 684) on 1024 x 768. Every press is held until the screen shows that
// the frame took it, so that the next one never overtakes it on the key stack.
#include "harness.h"
#include "pictures.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using e2e::jpeg_of;

using e2e::Button;
using e2e::DIM;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::has_text;
using e2e::kept;
using e2e::LINE;
using e2e::menu_down_to;
using e2e::menu_shows;
using e2e::Shot;
using e2e::text_at;
using e2e::text_width;
using e2e::WHITE;

using e2e::BLUE;
using e2e::GREEN;
using e2e::RED;
constexpr int DIRS_X = 1, FILES_X = 350, ROWS_Y = 65, INFO_Y = 673;
constexpr int DIRS_END = 341, FILES_FROM = 341, FILES_END = 1024, ROWS = 18;
constexpr int THUMB_X = 911, THUMB_Y = 684;
constexpr std::string_view TOP_TITLE = "(Top-level directory)";

// No ink of colour on the line at y between from and to.
bool blank(const Shot& s, int y, uint32_t colour, int from, int to) {
    for (int row = y; row < y + LINE; ++row)
        for (int col = from; col < to; ++col)
            if (s.at(col, row) == colour) return false;
    return true;
}

bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -24 || d > 24) return false;
    }
    return true;
}

// Most of the screen's centre shows rgb: a full-screen picture of it.
bool centre_shows(const Shot& s, uint32_t rgb) {
    if (s.width == 0) return false;
    int hits = 0;
    for (int i = 1; i < 10; ++i) hits += near(s.at(s.width * i / 10, s.height / 2), rgb);
    return hits >= 8;
}

// The row of a pane (between columns from and to) whose entry is white: the highlighted
// entry of the pane that has the focus. -1 when no row or more than one is white.
int white_row(const Shot& s, int from, int to) {
    int row = -1;
    for (int i = 0; i < ROWS; ++i) {
        if (blank(s, ROWS_Y + LINE * i, WHITE, from, to)) continue;
        if (row != -1) return -1;
        row = i;
    }
    return row;
}
int file_highlight(const Shot& s) {
    return white_row(s, FILES_FROM, FILES_END);
}
int dir_highlight(const Shot& s) {
    return white_row(s, 0, DIRS_END);
}

// The row of the file pane at which one of names stands, in colour; -1 if none.
int file_row(const Shot& s, const std::vector<std::string>& names, uint32_t colour) {
    for (int i = 0; i < ROWS; ++i)
        for (const std::string& n : names)
            if (has_text(s, FILES_X, ROWS_Y + LINE * i, n, colour, FILES_FROM, FILES_END)) return i;
    return -1;
}

bool at_top(const Shot& s) {
    return has_text(s, 2, 2, TOP_TITLE, WHITE);
}

// The info box's first line starts with prefix (its ink up to 8 pixels after it).
bool info_starts(const Shot& s, const std::string& prefix) {
    return has_text(s, 1, INFO_Y, prefix, WHITE, 0, text_width(prefix) + 8);
}

// A frame that boots into a show of a red picture, with the files of the test added.
class Browsing : public ::testing::Test {
  protected:
    Browsing() : f_(FrameConfig{1024, 768, 24}) {}
    void add(const std::string& frame_path, const std::string& body = "x") {
        ASSERT_TRUE(f_.add_file(frame_path, body)) << frame_path;
    }
    void boot() {
        ASSERT_TRUE(f_.ready()) << f_.error();
        add("/orvela/red.jpg", jpeg_of(64, 48, RED));
        add("/orvela/show.txt", "red.jpg,pause=60\n");
        add("/orvela/ovos.ini", "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n");
        ASSERT_TRUE(f_.start()) << f_.error();
        ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return centre_shows(s, RED); }, &last_))
            << "the show's red picture never came. " << f_.error() << kept(last_);
    }
    // Holds b until the screen satisfies cond; what was awaited goes into the failure.
    ::testing::AssertionResult press(Button b, const std::function<bool(const Shot&)>& cond,
                                     std::string_view awaited) {
        if (f_.press_until(b, cond, &last_)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pressed, but the screen never showed " << awaited
                                             << ". " << f_.error() << kept(last_);
    }
    ::testing::AssertionResult wait_text(int x, int y, std::string_view text, uint32_t colour) {
        if (f_.wait_screen([&](const Shot& s) { return has_text(s, x, y, text, colour); }, &last_))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "waited for \"" << text << "\" at (" << x << ", " << y
               << "): " << text_at(last_, x, y, text, colour).message() << ". " << f_.error()
               << kept(last_);
    }
    ::testing::AssertionResult wait_info(const std::string& prefix) {
        if (f_.wait_screen([&](const Shot& s) { return info_starts(s, prefix); }, &last_))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "waited for the info box to start \"" << prefix << "\": "
               << text_at(last_, 1, INFO_Y, prefix, WHITE, 0, text_width(prefix) + 8).message()
               << ". " << f_.error() << kept(last_);
    }
    // Main menu, then its first (scripts only) or second entry: the browser at the top,
    // the focus in its directory pane.
    void open_browser(bool scripts_only) {
        ASSERT_TRUE(press(
            Button::SELECT, [](const Shot& s) { return menu_shows(s, "Orvela Main Menu", 0); },
            "the main menu"));
        if (!scripts_only) {
            ASSERT_TRUE(menu_down_to(f_, "Orvela Main Menu", 1, &last_));
        }
        ASSERT_TRUE(press(
            Button::SELECT, [](const Shot& s) { return at_top(s) && dir_highlight(s) == 0; },
            "the browser at the top, on [current directory]"));
    }
    // In the directory pane at the top: down to the one subdirectory, whose entries the
    // file pane then lists.
    void to_subdirectory() {
        ASSERT_TRUE(press(
            Button::DOWN, [](const Shot& s) { return dir_highlight(s) == 1; },
            "the highlight on the subdirectory"));
    }
    // From the directory pane into the file pane.
    void to_files() {
        ASSERT_TRUE(press(
            Button::RIGHT, [](const Shot& s) { return file_highlight(s) >= 0; },
            "a highlighted entry in the file pane"));
    }
    // With the focus in the file pane: down until the info box's first line starts with
    // target. Texts are told apart only by the outline of their ink, names of files often
    // not at all, so entries are told by what the info box says of them: sizes of
    // different lengths, or a directory's help. listing names that line for every entry of
    // the pane, so that the box is known to describe the entry the highlight moved to
    // once it shows another of them than before.
    ::testing::AssertionResult highlight(const std::string& target,
                                         const std::vector<std::string>& listing) {
        auto shown = [&](const Shot& s) {
            for (size_t i = 0; i < listing.size(); ++i)
                if (info_starts(s, listing[i])) return static_cast<int>(i);
            return -1;
        };
        if (!f_.wait_screen([&](const Shot& s) { return shown(s) >= 0; }, &last_))
            return ::testing::AssertionFailure()
                   << "the info box describes none of the listed entries. " << f_.error()
                   << kept(last_);
        for (size_t moves = 0; listing[static_cast<size_t>(shown(last_))] != target; ++moves) {
            const int from = shown(last_);
            if (moves > listing.size())
                return ::testing::AssertionFailure()
                       << "down went round the pane without an entry whose info starts \"" << target
                       << "\"." << kept(last_);
            if (!press(
                    Button::DOWN,
                    [&](const Shot& s) {
                        const int at = shown(s);
                        return at >= 0 && at != from;
                    },
                    "the info box of the entry after the one whose info starts \"" +
                        listing[static_cast<size_t>(from)] + "\""))
                return ::testing::AssertionFailure() << "on the way to \"" << target << "\"";
        }
        return ::testing::AssertionSuccess();
    }
    static std::string padded(std::string body, size_t size, char fill) {
        body.resize(size, fill);
        return body;
    }
    std::string read(const std::string& frame_path) {
        std::ifstream in(f_.host(frame_path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    Frame f_;
    Shot last_;
};

TEST_F(Browsing, SlideshowsAtTheTopAndChoosingOnePlaysIt) {
    add("/orvela/green.jpg", jpeg_of(64, 48, GREEN));
    add("/orvela/a.TXT", padded("green.jpg,pause=60\n#", 12345, '#')); // the only 5-digit size
    add("/orvela/b.txt", "red.jpg\n");
    add("/orvela/c.jpg", jpeg_of(8, 8, BLUE));
    add("/orvela/d.scr", "red.jpg\n");
    add("/orvela/cache/x.txt", "red.jpg\n");
    add("/orvela/.hidden/y.txt", "red.jpg\n");
    add("/orvela/abcdefghijklmnopqrstuvw/z.txt", "red.jpg\n"); // 25 with its brackets
    boot();
    open_browser(true);
    ASSERT_TRUE(f_.wait_screen(
        [](const Shot& s) {
            return has_text(s, FILES_X, ROWS_Y, "[abcdefghijklmnopqrstuvw]", DIM, FILES_FROM,
                            FILES_END);
        },
        &last_))
        << "the file pane was never drawn." << kept(last_);
    EXPECT_TRUE(text_at(last_, DIRS_X, ROWS_Y, "[current directory]", WHITE, 0, DIRS_END));
    EXPECT_TRUE(text_at(last_, DIRS_X, ROWS_Y + LINE, "[abcdefg...pqrstuvw]", DIM, 0, DIRS_END));
    EXPECT_TRUE(blank(last_, ROWS_Y + 2 * LINE, DIM, 0, DIRS_END))
        << "no [parent directory], no cache";
    // The file pane: the directory, then the three scripts; no c.jpg, no d.scr.
    for (const char* name : {"a.TXT", "b.txt", "show.txt"})
        EXPECT_GE(file_row(last_, {name}, DIM), 1) << name;
    EXPECT_FALSE(blank(last_, ROWS_Y + 3 * LINE, DIM, FILES_FROM, FILES_END));
    EXPECT_TRUE(blank(last_, ROWS_Y + 4 * LINE, DIM, FILES_FROM, FILES_END));

    // Left at the top goes nowhere. That press has nothing to show, so it is held while down
    // moves the highlight (the poll that takes down has taken left by then), and down and
    // up do the same whether the frame takes left before or after them: once up has brought
    // the highlight back, the title must still be the top's.
    f_.key_down(Button::LEFT);
    const bool moved = f_.press_until(
        Button::DOWN, [](const Shot& s) { return dir_highlight(s) == 1; }, &last_);
    f_.key_up(Button::LEFT);
    ASSERT_TRUE(moved) << "down in the directory pane. " << f_.error() << kept(last_);
    ASSERT_TRUE(press(
        Button::UP,
        [](const Shot& s) {
            return dir_highlight(s) == 0 &&
                   has_text(s, DIRS_X, ROWS_Y, "[current directory]", WHITE, 0, DIRS_END);
        },
        "the highlight back on [current directory]"));
    EXPECT_TRUE(text_at(last_, 2, 2, TOP_TITLE, WHITE)) << kept(last_);

    to_files();
    ASSERT_TRUE(highlight("12345 bytes,", {"Press O for choices, or < to return to the left pane.",
                                           "12345 bytes,", "8 bytes,", "17 bytes,"}));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return menu_shows(s, "Slideshow (Script) File", 0); },
        "the script's menu"));
    // Play Slideshow: no resume slot, so no question.
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return centre_shows(s, GREEN); },
        "the chosen show's green picture"));
    EXPECT_NE(read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/a.TXT\n"), std::string::npos);
}

TEST_F(Browsing, AJpegGetsAThumbnailAndDownDuringItsDecodeMovesOn) {
    // Sizes of different lengths, in a directory of their own: bytes after a JPEG's end
    // are not read.
    add("/orvela/pics/blue.jpg", padded(jpeg_of(640, 480, BLUE), 123456, 0));
    const std::string big = jpeg_of(4000, 3000, GREEN);
    ASSERT_LT(big.size(), 1234567u);
    add("/orvela/pics/big.jpg", padded(big, 1234567, 0));
    add("/orvela/pics/README", "12345");
    const std::vector<std::string> listing = {"123456 bytes,", "1234567 bytes,", "5 bytes,"};
    boot();
    open_browser(false);
    to_subdirectory();
    to_files();
    ASSERT_TRUE(highlight("123456 bytes,", listing));
    ASSERT_TRUE(wait_text(1, INFO_Y + LINE, "JPEG image", WHITE));
    ASSERT_TRUE(f_.wait_screen(
        [](const Shot& s) { return near(s.at(THUMB_X + 48, THUMB_Y + 36), BLUE); }, &last_))
        << "waited for the blue thumbnail in the info box; its centre is 0x" << std::hex
        << last_.at(THUMB_X + 48, THUMB_Y + 36) << kept(last_);
    EXPECT_TRUE(near(last_.at(THUMB_X + 2, THUMB_Y + 36), BLUE)) << "fitted: 96 wide";
    EXPECT_FALSE(near(last_.at(THUMB_X + 48, THUMB_Y - 3), BLUE));
    EXPECT_FALSE(near(last_.at(THUMB_X - 3, THUMB_Y + 36), BLUE));

    // Right shows the picture full screen; any key comes back to the browser, still on it.
    ASSERT_TRUE(press(
        Button::RIGHT, [](const Shot& s) { return centre_shows(s, BLUE); },
        "the picture full screen"));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return at_top(s); }, "the browser again"));
    ASSERT_TRUE(wait_info("123456 bytes,"));

    // Onto the big picture, and at once down again: the move does not wait for it.
    ASSERT_TRUE(highlight("1234567 bytes,", listing));
    const int big_row = file_highlight(last_);
    ASSERT_TRUE(press(
        Button::DOWN,
        [&](const Shot& s) {
            const int at = file_highlight(s);
            return at >= 0 && at != big_row && !info_starts(s, "1234567 bytes,") &&
                   (info_starts(s, "123456 bytes,") || info_starts(s, "5 bytes,"));
        },
        "the highlight and the info box moved on from big.jpg"));
    ASSERT_TRUE(highlight("5 bytes,", listing));
    ASSERT_TRUE(wait_text(1, INFO_Y + LINE, "Unrecognized file type", WHITE));
}

TEST_F(Browsing, AutomaticSlideshowOfTheExampleDirectory) {
    add("/orvela/trip/x/a.JPG", jpeg_of(64, 48, BLUE));
    add("/orvela/trip/b.mpeg");
    add("/orvela/trip/.hidden/c.jpg", jpeg_of(64, 48, RED));
    add("/orvela/trip/ocsmedia/d.jpg", jpeg_of(64, 48, RED));
    add("/orvela/trip/e/ocsmedia/f.jpg", jpeg_of(64, 48, RED));
    add("/orvela/trip/song.MP3");
    boot();
    open_browser(false);
    to_files();
    // Directories come first: the highlight starts on the only one.
    ASSERT_TRUE(highlight("Press O for choices, or < to return to the left pane.",
                          {"Press O for choices, or < to return to the left pane."}));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return menu_shows(s, "Directory", 0); },
        "the directory's menu"));
    // Create Automatic Slideshow For Directory.
    ASSERT_TRUE(f_.press_until(Button::SELECT,
                               [&] { return !read("/orvela/trip/autoscript.txt").empty(); }))
        << "no autoscript.txt. " << f_.error();
    EXPECT_EQ(read("/orvela/trip/autoscript.txt"),
              "autoscript.lst,shuffledmusic\nb.mpeg\nx/a.JPG\n");
    EXPECT_EQ(read("/orvela/trip/autoscript.lst"), "/orvela/trip/song.MP3\n");
    ASSERT_TRUE(f_.wait_until([&] {
        return read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/trip/autoscript.txt\n") !=
               std::string::npos;
    })) << "the settings never named the new show: "
        << read("/orvela/ovos.ini");
    // The new show plays: the movie first (until told to go on), then the picture.
    ASSERT_TRUE(f_.wait_until([&] {
        for (const std::string& l : f_.commands())
            if (l.find("/orvela/trip/b.mpeg") != std::string::npos) return true;
        return false;
    })) << "the movie never started. "
        << f_.error();
    ASSERT_TRUE(press(
        Button::RIGHT, [](const Shot& s) { return centre_shows(s, BLUE); },
        "the show's blue picture after the movie"));
}

TEST_F(Browsing, DeleteAsksFirstAndOnlyYesDeletes) {
    add("/orvela/pics/gone.jpg", padded(jpeg_of(8, 8, BLUE), 123456, 0));
    add("/orvela/pics/kept.txt", "12");
    boot();
    open_browser(false);
    to_subdirectory();
    to_files();
    const auto confirm_delete = [&] {
        ASSERT_TRUE(highlight("123456 bytes,", {"123456 bytes,", "2 bytes,"}));
        ASSERT_TRUE(press(
            Button::SELECT, [](const Shot& s) { return menu_shows(s, "Media Item", 0); },
            "the item's menu"));
        ASSERT_TRUE(menu_down_to(f_, "Media Item", 2, &last_)); // Delete File
        ASSERT_TRUE(press(
            Button::SELECT, [](const Shot& s) { return menu_shows(s, "Confirm Delete Item", 0); },
            "the question"));
    };
    ASSERT_NO_FATAL_FAILURE(confirm_delete());
    // "No" comes first. The browser is drawn again only after the answer was acted on.
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return at_top(s) && info_starts(s, "123456 bytes,"); },
        "the browser again, still on gone.jpg"));
    EXPECT_FALSE(read("/orvela/pics/gone.jpg").empty());

    ASSERT_NO_FATAL_FAILURE(confirm_delete());
    ASSERT_TRUE(menu_down_to(f_, "Confirm Delete Item", 1, &last_));
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return at_top(s) && info_starts(s, "2 bytes,"); },
        "the browser again, on kept.txt"))
        << "the list is read again";
    EXPECT_TRUE(read("/orvela/pics/gone.jpg").empty());
}

} // namespace
