// The script parser on arbitrary bytes: the parsed file must always be whole and every
// record must decode to terminated text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_root.h"
#include "slideshow/script.h"

using namespace slideshow;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::put("/orvela/fuzz.txt", data, size);
    int32_t id = script_parse("/orvela/fuzz.txt");
    if (id == -1) abort(); // a readable local script always parses
    platform::Fd fd(parsed_open(static_cast<uint32_t>(id)));
    if (!fd.ok()) abort();
    Slideshow h;
    if (parsed_read_header(fd.get(), &h) != 0 || h.magic != SLIDESHOW_MAGIC) abort();
    platform::FileStat st;
    if (platform::fd_stat(fd.get(), &st) != 0 ||
        st.size != static_cast<int64_t>(SLIDESHOW_SIZE + size_t(h.count) * SLIDE_ITEM_SIZE))
        abort();
    if (static_cast<size_t>(h.count) > size) abort(); // every item takes at least one byte
    SlideItem item;
    for (int32_t n = 0; n < h.count && n < 64; ++n) {
        if (parsed_read_item(fd.get(), n, &item) != 0) abort();
        if (strnlen(item.name, NAME_SIZE) >= NAME_SIZE) abort();
        if (item.type < MEDIA_DEFAULT || item.type > MEDIA_PDF) abort();
    }

    // The line-level entry points on the raw bytes too.
    std::string_view line(reinterpret_cast<const char*>(data), size);
    item_from_line(line, &item);
    std::string_view v;
    if (item_option(line, "pause", &v) && v.data() < line.data()) abort();
    media_type_of(line);
    return 0;
}
