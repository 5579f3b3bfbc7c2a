// An album that arrives over WebDAV, played: the real program, rclone's WebDAV server on
// the loopback, the album given by the drop file and chosen by the command file.
#include "harness.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../albums/servers.h"

namespace {

using e2e::BLUE;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::GREEN;
using e2e::jpeg_of;
using e2e::RED;
using e2e::Shot;
using e2e::shows;

TEST(Albums, AnAlbumFromWebDavPlaysAsItsSlideshow) {
    char tmpl[] = "/tmp/orvela-e2e-album-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = tmpl;
    albumtest::sh("mkdir -p '" + top + "/data/2024' '" + top + "/work'");
    std::ofstream(top + "/data/2024/red.jpg", std::ios::binary) << jpeg_of(64, 48, RED);
    std::ofstream(top + "/data/2024/green.jpg", std::ios::binary) << jpeg_of(64, 48, GREEN);
    albumtest::Server server(albumtest::RCLONE_DAV, top + "/data", top + "/work");
    ASSERT_TRUE(server.start());

    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/blue.jpg", jpeg_of(64, 48, BLUE)));
    ASSERT_TRUE(f.add_file("/orvela/show.txt", "blue.jpg,pause=1\n"));
    ASSERT_TRUE(
        f.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\nPAUSE=1\n"));
    // The drop file, as a person would write it (the password in plain words).
    ASSERT_TRUE(f.add_file(
        "/orvela/albums.txt",
        "ALBUM=family\nTYPE=webdav\nurl=http://127.0.0.1:" + std::to_string(server.port()) +
            "/\nvendor=other\nuser=u\npass=p\n"
            "FOLDER=2024\n"));
    ASSERT_TRUE(f.start()) << f.error();
    Shot last;
    ASSERT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, BLUE); }, &last)) << f.error();

    // The drop file is taken, the album arrives whole with its slideshow.
    const std::string show = f.host("/orvela/albums/family/autoscript.txt");
    ASSERT_TRUE(f.wait_until(
        [&] {
            struct stat st;
            return stat(show.c_str(), &st) == 0 &&
                   access(f.host("/orvela/albums.txt").c_str(), F_OK) != 0;
        },
        60000))
        << f.error() << "\n"
        << [&] {
               std::string all;
               for (const std::string& l : f.commands()) all += l + "\n";
               return all + f.program_stderr();
           }();
    // No secret in the share or in the record of commands.
    for (const std::string& line : f.commands())
        EXPECT_EQ(line.find("pass=p"), std::string::npos) << line;

    ASSERT_TRUE(f.add_file("/orvela/update.ini", "SLIDESHOW=albums/family/autoscript.txt\n"));
    EXPECT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, GREEN); }, &last, 30000))
        << f.error();
    EXPECT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, RED); }, &last, 30000))
        << f.error();
    server.stop();
    albumtest::sh("rm -rf '" + top + "'");
}

} // namespace
