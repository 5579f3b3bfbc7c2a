// The main thread's side of the web: the mailbox of requests it carries out, the status
// the pages show, the pairing code on the frame's own screen, and the server following
// the WEBADMIN setting.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "display/draw.h"
#include "display/font.h"
#include "display/screen.h"
#include "frame/resume.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/account.h"
#include "platform/files.h"
#include "platform/mixer.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "platform/video.h"
#include "screens/volume.h"
#include "settings/mqtt_secret.h"
#include "settings/settings.h"
#include "slideshow/directory_show.h"
#include "slideshow/player.h"
#include "text/buffer.h"
#include "web/handler.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- the mailbox ----

enum JobState { JOB_POSTED, JOB_TAKEN, JOB_DONE };

struct Mailbox {
    std::mutex lock;
    std::condition_variable changed;
    MainJob* job = nullptr; // the one waiting or being carried out
    JobState state = JOB_DONE;
    bool closed = false;
};
Mailbox g_box;

std::mutex g_status_lock;
Status g_status;
Clock::time_point g_status_at{};

void mixer_set(int32_t level) {
    platform::Mixer m;
    if (platform::mixer_open(&m) != 0) return;
    platform::mixer_write_volume(&m, screens::volume_value(level));
    platform::mixer_close(&m);
}

// Makes path the current slideshow as the command file's SLIDESHOW does: saved, every
// show forgotten by the resume table, the running one stopped. When it cannot be saved,
// nothing changes: -1.
int choose(const char* path) {
    settings::Settings& s = settings::settings;
    char was[sizeof s.default_item.name];
    text::buf_copy(was, s.default_item.name);
    if (text::buf_copy(s.default_item.name, path) != 0 || settings::settings_save() != 0) {
        text::buf_copy(s.default_item.name, was);
        return -1;
    }
    slideshow::paused = 0;
    frame::resume_clear_ids();
    frame::shared_state->restart_requested = 1;
    return 0;
}

int carry_out(MainJob* j) {
    settings::Settings& s = settings::settings;
    switch (j->kind) {
    case JOB_SETTINGS: {
        // Saved and in force, or refused and nothing changed: the record is put back
        // whole when the file cannot be written.
        const settings::Settings before = s;
        if (j->pause != UNCHANGED) s.default_item.pause = j->pause;
        if (j->transition != UNCHANGED) s.default_item.transition = j->transition;
        if (j->size_mode != UNCHANGED) s.default_item.scale = j->size_mode;
        if (j->rotate != UNCHANGED) s.default_item.rotate = j->rotate;
        if (j->shuffle != UNCHANGED) s.shuffle = static_cast<uint8_t>(j->shuffle);
        if (j->webadmin != UNCHANGED) s.webadmin = static_cast<uint8_t>(j->webadmin);
        if (j->volume != UNCHANGED) s.volume = j->volume;
        if (settings::settings_save() != 0) {
            s = before;
            return -1;
        }
        if (j->volume != UNCHANGED) mixer_set(j->volume);
        return 0;
    }
    case JOB_MQTT: {
        // The broker's keys saved whole or not at all; the password apart, root's alone.
        const settings::Settings before = s;
        std::string_view lines = j->mqtt_lines;
        while (!lines.empty()) {
            const size_t nl = lines.find('\n');
            settings::settings_apply_mqtt_key(lines.substr(0, nl));
            if (nl == std::string_view::npos) break;
            lines.remove_prefix(nl + 1);
        }
        if (settings::settings_save() != 0) {
            s = before;
            return -1;
        }
        if (j->mqtt_password_given && settings::mqtt_secret_set(j->mqtt_password) != 0) return -1;
        return 0;
    }
    case JOB_PLAY:
        return choose(j->path);
    case JOB_FOLDER_SHOW: {
        // The browser's own name for a folder's show, beside its pictures.
        char script[512];
        if (text::buf_format(script, sizeof script, "%s/autoscript.txt", j->path) != 0 ||
            !platform::Fd(platform::resolve_open_dir(j->path, platform::BENEATH_DATA)).ok() ||
            slideshow::make_directory_slideshow(script, j->path) != 0)
            return -1;
        return choose(script);
    }
    }
    return -1;
}

bool run_waiting_job() {
    MainJob* j;
    {
        std::lock_guard lock(g_box.lock);
        if (!g_box.job || g_box.state != JOB_POSTED) return false;
        j = g_box.job;
        g_box.state = JOB_TAKEN;
    }
    const int rc = carry_out(j);
    std::lock_guard lock(g_box.lock);
    j->result = rc;
    g_box.state = JOB_DONE;
    g_box.changed.notify_all();
    return j->kind != JOB_SETTINGS && j->kind != JOB_MQTT && rc == 0;
}

void status_refresh() {
    const auto now = Clock::now();
    if (now - g_status_at < 200ms) return;
    g_status_at = now;
    const settings::Settings& s = settings::settings;
    std::lock_guard lock(g_status_lock);
    Status& t = g_status;
    text::buf_copy(t.slideshow, s.default_item.name);
    text::buf_copy(t.item, slideshow::current_item.name);
    t.position = frame::shared_state->play_position;
    t.count = frame::shared_state->play_count;
    t.paused = slideshow::paused != 0;
    t.pause = s.default_item.pause;
    t.transition = s.default_item.transition;
    t.size_mode = s.default_item.scale;
    t.rotate = s.default_item.rotate;
    t.volume = s.volume;
    t.shuffle = s.shuffle != 0;
    t.webadmin = s.webadmin != 0;
    text::buf_copy(t.share_name, s.smbname);
    text::buf_copy(t.mqtt_broker, s.mqtt_broker);
    t.mqtt_port = s.mqtt_port;
    t.mqtt_tls = s.mqtt_tls != 0;
    text::buf_copy(t.mqtt_ca, s.mqtt_ca);
    text::buf_copy(t.mqtt_user, s.mqtt_user);
    text::buf_copy(t.mqtt_name, s.mqtt_name);
    text::buf_copy(t.mqtt_groups, s.mqtt_groups);
    // Looked at again only when it was changed.
    static uint32_t secret_seen = ~0u;
    static bool secret_there = false;
    if (secret_seen != settings::mqtt_secret_changes()) {
        secret_seen = settings::mqtt_secret_changes();
        secret_there = platform::file_exists(settings::MQTT_SECRET_PATH);
    }
    t.mqtt_password = secret_there;
}

// ---- the pairing code on screen ----

// What lies under the code's box, and what the box looks like, so that the box can be
// taken away again (over a picture or a menu alike) and drawn anew when the screen
// changed under it.
struct CodeBox {
    bool drawn = false;
    char line[64] = "";
    display::Rect r{};
    std::vector<unsigned char> under, mine;
    Clock::time_point checked{};
};
CodeBox g_code;

constexpr const char* PROMPT = "Web code asked: press O to show it";

size_t row_bytes(const display::Screen* s) {
    return static_cast<size_t>(s->line_pixels) * s->bytes_per_pixel;
}

void rect_copy(display::Screen* s, const display::Rect& r, std::vector<unsigned char>* to) {
    const size_t bpp = static_cast<size_t>(s->bytes_per_pixel);
    const size_t w = static_cast<size_t>(r.w) * bpp;
    to->resize(w * r.h);
    auto* base = static_cast<unsigned char*>(s->video_mem);
    for (int y = 0; y < r.h; ++y)
        std::memcpy(to->data() + y * w, base + (r.y + y) * row_bytes(s) + r.x * bpp, w);
}

void rect_put(display::Screen* s, const display::Rect& r, const std::vector<unsigned char>& from) {
    const size_t bpp = static_cast<size_t>(s->bytes_per_pixel);
    const size_t w = static_cast<size_t>(r.w) * bpp;
    if (from.size() != w * r.h) return;
    auto* base = static_cast<unsigned char*>(s->video_mem);
    for (int y = 0; y < r.h; ++y)
        std::memcpy(base + (r.y + y) * row_bytes(s) + r.x * bpp, from.data() + y * w, w);
    platform::video_touch(r.y, r.h);
}

bool rect_same(display::Screen* s, const display::Rect& r, const std::vector<unsigned char>& as) {
    const size_t bpp = static_cast<size_t>(s->bytes_per_pixel);
    const size_t w = static_cast<size_t>(r.w) * bpp;
    if (as.size() != w * r.h) return false;
    const auto* base = static_cast<const unsigned char*>(s->video_mem);
    for (int y = 0; y < r.h; ++y)
        if (std::memcmp(base + (r.y + y) * row_bytes(s) + r.x * bpp, as.data() + y * w, w) != 0)
            return false;
    return true;
}

void code_draw(display::Screen* s, const char* line) {
    const int pad = s->font_height / 2;
    const int w = display::text_width(s, line) + 2 * pad;
    const int h = s->font_height + 2 * pad;
    g_code.r = display::rect_on_screen(s, (s->width - w) / 2, s->font_height, w, h);
    if (g_code.r.w == 0 || g_code.r.h == 0) return;
    rect_copy(s, g_code.r, &g_code.under);
    // The text state belongs to whatever screen is up; it gets it back whole.
    const display::Screen saved = *s;
    display::fill_rect(s, g_code.r.x, g_code.r.y, g_code.r.w, g_code.r.h, display::COLOUR_BOX);
    display::fill_rect(s, g_code.r.x + 2, g_code.r.y + 2, g_code.r.w - 4, g_code.r.h - 4,
                       display::COLOUR_WINDOW);
    s->clip_left = g_code.r.x + pad;
    s->clip_right = g_code.r.x + g_code.r.w - 1;
    s->clip_top = g_code.r.y + pad;
    s->clip_bottom = g_code.r.y + g_code.r.h - 1;
    s->cursor_x = s->clip_left;
    s->cursor_y = s->clip_top;
    s->text_colour = display::COLOUR_YELLOW;
    s->shadow_colour = display::COLOUR_BLACK;
    s->shadow_on = 1;
    display::text_print(s, line);
    *s = saved;
    rect_copy(s, g_code.r, &g_code.mine);
    text::buf_copy(g_code.line, line);
    g_code.drawn = true;
}

// While a code is asked for, the frame shows the prompt (a press of select proves that the
// one asking stands at the frame), then the code.
void code_follow() {
    display::Screen* s = &display::the_screen;
    if (!s->video_mem) return;
    char code[8];
    int left = 0;
    bool asked = false;
    pair_current(code, sizeof code, &left, &asked);
    char line[64] = "";
    if (code[0])
        text::buf_format(line, sizeof line, "Web code: %s", code);
    else if (asked)
        text::buf_copy(line, PROMPT);
    const auto now = Clock::now();
    if (!line[0]) {
        if (g_code.drawn) {
            // Taken away only where the box still stands; anything drawn over it stays.
            if (rect_same(s, g_code.r, g_code.mine)) rect_put(s, g_code.r, g_code.under);
            g_code = CodeBox{};
        }
        return;
    }
    if (g_code.drawn && std::strcmp(line, g_code.line) == 0) {
        if (now - g_code.checked < 200ms) return;
        g_code.checked = now;
        if (rect_same(s, g_code.r, g_code.mine)) return;
        // The screen changed under the box (a new picture, a menu): drawn anew over it.
    } else if (g_code.drawn && rect_same(s, g_code.r, g_code.mine)) {
        rect_put(s, g_code.r, g_code.under);
    }
    code_draw(s, line);
}

// ---- following the setting ----

// A port that cannot be had is tried again after 1 s, then twice as long each time up to a
// minute; the reason is said once, not at every try.
constexpr int RETRY_FIRST_S = 1, RETRY_MAX_S = 60;
int g_retry_s = 0; // 0: the last start did not fail
int64_t g_retry_at_ms = 0;
// The pages turned off: requests under way (the one that turned them off among them) are
// answered first, for this long at most. Stopping at once cut that answer on a busy frame,
// and the page then said the change had failed though it was made.
constexpr int64_t STOP_GRACE_MS = 2000;
int64_t g_stop_by_ms = 0; // 0: no stop waiting

} // namespace

int main_job_run(MainJob* job) {
    std::unique_lock lock(g_box.lock);
    const auto deadline = Clock::now() + std::chrono::milliseconds(MAIN_WAIT_MS);
    // One job at a time: a second request waits for the mailbox to be free.
    while (g_box.job && !g_box.closed)
        if (g_box.changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    if (g_box.closed || g_box.job) return job->result = -2;
    g_box.job = job;
    g_box.state = JOB_POSTED;
    job->result = -2;
    // A standing picture sleeps until a key comes: this wakes it to take the job.
    input::key_ask_look();
    while (g_box.state != JOB_DONE) {
        if (g_box.state == JOB_TAKEN) {
            // Being carried out: waited for, however long the main thread takes.
            g_box.changed.wait(lock);
        } else if (g_box.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                   g_box.state == JOB_POSTED) {
            break; // not taken in time: withdrawn
        }
    }
    g_box.job = nullptr;
    g_box.state = JOB_DONE;
    g_box.changed.notify_all();
    return job->result;
}

void main_jobs_close() {
    std::lock_guard lock(g_box.lock);
    g_box.closed = true;
    if (g_box.job && g_box.state == JOB_POSTED) {
        g_box.job->result = -2;
        g_box.state = JOB_DONE;
    }
    g_box.changed.notify_all();
}

void main_jobs_open() {
    std::lock_guard lock(g_box.lock);
    g_box.closed = false;
}

Status status_snapshot() {
    std::lock_guard lock(g_status_lock);
    return g_status;
}

void web_follow(bool on) {
    const bool running = web_port() != 0;
    if (on == running) {
        if (running) g_retry_s = 0;
        g_stop_by_ms = 0;
        return;
    }
    if (!on) {
        const int64_t now = web_clock_ms();
        if (!g_stop_by_ms) g_stop_by_ms = now + STOP_GRACE_MS;
        if (web_answering() && now < g_stop_by_ms) return;
        web_stop();
        g_stop_by_ms = 0;
        g_retry_s = 0;
        return;
    }
    const int64_t now = web_clock_ms();
    if (g_retry_s && now < g_retry_at_ms) return;
    const int port = web_port_configured();
    if (web_start(port) == 0) {
        g_retry_s = 0;
        return;
    }
    if (!g_retry_s) {
        const int err = platform::tcp_bind_error(false, port);
        char line[200];
        std::snprintf(line, sizeof line, "web: cannot listen on port %d: %s; trying again", port,
                      err ? std::strerror(err) : "the server could not start");
        platform::report_plain(line);
    }
    g_retry_s = g_retry_s ? std::min(2 * g_retry_s, RETRY_MAX_S) : RETRY_FIRST_S;
    g_retry_at_ms = now + 1000LL * g_retry_s;
}

bool web_button_taken(char key) {
    return pair_button(key);
}

int32_t web_main_poll() {
    web_follow(settings::settings.webadmin != 0);
    const bool restart = run_waiting_job();
    status_refresh();
    code_follow();
    return restart ? -1 : 0;
}

} // namespace web
