#include "display/picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's headers need size_t and FILE first.
#include <jpeglib.h>

#include <jerror.h>

#include "display/decode.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/video.h"
#include "text/buffer.h"

namespace display {

// On a huge-page boundary, so that the hint of arena_init covers all of it.
alignas(platform::HUGE_PAGE_SIZE) Picture the_picture;
JpegArena jpeg_arena;

namespace {

constexpr size_t ARENA_ALIGN = alignof(std::max_align_t);
// The board's arena, and the fallback where a larger one cannot be reserved.
alignas(ARENA_ALIGN) uint8_t arena_region[ARENA_SIZE];
// A larger arena reserved from the system, and its size; null on the board.
uint8_t* arena_reserved = nullptr;
size_t arena_reserved_size = 0;
// What a picture that needed more keeps resident afterwards: the rest goes back to the
// system, so one large progressive picture does not hold its coefficients' memory for
// the rest of the show.
constexpr size_t ARENA_KEEP = ARENA_SIZE;

constexpr size_t SOURCE_BUFFER = 64 * 1024;

// libjpeg reads the file through this: plain reads on the descriptor into a static buffer.
struct FdSource {
    jpeg_source_mgr pub;
    int fd;
    bool started; // something was read: an empty file is an error, not an early end
    bool at_eof;  // the file ended and fake end-of-image markers are being handed out
    JOCTET buffer[SOURCE_BUFFER];
};

// Everything one decode needs, static so that no heap is ever touched. The recovery
// point follows the error manager; every libjpeg error and an exhausted arena come back
// there.
struct Decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf recovery;
    void (*standard_message)(j_common_ptr, int);
    jpeg_progress_mgr progress;
    DecodeOptions options;
    int orientation;       // of the first EXIF marker; 0 until one is read
    PictureDate taken;     // likewise
    PictureDate xmp_taken; // the first XMP packet's CreateDate, for a picture without
    // The first description of each kind, when asked; the caption takes XMP's first.
    char exif_description[PICTURE_DESCRIPTION_SIZE];
    char xmp_description[PICTURE_DESCRIPTION_SIZE];
    char iptc_caption[PICTURE_DESCRIPTION_SIZE];
    bool stopped; // ended by a stop test, not by the file
    FdSource src;
    platform::Fd file;
};

Decoder decoder;

[[noreturn]] void on_error(j_common_ptr) {
    std::longjmp(decoder.recovery, 1);
}

// A file cut short (still being copied onto the frame, or a card pulled out) would show
// grey below the cut: once the file has ended, the decoder having to make up entropy data
// fails the picture. Other warnings stay warnings, as libjpeg means them.
void on_message(j_common_ptr c, int level) {
    if (level < 0 && decoder.src.at_eof && c->err->msg_code == JWRN_HIT_MARKER) on_error(c);
    decoder.standard_message(c, level);
}

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr c) {
    FdSource& s = decoder.src;
    long n = s.at_eof ? 0 : platform::fd_read(s.fd, s.buffer, sizeof s.buffer);
    if (n < 0) ERREXIT(c, JERR_FILE_READ);
    if (n == 0) {
        if (!s.started) ERREXIT(c, JERR_INPUT_EMPTY);
        // Like the standard source: an end-of-image marker lets the decoder finish.
        if (!s.at_eof) WARNMS(c, JWRN_JPEG_EOF);
        s.at_eof = true;
        s.buffer[0] = 0xFF;
        s.buffer[1] = JPEG_EOI;
        n = 2;
    }
    s.started = true;
    s.pub.next_input_byte = s.buffer;
    s.pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

void source_skip(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    jpeg_source_mgr& p = decoder.src.pub;
    while (static_cast<size_t>(n) > p.bytes_in_buffer) {
        n -= static_cast<long>(p.bytes_in_buffer);
        source_fill(c);
    }
    p.next_input_byte += n;
    p.bytes_in_buffer -= static_cast<size_t>(n);
}

void source_term(j_decompress_ptr) {}

// The source begins with the bytes read to tell the format.
void source_attach(j_decompress_ptr c, int fd, const FileHead& head) {
    FdSource& s = decoder.src;
    s.pub.init_source = source_init;
    s.pub.fill_input_buffer = source_fill;
    s.pub.skip_input_data = source_skip;
    s.pub.resync_to_restart = jpeg_resync_to_restart;
    s.pub.term_source = source_term;
    std::memcpy(s.buffer, head.bytes, head.size);
    s.pub.next_input_byte = s.buffer;
    s.pub.bytes_in_buffer = head.size;
    s.fd = fd;
    s.started = head.size > 0;
    s.at_eof = false;
    c->src = &s.pub;
}

// The smallest of 1, 2 and 4 that brings the picture within 2048 x 1536 (libjpeg rounds
// the reduced size up), or 0.
unsigned scale_denominator(unsigned w, unsigned h) {
    for (unsigned n : {1u, 2u, 4u})
        if ((w + n - 1) / n <= PICTURE_MAX_WIDTH && (h + n - 1) / n <= PICTURE_MAX_HEIGHT) return n;
    return 0;
}

bool arena_exhausted = false; // the last jump to the recovery point was the arena's

// Ends a decode, whatever its result: nothing may jump to its recovery point any more.
int decode_end(int result) {
    jpeg_destroy_decompress(&decoder.cinfo);
    decoder.file.reset();
    // Read before the arena is emptied, which forgets it.
    const char* why = result == 0       ? nullptr
                      : arena_exhausted ? "too large for this frame's memory"
                      : decoder.stopped ? nullptr
                                        : "damaged or cut short";
    arena_done();
    return decode_result(result, why);
}

int decode_fail() {
    return decode_end(-1);
}

bool in_arena(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    return a >= reinterpret_cast<uintptr_t>(jpeg_arena.base) &&
           a < reinterpret_cast<uintptr_t>(jpeg_arena.limit);
}

} // namespace

// ---- the arena -------------------------------------------------------------

void arena_init() {
    const size_t want = std::max(platform::video_decoder_memory(), ARENA_SIZE);
    if (want != (arena_reserved ? arena_reserved_size : ARENA_SIZE)) {
        platform::memory_unreserve(arena_reserved, arena_reserved_size);
        arena_reserved = nullptr;
        arena_reserved_size = 0;
        if (want > ARENA_SIZE) {
            arena_reserved = static_cast<uint8_t*>(platform::memory_reserve(want));
            if (arena_reserved) arena_reserved_size = want;
        }
    }
    uint8_t* base = arena_reserved ? arena_reserved : arena_region;
    jpeg_arena.base = base;
    jpeg_arena.top = base;
    jpeg_arena.limit = base + (arena_reserved ? arena_reserved_size : ARENA_SIZE);
    platform::memory_prefer_huge_pages(the_picture.pixels, sizeof the_picture.pixels);
}

void arena_reset(std::jmp_buf* recovery) {
    jpeg_arena.top = jpeg_arena.base;
    jpeg_arena.recovery = recovery;
    arena_exhausted = false;
}

void* arena_take(size_t n) {
    uint8_t* p = jpeg_arena.top;
    const size_t room = static_cast<size_t>(jpeg_arena.limit - p);
    const size_t whole = (n + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
    if (n > room || whole > room) return nullptr;
    jpeg_arena.top = p + whole;
    return p;
}

size_t decode_budget() {
    return static_cast<size_t>(jpeg_arena.limit - jpeg_arena.base);
}

void arena_done() {
    if (jpeg_arena.top - jpeg_arena.base > static_cast<ptrdiff_t>(ARENA_KEEP))
        platform::memory_release(jpeg_arena.base + ARENA_KEEP,
                                 static_cast<size_t>(jpeg_arena.top - jpeg_arena.base) -
                                     ARENA_KEEP);
    arena_reset(nullptr);
}

void* arena_alloc(size_t n) {
    uint8_t* p = jpeg_arena.top;
    const size_t room = static_cast<size_t>(jpeg_arena.limit - p);
    if (n > room || ((n + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1)) > room) {
        // Without a recovery point no decode is running: a bug of ours, not a bad file.
        if (!jpeg_arena.recovery) std::abort();
        arena_exhausted = true;
        std::longjmp(*jpeg_arena.recovery, 1);
    }
    jpeg_arena.top = p + ((n + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1));
    return p;
}

} // namespace display

// ---- libjpeg's system-dependent memory layer -------------------------------
// Linked in place of the library's own, so its memory manager takes everything from the
// arena while picture_decode runs (it has set a recovery point). Nothing is given back
// singly; the next arena_reset empties it all. Other users of libjpeg in the same program
// (tools and tests that encode or inspect files) get the heap as with the library's own.

extern "C" {

struct backing_store_struct;

void* jpeg_get_small(j_common_ptr, size_t size) {
    return display::jpeg_arena.recovery ? display::arena_alloc(size) : malloc(size);
}
void jpeg_free_small(j_common_ptr, void* object, size_t) {
    if (!display::in_arena(object)) free(object);
}
void* jpeg_get_large(j_common_ptr c, size_t size) {
    return jpeg_get_small(c, size);
}
void jpeg_free_large(j_common_ptr c, void* object, size_t size) {
    jpeg_free_small(c, object, size);
}
// Everything is held in memory: whatever is asked for is "available", and a request the
// arena cannot meet ends the decode.
size_t jpeg_mem_available(j_common_ptr, size_t, size_t max_bytes_needed, size_t) {
    return max_bytes_needed;
}
void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) {
    ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}
long jpeg_mem_init(j_common_ptr) {
    return 0;
}
void jpeg_mem_term(j_common_ptr) {}

} // extern "C"

namespace display {

// ---- EXIF orientation -------------------------------------------------------

namespace {

constexpr uint16_t TIFF_ORIENTATION = 0x0112;
constexpr uint16_t TIFF_EXIF_IFD = 0x8769;
constexpr uint16_t EXIF_DATE_ORIGINAL = 0x9003;
constexpr uint16_t EXIF_DATE_DIGITIZED = 0x9004;
constexpr uint16_t TIFF_ASCII = 2;
constexpr uint16_t TIFF_SHORT = 3;
constexpr uint16_t TIFF_LONG = 4;
constexpr size_t TIFF_ENTRY = 12;
constexpr size_t EXIF_HEADER = 6;       // "Exif\0\0", then the TIFF header
constexpr size_t EXIF_DATE_LENGTH = 19; // "YYYY:MM:DD HH:MM:SS"

// The TIFF structure inside the marker: offsets count from its header, and every read is
// checked against the bytes there are.
struct Tiff {
    std::span<const uint8_t> data;
    bool big = false;
    bool has(uint32_t offset, size_t n) const {
        return offset <= data.size() && n <= data.size() - offset;
    }
    uint16_t u16(uint32_t at) const {
        const uint8_t* p = data.data() + at;
        return static_cast<uint16_t>(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    uint32_t u32(uint32_t at) const {
        const uint8_t* p = data.data() + at;
        return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
};

// Calls fn(entry offset, tag) for the IFD at offset, entry by entry, until fn returns
// true or the next entry is not there whole.
template <typename Fn>
void ifd_walk(const Tiff& t, uint32_t offset, Fn&& fn) {
    if (offset < 8 || !t.has(offset, 2)) return;
    const unsigned count = t.u16(offset);
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t e = offset + 2 + static_cast<uint32_t>(i * TIFF_ENTRY);
        if (!t.has(e, TIFF_ENTRY)) return;
        if (fn(e, t.u16(e))) return;
    }
}

int two_digits(const uint8_t* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// "YYYY:MM:DD HH:MM:SS": the date part, or year 0 when it is not one.
PictureDate date_of(const uint8_t* p) {
    const int century = two_digits(p), year = two_digits(p + 2);
    const int month = two_digits(p + 5), day = two_digits(p + 8);
    if (century < 0 || year < 0 || p[4] != ':' || p[7] != ':' || month < 1 || month > 12 ||
        day < 1 || day > 31 || century * 100 + year == 0)
        return {};
    return {static_cast<uint16_t>(century * 100 + year), static_cast<uint8_t>(month),
            static_cast<uint8_t>(day)};
}

PictureDate date_entry(const Tiff& t, uint32_t e) {
    const uint32_t count = t.u32(e + 4);
    // Twenty bytes with the NUL, so never inside the entry: the value's offset follows.
    const uint32_t at = t.u32(e + 8);
    if (t.u16(e + 2) == TIFF_ASCII && count >= EXIF_DATE_LENGTH && t.has(at, EXIF_DATE_LENGTH))
        return date_of(t.data.data() + at);
    return {};
}

// DateTimeOriginal, or DateTimeDigitized where a camera or phone wrote only that (or
// wrote the first one unusable).
PictureDate date_taken(const Tiff& t, uint32_t exif_ifd) {
    PictureDate original, digitized;
    ifd_walk(t, exif_ifd, [&](uint32_t e, uint16_t tag) {
        if (tag == EXIF_DATE_ORIGINAL) original = date_entry(t, e);
        if (tag == EXIF_DATE_DIGITIZED) digitized = date_entry(t, e);
        return original.year != 0;
    });
    return original.year ? original : digitized;
}

// An XMP packet's CreateDate ("xmp:CreateDate=\"2019-03-07T10:11:12\"", or the element
// form); year 0 when it holds none that is a date.
PictureDate xmp_create_date(std::span<const uint8_t> packet) {
    const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
    constexpr std::string_view NAME = "CreateDate";
    for (size_t at = text.find(NAME); at != std::string_view::npos;
         at = text.find(NAME, at + NAME.size())) {
        size_t v = at + NAME.size();
        if (v < text.size() && text[v] == '=') ++v;
        if (v < text.size() && (text[v] == '"' || text[v] == '\'' || text[v] == '>')) ++v;
        if (v + 10 > text.size()) continue;
        // "YYYY-MM-DD" as the EXIF form, which date_of reads.
        uint8_t d[EXIF_DATE_LENGTH] = {};
        std::memcpy(d, text.data() + v, 10);
        if (d[4] != '-' || d[7] != '-') continue;
        d[4] = d[7] = ':';
        const PictureDate p = date_of(d);
        if (p.year) return p;
    }
    return {};
}

} // namespace

ExifFacts exif_facts(std::span<const uint8_t> app1) {
    ExifFacts f;
    if (app1.size() < EXIF_HEADER + 8 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return f;
    Tiff t{app1.subspan(EXIF_HEADER)};
    if (std::memcmp(t.data.data(), "II\x2A\0", 4) == 0)
        t.big = false;
    else if (std::memcmp(t.data.data(), "MM\0\x2A", 4) == 0)
        t.big = true;
    else
        return f;
    uint32_t exif_ifd = 0;
    ifd_walk(t, t.u32(4), [&](uint32_t e, uint16_t tag) {
        if (tag == TIFF_ORIENTATION && t.u16(e + 2) == TIFF_SHORT && t.u32(e + 4) == 1) {
            const int v = t.u16(e + 8);
            if (v >= 1 && v <= 8) f.orientation = v;
        } else if (tag == TIFF_EXIF_IFD && t.u16(e + 2) == TIFF_LONG && t.u32(e + 4) == 1) {
            exif_ifd = t.u32(e + 8);
        }
        return f.orientation != 0 && exif_ifd != 0;
    });
    if (exif_ifd) f.taken = date_taken(t, exif_ifd);
    return f;
}

int exif_orientation(std::span<const uint8_t> app1) {
    return exif_facts(app1).orientation;
}

// ---- the picture's own words ----

namespace {

constexpr uint16_t TIFF_IMAGE_DESCRIPTION = 0x010E;
constexpr std::string_view PHOTOSHOP_HEADER{"Photoshop 3.0\0", 14};
constexpr uint16_t PHOTOSHOP_IPTC = 0x0404;
constexpr uint8_t IPTC_TAG = 0x1C;
constexpr uint8_t IPTC_APPLICATION = 2;
constexpr uint8_t IPTC_CAPTION = 120;

// n bytes at p into out, cut to size - 1 and ended; a NUL in them ends the text there.
size_t copy_text(const uint8_t* p, size_t n, char* out, size_t size) {
    if (size == 0) return 0;
    size_t k = 0;
    for (; k < n && k + 1 < size && p[k] != 0; ++k) out[k] = static_cast<char>(p[k]);
    out[k] = '\0';
    return k;
}

// The TIFF structure of an Exif marker's contents; false when it has none.
bool tiff_of(std::span<const uint8_t> app1, Tiff* t) {
    if (app1.size() < EXIF_HEADER + 8 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return false;
    t->data = app1.subspan(EXIF_HEADER);
    if (std::memcmp(t->data.data(), "II\x2A\0", 4) == 0)
        t->big = false;
    else if (std::memcmp(t->data.data(), "MM\0\x2A", 4) == 0)
        t->big = true;
    else
        return false;
    return true;
}

// Appends code point cp as UTF-8 (the caption decides later what the font can draw).
void put_utf8(uint32_t cp, char* out, size_t size, size_t* k) {
    char b[4];
    size_t n = 0;
    if (cp < 0x80) {
        b[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        b[n++] = static_cast<char>(0xC0 | cp >> 6);
        b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        b[n++] = static_cast<char>(0xE0 | cp >> 12);
        b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        b[n++] = static_cast<char>(0xF0 | cp >> 18);
        b[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    if (*k + n + 1 > size) return;
    std::memcpy(out + *k, b, n);
    *k += n;
}

// The value of digit c in base (10 or 16), or -1.
int digit_of(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    const char l = static_cast<char>(c | 0x20);
    if (base == 16 && l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

// XML character data with its entities decoded into out, a NUL ending it; its length.
size_t xml_text(std::string_view x, char* out, size_t size) {
    if (size == 0) return 0;
    constexpr struct {
        std::string_view name;
        char c;
    } NAMED[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    size_t k = 0;
    for (size_t i = 0; i < x.size() && k + 1 < size; ++i) {
        const char c = x[i];
        if (c == '\0') break;
        const size_t semi = c == '&' ? x.find(';', i) : std::string_view::npos;
        if (semi == std::string_view::npos || semi - i > 10) {
            out[k++] = c;
            continue;
        }
        const std::string_view name = x.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        bool known = false;
        for (const auto& e : NAMED)
            if (name == e.name) cp = static_cast<unsigned char>(e.c), known = true;
        if (!known && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            known = name.size() > (hex ? 2u : 1u);
            for (size_t j = hex ? 2 : 1; j < name.size() && known; ++j) {
                const int d = digit_of(name[j], hex ? 16 : 10);
                if (d < 0 || cp > 0x10FFFF) known = false;
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            }
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) known = false;
        }
        if (!known) {
            out[k++] = c;
            continue;
        }
        put_utf8(cp, out, size, &k);
        i = semi;
    }
    out[k] = '\0';
    return k;
}

} // namespace

size_t exif_description(std::span<const uint8_t> app1, char* out, size_t size) {
    if (size) out[0] = '\0';
    Tiff t;
    if (!tiff_of(app1, &t)) return 0;
    size_t n = 0;
    ifd_walk(t, t.u32(4), [&](uint32_t e, uint16_t tag) {
        if (tag != TIFF_IMAGE_DESCRIPTION) return false;
        if (t.u16(e + 2) != TIFF_ASCII) return true;
        const uint32_t count = t.u32(e + 4);
        // Four bytes or fewer stand in the entry itself.
        const uint32_t at = count <= 4 ? e + 8 : t.u32(e + 8);
        if (t.has(at, count)) n = copy_text(t.data.data() + at, count, out, size);
        return true;
    });
    return n;
}

size_t xmp_description(std::span<const uint8_t> packet, char* out, size_t size) {
    if (size) out[0] = '\0';
    const std::string_view x(reinterpret_cast<const char*>(packet.data()), packet.size());
    const size_t open = x.find("<dc:description");
    if (open == std::string_view::npos) {
        // The attribute form of a simple value.
        constexpr std::string_view ATTR = "dc:description=\"";
        const size_t a = x.find(ATTR);
        if (a == std::string_view::npos) return 0;
        const size_t v = a + ATTR.size(), q = x.find('"', v);
        return q == std::string_view::npos ? 0 : xml_text(x.substr(v, q - v), out, size);
    }
    size_t close = x.find("</dc:description>", open);
    if (close == std::string_view::npos) close = x.size();
    const std::string_view body = x.substr(open, close - open);
    // rdf:Alt holds one entry per language; x-default is the one meant for everyone.
    std::string_view chosen;
    for (size_t li = body.find("<rdf:li"); li != std::string_view::npos;
         li = body.find("<rdf:li", li + 1)) {
        const size_t gt = body.find('>', li);
        if (gt == std::string_view::npos) break;
        const size_t end = body.find('<', gt + 1);
        const std::string_view text =
            body.substr(gt + 1, (end == std::string_view::npos ? body.size() : end) - gt - 1);
        const bool fallback = body.substr(li, gt - li).find("x-default") != std::string_view::npos;
        if (chosen.data() == nullptr || fallback) chosen = text;
        if (fallback) break;
    }
    if (chosen.data() == nullptr) {
        const size_t gt = body.find('>');
        if (gt == std::string_view::npos || body[gt - 1] == '/') return 0;
        const size_t end = body.find('<', gt + 1);
        chosen = body.substr(gt + 1, (end == std::string_view::npos ? body.size() : end) - gt - 1);
    }
    return xml_text(chosen, out, size);
}

size_t iptc_caption(std::span<const uint8_t> app13, char* out, size_t size) {
    if (size) out[0] = '\0';
    const uint8_t* d = app13.data();
    const size_t n = app13.size();
    auto be16 = [&](size_t at) { return static_cast<size_t>(d[at] << 8 | d[at + 1]); };
    auto be32 = [&](size_t at) {
        return static_cast<size_t>(uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 |
                                   uint32_t{d[at + 2]} << 8 | d[at + 3]);
    };
    if (n < PHOTOSHOP_HEADER.size() ||
        std::memcmp(d, PHOTOSHOP_HEADER.data(), PHOTOSHOP_HEADER.size()) != 0)
        return 0;
    // Image resource blocks: "8BIM", id, a Pascal name padded to even, size, data padded.
    for (size_t p = PHOTOSHOP_HEADER.size(); p + 7 <= n;) {
        if (std::memcmp(d + p, "8BIM", 4) != 0) return 0;
        const size_t id = be16(p + 4);
        const size_t name = 1 + d[p + 6];
        p += 6 + name + (name & 1);
        if (p + 4 > n) return 0;
        const size_t len = be32(p);
        p += 4;
        if (len > n - p) return 0;
        if (id == PHOTOSHOP_IPTC) {
            // Datasets: tag 0x1C, record, dataset, a 16-bit size (the top bit marks a longer
            // size field, which no caption needs).
            for (size_t q = p; q + 5 <= p + len;) {
                if (d[q] != IPTC_TAG) return 0;
                const size_t dlen = be16(q + 3);
                if (dlen & 0x8000) return 0;
                const bool caption = d[q + 1] == IPTC_APPLICATION && d[q + 2] == IPTC_CAPTION;
                q += 5;
                if (dlen > p + len - q) return 0;
                if (caption) return copy_text(d + q, dlen, out, size);
                q += dlen;
            }
            return 0;
        }
        p += len + (len & 1);
    }
    return 0;
}

namespace {

// Reads the marker straight from libjpeg's source, which never suspends (ours reads, or
// ends the decode, or hands out end-of-image markers), so nothing of it is kept.
struct MarkerReader {
    j_decompress_ptr c;
    size_t left;
    bool byte(uint8_t* b) {
        jpeg_source_mgr* src = c->src;
        if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(c)) return false;
        // Past the file's end the source makes up end-of-image markers: never marker data.
        if (decoder.src.at_eof) return false;
        *b = *src->next_input_byte++;
        --src->bytes_in_buffer;
        return true;
    }
    bool read(uint8_t* p, size_t n) {
        if (n > left) return false;
        for (size_t i = 0; i < n; ++i)
            if (!byte(p + i)) return false;
        left -= n;
        return true;
    }
    bool skip(size_t n) {
        if (n > left) return false;
        if (n > 0) c->src->skip_input_data(c, static_cast<long>(n));
        left -= n;
        return true;
    }
};

// An Exif or XMP marker whole: its length field allows at most this.
uint8_t exif_marker[0xFFFF];
constexpr std::string_view XMP_HEADER{"http://ns.adobe.com/xap/1.0/\0", 29};

// Cameras fill ImageDescription with blanks when the owner wrote nothing: no words, no
// description, and a later marker may still have one.
void keep_words(char* d) {
    if (!d[std::strspn(d, " \t\r\n")]) d[0] = '\0';
}

bool want_xmp_description() {
    return decoder.options.description && !decoder.xmp_description[0];
}

// libjpeg's processor for APP13, asked for a description: the first IPTC caption.
boolean read_app13(j_decompress_ptr c) {
    MarkerReader r{c, 2};
    uint8_t len[2];
    if (!r.read(len, 2)) return FALSE;
    const size_t length = static_cast<size_t>(len[0] << 8 | len[1]);
    r.left = length > 2 ? length - 2 : 0;
    const size_t size = r.left;
    if (!decoder.iptc_caption[0] && r.read(exif_marker, size)) {
        iptc_caption({exif_marker, size}, decoder.iptc_caption, sizeof decoder.iptc_caption);
        keep_words(decoder.iptc_caption);
    }
    r.skip(r.left);
    return TRUE;
}

// libjpeg's processor for APP1: the first Exif marker that has them gives the orientation
// and the date taken, the first XMP packet a date for a picture whose Exif has none; the
// others are skipped as libjpeg would.
boolean read_app1(j_decompress_ptr c) {
    MarkerReader r{c, 2};
    uint8_t len[2];
    if (!r.read(len, 2)) return FALSE;
    const size_t length = static_cast<size_t>(len[0] << 8 | len[1]);
    r.left = length > 2 ? length - 2 : 0;
    const size_t size = r.left;
    if (size < EXIF_HEADER || !r.read(exif_marker, EXIF_HEADER)) {
        // too short for either
    } else if (std::memcmp(exif_marker, "Exif\0\0", EXIF_HEADER) == 0) {
        if (r.read(exif_marker + EXIF_HEADER, size - EXIF_HEADER)) {
            const ExifFacts f = exif_facts({exif_marker, size});
            if (decoder.orientation == 0) decoder.orientation = f.orientation;
            if (decoder.taken.year == 0) decoder.taken = f.taken;
            if (decoder.options.description && !decoder.exif_description[0]) {
                exif_description({exif_marker, size}, decoder.exif_description,
                                 sizeof decoder.exif_description);
                keep_words(decoder.exif_description);
            }
        }
    } else if (size >= XMP_HEADER.size() &&
               (decoder.xmp_taken.year == 0 || want_xmp_description()) &&
               std::memcmp(exif_marker, XMP_HEADER.data(), EXIF_HEADER) == 0 &&
               r.read(exif_marker + EXIF_HEADER, size - EXIF_HEADER) &&
               std::memcmp(exif_marker, XMP_HEADER.data(), XMP_HEADER.size()) == 0) {
        const std::span<const uint8_t> packet{exif_marker + XMP_HEADER.size(),
                                              size - XMP_HEADER.size()};
        if (decoder.xmp_taken.year == 0) decoder.xmp_taken = xmp_create_date(packet);
        if (want_xmp_description()) {
            xmp_description(packet, decoder.xmp_description, sizeof decoder.xmp_description);
            keep_words(decoder.xmp_description);
        }
    }
    r.skip(r.left);
    return TRUE;
}

// Called by libjpeg between rows of blocks while a multi-scan file is read in, and between
// output passes: the scan limit and the caller's stop tests.
void on_progress(j_common_ptr c) {
    const DecodeOptions& o = decoder.options;
    if (decoder.cinfo.input_scan_number > PICTURE_SCANS_MAX) on_error(c);
    if (decode_stopped(o)) {
        decoder.stopped = true;
        on_error(c);
    }
}

bool stop_asked() {
    decoder.stopped = decode_stopped(decoder.options);
    return decoder.stopped;
}

} // namespace

// ---- decoding --------------------------------------------------------------

int picture_decode(std::string_view path, int stop_on_key, int orientation) {
    DecodeOptions o;
    o.stop_on_key = stop_on_key;
    o.orientation = orientation;
    return picture_decode(path, o);
}

int picture_decode(std::string_view path, const DecodeOptions& options) {
    // Pictures come from the share and from media: a FIFO or a device named .jpg is never
    // opened, so it can never block the show.
    return picture_decode_fd(platform::file_open_regular(path), options);
}

namespace {

int jpeg_decode(int fd, const FileHead& head, const DecodeOptions& options) {
    decoder.file.reset(fd);
    Picture& pic = the_picture;
    jpeg_decompress_struct& c = decoder.cinfo;
    decoder.options = options;
    decoder.orientation = 0;
    decoder.taken = PictureDate{};
    decoder.xmp_taken = PictureDate{};
    pic.description[0] = '\0';
    decoder.exif_description[0] = decoder.xmp_description[0] = decoder.iptc_caption[0] = '\0';
    decoder.stopped = false;

    c.err = jpeg_std_error(&decoder.err);
    decoder.standard_message = decoder.err.emit_message;
    decoder.err.error_exit = on_error;
    decoder.err.emit_message = on_message;
    if (setjmp(decoder.recovery)) return decode_fail();
    arena_reset(&decoder.recovery);

    jpeg_create_decompress(&c);
    if (!decoder.file.ok()) return decode_fail();
    source_attach(&c, decoder.file.get(), head);
    decoder.progress = jpeg_progress_mgr{};
    decoder.progress.progress_monitor = on_progress;
    c.progress = &decoder.progress;
    if (options.orientation || options.taken || options.description)
        jpeg_set_marker_processor(&c, JPEG_APP0 + 1, read_app1);
    if (options.description) jpeg_set_marker_processor(&c, JPEG_APP0 + 13, read_app13);
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) return decode_fail();
    if (options.orientation && decoder.orientation)
        pic.orientation = static_cast<uint8_t>(decoder.orientation);
    if (options.taken) pic.taken = decoder.taken.year ? decoder.taken : decoder.xmp_taken;
    if (options.description)
        text::buf_copy(pic.description, decoder.xmp_description[0] ? decoder.xmp_description
                                        : decoder.iptc_caption[0]  ? decoder.iptc_caption
                                                                   : decoder.exif_description);

    c.out_color_space = JCS_RGB;
    c.quantize_colors = FALSE;
    c.dct_method = JDCT_IFAST;
    c.scale_num = 1;
    c.scale_denom = scale_denominator(c.image_width, c.image_height);
    if (c.scale_denom == 0) return decode_fail();

    jpeg_start_decompress(&c);
    if (c.output_components != 3 || c.output_width > PICTURE_MAX_WIDTH ||
        c.output_height > PICTURE_MAX_HEIGHT)
        return decode_fail();
    pic.pic_width = c.output_width;
    pic.pic_height = c.output_height;

    const size_t stride = static_cast<size_t>(pic.pic_width) * 3;
    // The first pictures would otherwise fault in up to 9 MiB one page at a time.
    platform::memory_populate(pic.pixels, stride * pic.pic_height);
    while (c.output_scanline < c.output_height) {
        if (stop_asked()) return decode_fail();
        JSAMPROW row = pic.pixels + c.output_scanline * stride;
        if (jpeg_read_scanlines(&c, &row, 1) != 1) return decode_fail();
    }
    // Not finished with jpeg_finish_decompress: whatever follows the last line is of no use.
    return decode_end(0);
}

} // namespace

int picture_decode_fd(int fd, const DecodeOptions& options) {
    platform::Fd file(fd);
    Picture& pic = the_picture;
    pic.pic_width = pic.pic_height = 0;
    pic.orientation = 1;
    pic.taken = PictureDate{};
    FileHead head{};
    const long n =
        file.ok() ? platform::fd_read_full(file.get(), head.bytes, sizeof head.bytes) : -1;
    if (n < 0) return decode_result(-1, "cannot be read");
    head.size = static_cast<size_t>(n);
    switch (picture_format({head.bytes, head.size})) {
    case FORMAT_JPEG:
        return jpeg_decode(file.release(), head, options);
    case FORMAT_PNG:
        return png_decode(file.release(), head, options);
    case FORMAT_WEBP:
        return webp_decode(file.release(), head, options);
    case FORMAT_HEIF:
        return heif_decode(file.release(), head, options);
    default:
        return decode_result(-1, "not a picture the frame reads");
    }
}

// ---- rendering -------------------------------------------------------------

namespace {

constexpr int TABLE_MAX = 16384; // widest and tallest target served

// Where the rotated, placed picture lands in the target, and which rotated-picture column
// and row each of its target columns and rows shows.
struct Placement {
    int ox = 0, oy = 0; // corner in the target
    int tw = 0, th = 0; // size drawn; 0 draws nothing
    bool scaled = false;
    int u0 = 0, v0 = 0; // unscaled: first rotated column and row shown
};

// The middle of a rotated axis of length n on a target of length t. A crop skips half
// the excess, rounded down, from the start of the standing picture's own lines or
// columns; backward says the rotated axis runs against them, so the rounding lands at
// its end.
void center_axis(int n, int t, bool backward, int* offset, int* count, int* start) {
    if (n <= t) {
        *offset = (t - n) / 2, *count = n, *start = 0;
        return;
    }
    const int excess = n - t, skip = excess / 2;
    *offset = 0, *count = t, *start = backward ? excess - skip : skip;
}

// pw x ph is the rotated picture; rotation is the caller's, applied to the picture as it
// stands (its orientation applied), which is the picture these rules know. false when
// nothing is drawn.
bool place(int rotation, int mode, int pw, int ph, int tw0, int th0, Placement* p) {
    if (pw == tw0 && ph == th0) {
        p->tw = pw, p->th = ph;
        return true;
    }
    switch (mode) {
    case SIZE_FIT: {
        // Single-precision ratios as the frame has always compared them; the product of a
        // size and a ratio is exact, then cut towards zero.
        const float picture_ratio = static_cast<float>(pw) / static_cast<float>(ph);
        const float target_ratio = static_cast<float>(tw0) / static_cast<float>(th0);
        const bool across = rotation == 90 || rotation == 270;
        if (picture_ratio > target_ratio || (picture_ratio == target_ratio && across)) {
            const float k = static_cast<float>(tw0) / static_cast<float>(pw);
            p->tw = tw0;
            p->th = static_cast<int>(static_cast<double>(ph) * static_cast<double>(k));
        } else {
            const float k = static_cast<float>(th0) / static_cast<float>(ph);
            p->th = th0;
            p->tw = static_cast<int>(static_cast<double>(pw) * static_cast<double>(k));
        }
        p->tw = std::min(p->tw, tw0);
        p->th = std::min(p->th, th0);
        p->ox = (tw0 - p->tw) / 2;
        p->oy = (th0 - p->th) / 2;
        p->scaled = true;
        return p->tw > 0 && p->th > 0;
    }
    case SIZE_STRETCH:
        p->tw = tw0, p->th = th0, p->scaled = true;
        return true;
    case SIZE_CENTER:
        center_axis(pw, tw0, rotation == 90 || rotation == 180, &p->ox, &p->tw, &p->u0);
        center_axis(ph, th0, rotation == 180 || rotation == 270, &p->oy, &p->th, &p->v0);
        return true;
    default:
        return false;
    }
}

// Byte offsets into the_picture.pixels: of rotated-picture column u and row v. A decoded
// pixel's offset is the sum of the two, whatever the rotation. The picture is mirrored
// (left to right, before it is turned) by counting its columns from the other side.
uint32_t column_offset(int rotation, bool mirrored, uint32_t pw0, uint32_t ph0, uint32_t u) {
    switch (rotation) {
    case 90:
        return 3 * pw0 * (ph0 - 1 - u);
    case 180:
        return 3 * (mirrored ? u : pw0 - 1 - u);
    case 270:
        return 3 * pw0 * u;
    default:
        return 3 * (mirrored ? pw0 - 1 - u : u);
    }
}

uint32_t row_offset(int rotation, bool mirrored, uint32_t pw0, uint32_t ph0, uint32_t v) {
    switch (rotation) {
    case 90:
        return 3 * (mirrored ? pw0 - 1 - v : v);
    case 180:
        return 3 * pw0 * (ph0 - 1 - v);
    case 270:
        return 3 * (mirrored ? v : pw0 - 1 - v);
    default:
        return 3 * pw0 * v;
    }
}

// EXIF orientation by value: how the stored picture is mirrored (left to right, first)
// and then turned clockwise to stand as taken.
struct Standing {
    bool mirrored;
    int turn;
};
constexpr Standing STANDINGS[] = {
    // mirrored  turn      value: what the stored picture is
    {false, 0},   // 0    no tag
    {false, 0},   // 1    as taken
    {true, 0},    // 2    mirrored
    {false, 180}, // 3    upside down
    {true, 180},  // 4    flipped top to bottom
    {true, 270},  // 5    transposed
    {false, 90},  // 6    turned a quarter counter-clockwise (a phone held upright)
    {true, 90},   // 7    transversed
    {false, 270}, // 8    turned a quarter clockwise
};

uint32_t column_table[TABLE_MAX];
uint32_t row_table[TABLE_MAX];

struct Rgb32 {
    using Pixel = uint32_t;
    static Pixel of(const uint8_t* p) {
        return static_cast<Pixel>(p[0]) << 16 | static_cast<Pixel>(p[1]) << 8 | p[2];
    }
};

struct Rgb565 {
    using Pixel = uint16_t;
    static Pixel of(const uint8_t* p) {
        return static_cast<Pixel>((p[0] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[2] >> 3);
    }
};

// Clears every line of the back buffer outside the picture, as the one pass that draws it.
template <typename Pixel>
void clear_around(Screen* s, const Placement& p) {
    auto* back = static_cast<Pixel*>(s->back_buf);
    const size_t line = static_cast<size_t>(s->line_pixels);
    for (int y = 0; y < s->height; ++y) {
        Pixel* out = back + y * line;
        if (y < p.oy || y >= p.oy + p.th) {
            std::memset(out, 0, line * sizeof(Pixel));
            continue;
        }
        std::memset(out, 0, static_cast<size_t>(p.ox) * sizeof(Pixel));
        std::memset(out + p.ox + p.tw, 0, (line - p.ox - p.tw) * sizeof(Pixel));
    }
}

// Upright and upside down: each target line walks along one source line.
template <typename Format>
void draw_along(Screen* s, const Placement& p) {
    using Pixel = typename Format::Pixel;
    const size_t line = static_cast<size_t>(s->line_pixels);
    Pixel* first = static_cast<Pixel*>(s->back_buf) + p.oy * line + p.ox;
    const Pixel* previous = nullptr; // the last line converted, and the source line it showed
    uint32_t previous_row = 0;
    for (int j = 0; j < p.th; ++j) {
        Pixel* dst = first + j * line;
        if (previous && row_table[j] == previous_row) {
            // Enlarging repeats a source line: the line is the one above.
            std::memcpy(dst, previous, static_cast<size_t>(p.tw) * sizeof(Pixel));
            continue;
        }
        const uint8_t* src = the_picture.pixels + row_table[j];
        for (int i = 0; i < p.tw; ++i) dst[i] = Format::of(src + column_table[i]);
        previous = dst;
        previous_row = row_table[j];
    }
}

// Turned a quarter: a target line runs down a source column, touching a new source line
// for every pixel, with lines 6 KiB apart that crowd into a few cache sets. In bands of
// target lines, each source line is read once per band, a few pixels at a time; eight
// lines, because the band's target lines lie a power of two apart and share cache sets
// themselves.
template <typename Format>
void draw_across(Screen* s, const Placement& p) {
    using Pixel = typename Format::Pixel;
    constexpr int BAND = 8;
    const size_t line = static_cast<size_t>(s->line_pixels);
    Pixel* first = static_cast<Pixel*>(s->back_buf) + p.oy * line + p.ox;
    for (int j0 = 0; j0 < p.th; j0 += BAND) {
        const int rows = std::min(BAND, p.th - j0);
        Pixel* dst = first + j0 * line;
        const uint32_t* offsets = row_table + j0;
        for (int i = 0; i < p.tw; ++i) {
            const uint8_t* src = the_picture.pixels + column_table[i];
            for (int j = 0; j < rows; ++j) dst[j * line + i] = Format::of(src + offsets[j]);
        }
    }
}

template <typename Format>
void draw(Screen* s, const Placement& p, bool turned) {
    clear_around<typename Format::Pixel>(s, p);
    if (p.tw == 0 || p.th == 0) return;
    if (turned)
        draw_across<Format>(s, p);
    else
        draw_along<Format>(s, p);
}

} // namespace

void picture_render(Screen* s, int rotation, int size_mode, int target_width, int target_height) {
    const int tw0 = std::clamp(target_width, 0, std::min(s->width, TABLE_MAX));
    const int th0 = std::clamp(target_height, 0, std::min(s->height, TABLE_MAX));
    const uint32_t pw0 = the_picture.pic_width, ph0 = the_picture.pic_height;
    const bool valid = rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
    const Standing stand = the_picture.orientation < std::size(STANDINGS)
                               ? STANDINGS[the_picture.orientation]
                               : STANDINGS[1];
    // The picture is stood up first, then turned as asked.
    const int turn = valid ? (stand.turn + rotation) % 360 : rotation;
    const bool mirrored = stand.mirrored;
    const bool turned = turn == 90 || turn == 270;
    Placement p;
    bool drawn = pw0 > 0 && ph0 > 0 && tw0 > 0 && th0 > 0 && valid &&
                 place(rotation, size_mode, static_cast<int>(turned ? ph0 : pw0),
                       static_cast<int>(turned ? pw0 : ph0), tw0, th0, &p);
    if (!drawn) p = Placement{}; // only the clearing remains
    const uint64_t pw = turned ? ph0 : pw0, ph = turned ? pw0 : ph0;
    for (int x = 0; x < p.tw; ++x) {
        const uint64_t u = p.scaled ? x * pw / p.tw : static_cast<uint64_t>(p.u0 + x);
        column_table[x] = column_offset(turn, mirrored, pw0, ph0, static_cast<uint32_t>(u));
    }
    for (int y = 0; y < p.th; ++y) {
        const uint64_t v = p.scaled ? y * ph / p.th : static_cast<uint64_t>(p.v0 + y);
        row_table[y] = row_offset(turn, mirrored, pw0, ph0, static_cast<uint32_t>(v));
    }
    if (s->depth == 16)
        draw<Rgb565>(s, p, turned);
    else
        draw<Rgb32>(s, p, turned);
}

} // namespace display
