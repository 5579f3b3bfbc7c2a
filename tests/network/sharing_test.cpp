/*
 * Runs the sharing code under a test root and judges it by the text of the configuration it
 * writes, by what Samba's testparm reads from that file, and by the daemon commands recorded. Most
 * tests set fields of the shared settings object, start the sharing through the fixture and
 * compare the parsed sections; two others call the share root check and the NetBIOS name cleaner
 * directly. The table tests run many cases in one fixture, so each pass sets the fields it depends
 * on before starting the sharing again.
 */
#include "network/sharing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "net_root.h"
#include "settings/netif.h"
#include "settings/settings.h"
#include "text/buffer.h"

namespace {

using namespace network;
// A reference, not a copy: what a test assigns through it is what sharing_start then works from.
settings::Settings& cfg = settings::settings;

// What testparm made of a configuration: its exit status, every section with its
// parameters as the daemons will see them, and the unknown parameters it reported.
struct Parsed {
    // Stays -1 when testparm could not be started or did not exit normally, a value no real exit
    // status has.
    int status = -1;
    // Looking up a missing key with [] adds an empty entry, so the tests check the number of
    // sections before they read values.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::vector<std::string> unknown;
};

// Strips blanks and tabs only; the caller has to cut the newline first. "\t a b " gives "a b".
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    // A string of nothing but blanks has no first character to keep; passing npos to substr would
    // throw.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads the parser's standard output through a pipe and its complaints from a file beside the
// configuration, because popen hands back one stream only.
Parsed testparm(const std::string& conf_path) {
    Parsed p;
    const std::string err = conf_path + ".err";
    // -s stops testparm from waiting for a key press, and -v makes it print global values that
    // equal their default, such as workgroup WORKGROUP, which the tests look up.
    const std::string cmd = "testparm -s -v '" + conf_path + "' 2>'" + err + "'";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return p;
    std::string section;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string l = trim(std::string(line).substr(0, strcspn(line, "\n")));
        // Empty lines must go before front() and back() are called on them.
        if (l.empty() || l[0] == '#') continue;
        // A line that passes holds at least the two brackets, so size() - 2 cannot wrap.
        if (l.front() == '[' && l.back() == ']') {
            section = l.substr(1, l.size() - 2);
            // Not an idle statement: the lookup creates the entry, so a section without parameters
            // is still counted.
            p.sections[section];
            continue;
        }
        // Splits at the first " = ", so a value may hold another: "path = /a = b" gives "path" and
        // "/a = b". A parameter with an empty value has lost its last blank to trim, does not
        // match and is left out.
        size_t eq = l.find(" = ");
        if (eq != std::string::npos) p.sections[section][l.substr(0, eq)] = l.substr(eq + 3);
    }
    // Waits for testparm to end, so its error file is complete before it is read.
    int rc = pclose(f);
    p.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    FILE* e = fopen(err.c_str(), "r");
    while (e && fgets(line, sizeof line, e))
        if (strstr(line, "Unknown parameter encountered")) p.unknown.push_back(line);
    if (e) fclose(e);
    unlink(err.c_str());
    return p;
}

class Sharing : public nettest::NetRoot {
  protected:
    void SetUp() override {
        NetRoot::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // parser shows a failure with its reason, not a row of confusing mismatches.
        if (system("command -v testparm >/dev/null 2>&1") != 0)
            GTEST_FAIL() << "testparm is missing: tools/deps installs samba";
    }
    // Starts the sharing and checks the written file with the real daemons' parser.
    Parsed start_and_parse() {
        sharing_start();
        // With no file written, the result has status -1 and no sections, which the callers'
        // section counts then catch.
        if (!exists(SMB_CONF_PATH)) return {};
        // testparm is a separate program that knows nothing of the test root, so it needs the real
        // path.
        Parsed p = testparm(host(SMB_CONF_PATH));
        EXPECT_EQ(p.status, 0);
        // The one parameter the daemons no longer know is part of the frame's file.
        for (const std::string& u : p.unknown)
            EXPECT_NE(u.find("update encrypted"), std::string::npos) << u;
        return p;
    }
};

TEST_F(Sharing, WritesTheConfigurationAndStartsBothDaemons) {
    settings::settings_defaults(); // SMBNAME from the MAC: OV-123456
    text::buf_copy(cfg.smbroot, "/photos");
    // Empties the record so that the list compared below holds only what this start ran.
    clear_commands();
    Parsed p = start_and_parse();
    EXPECT_EQ(read(SMB_CONF_PATH), "[global]\n"
                                   "netbios name = OV-123456\n"
                                   "server string = Orvela (4.13) MAC #000AE6123456\n"
                                   "workgroup = WORKGROUP\n"
                                   "security = user\n"
                                   "log file = /dev/null\n"
                                   "socket options = TCP_NODELAY SO_RCVBUF=8192 SO_SNDBUF=8192\n"
                                   "encrypt passwords = yes\n"
                                   "wins support = yes\n"
                                   "dns proxy = no\n"
                                   "update encrypted = yes\n"
                                   "unix password sync = yes\n"
                                   "pam password change = yes\n"
                                   "\n"
                                   "[HardDisk]\n"
                                   "browseable = yes\n"
                                   "path = /orvela/photos\n"
                                   "valid users = ov\n"
                                   "guest ok = no\n"
                                   "writeable = yes\n");
    EXPECT_EQ(commands(), (std::vector<std::string>{"/usr/sbin/nmbd -D", "/usr/sbin/smbd -D"}));
    // Exactly [global] and [HardDisk]; stopping here on a mismatch keeps the lookups below from
    // reading entries they have just created.
    ASSERT_EQ(p.sections.size(), 2u);
    EXPECT_EQ(p.sections["HardDisk"]["path"], "/orvela/photos");
    EXPECT_EQ(p.sections["HardDisk"]["valid users"], "ov");
    // testparm reports "writeable = yes" under its opposite name, as "read only = No".
    EXPECT_EQ(p.sections["HardDisk"]["read only"], "No");
    EXPECT_EQ(p.sections["global"]["server string"], "Orvela (4.13) MAC #000AE6123456");
}

TEST_F(Sharing, SmbOffWritesNothingAndStartsNoDaemon) {
    cfg.smbnetwork = 0;
    sharing_start();
    EXPECT_FALSE(exists(SMB_CONF_PATH));
    EXPECT_TRUE(commands().empty());
}

TEST_F(Sharing, DaemonsStartEvenWhenTheFileCannotBeWritten) {
    // A regular file in place of the directory makes creating anything beneath it fail, even for
    // root, whom permission bits would not stop.
    platform::file_remove_tree("/etc/samba");
    write("/etc/samba", "not a directory");
    sharing_start();
    EXPECT_EQ(commands(), (std::vector<std::string>{"/usr/sbin/nmbd -D", "/usr/sbin/smbd -D"}));
}

// Values that arrive over the share: whatever they hold, the file stays one the daemons
// read with the name, workgroup and path the frame meant; a root it refuses leaves the
// share out (want_path null), never the whole data directory in its place.
TEST_F(Sharing, OutsideValuesNeverBreakTheConfiguration) {
    struct Case {
        const char* name;
        const char* group;
        const char* root;
        const char* want_name;
        const char* want_group;
        const char* want_path;
    };
    // Names and groups are expected in upper case, as testparm reports them, and cut to 15
    // characters: the 19 letters A to S end at O. A line break inside a value turns into "_", so
    // "x\n[evil]\npath = /" stays one value, "X_[EVIL]_PATH =", and opens no section.
    const Case cases[] = {
        {"FRAME", "HOME", "", "FRAME", "HOME", "/orvela"},
        {"Living-Room_2", "Family", "/Photos/2024", "LIVING-ROOM_2", "FAMILY",
         "/orvela/Photos/2024"},
        {"ABCDEFGHIJKLMNOPQRS", "WORKGROUPNAMETOOLONG", "/a//b/", "ABCDEFGHIJKLMNO",
         "WORKGROUPNAMETO", "/orvela/a/b"},
        {"", "", "/a b/c d", "OV-123456", "WORKGROUP", "/orvela/a b/c d"},
        {"x\n[evil]\npath = /", "g\nguest ok = yes", "/p\n[root]\npath = /",
         "X_[EVIL]_PATH =", "G_GUEST OK = YE", nullptr},
        {"%h", "a b", "/../etc", "_H", "A B", nullptr},
        {"\"quoted\"", "semi;colon", "/a/../../etc", "_QUOTED_", "SEMI;COLON", nullptr},
        {"name space", "G", "photos", "NAME SPACE", "G", "/orvela/photos"},
        {"Frame.Kitchen", "Home Net.", "", "FRAME.KITCHEN", "HOME NET.", "/orvela"},
        {"Mum's (Frame)!", "{Family}&Co~#1", "", "MUM'S (FRAME)!", "{FAMILY}&CO~#1", "/orvela"},
        {"  padded  ", "\tG\t", "", "PADDED", "G", "/orvela"},
        {"a:b*c?d|e<f>g/h", ".dot", "", "A_B_C_D_E_F_G_H", "_DOT", "/orvela"},
        {"   ", "\\", "", "OV-123456", "_", "/orvela"},
        {"N", "G", "/./x", "N", "G", nullptr},
        {"N", "G", "/%u", "N", "G", nullptr},
        {"N", "G", "/a\\", "N", "G", nullptr},
        {"N", "G", "/x ", "N", "G", nullptr},
        {"\xC3\xA9t\xC3\xA9", "G", "/F\xC3\xA9te", "__T__", "G", "/orvela/F\xC3\xA9te"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " | " + c.group + " | " + c.root);
        text::buf_copy(cfg.smbname, c.name);
        text::buf_copy(cfg.smbworkgroup, c.group);
        text::buf_copy(cfg.smbroot, c.root);
        Parsed p = start_and_parse();
        // The count also reveals an injected section: [evil] or [root] would add one to the
        // expected 2 or 1.
        ASSERT_EQ(p.sections.size(), c.want_path ? 2u : 1u);
        EXPECT_EQ(p.sections["global"]["netbios name"], c.want_name);
        EXPECT_EQ(p.sections["global"]["workgroup"], c.want_group);
        if (!c.want_path) continue;
        EXPECT_EQ(p.sections["HardDisk"]["path"], c.want_path);
        // testparm leaves "guest ok" out of a share when it has its default, no, so an entry here
        // would mean guests were let in. count() looks without creating the key.
        EXPECT_EQ(p.sections["HardDisk"].count("guest ok"), 0u);
    }
}

// The share root as the owner may write it: a folder beneath the data directory with or
// without its leading "/", or, when the frame cannot take it, no share at all and a line
// saying so; never the whole data directory instead.
TEST_F(Sharing, AShareRootGivesItsFolderOrNoShare) {
    platform::file_mkdirs("/orvela/photos");
    platform::file_mkdirs("/orvela/b");
    // The target is the machine's real root, so following this link would leave the test root
    // altogether.
    ASSERT_EQ(symlink("/", host("/orvela/out").c_str()), 0);
    // This link stays beneath the data directory, yet "/pics" is refused too: being a link is
    // enough.
    ASSERT_EQ(symlink("photos", host("/orvela/pics").c_str()), 0);
    struct Case {
        const char* root;
        const char* want_path; // null: no share section
    };
    // Blanks are refused at the start or end of a folder name ("/x ", "x /y", " x"), while the
    // test above accepts them inside one ("/a b/c d").
    const Case cases[] = {
        {"", "/orvela"},
        {"/photos", "/orvela/photos"},
        {"photos", "/orvela/photos"},
        {"photos/2024/", "/orvela/photos/2024"},
        {"/a/../b", nullptr},
        {"a/../b", nullptr},
        {"..", nullptr},
        {"/.", nullptr},
        {"/x ", nullptr},
        {"x /y", nullptr},
        {" x", nullptr},
        {"/out", nullptr},
        {"out", nullptr},
        {"/pics", nullptr},
        {"/out/etc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("SMBROOT=") + c.root);
        text::buf_copy(cfg.smbroot, c.root);
        // Capturing starts anew for each case, so a refusal from an earlier root cannot satisfy a
        // later one. testparm's own messages go to its error file and do not mix in.
        testing::internal::CaptureStderr();
        Parsed p = start_and_parse();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string conf = read(SMB_CONF_PATH);
        // The newline in the search text makes it match the bare data directory only, not
        // "/orvela/photos". For an empty root the first "path" in the file must be that very line;
        // for the other roots the line must be absent.
        EXPECT_EQ(conf.find("path = /orvela\n"), c.root[0] ? std::string::npos : conf.find("path"));
        if (c.want_path) {
            ASSERT_EQ(p.sections.size(), 2u);
            EXPECT_EQ(p.sections["HardDisk"]["path"], c.want_path);
            EXPECT_EQ(err.find("SMBROOT"), std::string::npos) << err;
        } else {
            EXPECT_EQ(p.sections.size(), 1u);
            EXPECT_EQ(p.sections.count("HardDisk"), 0u);
            EXPECT_EQ(conf.find("path"), std::string::npos) << conf;
            EXPECT_NE(err.find("SMBROOT is refused"), std::string::npos) << err;
            // The text is 26 characters long with its newline, so the file has to end with the
            // global section, without even the blank line that comes before a share. A shorter
            // file would make substr throw.
            EXPECT_EQ(conf.substr(conf.size() - 26), "pam password change = yes\n");
        }
        // The daemons still start: they serve no share, but the frame stays named.
        EXPECT_EQ(count("/usr/sbin/smbd -D"), 1);
        // The count of 1 above is per case, so the record is emptied before the next start.
        clear_commands();
    }
}

TEST_F(Sharing, AShareRootThroughALinkIsRefused) {
    platform::file_mkdirs("/orvela/real");
    ASSERT_EQ(symlink("/", host("/orvela/out").c_str()), 0);
    ASSERT_EQ(symlink("real", host("/orvela/inside").c_str()), 0);
    char out[512];
    EXPECT_EQ(share_root_check("/out", out, sizeof out), -1);
    EXPECT_EQ(share_root_check("/out/etc", out, sizeof out), -1);
    EXPECT_EQ(share_root_check("/inside", out, sizeof out), -1);
    EXPECT_EQ(share_root_check("/real", out, sizeof out), 0);
    EXPECT_STREQ(out, "/real");
    // Folders that do not exist yet are accepted.
    EXPECT_EQ(share_root_check("/not/yet/made", out, sizeof out), 0);
    // "/real" needs 6 bytes with its terminator; given 4, the check must fail and not hand back
    // "/re", which names another folder.
    EXPECT_EQ(share_root_check("/real", out, 4), -1); // never cut
}

TEST_F(Sharing, NetbiosNamesKeepWhatTheOwnerTyped) {
    struct Case {
        const char* in;
        int result;
        const char* out;
    };
    // Blanks are trimmed again after the cut: "12345678901234 x" is cut to 15 characters, the last
    // of them a blank, and ends up with 14. Replacement goes byte by byte, so the two bytes of one
    // accented letter give "__". A dot is replaced at the front only.
    const Case cases[] = {
        {"OV-123456", 0, "OV-123456"},
        {"a_b-c", 0, "a_b-c"},
        {"123456789012345", 0, "123456789012345"},
        {"1234567890123456", 0, "123456789012345"},
        {"a.b", 0, "a.b"},
        {"a b", 0, "a b"},
        {"!@#$^&'(){}~,;=", 0, "!@#$^&'(){}~,;="},
        {"-D", 0, "-D"}, // a word in a file, never an option
        {" x ", 0, "x"},
        {"12345678901234 x", 0, "12345678901234"}, // the cut leaves no end blank
        {".hidden", 0, "_hidden"},
        {"a*", 0, "a_"},
        {"a\\b", 0, "a_b"},
        {"a%hb", 0, "a_hb"},
        {"a\nb\rc\td\x7F", 0, "a_b_c_d_"},
        {"\xC3\xA9", 0, "__"},
        {"", -1, ""},
        {"  \t ", -1, ""},
    };
    for (const Case& c : cases) {
        // Room for the 15 characters of a NetBIOS name and the terminator.
        char out[16] = "";
        EXPECT_EQ(netbios_name_clean(c.in, out, sizeof out), c.result) << c.in;
        if (c.result == 0) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
}

} // namespace
