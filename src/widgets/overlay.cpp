/*
 * Writes a two-line caption over whatever the_screen shows, from the status passed in.
 */
#include "widgets/overlay.h"

#include "display/draw.h"
#include "display/font.h"
#include "text/names.h"

namespace widgets {

using namespace display;

void status_overlay(const OverlayStatus& status) {
    Screen* s = &the_screen;
    text_reset(s);
    s->cursor_x = 32;
    s->cursor_y = 32;
    s->text_colour = COLOUR_CYAN;
    text_print(s, "Slideshow:");
    text_print(s, text::display_path(status.slideshow));
    if (status.paused) text_print(s, "(~ Paused)");
    text_print(s, "\n");
    // The line break puts the cursor at the window's left edge, so the indent is set again.
    s->cursor_x = 32;
    text_print(s, "Image:");
    text_print(s, text::display_path(status.item));
}

} // namespace widgets
