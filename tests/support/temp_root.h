// A fresh frame root in /tmp for one test, removed afterwards; shared by every unit test
// that touches files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace testroot {

class TempRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvela-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        platform::set_frame_root(root_.c_str());
        ASSERT_EQ(platform::file_mkdirs("/tmp"), 0);
        ASSERT_EQ(platform::file_mkdirs("/orvela"), 0);
    }
    void TearDown() override {
        platform::set_frame_root(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string host(const std::string& frame) const { return root_ + frame; }
    void write(const std::string& frame, const std::string& body, mode_t mode = 0644) {
        platform::file_mkdirs(frame.substr(0, frame.rfind('/')));
        std::ofstream(host(frame), std::ios::binary) << body;
        chmod(host(frame).c_str(), mode);
    }
    std::string read(const std::string& frame) const {
        std::ifstream f(host(frame), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& frame) const { return platform::file_exists(frame); }
#ifdef ORVELA_RECORDER
    // The recording stand-in at a program's frame path: it logs how it was run.
    void install_recorder(const std::string& frame) {
        std::ifstream in(ORVELA_RECORDER, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        write(frame, body.str(), 0755);
    }
#endif
    std::string root_;
};

} // namespace testroot
