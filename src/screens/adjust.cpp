// The picture adjustment screen: the frame's keys work the display controller's own
// on-screen menu. The controller closes that menu by itself after 30 seconds without a
// press; this screen stays until pause.
#include "screens/adjust.h"

#include "display/font.h"
#include "input/controller.h"
#include "input/keys.h"
#include "widgets/box.h"

namespace screens {

using namespace input;

namespace {

// key          button pressed
struct KeyButton {
    char key;
    void (*press)();
};
constexpr KeyButton BUTTONS[] = {
    {KEY_UP, controller_menu},       {KEY_RIGHT, controller_right}, {KEY_LEFT, controller_left},
    {KEY_SELECT, controller_select}, {KEY_DOWN, controller_aux},
};

constexpr const char* HELP = "Use }\x7f and O to navigate settings.\n"
                             "^ functions as MENU button. Press ~ to exit.\n"
                             "Adjustment screen will disappear after 30\n"
                             "seconds' inactivity.\n";

} // namespace

void picture_adjust(display::Screen* s) {
    widgets::box_open(s, "Adjust Picture and Sound", 64, 64, s->width - 128, 15 * s->font_height);
    display::text_print(s, HELP);
    controller_menu();
    init_line_set(1);
    for (int key; (key = key_wait()) != KEY_PAUSE;)
        for (const KeyButton& b : BUTTONS)
            if (b.key == key) b.press();
    init_line_set(0);
}

} // namespace screens
