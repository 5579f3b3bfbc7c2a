#include "slideshow/remote.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "input/keys.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "text/buffer.h"
#include "text/names.h"

namespace slideshow {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view FILE_SCHEME = "file://";
constexpr std::string_view DATA_DIR = "/orvela";
constexpr const char* WGET = "/usr/bin/wget";
constexpr auto CHILD_PERIOD = 25ms; // wget, its output and the keys are looked at this often
int g_download_timeout_ms = FETCH_TIMEOUT_MS;
// DOWNLOAD_TMP's name within the cache directory.
constexpr std::string_view DOWNLOAD_TMP_NAME =
    std::string_view(DOWNLOAD_TMP).substr(std::string_view(CACHE_DIR).size() + 1);

bool is_file_name(std::string_view name) {
    return text::starts_with(name, FILE_SCHEME);
}

// base followed directly by name; -1 (out empty) when it does not fit.
int join(const char* base, std::string_view name, char* out) {
    out[0] = '\0';
    if (text::buf_copy(out, ITEM_PATH_SIZE, base ? base : "") != 0 ||
        text::buf_append(out, ITEM_PATH_SIZE, name) != 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

} // namespace

bool is_url(std::string_view text) {
    return text::is_url(text);
}

int cache_name(std::string_view url, char* out, size_t size) {
    PathHash h = path_hash(url);
    std::string_view ext = text::path_extension(url);
    if (ext.find('/') != std::string_view::npos) ext = {};
    if (text::buf_format(out, size, "%s/%08X%08X%08X", CACHE_DIR, static_cast<unsigned>(h.x),
                         static_cast<unsigned>(h.y), static_cast<unsigned>(h.z)) != 0 ||
        text::buf_append(out, size, ext) != 0) {
        if (size) out[0] = '\0';
        return -1;
    }
    return 0;
}

char* url_dir(char* text) {
    char* cut = nullptr;
    for (char* p = text; *p; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) cut[1] = '\0';
    return text;
}

int fetch_watch(platform::Child* child, int fd, int64_t max_bytes, int timeout_ms, bool keys) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = -1;
    while (platform::child_poll(child, &status) != platform::CHILD_EXITED) {
        platform::FileStat st;
        const bool too_big = platform::fd_stat(fd, &st) == 0 && st.size > max_bytes;
        if (too_big || (keys && input::key_count() > 0) ||
            std::chrono::steady_clock::now() >= deadline) {
            platform::child_quit(child);
            return -1;
        }
        std::this_thread::sleep_for(CHILD_PERIOD);
    }
    platform::FileStat st;
    if (platform::fd_stat(fd, &st) != 0 || st.size > max_bytes) return -1;
    return status == 0 ? 0 : -1;
}

void download_timeout(int ms) {
    g_download_timeout_ms = ms;
}

int download(std::string_view url, std::string_view dest, int cancellable) {
    // wget would read a leading "-" as an option of its own.
    if (url.empty() || url[0] == '-') return -1;
    char url_arg[ITEM_PATH_SIZE];
    if (text::buf_copy(url_arg, url) != 0) return -1;
    platform::file_mkdir(CACHE_DIR);
    platform::Replacement out;
    if (platform::replace_begin(dest, &out, 0644, DOWNLOAD_TMP_NAME) != 0) return -1;
    const char* argv[] = {WGET, url_arg, "--output-document=-", "--cache=off", "--glob=off"};
    platform::RunSpec req;
    req.program = WGET;
    req.argv = argv;
    req.stdout_fd = out.fd.get();
    platform::Child child;
    // A cancelled, failed or oversized fetch leaves nothing behind, so a passing fault is
    // not cached.
    if (platform::run_start(req, &child) != 0 ||
        fetch_watch(&child, out.fd.get(), DOWNLOAD_MAX_BYTES, g_download_timeout_ms,
                    cancellable != 0) != 0) {
        platform::replace_abort(&out);
        return -1;
    }
    return platform::replace_commit(&out, false);
}

int item_resolve(const char* base, const SlideItem& item, char* path_out, const char** why) {
    path_out[0] = '\0';
    const char* because = nullptr;
    if (!why) why = &because;
    *why = nullptr;
    const std::string_view name = item.name;
    const bool file_name = is_file_name(name);
    // "gopher://..." or "smb://...": no way to fetch it, and no local file either.
    if (text::is_foreign_scheme(name)) {
        *why = "a scheme that is not http, https or ftp";
        return ITEM_REFUSED;
    }
    const bool remote = !file_name && (is_url(name) || (base && is_url(base)));

    if (remote) {
        char full[ITEM_PATH_SIZE];
        if (is_url(name) ? text::buf_copy(full, name) != 0 : join(base, name, full) != 0) return -1;
        // A picture or a PDF cannot be streamed to its viewer: those are fetched anyway.
        if (item.stream && item.type != MEDIA_JPEG && item.type != MEDIA_PDF) {
            text::buf_copy(path_out, ITEM_PATH_SIZE, full);
            return 0;
        }
        if (cache_name(full, path_out, ITEM_PATH_SIZE) != 0) return -1;
        platform::FileStat st;
        if (!item.nocache && platform::file_lstat(path_out, &st) == 0) return 0;
        return download(full, path_out, 1);
    }
    char joined[ITEM_PATH_SIZE];
    if (file_name) {
        if (text::buf_copy(joined, DATA_DIR) != 0 ||
            text::buf_append(joined, name.substr(FILE_SCHEME.size())) != 0)
            return -1;
    } else if (join(base, name, joined) != 0) {
        return -1;
    }
    // A local item is taken by its normalised name, and only beneath the data directory
    // or the medium; one that leads out, or is itself a link, is refused like a missing
    // file. What plays it opens it through the resolver again.
    if (platform::resolve_name(joined, platform::BENEATH_ANY, path_out, ITEM_PATH_SIZE) < 0) {
        path_out[0] = '\0';
        *why = "outside the data directory";
        return ITEM_REFUSED;
    }
    // One that is a link, or has one on its way, that the resolver does not follow, or
    // a second name of a file the share user could not read, gets no path at all, so no
    // player opens it either; a missing one keeps its name, as before.
    if (platform::resolve_check(path_out, platform::BENEATH_ANY, why) ==
        platform::RESOLVE_REFUSED) {
        path_out[0] = '\0';
        return ITEM_REFUSED;
    }
    // A name that ends in "/" (a page's directory) keeps its slash.
    const size_t n = std::strlen(path_out);
    if (joined[0] && joined[std::strlen(joined) - 1] == '/' && n > 1 && path_out[n - 1] != '/')
        text::buf_append(path_out, ITEM_PATH_SIZE, "/");
    return 0;
}

} // namespace slideshow
