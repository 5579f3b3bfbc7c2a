// A private frame root for one fuzzing run: created at start, removed at exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/netif.h"

namespace fuzzroot {

inline std::string& root() {
    static std::string r;
    return r;
}

inline void remove_root() {
    if (root().empty()) return;
    platform::set_frame_root(nullptr);
    platform::file_remove_tree(root());
}

inline void make_root() {
    char tmpl[] = "/tmp/orvela-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    root() = tmpl;
    platform::set_frame_root(tmpl);
    if (platform::file_mkdirs("/orvela") != 0 || platform::file_mkdirs("/tmp") != 0) abort();
    platform::netif_backend(1); // interfaces from /sim/net, none there: no kernel queries
    atexit(remove_root);
}

// Replaces a frame file's contents with the fuzzer's bytes.
inline void put(const char* frame_path, const uint8_t* data, size_t size) {
    platform::Fd fd(platform::file_open(frame_path, platform::OPEN_WRITE | platform::OPEN_CREATE |
                                                        platform::OPEN_TRUNCATE));
    if (!fd.ok() || (size && platform::fd_write_all(fd.get(), data, size) < 0)) abort();
}

} // namespace fuzzroot
