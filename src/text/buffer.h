// Fixed buffers with their size: copy, append and format that always terminate and say
// when something did not fit.
//
// Every fixed text buffer of the system (511-character paths, 512-byte lines, 2052-byte
// names) goes through these, so nothing is ever written past a buffer's end.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// Copies src into dst (size bytes, NUL included). Returns 0, or -1 when src was cut.
int buf_copy(char* dst, size_t size, std::string_view src);
// Appends src to the NUL-terminated text in dst. 0, or -1 when cut.
int buf_append(char* dst, size_t size, std::string_view src);
// snprintf into dst. 0, or -1 when cut (or on a format error).
int buf_format(char* dst, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

template <size_t N>
int buf_copy(char (&dst)[N], std::string_view src) {
    return buf_copy(dst, N, src);
}
template <size_t N>
int buf_append(char (&dst)[N], std::string_view src) {
    return buf_append(dst, N, src);
}

// True when text starts with prefix.
inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace text
