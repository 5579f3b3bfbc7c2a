#include "support/widget_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/font.h"
#include "display/memory_screen.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/video.h"

namespace widgetkit {

namespace {

using namespace std::chrono_literals;
using frame::shared_state;

constexpr auto IDLE_TIMEOUT = 20s;

// One glyph as text_print draws it: per column, the rows it sets as a bit mask.
struct Glyph {
    char code;
    int width;
    // Bit r stands for row r, so a column set in rows 3 and 4 is 0x18; 32 rows fill the mask.
    uint32_t columns[32];
};

// Every glyph of a font, rendered once by text_print into a scratch screen.
std::vector<Glyph> render_glyphs(display::FontSize size) {
    std::vector<Glyph> out;
    for (int c = 0x20; c < 0xA0; ++c) {
        MemoryScreen scratch(64, 32, 32);
        display::font_select(&scratch.s, size);
        scratch.s.shadow_on = 0;
        const char text[2] = {static_cast<char>(c), 0};
        display::text_print(&scratch.s, text);
        const int w = scratch.s.cursor_x;
        if (w == 0) continue; // the font ignores it
        Glyph g{static_cast<char>(c), w, {}};
        for (int k = 0; k < w; ++k)
            for (int r = 0; r < scratch.s.font_height; ++r)
                if (scratch.pixel(k, r) == 0xFFFFFF) g.columns[k] |= 1u << r;
        out.push_back(g);
    }
    return out;
}

const std::vector<Glyph>& glyphs(display::FontSize size) {
    static const std::vector<Glyph> large = render_glyphs(display::FONT_LARGE);
    static const std::vector<Glyph> small = render_glyphs(display::FONT_SMALL);
    return size == display::FONT_SMALL ? small : large;
}

} // namespace

WidgetScreen::WidgetScreen(int width, int height, unsigned depth) {
    const std::string req = "memory:" + std::to_string(width) + "x" + std::to_string(height) + "x" +
                            std::to_string(depth);
    setenv("ORVELA_VIDEO", req.c_str(), 1);
    display::the_screen = display::Screen{};
    const char* why = nullptr;
    // EXPECT and not ASSERT, because a constructor cannot hold the return that ASSERT makes.
    EXPECT_EQ(display::screen_open(&display::the_screen, &why), 0) << (why ? why : "");
    unsetenv("ORVELA_VIDEO");
    input::key_flush();
    shared_state->restart_requested = 0;
    shared_state->disc_present = 0;
}

WidgetScreen::~WidgetScreen() {
    if (thread_.joinable()) {
        leave();
        // The thread has to end before the buffer it may draw into is freed, and a std::thread
        // destroyed while joinable ends the program.
        thread_.join();
    }
    input::key_flush();
    shared_state->restart_requested = 0;
    shared_state->disc_present = 0;
    free(display::the_screen.back_buf);
    display::the_screen = display::Screen{};
    platform::video_close();
}

void WidgetScreen::run(std::function<void()> fn) {
    if (thread_.joinable()) join();
    done_ = false;
    keys_fed_ = 0;
    // Read before the thread starts. Taken later, the base could already include the new
    // function's first wait, and wait_idle() would look for one more that does not come.
    waits_at_start_ = input::key_waits();
    thread_ = std::thread([this, fn = std::move(fn)] {
        fn();
        done_ = true;
    });
    wait_idle();
}

void WidgetScreen::press(std::string_view keys) {
    for (char k : keys) {
        // The stack hands out the newest key first: one key at a time keeps the order.
        while (input::key_count() > 0 && !done_) std::this_thread::sleep_for(1ms);
        if (done_) {
            ADD_FAILURE() << "the screen ended before key '" << k << "'";
            return;
        }
        input::key_push(k);
        ++keys_fed_;
    }
    wait_idle();
}

void WidgetScreen::wait_idle() {
    // Every key fed ends one wait; the wait after the last one means all have been drawn.
    const auto deadline = std::chrono::steady_clock::now() + IDLE_TIMEOUT;
    // After press("xx") on a fresh run, keys_fed_ is 2 and the third wait is awaited: the first
    // came before any key, the other two after each x.
    while (!done_ && input::key_waits() - waits_at_start_ < keys_fed_ + 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the screen neither waits for a key nor ends";
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

void WidgetScreen::join() {
    const auto deadline = std::chrono::steady_clock::now() + IDLE_TIMEOUT;
    while (!done_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!done_) {
        ADD_FAILURE() << "the screen did not end; leaving it with pause";
        leave();
    }
    thread_.join();
}

void WidgetScreen::leave() {
    while (!done_) {
        // One press may not be enough to end the function, so another follows whenever the last
        // was taken; pushing only onto an empty stack keeps them from piling up.
        if (input::key_count() == 0) input::key_push(input::KEY_PAUSE);
        std::this_thread::sleep_for(10ms);
    }
}

uint32_t WidgetScreen::pixel(int x, int y) const {
    const display::Screen* s = screen();
    // Outside the screen the answer is 0xFFFFFFFF, which no 16-bit pixel can equal, so count()
    // does not take such places for a colour there.
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return ~0u;
    const size_t i = static_cast<size_t>(y) * s->line_pixels + x;
    if (s->depth == 16) return static_cast<const uint16_t*>(s->video_mem)[i];
    return static_cast<const uint32_t*>(s->video_mem)[i];
}

int WidgetScreen::count(int x, int y, int w, int h, uint32_t colour) const {
    const uint32_t want = raw(colour);
    int n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) n += pixel(i, j) == want;
    return n;
}

std::string WidgetScreen::text_at(int x, int y, uint32_t colour, int width) const {
    // Whichever font reads the longer text: the 32-pixel one, or the small one of the
    // boxes that do not fit a small screen otherwise.
    std::string large = text_in(x, y, colour, width, display::FONT_LARGE);
    std::string small = text_in(x, y, colour, width, display::FONT_SMALL);
    return small.size() > large.size() ? small : large;
}

std::string WidgetScreen::text_in(int x, int y, uint32_t colour, int width,
                                  display::FontSize size) const {
    const display::Screen* s = screen();
    const uint32_t want = raw(colour);
    const int rows = size == display::FONT_SMALL ? display::SMALL_FONT_HEIGHT : 32;
    // Per screen column from x on, the font's rows from y in colour as a bit mask.
    int end = width > 0 ? std::min(x + width, s->width) : s->width;
    std::vector<uint32_t> cols(x < end ? end - x : 0);
    for (size_t k = 0; k < cols.size(); ++k)
        for (int r = 0; r < rows; ++r)
            if (pixel(x + static_cast<int>(k), y + r) == want) cols[k] |= 1u << r;

    std::string out;
    size_t at = 0;
    for (;;) {
        const Glyph* best = nullptr;
        for (const Glyph& g : glyphs(size)) {
            if (at + g.width > cols.size()) continue;
            bool same = true;
            for (int k = 0; k < g.width && same; ++k) same = cols[at + k] == g.columns[k];
            // A narrow glyph can look like the left part of a wide one: the widest wins.
            if (same && (!best || g.width > best->width)) best = &g;
        }
        if (!best) break;
        out += best->code;
        at += best->width;
        bool rest_blank = true;
        for (size_t k = at; k < cols.size() && rest_blank; ++k) rest_blank = cols[k] == 0;
        if (rest_blank) break;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

} // namespace widgetkit
