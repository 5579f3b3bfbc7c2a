// String lists and the display forms of names and paths.
//
// A string list is a run of NUL-terminated entries in one caller-owned buffer, ended by
// an empty entry: "fit\0center\0stretch\0\0", or a single NUL when empty. Menus, option
// words, keyboard rows, KEY=value lines and browser panes all use this one form. Lists
// filled at run time always travel with their buffer's size, so no entry is ever written
// past its end.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// ---- string lists ----------------------------------------------------------

// Makes list an empty list (needs size >= 1). 0, or -1 when size is 0.
int strlist_clear(char* list, size_t size);
// Number of entries before the terminating empty one.
int strlist_count(const char* list);
// Entry n (from 0); the terminating empty entry when n is negative or at least the count.
const char* strlist_get(int n, const char* list);
// Adds text (up to its first NUL) as a new last entry, byte for byte. 0; -1 when it does
// not fit in size bytes (or the list is not terminated within them): the list is then
// left as it was. An empty text adds nothing: it would read as the end of the list.
int strlist_append(std::string_view text, char* list, size_t size);
// Position of the first entry equal to text (byte for byte, case-sensitive), or -1.
int word_index(std::string_view text, const char* list);

template <size_t N>
int strlist_clear(char (&list)[N]) {
    return strlist_clear(list, N);
}
template <size_t N>
int strlist_append(std::string_view text, char (&list)[N]) {
    return strlist_append(text, list, N);
}

} // namespace text
