// A picture's own words on arbitrary marker contents: the Exif, XMP and IPTC description
// parsers over the bytes alone, and inside a small picture as APP1 and APP13 markers, where
// the decoder reads them straight from the file; then the caption's font characters. Every
// result must stay inside its buffer (the sanitizers watch the reads), the picture must
// decode whatever the markers hold, and the caption holds only what the font draws. Seeds:
// fuzz/corpus/fuzz_words.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "../tests/display/fixtures/jpeg_make.h"
#include "display/caption.h"
#include "display/picture.h"
#include "fuzz_root.h"

namespace {

std::string picture; // a 16 x 16 flat grey baseline picture

void words_only(const char* text) {
    char out[display::PICTURE_DESCRIPTION_SIZE];
    display::caption_words(text, out, sizeof out);
    for (const char* p = out; *p; ++p)
        if (*p < 0x20 || *p > 0x7A) abort();
    const size_t n = strlen(out);
    if (n > 0 && (out[0] == ' ' || out[n - 1] == ' ')) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    display::arena_init();
    picture = jpegmake::flat_jpeg(16, 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    char out[display::PICTURE_DESCRIPTION_SIZE];
    using Parser = size_t (*)(std::span<const uint8_t>, char*, size_t);
    for (Parser parse :
         {display::exif_description, display::xmp_description, display::iptc_caption}) {
        const size_t n = parse(bytes, out, sizeof out);
        if (n >= sizeof out || n != strlen(out)) abort();
        words_only(out);
    }
    if (size > 0xFFFF - 2 - 29) return 0; // more than one marker holds
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string app13;
    jpegmake::marker(app13, 0xED, body);
    const std::string xmp = jpegmake::xmp_app1(body);
    std::string file = jpegmake::with_app1(jpegmake::with_app1(picture, body), xmp);
    file = file.substr(0, 2) + app13 + file.substr(2);
    fuzzroot::put("/orvela/fuzz.jpg", reinterpret_cast<const uint8_t*>(file.data()), file.size());
    display::DecodeOptions options;
    options.description = true;
    if (display::picture_decode("/orvela/fuzz.jpg", options) != 0) abort();
    if (strlen(display::the_picture.description) >= display::PICTURE_DESCRIPTION_SIZE) abort();
    words_only(display::the_picture.description);
    return 0;
}
