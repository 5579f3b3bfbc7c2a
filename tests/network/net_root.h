// A frame root for the network tests: the system tools the bring-up runs, each recording
// its run in /var/log/commands.log as the frame image's stand-ins do, with an exit status
// of the test's choosing; the wired interface present, no wireless adapter.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/netif.h"
#include "settings/netif.h"
#include "settings/settings.h"
#include "support/temp_root.h"

namespace nettest {

// Every program the network code runs.
inline const char* const PROGRAMS[] = {
    "/sbin/modprobe",   "/sbin/rmmod",    "/sbin/ifup",     "/sbin/ifdown",
    "/sbin/ifconfig",   "/sbin/route",    "/sbin/dhclient", "/sbin/iwconfig",
    "/usr/bin/killall", "/usr/sbin/nmbd", "/usr/sbin/smbd", "/usr/local/sbin/proftpd",
};

class NetRoot : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::netif_backend(1);
        std::ifstream lib(std::string(ORVELA_SOURCE_DIR) + "/sim/image/usr/lib/orvela-sim/stub");
        std::string body((std::istreambuf_iterator<char>(lib)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(body.empty());
        write("/usr/lib/orvela-sim/stub", body);
        for (const char* p : PROGRAMS) program(p, 0);
        program("/sbin/ifup", 1); // no DHCP server on the wire
        write("/sim/net/eth0", "mac=00:0A:E6:12:34:56 ip=192.168.1.20\n");
        platform::file_mkdirs("/etc/samba");
        platform::file_mkdirs("/var/log");
        settings::settings_defaults();
        clear_commands(); // settings::net_defaults loads the wired driver
    }
    void TearDown() override {
        platform::netif_backend(-1);
        settings::settings_defaults();
        TempRoot::TearDown();
    }
    // A recording stand-in at a frame path that exits with status; extra runs shell code
    // before the exit ("$1" is its first argument).
    void program(const std::string& path, int status, const std::string& extra = "") {
        write(path,
              "#!/bin/sh\nSTUB_PATH=" + path +
                  "\n. \"${0%\"$STUB_PATH\"}/usr/lib/orvela-sim/stub\"\nstub_log \"$@\"\n" + extra +
                  "\nexit " + std::to_string(status) + "\n",
              0755);
    }
    std::vector<std::string> commands() const {
        std::ifstream f(host("/var/log/commands.log"));
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : commands()) n += l == line;
        return n;
    }
    void clear_commands() { platform::file_unlink("/var/log/commands.log"); }
    static void set4(uint8_t out[4], uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        out[0] = a;
        out[1] = b;
        out[2] = c;
        out[3] = d;
    }
};

} // namespace nettest
