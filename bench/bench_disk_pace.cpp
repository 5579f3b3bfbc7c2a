// Where the owner waits on the disk, side by side with the system's own tools (see
// compare.h: the sides alternate round by round, medians and their ratio are printed):
//
// - Listing: both panes of a folder of 10,000 and of 50,000 files, as the browser opens
//   it, against `ls -1` of it. Goal: within 1.5 times.
// - Import: a card of 10,000 small files (4 KiB, 100 folders) and one of 300 photos
//   (ORVELA_BENCH_PHOTO_KB each, 3072 unless set) copied and flushed, against `cp -a` and
//   `sync -f` of the destination. Goals: within 1.3 times, and at or under 1.0.
// - Working copy: a signed 200 MiB upgrade archive copied, its signature checked and the
//   copy flushed, against `cp` and `sync -f`. Goal: within 1.3 times.
//
// Everything is made once in a temporary folder of /tmp, on the disk of that folder (a
// folder in memory would flush nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/browser.h"
#include "compare.h"
#include "media/copy.h"
#include "media/upgrade_file.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "text/strlist.h"

namespace {

using benchcompare::run;

std::string g_dir; // the benchmark's own folder, removed at exit

const std::string& bench_dir() {
    if (!g_dir.empty()) return g_dir;
    char tmpl[] = "/tmp/orvela-bench-disk-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    std::atexit([] { run({"rm", "-rf", g_dir.c_str()}); });
    return g_dir;
}

void write_file(const std::string& path, const std::vector<char>& body) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) abort();
    close(fd);
}

std::vector<char> body_of(size_t size, unsigned seed) {
    std::vector<char> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i + seed) * 2654435761u >> 13);
    return b;
}

// ---- listing -------------------------------------------------------------------

// A frame root whose /orvela/many holds files empty files named like photos.
const std::string& listing_root(int files) {
    static std::string roots[2];
    std::string& r = roots[files > 10000];
    if (!r.empty()) return r;
    r = bench_dir() + "/list" + std::to_string(files);
    mkdir(r.c_str(), 0755);
    mkdir((r + "/orvela").c_str(), 0755);
    mkdir((r + "/orvela/many").c_str(), 0755);
    for (int i = 0; i < files; ++i) {
        const std::string n = r + "/orvela/many/IMG_" + std::to_string(100000 + i) + ".JPG";
        const int fd = open(n.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) close(fd);
    }
    return r;
}

void BM_ListingAgainstLs(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::string root = listing_root(files);
    const std::string host = root + "/orvela/many";
    static char dirs[browser::PANE_LIST_SIZE], list[browser::PANE_LIST_SIZE];
    benchcompare::Side ours{"listing", [&] { platform::set_frame_root(root.c_str()); },
                            [] {
                                text::strlist_clear(dirs);
                                text::strlist_clear(list);
                                browser::list_directory_panes("/orvela/many", dirs, sizeof dirs,
                                                              list, sizeof list, 0);
                                return text::strlist_count(list) > 0;
                            }};
    benchcompare::Side ls{"ls -1", nullptr, [&] { return run({"ls", "-1", host.c_str()}) == 0; }};
    const std::string what = "listing " + std::to_string(files);
    benchcompare::compare(state, what.c_str(), ours, ls, 15);
    platform::set_frame_root(nullptr);
}
BENCHMARK(BM_ListingAgainstLs)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- import --------------------------------------------------------------------

// A medium: small files (10,000 of 4 KiB in 100 folders) or photos (300, 100 a folder).
const std::string& medium(bool photos) {
    static std::string made[2];
    std::string& m = made[photos];
    if (!m.empty()) return m;
    m = bench_dir() + (photos ? "/photos" : "/small");
    mkdir(m.c_str(), 0755);
    const char* kb_env = getenv("ORVELA_BENCH_PHOTO_KB");
    const size_t photo = static_cast<size_t>(kb_env ? atol(kb_env) : 3072) << 10;
    const int count = photos ? 300 : 10000;
    const int per_folder = 100;
    std::vector<char> body = body_of(photos ? photo : 4096, photos ? 1 : 2);
    for (int i = 0; i < count; ++i) {
        const std::string folder = m + "/DCIM" + std::to_string(100 + i / per_folder);
        mkdir(folder.c_str(), 0755);
        body[0] = static_cast<char>(i);
        write_file(folder + "/IMG_" + std::to_string(1000 + i) + ".JPG", body);
    }
    sync();
    return m;
}

std::string fresh_destination() {
    const std::string dst = bench_dir() + "/dest";
    run({"rm", "-rf", dst.c_str()});
    mkdir(dst.c_str(), 0755);
    sync();
    return dst;
}

void BM_ImportAgainstCp(benchmark::State& state) {
    const bool photos = state.range(0) != 0;
    const std::string src = medium(photos);
    std::string dst;
    platform::Fd s, d;
    media::MediumScan scan;
    benchcompare::Side ours{"import",
                            [&] {
                                dst = fresh_destination();
                                s.reset(platform::dir_open(src));
                                d.reset(platform::dir_open(dst));
                                media::medium_scan(s.get(), &scan);
                            },
                            [&] {
                                return media::copy_tree(s.get(), d.get(), scan, nullptr, nullptr) ==
                                       media::COPY_DONE;
                            }};
    const std::string from = src + "/.";
    benchcompare::Side cp{"cp -a + sync -f", [&] { dst = fresh_destination(); },
                          [&] {
                              return run({"cp", "-a", from.c_str(), dst.c_str()}) == 0 &&
                                     run({"sync", "-f", dst.c_str()}) == 0;
                          }};
    benchcompare::compare(state, photos ? "import of 300 photos" : "import of 10,000 small files",
                          ours, cp, photos ? 3 : 5);
}
BENCHMARK(BM_ImportAgainstCp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- the upgrade's working copy ----------------------------------------------------

// A signed 200 MiB archive, made once, and where its copy goes.
struct Archive {
    std::string path, placed;
    std::vector<char> body;
    media::UpgradeKeys keys;
    unsigned char sig[crypto_sign_BYTES];
    std::string_view signature() const { return {reinterpret_cast<const char*>(sig), sizeof sig}; }
};

const Archive* archive() {
    static Archive a;
    if (!a.path.empty()) return &a;
    if (sodium_init() < 0) return nullptr;
    a.path = bench_dir() + "/upgrade.tar.gz";
    a.placed = bench_dir() + "/placed.tar.gz";
    a.body = body_of(200u << 20, 3);
    write_file(a.path, a.body);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(a.body.data()), a.body.size());
    crypto_sign_final_create(&st, a.sig, nullptr, sk);
    memcpy(a.keys.keys[0], pk, sizeof pk);
    a.keys.count = 1;
    sync();
    return &a;
}

// The working copy as the upgrade makes it: copied, checked and flushed.
benchcompare::Side working_copy(const Archive& a, platform::Fd* in, platform::Fd* out) {
    return {"working copy",
            [&a, in, out] {
                unlink(a.placed.c_str());
                sync();
                in->reset(open(a.path.c_str(), O_RDONLY | O_CLOEXEC));
                out->reset(open(a.placed.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
            },
            [&a, in, out] {
                return media::archive_copy_verified(in->get(), out->get(), a.keys, a.signature()) ==
                       0;
            }};
}

void BM_WorkingCopyAgainstCp(benchmark::State& state) {
    const Archive* a = archive();
    if (!a) {
        state.SkipWithError("no libsodium");
        return;
    }
    platform::Fd in, out;
    benchcompare::Side cp{"cp + sync -f",
                          [a] {
                              unlink(a->placed.c_str());
                              sync();
                          },
                          [a] {
                              return run({"cp", a->path.c_str(), a->placed.c_str()}) == 0 &&
                                     run({"sync", "-f", a->placed.c_str()}) == 0;
                          }};
    benchcompare::compare(state, "working copy of 200 MiB", working_copy(*a, &in, &out), cp, 5);
}
BENCHMARK(BM_WorkingCopyAgainstCp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the signature's hash alone over the same bytes in memory. It cannot be spread
// over processors (each block of the hash needs the one before), so the copy can be no
// faster than this, whatever the disk.
void BM_WorkingCopyAgainstItsHash(benchmark::State& state) {
    const Archive* a = archive();
    if (!a) {
        state.SkipWithError("no libsodium");
        return;
    }
    platform::Fd in, out;
    benchcompare::Side hash{"its hash alone", nullptr, [a] {
                                media::SignatureCheck check;
                                media::signature_begin(&check);
                                const size_t step = 1 << 18;
                                for (size_t at = 0; at < a->body.size(); at += step)
                                    media::signature_update(&check, a->body.data() + at,
                                                            std::min(step, a->body.size() - at));
                                return media::signature_end(&check, a->keys, a->signature());
                            }};
    benchcompare::compare(state, "working copy of 200 MiB against its hash alone",
                          working_copy(*a, &in, &out), hash, 5);
}
BENCHMARK(BM_WorkingCopyAgainstItsHash)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
