// The WebP decoder on arbitrary files that begin as a WebP's RIFF container does (see
// fuzz_picture.h): chunk lengths, the extended header, EXIF and the picture data are the
// fuzzer's. Seeds: the pictures fuzz/run makes.
#include "fuzz_picture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzpicture::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzpicture::run(data, size, "/orvela/fuzz.webp", [](std::vector<uint8_t>& f) {
        if (f.size() < 12) f.resize(12);
        std::memcpy(f.data(), "RIFF", 4);
        std::memcpy(f.data() + 8, "WEBP", 4);
    });
}
