// HEIC and AVIF through libheif, with the codecs Debian builds it with (HEVC by libde265,
// AV1 by dav1d or libaom). libheif decodes the whole picture on the heap and applies the
// file's own turns, mirrors and crop; what that takes is reckoned from the header before any
// decode, so the board refuses what its arena could not hold. The
// picture is then averaged down line by line into the picture buffer.
#include <libheif/heif.h>

#include <cstring>

#include "display/decode.h"
#include "platform/files.h"

namespace display {

namespace {

// The heap a decode takes, per pixel, as measured with 12-megapixel files (140 MB peak for
// the whole process at 8 bits): the codec's own picture and its metadata, libheif's copy of
// it, the RGB picture made of them. Twice the samples beyond 8 bits.
constexpr uint64_t HEIF_BYTES_PER_PIXEL = 11;
constexpr uint64_t HEIF_BYTES_PER_PIXEL_DEEP = 16;
// The codecs' own state besides, and the file, which libheif copies once more.
constexpr uint64_t HEIF_FIXED_BYTES = 8u << 20;
// A machine beyond the board affords a phone's 24-megapixel picture decoded whole (6144 x
// 4096 at 11 bytes: 264 MiB beside the arena), as it affords a 24-megapixel progressive
// JPEG in the arena; the board only what its arena holds, which no HEIF photo fits.
constexpr uint64_t HEIF_PIXELS_LARGE = 6144ull * 4096;

bool affordable(uint64_t pixels, uint64_t per_pixel, size_t file) {
    if (decode_budget() > ARENA_SIZE && pixels <= HEIF_PIXELS_LARGE) return true;
    return pixels * per_pixel + HEIF_FIXED_BYTES + 2 * uint64_t{file} <= decode_budget();
}

struct Handles {
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_decoding_options* options = nullptr;
    void release() {
        if (image) heif_image_release(image);
        if (handle) heif_image_handle_release(handle);
        if (context) heif_context_free(context);
        if (options) heif_decoding_options_free(options);
        image = nullptr, handle = nullptr, context = nullptr, options = nullptr;
    }
    ~Handles() { release(); }
};

int finish(Handles* h, platform::Fd* file, int result, const char* why) {
    h->release();
    file->reset();
    arena_done();
    return decode_result(result, why);
}

const char* reason(const heif_error& e) {
    // libheif's own bound on a picture's size, met before ours when a header claims more.
    if (e.subcode == heif_suberror_Security_limit_exceeded)
        return "more pixels than the frame decodes";
    switch (e.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
        return "a kind of HEIF the frame cannot decode";
    case heif_error_Decoder_plugin_error:
        // The codec refused the stream: a profile or a tool it lacks, or damage.
        return "its codec cannot decode it";
    case heif_error_Memory_allocation_error:
        return "too large for this frame's memory";
    default:
        return "damaged or cut short";
    }
}

// The first EXIF block: 4 bytes giving the TIFF header's offset, then the block.
ExifFacts exif_of(const heif_image_handle* handle) {
    heif_item_id id;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    static uint8_t block[1 << 16];
    if (size < 4 || size > sizeof block) return {};
    if (heif_image_handle_get_metadata(handle, id, block).code != heif_error_Ok) return {};
    const uint32_t offset =
        uint32_t{block[0]} << 24 | uint32_t{block[1]} << 16 | uint32_t{block[2]} << 8 | block[3];
    if (offset > size - 4) return {};
    return tiff_facts({block + 4 + offset, size - 4 - offset});
}

// A picture drawn small (a thumbnail in the browser) comes from the file's own thumbnail
// when that covers what the target needs and has the picture's shape: a phone's is 320
// pixels wide or more, decoded in a few milliseconds where the picture takes a second.
// nullptr when there is none such.
heif_image_handle* thumbnail_for(const heif_image_handle* primary, uint32_t w, uint32_t h,
                                 const DecodeOptions& options) {
    if (options.target_width <= 0 || options.target_height <= 0) return nullptr;
    const uint32_t n = reduction_for(w, h, options);
    if (n <= 1) return nullptr;
    const uint64_t need_w = (w + n - 1) / n, need_h = (h + n - 1) / n;
    heif_item_id ids[4];
    const int count = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids, 4);
    for (int i = 0; i < count; ++i) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[i], &t).code != heif_error_Ok) continue;
        const auto tw = static_cast<uint64_t>(heif_image_handle_get_ispe_width(t));
        const auto th = static_cast<uint64_t>(heif_image_handle_get_ispe_height(t));
        // The same shape within a pixel's rounding of the smaller one.
        const bool shaped = tw * h <= (th + 1) * w && th * w <= (tw + 1) * h;
        if (tw >= need_w && th >= need_h && shaped) return t;
        heif_image_handle_release(t);
    }
    return nullptr;
}

} // namespace

int heif_decode(int fd, const FileHead& head, const DecodeOptions& options) {
    platform::Fd file(fd);
    arena_reset(nullptr);
    Handles h;
    std::span<uint8_t> data;
    const char* why = nullptr;
    if (read_whole(file.get(), head, &data, &why) != 0) return finish(&h, &file, -1, why);

    h.context = heif_context_alloc();
    if (!h.context) return finish(&h, &file, -1, "too large for this frame's memory");
    heif_error e =
        heif_context_read_from_memory_without_copy(h.context, data.data(), data.size(), nullptr);
    if (e.code != heif_error_Ok) return finish(&h, &file, -1, reason(e));
    e = heif_context_get_primary_image_handle(h.context, &h.handle);
    if (e.code != heif_error_Ok) return finish(&h, &file, -1, reason(e));

    // The stored size (before the file's own turn and crop) is what the decoder makes.
    auto w = static_cast<uint32_t>(heif_image_handle_get_ispe_width(h.handle));
    auto hh = static_cast<uint32_t>(heif_image_handle_get_ispe_height(h.handle));
    if (w == 0 || hh == 0) return finish(&h, &file, -1, "damaged or cut short");
    if (uint64_t{w} * hh > PICTURE_PIXELS_MAX)
        return finish(&h, &file, -1, "more pixels than the frame decodes");
    ExifFacts facts;
    if (options.taken) facts = exif_of(h.handle);
    if (heif_image_handle* t = thumbnail_for(h.handle, w, hh, options)) {
        heif_image_handle_release(h.handle);
        h.handle = t;
        w = static_cast<uint32_t>(heif_image_handle_get_ispe_width(t));
        hh = static_cast<uint32_t>(heif_image_handle_get_ispe_height(t));
    }
    const uint64_t per_pixel = heif_image_handle_get_luma_bits_per_pixel(h.handle) > 8
                                   ? HEIF_BYTES_PER_PIXEL_DEEP
                                   : HEIF_BYTES_PER_PIXEL;
    if (!affordable(uint64_t{w} * hh, per_pixel, data.size()))
        return finish(&h, &file, -1, "too large for this frame's memory");

    // The file's own transforms stand the picture up; EXIF orientation in a HEIF file only
    // repeats them, so it is never applied again. An item's own turn replaces them.
    facts.orientation = 0;

    h.options = heif_decoding_options_alloc();
    if (!h.options) return finish(&h, &file, -1, "too large for this frame's memory");
    h.options->ignore_transformations = options.orientation ? 0 : 1;
    h.options->convert_hdr_to_8bit = 1;
    if (decode_stopped(options)) return finish(&h, &file, -1, nullptr);
    e = heif_decode_image(h.handle, &h.image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          h.options);
    if (e.code != heif_error_Ok) return finish(&h, &file, -1, reason(e));
    if (decode_stopped(options)) return finish(&h, &file, -1, nullptr);

    int stride = 0;
    const uint8_t* pixels =
        heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
    const int iw = heif_image_get_width(h.image, heif_channel_interleaved);
    const int ih = heif_image_get_height(h.image, heif_channel_interleaved);
    if (!pixels || iw <= 0 || ih <= 0 || stride < iw * 3)
        return finish(&h, &file, -1, "damaged or cut short");
    const auto uw = static_cast<uint32_t>(iw), uh = static_cast<uint32_t>(ih);
    const uint32_t n = reduction_for(uw, uh, options);
    Reducer red;
    if (n == 0 || reducer_start(&red, uw, uh, n, 3) != 0)
        return finish(&h, &file, -1, "too large for this frame's memory");
    for (uint32_t y = 0; y < uh; ++y) reducer_line(&red, pixels + size_t{y} * stride);
    reducer_finish(&red);
    picture_take_facts(facts, options);
    return finish(&h, &file, 0, nullptr);
}

} // namespace display
