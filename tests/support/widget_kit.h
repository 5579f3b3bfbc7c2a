// The widget test kit: a screen of the memory video backend opened as the program's
// the_screen, a screen function run on a helper thread, keys fed to it one at a time, and
// what it drew read back as pixels or as the text printed at a position.
//
//     widgetkit::WidgetScreen ws(1024, 768, 32);
//     int choice = -2;
//     ws.run([&] { choice = widgets::menu_run(ws.screen(), "Title", items, nullptr, 0); });
//     ws.press("xx");                                   // returns once the menu waits again
//     EXPECT_EQ(ws.text_at(65, 220, COLOUR_WHITE), "Third");
//     ws.press("s");
//     ws.join();
//
// "Waits again" is told by key_waits(): each key the screen takes ends one key wait, and
// the next wait starts only after the screen has drawn what the key changed. Screens
// tested with the kit must take their keys with key_wait (or key_wait_or). press("abc")
// pushes each key as soon as the one before was taken, while the screen may still be
// drawing; a screen that flushes the key stack between keys needs one press per key.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "display/font.h"
#include "display/screen.h"

namespace widgetkit {

class WidgetScreen {
  public:
    // Opens ORVELA_VIDEO=memory:WxHxD as the_screen; clears the key stack and the disc and
    // restart flags.
    WidgetScreen(int width, int height, unsigned depth);
    // A screen still running is left with KEY_PAUSE presses; the_screen is closed.
    ~WidgetScreen();
    WidgetScreen(const WidgetScreen&) = delete;
    WidgetScreen& operator=(const WidgetScreen&) = delete;

    display::Screen* screen() const { return &display::the_screen; }

    // Runs fn on the helper thread; returns once it waits for its first key or has ended.
    void run(std::function<void()> fn);
    // Feeds keys one at a time, each once the last was taken; returns once the screen waits
    // for the next key or has ended. A test failure when it does neither within seconds.
    void press(std::string_view keys);
    // Waits for the screen function to end; a test failure (and KEY_PAUSE presses) when it
    // does not end by itself.
    void join();
    bool finished() const { return done_.load(); }

    // ---- what the screen shows ----
    uint32_t pixel(int x, int y) const; // raw: RGB565 at depth 16, 0x00RRGGBB otherwise
    uint32_t raw(uint32_t colour) const { return display::pixel_of(screen(), colour); }
    bool is(int x, int y, uint32_t colour) const { return pixel(x, y) == raw(colour); }
    // Pixels of the w x h rectangle at (x, y) that have colour.
    int count(int x, int y, int w, int h, uint32_t colour) const;
    bool all(int x, int y, int w, int h, uint32_t colour) const {
        return count(x, y, w, h, colour) == w * h;
    }
    // The text printed in colour whose first glyph's top-left corner is (x, y): glyphs are
    // matched exactly (every pixel of the cell in colour where the glyph is set and only
    // there) from left to right until none matches; trailing spaces are dropped. With a
    // width, only glyphs that end within width pixels of x are read: a gap between two
    // texts reads as spaces, so texts laid out side by side need one.
    // Text in either font: the 32-pixel one or the small one (display/font.h).
    std::string text_at(int x, int y, uint32_t colour, int width = 0) const;

  private:
    std::string text_in(int x, int y, uint32_t colour, int width, display::FontSize size) const;
    void wait_idle();
    void leave(); // KEY_PAUSE until the screen function has ended
    std::thread thread_;
    std::atomic<bool> done_{false};
    unsigned waits_at_start_ = 0;
    unsigned keys_fed_ = 0;
};

} // namespace widgetkit
