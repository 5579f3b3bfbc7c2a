// Hostile trees in the share against every caller of the resolver: scripts, settings, the
// command file, the browser's actions and directory slideshows. A canary outside the frame
// root must stay unread (its text nowhere under the root) and unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/command_file.h"
#include "browser/actions.h"
#include "browser/browser.h"
#include "browser/browser_kit.h"
#include "platform/resolve.h"
#include "settings/settings.h"
#include "slideshow/directory_show.h"
#include "slideshow/remote.h"
#include "slideshow/script.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include "text/strlist.h"

namespace {

namespace fs = std::filesystem;
using browserkit::typed;
using widgetkit::WidgetScreen;

constexpr const char* SECRET = "root:$y$j9T$CANARYHASH:19000:0:99999:7:::";

class OutsidePaths : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        char tmpl[] = "/tmp/orvela-canary-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        canary_ = tmpl;
        fs::create_directories(canary_ + "/dir");
        put(canary_ + "/secret", SECRET, 0600);
        put(canary_ + "/dir/victim.jpg", SECRET, 0600);
        put(canary_ + "/dir/autoscript.txt", SECRET, 0600);
        settings::settings_defaults();
        boot::command_file_wait(0);
    }
    void TearDown() override {
        boot::command_file_wait(-1);
        platform::resolve_force_walk(false);
        settings::settings_defaults();
        fs::remove_all(canary_);
        TempRoot::TearDown();
    }
    static void put(const std::string& host_path, const std::string& body, mode_t mode) {
        std::ofstream(host_path, std::ios::binary) << body;
        chmod(host_path.c_str(), mode);
    }
    // A frame path whose host form climbs out of the root to the canary's file.
    std::string climbing(const std::string& below, const std::string& leaf) const {
        std::string p = below;
        for (int i = 0; i < 24; ++i) p += "../";
        return p + canary_.substr(1) + "/" + leaf;
    }
    // The canary is whole, and its text is in no file under the frame root.
    void expect_canary_untouched() {
        for (const char* f : {"/secret", "/dir/victim.jpg", "/dir/autoscript.txt"}) {
            std::ifstream in(canary_ + f, std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(body, SECRET) << f;
        }
        for (const auto& e : fs::recursive_directory_iterator(
                 root_, fs::directory_options::skip_permission_denied)) {
            if (e.is_symlink() || !e.is_regular_file()) continue;
            if (fs::hard_link_count(e.path()) > 1) continue; // the planted hard link itself
            std::ifstream in(e.path(), std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(body.find("CANARYHASH"), std::string::npos) << e.path();
        }
    }
    void with_keys(const std::function<void()>& fn, const std::string& keys) {
        WidgetScreen ws(1024, 768, 32);
        ws.run(fn);
        ws.press(keys);
        ws.join();
    }
    std::string canary_;
};

// The hostile trees: each case plants its entry and names the frame path that leads out.
TEST_F(OutsidePaths, EveryCallerRefusesEveryWayOut) {
    platform::file_mkdirs("/orvela/real");
    write("/orvela/real/ok.jpg", "fine");
    symlink((canary_ + "/secret").c_str(), host("/orvela/l.txt").c_str());
    symlink((canary_ + "/dir").c_str(), host("/orvela/pics").c_str());
    symlink((canary_ + "/dir").c_str(), host("/orvela/real/mid").c_str());
    ASSERT_EQ(link((canary_ + "/secret").c_str(), host("/orvela/hard.txt").c_str()), 0);
    platform::file_mkdirs("/orvela/x:");

    struct Case {
        std::string path;
        const char* what;
    };
    const Case cases[] = {
        {"/orvela/l.txt", "link to an outside file"},
        {"/orvela/pics/victim.jpg", "through a link to an outside directory"},
        {"/orvela/real/mid/victim.jpg", "a link in the middle of the path"},
        {climbing("/orvela/", "secret"), "a .. chain"},
        {climbing("/orvela/x://", "secret"), "a name with ://"},
        {"/orvela/hard.txt", "a hard link to an outside file"},
    };
    for (bool walk : {false, true}) {
        platform::resolve_force_walk(walk);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (walk ? " (walk)" : " (openat2)"));
            EXPECT_EQ(platform::resolve_open_file(c.path, platform::BENEATH_ANY), -1);
            EXPECT_EQ(slideshow::script_parse(c.path), -1);
            char lines[1024];
            EXPECT_EQ(settings::settings_read_lines(c.path, lines, sizeof lines), -1);

            // As a script item of a show in the data directory.
            slideshow::SlideItem item;
            const std::string rel = c.path.substr(std::string("/orvela/").size());
            slideshow::item_from_line(rel + ",forcetype=script", &item);
            char resolved[slideshow::ITEM_PATH_SIZE];
            slideshow::item_resolve("/orvela/", item, resolved);
            EXPECT_EQ(slideshow::script_parse(resolved), -1);

            // As SLIDESHOW in the settings file and the command file: never stored outside.
            write("/orvela/ovos.ini", "SLIDESHOW=" + c.path + "\n");
            settings::settings_load();
            char norm[2100];
            EXPECT_GE(platform::resolve_name(settings::settings.default_item.name,
                                             platform::BENEATH_DATA, norm, sizeof norm),
                      0);
            write("/orvela/update.ini", "SLIDESHOW=" + c.path + "\n");
            boot::remote_commands();
            EXPECT_GE(platform::resolve_name(settings::settings.default_item.name,
                                             platform::BENEATH_DATA, norm, sizeof norm),
                      0);
            EXPECT_EQ(slideshow::script_parse(settings::settings.default_item.name), -1);

            // The browser's actions on it.
            with_keys([&] { browser::delete_item(c.path, 0); }, "xs");
            with_keys([&] { browser::delete_item(c.path, 1); }, "xs");
            with_keys([&] { browser::rename_item(c.path); }, typed("moved.jpg"));
        }
    }
    platform::resolve_force_walk(false);
    // Deleting the planted names themselves removes only the names.
    with_keys([] { browser::delete_item("/orvela/l.txt", 0); }, "xs");
    with_keys([] { browser::delete_item("/orvela/hard.txt", 0); }, "xs");
    EXPECT_FALSE(exists("/orvela/l.txt"));
    EXPECT_FALSE(exists("/orvela/hard.txt"));
    EXPECT_EQ(read("/orvela/real/ok.jpg"), "fine");
    expect_canary_untouched();
}

// Reproduction: a script line that climbs out by ".." named a root-only file as a nested
// script, and the play log took its lines.
TEST_F(OutsidePaths, AScriptItemThatClimbsOutIsRefused) {
    write("/orvela/show.txt", climbing("", "secret") + ",forcetype=script\n");
    const int32_t id = slideshow::script_parse("/orvela/show.txt");
    ASSERT_NE(id, -1);
    slideshow::SlideItem item;
    platform::Fd fd(slideshow::parsed_open(static_cast<uint32_t>(id)));
    ASSERT_EQ(slideshow::parsed_read_item(fd.get(), 0, &item), 0);
    char path[slideshow::ITEM_PATH_SIZE];
    EXPECT_EQ(slideshow::item_resolve("/orvela/", item, path), slideshow::ITEM_REFUSED);
    EXPECT_STREQ(path, "");
    // The joined name as it was played before: never parsed either.
    EXPECT_EQ(slideshow::script_parse(std::string("/orvela/") + item.name), -1);
    expect_canary_untouched();
}

// Reproduction: "://" anywhere made a URL, and a non-URL one was opened as a path.
TEST_F(OutsidePaths, OnlyHttpAndFtpAtTheStartMakeAUrl) {
    platform::file_mkdirs("/orvela/x:");
    const std::string value = climbing("/orvela/x://", "secret");
    write("/orvela/update.ini", "SLIDESHOW=" + value + "\n");
    boot::remote_commands();
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/script.txt");
    EXPECT_EQ(read("/orvela/ovos.ini").find("x://"), std::string::npos);
    write("/orvela/ovos.ini", "SLIDESHOW=" + value + "\n");
    settings::settings_load();
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/script.txt");
    EXPECT_FALSE(slideshow::is_url("/orvela/x://y"));
    EXPECT_TRUE(slideshow::is_url("http://host/x"));
    EXPECT_TRUE(slideshow::is_url("ftp://host/x"));
    expect_canary_untouched();
}

// Reproduction: the browser took a link to a directory for a directory, and deleted and
// renamed through it.
TEST_F(OutsidePaths, TheBrowserListsALinkAsAFileAndNeverActsThroughIt) {
    symlink((canary_ + "/dir").c_str(), host("/orvela/pics").c_str());
    write("/orvela/a.jpg", "A");
    char list[4096];
    text::strlist_clear(list, sizeof list);
    browser::list_pane_entries("/orvela", list, sizeof list, 0);
    bool bracketed = false, plain = false;
    for (const char* p = list; *p; p += strlen(p) + 1) {
        bracketed |= std::string(p) == "[pics]";
        plain |= std::string(p) == "pics";
    }
    EXPECT_FALSE(bracketed);
    EXPECT_TRUE(plain);
    with_keys([] { browser::delete_item("/orvela/pics/victim.jpg", 0); }, "xs");
    with_keys([] { browser::rename_item("/orvela/pics/victim.jpg"); }, typed("gone.jpg"));
    // A new name may not lead through it either.
    with_keys([] { browser::rename_item("/orvela/a.jpg"); }, typed("pics/a.jpg"));
    EXPECT_EQ(read("/orvela/a.jpg"), "A");
    expect_canary_untouched();
}

// Reproduction: a slideshow for a linked directory deleted the old script through the
// link and then made nothing, silently.
TEST_F(OutsidePaths, ADirectorySlideshowThatCannotBeMadeLeavesTheOldScript) {
    platform::file_mkdirs("/orvela/mine");
    write("/orvela/mine/autoscript.txt", "owner.jpg\n");
    symlink(host("/orvela/mine").c_str(), host("/orvela/linked").c_str());
    symlink((canary_ + "/dir").c_str(), host("/orvela/outside").c_str());
    int made = -5;
    // "Failed." waits for a key.
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/linked", 0); }, "s");
    EXPECT_EQ(made, 0);
    with_keys([&] { made = browser::create_slideshow_for_directory("/orvela/outside", 0); }, "s");
    EXPECT_EQ(made, 0);
    EXPECT_EQ(read("/orvela/mine/autoscript.txt"), "owner.jpg\n");
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/script.txt");
    EXPECT_EQ(slideshow::make_directory_slideshow("/orvela/x.txt", "/orvela/outside"), -1);
    expect_canary_untouched();
}

// Reproduction: the settings file and the command file were read to their end however
// large; a line far past the bound is never reached.
TEST_F(OutsidePaths, SettingsAndCommandFilesAreReadOnlyUpToTheirBound) {
    auto sparse = [&](const char* f, const std::string& key) {
        write(f, key + "=12\n");
        const int fd = open(host(f).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string tail = "\n" + key + "=77\n";
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t{256} << 20),
                  static_cast<ssize_t>(tail.size()));
        close(fd);
    };
    sparse("/orvela/ovos.ini", "PAUSE");
    char lines[16 * 1024];
    ASSERT_EQ(settings::settings_read_lines("/orvela/ovos.ini", lines, sizeof lines), 0);
    EXPECT_EQ(text::strlist_count(lines), 1);
    EXPECT_STREQ(text::strlist_get(0, lines), "PAUSE=12");
    settings::settings_load();
    EXPECT_EQ(settings::settings.default_item.pause, 12);

    sparse("/orvela/update.ini", "PAUSETIME");
    settings::settings_defaults();
    boot::remote_commands();
    EXPECT_EQ(settings::settings.default_item.pause, 12);
    EXPECT_FALSE(exists("/orvela/update.ini"));
}

// Reproduction: the command file was opened again by path after its check, so a link
// swapped in meanwhile was read.
TEST_F(OutsidePaths, TheCommandFileIsReadFromTheDescriptorOfItsFirstLook) {
    put(canary_ + "/update.ini", "PAUSETIME=77\n", 0600);
    write("/orvela/update.ini", "PAUSETIME=12\n");
    boot::command_file_wait(60 * 60 * 1000);
    EXPECT_EQ(boot::remote_commands(), 0); // seen, left to its writer
    EXPECT_EQ(settings::settings.default_item.pause, 5);
    ASSERT_EQ(unlink(host("/orvela/update.ini").c_str()), 0);
    ASSERT_EQ(symlink((canary_ + "/update.ini").c_str(), host("/orvela/update.ini").c_str()), 0);
    boot::command_file_wait(0);
    boot::remote_commands();
    boot::remote_commands();
    EXPECT_NE(settings::settings.default_item.pause, 77);
    EXPECT_EQ(read("/orvela/ovos.ini").find("PAUSETIME=77"), std::string::npos);
    // The link is left where it is, never followed and never deleted through.
    std::ifstream in(canary_ + "/update.ini");
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "PAUSETIME=77\n");
}

} // namespace
