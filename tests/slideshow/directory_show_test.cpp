// Directory slideshows: which files become lines, their order, the playlist beside the
// script, and the links and names a tree may hold.
#include "slideshow/directory_show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "support/temp_root.h"

namespace {

class DirectorySlideshow : public testroot::TempRoot {
  protected:
    void touch(const std::string& frame) { write(frame, "x"); }
};

TEST_F(DirectorySlideshow, ExampleTreeGivesMusicLineThenSortedItems) {
    for (const char* f :
         {"/orvela/d/x/a.JPG", "/orvela/d/b.mpeg", "/orvela/d/.hidden/c.jpg",
          "/orvela/d/ocsmedia/d.jpg", "/orvela/d/e/ocsmedia/f.jpg", "/orvela/d/song.MP3"})
        touch(f);
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/autoscript.txt", "/orvela/d"), 0);
    EXPECT_EQ(read("/orvela/d/autoscript.txt"), "autoscript.lst,shuffledmusic\nb.mpeg\nx/a.JPG\n");
    EXPECT_EQ(read("/orvela/d/autoscript.lst"), "/orvela/d/song.MP3\n");
}

// A tree of more pictures than a show holds: the show is made of as many as it holds.
TEST_F(DirectorySlideshow, ATreeOfMorePicturesThanAShowHoldsGivesAFullShow) {
    ASSERT_EQ(platform::file_mkdirs("/orvela/d"), 0);
    constexpr int HELD = 1 << 15;
    for (int i = 0; i <= HELD; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/d/p%05d.jpg", i);
        const int fd = open(host(std::string("/orvela") + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    const std::string script = read("/orvela/d/s.txt");
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), HELD);
    EXPECT_EQ(script.substr(0, 11), "p00000.jpg\n");
}

TEST_F(DirectorySlideshow, NamesHoldingALineEndMakeNoLines) {
    // Made over the share: names that would give the script items and options of their own.
    struct Case {
        const char* what;
        const char* name;
    };
    const Case cases[] = {
        {"LF", "/orvela/d/a\npause=77\nb.jpg"},
        {"CR", "/orvela/d/c\rpause=77.jpg"},
        {"LF in a folder", "/orvela/d/e\nrotate=90/f.jpg"},
    };
    for (const Case& c : cases) touch(c.name);
    touch("/orvela/d/ok.jpg");
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    EXPECT_EQ(read("/orvela/d/s.txt"), "ok.jpg\n");
}

TEST_F(DirectorySlideshow, SelectionRules) {
    struct Case {
        const char* file; // below /orvela/d
        bool shown;       // a line of the script
        bool music;       // a line of the playlist
    };
    const Case cases[] = {
        {"p.jpe", false, false}, // ".jpe" is not among the words
        {"p.jpeg", true, false},
        {"p.MPG", true, false},
        {"p.m1v", true, false},
        {"p.avi", true, false},
        {"p.mp4", true, false},
        {"p.swf", true, false},
        {"p.mpe", true, false},
        {"pxjpg", true, false}, // the dot is any character
        {"jpg", false, false},  // nothing before the word
        {"notes.txt", false, false},
        {"tune.mp3", false, true},
        {"sub/.h/q.jpg", true, false},
        {"sub/ocsmedia2/q.jpg", true, false},
        {"mp3s/p.jpg", true, true},
        {"$ ;'\"-x\x80.jpg", true, false},
        {"shot.PNG", true, false},
        {"web.webp", true, false},
        {"IMG_1.HEIC", true, false},
        {"p.heif", true, false},
        {"p.avif", true, false},
        {"IMG_2.MOV", true, false},
        {"clip.m4v", true, false},
        {"old.3gp", true, false},
        // The newer kinds by their extension only: never words inside other names.
        {"remove.doc", false, false},
        {"movies.doc", false, false},
        {"png-list.doc", false, false},
        {"p.heic.doc", false, false},
    };
    for (const Case& c : cases) touch(std::string("/orvela/d/") + c.file);
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    const std::string script = "\n" + read("/orvela/d/s.txt");
    const std::string list = "\n" + read("/orvela/d/s.lst");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(script.find(std::string("\n") + c.file + "\n") != std::string::npos, c.shown);
        EXPECT_EQ(list.find(std::string("\n/orvela/d/") + c.file + "\n") != std::string::npos,
                  c.music);
    }
    // Directories take part as their paths do: "mp3s" is music by its name.
    EXPECT_NE(list.find("\n/orvela/d/mp3s\n"), std::string::npos);
    EXPECT_EQ(script.substr(0, 21), "\ns.lst,shuffledmusic\n");
}

TEST_F(DirectorySlideshow, WithoutMusicNoPlaylistAndAnEmptyTreeAnEmptyScript) {
    touch("/orvela/d/a.jpg");
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    EXPECT_EQ(read("/orvela/d/s.txt"), "a.jpg\n");
    EXPECT_FALSE(exists("/orvela/d/s.lst"));
    platform::file_mkdirs("/orvela/empty");
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/empty/s.txt", "/orvela/empty"), 0);
    EXPECT_TRUE(exists("/orvela/empty/s.txt"));
    EXPECT_EQ(read("/orvela/empty/s.txt"), "");
    EXPECT_EQ(slideshow::make_directory_slideshow("/orvela/none/s.txt", "/orvela/none"), -1);
}

TEST_F(DirectorySlideshow, PlaylistIsAppendedToAndScriptReplaced) {
    touch("/orvela/d/a.mp3");
    write("/orvela/d/s.lst", "/old/one.mp3\n");
    write("/orvela/d/s.txt", "old line\n");
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    EXPECT_EQ(read("/orvela/d/s.lst"), "/old/one.mp3\n/orvela/d/a.mp3\n");
    EXPECT_EQ(read("/orvela/d/s.txt"), "s.lst,shuffledmusic\n");
}

TEST_F(DirectorySlideshow, LinksAreListedButNeverEntered) {
    touch("/orvela/d/a.jpg");
    touch("/orvela/outside/secret.jpg");
    ASSERT_EQ(symlink("..", host("/orvela/d/loop").c_str()), 0);
    ASSERT_EQ(symlink(host("/orvela/outside").c_str(), host("/orvela/d/out.jpg").c_str()), 0);
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    EXPECT_EQ(read("/orvela/d/s.txt"), "a.jpg\nout.jpg\n");
}

TEST_F(DirectorySlideshow, ANameWithANewlineCannotBeALineAndIsLeftOut) {
    touch("/orvela/d/a\nb.jpg");
    touch("/orvela/d/c.jpg");
    ASSERT_EQ(slideshow::make_directory_slideshow("/orvela/d/s.txt", "/orvela/d"), 0);
    EXPECT_EQ(read("/orvela/d/s.txt"), "c.jpg\n");
}

TEST(SlideshowOrder, BlanksDictionaryFoldedThenBytes) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"b.mpeg", "x/a.JPG", -1}, // '/' and '.' take no part: BMPEG < XAJPG
        {"a.jpg", "A.jpg", 1},     // equal folded: by bytes, 'A' first
        {"ab", "a-b", 1},          // equal as ab: by bytes '-' < 'b'
        {"  z", "a", 1},           // leading blanks ignored
        {"a b", "ab", -1},         // inner blanks compare: ' ' before 'B'
        {"a", "a", 0},
        {"a10", "a9", -1}, // digits as characters, not numbers
        {"\x80z", "a", 1}, // bytes above 0x7F take no part
        {"a", "ab", -1},
        {"_", "", 1}, // equal (both empty keys): by bytes
        // Every letter folded, the first and last of either case too.
        {"a.jpg", "B.jpg", -1},
        {"Z.jpg", "z.jpg", -1},
        {"z.jpg", "Y.jpg", 1},
        {"A.jpg", "b.jpg", -1},
        // Punctuation below and above the letters takes no part.
        {"a-c", "ab", 1},
        {"~a", "b", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = slideshow::slideshow_order(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = slideshow::slideshow_order(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

} // namespace
