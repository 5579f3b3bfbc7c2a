// The widget kit reads back what text_print drew; the widget tests rely on it.
#include "support/widget_kit.h"

#include <gtest/gtest.h>

#include "display/draw.h"
#include "display/font.h"
#include "input/keys.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace display;
using widgetkit::WidgetScreen;

TEST(WidgetKit, ReadsBackPrintedTextExactly) {
    const char* texts[] = {
        "The quick brown fox jumps over the lazy dog.",
        "0123456789 /-=?. {|}~\x7f\x80\x81",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ !\"#$%&'()*+,:;<=>@[\\]^_`",
        "ill lit Ill 1l1 ij",
    };
    for (unsigned depth : {16u, 32u}) {
        WidgetScreen ws(1024, 768, depth);
        Screen* s = ws.screen();
        for (const char* t : texts) {
            SCOPED_TRACE(t);
            fill_rect(s, 0, 0, 1024, 768, COLOUR_WINDOW);
            s->cursor_x = 7;
            s->cursor_y = 101;
            s->text_colour = COLOUR_DIM;
            text_print(s, t);
            EXPECT_EQ(ws.text_at(7, 101, COLOUR_DIM), t);
            EXPECT_EQ(ws.text_at(7, 101, COLOUR_WHITE), "");
            EXPECT_NE(ws.text_at(8, 101, COLOUR_DIM), t); // one pixel off reads nothing right
        }
    }
}

} // namespace

namespace {

std::atomic<bool> give_up_now{false};
bool give_up() {
    return give_up_now.load();
}

// The menus' wait: a key as key_wait gives it, or 0 once give_up() is true; every wait
// started counts in key_waits, which the kit's idle test rests on.
TEST(KeyWaitOr, ReturnsAKeyOrGivesUp) {
    input::key_flush();
    give_up_now = false;
    const unsigned before = input::key_waits();
    input::key_push(input::KEY_SELECT);
    EXPECT_EQ(input::key_wait_or(give_up), input::KEY_SELECT);
    EXPECT_EQ(input::key_waits(), before + 1);

    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        give_up_now = true;
    });
    EXPECT_EQ(input::key_wait_or(give_up), 0);
    later.join();
    input::key_push(input::KEY_PAUSE);
    EXPECT_EQ(input::key_wait_or(give_up), 0); // tested before the key is taken
    EXPECT_EQ(input::key_count(), 1);
    EXPECT_EQ(input::key_wait(), input::KEY_PAUSE);
    EXPECT_EQ(input::key_waits(), before + 4);
    give_up_now = false;
}

} // namespace
