#include "slideshow/script.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "slideshow/remote.h"
#include "text/buffer.h"
#include "text/names.h"
#include "text/strlist.h"

namespace slideshow {

namespace {

constexpr std::string_view DEFAULT_BASE = "/orvela/";
constexpr size_t IO_CHUNK = 64 * 1024;
constexpr size_t WRITE_ITEMS = 32; // items gathered before one write
// The most a local script is read: every item at full length. Anything larger (a sparse
// giant, a file of NULs that never ends a line) is no script and is refused unread.
constexpr int64_t SCRIPT_READ_MAX = int64_t{SCRIPT_MAX_ITEMS} * (SCRIPT_LINE_MAX + 2);

int g_fetch_timeout_ms = 2 * 60 * 1000;

// ---- little-endian fields ----

void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Copies a text field and leaves the rest of it zero.
void put_text(unsigned char* p, size_t field, const char* s) {
    size_t n = strnlen(s, field - 1);
    memcpy(p, s, n);
    memset(p + n, 0, field - n);
}

void get_text(const unsigned char* p, size_t field, char* out) {
    memcpy(out, p, field);
    out[field - 1] = '\0';
}

// ---- option values ----

// Decimal as far as the digits go, after blanks and a sign; no digits give 0.
// Saturates at the ends of the 32-bit range.
int32_t read_decimal(std::string_view v) {
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > INT32_MAX) {
            n = int64_t{INT32_MAX} + 1;
            break;
        }
    }
    if (neg) return static_cast<int32_t>(-n);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

int32_t snap_rotation(int32_t deg) {
    if (deg >= 360) return 0;
    if (deg >= 270) return 270;
    if (deg >= 180) return 180;
    if (deg >= 90) return 90;
    return 0;
}

// Flag keywords and the field each sets to 1.
struct FlagOption {
    const char* keyword;
    uint8_t SlideItem::*field;
};
constexpr FlagOption FLAG_OPTIONS[] = {
    {"nocache", &SlideItem::nocache},         {"nosound", &SlideItem::nosound},
    {"killsound", &SlideItem::killsound},     {"shuffledmusic", &SlideItem::shuffledmusic},
    {"nointerrupt", &SlideItem::nointerrupt}, {"zoom", &SlideItem::zoom},
    {"stream", &SlideItem::stream},           {"browse", &SlideItem::browse},
};

// Extensions in the order they are tested; each compared with the whole extension. Every
// picture format is MEDIA_JPEG: the decoder tells them apart by their content.
struct ExtensionType {
    std::string_view extension;
    MediaType type;
};
constexpr ExtensionType EXTENSION_TYPES[] = {
    {".jpe", MEDIA_JPEG},       {".jpg", MEDIA_JPEG},          {".jpeg", MEDIA_JPEG},
    {".mpg", MEDIA_MPEG_VIDEO}, {".m1v", MEDIA_MPEG_VIDEO},    {".mpeg", MEDIA_MPEG_VIDEO},
    {".mpe", MEDIA_MPEG_VIDEO}, {".avi", MEDIA_MPEG_VIDEO},    {".mp4", MEDIA_MPEG_VIDEO},
    {".mp3", MEDIA_MPEG_AUDIO}, {".lst", MEDIA_MPEG_PLAYLIST}, {".wav", MEDIA_WAVE_AUDIO},
    {".scr", MEDIA_SCRIPT},     {".txt", MEDIA_SCRIPT},        {".swf", MEDIA_FLASH},
    {".pdf", MEDIA_PDF},        {".htm", MEDIA_HTML},          {".html", MEDIA_HTML},
    {".shtml", MEDIA_HTML},     {".ph", MEDIA_HTML},           {".php", MEDIA_HTML},
    {".asp", MEDIA_HTML},       {".png", MEDIA_JPEG},          {".webp", MEDIA_JPEG},
    {".heic", MEDIA_JPEG},      {".heif", MEDIA_JPEG},         {".avif", MEDIA_JPEG},
    {".mov", MEDIA_MPEG_VIDEO}, {".m4v", MEDIA_MPEG_VIDEO},    {".3gp", MEDIA_MPEG_VIDEO},
};

bool is_line_end(unsigned char c) {
    return c == '\r' || c == '\n' || c == 0x1A;
}

// ---- parsed-file writer ----

// Gathers encoded records and writes them in large pieces.
struct ParsedWriter {
    int fd = -1;
    std::unique_ptr<unsigned char[]> buf;
    size_t used = 0;
    bool failed = false;

    void add(const unsigned char* rec, size_t n) {
        if (used + n > WRITE_ITEMS * SLIDE_ITEM_SIZE) flush();
        memcpy(buf.get() + used, rec, n);
        used += n;
    }
    void flush() {
        if (used && platform::fd_write_all(fd, buf.get(), used) < 0) failed = true;
        used = 0;
    }
};

// Splits script bytes into lines and turns each item line into a record.
//
// Lines end at CR, LF or Ctrl-Z; a run of them is one line end. Leading bytes 1-32 are
// dropped as they arrive. A line keeps at most SCRIPT_LINE_MAX bytes after them: the rest
// up to its end is dropped, so a name never outgrows its field. A NUL byte ends a line's
// text the same way (the rest of that line is ignored), as it would in any C string.
struct LineSplitter {
    ParsedWriter* out = nullptr;
    int32_t count = 0;
    bool overflow = false; // more than SCRIPT_MAX_ITEMS items
    char line[SCRIPT_LINE_MAX + 1];
    size_t len = 0;
    bool started = false; // past the leading blanks
    bool closed = false;  // NUL or length limit reached: ignore the rest of the line
    bool in_end_run = false;
    bool any = false;

    void feed(const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = p[i];
            if (is_line_end(c)) {
                if (!in_end_run) emit();
                in_end_run = true;
                continue;
            }
            in_end_run = false;
            if (closed) continue;
            if (c == 0) {
                closed = true;
            } else if (!started && c <= 32) {
                // leading blank or control character
            } else if (len == SCRIPT_LINE_MAX) {
                started = true;
                closed = true;
            } else {
                started = true;
                line[len++] = static_cast<char>(c);
            }
        }
        if (n) any = true;
    }
    void finish() {
        if (any && !in_end_run) emit();
    }
    void emit() {
        std::string_view l(line, len);
        len = 0;
        started = closed = false;
        if (!l.empty() && l[0] == '#') return;
        if (count >= SCRIPT_MAX_ITEMS) {
            overflow = true;
            return;
        }
        SlideItem item;
        item_from_line(l, &item);
        unsigned char rec[SLIDE_ITEM_SIZE];
        item_encode(item, rec);
        out->add(rec, sizeof rec);
        ++count;
    }
};

// Fetches a script URL into its download file; 0 or -1. A failed fetch leaves no file.
// The file is made by the program first, in /tmp whose sticky bit keeps others from
// replacing it, so wget only ever writes into it; its size is watched as it grows.
int fetch_script(const char* url, const char* download) {
    platform::Fd file(platform::file_create_fresh(download, 0600));
    if (!file.ok()) return -1;
    const char* argv[] = {"/usr/bin/wget", "-nH", "-O", download, url};
    platform::RunSpec req;
    req.program = "/usr/bin/wget";
    req.argv = argv;
    platform::Child child;
    if (platform::run_start(req, &child) != 0 ||
        fetch_watch(&child, file.get(), SCRIPT_MAX_BYTES, g_fetch_timeout_ms, true) != 0) {
        platform::file_unlink(download);
        return -1;
    }
    return 0;
}

} // namespace

// ---- ids and names ----

PathHash path_hash(std::string_view text) {
    uint32_t x = 0x55555555, y = 0xAAAAAAAA, z = 0xA5A55A5A, k = 0x5A5AA5A5, n = 0;
    for (char c : text) {
        uint32_t ch = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        x = ((ch ^ x) << 8) | (x >> 24);
        y = ch ^ y;
        y = (y << 27) | (y >> 5);
        z = (n + z) ^ ch;
        ++n;
        x ^= k;
        y ^= k;
        z ^= k;
        k ^= ch;
        k = (k << 24) | (k >> 8);
        k += n;
    }
    return {x, y, z};
}

uint32_t script_id(std::string_view path) {
    PathHash h = path_hash(path);
    return h.x ^ h.y ^ h.z;
}

void parsed_path(uint32_t id, char* out, size_t size) {
    text::buf_format(out, size, "/tmp/%08X.parsed", static_cast<unsigned>(id));
}

void download_path(uint32_t id, char* out, size_t size) {
    text::buf_format(out, size, "/tmp/%08X.download", static_cast<unsigned>(id));
}

// ---- options and types ----

bool item_option(std::string_view line, std::string_view keyword, std::string_view* value) {
    size_t pos = line.find(',');
    if (pos == std::string_view::npos) return false;
    ++pos;
    for (;;) {
        size_t next = line.find(',', pos);
        std::string_view token =
            line.substr(pos, next == std::string_view::npos ? next : next - pos);
        if (token == keyword) {
            if (value) *value = token;
            return true;
        }
        if (token.size() > keyword.size() && text::starts_with(token, keyword) &&
            token[keyword.size()] == '=') {
            if (value) *value = token.substr(keyword.size() + 1);
            return true;
        }
        if (next == std::string_view::npos) return false;
        pos = next + 1;
    }
}

MediaType media_type_of(std::string_view extension) {
    for (const ExtensionType& e : EXTENSION_TYPES)
        if (e.extension == extension) return e.type;
    if (!extension.empty() && extension.back() == '/') return MEDIA_HTML;
    return MEDIA_DEFAULT;
}

SlideItem item_not_set() {
    SlideItem item{};
    item.scale = item.transition = item.pause = item.rotate = item.blocksize = -1;
    item.type = MEDIA_DEFAULT;
    item.zoom = 0xFF;
    item.backlight = 1;
    return item;
}

void item_from_line(std::string_view line, SlideItem* item) {
    *item = item_not_set();
    if (line.size() > SCRIPT_LINE_MAX) line = line.substr(0, SCRIPT_LINE_MAX);
    char lower_buf[SCRIPT_LINE_MAX];
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        lower_buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view lower(lower_buf, line.size());

    std::string_view v;
    for (const FlagOption& f : FLAG_OPTIONS)
        if (item_option(lower, f.keyword, nullptr)) item->*f.field = 1;
    if (item_option(lower, "backlight", &v))
        item->backlight = static_cast<uint8_t>(read_decimal(v));
    if (item_option(lower, "blocksize", &v)) item->blocksize = read_decimal(v);
    if (item_option(lower, "pause", &v)) item->pause = read_decimal(v);
    if (item_option(lower, "scale", &v)) item->scale = text::word_index(v, SCALE_WORDS);
    if (item_option(lower, "transition", &v))
        item->transition = text::word_index(v, TRANSITION_WORDS);
    if (item_option(lower, "rotate", &v)) item->rotate = snap_rotation(read_decimal(v));

    size_t comma = line.find(',');
    text::buf_copy(item->name, line.substr(0, comma));
    item->type = media_type_of(text::path_extension(lower.substr(0, comma)));
    if (item_option(lower, "forcetype", &v)) {
        int forced = text::word_index(v, MEDIA_WORDS);
        if (forced > 0) item->type = forced; // "default" and unknown words keep the extension's
    }
}

// ---- parsing ----

void script_fetch_timeout(int ms) {
    g_fetch_timeout_ms = ms;
}

int32_t script_parse(std::string_view path, const char* base) {
    uint32_t id = script_id(path);

    Slideshow header;
    if (base) {
        // A base that does not fit would name another place: refuse it rather than cut.
        if (text::buf_copy(header.base, base) != 0) return -1;
        header.remote = 0xFF;
    } else {
        size_t slash = path.rfind('/');
        std::string_view dir =
            slash == std::string_view::npos ? DEFAULT_BASE : path.substr(0, slash + 1);
        if (text::buf_copy(header.base, dir) != 0) return -1;
    }

    const bool remote = text::is_url(path);
    char download[32];
    platform::Fd in;
    int64_t limit = SCRIPT_MAX_BYTES; // read no further than this
    if (remote) {
        if (!base) header.remote = 0xFF;
        char url[NAME_SIZE];
        if (text::buf_copy(url, path) != 0 || path.find('\0') != std::string_view::npos) return -1;
        download_path(id, download, sizeof download);
        if (fetch_script(url, download) != 0) return -1;
        in.reset(platform::file_open_own(download));
        platform::FileStat st;
        if (!in.ok() || platform::fd_stat(in.get(), &st) != 0 || st.size == 0) return -1;
        if (st.size < limit) limit = st.size;
    } else {
        // A script and everything it names come from the share: opened beneath the data
        // directory (or the medium), never through a link or out by "..". A name without
        // a directory lies in the data directory, as its base says.
        char local[NAME_SIZE + 16];
        if (path.empty() ||
            (path[0] == '/' ? text::buf_copy(local, path)
                            : text::buf_format(local, sizeof local, "%s%.*s", DEFAULT_BASE.data(),
                                               static_cast<int>(path.size()), path.data())) != 0)
            return -1;
        platform::FileStat st;
        in.reset(platform::resolve_open_file(local, platform::BENEATH_ANY, &st));
        if (!in.ok() || st.size > SCRIPT_READ_MAX) return -1;
        limit = st.size;
    }

    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[IO_CHUNK]);
    ParsedWriter writer;
    writer.buf.reset(new (std::nothrow) unsigned char[WRITE_ITEMS * SLIDE_ITEM_SIZE]);
    std::unique_ptr<LineSplitter> lines(new (std::nothrow) LineSplitter);
    if (!chunk || !writer.buf || !lines) return -1;
    lines->out = &writer;

    char parsed[32];
    parsed_path(id, parsed, sizeof parsed);
    // Written beside its name and renamed over it, so a link planted at the name in /tmp
    // is replaced, never written through.
    platform::Replacement out;
    if (platform::replace_begin(parsed, &out, 0644) != 0) {
        platform::file_unlink(parsed);
        return -1;
    }
    writer.fd = out.fd.get();

    unsigned char head[SLIDESHOW_SIZE];
    header.count = 0;
    slideshow_encode(header, head);
    writer.add(head, sizeof head);

    bool read_failed = false;
    for (int64_t left = limit; left > 0;) {
        const size_t want =
            left < static_cast<int64_t>(IO_CHUNK) ? static_cast<size_t>(left) : IO_CHUNK;
        long n = platform::fd_read(in.get(), chunk.get(), want);
        if (n < 0) read_failed = true;
        if (n <= 0) break;
        left -= n;
        lines->feed(chunk.get(), static_cast<size_t>(n));
        if (writer.failed) break;
    }
    lines->finish();
    writer.flush();

    header.count = lines->count;
    slideshow_encode(header, head);
    bool ok = !read_failed && !writer.failed && !lines->overflow &&
              platform::fd_seek(out.fd.get(), 0, 0) == 0 &&
              platform::fd_write_all(out.fd.get(), head, sizeof head) >= 0;
    // /tmp is memory and gone at a power cut anyway: no flush.
    if (!ok || platform::replace_commit(&out, false, false) != 0) {
        // A half-written file would play as a shorter show: leave none.
        platform::replace_abort(&out);
        platform::file_unlink(parsed);
        return -1;
    }
    return static_cast<int32_t>(id);
}

// ---- parsed files ----

void slideshow_encode(const Slideshow& s, unsigned char out[SLIDESHOW_SIZE]) {
    memset(out, 0, SLIDESHOW_SIZE);
    put32(out + 0, s.magic);
    put_text(out + 4, BASE_SIZE, s.base);
    out[2053] = s.remote;
    put32(out + 2056, static_cast<uint32_t>(s.count));
}

void slideshow_decode(const unsigned char in[SLIDESHOW_SIZE], Slideshow* s) {
    s->magic = get32(in + 0);
    get_text(in + 4, BASE_SIZE, s->base);
    s->remote = in[2053];
    s->count = static_cast<int32_t>(get32(in + 2056));
}

void item_encode(const SlideItem& item, unsigned char out[SLIDE_ITEM_SIZE]) {
    put_text(out + 0, NAME_SIZE, item.name);
    put32(out + 2052, static_cast<uint32_t>(item.scale));
    put32(out + 2056, static_cast<uint32_t>(item.type));
    put32(out + 2060, static_cast<uint32_t>(item.transition));
    put32(out + 2064, static_cast<uint32_t>(item.pause));
    put32(out + 2068, static_cast<uint32_t>(item.rotate));
    put32(out + 2072, static_cast<uint32_t>(item.blocksize));
    out[2076] = item.nosound;
    out[2077] = item.killsound;
    out[2078] = item.shuffledmusic;
    out[2079] = item.nointerrupt;
    out[2080] = item.nocache;
    out[2081] = item.zoom;
    out[2082] = item.stream;
    out[2083] = item.browse;
    out[2084] = item.backlight;
    out[2085] = out[2086] = out[2087] = 0;
}

void item_decode(const unsigned char in[SLIDE_ITEM_SIZE], SlideItem* item) {
    get_text(in + 0, NAME_SIZE, item->name);
    item->scale = static_cast<int32_t>(get32(in + 2052));
    item->type = static_cast<int32_t>(get32(in + 2056));
    item->transition = static_cast<int32_t>(get32(in + 2060));
    item->pause = static_cast<int32_t>(get32(in + 2064));
    item->rotate = static_cast<int32_t>(get32(in + 2068));
    item->blocksize = static_cast<int32_t>(get32(in + 2072));
    item->nosound = in[2076];
    item->killsound = in[2077];
    item->shuffledmusic = in[2078];
    item->nointerrupt = in[2079];
    item->nocache = in[2080];
    item->zoom = in[2081];
    item->stream = in[2082];
    item->browse = in[2083];
    item->backlight = in[2084];
    item->rotate_own = 0; // the player's to know
}

int parsed_open(uint32_t id) {
    char parsed[32];
    parsed_path(id, parsed, sizeof parsed);
    return platform::file_open_own(parsed);
}

int parsed_read_header(int fd, Slideshow* s) {
    unsigned char head[SLIDESHOW_SIZE];
    if (platform::fd_seek(fd, 0, 0) != 0 ||
        platform::fd_read_full(fd, head, sizeof head) != static_cast<long>(sizeof head))
        return -1;
    slideshow_decode(head, s);
    return 0;
}

int parsed_read_item(int fd, int32_t n, SlideItem* item) {
    if (n < 0) return -1;
    long offset = static_cast<long>(SLIDESHOW_SIZE + static_cast<size_t>(n) * SLIDE_ITEM_SIZE);
    unsigned char rec[SLIDE_ITEM_SIZE];
    if (platform::fd_seek(fd, offset, 0) != offset ||
        platform::fd_read_full(fd, rec, sizeof rec) != static_cast<long>(sizeof rec))
        return -1;
    item_decode(rec, item);
    return 0;
}

} // namespace slideshow
