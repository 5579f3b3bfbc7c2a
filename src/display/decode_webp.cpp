// WebP through libwebp: the file read whole into the arena (a WebP is small beside its
// picture), then decoded straight to the size it is shown at by libwebp's own scaling,
// into the picture buffer. A lossless file and a lossy one with transparency hold a plane
// of the whole picture meanwhile, which is reckoned against the arena first.
#include <webp/decode.h>

#include <cstring>

#include "display/decode.h"
#include "platform/files.h"

namespace display {

namespace {

// The file is handed to the incremental decoder this much at a time, so a waiting key
// ends a large picture's decode between pieces.
constexpr size_t PIECE = 256 * 1024;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The EXIF chunk of an extended file, or an empty span. Every chunk's length is checked
// against the file; a chunk that runs past it ends the walk.
std::span<const uint8_t> exif_chunk(std::span<const uint8_t> file) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = le32(file.data() + at + 4);
        if (size > file.size() - at - 8) break;
        if (std::memcmp(file.data() + at, "EXIF", 4) == 0) return file.subspan(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

int finish(platform::Fd* file, WebPIDecoder* idec, int result, const char* why) {
    if (idec) WebPIDelete(idec);
    file->reset();
    arena_done();
    return decode_result(result, why);
}

} // namespace

int webp_decode(int fd, const FileHead& head, const DecodeOptions& options) {
    platform::Fd file(fd);
    arena_reset(nullptr);
    std::span<uint8_t> data;
    const char* why = nullptr;
    if (read_whole(file.get(), head, &data, &why) != 0) return finish(&file, nullptr, -1, why);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) ||
        WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK)
        return finish(&file, nullptr, -1, "damaged or cut short");
    const WebPBitstreamFeatures& f = config.input;
    if (f.has_animation) return finish(&file, nullptr, -1, "an animation, not a picture");
    const auto w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
    if (uint64_t{w} * h > PICTURE_PIXELS_MAX)
        return finish(&file, nullptr, -1, "more pixels than the frame decodes");
    // Lossless pictures are decoded whole (4 bytes a pixel), a lossy one's transparency
    // plane too (1 byte); lossy colour goes a few lines at a time.
    const uint64_t plane = f.format == 2 ? uint64_t{w} * h * 4 : f.has_alpha ? uint64_t{w} * h : 0;
    if (data.size() + plane > decode_budget())
        return finish(&file, nullptr, -1, "too large for this frame's memory");

    ExifFacts facts;
    if (options.orientation || options.taken) {
        const std::span<const uint8_t> exif = exif_chunk(data);
        if (!exif.empty()) facts = tiff_facts(exif);
    }

    uint32_t ow, oh;
    scaled_size(w, h, options, &ow, &oh);
    // Transparent parts are shown over black: premultiplied colour is just that. The
    // four bytes a pixel are packed to three in place afterwards, so such a picture is
    // kept within what the buffer holds at four.
    if (f.has_alpha) {
        while (uint64_t{ow} * oh * 4 > sizeof the_picture.pixels) {
            ow = ow * 7 / 8 > 0 ? ow * 7 / 8 : 1;
            oh = oh * 7 / 8 > 0 ? oh * 7 / 8 : 1;
        }
    }
    const int bytes = f.has_alpha ? 4 : 3;
    config.options.use_scaling = ow != w || oh != h;
    config.options.scaled_width = static_cast<int>(ow);
    config.options.scaled_height = static_cast<int>(oh);
    // libwebp filters the rows it has decoded on a second thread meanwhile.
    config.options.use_threads = 1;
    config.output.colorspace = f.has_alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = the_picture.pixels;
    config.output.u.RGBA.stride = static_cast<int>(ow) * bytes;
    config.output.u.RGBA.size = size_t{ow} * oh * static_cast<size_t>(bytes);
    the_picture.pic_width = ow;
    the_picture.pic_height = oh;

    WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
    if (!idec) return finish(&file, nullptr, -1, "too large for this frame's memory");
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t given = 0; status == VP8_STATUS_SUSPENDED && given < data.size();) {
        if (decode_stopped(options)) return finish(&file, idec, -1, nullptr);
        given = std::min(data.size(), given + PIECE);
        status = WebPIUpdate(idec, data.data(), given);
    }
    if (status != VP8_STATUS_OK)
        return finish(&file, idec, -1,
                      status == VP8_STATUS_OUT_OF_MEMORY ? "too large for this frame's memory"
                                                         : "damaged or cut short");
    if (f.has_alpha) {
        uint8_t* p = the_picture.pixels;
        const size_t count = size_t{ow} * oh;
        for (size_t i = 0; i < count; ++i) {
            p[i * 3] = p[i * 4];
            p[i * 3 + 1] = p[i * 4 + 1];
            p[i * 3 + 2] = p[i * 4 + 2];
        }
    }
    picture_take_facts(facts, options);
    return finish(&file, idec, 0, nullptr);
}

} // namespace display
