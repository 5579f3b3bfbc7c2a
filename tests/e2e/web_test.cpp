// The frame's web page in a real browser against the real program: sign in, see the
// screen, press next, upload a picture and see it played, change the pause, sign out; and
// an album kept from the page. The browser's part is tests/e2e/web_browser.py (chromium
// through chromium-driver); this side lays out the frame, starts it and checks what the
// frame itself shows.
#include "../albums/servers.h"
#include "../support/ports.h"
#include "harness.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::Frame;
using e2e::FrameConfig;
using e2e::Shot;

constexpr int SKIPPED = 77; // web_browser.py: no browser here

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool middle_is(const Shot& s, uint32_t rgb) {
    const uint32_t p = s.at(s.width / 2, s.height / 2);
    for (int shift : {16, 8, 0}) {
        const int a = (p >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
        if (a - b > 24 || b - a > 24) return false;
    }
    return true;
}

TEST(WebPage, APhoneSignsInSeesTheScreenPlaysAnUploadAndChangesThePause) {
    for (const char* needed : {"/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/python3"})
        if (access(needed, X_OK) != 0)
            GTEST_SKIP()
                << needed
                << " is missing (Debian packages chromium, chromium-driver, python3-selenium)";
    // The frame listens on every address. On a busy machine no port of the ephemeral range
    // may be free there (not even for port 0), so it is given one from below that range;
    // its port file says when it listens.
    const int web_port = testports::unused_port("0.0.0.0");
    ASSERT_GT(web_port, 0);
    setenv("ORVELA_WEB_PORT", std::to_string(web_port).c_str(), 1);

    Frame f(FrameConfig{});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/show/red.jpg", e2e::jpeg_of(320, 240, e2e::RED)));
    ASSERT_TRUE(f.add_file("/orvela/show/green.jpg", e2e::jpeg_of(320, 240, e2e::GREEN)));
    ASSERT_TRUE(f.add_file("/orvela/show/show.txt", "red.jpg\ngreen.jpg\n"));
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini",
                           "SLIDESHOW=/orvela/show/show.txt\nPAUSE=3600\nWEBADMIN=1\n"));
    const std::string blue = f.dir() + "/blue.jpg";
    { std::ofstream(blue, std::ios::binary) << e2e::jpeg_of(320, 240, e2e::BLUE); }
    ASSERT_TRUE(f.start());
    int port = 0;
    ASSERT_TRUE(f.wait_until([&] {
        const std::string p = slurp(f.host("/var/run/orvela-web.port"));
        if (p.empty() || p.back() != '\n') return false;
        port = std::atoi(p.c_str());
        return port > 0;
    })) << "no /var/run/orvela-web.port; the frame said:\n"
        << f.program_stderr();
    EXPECT_EQ(port, web_port);
    EXPECT_NE(
        f.program_stderr().find("web: listening on http://0.0.0.0:" + std::to_string(port) + "/\n"),
        std::string::npos)
        << f.program_stderr();
    Shot shot;
    ASSERT_TRUE(f.wait_screen([](const Shot& s) { return middle_is(s, e2e::RED); }, &shot));
    // The owner sets the share's password as always, with a dropped password.txt.
    ASSERT_TRUE(f.add_file("/orvela/password.txt", "Frame-pass9\n"));
    ASSERT_TRUE(f.wait_until([&] { return slurp(f.host("/etc/shadow")).rfind("ov:$", 0) == 0; }));

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string page_shot = f.dir() + "/web-phone.png";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string script = std::string(ORVELA_SOURCE_DIR) + "/tests/e2e/web_browser.py";
        const std::string ini = f.host("/orvela/ovos.ini");
        execl("/usr/bin/python3", "python3", script.c_str(), url.c_str(), "Frame-pass9",
              blue.c_str(), ini.c_str(), page_shot.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == SKIPPED) GTEST_SKIP() << "no browser could be started (see above)";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the browser's steps failed (see above); the frame said:\n"
                                      << f.program_stderr();
    // The frame itself shows the uploaded picture and keeps the new pause.
    EXPECT_TRUE(f.wait_screen([](const Shot& s) { return middle_is(s, e2e::BLUE); }, &shot));
    EXPECT_EQ(slurp(f.host("/orvela/phone/blue.jpg")), e2e::jpeg_of(320, 240, e2e::BLUE));
    EXPECT_NE(slurp(f.host("/orvela/ovos.ini")).find("SLIDESHOW=/orvela/phone/autoscript.txt\n"),
              std::string::npos);
    if (const char* keep = getenv("ORVELA_WEB_SHOT")) {
        std::ifstream in(page_shot, std::ios::binary);
        std::ofstream(keep, std::ios::binary) << in.rdbuf();
    }
    // A stop leaves no port file behind for a reader to find nobody at.
    ASSERT_EQ(kill(f.program_pid(), SIGTERM), 0);
    EXPECT_EQ(f.wait_exit(e2e::DEADLINE_MS), 0);
    EXPECT_NE(access(f.host("/var/run/orvela-web.port").c_str(), F_OK), 0);
    unsetenv("ORVELA_WEB_PORT");
}

// ---- albums from the page ----------------------------------------------------------

// The page's browser steps in their own process: its exit status (SKIPPED: no browser).
int browser_steps(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const std::string script = std::string(ORVELA_SOURCE_DIR) + "/tests/e2e/web_browser.py";
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/usr/bin/python3", argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The owner, signed in on the page, adds an album of a WebDAV server in the form, sees
// its looks' results and picture counts in the list, looks now, changes it, plays it and
// removes it; its password never comes back to the page.
TEST(WebPage, TheOwnerKeepsAnAlbumFromTheForm) {
    for (const char* needed :
         {"/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/python3", "/usr/bin/rclone"})
        if (access(needed, X_OK) != 0)
            GTEST_SKIP() << needed
                         << " is missing (Debian packages chromium, chromium-driver, "
                            "python3-selenium, rclone)";
    const std::string secret = "Dav-secret-4711";
    const albumtest::TempDir tmp("/tmp/orvela-e2e-webalbum-XXXXXX");
    ASSERT_FALSE(tmp.path.empty());
    const std::string& top = tmp.path;
    albumtest::sh("mkdir -p '" + top + "/data/2024' '" + top + "/data/2025' '" + top + "/work'");
    std::ofstream(top + "/data/2024/green.jpg", std::ios::binary)
        << e2e::jpeg_of(320, 240, e2e::GREEN);
    std::ofstream(top + "/data/2025/blue.jpg", std::ios::binary)
        << e2e::jpeg_of(320, 240, e2e::BLUE);
    // 1 MB a second after a burst of at most 4 MB: a look of 16 MB runs while the page is seen.
    albumtest::Server server(albumtest::RCLONE_DAV, top + "/data", top + "/work", "1M");
    server.set_password(secret);
    ASSERT_TRUE(server.start());

    const int web_port = testports::unused_port("0.0.0.0");
    ASSERT_GT(web_port, 0);
    setenv("ORVELA_WEB_PORT", std::to_string(web_port).c_str(), 1);
    Frame f(FrameConfig{});
    ASSERT_TRUE(f.ready()) << f.error();
    ASSERT_TRUE(f.add_file("/orvela/show/red.jpg", e2e::jpeg_of(320, 240, e2e::RED)));
    ASSERT_TRUE(f.add_file("/orvela/show/show.txt", "red.jpg\n"));
    ASSERT_TRUE(f.add_file("/orvela/ovos.ini",
                           "SLIDESHOW=/orvela/show/show.txt\nPAUSE=3600\nWEBADMIN=1\n"));
    ASSERT_TRUE(f.start());
    unsetenv("ORVELA_WEB_PORT");
    ASSERT_TRUE(f.wait_until([&] {
        const std::string p = slurp(f.host("/var/run/orvela-web.port"));
        return !p.empty() && p.back() == '\n' && std::atoi(p.c_str()) == web_port;
    })) << "no /var/run/orvela-web.port; the frame said:\n"
        << f.program_stderr();
    Shot shot;
    ASSERT_TRUE(f.wait_screen([](const Shot& s) { return middle_is(s, e2e::RED); }, &shot));
    ASSERT_TRUE(f.add_file("/orvela/password.txt", "Frame-pass9\n"));
    ASSERT_TRUE(f.wait_until([&] { return slurp(f.host("/etc/shadow")).rfind("ov:$", 0) == 0; }));

    const int status =
        browser_steps({"albums", "http://127.0.0.1:" + std::to_string(web_port) + "/",
                       "Frame-pass9", "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                       top + "/data", secret, f.dir() + "/web-albums.png"});
    if (status == SKIPPED) GTEST_SKIP() << "no browser could be started (see above)";
    ASSERT_EQ(status, 0) << "the browser's steps failed (see above); the frame said:\n"
                         << f.program_stderr();
    // The frame played the album's picture, and the removal took its folder along.
    EXPECT_NE(
        slurp(f.host("/orvela/ovos.ini")).find("SLIDESHOW=/orvela/albums/family/autoscript.txt\n"),
        std::string::npos)
        << slurp(f.host("/orvela/ovos.ini"));
    EXPECT_NE(access(f.host("/orvela/albums/family").c_str(), F_OK), 0);
    EXPECT_TRUE(f.running()) << f.program_stderr();
    server.stop();
}

} // namespace
