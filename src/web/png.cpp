/*
 * Turns a picture of packed 32-bit pixels into a complete PNG held in a string. The signature and
 * header go out first, then the rows are compressed one at a time through a single zlib stream
 * into a side buffer, and the result is written as one data chunk followed by the empty end chunk.
 * Every chunk passes through one helper that adds the length in front and the checksum behind, so
 * the order of the calls is the order of the bytes in the PNG. No state is kept between calls.
 */
#include "web/png.h"

#include <cstring>
#include <zlib.h>

namespace web {

namespace {

// PNG stores its integers with the highest byte first, so the bytes are shifted out by hand and
// come out the same whatever the byte order of the processor. A length of 13 becomes 00 00 00 0D.
void put32(std::string* out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out->append(b, 4);
}

// Appends length, type, data and checksum. The type is exactly four characters; the closing zero
// of a literal such as "IHDR" is not written.
void chunk(std::string* out, const char type[4], const unsigned char* data, size_t len) {
    // The length counts the data alone, without the type or the checksum: 0 for IEND.
    put32(out, static_cast<uint32_t>(len));
    // An offset and not a pointer, because the appends below may move the string's storage. It is
    // taken after the length, since the checksum covers the type and the data but not the length.
    const size_t at = out->size();
    out->append(type, 4);
    // IEND passes a null pointer with length 0, so the append is skipped for it.
    if (len) out->append(reinterpret_cast<const char*>(data), len);
    // Type and data now lie next to each other in the output, so one call covers both; the 4
    // stands for the type.
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(out->data() + at), 4 + static_cast<uInt>(len));
    put32(out, static_cast<uint32_t>(crc));
}

} // namespace

// Returns 0 with the whole PNG in out, or -1. What out held before is dropped at once, even when
// the picture is then refused. The pixels are read as width times height values with no padding
// between the rows.
int png_encode(const Rgb& p, std::string* out) {
    out->clear();
    // A width or height of zero is not allowed in a PNG, and a negative one would turn into a huge
    // unsigned number in the header and in the buffer sizes below.
    if (p.width <= 0 || p.height <= 0 || !p.px) return -1;
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out->append(reinterpret_cast<const char*>(SIGNATURE), 8);
    unsigned char ihdr[13];
    const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);
    // Width and height as four bytes each, highest first, then five single bytes: 800 pixels
    // across gives 00 00 03 20.
    const unsigned char head[13] = {
        static_cast<unsigned char>(w >> 24),
        static_cast<unsigned char>(w >> 16),
        static_cast<unsigned char>(w >> 8),
        static_cast<unsigned char>(w),
        static_cast<unsigned char>(h >> 24),
        static_cast<unsigned char>(h >> 16),
        static_cast<unsigned char>(h >> 8),
        static_cast<unsigned char>(h),
        8,
        2,
        0,
        0,
        0}; // 8 bits, truecolour, deflate, no filter choice, no interlace
    std::memcpy(ihdr, head, sizeof ihdr);
    chunk(out, "IHDR", ihdr, sizeof ihdr);

    z_stream z{};
    // Speed over size: the picture is taken again a second later.
    if (deflateInit(&z, 1) != Z_OK) return -1;
    // Each row is one filter byte plus three bytes a pixel: 640 pixels make 1921 bytes, and 480
    // such rows 922080 bytes before compression.
    const size_t row_bytes = 1 + 3 * static_cast<size_t>(p.width);
    std::string row(row_bytes, '\0');
    std::string idat;
    // Room for the worst case is made up front, as the loop below never hands deflate more output
    // space. Data that does not compress can come out slightly larger than it went in, so the raw
    // size would not be enough.
    idat.resize(deflateBound(&z, static_cast<uLong>(row_bytes * p.height)));
    z.next_out = reinterpret_cast<Bytef*>(idat.data());
    z.avail_out = static_cast<uInt>(idat.size());
    int rc = Z_OK;
    // The row buffer is used again for every row, which works because deflate has taken in the
    // whole row by the time it returns and keeps what it needs in its own window.
    for (int y = 0; y < p.height && rc == Z_OK; ++y) {
        unsigned char* r = reinterpret_cast<unsigned char*>(row.data());
        r[0] = 0; // filter: none
        const uint32_t* src = p.px + static_cast<size_t>(y) * p.width;
        for (int x = 0; x < p.width; ++x) {
            // Red comes from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; the top byte
            // is dropped. 0x00FF8000 is written as FF 80 00.
            r[1 + 3 * x] = static_cast<unsigned char>(src[x] >> 16);
            r[2 + 3 * x] = static_cast<unsigned char>(src[x] >> 8);
            r[3 + 3 * x] = static_cast<unsigned char>(src[x]);
        }
        z.next_in = r;
        z.avail_in = static_cast<uInt>(row_bytes);
        // Only the last row asks deflate to finish, which flushes what it still holds and ends the
        // stream; a picture one row high finishes on its first call. Finishing earlier would close
        // the stream before all rows were in.
        rc = deflate(&z, y + 1 == p.height ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
    }
    // avail_out has counted down as deflate wrote, so the difference is the compressed length; the
    // rest of idat is unused room and must stay out of the chunk.
    const size_t produced = idat.size() - z.avail_out;
    deflateEnd(&z);
    // Anything but Z_STREAM_END means the stream is incomplete, whether from an error or from lack
    // of room. The signature and header are already in out by then, so it is emptied rather than
    // left as half a picture. The zlib state was released just above, for both outcomes.
    if (rc != Z_STREAM_END) {
        out->clear();
        return -1;
    }
    chunk(out, "IDAT", reinterpret_cast<const unsigned char*>(idat.data()), produced);
    chunk(out, "IEND", nullptr, 0);
    return 0;
}

} // namespace web
