#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "albums/albums.h"
#include "albums/lock.h"
#include "albums/servers.h"
#include "platform/account.h"
#include "platform/files.h"
#include "support/small_disk.h"
#include "support/temp_root.h"
#include "text/buffer.h"

using namespace albums;
using albumtest::Server;
using albumtest::ServerKind;

namespace {

// ---- the list and the drop file --------------------------------------------------

struct Collected {
    std::vector<Album> albums;
    std::vector<bool> deleted;
};

void collect(const Album& a, bool deleted, void* ctx) {
    auto* c = static_cast<Collected*>(ctx);
    c->albums.push_back(a);
    c->deleted.push_back(deleted);
}

TEST(AlbumsList, BlocksAreReadOrRefusedWhole) {
    struct Case {
        const char* text;
        int blocks; // -1: refused
        const char* first_name;
        const char* first_url;
    };
    const Case cases[] = {
        {"ALBUM=family\nTYPE=webdav\nurl=https://c.example/dav\nuser=anna\n", 1, "family",
         "https://c.example/dav"},
        {"# comment\n\nALBUM=a\nTYPE=sftp\n  host=h\r\nALBUM=b\nTYPE=webdav\n", 2, "a", ""},
        {"ALBUM=gone\nDELETE=1\n", 1, "gone", ""},
        {"TYPE=webdav\n", -1, "", ""},                      // before ALBUM=
        {"ALBUM=x\nurl=u\n", -1, "", ""},                   // no TYPE
        {"ALBUM=../etc\nTYPE=webdav\n", -1, "", ""},        // a name that is a path
        {"ALBUM=-rf\nTYPE=webdav\n", -1, "", ""},           // an option as a name
        {"ALBUM=a\nTYPE=web dav\n", -1, "", ""},            // a type with a blank
        {"ALBUM=a\nTYPE=webdav\nUrl=x\n", -1, "", ""},      // an unknown key
        {"ALBUM=a\nTYPE=webdav\nurl=a\x01b\n", -1, "", ""}, // a control byte
        {"ALBUM=a\nTYPE=webdav\nEVERY=0\n", -1, "", ""},    // no interval
        {"ALBUM=a\nTYPE=webdav\nSPACE=12x\n", -1, "", ""},  // not a number
        {"ALBUM=a\nTYPE=webdav\nno equals sign\n", -1, "", ""},
        {"ALBUM=a\nTYPE=webdav\nurl\n", -1, "", ""}, // a key alone is no setting
        // Names: upper case and the longest there may be are names as given.
        {"ALBUM=Family-2024_B\nTYPE=webdav\n", 1, "Family-2024_B", ""},
        {"ALBUM=abcdefghijklmnopqrstuvwxyz012345\nTYPE=webdav\n", 1,
         "abcdefghijklmnopqrstuvwxyz012345", ""},
        {"ALBUM=abcdefghijklmnopqrstuvwxyz0123456\nTYPE=webdav\n", -1, "", ""},
    };
    for (const Case& c : cases) {
        Collected got;
        const char* why = nullptr;
        const int n = albums_parse(c.text, collect, &got, &why);
        EXPECT_EQ(n, c.blocks) << c.text;
        if (n > 0) {
            EXPECT_STREQ(got.albums[0].name, c.first_name);
            std::string url;
            for (int i = 0; i < got.albums[0].option_count; ++i)
                if (std::strcmp(got.albums[0].options[i].key, "url") == 0)
                    url = got.albums[0].options[i].value;
            EXPECT_EQ(url, c.first_url) << c.text;
        } else {
            EXPECT_NE(why, nullptr) << c.text;
        }
    }
}

TEST(AlbumsList, AnAlbumReadsBackAsItWasWritten) {
    Album a;
    text::buf_copy(a.name, "trip");
    text::buf_copy(a.type, "sftp");
    text::buf_copy(a.folder, "/photos/2024 trip");
    a.every_minutes = 30;
    a.space_bytes = 200 * MIB;
    a.remove_gone = false;
    a.time_limit_seconds = 600;
    a.size_limit_bytes = 50 * MIB;
    a.option_count = 2;
    text::buf_copy(a.options[0].key, "host");
    text::buf_copy(a.options[0].value, "nas.local");
    text::buf_copy(a.options[1].key, "pass");
    text::buf_copy(a.options[1].value, "obscured==");
    char text[8192];
    ASSERT_EQ(album_format(a, text, sizeof text), 0);
    Collected got;
    ASSERT_EQ(albums_parse(text, collect, &got, nullptr), 1);
    const Album& b = got.albums[0];
    EXPECT_STREQ(b.name, a.name);
    EXPECT_STREQ(b.type, a.type);
    EXPECT_STREQ(b.folder, a.folder);
    EXPECT_EQ(b.every_minutes, a.every_minutes);
    EXPECT_EQ(b.space_bytes, a.space_bytes);
    EXPECT_EQ(b.remove_gone, a.remove_gone);
    EXPECT_EQ(b.time_limit_seconds, a.time_limit_seconds);
    EXPECT_EQ(b.size_limit_bytes, a.size_limit_bytes);
    ASSERT_EQ(b.option_count, 2);
    EXPECT_STREQ(b.options[1].value, "obscured==");
}

TEST(AlbumsList, RemoteNamesStayInsideTheAlbum) {
    struct Case {
        const char* path;
        bool ok;
    };
    const Case cases[] = {
        {"a.jpg", true},
        {"sub/dir/b.jpg", true},
        {"with blank.jpg", true},
        {"-leading dash.jpg", true},
        {"\xc3\xa9t\xc3\xa9.jpg", true},
        {"../up.jpg", false},
        {"sub/../../up.jpg", false},
        {"..", false},
        {"./a.jpg", false},
        {"/etc/a.jpg", false},
        {"a//b.jpg", false},
        {"sub/", false},
        {"", false},
        {"line\nbreak.jpg", false},
        {"back\\slash.jpg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(remote_path_ok(c.path, 400), c.ok) << c.path;
    EXPECT_FALSE(remote_path_ok(std::string(401, 'a'), 400));
}

TEST(AlbumsList, RemoteTimesAreReadWithTheirZone) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2024-02-29T12:30:15Z", true, 1709209815},
        {"2024-02-29T12:30:15.123456789Z", true, 1709209815},
        {"2024-02-29T14:30:15+02:00", true, 1709209815},
        {"2024-02-29T07:30:15-05:00", true, 1709209815},
        {"2024-02-29T12:30:15", false, 0},
        {"2024-13-01T00:00:00Z", false, 0},
        {"yesterday", false, 0},
        {"2024-02-29T12:30:15Zjunk", false, 0},
        // Each separator in its place.
        {"2024/02-29T12:30:15Z", false, 0},
        {"2024-02/29T12:30:15Z", false, 0},
        {"2024-02-29T12-30:15Z", false, 0},
        {"2024-02-29T12:30-15Z", false, 0},
        // Each field at its edges.
        {"2024-01-31T23:59:59Z", true, 1706745599},
        {"2016-12-31T23:59:60Z", true, 1483228800}, // a leap second
        {"2024-01-32T00:00:00Z", false, 0},
        {"2024-01-00T00:00:00Z", false, 0},
        {"2024-00-10T00:00:00Z", false, 0},
        {"2024-01-10T24:00:00Z", false, 0},
        {"2024-01-10T23:60:00Z", false, 0},
        {"2024-01-10T23:59:61Z", false, 0},
    };
    for (const Case& c : cases) {
        int64_t got = -1;
        EXPECT_EQ(parse_time(c.text, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got, c.seconds) << c.text;
        }
    }
}

TEST(AlbumsList, ResultsReadAsPlainWords) {
    char w[192];
    look_words(LOOK_OK, 3, false, w, sizeof w);
    EXPECT_STREQ(w, "Up to date: 3 pictures");
    look_words(LOOK_OK, 1, true, w, sizeof w);
    EXPECT_STREQ(w, "Up to date: 1 picture, more at the next look");
    look_words(LOOK_LOGIN, 2, false, w, sizeof w);
    EXPECT_STREQ(w, "The server refused the user name or password; kept 2 pictures");
}

// ---- looks against real servers ---------------------------------------------------------

std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& p, const std::string& body, time_t mtime = 0) {
    const size_t slash = p.rfind('/');
    albumtest::sh("mkdir -p '" + p.substr(0, slash) + "'");
    std::ofstream(p, std::ios::binary) << body;
    if (mtime) {
        timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        utimes(p.c_str(), tv);
    }
}

// Bytes that differ from file to file ("pictures" the looks only copy).
std::string body_of(const std::string& seed, size_t size) {
    std::string s(size, '\0');
    uint32_t x = 2166136261u;
    for (char c : seed) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// Every file below dir, relative, with its contents; links and others by kind.
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        DIR* d = opendir((dir + "/" + rel).c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string r = rel.empty() ? n : rel + "/" + n;
            struct stat st;
            if (lstat((dir + "/" + r).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                walk(r);
            else if (S_ISREG(st.st_mode))
                out[r] = read_file(dir + "/" + r);
            else
                out[r] = "<not a file>";
        }
        closedir(d);
    };
    walk("");
    return out;
}

class AlbumLook : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        install_frame_rclone();
        char tmpl[] = "/tmp/orvela-albumsrv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        server_top_ = tmpl;
        chmod(server_top_.c_str(), 0755);
        look_limits = LookLimits{};
    }
    void TearDown() override {
        servers_.clear();
        albumtest::sh("rm -rf '" + server_top_ + "'");
        TempRoot::TearDown();
    }
    void install_frame_rclone() {
        for (const char* f : {"/usr/bin/rclone", "/usr/lib/orvela-sim/stub"})
            write(f, read_file(std::string(ORVELA_SOURCE_DIR) + "/sim/image" + f), 0755);
        platform::file_mkdirs("/var/log");
    }
    // A server of kind over a folder of its own (host path in *dir).
    Server* serve(ServerKind kind, const std::string& bwlimit = "", bool still = false) {
        const std::string n = std::to_string(served_++);
        const std::string dir = server_top_ + "/data" + n, work = server_top_ + "/work" + n;
        albumtest::sh("mkdir -p '" + dir + "' '" + work + "'");
        servers_.push_back(std::make_unique<Server>(kind, dir, work, bwlimit, still));
        Server* s = servers_.back().get();
        if (!s->start()) return nullptr;
        return s;
    }
    // The album of a server, its remote given as a person would give it.
    Album album_of(const Server& s, const char* name, const std::string& password = "p") {
        Album a;
        text::buf_copy(a.name, name);
        auto opt = [&](const char* k, const std::string& v) {
            Option& o = a.options[a.option_count++];
            text::buf_copy(o.key, k);
            text::buf_copy(o.value, v);
        };
        if (s.kind() == albumtest::SSHD_SFTP) {
            text::buf_copy(a.type, "sftp");
            opt("host", "127.0.0.1");
            opt("port", std::to_string(s.port()));
            opt("user", s.user());
            opt("key_file", s.key_file());
            text::buf_copy(a.folder, s.dir());
        } else {
            text::buf_copy(a.type, "webdav");
            opt("url", "http://127.0.0.1:" + std::to_string(s.port()) + "/");
            opt("vendor", "other");
            opt("user", "u");
            char obscured[256];
            EXPECT_EQ(secret_obscure(password, obscured, sizeof obscured), 0);
            opt("pass", obscured);
        }
        return a;
    }
    std::string album_dir(const char* name) const {
        return host(std::string(ALBUMS_DIR) + "/" + name);
    }
    // The album's pictures (its slideshow aside).
    std::map<std::string, std::string> pictures(const char* name) const {
        auto t = tree(album_dir(name));
        t.erase(SHOW_NAME);
        return t;
    }
    std::vector<std::string> show_lines(const char* name) const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(album_dir(name) + "/" + SHOW_NAME));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::string mirror(const char* name) const {
        return host(std::string(STATE_DIR) + "/" + name + "/mirror");
    }

    std::string server_top_;
    std::vector<std::unique_ptr<Server>> servers_;
    int served_ = 0; // each server its own folders, also after others were stopped
};

// The same steps on each kind of server: a first look, then pictures added, changed and
// removed there, each followed by the folder and its slideshow.
class AlbumLookOnServer : public AlbumLook, public ::testing::WithParamInterface<ServerKind> {};

TEST_P(AlbumLookOnServer, TheFolderFollowsTheServer) {
    Server* s = serve(GetParam());
    ASSERT_NE(s, nullptr) << albumtest::kind_name(GetParam());
    const std::string d = s->dir();
    const time_t t0 = 1700000000;
    struct Step {
        const char* what;
        std::vector<std::pair<std::string, std::string>> put; // path, seed ("" removes)
        bool remove_gone;
        std::set<std::string> expect;
    };
    const Step steps[] = {
        {"first look",
         {{"a.jpg", "a1"}, {"sub/b.jpg", "b1"}, {"notes.txt", "n"}},
         true,
         {"a.jpg", "sub/b.jpg"}},
        // A phone's pictures and movies come as they are.
        {"added",
         {{"c.JPG", "c1"}, {"sub/deeper/d.mp4", "d1"}, {"e.HEIC", "e1"}, {"f.mov", "f1"}},
         true,
         {"a.jpg", "sub/b.jpg", "c.JPG", "sub/deeper/d.mp4", "e.HEIC", "f.mov"}},
        {"changed",
         {{"a.jpg", "a2-longer"}},
         true,
         {"a.jpg", "sub/b.jpg", "c.JPG", "sub/deeper/d.mp4", "e.HEIC", "f.mov"}},
        // Touched there, or put again as it was: the same bytes at a newer time.
        {"touched",
         {{"a.jpg", "a2-longer"}},
         true,
         {"a.jpg", "sub/b.jpg", "c.JPG", "sub/deeper/d.mp4", "e.HEIC", "f.mov"}},
        {"removed",
         {{"sub/b.jpg", ""}},
         true,
         {"a.jpg", "c.JPG", "sub/deeper/d.mp4", "e.HEIC", "f.mov"}},
        {"removed, kept here",
         {{"c.JPG", ""}},
         false,
         {"a.jpg", "c.JPG", "sub/deeper/d.mp4", "e.HEIC", "f.mov"}},
        {"kept no longer", {}, true, {"a.jpg", "sub/deeper/d.mp4", "e.HEIC", "f.mov"}},
    };
    Album a = album_of(*s, "family");
    std::map<std::string, std::string> want;
    int step_no = 0;
    for (const Step& st : steps) {
        for (const auto& [path, seed] : st.put) {
            if (seed.empty()) {
                unlink((d + "/" + path).c_str());
                continue;
            }
            const std::string body = body_of(seed, 1000 + seed.size() * 100);
            write_file(d + "/" + path, body, t0 + step_no * 10);
            want[path] = body;
        }
        a.remove_gone = st.remove_gone;
        AlbumStatus status;
        ASSERT_EQ(album_look(a, &status), LOOK_OK) << st.what << ": " << status.words;
        const auto got = pictures("family");
        std::set<std::string> names;
        for (const auto& [k, v] : got) {
            names.insert(k);
            if (want.count(k)) {
                EXPECT_EQ(v, want[k]) << st.what << ": " << k;
            }
        }
        EXPECT_EQ(names, st.expect) << st.what;
        // Its slideshow names every picture, relative to the folder.
        auto lines = show_lines("family");
        std::set<std::string> listed(lines.begin(), lines.end());
        EXPECT_EQ(listed, st.expect) << st.what;
        EXPECT_EQ(status.result, LOOK_OK);
        EXPECT_EQ(status.pictures, static_cast<int32_t>(st.expect.size())) << st.what;
        ++step_no;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, AlbumLookOnServer,
                         ::testing::Values(albumtest::RCLONE_DAV, albumtest::APACHE_DAV,
                                           albumtest::SSHD_SFTP),
                         [](const auto& info) {
                             std::string n = albumtest::kind_name(info.param);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

// ---- a look that fails keeps what is there ---------------------------------------------

TEST_F(AlbumLook, AFailedLookKeepsTheFolderAndSaysWhy) {
    struct Case {
        const char* what;
        int expect;
    };
    const Case cases[] = {
        {"wrong password", LOOK_LOGIN},
        {"server stopped", LOOK_NO_NETWORK},
        {"folder gone", LOOK_NOT_FOUND},
        {"no rclone", LOOK_NO_RCLONE},
    };
    for (const Case& c : cases) {
        Server* s = serve(albumtest::RCLONE_DAV);
        ASSERT_NE(s, nullptr);
        write_file(s->dir() + "/pics/one.jpg", body_of("one", 3000), 1700000000);
        write_file(s->dir() + "/pics/two.jpg", body_of("two", 3000), 1700000100);
        Album a = album_of(*s, "kept");
        text::buf_copy(a.folder, "pics");
        ASSERT_EQ(album_look(a, nullptr), LOOK_OK) << c.what;
        const auto before = pictures("kept");
        ASSERT_EQ(before.size(), 2u) << c.what;
        write_file(s->dir() + "/pics/three.jpg", body_of("three", 3000), 1700000200);
        Album b = a;
        if (c.expect == LOOK_LOGIN) b = album_of(*s, "kept", "wrong");
        if (c.expect == LOOK_LOGIN) text::buf_copy(b.folder, "pics");
        if (c.expect == LOOK_NO_NETWORK) s->stop();
        if (c.expect == LOOK_NOT_FOUND) text::buf_copy(b.folder, "nothing-here");
        if (c.expect == LOOK_NO_RCLONE) platform::file_unlink(RCLONE);
        AlbumStatus status;
        EXPECT_EQ(album_look(b, &status), c.expect) << c.what << ": " << status.words;
        EXPECT_EQ(pictures("kept"), before) << c.what;
        EXPECT_NE(std::string(status.words).find("kept 2 pictures"), std::string::npos)
            << c.what << ": " << status.words;
        EXPECT_FALSE(status.looking);
        if (c.expect == LOOK_NO_RCLONE) install_frame_rclone();
        servers_.clear();
        platform::file_remove_tree(ALBUMS_DIR);
        platform::file_remove_tree(STATE_DIR);
    }
}

// The pid of our own child running rclone, or -1.
pid_t rclone_child(pid_t server) {
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = readdir(d)) {
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(rclone)") == std::string::npos) continue;
        int ppid = 0;
        char state;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
            pid != server)
            found = pid;
    }
    closedir(d);
    return found;
}

TEST_F(AlbumLook, ALookCutOffLeavesNoPartOfAFile) {
    struct Case {
        const char* what;
        bool kill_server; // else rclone
    };
    const Case cases[] = {{"server killed", true}, {"rclone killed", false}};
    for (const Case& c : cases) {
        // 1 MB a second: the look takes six seconds, long enough to be cut on a busy machine
        // too (at 2 MB a second it once ended before the cut).
        Server* s = serve(albumtest::RCLONE_DAV, "1M");
        ASSERT_NE(s, nullptr);
        write_file(s->dir() + "/old.jpg", body_of("old", 2000), 1700000000);
        Album a = album_of(*s, "cut");
        ASSERT_EQ(album_look(a, nullptr), LOOK_OK);
        for (int i = 0; i < 4; ++i)
            write_file(s->dir() + "/big" + std::to_string(i) + ".jpg",
                       body_of("big" + std::to_string(i), 3 << 19), 1700000100 + i);
        AlbumStatus status;
        int result = -1;
        std::thread look([&] { result = album_look(a, &status); });
        // Wait for bytes to move, then cut.
        bool moving = false;
        for (int i = 0; i < 600 && !moving; ++i) {
            {
                std::lock_guard lock(status_lock);
                moving = status.bytes_done > 0;
            }
            if (!moving) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(moving) << c.what;
        if (c.kill_server) {
            s->stop();
        } else {
            const pid_t p = rclone_child(s->pid());
            EXPECT_GT(p, 0);
            if (p > 0) kill(p, SIGKILL);
        }
        look.join();
        EXPECT_NE(result, LOOK_OK) << c.what;
        EXPECT_EQ(status.result, result);
        EXPECT_FALSE(status.looking);
        // The folder is as it was: the old picture, no part of a new one.
        const auto kept = pictures("cut");
        ASSERT_EQ(kept.size(), 1u) << c.what;
        EXPECT_EQ(kept.begin()->first, "old.jpg");
        // The next look (the server back) brings every file whole and leaves nothing else.
        if (c.kill_server) {
            ASSERT_TRUE(s->start());
        }
        a = album_of(*s, "cut");
        ASSERT_EQ(album_look(a, &status), LOOK_OK) << c.what << ": " << status.words;
        const auto all = pictures("cut");
        EXPECT_EQ(all.size(), 5u) << c.what;
        for (int i = 0; i < 4; ++i) {
            const std::string n = "big" + std::to_string(i) + ".jpg";
            EXPECT_TRUE(all.count(n) && all.at(n) == body_of("big" + std::to_string(i), 3 << 19))
                << c.what << ": " << n;
        }
        const auto m = tree(mirror("cut"));
        EXPECT_EQ(m.size(), 5u) << c.what; // no partial names left behind
        servers_.clear();
        platform::file_remove_tree(ALBUMS_DIR);
        platform::file_remove_tree(STATE_DIR);
    }
}

// ---- space ---------------------------------------------------------------------------

TEST_F(AlbumLook, AnAlbumOverItsSpaceKeepsTheNewest) {
    Server* s = serve(albumtest::RCLONE_DAV);
    ASSERT_NE(s, nullptr);
    // Six pictures of 300 KB, each newer than the one before; the album may take 1 MiB.
    for (int i = 0; i < 6; ++i)
        write_file(s->dir() + "/p" + std::to_string(i) + ".jpg",
                   body_of("p" + std::to_string(i), 300000), 1700000000 + i * 60);
    Album a = album_of(*s, "small");
    a.space_bytes = MIB;
    AlbumStatus status;
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    std::set<std::string> names;
    for (const auto& [k, v] : pictures("small")) names.insert(k);
    EXPECT_EQ(names, (std::set<std::string>{"p3.jpg", "p4.jpg", "p5.jpg"}));
    EXPECT_EQ(tree(mirror("small")).size(), 3u);
    // A newer one pushes the oldest kept one out.
    write_file(s->dir() + "/p6.jpg", body_of("p6", 300000), 1700001000);
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    names.clear();
    for (const auto& [k, v] : pictures("small")) names.insert(k);
    EXPECT_EQ(names, (std::set<std::string>{"p4.jpg", "p5.jpg", "p6.jpg"}));
    EXPECT_EQ(tree(mirror("small")).size(), 3u); // the one pushed out is gone from the mirror too
}

TEST_F(AlbumLook, AFullDiskKeepsItsReserveAndTheFolder) {
    // The whole frame root on a small disk of its own.
    testroot::SmallDisk disk(root_, "24m");
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
    platform::file_mkdirs("/orvela");
    platform::file_mkdirs("/tmp");
    install_frame_rclone();
    Server* s = serve(albumtest::RCLONE_DAV);
    ASSERT_NE(s, nullptr);
    write_file(s->dir() + "/first.jpg", body_of("first", 100000), 1700000000);
    Album a = album_of(*s, "full");
    ASSERT_EQ(album_look(a, nullptr), LOOK_OK);
    for (int i = 0; i < 3; ++i)
        write_file(s->dir() + "/new" + std::to_string(i) + ".jpg",
                   body_of("new" + std::to_string(i), 2 << 20), 1700000100 + i);
    struct Case {
        size_t room; // bytes left free before the look
        int expect;
        size_t pictures;
    };
    const Case cases[] = {
        {DISK_RESERVE + (1 << 20), LOOK_DISK_FULL, 1}, // not even the newest fits
        {DISK_RESERVE + (5 << 20), LOOK_OK, 2},        // the two newest fit, the rest waits
    };
    for (const Case& c : cases) {
        disk.fill(c.room);
        AlbumStatus status;
        EXPECT_EQ(album_look(a, &status), c.expect) << status.words;
        EXPECT_EQ(pictures("full").size(), c.pictures) << status.words;
        int64_t free_bytes = 0;
        ASSERT_EQ(platform::disk_free("/orvela", &free_bytes), 0);
        EXPECT_GE(free_bytes, DISK_RESERVE);
    }
    disk.empty();
}

// ---- many files, odd names, links and ".." ----------------------------------------------

TEST_F(AlbumLook, TenThousandFilesArriveWhole) {
    // The files first, then the server, which keeps its listings.
    const std::string dir = server_top_ + "/data-many";
    for (int d = 0; d < 10; ++d) {
        const std::string sub = dir + "/d" + std::to_string(d);
        albumtest::sh("mkdir -p '" + sub + "'");
        for (int i = 0; i < 1000; ++i)
            std::ofstream(sub + "/f" + std::to_string(i) + ".jpg") << d << ":" << i;
    }
    albumtest::sh("mkdir -p '" + server_top_ + "/work-many'");
    servers_.push_back(
        std::make_unique<Server>(albumtest::RCLONE_DAV, dir, server_top_ + "/work-many", "", true));
    Server* s = servers_.back().get();
    ASSERT_TRUE(s->start());
    Album a = album_of(*s, "many");
    AlbumStatus status;
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    EXPECT_EQ(status.pictures, 10000);
    EXPECT_EQ(show_lines("many").size(), 10000u);
    EXPECT_EQ(read_file(album_dir("many") + "/d7/f123.jpg"), "7:123");
    // Nothing changed: the second look fetches nothing and rebuilds nothing.
    struct stat before, after;
    ASSERT_EQ(stat((album_dir("many") + "/" + SHOW_NAME).c_str(), &before), 0);
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    ASSERT_EQ(stat((album_dir("many") + "/" + SHOW_NAME).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(AlbumLook, OddNamesArriveAsTheyAre) {
    Server* s = serve(albumtest::RCLONE_DAV);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> names = {"with blanks in it.jpg",
                                            "  leading blanks.jpg",
                                            "-leading-dash.jpg",
                                            "--help.jpg",
                                            "-/inside a dash folder.jpg",
                                            "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.jpg",
                                            "quote'and\"double.jpg",
                                            "semi;colon&amp.jpg",
                                            "#hash.jpg",
                                            ";semi.jpg"};
    for (const std::string& n : names) write_file(s->dir() + "/" + n, body_of(n, 500));
    Album a = album_of(*s, "odd");
    AlbumStatus status;
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    const auto got = pictures("odd");
    for (const std::string& n : names) {
        ASSERT_TRUE(got.count(n)) << n;
        EXPECT_EQ(got.at(n), body_of(n, 500)) << n;
    }
    EXPECT_EQ(got.size(), names.size());
    EXPECT_EQ(show_lines("odd").size(), names.size());
    // Nothing changed: the folder is not rebuilt (a show playing it is not restarted).
    struct stat before, after;
    ASSERT_EQ(stat((album_dir("odd") + "/" + SHOW_NAME).c_str(), &before), 0);
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    ASSERT_EQ(stat((album_dir("odd") + "/" + SHOW_NAME).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(AlbumLook, LinksOnTheServerAreNotFollowedOutOfIt) {
    Server* s = serve(albumtest::SSHD_SFTP);
    ASSERT_NE(s, nullptr);
    const std::string secret = server_top_ + "/outside";
    write_file(secret + "/secret.jpg", "not for the album");
    write_file(s->dir() + "/real.jpg", body_of("real", 700));
    symlink((secret + "/secret.jpg").c_str(), (s->dir() + "/link.jpg").c_str());
    symlink(secret.c_str(), (s->dir() + "/linked-folder").c_str());
    symlink("/etc", (s->dir() + "/etc").c_str());
    Album a = album_of(*s, "links");
    AlbumStatus status;
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    std::set<std::string> names;
    for (const auto& [k, v] : pictures("links")) names.insert(k);
    EXPECT_EQ(names, std::set<std::string>{"real.jpg"});
}

// The stand-ins' copy, a shell function: each name of --files-from-raw written below the
// destination the way rclone would, two bytes of a fixed time.
constexpr const char* COPY_AS_RCLONE_DOES = R"SH(copy_listed() {
    list= dest=
    while [ $# -gt 0 ]; do
        case $1 in --files-from-raw) list=$2; shift ;; --) dest=$3; break ;; esac
        shift
    done
    dest=$ORVELA_ROOT$dest
    while IFS= read -r p; do
        mkdir -p "$dest/$(dirname "$p")" && printf 'xx' > "$dest/$p" && touch -d 2024-01-01T00:00:00Z "$dest/$p"
    done < "$ORVELA_ROOT$list"
}
)SH";

// A stand-in for rclone that lists what a hostile server could name and, asked to copy,
// writes each listed name below its destination the way rclone would.
const std::string HOSTILE_RCLONE = std::string("#!/bin/sh\n") + COPY_AS_RCLONE_DOES + R"SH(
env > "$ORVELA_ROOT/var/log/rclone.env"
case $1 in
lsjson)
    printf '[\n'
    for p in '../../escaped.jpg' 'sub/../../escaped2.jpg' '/etc/abs.jpg' '..' 'ok.jpg' 'a/./b.jpg' 'sub\\..\\x.jpg'; do
        printf '{"Path":"%s","Name":"x","Size":2,"ModTime":"2024-01-01T00:00:00Z","IsDir":false},\n' "$p"
    done
    printf '{"Path":"\\u002e\\u002e/escaped3.jpg","Name":"x","Size":2,"ModTime":"2024-01-01T00:00:00Z","IsDir":false}\n]\n'
    ;;
copy)
    copy_listed "$@"
    ;;
esac
)SH";

TEST_F(AlbumLook, DotDotNamesNeverLeaveTheAlbum) {
    write(RCLONE, HOSTILE_RCLONE, 0755);
    Album a;
    text::buf_copy(a.name, "hostile");
    text::buf_copy(a.type, "webdav");
    AlbumStatus status;
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    std::set<std::string> names;
    for (const auto& [k, v] : pictures("hostile")) names.insert(k);
    EXPECT_EQ(names, std::set<std::string>{"ok.jpg"});
    for (const char* f : {"/escaped.jpg", "/escaped2.jpg", "/escaped3.jpg", "/var/lib/escaped.jpg",
                          "/var/lib/albums/escaped.jpg", "/var/escaped.jpg", "/etc/abs.jpg",
                          "/orvela/escaped.jpg", "/orvela/albums/escaped.jpg"})
        EXPECT_FALSE(exists(f)) << f;
}

// A stand-in for rclone that lists the records the test wrote to /var/log/listing.json and,
// asked to copy, writes each wanted name as rclone would; each run ends with the code in
// /var/log/lsjson.exit or /var/log/copy.exit (0 when there is none), a copy that fails
// writing nothing.
const std::string LISTING_RCLONE = std::string("#!/bin/sh\n") + COPY_AS_RCLONE_DOES + R"SH(
code() { cat "$ORVELA_ROOT/var/log/$1.exit" 2>/dev/null || echo 0; }
case $1 in
lsjson)
    cat "$ORVELA_ROOT/var/log/listing.json"
    exit "$(code lsjson)"
    ;;
copy)
    [ "$(code copy)" = 0 ] || exit "$(code copy)"
    copy_listed "$@"
    ;;
esac
)SH";

// The listing's record of a file of two bytes (what the stand-in's copy writes), its path
// as JSON text.
std::string listed(const std::string& json_path) {
    return "{\"Path\":\"" + json_path +
           "\",\"Name\":\"x\",\"Size\":2,\"ModTime\":\"2024-01-01T00:00:00Z\",\"IsDir\":false}\n";
}

TEST_F(AlbumLook, EscapedNamesInTheListingArriveAsThemselves) {
    write(RCLONE, LISTING_RCLONE, 0755);
    struct Case {
        const char* json; // the path as the listing writes it
        const char* name; // the picture's name in the album, "" when it is passed over
    };
    const Case cases[] = {
        {"\\u00e9t\\u00e9.jpg", "\xc3\xa9t\xc3\xa9.jpg"},
        {"\\u65e5.jpg", "\xe6\x97\xa5.jpg"},
        {"\\uff08x\\uff09.jpg", "\xef\xbc\x88x\xef\xbc\x89.jpg"},
        {"\\ue000\\uffff.jpg", "\xee\x80\x80\xef\xbf\xbf.jpg"},
        {"\\ud83d\\ude00.jpg", "\xf0\x9f\x98\x80.jpg"},
        {"sub\\/in \\\"quotes\\\".jpg", "sub/in \"quotes\".jpg"},
        // Halves of a pair alone are no character.
        {"\\udc00low.jpg", ""},
        {"\\udfffend.jpg", ""},
        {"\\ud83dhigh.jpg", ""},
        {"\\ud83d\\u0041.jpg", ""},
        {"\\ud83d\\tdc00.jpg", ""}, // another escape after it, then what looks like a half
    };
    std::string listing = "[\n";
    std::set<std::string> expect;
    for (const Case& c : cases) {
        listing += listed(c.json);
        if (c.name[0]) expect.insert(c.name);
    }
    write("/var/log/listing.json", listing + "]\n");
    Album a;
    text::buf_copy(a.name, "escaped");
    text::buf_copy(a.type, "webdav");
    AlbumStatus status;
    ASSERT_EQ(album_look(a, &status), LOOK_OK) << status.words;
    std::set<std::string> names;
    for (const auto& [k, v] : pictures("escaped")) names.insert(k);
    EXPECT_EQ(names, expect);
}

// How rclone ended, when its log named no cause, says what the look met.
TEST_F(AlbumLook, RclonesEndWithoutWordsSaysWhatTheLookMet) {
    write(RCLONE, LISTING_RCLONE, 0755);
    struct Case {
        const char* what;
        const char* step; // the run that ends so
        int code;
        int expect;
    };
    const Case cases[] = {
        {"copy out of time (--max-duration)", "copy", 10, LOOK_TIME_LIMIT},
        {"copy failed", "copy", 1, LOOK_FAILED},
        {"copy past --max-transfer", "copy", 8, LOOK_FAILED},
        {"copy failed fatally", "copy", 7, LOOK_FAILED},
        {"no such folder", "lsjson", 3, LOOK_NOT_FOUND},
        {"listing failed", "lsjson", 1, LOOK_FAILED},
    };
    Album a;
    text::buf_copy(a.name, "ends");
    text::buf_copy(a.type, "webdav");
    std::string listing = listed("first.jpg");
    write("/var/log/listing.json", "[\n" + listing + "]\n");
    ASSERT_EQ(album_look(a, nullptr), LOOK_OK);
    const auto before = pictures("ends");
    ASSERT_EQ(before.size(), 1u);
    int n = 0;
    for (const Case& c : cases) {
        // Something new each time, so the copy runs.
        listing += listed("new" + std::to_string(n++) + ".jpg");
        write("/var/log/listing.json", "[\n" + listing + "]\n");
        const std::string exit_file = std::string("/var/log/") + c.step + ".exit";
        write(exit_file, std::to_string(c.code) + "\n");
        AlbumStatus status;
        EXPECT_EQ(album_look(a, &status), c.expect) << c.what << ": " << status.words;
        EXPECT_EQ(pictures("ends"), before) << c.what;
        EXPECT_NE(std::string(status.words).find("kept 1 picture"), std::string::npos)
            << c.what << ": " << status.words;
        platform::file_unlink(exit_file.c_str());
    }
}

// ---- credentials and the user rclone runs as ----------------------------------------------

TEST_F(AlbumLook, TheRemoteComesOnlyInRclonesOwnEnvironment) {
    write(RCLONE, HOSTILE_RCLONE, 0755);
    setenv("ORVELA_TEST_OURS", "not for rclone", 1);
    Album a;
    text::buf_copy(a.name, "env");
    text::buf_copy(a.type, "webdav");
    a.option_count = 2;
    text::buf_copy(a.options[0].key, "url");
    text::buf_copy(a.options[0].value, "https://example.invalid/dav");
    text::buf_copy(a.options[1].key, "pass");
    text::buf_copy(a.options[1].value, "OBSCURED-SECRET");
    ASSERT_EQ(album_look(a, nullptr), LOOK_OK);
    unsetenv("ORVELA_TEST_OURS");
    const std::string env = read("/var/log/rclone.env");
    struct Case {
        const char* line;
        bool present;
    };
    const Case cases[] = {
        {"RCLONE_CONFIG_ALBUM_TYPE=webdav\n", true},
        {"RCLONE_CONFIG_ALBUM_URL=https://example.invalid/dav\n", true},
        {"RCLONE_CONFIG_ALBUM_PASS=OBSCURED-SECRET\n", true},
        {"RCLONE_CONFIG=/dev/null\n", true},
        {"ORVELA_TEST_OURS=", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(env.find(c.line) != std::string::npos, c.present) << c.line << "\n" << env;
}

TEST_F(AlbumLook, TheStoredListIsRootsAloneAndHoldsNoPlainPassword) {
    Album a;
    text::buf_copy(a.name, "stored");
    text::buf_copy(a.type, "webdav");
    a.option_count = 2;
    text::buf_copy(a.options[0].key, "user");
    text::buf_copy(a.options[0].value, "anna");
    text::buf_copy(a.options[1].key, "pass");
    text::buf_copy(a.options[1].value, "plain secret");
    const char* why = nullptr;
    ASSERT_EQ(album_put(a, &why), 0) << (why ? why : "");
    struct stat st;
    ASSERT_EQ(stat(host(STORE_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string stored = read(STORE_FILE);
    EXPECT_EQ(stored.find("plain secret"), std::string::npos);
    EXPECT_NE(stored.find("user=anna"), std::string::npos);
    // A change that leaves the password empty keeps the one stored.
    Album change = a;
    text::buf_copy(change.options[1].value, "");
    change.every_minutes = 5;
    ASSERT_EQ(album_put(change, &why), 0);
    ASSERT_EQ(albums_load(), 1);
    Album back;
    ASSERT_EQ(album_find("stored", &back), 0);
    EXPECT_EQ(back.every_minutes, 5);
    std::string pass;
    for (int i = 0; i < back.option_count; ++i)
        if (std::strcmp(back.options[i].key, "pass") == 0) pass = back.options[i].value;
    char expect[256];
    ASSERT_EQ(secret_obscure("plain secret", expect, sizeof expect), 0);
    EXPECT_FALSE(pass.empty());
    EXPECT_NE(pass, "plain secret");
    EXPECT_EQ(album_remove("stored"), 0);
    EXPECT_EQ(albums_load(), 0);
}

// A password rclone does not obscure is refused: the album is not kept with a password of
// nothing or of whatever came out.
TEST_F(AlbumLook, APasswordRcloneDidNotObscureIsRefused) {
    struct Case {
        const char* what;
        const char* script; // rclone's stand-in
    };
    const Case cases[] = {
        {"prints nothing", "#!/bin/sh\ncat >/dev/null\n"},
        {"prints line ends only", "#!/bin/sh\ncat >/dev/null\nprintf '\\r\\n\\n'\n"},
        {"fails", "#!/bin/sh\ncat >/dev/null\necho 'obscured=='\nexit 1\n"},
    };
    for (const Case& c : cases) {
        write(RCLONE, c.script, 0755);
        Album a;
        text::buf_copy(a.name, "secret");
        text::buf_copy(a.type, "webdav");
        a.option_count = 1;
        text::buf_copy(a.options[0].key, "pass");
        text::buf_copy(a.options[0].value, "plain secret");
        const char* why = nullptr;
        EXPECT_EQ(album_put(a, &why), -1) << c.what;
        EXPECT_NE(why, nullptr) << c.what;
        EXPECT_NE(album_find("secret", nullptr), 0) << c.what;
    }
}

// An album holds OPTIONS_MAX remote settings; a change that would add one more to those it
// keeps is refused, and no kept setting is lost for it.
TEST_F(AlbumLook, AChangePastTheSettingsLimitIsRefusedAndLosesNone) {
    ASSERT_EQ(albums_load(), 0); // none yet, whatever a test before left in memory
    Album full;
    text::buf_copy(full.name, "full");
    text::buf_copy(full.type, "webdav");
    for (int i = 0; i < OPTIONS_MAX; ++i) {
        Option& o = full.options[full.option_count++];
        text::buf_copy(o.key, "k" + std::to_string(i));
        text::buf_copy(o.value, "v" + std::to_string(i));
    }
    const char* why = nullptr;
    ASSERT_EQ(album_put(full, &why), 0) << (why ? why : "");
    struct Case {
        const char* key;
        const char* value;
        bool ok;
        const char* changed; // the kept setting then changed, or ""
    };
    const Case cases[] = {
        {"k3", "new", true, "k3"}, // one of its own: room enough
        {"extra", "1", false, ""},
        {"k15", "", true, ""}, // given empty: kept as it was
    };
    for (const Case& c : cases) {
        Album change;
        text::buf_copy(change.name, "full");
        change.option_count = 1;
        text::buf_copy(change.options[0].key, c.key);
        text::buf_copy(change.options[0].value, c.value);
        EXPECT_EQ(album_put(change, &why), c.ok ? 0 : -1) << c.key;
        ASSERT_EQ(albums_load(), 1) << c.key;
        Album back;
        ASSERT_EQ(album_find("full", &back), 0);
        EXPECT_STREQ(back.type, "webdav") << c.key;
        std::map<std::string, std::string> got;
        for (int i = 0; i < back.option_count; ++i)
            got[back.options[i].key] = back.options[i].value;
        std::map<std::string, std::string> expect;
        for (int i = 0; i < OPTIONS_MAX; ++i)
            expect["k" + std::to_string(i)] = "v" + std::to_string(i);
        expect["k3"] = "new"; // the first case's change stays
        EXPECT_EQ(got, expect) << c.key;
    }
    EXPECT_EQ(album_remove("full"), 0);
}

TEST_F(AlbumLook, TheDropFileAddsAndIsGone) {
    write(DROP_FILE,
          "ALBUM=dropped\nTYPE=webdav\nurl=https://example.invalid/\npass=drop secret\n"
          "ALBUM=other\nTYPE=sftp\nhost=nas\n",
          0666);
    EXPECT_EQ(albums_drop_file(), 1);
    EXPECT_FALSE(exists(DROP_FILE));
    ASSERT_EQ(albums_load(), 2);
    EXPECT_EQ(read(STORE_FILE).find("drop secret"), std::string::npos);
    write(DROP_FILE, "ALBUM=other\nDELETE=1\n", 0666);
    EXPECT_EQ(albums_drop_file(), 1);
    EXPECT_EQ(albums_load(), 1);
    // One larger than the list may be is gone unread, its albums not taken.
    write(DROP_FILE,
          "ALBUM=big\nTYPE=webdav\nurl=https://example.invalid/\n" + std::string(512 * 1024, '\n'),
          0666);
    EXPECT_EQ(albums_drop_file(), -1);
    EXPECT_FALSE(exists(DROP_FILE));
    EXPECT_EQ(albums_load(), 1);
    // A link at the drop file's name is not read, and stays no secret's way in.
    symlink(host(STORE_FILE).c_str(), host(DROP_FILE).c_str());
    EXPECT_EQ(albums_drop_file(), 0);
    EXPECT_EQ(albums_load(), 1);
}

// ---- the looks in the background -------------------------------------------------------------

// Waits until the album's status satisfies cond (at most a minute).
bool status_until(const char* name, const std::function<bool(const AlbumStatus&)>& cond) {
    for (int i = 0; i < 1200; ++i) {
        AlbumStatus list[ALBUMS_MAX];
        const int n = albums_status(list, ALBUMS_MAX);
        for (int k = 0; k < n; ++k)
            if (std::strcmp(list[k].name, name) == 0 && cond(list[k])) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(AlbumLook, TheThreadLooksAtStartAndWhenAsked) {
    Server* s = serve(albumtest::RCLONE_DAV);
    ASSERT_NE(s, nullptr);
    write_file(s->dir() + "/one.jpg", body_of("one", 1000), 1700000000);
    Album a = album_of(*s, "bg");
    // Given as a person gives it: the frame obscures it.
    for (int i = 0; i < a.option_count; ++i)
        if (std::strcmp(a.options[i].key, "pass") == 0) text::buf_copy(a.options[i].value, "p");
    const char* why = nullptr;
    ASSERT_EQ(album_put(a, &why), 0) << (why ? why : "");
    ASSERT_EQ(albums_start(), 0);
    // The first look comes at start.
    EXPECT_TRUE(status_until(
        "bg", [](const AlbumStatus& st) { return st.result == LOOK_OK && st.pictures == 1; }));
    write_file(s->dir() + "/two.jpg", body_of("two", 1000), 1700000100);
    // The next is an hour away; asked for, it comes at once.
    EXPECT_EQ(albums_look_now("bg"), 0);
    EXPECT_EQ(albums_look_now("nosuch"), -1);
    EXPECT_TRUE(
        status_until("bg", [](const AlbumStatus& st) { return !st.looking && st.pictures == 2; }));
    char lines[1024];
    albums_text(lines, sizeof lines);
    EXPECT_NE(std::string(lines).find("Album bg ("), std::string::npos) << lines;
    EXPECT_NE(std::string(lines).find("Up to date: 2 pictures"), std::string::npos) << lines;
    albums_stop();
    EXPECT_EQ(pictures("bg").size(), 2u);

    // The frame starts again while its server does not answer: until that look ends, what
    // the last one found stands, its pictures counted.
    ASSERT_EQ(kill(s->pid(), SIGSTOP), 0);
    ASSERT_EQ(albums_start(), 0);
    EXPECT_TRUE(status_until("bg", [](const AlbumStatus& st) { return st.looking; }));
    AlbumStatus list[ALBUMS_MAX];
    ASSERT_EQ(albums_status(list, ALBUMS_MAX), 1);
    EXPECT_EQ(list[0].pictures, 2);
    EXPECT_STREQ(list[0].words, "Up to date: 2 pictures");
    kill(s->pid(), SIGCONT);
    albums_stop();
}

// With the list full, an album put in place of one removed is shown and looked at at
// once, not only after the thread's next pass (an hour away at most).
TEST_F(AlbumLook, AnAlbumInARemovedOnesPlaceIsShownAndLookedAtAtOnce) {
    auto put = [](const std::string& name) {
        Album a;
        text::buf_copy(a.name, name);
        text::buf_copy(a.type, "webdav");
        a.option_count = 1;
        text::buf_copy(a.options[0].key, "url");
        text::buf_copy(a.options[0].value, "https://example.invalid/" + name);
        const char* why = nullptr;
        EXPECT_EQ(album_put(a, &why), 0) << name << ": " << (why ? why : "");
    };
    auto shown = [] {
        AlbumStatus list[ALBUMS_MAX];
        const int n = albums_status(list, ALBUMS_MAX);
        std::set<std::string> names;
        for (int i = 0; i < n; ++i) names.insert(list[i].name);
        return names;
    };
    ASSERT_EQ(albums_load(), 0); // none yet, whatever a test before left in memory
    std::set<std::string> expect;
    for (int i = 0; i < ALBUMS_MAX; ++i) {
        put("album" + std::to_string(i));
        expect.insert("album" + std::to_string(i));
    }
    ASSERT_EQ(shown(), expect);
    struct Case {
        const char* gone;
        const char* newcomer;
    };
    const Case cases[] = {{"album3", "newcomer"}, {"album0", "second"}, {"newcomer", "third"}};
    for (const Case& c : cases) {
        ASSERT_EQ(album_remove(c.gone), 0);
        put(c.newcomer);
        expect.erase(c.gone);
        expect.insert(c.newcomer);
        EXPECT_EQ(shown(), expect) << c.newcomer;
        EXPECT_EQ(albums_look_now(c.newcomer), 0) << c.newcomer;
    }
    for (const std::string& n : expect) EXPECT_EQ(album_remove(n), 0) << n;
}

// A look at an album removed while it runs fills the status of that album alone: one put
// in its place meanwhile gets a status of its own and its own look.
constexpr const char* SLOW_RCLONE = R"SH(#!/bin/sh
for last; do :; done
if [ "$1" = lsjson ] && [ "$last" = album:slow ]; then
    touch "$ORVELA_ROOT/var/log/slow.started"
    while [ ! -e "$ORVELA_ROOT/var/log/slow.go" ]; do sleep 0.05; done
    exit 1
fi
echo '[]'
)SH";

TEST_F(AlbumLook, ARemovedAlbumsLookDoesNotFillItsSuccessorsStatus) {
    write(RCLONE, SLOW_RCLONE, 0755);
    platform::file_mkdirs("/var/log");
    ASSERT_EQ(albums_load(), 0);
    for (int i = 0; i < ALBUMS_MAX; ++i) {
        Album a;
        text::buf_copy(a.name, "album" + std::to_string(i));
        text::buf_copy(a.type, "webdav");
        if (i == 0) text::buf_copy(a.folder, "slow");
        const char* why = nullptr;
        ASSERT_EQ(album_put(a, &why), 0) << (why ? why : "");
    }
    ASSERT_EQ(albums_start(), 0);
    // The first album's look waits in its listing.
    bool started = false;
    for (int i = 0; i < 1200 && !started; ++i) {
        started = exists("/var/log/slow.started");
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!started) {
        write("/var/log/slow.go", "");
        albums_stop();
        FAIL() << "the first album's look did not start";
    }
    ASSERT_EQ(album_remove("album0"), 0);
    Album b;
    text::buf_copy(b.name, "newcomer");
    text::buf_copy(b.type, "webdav");
    const char* why = nullptr;
    ASSERT_EQ(album_put(b, &why), 0) << (why ? why : "");
    AlbumStatus list[ALBUMS_MAX];
    albums_status(list, ALBUMS_MAX);
    write("/var/log/slow.go", "");
    // The removed album's look fails; the newcomer's first result is its own.
    int first = LOOK_NEVER;
    EXPECT_TRUE(status_until("newcomer", [&](const AlbumStatus& st) {
        first = st.result;
        return st.result != LOOK_NEVER && !st.looking;
    }));
    EXPECT_EQ(first, LOOK_OK);
    albums_stop();
    for (int i = 1; i < ALBUMS_MAX; ++i) album_remove("album" + std::to_string(i));
    album_remove("newcomer");
}

// ---- two albums at once ---------------------------------------------------------------------

TEST_F(AlbumLook, TwoAlbumsAtOnceKeepTheirOwn) {
    Server* s1 = serve(albumtest::RCLONE_DAV);
    Server* s2 = serve(albumtest::APACHE_DAV);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    for (int i = 0; i < 20; ++i) {
        write_file(s1->dir() + "/one" + std::to_string(i) + ".jpg",
                   body_of("1-" + std::to_string(i), 50000));
        write_file(s2->dir() + "/two" + std::to_string(i) + ".jpg",
                   body_of("2-" + std::to_string(i), 50000));
    }
    // The same file name on both, with other bytes.
    write_file(s1->dir() + "/same.jpg", "from one");
    write_file(s2->dir() + "/same.jpg", "from two");
    const Album a1 = album_of(*s1, "one"), a2 = album_of(*s2, "two");
    int r1 = -1, r2 = -1;
    std::thread t1([&] { r1 = album_look(a1, nullptr); });
    std::thread t2([&] { r2 = album_look(a2, nullptr); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1, LOOK_OK);
    EXPECT_EQ(r2, LOOK_OK);
    const auto p1 = pictures("one"), p2 = pictures("two");
    EXPECT_EQ(p1.size(), 21u);
    EXPECT_EQ(p2.size(), 21u);
    EXPECT_EQ(p1.at("same.jpg"), "from one");
    EXPECT_EQ(p2.at("same.jpg"), "from two");
    EXPECT_TRUE(p1.count("one7.jpg") && !p1.count("two7.jpg"));
}

} // namespace
