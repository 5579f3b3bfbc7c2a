#include "slideshow/display_item.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "display/caption.h"
#include "display/picture.h"
#include "display/transition.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/resolve.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "slideshow/players.h"
#include "slideshow/remote.h"
#include "text/buffer.h"
#include "text/names.h"

namespace slideshow {

namespace {

int g_depth = 0; // nested shows running

// A key the player acts on at once (next, previous, menu, pause) also ends the decode of
// a picture that takes long; the others wait for the picture. The key stays queued.
bool player_key_waiting() {
    const int key = input::key_get();
    if (key == 0) return false;
    input::key_push(static_cast<char>(key));
    return key == input::KEY_SELECT || key == input::KEY_LEFT || key == input::KEY_RIGHT ||
           key == input::KEY_PAUSE;
}

// What the CAPTION setting asks to show: CAPTION_PART_ bits, 0 for none.
int caption_parts() {
    const int32_t c = settings::settings.caption;
    return c > settings::CAPTION_OFF && c <= settings::CAPTION_ALL ? c : 0;
}

// The name of the folder a picture lies in: of its URL for a remote one (the cache's name
// says nothing), of its path otherwise; "" at the top of the data directory.
std::string_view folder_of(std::string_view path, const SlideItem& record) {
    std::string_view where = is_url(record.name) ? std::string_view(record.name) : path;
    std::string_view dir;
    text::path_split(where, &dir);
    if (dir == "/orvela") return {};
    std::string_view parent;
    const std::string_view folder = text::path_split(dir, &parent);
    return folder.find("://") == std::string_view::npos ? folder : std::string_view();
}

// The caption band, drawn into the back buffer with the picture.
void caption_add(display::Screen* s, std::string_view path, const SlideItem& record) {
    char line[512];
    display::caption_text(caption_parts(), display::the_picture.taken, folder_of(path, record),
                          display::the_picture.description, line, sizeof line);
    display::caption_draw(s, line, settings::settings.caption_place == settings::CAPTION_TOP);
}

// A picture the frame could not show is named in the play log with the reason, in the
// form of a refusal; one stopped for a key is not.
void log_unshown(const SlideItem& record) {
    const char* why = display::picture_failure();
    if (!why || !settings::settings.loglevel) return;
    char name[NAME_SIZE + 96];
    char line[NAME_SIZE + 160];
    if (text::buf_format(name, sizeof name, "refused:%s (cannot be shown: %s)", record.name, why) ==
            0 &&
        play_log_line(name, 0, time(nullptr), line, sizeof line) == 0)
        play_log_append(line);
}

display::DecodeOptions picture_options(const SlideItem& record) {
    display::DecodeOptions options;
    options.stop = player_key_waiting;
    // The item's own turn stands for the EXIF one; a default turn adds to it.
    options.orientation = record.rotate_own ? 0 : settings::settings.autorotate;
    options.taken = (caption_parts() & display::CAPTION_PART_DATE) != 0;
    options.description = (caption_parts() & display::CAPTION_PART_TEXT) != 0;
    options.target_width = display::the_screen.width;
    options.target_height = display::the_screen.height;
    options.size_mode = record.scale;
    return options;
}

// the_picture, turned and placed by record's options and the frame's tilt, with its
// caption, into the back buffer.
void picture_draw(display::Screen* s, std::string_view path, const SlideItem& record) {
    int angle = record.rotate;
    // A turned frame stands on its side: the picture turns 90 degrees less.
    if (!frame::shared_state->upright) {
        angle -= 90;
        if (angle < 0) angle += 360;
    }
    display::picture_render(s, angle, record.scale, s->width, s->height);
    if (caption_parts()) caption_add(s, path, record);
}

// Everything besides the file that decides how a picture is drawn: two draws of one file
// with equal DrawnAs give the same pixels.
struct DrawnAs {
    int32_t rotate, scale, rotate_own;
    int32_t upright, autorotate, caption, caption_top;
    bool url; // the caption names a remote picture's folder from its URL
    int32_t width, height;
    uint32_t depth;
    bool operator==(const DrawnAs&) const = default;
};

DrawnAs drawn_as(const SlideItem& record) {
    const display::Screen& s = display::the_screen;
    return {record.rotate,
            record.scale,
            record.rotate_own,
            frame::shared_state->upright ? 1 : 0,
            settings::settings.autorotate,
            caption_parts(),
            settings::settings.caption_place == settings::CAPTION_TOP,
            is_url(record.name),
            s.width,
            s.height,
            s.depth};
}

// The next picture, drawn ahead into a buffer of its own (see picture_prefetch).
struct Prefetched {
    bool ready = false;
    char path[ITEM_PATH_SIZE] = "";
    platform::FileStat file;
    DrawnAs as{};
    void* pixels = nullptr;
    size_t size = 0;
};
Prefetched g_next;

bool same_file(const platform::FileStat& a, const platform::FileStat& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_ns == b.mtime_ns;
}

size_t screen_bytes() {
    const display::Screen& s = display::the_screen;
    return static_cast<size_t>(s.width) * s.height * static_cast<size_t>(s.bytes_per_pixel);
}

bool prefetched_for(std::string_view path, const SlideItem& record, const platform::FileStat& st) {
    return g_next.ready && path == g_next.path && same_file(st, g_next.file) &&
           drawn_as(record) == g_next.as && g_next.size == screen_bytes();
}

// Only a decoder arena beyond the board's says the machine can spare a second screen.
bool prefetch_room() {
    return static_cast<size_t>(display::jpeg_arena.limit - display::jpeg_arena.base) >
           display::ARENA_SIZE;
}

int picture_show(std::string_view path, const SlideItem& record) {
    display::Screen* s = &display::the_screen;
    // Opened through the resolver: a picture named in a script is the share's, so never
    // a link or a file outside it.
    platform::FileStat st;
    const int fd = platform::resolve_open_file(path, platform::BENEATH_ANY, &st);
    if (fd >= 0 && prefetched_for(path, record, st)) {
        platform::Fd done(fd);
        memcpy(s->back_buf, g_next.pixels, g_next.size);
        return 0;
    }
    const bool opened = fd >= 0;
    if (display::picture_decode_fd(fd, picture_options(record)) != 0) {
        // A missing file is only the item's own line, as it always was.
        if (opened) log_unshown(record);
        // Stopped for a key: the notice on screen goes, as a new picture would take it,
        // so the player's next notice stands alone over the last picture.
        if (player_key_waiting()) display::screen_flip(s);
        return -1;
    }
    picture_draw(s, path, record);
    return 0;
}

void watch(PlayerEvent e) {
    if (player_watch) player_watch(e);
}

int nested_show(std::string_view path, const char* base) {
    // A script that lists itself, directly or through others, would nest for ever.
    if (g_depth >= NESTED_DEPTH_MAX) return -1;
    const int32_t id = script_parse(path, base);
    if (id == -1) return -1;
    ++g_depth;
    const int32_t result = slideshow_play(static_cast<uint32_t>(id), 0);
    --g_depth;
    const int32_t status = play_status(result);
    // Select belongs to the outer show too: it must stop there, at its own position.
    if (status == PLAY_MENU) input::key_push(input::KEY_SELECT);
    return status == PLAY_NOTHING || status == PLAY_BADSCRIPT ? -1 : 0;
}

} // namespace

int nested_depth() {
    return g_depth;
}

int picture_prefetch(std::string_view path, const SlideItem& record) {
    if (is_url(record.name) || !prefetch_room()) return -1;
    platform::FileStat st;
    platform::Fd fd(platform::resolve_open_file(path, platform::BENEATH_ANY, &st));
    if (!fd.ok()) return -1;
    if (prefetched_for(path, record, st)) return 0;
    const size_t size = screen_bytes();
    if (g_next.size != size) {
        free(g_next.pixels);
        g_next = Prefetched{};
        g_next.pixels = calloc(1, size);
        if (!g_next.pixels) return -1;
        g_next.size = size;
    }
    watch(PLAYER_PREFETCH);
    // The buffer keeps what it holds until the new picture is whole.
    if (display::picture_decode_fd(fd.release(), picture_options(record)) != 0) return -1;
    g_next.ready = false;
    display::Screen* s = &display::the_screen;
    void* back = s->back_buf;
    s->back_buf = g_next.pixels;
    picture_draw(s, path, record);
    s->back_buf = back;
    g_next.file = st;
    g_next.as = drawn_as(record);
    g_next.ready = text::buf_copy(g_next.path, path) == 0;
    if (g_next.ready) watch(PLAYER_PREFETCHED);
    return g_next.ready ? 0 : -1;
}

int media_play(int32_t type, std::string_view path, const SlideItem* item, const char* base) {
    const SlideItem record = item ? *item : settings::settings_play_defaults();
    // Every other type goes to a program, which would take a leading "-" for an option.
    const bool for_program = type != MEDIA_JPEG && type != MEDIA_SCRIPT;
    if (for_program && !path.empty() && path[0] == '-') return -1;
    switch (type) {
    case MEDIA_JPEG:
        return picture_show(path, record);
    case MEDIA_MPEG_VIDEO:
        movie_play(path, record);
        return 0;
    case MEDIA_MPEG_AUDIO:
    case MEDIA_MPEG_PLAYLIST:
        music_item(type, path, record);
        return 0;
    case MEDIA_WAVE_AUDIO:
        wave_play(path);
        return 0;
    case MEDIA_FLASH:
        flash_play(path, record);
        return 0;
    case MEDIA_SCRIPT:
        return nested_show(path, base);
    case MEDIA_HTML:
        page_play(path, record);
        return 0;
    default:
        return -1; // MEDIA_DEFAULT, MEDIA_PDF (the file browser shows those), unknown
    }
}

} // namespace slideshow
