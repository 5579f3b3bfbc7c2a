// Removable media and upgrades, seen from outside: simulated cards and discs under
// ROOT/sim/media, the storage device menu and the upgrade screens of the real program,
// archives signed with the frame's own signing tool, and a local update server.
#include "harness.h"
#include "pictures.h"
#include "screen_text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "../media/upgrade_kit.h"
#include "../support/tiny_http.h"

namespace {

using e2e::jpeg_of;
using e2e::near;

using e2e::Button;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::kept;
using e2e::LINE;
using e2e::menu_shows;
using e2e::Shot;

using e2e::BOX;
constexpr uint32_t RED_INK = 0xFF0000;
constexpr uint32_t GREEN_INK = 0x00FF00;
constexpr uint32_t YELLOW_INK = 0xFFFF00;
constexpr uint32_t ORANGE = 0xD08020;
constexpr uint32_t TEAL = 0x2090A0;

// The solid picture of colour rgb fills the screen, with no menu or box over it.
bool shows_clear(const Shot& s, uint32_t rgb) {
    if (s.width == 0) return false;
    const int pts[][2] = {{s.width / 2, s.height - 20},
                          {20, s.height - 20},
                          {s.width - 20, 100},
                          {500, 200},
                          {500, 400}};
    for (const auto& p : pts)
        if (!near(s.at(p[0], p[1]), rgb)) return false;
    return true;
}

// Some line of a box's text window (left edge x, rows from top) reads text in colour.
bool line_reads(const Shot& s, int x, int top, int lines, std::string_view text, uint32_t colour,
                int from, int to) {
    for (int i = 0; i < lines; ++i)
        if (e2e::has_text(s, x, top + i * LINE, text, colour, from, to)) return true;
    return false;
}

// Reads a host file whole ("" when missing).
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool host_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The frame's signing tool, as the README tells a publisher to use it.
class Signer {
  public:
    explicit Signer(const std::string& dir) : dir_(dir) {
        const std::string cmd = tool() + " keygen " + dir_ + "/secret.key";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char line[128] = {};
            if (fgets(line, sizeof line, p)) public_ = line;
            pclose(p);
        }
    }
    // The key file line, with its newline.
    const std::string& public_line() const { return public_; }
    // The signature of body, made by the tool from a file.
    std::string sign(const std::string& body) {
        const std::string a = dir_ + "/archive-" + std::to_string(n_++);
        std::ofstream(a, std::ios::binary) << body;
        const std::string cmd = tool() + " sign " + dir_ + "/secret.key " + a;
        if (system(cmd.c_str()) != 0) return "";
        return slurp(a + ".sig");
    }

  private:
    static std::string tool() { return std::string(ORVELA_TOOLS_DIR) + "/upgradesign/upgradesign"; }
    std::string dir_;
    std::string public_;
    int n_ = 0;
};

constexpr int STORAGE_ENTRY = 4;
constexpr int UPGRADE_ENTRY = 7;

// A frame playing an orange picture, with simulated media and the signing tool's key.
class Media : public ::testing::Test {
  protected:
    Media() : f_(FrameConfig{1024, 768, 24}), signer_(f_.dir()) {}
    void boot(const std::string& server = "http://127.0.0.1:1") {
        ASSERT_TRUE(f_.ready()) << f_.error();
        ASSERT_FALSE(signer_.public_line().empty()) << "upgradesign keygen gave no key";
        ASSERT_TRUE(f_.add_file("/orvela/orange.jpg", jpeg_of(64, 48, ORANGE)));
        ASSERT_TRUE(f_.add_file("/orvela/show.txt", "orange.jpg,pause=3600\n"));
        ASSERT_TRUE(f_.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\n"));
        ASSERT_TRUE(f_.add_file("/etc/ovos/upgrade-keys",
                                "# test keys\nSERVER=" + server + "\n" + signer_.public_line()));
        ASSERT_TRUE(f_.add_file("/sim/media/.keep", ""));
        ASSERT_TRUE(f_.start()) << f_.error();
        ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return shows_clear(s, ORANGE); }, &last_))
            << f_.error();
    }
    // Holds b until the screen satisfies cond: the frame took the press.
    ::testing::AssertionResult press(Button b, const std::function<bool(const Shot&)>& cond,
                                     std::string_view awaited) {
        if (f_.press_until(b, cond, &last_, 60000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pressed, but the screen never showed " << awaited
                                             << ". " << f_.error() << kept(last_);
    }
    // The same for an effect in the files.
    ::testing::AssertionResult press(Button b, const std::function<bool()>& cond,
                                     std::string_view awaited) {
        if (f_.press_until(b, cond)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "pressed, but never saw " << awaited << ". " << f_.error() << kept(f_.grab());
    }
    // From the playing show into the main menu, down to entry n, and select it: cond is
    // what that shows.
    void main_menu_entry(int n, const std::function<bool(const Shot&)>& cond,
                         std::string_view awaited) {
        ASSERT_TRUE(press(
            Button::SELECT, [](const Shot& s) { return menu_shows(s, MAIN_MENU, 0); },
            "the main menu"));
        ASSERT_TRUE(e2e::menu_down_to(f_, MAIN_MENU, n, &last_));
        ASSERT_TRUE(press(Button::SELECT, cond, awaited));
    }
    // The storage device menu, from the playing show.
    void storage_menu() {
        main_menu_entry(
            STORAGE_ENTRY, [](const Shot& s) { return menu_shows(s, STORAGE_MENU, 0); },
            "the storage device menu");
    }
    // Back to the show from the storage device menu or the main menu after it, whichever
    // is open: a press the frame took late may have left one of them already.
    void back_to_show() {
        const auto show = [](const Shot& s) { return shows_clear(s, ORANGE); };
        const auto main_menu = [](const Shot& s) { return menu_shows(s, MAIN_MENU, 0); };
        ASSERT_TRUE(f_.wait_screen(
            [&](const Shot& s) {
                return show(s) || main_menu(s) || menu_shows(s, STORAGE_MENU, 0);
            },
            &last_))
            << "neither the show nor a menu. " << f_.error() << kept(last_);
        if (menu_shows(last_, STORAGE_MENU, 0)) {
            ASSERT_TRUE(press(
                Button::PAUSE, [&](const Shot& s) { return show(s) || main_menu(s); },
                "the main menu after the storage menu"));
        }
        if (main_menu(last_)) {
            ASSERT_TRUE(press(Button::PAUSE, show, "the show"));
        }
    }
    static constexpr std::string_view MAIN_MENU = "Orvela Main Menu";
    static constexpr std::string_view STORAGE_MENU = "USB-Connected Storage Device";
    void on_medium(const std::string& device_path, const std::string& body) {
        ASSERT_TRUE(f_.add_file("/sim/media/" + device_path, body));
    }
    void signed_archive(const std::string& device_dir, const std::string& version) {
        const std::string a = upgradekit::archive(version);
        on_medium(device_dir + "/orvela.tar.gz", a);
        on_medium(device_dir + "/orvela.tar.gz.sig", signer_.sign(a));
    }
    // The import directories below /orvela.
    std::vector<std::string> import_dirs() {
        std::vector<std::string> out;
        if (DIR* d = opendir(f_.host("/orvela").c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("removable-", 0) == 0) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    Frame f_;
    Signer signer_;
    Shot last_;
};

TEST_F(Media, CardWithTwoScriptsImportsScriptTxtAndPlaysIt) {
    on_medium("sda1/notes.txt", "notes, not a show\n");
    on_medium("sda1/script.txt", "pics/teal.jpg,pause=3600\n");
    on_medium("sda1/pics/teal.jpg", jpeg_of(64, 48, TEAL));
    boot();
    storage_menu();
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return shows_clear(s, TEAL); },
        "the imported show")); // "Create new slideshow from card contents"
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string ini = slurp(f_.host("/orvela/ovos.ini"));
    const size_t at = ini.find("SLIDESHOW=/orvela/" + dirs[0] + "/");
    ASSERT_NE(at, std::string::npos) << ini;
    const std::string show = ini.substr(at + 10, ini.find('\n', at) - at - 10);
    EXPECT_EQ(show.size(), std::string("/orvela/").size() + dirs[0].size() + 22) << show;
    EXPECT_EQ(slurp(f_.host(show)), "pics/teal.jpg,pause=3600\n");
    EXPECT_EQ(slurp(f_.host("/orvela/" + dirs[0] + "/notes.txt")), "notes, not a show\n");
    EXPECT_TRUE(host_exists(f_.host("/sim/media/sda1/script.txt"))); // a card stays in
}

TEST_F(Media, PicturesOnlyInOcsmediaAreNothingPlayable) {
    on_medium("sda1/ocsmedia/a.jpg", jpeg_of(16, 16, TEAL));
    on_medium("sda1/.hidden/b.jpg", jpeg_of(16, 16, TEAL));
    boot();
    storage_menu();
    // "Failed." in red after the scanning line of the box at (32, 32): text from (33, 68).
    const int x = 33 + e2e::text_width("Scanning storage device for media files... ");
    ASSERT_TRUE(press(
        Button::SELECT,
        [&](const Shot& s) { return e2e::has_text(s, x, 68, "Failed.", RED_INK, 33, 990); },
        "\"Failed.\" after the scan"));
    EXPECT_TRUE(line_reads(last_, 33, 68, 9, "There were no playable items found on the medium.",
                           0xFFFFFF, 33, 990));
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(slurp(f_.host("/orvela/ovos.ini")).find("removable-"), std::string::npos);
}

TEST_F(Media, ReformatRunsMkfsOnlyAfterLeft) {
    on_medium("sda1/a.jpg", jpeg_of(16, 16, TEAL));
    boot();
    // The question empties the key stack after its last line: an answer counts from then on.
    const auto reformat_question = [&] {
        storage_menu();
        ASSERT_TRUE(e2e::menu_down_to(f_, STORAGE_MENU, 2, &last_)); // "Reformat card"
        ASSERT_TRUE(press(
            Button::SELECT,
            [](const Shot& s) {
                return line_reads(s, 65, 100, 9, "cancel this operation.", YELLOW_INK, 65, 958);
            },
            "the reformat question"));
    };
    ASSERT_NO_FATAL_FAILURE(reformat_question());
    // Select cancels; the main menu comes back after the storage menu.
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return menu_shows(s, MAIN_MENU, 0); },
        "the main menu"));
    for (const std::string& c : f_.commands())
        EXPECT_EQ(c.find("/sbin/mkfs"), std::string::npos) << c;
    EXPECT_TRUE(host_exists(f_.host("/sim/media/sda1/a.jpg")));
    ASSERT_TRUE(press(
        Button::PAUSE, [](const Shot& s) { return shows_clear(s, ORANGE); }, "the show"));
    // The question again, and this time left.
    ASSERT_NO_FATAL_FAILURE(reformat_question());
    ASSERT_TRUE(press(
        Button::LEFT,
        [&] {
            for (const std::string& c : f_.commands())
                if (c == "/sbin/mkfs -t vfat /dev/sda1") return true;
            return false;
        },
        "mkfs run"));
    // The stand-in records its run before it empties the medium: wait for the emptying.
    EXPECT_TRUE(f_.wait_until([&] { return !host_exists(f_.host("/sim/media/sda1/a.jpg")); }))
        << "mkfs ran but the card still holds a.jpg";
}

TEST_F(Media, SignedArchiveOnACardIsOfferedAndPlaced) {
    signed_archive("sda1", "MAJOR=4\nMINOR=2\n");
    boot();
    // "Upgrade Found" at (32, 32): its text window from (33, 68).
    main_menu_entry(
        STORAGE_ENTRY,
        [](const Shot& s) {
            return line_reads(s, 33, 68, 9, "Press O to install, ~ to cancel.", 0xFFFFFF, 33, 990);
        },
        "the upgrade offer");
    EXPECT_TRUE(line_reads(last_, 33, 68, 8, "(Upgrade file: 4.02)", YELLOW_INK, 33, 990))
        << kept(last_);
    EXPECT_TRUE(host_exists(f_.host("/orvela/autoupgrade.tar.gz")));
    ASSERT_TRUE(press(
        Button::SELECT, [&] { return host_exists(f_.host("/orvela/orvela.tar.gz")); },
        "the archive placed"));
    EXPECT_EQ(slurp(f_.host("/orvela/orvela.tar.gz")), upgradekit::archive("MAJOR=4\nMINOR=2\n"));
    EXPECT_FALSE(host_exists(f_.host("/orvela/autoupgrade.tar.gz")));
    EXPECT_FALSE(host_exists(f_.host("/orvela/orvela")));
    // The monitor thread sees the placed archive and restarts the frame.
    EXPECT_TRUE(f_.wait_command("/sbin/shutdown -r now", 30000)) << f_.error();
}

TEST_F(Media, UpgradeOfferLeftWithPauseLeavesNothing) {
    signed_archive("sda1", "MAJOR=4\nMINOR=20\n");
    boot();
    main_menu_entry(
        STORAGE_ENTRY,
        [](const Shot& s) {
            return line_reads(s, 33, 68, 9, "Press O to install, ~ to cancel.", 0xFFFFFF, 33, 990);
        },
        "the upgrade offer");
    EXPECT_TRUE(line_reads(last_, 33, 68, 8, "(Upgrade file: 4.20)", YELLOW_INK, 33, 990))
        << kept(last_);
    // The storage menu follows; the working copy and the unpacked tree are gone.
    ASSERT_TRUE(press(
        Button::PAUSE, [&] { return !host_exists(f_.host("/orvela/autoupgrade.tar.gz")); },
        "the working copy removed"));
    EXPECT_FALSE(host_exists(f_.host("/orvela/orvela")));
    EXPECT_FALSE(host_exists(f_.host("/orvela/orvela.tar.gz")));
}

TEST_F(Media, OtherMajorStaysUntilSelectAndUnsignedIsNoUpgrade) {
    signed_archive("sda1", "MAJOR=5\n");
    boot();
    const auto offered = [](const Shot& s) {
        return line_reads(s, 33, 68, 6, "(Upgrade file: 5.00 beta=0)", YELLOW_INK, 33, 990);
    };
    main_menu_entry(STORAGE_ENTRY, offered, "the upgrade error");
    // Pause does nothing here, so there is nothing to wait for: the box is watched while
    // pause is held and a while after.
    f_.key_down(Button::PAUSE);
    EXPECT_TRUE(f_.screen_holds_for(offered, &last_, 1000)) << "pause left it." << kept(last_);
    f_.key_up(Button::PAUSE);
    EXPECT_TRUE(f_.screen_holds_for(offered, &last_, 1000)) << "pause left it." << kept(last_);
    ASSERT_TRUE(press(
        Button::SELECT, [&] { return !host_exists(f_.host("/orvela/autoupgrade.tar.gz")); },
        "the working copy removed"));
    back_to_show();

    // The same card with an archive nobody signed: straight to the storage menu.
    const std::string a = upgradekit::archive("MAJOR=4\nMINOR=30\n");
    on_medium("sda1/orvela.tar.gz", a);
    on_medium("sda1/orvela.tar.gz.sig", std::string(64, 'x'));
    storage_menu();
    EXPECT_FALSE(line_reads(last_, 33, 68, 8, "(Upgrade file: 4.30)", YELLOW_INK, 33, 990));
    EXPECT_FALSE(host_exists(f_.host("/orvela/autoupgrade.tar.gz")));
    back_to_show();
}

// ---- discs ----

// A disc goes into the drive whole: its folder appears at once under its final name.
void insert_disc(Frame& f, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, body] : files)
        ASSERT_TRUE(f.add_file("/sim/media/hdb.new/" + name, body));
    ASSERT_EQ(rename(f.host("/sim/media/hdb.new").c_str(), f.host("/sim/media/hdb").c_str()), 0);
}

// The menu box at (64, 120) of three entries and a help text: 7 lines high, its bottom
// edge on row 343 (the main menu's ten entries reach much further down).
bool new_disc_menu(const Shot& s) {
    return s.at(955, 125) == BOX && s.at(955, 343) == BOX && s.at(955, 342) != BOX &&
           s.at(955, 344) != BOX;
}

TEST_F(Media, InsertedDiscIsOfferedImportedAndEjected) {
    boot();
    insert_disc(f_, {{"pics/teal.jpg", jpeg_of(64, 48, TEAL)}});
    ASSERT_TRUE(f_.wait_screen(new_disc_menu, &last_))
        << "no new disc menu. " << f_.error() << kept(last_);
    ASSERT_TRUE(press(
        Button::SELECT, [](const Shot& s) { return shows_clear(s, TEAL); },
        "the imported show")); // "Create new slideshow with automatic name"
    const auto dirs = import_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_NE(
        slurp(f_.host("/orvela/ovos.ini")).find("SLIDESHOW=/orvela/" + dirs[0] + "/script.txt"),
        std::string::npos);
    EXPECT_TRUE(host_exists(f_.host("/orvela/" + dirs[0] + "/script.txt")));
    EXPECT_TRUE(host_exists(f_.host("/sim/media/hdb.ejected/pics/teal.jpg")));
    EXPECT_FALSE(host_exists(f_.host("/sim/media/hdb")));
}

TEST_F(Media, PauseOnTheNewDiscMenuEjectsAndResumes) {
    boot();
    insert_disc(f_, {{"a.jpg", jpeg_of(64, 48, TEAL)}});
    ASSERT_TRUE(f_.wait_screen(new_disc_menu, &last_))
        << "no new disc menu. " << f_.error() << kept(last_);
    ASSERT_TRUE(press(
        Button::PAUSE, [&] { return host_exists(f_.host("/sim/media/hdb.ejected/a.jpg")); },
        "the disc ejected"));
    ASSERT_TRUE(f_.wait_screen([](const Shot& s) { return shows_clear(s, ORANGE); }, &last_))
        << f_.error();
    EXPECT_TRUE(import_dirs().empty());
}

// ---- online ----

class Online : public Media {
  protected:
    void serve(const std::string& version, bool good_signature = true) {
        const std::string a = upgradekit::archive(version);
        http_.put("/auto-upgrade/version.tag", version);
        http_.put("/auto-upgrade/ovm1_400.tar.gz", a);
        http_.put("/auto-upgrade/ovm1_400.tar.gz.sig",
                  good_signature ? signer_.sign(a) : signer_.sign(a + "x"));
    }
    // The "Software Update" box at (64, 64): text window from (65, 100); green lines
    // start at the third.
    static bool green_line(const Shot& s, std::string_view text) {
        return line_reads(s, 65, 100, 12, text, GREEN_INK, 65, 958);
    }
    static bool white_line(const Shot& s, std::string_view text) {
        return line_reads(s, 65, 100, 12, text, 0xFFFFFF, 65, 958);
    }
    // The box's question, and its answer select: what the server said, down to its last line.
    void check_online(int entry) {
        const auto asked = [](const Shot& s) {
            return white_line(s, "for a software update, press O. To cancel, press ~.");
        };
        if (entry >= 0) {
            main_menu_entry(entry, asked, "the software update question");
        } else {
            ASSERT_TRUE(e2e::menu_down_to(f_, MAIN_MENU, UPGRADE_ENTRY, &last_));
            ASSERT_TRUE(press(Button::SELECT, asked, "the software update question"));
        }
    }
    static bool offer_shown(const Shot& s) {
        return white_line(s, "Press O to install, ~ to cancel.");
    }
    testhttp::TinyHttp http_;
};

TEST_F(Online, DowngradeAndUpgradeTexts) {
    serve("MAJOR=4\nMINOR=13\n");
    boot(http_.url(""));
    check_online(UPGRADE_ENTRY);
    ASSERT_TRUE(press(Button::SELECT, offer_shown, "the server's answer"));
    EXPECT_TRUE(green_line(last_, "Your Orvela is running newer software than the")) << kept(last_);
    EXPECT_TRUE(green_line(last_, "(Upgrade file: 4.13; current version is 4.13)"));
    // The menu comes back, at its top again.
    ASSERT_TRUE(press(
        Button::PAUSE, [](const Shot& s) { return menu_shows(s, MAIN_MENU, 0); }, "the main menu"));

    serve("MAJOR=4\nMINOR=14\n");
    check_online(-1);
    ASSERT_TRUE(press(Button::SELECT, offer_shown, "the server's answer"));
    EXPECT_TRUE(green_line(last_, "An upgrade is available for your Orvela. You may"))
        << kept(last_);
    ASSERT_TRUE(press(
        Button::SELECT, [&] { return host_exists(f_.host("/orvela/orvela.tar.gz")); },
        "the archive placed"));
    EXPECT_EQ(slurp(f_.host("/orvela/orvela.tar.gz")), upgradekit::archive("MAJOR=4\nMINOR=14\n"));
    EXPECT_FALSE(host_exists(f_.host("/orvela/autoupgrade.tar.gz")));
    int archive_fetches = 0;
    for (const std::string& c : f_.commands())
        if (c.find(http_.url("/auto-upgrade/ovm1_400.tar.gz")) != std::string::npos)
            ++archive_fetches;
    EXPECT_EQ(archive_fetches, 2); // the archive and its signature
}

TEST_F(Online, WrongSignatureFailsAndLeavesNothing) {
    serve("MAJOR=4\nMINOR=14\n", false);
    boot(http_.url(""));
    check_online(UPGRADE_ENTRY);
    ASSERT_TRUE(press(Button::SELECT, offer_shown, "the server's answer"));
    EXPECT_TRUE(green_line(last_, "An upgrade is available for your Orvela. You may"))
        << kept(last_);
    // "Failed." in red after "Retrieving new software; please wait..." on the line after
    // the white "Press O to install" line.
    ASSERT_TRUE(press(
        Button::SELECT,
        [](const Shot& s) {
            for (int i = 0; i < 12; ++i)
                if (e2e::has_text(s,
                                  65 + e2e::text_width("Retrieving new software; please wait..."),
                                  100 + i * LINE, "Failed.", RED_INK, 65, 958))
                    return true;
            return false;
        },
        "\"Failed.\" after the retrieval"));
    EXPECT_FALSE(host_exists(f_.host("/orvela/autoupgrade.tar.gz")));
    EXPECT_FALSE(host_exists(f_.host("/orvela/orvela.tar.gz")));
}

TEST_F(Online, ServerDownIsANetworkProblem) {
    boot("http://127.0.0.1:1");
    check_online(UPGRADE_ENTRY);
    const int x = 65 + e2e::text_width("Retrieving update information...");
    ASSERT_TRUE(press(
        Button::SELECT,
        [&](const Shot& s) { return line_reads(s, x, 100, 4, "Failed.", RED_INK, 65, 958); },
        "\"Failed.\" after the version request"));
    bool fetched = false;
    for (const std::string& c : f_.commands())
        fetched =
            fetched || (c.find("/usr/bin/wget -nd -O ") == 0 &&
                        c.find("http://127.0.0.1:1/auto-upgrade/version.tag") != std::string::npos);
    EXPECT_TRUE(fetched);
}

} // namespace
