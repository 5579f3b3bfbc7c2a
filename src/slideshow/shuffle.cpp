#include "slideshow/shuffle.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/files.h"
#include "slideshow/script.h"
#include "text/buffer.h"

namespace slideshow {

namespace {

constexpr size_t WRITE_CHUNK = 32 * SLIDE_ITEM_SIZE;

} // namespace

void shuffle_parsed(uint32_t id) {
    char parsed[32];
    parsed_path(id, parsed, sizeof parsed);

    platform::Fd in(platform::file_open_own(parsed));
    if (!in.ok()) return;
    unsigned char head[SLIDESHOW_SIZE];
    if (platform::fd_read_full(in.get(), head, sizeof head) != static_cast<long>(sizeof head))
        return;
    Slideshow header;
    slideshow_decode(head, &header);
    if (header.magic != SLIDESHOW_MAGIC || header.count < 0) return;

    // A count that the file cannot hold is a damaged file, not an allocation to try.
    size_t count = static_cast<size_t>(header.count);
    platform::FileStat st;
    if (platform::fd_stat(in.get(), &st) != 0 ||
        static_cast<uint64_t>(st.size) < SLIDESHOW_SIZE + uint64_t{count} * SLIDE_ITEM_SIZE)
        return;

    // Only one byte per item is held: the items themselves are read back one at a time
    // from the parsed file (in /tmp, which is memory), so a show of any size shuffles in
    // about a tenth of a megabyte per 100,000 items.
    std::unique_ptr<unsigned char[]> taken(new (std::nothrow) unsigned char[count + 1]());
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[WRITE_CHUNK]);
    if (!taken || !chunk) return;

    platform::Replacement out;
    if (platform::replace_begin(parsed, &out, 0644) != 0) return;
    bool ok = platform::fd_write_all(out.fd.get(), head, sizeof head) >= 0;

    size_t used = 0;
    for (size_t i = 0; i < count && ok; ++i) {
        size_t p;
        do {
            double r = static_cast<double>(random());
            p = static_cast<size_t>(r / 2147483648.0 * static_cast<double>(count));
        } while (taken[p]);
        taken[p] = 1;
        const long at = static_cast<long>(SLIDESHOW_SIZE + p * SLIDE_ITEM_SIZE);
        ok = platform::fd_read_at(in.get(), chunk.get() + used, SLIDE_ITEM_SIZE, at) ==
             static_cast<long>(SLIDE_ITEM_SIZE);
        used += SLIDE_ITEM_SIZE;
        if (ok && used == WRITE_CHUNK) {
            ok = platform::fd_write_all(out.fd.get(), chunk.get(), used) >= 0;
            used = 0;
        }
    }
    if (ok && used) ok = platform::fd_write_all(out.fd.get(), chunk.get(), used) >= 0;
    in.reset();
    if (!ok || platform::replace_commit(&out, true, false) != 0) platform::replace_abort(&out);
}

} // namespace slideshow
