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

    platform::Fd in(platform::file_open(parsed, platform::OPEN_READ));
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

    std::unique_ptr<unsigned char[]> taken(new (std::nothrow) unsigned char[count + 1]());
    std::unique_ptr<unsigned char[]> items(
        new (std::nothrow) unsigned char[count * SLIDE_ITEM_SIZE + 1]);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[WRITE_CHUNK]);
    if (!taken || !items || !chunk) return;
    size_t bytes = count * SLIDE_ITEM_SIZE;
    if (platform::fd_read_full(in.get(), items.get(), bytes) != static_cast<long>(bytes)) return;
    in.reset();

    char fresh[48];
    if (text::buf_format(fresh, sizeof fresh, "%s.new", parsed) != 0) return;
    platform::Fd out(platform::file_open(
        fresh, platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_TRUNCATE, 0666));
    if (!out.ok()) return;
    bool ok = platform::fd_write_all(out.get(), head, sizeof head) >= 0;

    size_t used = 0;
    for (size_t i = 0; i < count && ok; ++i) {
        size_t p;
        do {
            double r = static_cast<double>(random());
            p = static_cast<size_t>(r / 2147483648.0 * static_cast<double>(count));
        } while (taken[p]);
        taken[p] = 1;
        memcpy(chunk.get() + used, items.get() + p * SLIDE_ITEM_SIZE, SLIDE_ITEM_SIZE);
        used += SLIDE_ITEM_SIZE;
        if (used == WRITE_CHUNK) {
            ok = platform::fd_write_all(out.get(), chunk.get(), used) >= 0;
            used = 0;
        }
    }
    if (ok && used) ok = platform::fd_write_all(out.get(), chunk.get(), used) >= 0;
    ok = ok && platform::fd_fsync(out.get()) == 0;
    out.reset();
    if (!ok || platform::file_rename(fresh, parsed) != 0) platform::file_unlink(fresh);
}

} // namespace slideshow
