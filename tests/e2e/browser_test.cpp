// The file browser on the real program: opened from the main menu's first two entries,
// worked with the keypad, read back from the screen, its actions checked in the files.
//
// Entries of the directory pane stand at (1, 65 + 32 i), those of the file pane at
// (350, 65 + 32 i), the title at (2, 2), the info box's lines at (1, 673 + 32 i) and the
// thumbnail at (911, 684) on 1024 x 768.
#include "font_widths.h"
#include "harness.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

using e2e::jpeg_of;

using e2e::Button;
using e2e::char_width;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::Shot;
using e2e::text_width;

constexpr int LINE = 32;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t DIM = 0x5F5F7F;
using e2e::BLUE;
using e2e::GREEN;
using e2e::RED;
constexpr int DIRS_X = 1, FILES_X = 350, ROWS_Y = 65, INFO_Y = 673;
constexpr int THUMB_X = 911, THUMB_Y = 684;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// text in colour with its first glyph's cell at (x, y): the colour's ink on the line's
// rows lies inside the text and spans it, between columns from and to.
bool has_text(const Shot& s, int x, int y, std::string_view text, uint32_t colour, int from = 0,
              int to = INT_MAX) {
    const int end = x + text_width(text);
    int left = INT_MAX, right = -1;
    for (int row = y; row < y + LINE && row < s.height; ++row)
        for (int col = std::max(from, 0); col < std::min(to, s.width); ++col) {
            if (s.at(col, row) != colour) continue;
            if (col < x || col >= end) return false;
            left = std::min(left, col);
            right = std::max(right, col);
        }
    return right >= 0 && left < x + char_width(text.front()) &&
           right >= end - char_width(text.back());
}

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
    int hits = 0;
    for (int i = 1; i < 10; ++i) hits += near(s.at(s.width * i / 10, s.height / 2), rgb);
    return hits >= 8;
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
        ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return centre_shows(s, RED); }, &last_));
    }
    void press(Button b) {
        f_.press(b, 120);
        sleep_ms(150);
    }
    ::testing::AssertionResult wait_text(int x, int y, std::string_view text, uint32_t colour) {
        if (f_.wait_screen([&](const Shot& s) { return has_text(s, x, y, text, colour); }, &last_))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" at (" << x << ", " << y << "). " << f_.error();
    }
    // Main menu, then its first (scripts only) or second entry.
    void open_browser(bool scripts_only) {
        press(Button::SELECT);
        ASSERT_TRUE(wait_text(66, 122, "Orvela Main Menu", WHITE));
        if (!scripts_only) press(Button::DOWN);
        press(Button::SELECT);
        ASSERT_TRUE(wait_text(2, 2, "(Top-level directory)", WHITE));
    }
    // The row of the file pane at which one of names stands, in colour; -1 if none.
    int file_row(const std::vector<std::string>& names, uint32_t colour, int rows = 18) {
        last_ = f_.grab();
        for (int i = 0; i < rows; ++i)
            for (const std::string& n : names)
                if (has_text(last_, FILES_X, ROWS_Y + 32 * i, n, colour, 341, 1024)) return i;
        return -1;
    }
    // With the focus in the file pane: down until the info box's first line starts with
    // prefix. Texts are told apart here only by where their ink lies, so items are picked
    // by what the info box says of them: sizes of different lengths, or a directory's help.
    ::testing::AssertionResult highlight(const std::string& prefix) {
        for (int i = 0; i < 20; ++i) {
            if (f_.wait_until([&] { return info_starts(prefix); }, 1500))
                return ::testing::AssertionSuccess();
            press(Button::DOWN);
        }
        return ::testing::AssertionFailure() << "no item whose info starts \"" << prefix << "\"";
    }
    // The info box's first line starts with prefix (its ink up to 8 pixels after it).
    bool info_starts(const std::string& prefix) {
        return has_text(f_.grab(), 1, INFO_Y, prefix, WHITE, 0, text_width(prefix) + 8);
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
    EXPECT_TRUE(has_text(last_, DIRS_X, ROWS_Y, "[current directory]", WHITE, 0, 341));
    EXPECT_TRUE(has_text(last_, DIRS_X, ROWS_Y + 32, "[abcdefg...pqrstuvw]", DIM, 0, 341));
    EXPECT_TRUE(blank(last_, ROWS_Y + 64, DIM, 0, 341)) << "no [parent directory], no cache";
    // The file pane: the directory, then the four scripts; no c.jpg, no d.scr.
    EXPECT_TRUE(has_text(last_, FILES_X, ROWS_Y, "[abcdefghijklmnopqrstuvw]", DIM, 341, 1024));
    // Rows 1 to 3 hold the three scripts, row 4 nothing: no c.jpg, no d.scr.
    for (int i = 1; i <= 3; ++i) EXPECT_GE(file_row({"a.TXT", "b.txt", "show.txt"}, DIM), 1) << i;
    EXPECT_FALSE(blank(last_, ROWS_Y + 3 * 32, DIM, 341, 1024));
    EXPECT_TRUE(blank(last_, ROWS_Y + 4 * 32, DIM, 341, 1024));

    press(Button::LEFT); // nothing above the top
    sleep_ms(300);
    last_ = f_.grab();
    EXPECT_TRUE(has_text(last_, 2, 2, "(Top-level directory)", WHITE));
    EXPECT_TRUE(has_text(last_, DIRS_X, ROWS_Y, "[current directory]", WHITE, 0, 341));

    press(Button::RIGHT);
    ASSERT_TRUE(highlight("12345 bytes,"));
    EXPECT_TRUE(file_row({"a.TXT"}, WHITE) >= 1);
    press(Button::SELECT);
    ASSERT_TRUE(wait_text(66, 122, "Slideshow (Script) File", WHITE));
    press(Button::SELECT); // Play Slideshow: no resume slot, so no question
    ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return centre_shows(s, GREEN); }, &last_))
        << "the chosen show plays";
    EXPECT_NE(read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/a.TXT\n"), std::string::npos);
}

TEST_F(Browsing, AJpegGetsAThumbnailAndDownDuringItsDecodeMovesOn) {
    // Sizes of six and seven digits: no other file has them. Bytes after a JPEG's end
    // are not read.
    add("/orvela/blue.jpg", padded(jpeg_of(640, 480, BLUE), 123456, 0));
    const std::string big = jpeg_of(4000, 3000, GREEN);
    ASSERT_LT(big.size(), 1234567u);
    add("/orvela/big.jpg", padded(big, 1234567, 0));
    add("/orvela/README", "12345");
    boot();
    open_browser(false);
    press(Button::RIGHT);
    ASSERT_TRUE(highlight("123456 bytes,"));
    ASSERT_TRUE(wait_text(1, INFO_Y + 32, "JPEG image", WHITE));
    ASSERT_TRUE(f_.wait_screen(
        [](const Shot& s) { return near(s.at(THUMB_X + 48, THUMB_Y + 36), BLUE); }, &last_))
        << "the thumbnail in the info box";
    EXPECT_TRUE(near(last_.at(THUMB_X + 2, THUMB_Y + 36), BLUE)) << "fitted: 96 wide";
    EXPECT_FALSE(near(last_.at(THUMB_X + 48, THUMB_Y - 3), BLUE));
    EXPECT_FALSE(near(last_.at(THUMB_X - 3, THUMB_Y + 36), BLUE));

    // Right shows the picture full screen; any key comes back to the browser, still on it.
    press(Button::RIGHT);
    ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return centre_shows(s, BLUE); }, &last_));
    press(Button::SELECT);
    ASSERT_TRUE(wait_text(2, 2, "(Top-level directory)", WHITE));
    ASSERT_TRUE(f_.wait_until([&] { return info_starts("123456 bytes,"); }));

    // Onto the big picture, and at once down again: the move does not wait for it.
    ASSERT_TRUE(highlight("1234567 bytes,"));
    press(Button::DOWN);
    ASSERT_TRUE(f_.wait_until([&] { return !info_starts("1234567 bytes,"); }))
        << "the info box moved on";
    ASSERT_TRUE(highlight("5 bytes,"));
    ASSERT_TRUE(wait_text(1, INFO_Y + 32, "Unrecognized file type", WHITE));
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
    press(Button::RIGHT);
    ASSERT_TRUE(highlight("Press O for choices, or < to return to the left pane."));
    press(Button::SELECT);
    ASSERT_TRUE(wait_text(66, 122, "Directory", WHITE));
    press(Button::SELECT); // Create Automatic Slideshow For Directory
    ASSERT_TRUE(f_.wait_until([&] { return !read("/orvela/trip/autoscript.txt").empty(); }));
    EXPECT_EQ(read("/orvela/trip/autoscript.txt"),
              "autoscript.lst,shuffledmusic\nb.mpeg\nx/a.JPG\n");
    EXPECT_EQ(read("/orvela/trip/autoscript.lst"), "/orvela/trip/song.MP3\n");
    ASSERT_TRUE(f_.wait_until([&] {
        return read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/trip/autoscript.txt\n") !=
               std::string::npos;
    }));
    // The new show plays: the movie first (until told to go on), then the picture.
    ASSERT_TRUE(f_.wait_until([&] {
        for (const std::string& l : f_.commands())
            if (l.find("/orvela/trip/b.mpeg") != std::string::npos) return true;
        return false;
    }));
    press(Button::RIGHT);
    ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return centre_shows(s, BLUE); }, &last_));
}

TEST_F(Browsing, DeleteAsksFirstAndOnlyYesDeletes) {
    add("/orvela/gone.jpg", padded(jpeg_of(8, 8, BLUE), 123456, 0));
    boot();
    open_browser(false);
    press(Button::RIGHT);
    ASSERT_TRUE(highlight("123456 bytes,"));
    press(Button::SELECT);
    ASSERT_TRUE(wait_text(66, 122, "Media Item", WHITE));
    press(Button::DOWN);
    press(Button::DOWN);
    press(Button::SELECT); // Delete File
    ASSERT_TRUE(wait_text(66, 122, "Confirm Delete Item", WHITE));
    press(Button::SELECT); // "No" comes first
    sleep_ms(500);
    EXPECT_FALSE(read("/orvela/gone.jpg").empty());
    ASSERT_TRUE(highlight("123456 bytes,"));
    press(Button::SELECT);
    ASSERT_TRUE(wait_text(66, 122, "Media Item", WHITE));
    press(Button::DOWN);
    press(Button::DOWN);
    press(Button::SELECT);
    ASSERT_TRUE(wait_text(66, 122, "Confirm Delete Item", WHITE));
    press(Button::DOWN);
    press(Button::SELECT);
    ASSERT_TRUE(f_.wait_until([&] { return read("/orvela/gone.jpg").empty(); }));
    // The list is read again: the item that followed it is highlighted now.
    ASSERT_TRUE(f_.wait_until([&] { return !info_starts("123456 bytes,"); }));
}

} // namespace
