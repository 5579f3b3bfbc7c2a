// The resolver on random trees and paths: whatever it opens lies beneath the data
// directory, and a link, a ".." or a second name of a file others may not read never
// takes it outside; deletes and renames through it never touch the file and directory
// outside. On the Debian host profile the links are the share user's, never followed.
//
// Input: one flags byte (bit 0: take the component walk; bit 1: prefix "/orvela/"; bit 5:
// the host profile), a count byte of tree steps (two bytes each: what to make, where),
// then the path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_root.h"
#include "platform/resolve.h"

namespace {

constexpr const char* PLACES[] = {"a", "b", "a/b", "a/c", "b/a", "a/b/c", "x:", "x:/y", "c"};
constexpr int PLACE_COUNT = sizeof PLACES / sizeof PLACES[0];
std::string g_data, g_outside;
bool g_host = false;
constexpr uid_t SHARE_UID = 4321;

// Link targets: outside the data directory, inside it, relative climbs and loops.
std::string target(int i) {
    switch (i % 6) {
    case 0:
        return g_outside;
    case 1:
        return g_outside + "/secret";
    case 2:
        return "../../..";
    case 3:
        return g_data + "/a";
    case 4:
        return ".";
    default:
        return "../outside/secret";
    }
}

// The Debian host profile's mark in the frame root, or none.
void host_profile(bool on) {
    if (!on) {
        platform::file_unlink(platform::HOST_PROFILE_MARK);
        return;
    }
    if (platform::file_exists(platform::HOST_PROFILE_MARK)) return;
    platform::file_mkdirs("/usr/lib/orvela-profile");
    fuzzroot::put(platform::HOST_PROFILE_MARK, nullptr, 0);
}

void clear_tree() {
    platform::file_remove_tree("/orvela");
    platform::file_mkdirs("/orvela");
}

void make(uint8_t what, uint8_t where) {
    const std::string p = g_data + "/" + PLACES[where % PLACE_COUNT];
    switch (what % 4) {
    case 0:
        mkdir(p.c_str(), 0755);
        break;
    case 1: {
        FILE* f = fopen(p.c_str(), "wx");
        if (f) fclose(f);
        break;
    }
    case 2:
        symlink(target(what / 4).c_str(), p.c_str());
        if (g_host) lchown(p.c_str(), SHARE_UID, SHARE_UID);
        break;
    default:
        link((g_outside + (what & 4 ? "/public" : "/secret")).c_str(), p.c_str());
        break;
    }
}

// The descriptor's own path on the host, as the kernel knows it.
bool beneath_data(int fd) {
    char proc[64], real[4096];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, real, sizeof real - 1);
    if (n < 0) return false;
    real[n] = 0;
    const size_t len = g_data.size();
    return strncmp(real, g_data.c_str(), len) == 0 && (real[len] == 0 || real[len] == '/');
}

void check(int fd) {
    if (fd < 0) return;
    if (!beneath_data(fd)) abort();
    struct stat st;
    // A second name is read only for a file anyone may read (no share user is known here).
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink != 1 && !(st.st_mode & S_IROTH))
        abort();
    close(fd);
}

// The file and the directory outside are still there, as they were made.
void outside_intact() {
    struct stat st;
    FILE* f = fopen((g_outside + "/secret").c_str(), "r");
    char buf[16] = "";
    if (!f || !fgets(buf, sizeof buf, f) || strcmp(buf, "secret") != 0) abort();
    fclose(f);
    if (lstat(g_outside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    char real[4096];
    if (!realpath(fuzzroot::root().c_str(), real)) abort();
    g_data = std::string(real) + "/orvela";
    g_outside = std::string(real) + "/outside";
    mkdir(g_outside.c_str(), 0700);
    FILE* f = fopen((g_outside + "/secret").c_str(), "w");
    if (!f) abort();
    fputs("secret", f);
    fclose(f);
    chmod((g_outside + "/secret").c_str(), 0600);
    f = fopen((g_outside + "/public").c_str(), "w");
    if (!f) abort();
    fclose(f);
    chmod((g_outside + "/public").c_str(), 0644);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    size_t steps = data[1] % 8;
    data += 2;
    size -= 2;
    g_host = (flags & 32) != 0;
    clear_tree();
    host_profile(g_host);
    for (; steps > 0 && size >= 2; --steps, data += 2, size -= 2) make(data[0], data[1]);
    std::string path(reinterpret_cast<const char*>(data), size);
    if (flags & 2) path = "/orvela/" + path;

    platform::resolve_force_walk(flags & 1);
    check(platform::resolve_open_file(path, platform::BENEATH_DATA));
    check(platform::resolve_open_dir(path, platform::BENEATH_DATA));
    platform::Beneath b;
    if (platform::resolve_parent(path, platform::BENEATH_DATA, &b) == 0) {
        if (!beneath_data(b.dir.get())) abort();
        if (strchr(b.leaf, '/') || !strcmp(b.leaf, "..")) abort();
    }
    platform::FileStat st;
    platform::resolve_lstat(path, platform::BENEATH_DATA, &st);
    platform::resolve_check(path, platform::BENEATH_DATA);
    if (flags & 4) platform::resolve_rename(path, "/orvela/moved", platform::BENEATH_DATA);
    if (flags & 8) platform::resolve_unlink(path, platform::BENEATH_DATA);
    if (flags & 16) platform::resolve_remove_tree(path, platform::BENEATH_DATA);
    outside_intact();
    return 0;
}
