// The frame profile's argument rule (dist/profile/usr/lib/orvela-profile/common): a
// wrapper's own arguments, before "--", are host paths and stay as they are; the frame's,
// after it, are frame paths when absolute and are taken under the root. A "--" of the
// frame's own stays among its arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string COMMON =
    std::string(ORVELA_SOURCE_DIR) + "/dist/profile/usr/lib/orvela-profile/common";

// What PROGRAM (here printf, one argument a line) receives from profile_exec; its exit
// status in *status.
std::string exec_through_profile(const std::string& args, int* status) {
    const std::string cmd = "ORVELA_ROOT=/frame-root sh -c '. \"" + COMMON +
                            "\" && profile_exec /usr/bin/printf \"%s\\n\" " + args + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    *status = pclose(p);
    return out;
}

TEST(Profile, OnlyTheFramesAbsoluteArgumentsAreTakenUnderTheRoot) {
    struct Case {
        const char* what;
        std::string args;
        std::string received; // "|" between arguments
    };
    const std::vector<Case> cases = {
        {"dhclient's pid file and a frame path", "-pf /run/orvela/dhclient.pid -- -r /etc/x eth0",
         "-pf|/run/orvela/dhclient.pid|-r|/frame-root/etc/x|eth0"},
        {"smbd's configuration", "-s /run/orvela/smb.conf -- -D", "-s|/run/orvela/smb.conf|-D"},
        {"proftpd's configuration", "-c /etc/orvela/proftpd.conf --",
         "-c|/etc/orvela/proftpd.conf"},
        {"a -- of the frame's own", "-q -- -- /orvela/a.mp3", "-q|--|/frame-root/orvela/a.mp3"},
        {"URLs, relative names and glued options stay", "-- http://h/x.jpg a.jpg -O/tmp/x",
         "http://h/x.jpg|a.jpg|-O/tmp/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        std::string out = exec_through_profile(c.args, &status);
        EXPECT_EQ(status, 0) << out;
        for (char& ch : out)
            if (ch == '\n') ch = '|';
        if (!out.empty()) out.pop_back();
        EXPECT_EQ(out, c.received);
    }
}

TEST(Profile, AWrapperWithoutTheSeparatorOrProgramFails) {
    int status = 0;
    std::string out = exec_through_profile("-s /run/orvela/smb.conf", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("without --"), std::string::npos) << out;
    const std::string missing = "ORVELA_ROOT=/r sh -c '. \"" + COMMON +
                                "\" && profile_exec /nonexistent/prog --' >/dev/null 2>&1";
    EXPECT_NE(std::system(missing.c_str()), 0);
}

} // namespace
