// The settings loader on arbitrary files. What the writer makes of a loaded file must
// load back to the same text, except that an unlisted SIZEMODE or TRANSITION word is left
// out and so returns to its default on the way: one more round must then be stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/item.h"
#include "fuzz_root.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    return 0;
}

namespace {

// Loads text as the settings file and formats the record into out; its length.
long round_trip(const uint8_t* text, size_t size, char* out, size_t out_size) {
    fuzzroot::put(settings::SETTINGS_PATH, text, size);
    if (settings::settings_load() != 0) abort();
    if (strnlen(settings::settings.default_item.name, frame::NAME_SIZE) >= frame::NAME_SIZE)
        abort();
    long n = settings::settings_format(out, out_size);
    if (n < 0) abort();
    return n;
}

bool same(const char* a, long na, const char* b, long nb) {
    return na == nb && memcmp(a, b, static_cast<size_t>(na)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char first[8 * 1024], second[8 * 1024], third[8 * 1024];
    long n1 = round_trip(data, size, first, sizeof first);
    bool words_set = settings::settings.default_item.scale != -1 &&
                     settings::settings.default_item.transition != -1;
    long n2 = round_trip(reinterpret_cast<const uint8_t*>(first), static_cast<size_t>(n1), second,
                         sizeof second);
    long n3 = round_trip(reinterpret_cast<const uint8_t*>(second), static_cast<size_t>(n2), third,
                         sizeof third);
    if (!same(second, n2, third, n3) || (words_set && !same(first, n1, second, n2))) {
        fprintf(stderr, "not stable:\n%.*s\n----\n%.*s\n", static_cast<int>(n1), first,
                static_cast<int>(n2), second);
        abort();
    }
    return 0;
}
