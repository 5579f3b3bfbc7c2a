// Remote items: a script item named by URL, or any item of a script fetched by URL, is
// fetched with wget into the cache directory and played from there; a streamed one is
// handed to its player by URL. Local items are the script's base joined with the name.
//
// The cache has no index and no expiry: a cached item's file name is the path hash of
// its full URL (three 8-digit upper-case hex words) followed by the URL's extension, so
// equal URLs share one file. It is emptied at boot and by a "clearcache" item.
#pragma once

#include <cstddef>
#include <string_view>

#include "slideshow/script.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

constexpr const char* CACHE_DIR = "/orvela/cache";
constexpr const char* DOWNLOAD_TMP = "/orvela/cache/download.tmp"; // wget writes here
constexpr size_t ITEM_PATH_SIZE = 2049; // a resolved path or URL: 2048 characters and NUL

// ---- operations --------------------------------------------------------------

// text holds "://" somewhere.
bool is_url(std::string_view text);
// The path or URL to play item by, into path_out (ITEM_PATH_SIZE bytes); base is the
// parsed script's base. Remote items are fetched into the cache unless a cached copy
// exists (an item with nocache is always fetched again); a streamed remote item that is
// neither a picture nor a PDF gets its URL. 0, or -1 when a needed download failed or was
// cancelled with select (path_out then names the missing cache file) or a path would not
// fit (path_out then empty).
int item_resolve(const char* base, const SlideItem& item, char* path_out);
// The cache file name of a URL: "/orvela/cache/XXXXXXXXYYYYYYYYZZZZZZZZ" and the URL's
// extension, in its own letter case; an extension holding a "/" is left out, as it could
// not be part of a file name in the cache. 0, or -1 when it does not fit in size bytes.
int cache_name(std::string_view url, char* out, size_t size);
// Fetches url into the file dest with /usr/bin/wget, polling the child while it runs and
// reading one key every 500 ms (others are dropped); with cancellable, KEY_SELECT ends
// wget. 0, or -1 when cancelled, when wget failed (its partial file is deleted) or could
// not run, when the result cannot be moved to dest, or when url begins with "-".
int download(std::string_view url, std::string_view dest, int cancellable);
// Cuts a URL after its last "/" or "\" in place and returns it: the URL's directory.
// A text with neither is left whole.
char* url_dir(char* text);

} // namespace slideshow
