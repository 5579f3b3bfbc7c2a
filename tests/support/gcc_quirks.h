// Compiler false positives, silenced only around the code that triggers them.
#pragma once

// GCC 12 at -O3 reports a -Wrestrict overlap inside std::string when a literal is put in
// front of a temporary string ("p" + std::to_string(i)): GCC bug 105329, fixed in GCC 13.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define GCC12_STRING_RESTRICT_BEGIN                                                                \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define GCC12_STRING_RESTRICT_END _Pragma("GCC diagnostic pop")
#else
#define GCC12_STRING_RESTRICT_BEGIN
#define GCC12_STRING_RESTRICT_END
#endif
