// The PNG decoder on arbitrary files that begin with PNG's signature (see fuzz_picture.h).
// Seeds: the pictures fuzz/run makes.
#include "fuzz_picture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzpicture::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzpicture::run(data, size, "/orvela/fuzz.png", [](std::vector<uint8_t>& f) {
        static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (f.size() < 8) f.resize(8);
        std::memcpy(f.data(), SIGNATURE, 8);
    });
}
