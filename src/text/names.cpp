#include "text/names.h"

#include "text/buffer.h"

namespace text {

namespace {

constexpr std::string_view DATA_DIR = "/orvela";

// head + marker + tail of text into out, which the caller sized for it.
const char* join_ends(char* out, size_t size, std::string_view text, size_t head,
                      std::string_view marker, size_t tail) {
    buf_copy(out, size, text.substr(0, head));
    buf_append(out, size, marker);
    buf_append(out, size, text.substr(text.size() - tail));
    return out;
}

} // namespace

const char* shorten_name(std::string_view text, int width) {
    thread_local char out[SHORTEN_MAX_WIDTH + 1];
    if (width < 0) width = 0;
    if (width > SHORTEN_MAX_WIDTH) width = SHORTEN_MAX_WIDTH;
    size_t w = static_cast<size_t>(width);
    if (text.size() <= w) {
        buf_copy(out, text);
        return out;
    }
    if (w < 11) {
        buf_copy(out, text.substr(0, w));
        return out;
    }
    return join_ends(out, sizeof out, text, 8, "...", w - 11);
}

const char* display_path(std::string_view path) {
    thread_local char out[DISPLAY_PATH_WIDTH + 1];
    // Only the data directory itself or something below it loses the prefix: a
    // neighbour such as /orvela2 keeps its whole name.
    bool in_data = starts_with(path, DATA_DIR) &&
                   (path.size() == DATA_DIR.size() || path[DATA_DIR.size()] == '/');
    std::string_view rest = in_data ? path.substr(DATA_DIR.size()) : path;
    if (rest.size() <= DISPLAY_PATH_WIDTH) {
        buf_copy(out, rest);
        return out;
    }
    // 8 + 5 + 37 inside the data directory, 20 + 5 + 25 elsewhere: 50 either way.
    return in_data ? join_ends(out, sizeof out, rest, 8, "[...]", 37)
                   : join_ends(out, sizeof out, rest, 20, "[...]", 25);
}

std::string_view path_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view path_split(std::string_view path, std::string_view* dir) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        *dir = {};
        return path;
    }
    *dir = path.substr(0, slash);
    return path.substr(slash + 1);
}

int path_normalise(std::string_view path, char* out, size_t size) {
    if (size == 0) return -1;
    out[0] = '\0';
    if (path.empty() || path[0] != '/') return -1;
    // Checked here as a view, a path is used as a C string: a NUL would make the two differ.
    if (path.find('\0') != std::string_view::npos) return -1;
    size_t len = 0;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view comp = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            while (len > 0 && out[len - 1] != '/') --len;
            if (len > 0) --len; // the slash before the dropped component
            continue;
        }
        if (len + 1 + comp.size() + 1 > size) {
            out[0] = '\0';
            return -1;
        }
        out[len++] = '/';
        comp.copy(out + len, comp.size());
        len += comp.size();
    }
    if (len == 0) {
        // the root alone still needs its slash and the NUL
        if (size < 2) {
            out[0] = '\0';
            return -1;
        }
        out[len++] = '/';
    }
    out[len] = '\0';
    return 0;
}

bool path_within(std::string_view path, std::string_view dir) {
    char norm[4096];
    if (path_normalise(path, norm, sizeof norm) != 0) return false;
    std::string_view n(norm);
    if (dir == "/") return true;
    return n.substr(0, dir.size()) == dir && (n.size() == dir.size() || n[dir.size()] == '/');
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

constexpr std::string_view URL_SCHEMES[] = {"http://", "https://", "ftp://"};

} // namespace

bool is_url(std::string_view text) {
    for (std::string_view s : URL_SCHEMES)
        if (starts_with_nocase(text, s)) return true;
    return false;
}

bool is_foreign_scheme(std::string_view text) {
    return text.find("://") != std::string_view::npos && !is_url(text) &&
           text.substr(0, 7) != "file://";
}

} // namespace text
