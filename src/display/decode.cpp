// What the decoders share: the format of a file's first bytes, the failure's reason, the
// reduction into the picture buffer, reading a file into the arena, EXIF outside JPEG.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/decode.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace display {

namespace {

const char* g_failure = nullptr;

bool at(std::span<const uint8_t> head, size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() &&
           std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
}

// The brands of a HEIF file that name a picture this frame decodes: HEVC (HEIC) and AV1
// (AVIF) stills and sequences, and the general ones that carry either.
constexpr std::string_view HEIF_BRANDS[] = {"heic", "heix", "heim", "heis", "hevc",
                                            "hevx", "avif", "avis", "mif1", "msf1"};

} // namespace

PictureFormat picture_format(std::span<const uint8_t> head) {
    if (at(head, 0, "\xFF\xD8\xFF")) return FORMAT_JPEG;
    if (at(head, 0, "\x89PNG\r\n\x1A\n")) return FORMAT_PNG;
    if (at(head, 0, "RIFF") && at(head, 8, "WEBP")) return FORMAT_WEBP;
    // An ISO base media file begins with its "ftyp" box: the major brand, a version, then
    // compatible brands; the major brand or the first compatible one names the kind.
    if (at(head, 4, "ftyp")) {
        for (size_t offset : {size_t{8}, size_t{16}, size_t{20}})
            for (std::string_view brand : HEIF_BRANDS)
                if (at(head, offset, brand)) return FORMAT_HEIF;
    }
    return FORMAT_NONE;
}

const char* picture_failure() {
    return g_failure;
}

int decode_result(int result, const char* why) {
    g_failure = result == 0 ? nullptr : why;
    return result;
}

bool decode_stopped(const DecodeOptions& o) {
    return (o.stop_on_key && input::key_count() != 0) || (o.stop && o.stop());
}

int read_whole(int fd, const FileHead& head, std::span<uint8_t>* out, const char** why) {
    // All the arena's room is the buffer; what the file does not use is given back at once.
    const size_t room = static_cast<size_t>(jpeg_arena.limit - jpeg_arena.top);
    uint8_t* buf = static_cast<uint8_t*>(arena_take(room));
    if (!buf || room < head.size + 1) {
        *why = "too large for this frame's memory";
        return -1;
    }
    std::memcpy(buf, head.bytes, head.size);
    size_t used = head.size;
    for (;;) {
        // One byte beyond the room tells a file that fills it from one that is larger.
        const long n = platform::fd_read(fd, buf + used, room - used);
        if (n < 0) {
            *why = "cannot be read";
            return -1;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        if (used == room) {
            *why = "too large for this frame's memory";
            return -1;
        }
    }
    const size_t whole = (used + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    jpeg_arena.top = buf + whole;
    *out = {buf, used};
    return 0;
}

namespace {

// How much of its own size the picture must keep to cover the target: 1 for no target and
// for SIZE_CENTER, which shows the picture's own pixels.
double cover_ratio(uint32_t w, uint32_t h, const DecodeOptions& o) {
    if (o.target_width <= 0 || o.target_height <= 0 || o.size_mode == SIZE_CENTER) return 1;
    const double tw = o.target_width, th = o.target_height;
    // The picture may stand either way on the target (its EXIF, the item's rotation, a
    // turned frame): it must cover both.
    double r;
    if (o.size_mode == SIZE_STRETCH)
        r = std::max({tw / w, th / h, tw / h, th / w});
    else
        r = std::max(std::min(tw / w, th / h), std::min(tw / h, th / w));
    return std::min(r, 1.0);
}

} // namespace

uint32_t reduction_for(uint32_t w, uint32_t h, const DecodeOptions& options) {
    if (w == 0 || h == 0 || uint64_t{w} * h > PICTURE_PIXELS_MAX) return 0;
    uint32_t n = 1;
    // The buffer holds 2048 x 1536 of either orientation's pixels only as it is laid out.
    while ((w + n - 1) / n > PICTURE_MAX_WIDTH || (h + n - 1) / n > PICTURE_MAX_HEIGHT) ++n;
    const double r = cover_ratio(w, h, options);
    const auto most = static_cast<uint32_t>(std::floor(1.0 / r));
    return std::max(n, most);
}

void scaled_size(uint32_t w, uint32_t h, const DecodeOptions& options, uint32_t* out_w,
                 uint32_t* out_h) {
    double r = cover_ratio(w, h, options);
    r = std::min({r, double{PICTURE_MAX_WIDTH} / w, double{PICTURE_MAX_HEIGHT} / h});
    *out_w = std::clamp(static_cast<uint32_t>(std::ceil(w * r)), 1u, PICTURE_MAX_WIDTH);
    *out_h = std::clamp(static_cast<uint32_t>(std::ceil(h * r)), 1u, PICTURE_MAX_HEIGHT);
}

// ---- reduction ----------------------------------------------------------------

int reducer_start(Reducer* r, uint32_t w, uint32_t h, uint32_t n, uint32_t channels) {
    *r = Reducer{};
    r->w = w, r->h = h, r->n = n, r->channels = channels;
    r->out_w = (w + n - 1) / n;
    r->out_h = (h + n - 1) / n;
    if (r->out_w > PICTURE_MAX_WIDTH || r->out_h > PICTURE_MAX_HEIGHT) return -1;
    if (n > 1) {
        r->sums = static_cast<uint32_t*>(arena_take(size_t{r->out_w} * 3 * sizeof(uint32_t)));
        if (!r->sums) return -1;
        std::memset(r->sums, 0, size_t{r->out_w} * 3 * sizeof(uint32_t));
    }
    the_picture.pic_width = r->out_w;
    the_picture.pic_height = r->out_h;
    platform::memory_populate(the_picture.pixels, size_t{r->out_w} * r->out_h * 3);
    return 0;
}

namespace {

// A pixel of RGBA over black: each colour weighed by its opacity.
inline uint32_t over_black(uint32_t v, uint32_t a) {
    return (v * a + 127) / 255;
}

void reducer_flush(Reducer* r) {
    uint8_t* out = the_picture.pixels + size_t{r->out_y} * r->out_w * 3;
    for (uint32_t x = 0; x < r->out_w; ++x) {
        const uint32_t cols = std::min(r->n, r->w - x * r->n);
        const uint32_t count = cols * r->rows;
        for (int c = 0; c < 3; ++c) {
            uint32_t& s = r->sums[x * 3 + c];
            out[x * 3 + c] = static_cast<uint8_t>((s + count / 2) / count);
            s = 0;
        }
    }
    r->rows = 0;
    ++r->out_y;
}

} // namespace

void reducer_line(Reducer* r, const uint8_t* line) {
    if (r->out_y >= r->out_h) return;
    if (r->n == 1) {
        uint8_t* out = the_picture.pixels + size_t{r->out_y} * r->out_w * 3;
        if (r->channels == 3) {
            std::memcpy(out, line, size_t{r->w} * 3);
        } else {
            for (uint32_t x = 0; x < r->w; ++x, line += 4, out += 3) {
                out[0] = static_cast<uint8_t>(over_black(line[0], line[3]));
                out[1] = static_cast<uint8_t>(over_black(line[1], line[3]));
                out[2] = static_cast<uint8_t>(over_black(line[2], line[3]));
            }
        }
        ++r->out_y;
        return;
    }
    uint32_t* s = r->sums;
    const uint32_t n = r->n;
    for (uint32_t x0 = 0; x0 < r->w; x0 += n, s += 3) {
        const uint32_t end = std::min(r->w, x0 + n);
        uint32_t red = 0, green = 0, blue = 0;
        if (r->channels == 3) {
            for (const uint8_t* p = line + x0 * 3; p < line + end * 3; p += 3)
                red += p[0], green += p[1], blue += p[2];
        } else {
            for (const uint8_t* p = line + x0 * 4; p < line + end * 4; p += 4)
                red += over_black(p[0], p[3]), green += over_black(p[1], p[3]),
                    blue += over_black(p[2], p[3]);
        }
        s[0] += red, s[1] += green, s[2] += blue;
    }
    if (++r->rows == n) reducer_flush(r);
}

void reducer_finish(Reducer* r) {
    if (r->n > 1 && r->rows > 0 && r->out_y < r->out_h) reducer_flush(r);
}

// ---- EXIF outside JPEG ------------------------------------------------------------

ExifFacts tiff_facts(std::span<const uint8_t> tiff) {
    if (tiff.size() >= 6 && std::memcmp(tiff.data(), "Exif\0\0", 6) == 0) return exif_facts(tiff);
    // exif_facts reads the marker's form: the same structure behind its six bytes.
    static uint8_t marker[1 << 16];
    if (tiff.size() > sizeof marker - 6) tiff = tiff.first(sizeof marker - 6);
    std::memcpy(marker, "Exif\0\0", 6);
    std::memcpy(marker + 6, tiff.data(), tiff.size());
    return exif_facts({marker, tiff.size() + 6});
}

void picture_take_facts(const ExifFacts& facts, const DecodeOptions& options) {
    if (options.orientation && facts.orientation)
        the_picture.orientation = static_cast<uint8_t>(facts.orientation);
    if (options.taken) the_picture.taken = facts.taken;
}

} // namespace display
