// A small file system (tmpfs) mounted over a folder of a test root, to be filled. Mounting
// needs root: ok() says whether it worked, and tests skip without it.
#pragma once

#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testroot {

class SmallDisk {
  public:
    SmallDisk(const std::string& host_dir, const char* size) : dir_(host_dir) {
        const std::string opt = std::string("size=") + size;
        mounted_ = mount("orvela-test", dir_.c_str(), "tmpfs", 0, opt.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    // Leaves about `room` bytes free (tmpfs counts whole pages).
    void fill(size_t room) {
        unlink((dir_ + "/filler").c_str());
        FILE* f = fopen((dir_ + "/filler").c_str(), "w");
        static char block[4096];
        while (fwrite(block, 1, sizeof block, f) == sizeof block && fflush(f) == 0) {
        }
        fclose(f);
        // Give back whole pages until `room` is free again.
        struct stat st {};
        stat((dir_ + "/filler").c_str(), &st);
        const off_t keep = st.st_size > static_cast<off_t>(room) ? st.st_size - room : 0;
        if (truncate((dir_ + "/filler").c_str(), keep & ~off_t{4095}) != 0) perror("truncate");
    }
    void empty() { unlink((dir_ + "/filler").c_str()); }
    // Read-only or writable again; 0 or -1.
    int read_only(bool on) {
        return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr);
    }

  private:
    std::string dir_;
    bool mounted_ = false;
};

} // namespace testroot
