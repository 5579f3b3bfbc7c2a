/*
 * Checks the two status lines drawn over a picture: the slideshow's name with its pause mark, and
 * the current image's name. The tests set the global player and settings state, let
 * slideshow::overlay_status() build the status from it, pass that to widgets::status_overlay and
 * read the cyan text back from the screen.
 */
#include "widgets/overlay.h"

#include <gtest/gtest.h>

#include <string>

#include "display/draw.h"
#include "settings/settings.h"
#include "slideshow/player.h"
#include "support/widget_kit.h"
#include "text/buffer.h"
#include "text/names.h"
#include "widgets/box.h"

namespace {

using namespace display;
using widgetkit::WidgetScreen;

// The names and the pause flag are globals that outlive a test, so TearDown resets them for
// whatever runs next.
class StatusOverlay : public ::testing::Test {
  protected:
    void TearDown() override { show("", "", 0); }
    // Draws nothing; it has to run before overlay_status() for the new values to appear.
    static void show(const char* slideshow, const char* item, int paused) {
        text::buf_copy(settings::settings.default_item.name, slideshow);
        text::buf_copy(slideshow::current_item.name, item);
        slideshow::paused = paused;
    }
};

TEST_F(StatusOverlay, TwoCyanLinesInTheTopLeftCorner) {
    struct Case {
        const char* slideshow;
        const char* item;
        int paused;
        const char* line1;
        const char* line2;
    };
    const Case cases[] = {
        {"/orvela/script.txt", "pictures/beach.jpg", 0, "Slideshow:/script.txt",
         "Image:pictures/beach.jpg"},
        {"/orvela/script.txt", "pictures/beach.jpg", 1, "Slideshow:/script.txt(~ Paused)",
         "Image:pictures/beach.jpg"},
        {"/mnt/removable/show.scr", "/orvela/a b.jpg", 0, "Slideshow:/mnt/removable/show.scr",
         "Image:/a b.jpg"},
        {"", "", 0, "Slideshow:", "Image:"}, // nothing played yet
    };
    for (unsigned depth : {16u, 32u}) {
        WidgetScreen ws(1024, 768, depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << c.line1);
            // Repainting wipes the previous case's text, whose longer lines would otherwise stay
            // readable behind shorter ones.
            fill_rect(ws.screen(), 0, 0, 1024, 768, 0x808080); // the picture
            show(c.slideshow, c.item, c.paused);
            widgets::status_overlay(slideshow::overlay_status());
            EXPECT_EQ(ws.text_at(32, 32, COLOUR_CYAN), c.line1);
            EXPECT_EQ(ws.text_at(32, 64, COLOUR_CYAN), c.line2);
            EXPECT_TRUE(ws.all(0, 100, 1024, 668, 0x808080)); // drawn over the picture
        }
    }
}

TEST_F(StatusOverlay, UsesTheWholeScreenAndWrapsAtItsRightEdge) {
    WidgetScreen ws(640, 480, 32);
    // A long name keeps 50 characters of its display form: more than 640 pixels.
    const char* name = "holidays/2003/summer/italy/the-coast-near-amalfi-at-dusk.jpg";
    show("/orvela/script.txt", name, 0);
    // Must come before the overlay: text at (32, 32), outside this box, proves that the overlay
    // does not keep to the box's text window.
    widgets::box_open(ws.screen(), "Menu", 200, 200, 300, 200); // narrows the text window
    widgets::status_overlay(slideshow::overlay_status());
    EXPECT_EQ(ws.text_at(32, 32, COLOUR_CYAN), "Slideshow:/script.txt");
    const std::string first = ws.text_at(32, 64, COLOUR_CYAN);
    const std::string rest = ws.text_at(0, 96, COLOUR_CYAN);
    // Without this check a line that never wrapped would pass the next one too. The rest is read
    // at x 0, as a wrapped line restarts at the screen's edge and not at 32.
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(first + rest, std::string("Image:") + text::display_path(name));
}

} // namespace
