// The HEIF decoder (HEIC and AVIF through libheif's codecs) on arbitrary files whose first
// box is a file type of a HEIF brand (see fuzz_picture.h); every other box is the fuzzer's.
// Seeds: the HEIC and AVIF pictures fuzz/run makes.
#include "fuzz_picture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzpicture::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzpicture::run(data, size, "/orvela/fuzz.heic", [](std::vector<uint8_t>& f) {
        if (f.size() < 12) f.resize(12);
        std::memcpy(f.data() + 4, "ftyp", 4);
        const uint8_t* brand = f.data() + 8;
        if (display::picture_format(f) != display::FORMAT_HEIF)
            std::memcpy(f.data() + 8, brand[0] & 1 ? "avif" : "heic", 4);
    });
}
