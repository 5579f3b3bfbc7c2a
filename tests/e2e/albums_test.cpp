// Albums that arrive over WebDAV and SFTP, played: the real program, the servers on the
// loopback, the album given by the drop file and chosen by the command file.
#include "harness.h"
#include "pictures.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// An album of each kind a family keeps: a WebDAV server (rclone's own; the protocol a
// photo cloud serves) and a NAS over SFTP (OpenSSH's, key authentication).
TEST(Albums, AnAlbumFromWebDavOrSftpPlaysAsItsSlideshow) {
    for (const albumtest::ServerKind kind : {albumtest::RCLONE_DAV, albumtest::SSHD_SFTP}) {
        const bool sftp = kind == albumtest::SSHD_SFTP;
        SCOPED_TRACE(sftp ? "SFTP" : "WebDAV");
        const albumtest::TempDir tmp("/tmp/orvela-e2e-album-XXXXXX");
        ASSERT_FALSE(tmp.path.empty());
        const std::string& top = tmp.path;
        albumtest::sh("mkdir -p '" + top + "/data/2024' '" + top + "/work'");
        std::ofstream(top + "/data/2024/red.jpg", std::ios::binary) << jpeg_of(64, 48, RED);
        std::ofstream(top + "/data/2024/green.jpg", std::ios::binary) << jpeg_of(64, 48, GREEN);
        albumtest::Server server(kind, top + "/data", top + "/work");
        ASSERT_TRUE(server.start());
        // The drop file, as a person would write it: the password in plain words, or the
        // key with its lines joined by \n.
        std::string block = "ALBUM=family\n";
        if (sftp) {
            std::ifstream in(server.key_file());
            std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            while (!key.empty() && key.back() == '\n') key.pop_back();
            std::string key_pem;
            for (char c : key) key_pem += c == '\n' ? std::string("\\n") : std::string(1, c);
            block += "TYPE=sftp\nhost=127.0.0.1\nport=" + std::to_string(server.port()) +
                     "\nuser=" + server.user() + "\nkey_pem=" + key_pem + "\nFOLDER=" + top +
                     "/data/2024\n";
        } else {
            block += "TYPE=webdav\nurl=http://127.0.0.1:" + std::to_string(server.port()) +
                     "/\nvendor=other\nuser=u\npass=p\nFOLDER=2024\n";
        }

        Frame f(FrameConfig{1024, 768, 24});
        ASSERT_TRUE(f.ready()) << f.error();
        ASSERT_TRUE(f.add_file("/orvela/blue.jpg", jpeg_of(64, 48, BLUE)));
        ASSERT_TRUE(f.add_file("/orvela/show.txt", "blue.jpg,pause=1\n"));
        ASSERT_TRUE(
            f.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\nPAUSE=1\n"));
        ASSERT_TRUE(f.add_file("/orvela/albums.txt", block));
        ASSERT_TRUE(f.start()) << f.error();
        Shot last;
        ASSERT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, BLUE); }, &last))
            << f.error();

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
        // No secret in the record of commands.
        const std::string secret = sftp ? "PRIVATE KEY" : "pass=p";
        for (const std::string& line : f.commands())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;

        ASSERT_TRUE(f.add_file("/orvela/update.ini", "SLIDESHOW=albums/family/autoscript.txt\n"));
        EXPECT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, GREEN); }, &last, 30000))
            << f.error();
        EXPECT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, RED); }, &last, 30000))
            << f.error();
        server.stop();
    }
}

// ---- system information: each album's last look and its result -----------------

constexpr std::string_view MAIN_MENU = "Orvela Main Menu";
constexpr int SYSTEM_INFO_ENTRY = 8; // "System and Network Information"
constexpr uint32_t GREY = 0x808080;
// The text window of the system information's box at 1024 x 768: its left edge, its
// first line below the title bar, its width.
constexpr int INFO_X = 65;
constexpr int INFO_Y = 100;
constexpr int INFO_WIDTH = 894;

// The lines the box makes of text: broken at the last blank that fits, which stays at
// the end of its line (the words here are all narrower than the window).
std::vector<std::string> box_lines(std::string_view text, int width) {
    std::vector<std::string> out(1);
    int x = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            const int w = e2e::char_width(' ');
            if (x + w < width) {
                out.back() += ' ';
                x += w;
            } else {
                out.emplace_back();
                x = 0;
            }
            ++i;
            continue;
        }
        size_t j = text.find(' ', i);
        if (j == std::string_view::npos) j = text.size();
        const std::string_view word = text.substr(i, j - i);
        const int w = e2e::text_width(word);
        if (!(x + w < width) && x > 0) {
            out.emplace_back();
            x = 0;
        }
        out.back() += word;
        x += w;
        i = j;
    }
    return out;
}

// text, as the box wraps it, on consecutive lines of the system information's window.
::testing::AssertionResult info_shows(const Shot& s, const std::string& text) {
    const std::vector<std::string> lines = box_lines(text, INFO_WIDTH);
    for (int row = 0; row + static_cast<int>(lines.size()) <= 20; ++row) {
        bool all = true;
        for (size_t k = 0; k < lines.size() && all; ++k)
            all = e2e::has_text(s, INFO_X, INFO_Y + (row + static_cast<int>(k)) * e2e::LINE,
                                lines[k], e2e::WHITE, INFO_X, INFO_X + INFO_WIDTH);
        if (all) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "system information does not show \"" << text << "\"" << e2e::kept(s);
}

// The record of an album's last look the frame keeps ("when result more"), and which
// file holds it now: each look writes it anew under a new inode.
struct LastLook {
    ino_t inode = 0;
    long long when = 0;
    int result = -1;
};

LastLook last_look(const Frame& f, const std::string& album) {
    LastLook l;
    const std::string path = f.host("/var/lib/albums/" + album + "/last");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return l;
    std::ifstream in(path);
    int more = 0;
    if (!(in >> l.when >> l.result >> more)) return LastLook{};
    l.inode = st.st_ino;
    return l;
}

// The minute of a look as the frame writes it beside the album's name.
std::string minute_of(long long when) {
    const time_t t = static_cast<time_t>(when);
    struct tm tm;
    localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &tm);
    return out;
}

::testing::AssertionResult press_until(Frame& f, e2e::Button b,
                                       const std::function<bool(const Shot&)>& cond,
                                       std::string_view awaited, Shot* last) {
    if (f.press_until(b, cond, last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pressed, but the screen never showed " << awaited
                                         << ". " << f.error() << e2e::kept(*last);
}

bool info_open(const Shot& s) {
    return e2e::has_text(s, e2e::MENU_TITLE_X, 66, "System Information", e2e::WHITE);
}

// Two albums on one server, looked at again and again; after each step system
// information, opened from the main menu, shows each album's last look and its result.
TEST(Albums, SystemInformationShowsEachAlbumsLastLookAndItsResult) {
    const albumtest::TempDir tmp("/tmp/orvela-e2e-album-XXXXXX");
    ASSERT_FALSE(tmp.path.empty());
    const std::string& top = tmp.path;
    albumtest::sh("mkdir -p '" + top + "/data/2024' '" + top + "/data/2025' '" + top + "/work'");
    std::ofstream(top + "/data/2024/red.jpg", std::ios::binary) << jpeg_of(64, 48, RED);
    std::ofstream(top + "/data/2024/green.jpg", std::ios::binary) << jpeg_of(64, 48, GREEN);
    std::ofstream(top + "/data/2025/blue.jpg", std::ios::binary) << jpeg_of(64, 48, BLUE);
    albumtest::Server server(albumtest::RCLONE_DAV, top + "/data", top + "/work");
    ASSERT_TRUE(server.start());
    const std::string url = "url=http://127.0.0.1:" + std::to_string(server.port()) + "/\n";

    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/grey.jpg", jpeg_of(64, 48, GREY)));
    ASSERT_TRUE(f.add_file("/orvela/show.txt", "grey.jpg,pause=3600\n"));
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n"));
    ASSERT_TRUE(
        f.add_file("/orvela/albums.txt", "ALBUM=family\nTYPE=webdav\n" + url +
                                             "vendor=other\nuser=u\npass=p\nFOLDER=2024\n"
                                             "ALBUM=trip\nTYPE=webdav\n" +
                                             url + "vendor=other\nuser=u\npass=p\nFOLDER=2025\n"));
    ASSERT_TRUE(f.start()) << f.error();
    Shot last;
    ASSERT_TRUE(f.wait_screen([](const Shot& s) { return shows(s, GREY); }, &last)) << f.error();

    const char* const NAMES[] = {"family", "trip"};
    struct Step {
        const char* what;
        std::function<void()> act; // at the show; it asks for the looks of `looks`
        std::vector<std::string> looks;
        const char* words[2]; // family's, trip's
    };
    const Step steps[] = {
        {"the first looks",
         [] {},
         {"family", "trip"},
         {"Up to date: 2 pictures", "Up to date: 1 picture"}},
        {"a picture added on the server, family looked at now",
         [&] {
             std::ofstream(top + "/data/2024/more red.jpg", std::ios::binary)
                 << jpeg_of(32, 24, RED);
             ASSERT_TRUE(f.add_file("/orvela/update.ini", "LOOKNOW=family\n"));
         },
         {"family"},
         {"Up to date: 3 pictures", "Up to date: 1 picture"}},
        {"a wrong password for trip (the drop file has both looked at)",
         [&] {
             ASSERT_TRUE(f.add_file("/orvela/albums.txt",
                                    "ALBUM=trip\nTYPE=webdav\nFOLDER=2025\npass=wrong\n"));
         },
         {"family", "trip"},
         {"Up to date: 3 pictures",
          "The server refused the user name or password; kept 1 picture"}},
        {"the server gone, both looked at now",
         [&] {
             server.stop();
             ASSERT_TRUE(f.add_file("/orvela/update.ini", "LOOKNOW=family\nLOOKNOW=trip\n"));
         },
         {"family", "trip"},
         {"Could not reach the server (is the network up?); kept 3 pictures",
          "Could not reach the server (is the network up?); kept 1 picture"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        LastLook before[2];
        for (int i = 0; i < 2; ++i) before[i] = last_look(f, NAMES[i]);
        step.act();
        if (::testing::Test::HasFatalFailure()) return;
        for (int i = 0; i < 2; ++i) {
            bool asked = false;
            for (const std::string& n : step.looks) asked = asked || n == NAMES[i];
            if (!asked) continue;
            ASSERT_TRUE(f.wait_until(
                [&] {
                    const LastLook now = last_look(f, NAMES[i]);
                    return now.inode != 0 && now.inode != before[i].inode;
                },
                120000))
                << NAMES[i] << " was not looked at. " << f.error() << "\n"
                << f.program_stderr();
        }
        ASSERT_TRUE(press_until(
            f, e2e::Button::SELECT, [](const Shot& s) { return e2e::menu_shows(s, MAIN_MENU, 0); },
            "the main menu", &last));
        ASSERT_TRUE(e2e::menu_down_to(f, MAIN_MENU, SYSTEM_INFO_ENTRY, &last));
        ASSERT_TRUE(press_until(f, e2e::Button::SELECT, info_open, "system information", &last));
        // The box is drawn whole before the keys are read; the last shot may be taken
        // while it is drawn.
        ASSERT_TRUE(f.wait_screen(
            [](const Shot& s) {
                return e2e::has_text(s, INFO_X, INFO_Y,
                                     "Software Version: 4.13 (Mar 18 2004 13:02:15)", e2e::WHITE,
                                     INFO_X, INFO_X + INFO_WIDTH) &&
                       static_cast<bool>(info_shows(s, "Press ~ to return to the Main Menu."));
            },
            &last));
        for (int i = 0; i < 2; ++i) {
            const LastLook l = last_look(f, NAMES[i]);
            EXPECT_TRUE(info_shows(last, "Album " + std::string(NAMES[i]) + " (" +
                                             minute_of(l.when) + "): " + step.words[i]));
        }
        // Back to the show, where the command file is read.
        ASSERT_TRUE(press_until(
            f, e2e::Button::PAUSE,
            [](const Shot& s) {
                return e2e::has_text(s, e2e::MENU_TITLE_X, e2e::MENU_TITLE_Y, MAIN_MENU, e2e::WHITE,
                                     e2e::MENU_X, s.width - e2e::MENU_X);
            },
            "the main menu again", &last));
        ASSERT_TRUE(press_until(
            f, e2e::Button::PAUSE,
            [](const Shot& s) {
                return shows(s, GREY) && s.at(e2e::MENU_X, e2e::MENU_Y) != e2e::BOX;
            },
            "the show again", &last));
    }
}

} // namespace
