// Simulated media for the media tests: a frame root whose /sim/media/DEVICE directories
// are the media, with the simulated mount and CD-ROM backends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/media.h"
#include "support/temp_root.h"

namespace mediakit {

class MediaRoot : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        platform::media_backend(1);
        ASSERT_EQ(platform::file_mkdirs("/mnt/removable"), 0);
        ASSERT_EQ(platform::file_mkdirs("/sim/media"), 0);
    }
    void TearDown() override {
        platform::media_unmount();
        platform::media_backend(-1);
        TempRoot::TearDown();
    }
    // A file on the medium of device ("sda1/DCIM/a.jpg").
    void on_medium(const std::string& device_path, const std::string& body = "x") {
        write("/sim/media/" + device_path, body);
    }
    void medium_dir(const std::string& device_path) {
        ASSERT_EQ(platform::file_mkdirs("/sim/media/" + device_path), 0);
    }
    // Every name below a frame directory, "a", "a/b", ... sorted.
    std::vector<std::string> tree(const std::string& frame) const {
        std::vector<std::string> out;
        walk(host(frame), "", &out);
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    static void walk(const std::string& dir, const std::string& rel,
                     std::vector<std::string>* out) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string r = rel.empty() ? n : rel + "/" + n;
            out->push_back(r);
            struct stat st;
            if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                walk(dir + "/" + n, r, out);
        }
        closedir(d);
    }
};

} // namespace mediakit
