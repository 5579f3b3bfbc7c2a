#include "slideshow/directory_show.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "text/buffer.h"
#include "text/names.h"

namespace slideshow {

namespace {

// Extensions (dot included, the dot standing for any character) that make a path a
// picture, movie or Flash item of a directory slideshow.
constexpr const char* SHOW_WORDS[] = {"jpeg", "jpg", "mpeg", "mpg", "mpe",
                                      "m1v",  "avi", "mp4",  "swf"};
// The kinds phones and the web brought count by their extension alone, at the end of the
// path: as words they would be found inside ordinary names ("remove", "movie").
constexpr std::string_view SHOW_EXTENSIONS[] = {".png",  ".webp", ".heic", ".heif",
                                                ".avif", ".mov",  ".m4v",  ".3gp"};

// ---- path lists for the script builder --------------------------------------

// Bounds of one build: a tree bigger than this gets the entries that fit.
constexpr size_t LIST_TEXT_BYTES = 2u << 20;
constexpr int LIST_ENTRIES = 1 << 15;
constexpr int WALK_MAX_DEPTH = 128; // deeper directories are left out

// Paths packed one after another (each NUL-terminated), with their start offsets.
struct PathList {
    char* text = nullptr;
    uint32_t* starts = nullptr;
    size_t used = 0;
    int count = 0;
};

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

int list_add(PathList* l, std::string_view path) {
    if (l->count >= LIST_ENTRIES || l->used + path.size() + 1 > LIST_TEXT_BYTES) return -1;
    memcpy(l->text + l->used, path.data(), path.size());
    l->text[l->used + path.size()] = 0;
    l->starts[l->count++] = static_cast<uint32_t>(l->used);
    l->used += path.size() + 1;
    return 0;
}

const char* list_at(const PathList& l, int i) {
    return l.text + l.starts[i];
}

// True when word occurs in path, in any letter case, after at least one character.
bool contains_after_first(std::string_view path, std::string_view word) {
    for (size_t i = 1; i + word.size() <= path.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && std::tolower(static_cast<unsigned char>(path[i + k])) == word[k])
            ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// True when path ends in ext (lower case), in any letter case, after at least one character.
bool ends_with_nocase(std::string_view path, std::string_view ext) {
    if (path.size() <= ext.size()) return false;
    const std::string_view end = path.substr(path.size() - ext.size());
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(end[i])) != ext[i]) return false;
    return true;
}

bool is_show_path(std::string_view rel) {
    for (const char* w : SHOW_WORDS)
        if (contains_after_first(rel, w)) return true;
    for (std::string_view ext : SHOW_EXTENSIONS)
        if (ends_with_nocase(rel, ext)) return true;
    return false;
}

// What one walk of the tree collects.
struct Walk {
    PathList* music;
    PathList* shows;
    char path[PATH_MAX_ITEM + 1]; // absolute path of the entry being looked at
    size_t base_len;              // length of the directory part, without its slash
};

// Visits the entries of the directory open on dirfd, whose path is walk->path (a real
// directory, never a link). Links are listed but never entered, and each directory is
// entered by descriptor, so one swapped for a link meanwhile is not followed either.
// excluded: the entries below take no part in the picture list (inside a hidden top-level
// directory or an ocsmedia one).
void walk_tree(Walk* w, int dirfd, int excluded, int depth) {
    const size_t here = strlen(w->path);
    platform::DirReader reader;
    if (depth > WALK_MAX_DEPTH || reader.open(dirfd) != 0) return;
    platform::DirEntry e;
    while (reader.next(&e) == 1) {
        const bool top = here == w->base_len;
        const size_t n = strlen(e.name);
        if (here + 1 + n > PATH_MAX_ITEM) continue; // a path the player could not take
        if (strchr(e.name, '\n')) continue;         // nor one no line of a list can hold
        w->path[here] = '/';
        memcpy(w->path + here + 1, e.name, n + 1);
        const std::string_view abs(w->path, here + 1 + n);
        if (contains_after_first(abs, "mp3")) list_add(w->music, abs);
        const bool hidden_top = top && e.name[0] == '.';
        const std::string_view rel = abs.substr(w->base_len + 1);
        if (!hidden_top && !excluded && is_show_path(rel)) list_add(w->shows, rel);
        // A hidden directory is still walked: the music rule knows no hidden entries.
        if (e.is_dir) {
            platform::Fd sub(platform::dir_open_at(dirfd, e.name));
            if (sub.ok())
                walk_tree(w, sub.get(), excluded || hidden_top || strcmp(e.name, "ocsmedia") == 0,
                          depth + 1);
        }
        w->path[here] = 0;
    }
}

// The sort key character of c under blank-ignoring, dictionary, case-folding order, or 0
// when c takes no part in the comparison.
inline unsigned char key_char(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t') return c;
    return 0;
}

} // namespace

int slideshow_order(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    while (*p == ' ' || *p == '\t') ++p;
    while (*q == ' ' || *q == '\t') ++q;
    for (;;) {
        while (*p && !key_char(*p)) ++p;
        while (*q && !key_char(*q)) ++q;
        if (!*p || !*q) {
            if (*p || *q) return *p ? 1 : -1;
            break;
        }
        const unsigned char x = key_char(*p++), y = key_char(*q++);
        if (x != y) return x < y ? -1 : 1;
    }
    const int c = strcmp(a, b);
    return c < 0 ? -1 : c > 0;
}

namespace {

void list_sort(PathList* l) {
    const char* text = l->text;
    std::sort(l->starts, l->starts + l->count,
              [text](uint32_t x, uint32_t y) { return slideshow_order(text + x, text + y) < 0; });
}

// A file written whole at the end of an operation: lines gathered in one buffer.
struct OutText {
    char* data = nullptr;
    size_t used = 0, cap = 0;
};

// One line; -1 (nothing added) when it does not fit or a part holds a line end, which
// would make lines of its own (items, options) of a name.
int out_add(OutText* o, std::string_view a, std::string_view b = {}) {
    if (o->used + a.size() + b.size() + 1 > o->cap) return -1;
    for (std::string_view part : {a, b})
        if (part.find_first_of("\r\n") != std::string_view::npos) return -1;
    memcpy(o->data + o->used, a.data(), a.size());
    if (!b.empty()) memcpy(o->data + o->used + a.size(), b.data(), b.size());
    o->used += a.size() + b.size();
    o->data[o->used++] = '\n';
    return 0;
}

// What an existing file of that name already holds, as its start (for appending).
int out_keep_existing(OutText* o, std::string_view path) {
    platform::FileStat st;
    // None yet, or something that is not a regular file: the new one takes its place.
    if (platform::resolve_lstat(path, platform::BENEATH_ANY, &st) != 0 || !st.is_reg) return 0;
    // Through the resolver: a playlist planted as a link (or a second name of a file
    // elsewhere) is never read into the new one.
    platform::Fd fd(platform::resolve_open_file(path, platform::BENEATH_ANY, &st));
    if (!fd.ok()) return 0;
    if (st.size < 0 || static_cast<size_t>(st.size) > o->cap / 2) return -1;
    const long n = platform::fd_read_full(fd.get(), o->data, o->cap / 2);
    if (n < 0) return -1;
    o->used = static_cast<size_t>(n);
    return 0;
}

} // namespace

int make_directory_slideshow(std::string_view script_file, std::string_view directory) {
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    if (directory.empty() || directory.size() > PATH_MAX_ITEM || script_file.empty() ||
        script_file.size() > PATH_MAX_ITEM)
        return -1;
    // The directory is reached beneath the data directory (or the medium) with no link
    // on the way, and walked from that descriptor.
    platform::Fd top(platform::resolve_open_dir(directory, platform::BENEATH_ANY));
    if (!top.ok()) return -1;

    std::unique_ptr<char, FreeDeleter> music_text(static_cast<char*>(malloc(LIST_TEXT_BYTES)));
    std::unique_ptr<char, FreeDeleter> show_text(static_cast<char*>(malloc(LIST_TEXT_BYTES)));
    std::unique_ptr<uint32_t, FreeDeleter> music_starts(
        static_cast<uint32_t*>(malloc(LIST_ENTRIES * sizeof(uint32_t))));
    std::unique_ptr<uint32_t, FreeDeleter> show_starts(
        static_cast<uint32_t*>(malloc(LIST_ENTRIES * sizeof(uint32_t))));
    if (!music_text || !show_text || !music_starts || !show_starts) return -1;
    PathList music{music_text.get(), music_starts.get()};
    PathList shows{show_text.get(), show_starts.get()};

    Walk w{&music, &shows, {}, directory.size()};
    memcpy(w.path, directory.data(), directory.size());
    w.path[directory.size()] = 0;
    // The directory itself is one of the paths the music rule looks at.
    if (contains_after_first(directory, "mp3")) list_add(&music, directory);
    walk_tree(&w, top.get(), 0, 0);
    list_sort(&music);
    list_sort(&shows);

    // Each output holds its list plus a line's ending per entry, and an appended
    // playlist its old content.
    const size_t out_cap = 2 * LIST_TEXT_BYTES + 1024;
    std::unique_ptr<char, FreeDeleter> out_buf(static_cast<char*>(malloc(out_cap)));
    if (!out_buf) return -1;
    OutText out{out_buf.get(), 0, out_cap};

    int rc = 0;
    char line_name[PATH_MAX_ITEM + 1] = "";
    if (music.count > 0) {
        char playlist[PATH_MAX_ITEM + 1];
        std::string_view script_dir;
        const std::string_view script_name = text::path_split(script_file, &script_dir);
        const size_t dot = script_name.rfind('.');
        const size_t keep = script_file.size() - script_name.size() +
                            (dot == std::string_view::npos ? script_name.size() : dot);
        if (text::buf_copy(playlist, script_file.substr(0, keep)) != 0 ||
            text::buf_append(playlist, ".lst") != 0)
            return -1;
        if (out_keep_existing(&out, playlist) != 0) return -1;
        for (int i = 0; i < music.count; ++i) out_add(&out, list_at(music, i));
        if (platform::file_write_atomic(playlist, out.data, out.used) != 0) rc = -1;
        std::string_view ignored;
        text::buf_copy(line_name, text::path_split(playlist, &ignored));
        out.used = 0;
    }

    if (line_name[0]) out_add(&out, line_name, ",shuffledmusic");
    for (int i = 0; i < shows.count; ++i) out_add(&out, list_at(shows, i));
    if (platform::file_write_atomic(script_file, out.data, out.used) != 0) rc = -1;
    return rc;
}

} // namespace slideshow
