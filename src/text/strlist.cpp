/*
 * Walks packed NUL-terminated entries by stepping strlen plus one at a time until an empty entry
 * ends the list. Reading takes no size and relies on that terminator, so a buffer must be cleared
 * or filled before it is read. Appending looks for the end within the given size instead.
 */
#include "text/strlist.h"

#include <cstring>

namespace text {

int strlist_clear(char* list, size_t size) {
    if (size == 0) return -1;
    list[0] = '\0';
    return 0;
}

int strlist_count(const char* list) {
    int n = 0;
    for (const char* p = list; *p; p += strlen(p) + 1) ++n;
    return n;
}

const char* strlist_get(int n, const char* list) {
    const char* p = list;
    if (n < 0) {
        while (*p) p += strlen(p) + 1;
        return p;
    }
    for (; n > 0 && *p; --n) p += strlen(p) + 1;
    return p;
}

int strlist_append(std::string_view text, char* list, size_t size) {
    size_t len = text.find('\0');
    if (len == std::string_view::npos) len = text.size();
    // Find the terminating empty entry without reading past the buffer.
    size_t end = 0;
    for (;;) {
        if (end >= size) return -1;
        if (list[end] == '\0') break;
        const void* nul = memchr(list + end, '\0', size - end);
        if (!nul) return -1;
        end = static_cast<size_t>(static_cast<const char*>(nul) - list) + 1;
    }
    if (len == 0) return 0;
    // The entry, its NUL and the new terminator.
    if (size - end < len + 2) return -1;
    // The first new byte replaces the old terminator. Appending "ab" to "fit\0\0" starts at offset
    // 4 and takes 4 bytes, so size must be at least 8.
    memcpy(list + end, text.data(), len);
    list[end + len] = '\0';
    list[end + len + 1] = '\0';
    return 0;
}

int word_index(std::string_view text, const char* list) {
    int i = 0;
    for (const char* p = list; *p; p += strlen(p) + 1, ++i)
        if (text == p) return i;
    return -1;
}

} // namespace text
