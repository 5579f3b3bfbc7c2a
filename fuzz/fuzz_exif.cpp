// The EXIF marker parser on arbitrary APP1 contents, twice: on its own over the bytes, and
// inside a small picture, where the decoder reads the marker straight from the file. Both
// must agree, stay inside the data (the sanitizers watch), and never give a value outside
// 0-8 (nor a date that is no date); the picture must decode whatever the marker holds. Seeds:
// fuzz/corpus/fuzz_exif.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "../tests/display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "fuzz_root.h"

namespace {

std::string picture; // a 16 x 16 flat grey baseline picture

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    display::arena_init();
    picture = jpegmake::flat_jpeg(16, 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int alone = display::exif_orientation(std::span<const uint8_t>(data, size));
    if (alone < 0 || alone > 8) abort();
    const display::ExifFacts facts = display::exif_facts(std::span<const uint8_t>(data, size));
    const display::PictureDate& d = facts.taken;
    if (facts.orientation != alone) abort();
    if (d.year != 0 && (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)) abort();
    if (size > 0xFFFF - 2) return 0; // more than one marker holds
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string file = jpegmake::with_app1(picture, body);
    fuzzroot::put("/orvela/fuzz.jpg", reinterpret_cast<const uint8_t*>(file.data()), file.size());
    display::DecodeOptions options;
    options.taken = true;
    if (display::picture_decode("/orvela/fuzz.jpg", options) != 0) abort();
    if (display::the_picture.orientation != (alone ? alone : 1)) abort();
    const display::PictureDate& read = display::the_picture.taken;
    if (read.year != d.year || read.month != d.month || read.day != d.day) abort();
    return 0;
}
