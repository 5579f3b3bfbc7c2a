// LOOKNOW= in the command file: the album's look comes at once, not at its hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "albums/albums.h"
#include "boot/command_file.h"
#include "support/temp_root.h"
#include "text/buffer.h"

namespace {

// A stand-in for rclone that counts its listings and lists one picture.
constexpr const char* COUNTING_RCLONE = R"SH(#!/bin/sh
case $1 in
lsjson)
    echo x >> "$ORVELA_ROOT/var/log/listings"
    printf '[\n{"Path":"a.jpg","Name":"a.jpg","Size":2,"ModTime":"2024-01-01T00:00:00Z","IsDir":false}\n]\n'
    ;;
copy)
    while [ $# -gt 0 ]; do [ "$1" = -- ] && dest=$3 && break; shift; done
    printf 'xx' > "$ORVELA_ROOT$dest/a.jpg" && touch -d 2024-01-01T00:00:00Z "$ORVELA_ROOT$dest/a.jpg"
    ;;
esac
)SH";

class CommandFileAlbums : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        write(albums::RCLONE, COUNTING_RCLONE, 0755);
        platform::file_mkdirs("/var/log");
        boot::command_file_wait(0);
    }
    void TearDown() override {
        albums::albums_stop();
        boot::command_file_wait(-1);
        TempRoot::TearDown();
    }
    int listings() const {
        const std::string t = read("/var/log/listings");
        return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
    }
    // Waits at most a minute for the count of listings.
    bool listings_reach(int n) {
        for (int i = 0; i < 1200 && listings() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return listings() >= n;
    }
};

TEST_F(CommandFileAlbums, LookNowLooksAtOnce) {
    // Stored as the frame keeps it: the album is looked at on start, then in an hour.
    write(albums::STORE_FILE, "ALBUM=fam\nTYPE=webdav\nEVERY=60\n", 0600);
    ASSERT_EQ(albums::albums_start(), 0);
    ASSERT_TRUE(listings_reach(1));
    struct Case {
        const char* line;
        int listings; // after it
    };
    const Case cases[] = {
        {"LOOKNOW=nosuch\n", 1},
        {"LOOKNOW=../fam\n", 1},
        {"LOOKNOW=fam\n", 2},
    };
    for (const Case& c : cases) {
        write("/orvela/update.ini", c.line);
        // Read on the first call after it was found unlocked (no wait in tests).
        for (int i = 0; i < 3 && exists("/orvela/update.ini"); ++i) boot::remote_commands();
        EXPECT_FALSE(exists("/orvela/update.ini")) << c.line;
        if (c.listings > 1) {
            EXPECT_TRUE(listings_reach(c.listings)) << c.line;
        }
        EXPECT_EQ(listings(), c.listings) << c.line;
    }
}

} // namespace
