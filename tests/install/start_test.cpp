// orvela-start on a test root: the upgrade hand-over (only a signed archive is
// installed, and the placed files always go) and the choice of program (the packaged
// one, the installed upgrade, the previous version after two failed starts).
//
// The root holds the frame profile (its tar wrapper unpacks), a key file with a key
// made here, and stand-ins for the programs that note their name in /var/log/ran.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sodium.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs argv, its output into out_path; the exit status or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        const std::string& out_path = "/dev/null") {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> v;
        for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool spill(const std::string& path, const std::string& body, mode_t mode = 0644) {
    unlink(path.c_str());
    {
        std::ofstream f(path, std::ios::binary);
        f << body;
        if (!f) return false;
    }
    return chmod(path.c_str(), mode) == 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string base64(const unsigned char* p, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(strlen(out.c_str()));
    return out;
}

// The grace time of a start in these tests, and how long a slow program runs: a sleep never
// ends early, so a slow program has always outlived the grace, and a quick one has a whole
// second to end before it, however loaded the machine.
constexpr int GRACE_MS = 1000;
constexpr int SLOW_S = 3;

// A stand-in program: notes its name, runs SLOW_S seconds when ROOT/slow exists, exits 7.
std::string program_script(const std::string& name) {
    return "#!/bin/sh\necho " + name + " >>\"$ORVELA_ROOT/var/log/ran\"\n" +
           "[ -f \"$ORVELA_ROOT/slow\" ] && sleep " + std::to_string(SLOW_S) + "\nexit 7\n";
}

class Start : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        char tmpl[] = "/tmp/orvela-start-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_ + "/root";
        ASSERT_EQ(run({"cp", "-a", std::string(ORVELA_SOURCE_DIR) + "/dist/profile", root_}), 0);
        ASSERT_EQ(
            run({"mkdir", "-p", root_ + "/orvela", root_ + "/etc/ovos", root_ + "/var/log",
                 root_ + "/var/upgrades", root_ + "/usr/lib/orvela", dir_ + "/stage/orvela/bin"}),
            0);
        ASSERT_TRUE(spill(root_ + "/usr/lib/orvela/orvela", program_script("packaged"), 0755));
        crypto_sign_keypair(pk_, sk_);
        crypto_sign_keypair(stranger_pk_, stranger_sk_);
        ASSERT_TRUE(
            spill(root_ + "/etc/ovos/upgrade-keys",
                  "# test key\nSERVER=http://127.0.0.1:9\n" + base64(pk_, sizeof pk_) + "\n"));
    }
    void TearDown() override { run({"rm", "-rf", dir_}); }

    // An archive of a release named name with version major.minor (the packaged program
    // is 4.13); its bytes.
    std::string archive(const std::string& name, int minor = 14, bool with_program = true,
                        int major = 4) {
        const std::string stage = dir_ + "/stage";
        run({"rm", "-rf", stage + "/orvela"});
        run({"mkdir", "-p", stage + "/orvela/bin"});
        spill(stage + "/orvela/version.tag",
              "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) + "\n");
        if (with_program) spill(stage + "/orvela/bin/orvela", program_script(name), 0755);
        const std::string out = dir_ + "/made.tar.gz";
        EXPECT_EQ(run({"tar", "-czf", out, "-C", stage, "orvela"}), 0);
        return slurp(out);
    }
    static std::string sign(const std::string& body, const unsigned char* sk) {
        crypto_sign_state st;
        crypto_sign_init(&st);
        crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(body.data()), body.size());
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_final_create(&st, sig, nullptr, sk);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
    // Places an archive and its signature as the program does.
    void place(const std::string& body, const std::string& sig) {
        ASSERT_TRUE(spill(root_ + "/orvela/orvela.tar.gz", body));
        ASSERT_TRUE(spill(root_ + "/orvela/orvela.tar.gz.sig", sig));
    }
    void place_signed(const std::string& name, int minor = 14, int major = 4) {
        std::string body = archive(name, minor, true, major);
        place(body, sign(body, sk_));
    }
    // One start; the exit status. The grace time is short, so ROOT/slow makes a good start.
    int start() {
        return run({ORVELA_START},
                   {"ORVELA_ROOT=" + root_, "ORVELA_START_GRACE_MS=" + std::to_string(GRACE_MS)},
                   dir_ + "/start.log");
    }
    // The programs that ran, in order, one name a line; then forgets them.
    std::string ran() {
        std::string s = slurp(root_ + "/var/log/ran");
        unlink((root_ + "/var/log/ran").c_str());
        return s;
    }
    std::string log() { return slurp(dir_ + "/start.log"); }
    bool placed_gone() {
        return !exists(root_ + "/orvela/orvela.tar.gz") &&
               !exists(root_ + "/orvela/orvela.tar.gz.sig");
    }
    void slow(bool on) {
        if (on)
            spill(root_ + "/slow", "");
        else
            unlink((root_ + "/slow").c_str());
    }

    std::string dir_, root_;
    unsigned char pk_[crypto_sign_PUBLICKEYBYTES], sk_[crypto_sign_SECRETKEYBYTES];
    unsigned char stranger_pk_[crypto_sign_PUBLICKEYBYTES],
        stranger_sk_[crypto_sign_SECRETKEYBYTES];
};

TEST_F(Start, WithoutAnUpgradeThePackagedProgramRunsAndItsStatusIsPassedOn) {
    EXPECT_EQ(start(), 7) << log();
    EXPECT_EQ(ran(), "packaged\n");
    EXPECT_FALSE(exists(root_ + "/var/upgrades/current"));
}

TEST_F(Start, ASignedUpgradeIsInstalledRunFromThenOnAndItsArchiveRemoved) {
    place_signed("release-1");
    EXPECT_EQ(start(), 7) << log();
    EXPECT_EQ(ran(), "release-1\n") << log();
    EXPECT_TRUE(placed_gone());
    EXPECT_TRUE(exists(root_ + "/var/upgrades/current/orvela/version.tag"));
    EXPECT_FALSE(exists(root_ + "/var/upgrades/incoming.tar.gz"));
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-1\n");
}

// Every refused archive leaves the running version as it was, and is removed so that it
// never restarts the frame again.
TEST_F(Start, AnArchiveThatIsNotProperlySignedIsRefusedAndRemoved) {
    slow(true);
    place_signed("release-1");
    ASSERT_EQ(start(), 7) << log();
    ASSERT_EQ(ran(), "release-1\n");

    struct Case {
        const char* what;
        std::function<void()> place;
    };
    const std::vector<Case> cases = {
        {"a flipped signature bit",
         [&] {
             std::string body = archive("bad");
             std::string sig = sign(body, sk_);
             sig[10] ^= 1;
             place(body, sig);
         }},
        {"an archive changed after signing",
         [&] {
             std::string body = archive("bad");
             std::string sig = sign(body, sk_);
             body[body.size() / 2] ^= 0x40;
             place(body, sig);
         }},
        {"a key the frame does not list",
         [&] {
             std::string body = archive("bad");
             place(body, sign(body, stranger_sk_));
         }},
        {"no signature",
         [&] { ASSERT_TRUE(spill(root_ + "/orvela/orvela.tar.gz", archive("bad"))); }},
        {"a short signature",
         [&] {
             std::string body = archive("bad");
             place(body, sign(body, sk_).substr(0, 63));
         }},
        {"a signed archive without a program",
         [&] {
             std::string body = archive("bad", 15, false);
             place(body, sign(body, sk_));
         }},
        {"a signed file that is no archive",
         [&] {
             std::string body(4096, 'x');
             place(body, sign(body, sk_));
         }},
        {"a link to a signed archive",
         [&] {
             std::string body = archive("bad");
             ASSERT_TRUE(spill(dir_ + "/elsewhere.tar.gz", body));
             ASSERT_EQ(symlink((dir_ + "/elsewhere.tar.gz").c_str(),
                               (root_ + "/orvela/orvela.tar.gz").c_str()),
                       0);
             ASSERT_TRUE(spill(root_ + "/orvela/orvela.tar.gz.sig", sign(body, sk_)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.place();
        EXPECT_EQ(start(), 7) << log();
        EXPECT_EQ(ran(), "release-1\n") << log();
        EXPECT_TRUE(placed_gone());
        EXPECT_FALSE(exists(root_ + "/var/upgrades/previous")) << "nothing was installed";
        EXPECT_NE(log().find("refused"), std::string::npos) << log();
    }
    EXPECT_TRUE(exists(dir_ + "/elsewhere.tar.gz")) << "the link's target is left alone";
}

TEST_F(Start, WithoutKeysEveryUpgradeIsRefused) {
    ASSERT_TRUE(spill(root_ + "/etc/ovos/upgrade-keys", "# no keys yet\n"));
    place_signed("release-1");
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "packaged\n");
    EXPECT_TRUE(placed_gone());
}

// A new version that ends during its start twice in a row is dropped and the one it
// replaced runs again; one failure followed by a good start is forgiven.
TEST_F(Start, TwoFailedStartsFallBackToThePreviousVersion) {
    slow(true);
    place_signed("release-1");
    ASSERT_EQ(start(), 7) << log();
    ASSERT_EQ(ran(), "release-1\n");

    place_signed("release-2", 15);
    slow(false);
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-2\n") << "installed, and failed once";
    slow(true);
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-2\n") << "a good start";
    slow(false);
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-2\n") << "one failure since the good start";
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-2\n") << "the second failure in a row";
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-1\n") << log();
    EXPECT_NE(log().find("failed to start twice"), std::string::npos) << log();
    EXPECT_FALSE(exists(root_ + "/var/upgrades/previous"));
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-1\n");
}

TEST_F(Start, AFirstUpgradeThatFailsTwiceFallsBackToThePackagedProgram) {
    place_signed("release-1");
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "release-1\nrelease-1\n");
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "packaged\n");
    EXPECT_FALSE(exists(root_ + "/var/upgrades/current"));
}

// After the package itself was upgraded past an installed release, the package runs.
TEST_F(Start, AnUpgradeOlderThanThePackagedProgramIsNotRun) {
    const std::string current = root_ + "/var/upgrades/current/orvela";
    ASSERT_EQ(run({"mkdir", "-p", current + "/bin"}), 0);
    ASSERT_TRUE(spill(current + "/version.tag", "MAJOR=4\nMINOR=12\n"));
    ASSERT_TRUE(spill(current + "/bin/orvela", program_script("old-release"), 0755));
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(ran(), "packaged\n");
}

// Only a release newer than the one running, of the same major version, is installed: a
// signed archive of an older or another major release is refused and removed, whatever
// runs (the packaged 4.13, or an installed 4.20).
TEST_F(Start, OnlyANewerReleaseOfTheSameMajorVersionIsInstalled) {
    slow(true);
    struct Case {
        int major, minor;
        const char* reason; // followed by the running version
    };
    constexpr const char* OLDER = "not newer than the running ";
    constexpr const char* OTHER = "of another major version than the running ";
    // Each archive is refused for its reason and removed; running names what runs after,
    // the same as before, and version its version.
    auto refused = [&](const std::vector<Case>& cases, const std::string& running,
                       const std::string& version, const std::string& untouched) {
        for (const Case& c : cases) {
            SCOPED_TRACE("over " + version + ": " + std::to_string(c.major) + "." +
                         std::to_string(c.minor));
            place_signed("refused", c.minor, c.major);
            EXPECT_EQ(start(), 7) << log();
            EXPECT_EQ(ran(), running + "\n") << log();
            EXPECT_TRUE(placed_gone());
            EXPECT_FALSE(exists(root_ + untouched)) << "nothing was installed";
            EXPECT_NE(log().find(c.reason + version), std::string::npos) << log();
            const char* other = c.reason == OLDER ? OTHER : OLDER;
            EXPECT_EQ(log().find(other), std::string::npos) << log();
        }
    };
    refused({{4, 13, OLDER}, {4, 12, OLDER}, {4, 0, OLDER}, {3, 99, OTHER}, {5, 0, OTHER}},
            "packaged", "4.13", "/var/upgrades/current");
    place_signed("release-20", 20);
    ASSERT_EQ(start(), 7) << log();
    ASSERT_EQ(ran(), "release-20\n") << log();
    refused({{4, 20, OLDER}, {4, 15, OLDER}, {4, 13, OLDER}, {3, 30, OTHER}, {5, 1, OTHER}},
            "release-20", "4.20", "/var/upgrades/previous");
    place_signed("release-21", 21);
    EXPECT_EQ(start(), 7) << log();
    EXPECT_EQ(ran(), "release-21\n") << log();
    EXPECT_TRUE(exists(root_ + "/var/upgrades/previous/orvela/bin/orvela")) << "the fallback";
}

TEST_F(Start, ArgumentsAreRefused) {
    EXPECT_EQ(run({ORVELA_START, "--now"}, {"ORVELA_ROOT=" + root_}), 2);
    EXPECT_TRUE(ran().empty());
}

} // namespace
