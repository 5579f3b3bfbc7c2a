// The main thread's side: the settings followed, the drop file taken in, the state watched
// and handed on when it changed, the waiting commands carried out.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "albums/albums.h"
#include "display/caption.h"
#include "display/picture.h"
#include "display/screen.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "mqtt/client.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/resolve.h"
#include "platform/watch.h"
#include "settings/mqtt_secret.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "text/buffer.h"
#include "text/names.h"
#include "web/handler.h"

namespace mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto LOOK_EVERY = 100ms;    // the state compared at most this often
constexpr auto DROP_EVERY = 1s;       // the drop file looked for
constexpr auto SHOWS_EVERY = 30s;     // the slideshows offered, listed again
constexpr auto SCREEN_AFTER = 1500ms; // a new picture's transition is over by then
constexpr int SHOW_DEPTH = 2;

struct Side {
    bool loaded = false;
    char password[PASSWORD_SIZE] = "";
    uint32_t password_changes = 0;
    bool ca_tls = false;
    char ca_seen[512] = "";
    uint32_t ca_copies = 0;
    char version[64] = "";
    Clock::time_point looked{};
    Clock::time_point drop_looked{};
    Clock::time_point drop_seen{};
    bool drop_pending = false;
    Clock::time_point shows_at{};
    bool shows_listed = false;
    State handed;
    bool handed_any = false;
    std::vector<std::string> shows;
    std::shared_ptr<const std::string> screen;
    Clock::time_point changed_at{};
    bool screen_due = false;
};
Side g_side;

void password_load() {
    g_side.password_changes = settings::mqtt_secret_changes();
    if (settings::mqtt_secret_get(g_side.password, sizeof g_side.password) != 0)
        g_side.password[0] = 0;
}

// MQTTCA names a PEM file of the share: read beneath the data directory (no link), and
// handed to the library as a root-only copy, so that nothing it opens is the share's.
void ca_copy() {
    const char* ca = settings::settings.mqtt_ca;
    if (!settings::settings.mqtt_tls || !ca[0]) return;
    // Any name the setting holds, relative to the data directory too.
    char path[sizeof "/orvela/" + sizeof settings::settings.mqtt_ca];
    if (text::buf_copy(path, ca) != 0) return;
    if (path[0] != '/' && text::buf_format(path, sizeof path, "/orvela/%s", ca) != 0) return;
    platform::FileStat st;
    platform::Fd fd(platform::resolve_open_file(path, platform::BENEATH_DATA, &st));
    if (!fd.ok() || st.size <= 0 || st.size > static_cast<int64_t>(CA_MAX)) {
        platform::file_unlink(CA_COPY_PATH);
        return;
    }
    std::string pem(static_cast<size_t>(st.size), '\0');
    const long n = platform::fd_read_full(fd.get(), pem.data(), pem.size());
    if (n <= 0) return;
    platform::file_write_atomic(CA_COPY_PATH, pem.data(), static_cast<size_t>(n), 0600);
}

bool script_name(std::string_view name) {
    return web::media_type_of_name(name) == frame::MEDIA_SCRIPT;
}

void list_shows(int dirfd, const char* dir, int depth, std::vector<std::string>* out) {
    platform::DirReader r;
    if (r.open(dirfd) != 0) return;
    platform::DirEntry e;
    while (out->size() < static_cast<size_t>(SHOWS_MAX) && r.next(&e) == 1) {
        if (e.name[0] == '.') continue;
        char path[512];
        if (text::buf_format(path, sizeof path, "%s/%s", dir, e.name) != 0) continue;
        if (e.is_dir && !e.is_link && depth > 0) {
            platform::Fd sub(platform::dir_open_at(dirfd, e.name));
            if (sub.ok()) list_shows(sub.get(), path, depth - 1, out);
        } else if (e.is_reg && script_name(e.name) && payload_text_ok(path)) {
            out->push_back(path);
        }
    }
}

// Whether the list changed. Listed again every SHOWS_EVERY, and at once when asked (another
// show plays, which must be among them).
bool shows_refresh(Clock::time_point now, bool now_asked) {
    if (g_side.shows_listed && !now_asked && now - g_side.shows_at < SHOWS_EVERY) return false;
    g_side.shows_at = now;
    g_side.shows_listed = true;
    std::vector<std::string> found;
    platform::Fd fd(platform::resolve_open_dir(platform::FRAME_DATA_DIR, platform::BENEATH_DATA));
    if (fd.ok()) list_shows(fd.get(), platform::FRAME_DATA_DIR, SHOW_DEPTH, &found);
    std::sort(found.begin(), found.end());
    // The show playing is always among them, so that the choice shows it.
    const std::string now_show = settings::settings.default_item.name;
    if (std::find(found.begin(), found.end(), now_show) == found.end() &&
        payload_text_ok(now_show) && found.size() < static_cast<size_t>(SHOWS_MAX))
        found.insert(found.begin(), now_show);
    if (found == g_side.shows) return false;
    g_side.shows = std::move(found);
    return true;
}

// The CA copy follows MQTTTLS and MQTTCA as they change; each new copy makes a new session.
void ca_follow() {
    const settings::Settings& set = settings::settings;
    if (g_side.ca_tls == (set.mqtt_tls != 0) && std::strcmp(g_side.ca_seen, set.mqtt_ca) == 0)
        return;
    g_side.ca_tls = set.mqtt_tls != 0;
    text::buf_copy(g_side.ca_seen, set.mqtt_ca);
    ca_copy();
    ++g_side.ca_copies;
}

void state_now(State* s) {
    const settings::Settings& set = settings::settings;
    text::buf_copy(s->slideshow, set.default_item.name);
    text::buf_copy(s->item, slideshow::current_item.name);
    s->position = frame::shared_state->play_position;
    s->count = frame::shared_state->play_count;
    s->paused = slideshow::paused != 0;
    s->display_on = display::the_screen.display_on != 0;
    s->volume = set.volume;
    s->pause_s = set.default_item.pause;
    s->caption[0] = 0;
    const int32_t c = set.caption;
    if (c > settings::CAPTION_OFF && c <= settings::CAPTION_BOTH && s->item[0]) {
        std::string_view dir;
        text::path_split(s->item, &dir);
        std::string_view parent;
        std::string_view folder =
            dir == "/orvela" ? std::string_view() : text::path_split(dir, &parent);
        if (folder.find("://") != std::string_view::npos) folder = {};
        display::caption_text(c, display::the_picture.taken, folder, s->caption, sizeof s->caption);
    }
    // The album looked at last (or being looked at): its name and the result in words.
    static albums::AlbumStatus all[albums::ALBUMS_MAX];
    const int n = albums::albums_status(all, albums::ALBUMS_MAX);
    // Looks run one at a time: the one under way, else the one that ended last.
    const albums::AlbumStatus* last = nullptr;
    for (int i = 0; i < n; ++i) {
        if (all[i].looking) {
            last = &all[i];
            break;
        }
        if (all[i].last_look && (!last || all[i].last_look > last->last_look)) last = &all[i];
    }
    s->album[0] = 0;
    if (last)
        text::buf_format(s->album, sizeof s->album, "%s: %s", last->name,
                         last->looking ? "looking" : last->words);
}

bool state_same(const State& a, const State& b) {
    return std::strcmp(a.slideshow, b.slideshow) == 0 && std::strcmp(a.item, b.item) == 0 &&
           std::strcmp(a.caption, b.caption) == 0 && a.position == b.position &&
           a.count == b.count && a.paused == b.paused && a.display_on == b.display_on &&
           a.volume == b.volume && a.pause_s == b.pause_s && std::strcmp(a.album, b.album) == 0;
}

// The drop file: looked for every second, read once it has stood for the writer to finish
// (two seconds), used once whatever it held.
void drop_follow(Clock::time_point now) {
    if (now - g_side.drop_looked < DROP_EVERY) return;
    g_side.drop_looked = now;
    platform::Fd fd(platform::drop_file_open(DROP_PATH));
    if (!fd.ok()) {
        g_side.drop_pending = false;
        return;
    }
    if (!g_side.drop_pending) {
        g_side.drop_pending = true;
        g_side.drop_seen = now;
        return;
    }
    if (now - g_side.drop_seen < std::chrono::milliseconds(mqtt_timing().drop_settle_ms)) return;
    g_side.drop_pending = false;
    static char lines[DROP_MAX];
    const int rc = settings::settings_read_lines_fd(fd.get(), lines, sizeof lines);
    platform::resolve_unlink_same(fd.get(), DROP_PATH, platform::BENEATH_DATA);
    if (rc != 0) return;
    bool save = false;
    for (const char* l = lines; *l; l += std::strlen(l) + 1) {
        if (settings::key_matches(l, "MQTTPASSWORD")) {
            mqtt_password_set(settings::value_text(l));
        } else if (settings::settings_apply_mqtt_key(l)) {
            save = true;
        }
    }
    explicit_bzero(lines, sizeof lines);
    if (save) settings::settings_save();
    g_side.ca_seen[0] = 0; // a CA file named anew is copied anew
    g_side.ca_tls = !settings::settings.mqtt_tls;
}

int32_t carry_out(const Command& c, int32_t (*apply_line)(std::string_view)) {
    char line[PAYLOAD_MAX + 32];
    switch (c.kind) {
    case CMD_NEXT:
        input::key_push(input::KEY_RIGHT); // as the right button would
        return 0;
    case CMD_PREVIOUS:
        input::key_push(input::KEY_LEFT);
        return 0;
    case CMD_PAUSE: {
        const bool paused = slideshow::paused != 0;
        const bool want = c.number < 0 ? !paused : c.number != 0;
        // The pause button's own key, so the show says "Paused" as for a press.
        if (want != paused) input::key_push(input::KEY_PAUSE);
        return 0;
    }
    case CMD_DISPLAY:
        text::buf_format(line, sizeof line, "BACKLIGHT=%d", c.number ? 1 : 0);
        break;
    case CMD_VOLUME:
        text::buf_format(line, sizeof line, "VOLUME=%d", c.number);
        break;
    case CMD_PAUSETIME:
        text::buf_format(line, sizeof line, "PAUSETIME=%d", c.number);
        break;
    case CMD_SLIDESHOW:
        if (text::buf_format(line, sizeof line, "SLIDESHOW=%s", c.text) != 0) return 0;
        break;
    case CMD_LOOK_NOW:
        albums::albums_look_now(c.text); // an album this frame lacks is no fault of the sender
        return 0;
    case CMD_RELOAD:
        // As when the file changed behind the program's back.
        frame::shared_state->settings_changed = 1;
        frame::shared_state->restart_requested = 1;
        return -1;
    default:
        return 0;
    }
    return apply_line(line) != 0 ? -1 : 0;
}

} // namespace

void side_reset_for_tests() {
    char version[sizeof g_side.version];
    text::buf_copy(version, g_side.version);
    g_side = Side{};
    text::buf_copy(g_side.version, version);
}

void mqtt_version(const char* version) {
    // The boot's line, without its line ends.
    std::string_view v = version ? version : "";
    v = v.substr(0, v.find_first_of("\r\n"));
    text::buf_copy(g_side.version, v);
}

int mqtt_password_set(std::string_view word) {
    return settings::mqtt_secret_set(word);
}

int32_t mqtt_main_poll(int32_t (*apply_line)(std::string_view line)) {
    const auto now = Clock::now();
    if (g_side.handed_any && now - g_side.looked < LOOK_EVERY) return 0;
    g_side.looked = now;
    // The drop file first, so that everything it sets reaches the client at once, in one new
    // session (its password taken later gave a session under the old one in between).
    drop_follow(now);
    if (!g_side.loaded) {
        g_side.loaded = true;
        password_load();
    } else if (g_side.password_changes != settings::mqtt_secret_changes()) {
        password_load(); // set from the web pages or the drop file
    }
    ca_follow();
    Config c;
    config_from_settings(&c, g_side.password, g_side.version);
    c.ca_copies = g_side.ca_copies;
    const bool on = c.host[0] != 0 && c.name[0] != 0;
    client_follow(c, on);
    if (!on) return 0;

    int32_t restart = 0;
    Command cmd;
    if (apply_line)
        while (client_take(&cmd) == 0)
            if (carry_out(cmd, apply_line) != 0) restart = -1;

    State s;
    state_now(&s);
    const bool changed = !g_side.handed_any || !state_same(s, g_side.handed);
    const bool other_show = std::strcmp(s.slideshow, g_side.handed.slideshow) != 0;
    bool hand = shows_refresh(now, other_show) || changed;
    if (changed) {
        g_side.changed_at = now;
        g_side.screen_due = true;
    }
    // The screen's picture once the change has settled, and only for a broker that
    // listens: taking it costs the main thread a few milliseconds.
    if (g_side.screen_due && now - g_side.changed_at >= SCREEN_AFTER && mqtt_connected()) {
        g_side.screen_due = false;
        std::shared_ptr<const std::string> png;
        if (web::screen_png(&png) == 0 && png && png->size() <= IMAGE_MAX) {
            g_side.screen = png;
            hand = true;
        }
    }
    if (hand) {
        g_side.handed = s;
        g_side.handed_any = true;
        Outgoing o;
        o.state = s;
        o.shows = g_side.shows;
        o.screen = g_side.screen;
        client_hand_on(std::move(o));
    }
    return restart;
}

} // namespace mqtt
