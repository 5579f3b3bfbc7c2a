/*
 * Checks how a slideshow item becomes a local path or a URL, and how remote items are downloaded
 * into a cache. The first tests call the naming helpers directly. The Resolve fixture then drives
 * item_resolve and download against a shell script installed as wget, which logs its runs, so that
 * the run count tells a cache hit from a fetch. The last test puts the real wget in the script's
 * place and counts requests at a local HTTP server instead. The failure cases also look for
 * leftovers, since a partial file under the cache name would pass for a finished download next
 * time.
 */
#include "slideshow/remote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "input/keys.h"
#include "play_kit.h"
#include "slideshow/script.h"
#include "text/buffer.h"

namespace {

using namespace std::chrono_literals;
using namespace slideshow;
using playkit::TinyHttp;

// Gives the cache file name the tests expect for a URL; a name that does not fit is reported as a
// failure here.
std::string cache_of(const std::string& url) {
    char out[ITEM_PATH_SIZE];
    EXPECT_EQ(cache_name(url, out, sizeof out), 0);
    return out;
}

SlideItem item_named(const std::string& line) {
    SlideItem item;
    item_from_line(line, &item);
    return item;
}

// ---- names -----------------------------------------------------------------------

TEST(CacheName, HashWordsThenTheUrlsExtension) {
    // The capitals in .JPG show that the extension is copied as written, not folded to lower case.
    const std::string url = "http://frames.example/shows/Beach.JPG";
    const PathHash h = path_hash(url);
    char expect[64];
    snprintf(expect, sizeof expect, "/orvela/cache/%08X%08X%08X.JPG", h.x, h.y, h.z);
    EXPECT_EQ(cache_of(url), expect);

    // Different URLs differ in at least one word; equal ones share the file.
    EXPECT_NE(cache_of("http://a.example/1.jpg"), cache_of("http://a.example/2.jpg"));
    EXPECT_EQ(cache_of("http://a.example/1.jpg"), cache_of("http://a.example/1.jpg"));

    struct Case {
        const char* url;
        const char* ext;
    };
    // The extension starts at the last dot, but counts only if no slash follows it; a query string
    // after it stays part of the name.
    const Case cases[] = {
        {"http://a.example/x.mp3", ".mp3"},
        {"http://a.example/x", ""},    // the extension would be ".example/x"
        {"http://www.a.example/", ""}, // a web page: ".example/"
        {"ftp://host/noext", ""},
        {"http://host/pic.jpg?size=2", ".jpg?size=2"},
    };
    for (const Case& c : cases) {
        const std::string name = cache_of(c.url);
        // "/orvela/cache/" is 14 characters and the three hash words are 8 hex digits each, so the
        // extension starts at 14 + 24 = 38.
        EXPECT_EQ(name.size(), 14u + 24u + strlen(c.ext)) << c.url;
        EXPECT_EQ(name.substr(38), c.ext) << c.url;
    }

    // The name for url needs 14 + 24 + 4 characters and a terminator, 43 bytes in all, so 20 are
    // too few.
    char tiny[20];
    EXPECT_EQ(cache_name(url, tiny, sizeof tiny), -1);
    // The hash has a fixed length but the extension does not: this one alone is 3001 characters,
    // so even a full-size item path overflows.
    const std::string long_url = "http://host/x." + std::string(3000, 'j');
    char out[ITEM_PATH_SIZE];
    EXPECT_EQ(cache_name(long_url, out, sizeof out), -1);
}

TEST(UrlDir, CutsAfterTheLastSlashOrBackslash) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"http://host/shows/today.txt", "http://host/shows/"},
        {"http://host/shows\\today.txt", "http://host/shows\\"},
        {"http://host/a\\b/c.txt", "http://host/a\\b/"},
        {"http://host/", "http://host/"},
        {"plain", "plain"},
        {"", ""},
    };
    // url_dir cuts the buffer in place and returns the text, so both the result and the buffer are
    // checked. Without a separator the text stays whole.
    for (const Case& c : cases) {
        char buf[64];
        text::buf_copy(buf, c.in);
        EXPECT_STREQ(url_dir(buf), c.out) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
}

// ---- resolving without downloads ----

class Resolve : public playkit::PlayerRoot {
  protected:
    // The script expects the URL as its first argument and the output option as its second. It
    // ends each log entry with one newline, which fetches() relies on. A "hang" URL uses exec so
    // that the sleep replaces the shell and a signal to the process ends it; a "slow" URL waits
    // 1.2 seconds and then succeeds like a plain one.
    void SetUp() override {
        PlayerRoot::SetUp();
        // Notes every run and writes "fetched URL" as the download, exit 0; "fail" in the
        // URL writes a partial file and fails, "hang" never ends.
        write("/usr/bin/wget",
              "#!/bin/sh\n"
              "printf '%s|' \"$@\" >> \"$ORVELA_ROOT/tmp/wget.log\"; echo >> "
              "\"$ORVELA_ROOT/tmp/wget.log\"\n"
              "out=\"$ORVELA_ROOT${2#--output-document=}\"\n"
              "[ \"$2\" = --output-document=- ] && out=/dev/stdout\n"
              "case \"$1\" in\n"
              "  *fail*) printf 'partial' > \"$out\"; exit 8 ;;\n"
              "  *hang*) printf 'partial' > \"$out\"; exec sleep 600 ;;\n"
              "  *slow*) sleep 1.2 ;;\n"
              "esac\n"
              "printf 'fetched %s' \"$1\" > \"$out\"\n",
              0755);
    }
    // Runs of the wget script so far in this test; the count is cumulative, so later checks
    // include earlier fetches.
    int fetches() {
        const std::string log = read("/tmp/wget.log");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    // Resolves one script line against base and returns the path written. The status goes to
    // result separately, because a failed download still yields its cache name.
    std::string resolve(const char* base, const std::string& line, int* result = nullptr) {
        char out[ITEM_PATH_SIZE];
        const int r = item_resolve(base, item_named(line), out);
        if (result) *result = r;
        return out;
    }
};

TEST_F(Resolve, LocalAndDataDirectoryNames) {
    struct Case {
        const char* base;
        const char* line;
        const char* path;
    };
    const Case cases[] = {
        {"/orvela/sub/", "x.jpg", "/orvela/sub/x.jpg"},
        {"/orvela/sub/", "/x.jpg", "/orvela/sub/x.jpg"}, // taken normalised
        {"/orvela/sub/", "file:///pics/a.jpg", "/orvela/pics/a.jpg"},
        {"http://host/shows/", "file:///pics/a.jpg", "/orvela/pics/a.jpg"},
        {"/mnt/removable/", "a b;c'.mpg", "/mnt/removable/a b;c'.mpg"},
        // stream has nothing to stream here: the local path as without it.
        {"/orvela/", "movie.mpg,stream", "/orvela/movie.mpg"},
        {"/orvela/", "pic.jpg,stream", "/orvela/pic.jpg"},
        {"/orvela/", "", "/orvela/"},
        {"/orvela/sub/", "../a/./b.jpg", "/orvela/a/b.jpg"},
    };
    for (const Case& c : cases) {
        // Starts at -2, which is neither success nor failure, so a status that was not set shows
        // up.
        int r = -2;
        EXPECT_EQ(resolve(c.base, c.line, &r), c.path) << c.line;
        EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(fetches(), 0);

    // A path that would not fit is refused, never cut.
    int r = 0;
    // 8 + 2045 + 4 = 2057 characters; on refusal the path comes back empty.
    EXPECT_EQ(resolve("/orvela/", std::string(2045, 'n') + ".jpg", &r), "");
    EXPECT_EQ(r, -1);
}

TEST_F(Resolve, StreamedRemoteItemsGetTheirUrl) {
    int r = -2;
    EXPECT_EQ(resolve("/orvela/", "http://host/film.mpg,stream", &r), "http://host/film.mpg");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(resolve("http://host/shows/", "song.mp3,stream", &r), "http://host/shows/song.mp3");
    EXPECT_EQ(fetches(), 0);
    // Pictures and PDF documents are fetched even so.
    EXPECT_EQ(resolve("/orvela/", "http://host/p.jpg,stream", &r), cache_of("http://host/p.jpg"));
    EXPECT_EQ(resolve("http://host/", "d.pdf,stream", &r), cache_of("http://host/d.pdf"));
    EXPECT_EQ(fetches(), 2);
}

TEST_F(Resolve, RemoteItemsAreFetchedOnceUnlessNocache) {
    const std::string url = "http://host/shows/a.jpg";
    int r = -2;
    // Relative to a script fetched by URL, or named by its URL: the same cache file.
    EXPECT_EQ(resolve("http://host/shows/", "a.jpg", &r), cache_of(url));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read(cache_of(url)), "fetched " + url);
    // The URL comes first, and wget is told to write to its standard output instead of a named
    // file.
    EXPECT_EQ(read("/tmp/wget.log"), url + "|--output-document=-|"
                                           "--cache=off|--glob=off|\n");
    EXPECT_EQ(resolve("/orvela/", url, &r), cache_of(url));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(fetches(), 1);
    EXPECT_FALSE(exists(DOWNLOAD_TMP));

    EXPECT_EQ(resolve("/orvela/", url + ",nocache", &r), cache_of(url));
    EXPECT_EQ(resolve("/orvela/", url + ",nocache", &r), cache_of(url));
    // One fetch from before plus one for each nocache line: the cached file is there, but is not
    // used.
    EXPECT_EQ(fetches(), 3);
}

TEST_F(Resolve, FailedDownloadsLeaveNothingAndGiveMinusOne) {
    int r = 0;
    const std::string fail = "http://host/fail.jpg";
    EXPECT_EQ(resolve("/orvela/", fail, &r), cache_of(fail));
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(exists(cache_of(fail)));
    EXPECT_FALSE(exists(DOWNLOAD_TMP));
    // Not cached: tried again next time.
    resolve("/orvela/", fail, &r);
    EXPECT_EQ(fetches(), 2);

    // Never handed to wget: it would take these for options.
    EXPECT_EQ(download("-O/etc/passwd://x", "/orvela/cache/x", 1), -1);
    EXPECT_EQ(fetches(), 2);

    // No wget at all.
    platform::file_unlink("/usr/bin/wget");
    EXPECT_EQ(resolve("/orvela/", "http://host/b.jpg", &r), cache_of("http://host/b.jpg"));
    EXPECT_EQ(r, -1);
}

// The script would sleep for 600 seconds, so resolve returns soon only if the key pushed after 200
// ms stops it.
TEST_F(Resolve, AKeyEndsADownloadAtOnceAndStaysForThePlayer) {
    for (char key : {input::KEY_RIGHT, input::KEY_SELECT}) {
        SCOPED_TRACE(key);
        // Empties the queue so that the count of 1 below can only be the key pushed in this round.
        input::key_flush();
        std::thread presser([key] {
            std::this_thread::sleep_for(200ms);
            input::key_push(key);
        });
        int r = 0;
        const std::string hang = "http://host/hang.jpg";
        EXPECT_EQ(resolve("/orvela/", hang, &r), cache_of(hang));
        // Joined before the ASSERT below, which leaves the function on failure: destroying a
        // thread that is still joinable ends the program.
        presser.join();
        EXPECT_EQ(r, -1);
        EXPECT_FALSE(exists(DOWNLOAD_TMP)) << "the partial file is deleted";
        EXPECT_FALSE(exists(cache_of(hang)));
        ASSERT_EQ(input::key_count(), 1);
        EXPECT_EQ(input::key_get(), key);
    }

    // Not cancellable: the download goes on and the key waits for whoever reads keys next.
    std::thread presser2([] {
        std::this_thread::sleep_for(200ms);
        input::key_push(input::KEY_SELECT);
    });
    // The last argument 0 turns cancelling off. The key arrives at 200 ms, about a second before
    // the script finishes, and the whole file must still arrive.
    EXPECT_EQ(download("http://host/slow.jpg", "/orvela/cache/slow.jpg", 0), 0);
    presser2.join();
    EXPECT_EQ(read("/orvela/cache/slow.jpg"), "fetched http://host/slow.jpg");
    EXPECT_EQ(input::key_get(), input::KEY_SELECT);
}

TEST_F(Resolve, ADownloadThatCannotBeMovedIntoPlaceFails) {
    // The fetch itself succeeds, but the target directory does not exist, so the final move fails
    // and the temporary file must go too.
    EXPECT_EQ(download("http://host/a.jpg", "/orvela/no/such/dir/a.jpg", 1), -1);
    EXPECT_FALSE(exists(DOWNLOAD_TMP));
}

// ---- the real wget against a local server ----

TEST_F(Resolve, RealWgetFetchesCachesAndRefetchesWithNocache) {
    const std::string wget = playkit::real_wget_wrapper();
    if (wget.empty()) GTEST_SKIP() << "no wget on this machine";
    // Overwrites the script from SetUp, so fetches() no longer counts; the server's own request
    // count is used from here on.
    write("/usr/bin/wget", wget, 0755);
    TinyHttp server;
    ASSERT_NE(server.port(), 0);
    server.put("/shows/a.jpg", "JPEG bytes");
    const std::string base = server.url("/shows/");
    int r = -2;
    EXPECT_EQ(resolve(base.c_str(), "a.jpg", &r), cache_of(server.url("/shows/a.jpg")));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read(cache_of(server.url("/shows/a.jpg"))), "JPEG bytes");
    resolve(base.c_str(), "a.jpg", &r);
    // Still one request after two resolves: the second was answered from the cache.
    EXPECT_EQ(server.requests("/shows/a.jpg"), 1);
    resolve(base.c_str(), "a.jpg,nocache", &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(server.requests("/shows/a.jpg"), 2);

    // An error page is not cached.
    EXPECT_EQ(resolve(base.c_str(), "gone.jpg", &r), cache_of(server.url("/shows/gone.jpg")));
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(exists(cache_of(server.url("/shows/gone.jpg"))));
    EXPECT_FALSE(exists(DOWNLOAD_TMP));
}

} // namespace
