// Until the shared path helpers land: the lexical normalisation the command file needs.
#include <cstring>
#include <string_view>

#include "text/buffer.h"

namespace text {

int path_normalise(std::string_view in, char* out, size_t size);
bool path_within(std::string_view path, std::string_view dir);

// Builds the result left to right in out, so a ".." only has to step len back. A relative path is
// accepted and stays relative, and an empty one gives an empty string. On -1, out may hold a
// partial result without a NUL.
int path_normalise(std::string_view in, char* out, size_t size) {
    if (size == 0) return -1;
    size_t len = 0;
    const bool absolute = !in.empty() && in[0] == '/';
    if (absolute) out[len++] = '/';
    size_t i = 0;
    while (i < in.size()) {
        while (i < in.size() && in[i] == '/') ++i;
        size_t j = i;
        while (j < in.size() && in[j] != '/') ++j;
        std::string_view part = in.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            size_t base = absolute ? 1 : 0;
            // With "/a/b" in out, len falls from 4 to 3 at the slash and then to 2, leaving "/a".
            // The base keeps the root slash in place.
            if (len > base) {
                while (len > base && out[len - 1] != '/') --len;
                if (len > base) --len;
            }
            continue;
        }
        if (len > (absolute ? 1u : 0u)) {
            if (len + 1 >= size) return -1;
            out[len++] = '/';
        }
        if (len + part.size() >= size) return -1;
        std::memcpy(out + len, part.data(), part.size());
        len += part.size();
    }
    if (len >= size) return -1;
    out[len] = 0;
    return 0;
}

bool path_within(std::string_view path, std::string_view dir) {
    char a[1100], b[1100];
    if (path_normalise(path, a, sizeof a) != 0 || path_normalise(dir, b, sizeof b) != 0)
        return false;
    // The byte after the shared prefix must end the path or be a slash, so "/orvela2" is not
    // within "/orvela". The root already ends in its slash and needs its own case.
    size_t n = std::strlen(b);
    if (std::strncmp(a, b, n) != 0) return false;
    return a[n] == 0 || a[n] == '/' || (n == 1 && b[0] == '/');
}

} // namespace text
