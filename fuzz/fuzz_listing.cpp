// The file browser's listings and names on directories laid out by the fuzzer: the panes stay
// inside their buffers, hold each visible name once in the order of the sort rules (folders,
// then scripts, then the other files), hide what they must, and every line drawn is as wide
// as its pane allows and drawable. The path rules on the same bytes: a normalised path holds
// no ".", ".." or doubled slash, and lies below /orvela only when it starts there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "browser/browser.h"
#include "fuzz_root.h"
#include "platform/files.h"
#include "text/names.h"
#include "text/strlist.h"

using namespace browser;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    return 0;
}

namespace {

constexpr const char* DIR = "/orvela/x";

bool is_txt(std::string_view name) {
    if (name.size() < 4) return false;
    std::string e(name.substr(name.size() - 4));
    for (char& c : e) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return e == ".txt";
}

// The list's entries; aborts unless it is a string list ended inside size bytes.
std::vector<std::string> entries(const char* list, size_t size) {
    std::vector<std::string> out;
    size_t off = 0;
    for (;;) {
        const void* end = memchr(list + off, 0, size - off);
        if (!end) abort();
        const size_t len = static_cast<const char*>(end) - (list + off);
        if (len == 0) return out;
        out.emplace_back(list + off, len);
        off += len + 1;
        if (off >= size) abort();
    }
}

void check_path_rules(std::string_view raw) {
    std::string path = "/" + std::string(raw.substr(0, 600));
    char out[1024];
    if (text::path_normalise(path, out, sizeof out) != 0) return;
    const std::string_view n = out;
    if (n.empty() || n[0] != '/') abort();
    if (n.find("//") != std::string_view::npos) abort();
    for (std::string_view bad : {"/./", "/../"}) {
        if ((n.size() >= bad.size() - 1 &&
             n.substr(n.size() - (bad.size() - 1)) == bad.substr(0, bad.size() - 1)) ||
            n.find(bad) != std::string_view::npos)
            abort();
    }
    const bool within = text::path_within(path, "/orvela");
    const bool starts = n == "/orvela" || n.rfind("/orvela/", 0) == 0;
    if (within != starts) abort();
    if (strlen(text::display_path(path)) > static_cast<size_t>(text::DISPLAY_PATH_WIDTH)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t list_size = 2 + (static_cast<size_t>(data[0]) << 4 | data[1] >> 4) % 4096;
    const int width = data[1] % 64;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    check_path_rules(rest);

    // One entry per line: a kind byte (d folder, l link to a folder, listed as a file; anything
    // else a file) and a name; names with "/" or NUL are skipped, the rest are made in DIR.
    platform::file_remove_tree(DIR);
    if (platform::file_mkdirs(DIR) != 0) abort();
    std::set<std::string> dirs, files;
    size_t from = 0;
    for (int made = 0; from < rest.size() && made < 40; ++made) {
        size_t nl = rest.find('\n', from);
        if (nl == std::string_view::npos) nl = rest.size();
        const std::string_view line = rest.substr(from, nl - from);
        from = nl + 1;
        if (line.size() < 2 || line.size() > 200) continue;
        const std::string name(line.substr(1));
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            name == "." || name == "..")
            continue;
        const std::string path = std::string(DIR) + "/" + name;
        if (dirs.count(name) || files.count(name)) continue;
        if (line[0] == 'd') {
            if (platform::file_mkdir(path) == 0) dirs.insert(name);
        } else if (line[0] == 'l') {
            // A link the share made: to the folder above, as a link into the system would be.
            // It is listed as a file entry, never as a folder to enter.
            if (symlink("..", (fuzzroot::root() + path).c_str()) == 0) files.insert(name);
        } else {
            platform::Fd fd(
                platform::file_open(path, platform::OPEN_WRITE | platform::OPEN_CREATE));
            if (fd.ok()) files.insert(name);
        }
    }
    auto hidden = [](const std::string& n) { return n[0] == '.'; };

    std::vector<char> mem(list_size + 64, '\x5A');
    for (int scripts_only = 0; scripts_only < 2; ++scripts_only) {
        std::fill(mem.begin(), mem.end(), '\x5A');
        text::strlist_clear(mem.data(), list_size);
        const int rc = list_pane_entries(DIR, mem.data(), list_size, scripts_only);
        for (size_t i = list_size; i < mem.size(); ++i)
            if (mem[i] != '\x5A') abort();
        const std::vector<std::string> got = entries(mem.data(), list_size);
        // Expected: folders in any order, then scripts, then the rest; each group's names.
        std::multiset<std::string> want_dirs, want_txt, want_other;
        for (auto& d : dirs)
            if (!hidden(d) && d != "cache") want_dirs.insert("[" + d + "]");
        for (auto& f : files) {
            if (hidden(f)) continue;
            if (is_txt(f))
                want_txt.insert(f);
            else if (!scripts_only)
                want_other.insert(f);
        }
        int group = 0;
        for (const std::string& e : got) {
            const int g = want_dirs.count(e)    ? 0
                          : want_txt.count(e)   ? 1
                          : want_other.count(e) ? 2
                                                : -1;
            if (g < 0 || g < group) { // unknown, listed twice, or out of order
                fprintf(stderr, "pane entry \"%s\" (group %d after %d)\n", e.c_str(), g, group);
                abort();
            }
            group = g;
            (g == 0 ? want_dirs : g == 1 ? want_txt : want_other).erase(e);
            const char* drawn = pane_text(e, width);
            if (strlen(drawn) > static_cast<size_t>(std::max(width, 0))) abort();
            for (const char* p = drawn; *p; ++p)
                if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x7F)
                    abort();
            if (type_description(entry_type(e)) == nullptr) abort();
        }
        const bool all = want_dirs.empty() && want_txt.empty() && want_other.empty();
        if (rc == 0 && !all) abort(); // entries left out must be reported
    }

    std::fill(mem.begin(), mem.end(), '\x5A');
    text::strlist_clear(mem.data(), list_size);
    const int rc = list_subdirectories(DIR, mem.data(), list_size, 1);
    for (size_t i = list_size; i < mem.size(); ++i)
        if (mem[i] != '\x5A') abort();
    const std::vector<std::string> got = entries(mem.data(), list_size);
    std::set<std::string> want;
    for (auto& d : dirs)
        if (!hidden(d) && d != "cache") want.insert("[" + d + "]");
    size_t dots = 0;
    for (const std::string& e : got) {
        if (e == "[.]" || e == "[..]") {
            if (dots != static_cast<size_t>(&e - &got[0])) abort(); // the dot entries come first
            ++dots;
            continue;
        }
        if (!want.erase(e)) abort();
    }
    if (rc == 0 && (!want.empty() || dots != 2)) abort();
    return 0;
}
