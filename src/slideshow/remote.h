// Remote items: a script item named by URL, or any item of a script fetched by URL, is
// fetched with wget into the cache directory and played from there; a streamed one is
// handed to its player by URL. Local items are the script's base joined with the name.
//
// The cache has no index and no expiry: a cached item's file name is the path hash of
// its full URL (three 8-digit upper-case hex words) followed by the URL's extension, so
// equal URLs share one file. It is emptied at boot and by a "clearcache" item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/runner.h"
#include "slideshow/script.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

constexpr const char* CACHE_DIR = "/orvela/cache";
constexpr const char* DOWNLOAD_TMP = "/orvela/cache/download.tmp"; // wget writes here
constexpr size_t ITEM_PATH_SIZE = 2049; // a resolved path or URL: 2048 characters and NUL

// Bounds of what comes in from a server: a slow or endless one must not hold the show.
constexpr int FETCH_TIMEOUT_MS = 2 * 60 * 1000;    // a download or a script fetch
constexpr int64_t DOWNLOAD_MAX_BYTES = 64ll << 20; // a picture or a PDF; players stream
constexpr int64_t SCRIPT_MAX_BYTES = 16ll << 20;   // far above 100,000 items of any length

// ---- operations --------------------------------------------------------------

// text begins with "http://", "https://" or "ftp://" in any letter case (text::is_url).
bool is_url(std::string_view text);
// item_resolve: a local name that leads out or is a link, or a name of another scheme
constexpr int ITEM_REFUSED = -2;
// The path or URL to play item by, into path_out (ITEM_PATH_SIZE bytes); base is the
// parsed script's base. Remote items are fetched into the cache unless a cached copy
// exists (an item with nocache is always fetched again); a streamed remote item that is
// neither a picture nor a PDF gets its URL. 0, or -1 when a needed download failed or was
// cancelled with select (path_out then names the missing cache file) or a path would not
// fit (path_out then empty); ITEM_REFUSED (path_out empty) when the name holds "://" but
// is no URL and no file:// name, or when a local name, normalised, leaves the data
// directory and the medium, or is a link or has one on its way that the resolver does not
// follow. A local path_out is normalised.
// why (optional) receives a refusal's reason in a few words, static text.
int item_resolve(const char* base, const SlideItem& item, char* path_out,
                 const char** why = nullptr);
// The cache file name of a URL: "/orvela/cache/XXXXXXXXYYYYYYYYZZZZZZZZ" and the URL's
// extension, in its own letter case; an extension holding a "/" is left out, as it could
// not be part of a file name in the cache. 0, or -1 when it does not fit in size bytes.
int cache_name(std::string_view url, char* out, size_t size);
// Fetches url into the file dest with /usr/bin/wget, which writes to its standard output:
// a file the program made itself (DOWNLOAD_TMP, never through a link), renamed over dest
// when complete. Ends wget after FETCH_TIMEOUT_MS or past DOWNLOAD_MAX_BYTES and, with
// cancellable, as soon as a key is pressed (the key stays for the player to act on).
// 0, or -1 when ended, when wget failed (its partial file is deleted) or could not run,
// when the result cannot be moved to dest, or when url begins with "-".
int download(std::string_view url, std::string_view dest, int cancellable);
// Watches a running fetch that writes into fd until it ends: ends it after timeout_ms, as
// soon as fd holds more than max_bytes, and, with keys, when a key waits (the key is left
// on the stack). 0 when the child exited with status 0, -1 otherwise.
int fetch_watch(platform::Child* child, int fd, int64_t max_bytes, int timeout_ms, bool keys);
// For tests: how long a download may run (normally FETCH_TIMEOUT_MS).
void download_timeout(int ms);
// Cuts a URL after its last "/" or "\" in place and returns it: the URL's directory.
// A text with neither is left whole.
char* url_dir(char* text);

} // namespace slideshow
