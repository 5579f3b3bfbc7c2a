#include "text/buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace text {

int buf_copy(char* dst, size_t size, std::string_view src) {
    if (size == 0) return -1;
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    if (n) memcpy(dst, src.data(), n); // an empty view may have a null data()
    dst[n] = '\0';
    return n == src.size() ? 0 : -1;
}

int buf_append(char* dst, size_t size, std::string_view src) {
    size_t used = strnlen(dst, size);
    if (used >= size) return -1; // not terminated: refuse rather than guess
    return buf_copy(dst + used, size - used, src);
}

int buf_format(char* dst, size_t size, const char* fmt, ...) {
    if (size == 0) return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(dst, size, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

} // namespace text
