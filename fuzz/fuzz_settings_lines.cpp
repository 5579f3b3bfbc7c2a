// The KEY=value reader on arbitrary bytes: the string list stays inside its buffer and
// every entry is a non-comment line without line ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_root.h"
#include "settings/settings.h"
#include "text/strlist.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::put("/orvela/update.ini", data, size);
    // An 8 KiB list (the command file's) with a guard after it.
    static char mem[8 * 1024 + 64];
    memset(mem, 0x5A, sizeof mem);
    if (settings::settings_read_lines("/orvela/update.ini", mem, 8 * 1024) != 0) abort();
    for (size_t i = 8 * 1024; i < sizeof mem; ++i)
        if (mem[i] != 0x5A) abort();
    int n = text::strlist_count(mem);
    for (int i = 0; i < n; ++i) {
        const char* l = text::strlist_get(i, mem);
        size_t len = strlen(l);
        if (len == 0 || len > settings::SETTINGS_LINE_MAX) abort();
        if (l[0] == ' ' || l[0] == '#' || l[0] == ';') abort();
        if (strpbrk(l, "\r\n\x1A")) abort();
        settings::key_matches(l, "VOLUME");
        settings::value_number(l);
        if (settings::value_text(l).size() >= len) abort();
    }
    return 0;
}
