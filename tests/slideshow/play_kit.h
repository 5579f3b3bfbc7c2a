// Shared by the player, item display and remote tests: a temporary frame root with a
// memory screen as the_screen, small solid-colour JPEGs written into it, scripts parsed
// from text, the player's events turned into a test's own callback, and a tiny HTTP
// server on 127.0.0.1 for the real wget.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "display/fixtures/jpeg_make.h"
#include "display/picture.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "settings/settings.h"
#include "slideshow/display_item.h"
#include "slideshow/player.h"
#include "slideshow/script.h"
#include "support/temp_root.h"
#include "support/tiny_http.h"
#include "support/widget_kit.h"
#include "text/buffer.h"

namespace playkit {

using Clock = std::chrono::steady_clock;

// Solid colours that stay far apart after a JPEG round trip.
constexpr uint32_t RED = 0xE01010, GREEN = 0x10C010, BLUE = 0x1010E0, YELLOW = 0xE0E010,
                   MAGENTA = 0xC010C0, GREY = 0x808080, ORANGE = 0xF08000;

// A w x h JPEG of one colour.
inline std::string solid_jpeg(uint32_t colour, unsigned w = 32, unsigned h = 24) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = static_cast<uint8_t>(colour >> 16);
        px[i + 1] = static_cast<uint8_t>(colour >> 8);
        px[i + 2] = static_cast<uint8_t>(colour);
    }
    return jpegmake::encode_jpeg(w, h, JCS_RGB, 3, px);
}

// A w x h JPEG whose left half is `left` and right half `right`.
inline std::string halves_jpeg(uint32_t left, uint32_t right, unsigned w = 64, unsigned h = 32) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const uint32_t c = x < w / 2 ? left : right;
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    return jpegmake::encode_jpeg(w, h, JCS_RGB, 3, px, 95, false, true);
}

// The colour of `palette` nearest to a raw 32-bit pixel, or 0 when none is close.
inline uint32_t nearest(uint32_t raw, std::initializer_list<uint32_t> palette) {
    for (uint32_t c : palette) {
        int d = 0;
        for (int sh : {16, 8, 0}) d += std::abs(int((raw >> sh) & 0xFF) - int((c >> sh) & 0xFF));
        if (d < 48) return c;
    }
    return 0;
}

constexpr int SCREEN_W = 640, SCREEN_H = 480;

// A frame root with a 640 x 480 x 32 memory screen, the defaults in force, no WAV
// comments, the frame upright and nothing paused; player events go to on_event.
class PlayerRoot : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ASSERT_EQ(platform::file_mkdirs("/orvela/cache"), 0);
        screen_ = std::make_unique<widgetkit::WidgetScreen>(SCREEN_W, SCREEN_H, 32);
        display::arena_init();
        settings::settings_defaults();
        settings::settings.playwaves = 0;
        text::buf_copy(settings::settings.default_item.name, "/orvela/show.txt");
        frame::shared_state->upright = 1;
        slideshow::paused = 0;
        slideshow::current_item = slideshow::SlideItem{};
        slideshow::player_watch = &PlayerRoot::forward;
        slideshow::on_volume_key = nullptr;
        current_ = this;
    }
    void TearDown() override {
        slideshow::player_watch = nullptr;
        slideshow::on_volume_key = nullptr;
        current_ = nullptr;
        slideshow::paused = 0;
        input::key_flush();
        frame::shared_state->disc_present = 0;
        frame::shared_state->restart_requested = 0;
        settings::settings_defaults();
        screen_.reset();
        TempRoot::TearDown();
    }

    widgetkit::WidgetScreen& ws() { return *screen_; }
    display::Screen* screen() { return ws().screen(); }

    void picture(const std::string& frame, uint32_t colour) { write(frame, solid_jpeg(colour)); }
    // Writes a script and parses it; its id (the test fails when it does not parse).
    uint32_t script(const std::string& frame, const std::string& text) {
        write(frame, text);
        const int32_t id = slideshow::script_parse(frame);
        EXPECT_NE(id, -1) << frame;
        return static_cast<uint32_t>(id);
    }
    // The whole screen is one colour, that of its lower middle.
    bool uniform() {
        return ws().all(0, 0, SCREEN_W, SCREEN_H, ws().pixel(SCREEN_W / 2, SCREEN_H * 3 / 4));
    }
    // The picture colour at the lower middle of the screen (0 when none of the test colours).
    uint32_t shown() {
        return nearest(ws().pixel(SCREEN_W / 2, SCREEN_H * 3 / 4),
                       {RED, GREEN, BLUE, YELLOW, MAGENTA, GREY, ORANGE});
    }

    std::function<void(slideshow::PlayerEvent)> on_event;

  private:
    static void forward(slideshow::PlayerEvent e) {
        if (current_ && current_->on_event) current_->on_event(e);
    }
    static inline PlayerRoot* current_ = nullptr;
    std::unique_ptr<widgetkit::WidgetScreen> screen_;
};

using testhttp::TinyHttp;

// The frame image's wget: the host's real one, its --output-document frame path mapped
// under the root ("-", standard output, stays). Empty when this machine has no wget.
inline std::string real_wget_wrapper() {
    if (access("/usr/bin/wget", X_OK) != 0) return "";
    return "#!/bin/sh\n"
           "out=${2#--output-document=}; [ \"$out\" = - ] || out=$ORVELA_ROOT$out\n"
           "exec /usr/bin/wget -q --tries=1 \"$1\" \"--output-document=$out\" \"$3\" \"$4\"\n";
}

} // namespace playkit
