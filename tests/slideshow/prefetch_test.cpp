// The next picture drawn ahead while an item stands: taken when its file and the way it is
// drawn are unchanged, decoded afresh otherwise; a key during it is answered; never on the
// board's decoder memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display/fixtures/picture_make.h"
#include "display/picture.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "play_kit.h"
#include "slideshow/player.h"

namespace {

using namespace playkit;
using namespace slideshow;
using input::KEY_LEFT;
using input::KEY_RIGHT;
using input::KEY_SELECT;

// A picture whose halves are left and right, padded after its end to exactly size bytes
// (a decoder stops at the end marker), so that two pictures can share a size.
std::string halves_of(uint32_t left, uint32_t right, size_t size) {
    std::string j = halves_jpeg(left, right);
    EXPECT_LE(j.size(), size);
    j.resize(size, '\0');
    return j;
}

constexpr size_t PICTURE_BYTES = 4096;

bool black(uint32_t raw) {
    return ((raw >> 16) & 0xFF) < 0x20 && ((raw >> 8) & 0xFF) < 0x20 && (raw & 0xFF) < 0x20;
}

class Prefetch : public PlayerRoot {
  protected:
    void SetUp() override {
        PlayerRoot::SetUp();
        large_arena(true);
        picture("/orvela/a.jpg", RED);
        write("/orvela/b.jpg", halves_of(GREEN, BLUE, PICTURE_BYTES));
    }
    void TearDown() override {
        large_arena(false);
        PlayerRoot::TearDown();
    }
    // The decoder's memory of a machine with room to spare, or the board's.
    static void large_arena(bool large) {
        if (large) setenv("ORVELA_VIDEO", "memory:640x480x32", 1);
        display::arena_init();
        unsetenv("ORVELA_VIDEO");
    }
    // Plays id: at the first hold runs change() and pushes key, at the second notes the
    // halves on screen and pushes select. Returns the play result.
    int32_t play(uint32_t id, const std::function<void()>& change, char key) {
        int holds = 0;
        on_event = [&](PlayerEvent e) {
            events.push_back(e);
            if (e != PLAYER_WAIT) return;
            if (holds++ == 0) {
                if (change) change();
                if (key) input::key_push(key);
            } else {
                left = ws().pixel(SCREEN_W / 4, SCREEN_H / 2) & 0xFFFFFF;
                right = ws().pixel(SCREEN_W * 3 / 4, SCREEN_H / 2) & 0xFFFFFF;
                input::key_push(KEY_SELECT);
            }
        };
        return slideshow_play(id, 0);
    }
    bool saw(PlayerEvent e) const {
        for (PlayerEvent x : events)
            if (x == e) return true;
        return false;
    }
    // Rewrites b.jpg in place with other halves (its inode kept), of size bytes.
    void rewrite_b(size_t size) {
        const int fd = open(host("/orvela/b.jpg").c_str(), O_WRONLY | O_TRUNC);
        const std::string j = halves_of(YELLOW, MAGENTA, size);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, j.data(), j.size()), static_cast<ssize_t>(j.size()));
        close(fd);
    }
    void set_mtime_of_b(const timespec& t) {
        const timespec times[2] = {t, t};
        ASSERT_EQ(utimensat(AT_FDCWD, host("/orvela/b.jpg").c_str(), times, 0), 0);
    }
    timespec mtime_of_b() {
        struct stat st;
        EXPECT_EQ(stat(host("/orvela/b.jpg").c_str(), &st), 0);
        return st.st_mtim;
    }
    std::vector<PlayerEvent> events;
    uint32_t left = 0, right = 0;
};

TEST_F(Prefetch, TakenOnlyForTheSameFileDrawnTheSameWay) {
    struct Case {
        const char* what;
        const char* show;
        char key;
        std::function<void(timespec)> change;
        uint32_t left, right; // at the second hold; 0 = black
    };
    // New bytes behind the prefetch's back: the same inode, size and time.
    const auto unseen = [this](timespec was) {
        rewrite_b(PICTURE_BYTES);
        set_mtime_of_b(was);
    };
    const Case cases[] = {
        // Nothing that the prefetch looks at changed (the bytes did, behind its back):
        // what was drawn ahead comes on.
        {"the same file, next", "a.jpg,pause=60\nb.jpg,pause=60\n", KEY_RIGHT, unseen, GREEN, BLUE},
        {"the same file, previous", "a.jpg,pause=60\nb.jpg,pause=60\n", KEY_LEFT, unseen, GREEN,
         BLUE},
        {"the same file at the end of the pause", "a.jpg,pause=1\nb.jpg,pause=60\n", 0, unseen,
         GREEN, BLUE},
        // Each of device and inode, size and time tells a new file.
        {"a new file under the same name", "a.jpg,pause=60\nb.jpg,pause=60\n", KEY_RIGHT,
         [this](timespec was) {
             this->write("/orvela/b.new", halves_of(YELLOW, MAGENTA, PICTURE_BYTES));
             ASSERT_EQ(
                 rename(this->host("/orvela/b.new").c_str(), this->host("/orvela/b.jpg").c_str()),
                 0);
             this->set_mtime_of_b(was);
         },
         YELLOW, MAGENTA},
        {"the same file of another size", "a.jpg,pause=60\nb.jpg,pause=60\n", KEY_RIGHT,
         [this](timespec was) {
             this->rewrite_b(PICTURE_BYTES + 1);
             this->set_mtime_of_b(was);
         },
         YELLOW, MAGENTA},
        {"the same file changed later", "a.jpg,pause=60\nb.jpg,pause=60\n", KEY_RIGHT,
         [this](timespec was) {
             this->rewrite_b(PICTURE_BYTES);
             was.tv_sec += 1;
             this->set_mtime_of_b(was);
         },
         YELLOW, MAGENTA},
        // The file unchanged, but drawn otherwise.
        {"the item's own rotation", "a.jpg,pause=60\nb.jpg,pause=60,rotate=180\nb.jpg,pause=60\n",
         KEY_LEFT, nullptr, GREEN, BLUE},
        {"the frame turned", "a.jpg,pause=60\nb.jpg,pause=60\n", KEY_RIGHT,
         [](timespec) { frame::shared_state->upright = 0; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("/orvela/b.jpg", halves_of(GREEN, BLUE, PICTURE_BYTES));
        frame::shared_state->upright = 1;
        events.clear();
        left = right = 1;
        const uint32_t id = script("/orvela/show.txt", c.show);
        const timespec was = mtime_of_b();
        const int32_t r = play(
            id,
            [&] {
                if (c.change) c.change(was);
            },
            c.key);
        EXPECT_EQ(play_status(r), PLAY_MENU);
        EXPECT_TRUE(saw(PLAYER_PREFETCHED));
        if (c.left) {
            EXPECT_EQ(nearest(left, {c.left}), c.left) << std::hex << left;
            EXPECT_EQ(nearest(right, {c.right}), c.right) << std::hex << right;
        } else {
            EXPECT_TRUE(black(left)) << std::hex << left;
            EXPECT_TRUE(black(right)) << std::hex << right;
        }
    }
}

// Select pressed as the next picture's decode starts: the decode stops, the key is
// answered at the picture on screen, and nothing was drawn ahead.
TEST_F(Prefetch, AKeyDuringItIsAnswered) {
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\nb.jpg,pause=60\n");
    on_event = [&](PlayerEvent e) {
        events.push_back(e);
        if (e == PLAYER_PREFETCH) input::key_push(KEY_SELECT);
    };
    EXPECT_EQ(slideshow_play(id, 0), PLAY_MENU + 0);
    EXPECT_TRUE(saw(PLAYER_PREFETCH));
    EXPECT_FALSE(saw(PLAYER_PREFETCHED));
    EXPECT_EQ(shown(), RED);
}

// Every format is drawn ahead like a JPEG: a HEIC (decoded whole, on a machine that has
// the memory), a WebP and a PNG next come on from the buffer drawn while the one before
// stood, and a file changed behind the prefetch's back shows what was drawn.
TEST_F(Prefetch, ThePicturesOfEveryFormatAreDrawnAhead) {
    const std::vector<uint8_t> halves = picmake::halves_rgb(GREEN, BLUE, 64, 32);
    const std::vector<uint8_t> other = picmake::halves_rgb(YELLOW, MAGENTA, 64, 32);
    struct Case {
        const char* name;
        const char* encoder;
    };
    const Case cases[] = {
        {"next.heic", "heif-enc -q 90 IN -o OUT"},
        {"next.avif", "heif-enc -A -q 90 IN -o OUT"},
        {"next.webp", "cwebp -quiet -lossless IN -o OUT"},
        {"next.png", "cp IN OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only where libheif has an AV1 codec both ways (Debian 12's has).
        if (std::string(c.name).ends_with(".avif") && !picmake::avif_available()) continue;
        const std::string next = std::string("/orvela/") + c.name;
        ASSERT_TRUE(
            picmake::encode_from(c.encoder, halves, 64, 32, host("/orvela/src.png"), host(next)));
        // The same file's other halves, of its size and time, for behind its back.
        ASSERT_TRUE(picmake::encode_from(c.encoder, other, 64, 32, host("/orvela/src.png"),
                                         host("/orvela/other")));
        std::string changed = read("/orvela/other");
        const std::string original = read(next);
        const bool same_size = changed.size() == original.size();
        events.clear();
        left = right = 1;
        const uint32_t id =
            script("/orvela/show.txt", std::string("a.jpg,pause=60\n") + c.name + ",pause=60\n");
        struct stat st;
        ASSERT_EQ(stat(host(next).c_str(), &st), 0);
        const int32_t r = play(
            id,
            [&] {
                if (!same_size) return;
                const int fd = open(host(next).c_str(), O_WRONLY | O_TRUNC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, changed.data(), changed.size()),
                          static_cast<ssize_t>(changed.size()));
                close(fd);
                const timespec times[2] = {st.st_mtim, st.st_mtim};
                ASSERT_EQ(utimensat(AT_FDCWD, host(next).c_str(), times, 0), 0);
            },
            KEY_RIGHT);
        EXPECT_EQ(play_status(r), PLAY_MENU);
        EXPECT_TRUE(saw(PLAYER_PREFETCHED));
        EXPECT_EQ(nearest(left, {GREEN}), GREEN) << std::hex << left;
        EXPECT_EQ(nearest(right, {BLUE}), BLUE) << std::hex << right;
    }
}

// On the board's decoder memory nothing is drawn ahead.
TEST_F(Prefetch, NeverOnTheBoardsDecoderMemory) {
    large_arena(false);
    const uint32_t id = script("/orvela/show.txt", "a.jpg,pause=60\nb.jpg,pause=60\n");
    EXPECT_EQ(play_status(play(id, nullptr, KEY_RIGHT)), PLAY_MENU);
    EXPECT_FALSE(saw(PLAYER_PREFETCH));
    EXPECT_FALSE(saw(PLAYER_PREFETCHED));
    EXPECT_EQ(nearest(left, {GREEN}), GREEN);
}

} // namespace
