#include "slideshow/display_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/caption.h"
#include "display/draw.h"
#include "display/fixtures/jpeg_make.h"
#include "display/fixtures/picture_make.h"
#include "display/screen.h"
#include "display/transition.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "play_kit.h"
#include "settings/settings.h"
#include "slideshow/player.h"

namespace {

using namespace playkit;
using namespace slideshow;
using frame::shared_state;

// Reads the back buffer directly, since media_play() leaves a picture there for the player to
// bring to the screen.
class MediaPlay : public PlayerRoot {
  protected:
    // Where the left half of the halves picture landed in the back buffer, by its colour
    // at the four edges' middles: "left", "top", "right" or "bottom".
    std::string red_side() {
        // Samples lie an eighth in from each edge: columns 80 and 560, rows 60 and 420. Both
        // opposite points must match, so a picture that is missing or covers only one side gives
        // "?".
        const auto* back = static_cast<const uint32_t*>(screen()->back_buf);
        // The index assumes 32-bit pixels and rows of exactly SCREEN_W, as PlayerRoot sets the
        // screen up.
        auto at = [&](int x, int y) { return nearest(back[y * SCREEN_W + x], {RED, BLUE}); };
        const int w = SCREEN_W, h = SCREEN_H;
        if (at(w / 8, h / 2) == RED && at(w * 7 / 8, h / 2) == BLUE) return "left";
        if (at(w * 7 / 8, h / 2) == RED && at(w / 8, h / 2) == BLUE) return "right";
        if (at(w / 2, h / 8) == RED && at(w / 2, h * 7 / 8) == BLUE) return "top";
        if (at(w / 2, h * 7 / 8) == RED && at(w / 2, h / 8) == BLUE) return "bottom";
        return "?";
    }
    uint32_t back_pixel(int x, int y) {
        return static_cast<const uint32_t*>(screen()->back_buf)[y * SCREEN_W + x];
    }
    // red_side() needs the picture to cover the screen. With its shape kept, a 64 x 32 picture
    // would be 640 x 320 and fill rows 80 to 399, so the samples at rows 60 and 420 would miss it.
    // Fields not set here stay at "not set".
    SlideItem stretched(int rotate) {
        SlideItem item = item_not_set();
        item.type = MEDIA_JPEG;
        item.scale = 2;
        item.rotate = rotate;
        return item;
    }
};

TEST_F(MediaPlay, PictureIsDrawnIntoTheBackBufferTurnedLessOnATurnedFrame) {
    write("/orvela/halves.jpg", halves_jpeg(RED, BLUE));
    struct Case {
        int rotate;
        int upright;
        const char* red; // the picture's left half ends up there (clockwise turns)
    };
    // With upright 1 the turn is the item's rotate; with upright 0 it is 90 degrees less. So 90
    // becomes 0 and red stays left, and 0 becomes 270 and red lands at the bottom.
    const Case cases[] = {
        {0, 1, "left"},  {90, 1, "top"},   {180, 1, "right"}, {270, 1, "bottom"},
        {90, 0, "left"}, {0, 0, "bottom"}, {180, 0, "top"},   {270, 0, "right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " upright " << c.upright);
        shared_state->upright = static_cast<uint8_t>(c.upright);
        const SlideItem item = stretched(c.rotate);
        ASSERT_EQ(media_play(MEDIA_JPEG, "/orvela/halves.jpg", &item, nullptr), 0);
        EXPECT_EQ(red_side(), c.red);
        // shown() reads the visible screen, where 0 means none of the test colours.
        EXPECT_EQ(shown(), 0u) << "the screen waits for the player's transition";
    }
}

TEST_F(MediaPlay, WithoutAnItemTheDefaultsInForceDecide) {
    write("/orvela/halves.jpg", halves_jpeg(RED, BLUE));
    settings::settings.default_item.scale = 2;
    settings::settings.default_item.rotate = 90;
    ASSERT_EQ(media_play(MEDIA_JPEG, "/orvela/halves.jpg", nullptr, nullptr), 0);
    EXPECT_EQ(red_side(), "top");
    // Only rotate is set, so the scale of 2 still comes from default_item; red on the right proves
    // both, as red_side() needs the full screen.
    SlideItem over = item_not_set();
    over.rotate = 180;
    settings::settings_apply_setdefault(over);
    ASSERT_EQ(media_play(MEDIA_JPEG, "/orvela/halves.jpg", nullptr, nullptr), 0);
    EXPECT_EQ(red_side(), "right");
    // TearDown does not call this, and the run's defaults would otherwise be left standing in
    // front of the settings.
    settings::settings_clear_run_defaults();
}

TEST_F(MediaPlay, APictureThatCannotBeDecodedLeavesThePreviousOne) {
    picture("/orvela/good.jpg", GREEN);
    write("/orvela/zero.jpg", "");
    write("/orvela/text.jpg", "not a picture at all\n");
    // Starts as a real JPEG and stops after 200 bytes, so its first bytes alone do not give it
    // away.
    write("/orvela/cut.jpg", solid_jpeg(RED).substr(0, 200));
    const SlideItem item = stretched(0);
    ASSERT_EQ(media_play(MEDIA_JPEG, "/orvela/good.jpg", &item, nullptr), 0);
    // The raw pixel is kept and compared exactly, so even a slight change by a failed decode would
    // show.
    const uint32_t before = back_pixel(SCREEN_W / 2, SCREEN_H / 2);
    for (const char* bad : {"/orvela/missing.jpg", "/orvela/zero.jpg", "/orvela/text.jpg",
                            "/orvela/cut.jpg", "/orvela"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(media_play(MEDIA_JPEG, bad, &item, nullptr), -1);
        EXPECT_EQ(back_pixel(SCREEN_W / 2, SCREEN_H / 2), before);
    }
}

TEST_F(MediaPlay, APhonePhotoStandsAsTakenUnlessAutorotateIsOff) {
    // Stored on its side with Orientation 6: the stored left half is the top of the photo.
    write("/orvela/phone.jpg", jpegmake::with_app1(halves_jpeg(RED, BLUE), jpegmake::exif_app1(6)));
    struct Case {
        int autorotate, rotate, upright;
        const char* red;
    };
    // The turns add up: Orientation 6 gives 90 with autorotate on, then comes rotate, less 90 when
    // upright is 0. So 90 + 90 is 180, red on the right, and 90 + 270 is a full turn, red on the
    // left. With autorotate off only rotate counts.
    const Case cases[] = {
        {1, 0, 1, "top"},  {1, 90, 1, "right"}, {1, 0, 0, "left"},
        {0, 0, 1, "left"}, {0, 90, 1, "top"},   {1, 270, 1, "left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "autorotate " << c.autorotate << " rotate " << c.rotate
                                        << " upright " << c.upright);
        settings::settings.autorotate = static_cast<uint8_t>(c.autorotate);
        shared_state->upright = static_cast<uint8_t>(c.upright);
        const SlideItem item = stretched(c.rotate);
        ASSERT_EQ(media_play(MEDIA_JPEG, "/orvela/phone.jpg", &item, nullptr), 0);
        EXPECT_EQ(red_side(), c.red);
    }
}

// Owners fixed sideways pictures with rotate= before the frame read EXIF: through the
// player, an item's own rotate (0 included) replaces the EXIF orientation; a default one
// (setdefault, the menu) still turns the picture EXIF stood up.
TEST_F(MediaPlay, AnItemsOwnRotateReplacesTheExifOrientation) {
    write("/orvela/phone.jpg", jpegmake::with_app1(halves_jpeg(RED, BLUE), jpegmake::exif_app1(6)));
    struct Case {
        const char* script;
        int autorotate;
        const char* red; // where the stored left half stands on screen
    };
    const Case cases[] = {
        {"phone.jpg", 1, "top"},
        {"phone.jpg,rotate=90", 1, "top"},
        {"phone.jpg,rotate=0", 1, "left"},
        {"phone.jpg,rotate=180", 1, "right"},
        {"setdefault,rotate=90\nphone.jpg", 1, "right"},
        {"setdefault,rotate=90\nphone.jpg,rotate=90", 1, "top"},
        {"phone.jpg,rotate=90", 0, "top"},
        {"phone.jpg", 0, "left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.script << " autorotate " << c.autorotate);
        settings::settings.autorotate = static_cast<uint8_t>(c.autorotate);
        write("/orvela/show.txt", std::string(c.script) + ",scale=stretch,pause=60\n");
        const int32_t id = script_parse("/orvela/show.txt");
        ASSERT_NE(id, -1);
        std::string side;
        on_event = [&](PlayerEvent e) {
            if (e != PLAYER_WAIT) return;
            auto at = [&](int x, int y) { return nearest(ws().pixel(x, y), {RED, BLUE}); };
            const int w = SCREEN_W, h = SCREEN_H;
            side = at(w / 8, h / 2) == RED && at(w * 7 / 8, h / 2) == BLUE   ? "left"
                   : at(w * 7 / 8, h / 2) == RED && at(w / 8, h / 2) == BLUE ? "right"
                   : at(w / 2, h / 8) == RED && at(w / 2, h * 7 / 8) == BLUE ? "top"
                   : at(w / 2, h * 7 / 8) == RED && at(w / 2, h / 8) == BLUE ? "bottom"
                                                                             : "?";
            input::key_push(input::KEY_SELECT);
        };
        EXPECT_EQ(play_status(slideshow_play(static_cast<uint32_t>(id), 0)), PLAY_MENU);
        EXPECT_EQ(side, c.red);
        on_event = nullptr;
        settings::settings_clear_run_defaults();
    }
}

TEST_F(MediaPlay, AKeyThePlayerActsOnEndsTheDecodeOthersWaitForThePicture) {
    // A legal progressive file at the scan limit, slow to read in.
    write("/orvela/scans.jpg", jpegmake::repeated_scans(512, 256, display::PICTURE_SCANS_MAX));
    const SlideItem item = stretched(0);
    for (char key : {input::KEY_RIGHT, input::KEY_LEFT, input::KEY_SELECT, input::KEY_PAUSE}) {
        SCOPED_TRACE(key);
        // Queued before the call, so the decode meets the key however fast the machine is.
        input::key_push(key);
        EXPECT_EQ(media_play(MEDIA_JPEG, "/orvela/scans.jpg", &item, nullptr), -1);
        EXPECT_EQ(display::the_picture.pic_width, 0u) << "ended while the scans were read in";
        // The decode looks at the key without taking it: the player still has to act on it. The
        // key_get() below also empties the queue for the next round.
        EXPECT_EQ(input::key_count(), 1);
        EXPECT_EQ(input::key_get(), key);
    }
    for (char key : {input::KEY_UP, input::KEY_DOWN}) {
        SCOPED_TRACE(key);
        input::key_push(key);
        // These keys let the decode finish, and they too are still in the queue afterwards.
        EXPECT_EQ(media_play(MEDIA_JPEG, "/orvela/scans.jpg", &item, nullptr), 0);
        EXPECT_EQ(input::key_get(), key);
    }
}

TEST_F(MediaPlay, OtherTypesGoToThePlayersOrAreNotPlayable) {
    // The file exists, so a -1 for this path comes from the type and not from a missing file.
    write("/orvela/x", "x");
    struct Case {
        int32_t type;
        const char* path;
        int result;
    };
    // A 0 does not mean that anything was seen or heard: the one-byte file and the missing WAV
    // count as well. The option-like names are refused for types that accept other paths.
    const Case cases[] = {
        {MEDIA_DEFAULT, "/orvela/x", -1},
        {MEDIA_PDF, "/orvela/x", -1},
        {42, "/orvela/x", -1},
        {-1, "/orvela/x", -1},
        {MEDIA_MPEG_VIDEO, "/orvela/x", 0},
        {MEDIA_MPEG_AUDIO, "/orvela/x", 0},
        {MEDIA_MPEG_PLAYLIST, "http://host/list.lst", 0},
        {MEDIA_WAVE_AUDIO, "/orvela/missing.wav", 0}, // the player counts it as played
        {MEDIA_FLASH, "/orvela/x", 0},
        {MEDIA_HTML, "http://host/", 0},
        // A program would take these for options of its own.
        {MEDIA_MPEG_VIDEO, "-vo", -1},
        {MEDIA_HTML, "--help", -1},
        {MEDIA_MPEG_AUDIO, "-@x", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.path);
        SlideItem item = item_not_set();
        item.type = c.type;
        EXPECT_EQ(media_play(c.type, c.path, &item, nullptr), c.result);
        // Without an item the answer must be the same: the type passed in decides, not the one in
        // the item.
        EXPECT_EQ(media_play(c.type, c.path, nullptr, nullptr), c.result);
    }
}

TEST_F(MediaPlay, NestedScriptResolvesAgainstTheBaseItIsGiven) {
    write("/orvela/lists/n.txt", "p.jpg,pause=0\n");
    picture("/orvela/pics/p.jpg", YELLOW);
    // The same name in both directories with different colours, so the colour shown tells which
    // base was used.
    picture("/orvela/lists/p.jpg", MAGENTA);
    SlideItem item = item_not_set();
    item.type = MEDIA_SCRIPT;
    EXPECT_EQ(media_play(MEDIA_SCRIPT, "/orvela/lists/n.txt", &item, "/orvela/pics/"), 0);
    EXPECT_EQ(shown(), YELLOW);
    EXPECT_EQ(media_play(MEDIA_SCRIPT, "/orvela/lists/n.txt", &item, nullptr), 0);
    EXPECT_EQ(shown(), MAGENTA) << "without a base, the script's own directory";
    // Each nested run must give its level back, or the depth would grow with every script played.
    EXPECT_EQ(nested_depth(), 0);
}

TEST_F(MediaPlay, NestedScriptThatCannotBeParsedOrPlaysNothingFails) {
    // Parses well, but one item does not exist and the other has a type that is not playable, so
    // the run ends with nothing shown.
    write("/orvela/duds.txt", "missing.jpg\nnotes.pdf\n");
    write("/orvela/empty.txt", "");
    SlideItem item = item_not_set();
    item.type = MEDIA_SCRIPT;
    EXPECT_EQ(media_play(MEDIA_SCRIPT, "/orvela/missing.txt", &item, nullptr), -1);
    EXPECT_EQ(media_play(MEDIA_SCRIPT, "/orvela/duds.txt", &item, nullptr), -1);
    EXPECT_EQ(media_play(MEDIA_SCRIPT, "/orvela/empty.txt", &item, nullptr), -1);
    // The failing ways out must restore the depth too, including the one where parsing never
    // succeeded.
    EXPECT_EQ(nested_depth(), 0);
}

// CAPTION=text, alone or with the date: the picture's own words on its band.
TEST_F(MediaPlay, TheCaptionShowsThePicturesDescriptionWhereItHasOne) {
    const std::string stored = solid_jpeg(BLUE, 64, 48);
    const std::string dated = jpegmake::exif_app1_dated("2019:03:07 10:11:12");
    const std::string words = jpegmake::xmp_app1(
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Grandma at 80 {Caf\xc3\xa9}"
        "</rdf:li></rdf:Alt></dc:description>");
    write("/orvela/words.jpg", jpegmake::with_app1(jpegmake::with_app1(stored, dated), words));
    write("/orvela/dated.jpg", jpegmake::with_app1(stored, dated));
    struct Case {
        int32_t caption;
        const char* file;
        const char* want; // the caption line on screen
    };
    const Case cases[] = {
        {settings::CAPTION_TEXT, "/orvela/words.jpg", "Grandma at 80 ?Cafe?"},
        {settings::CAPTION_TEXT_DATE, "/orvela/words.jpg", "Grandma at 80 ?Cafe? - 7 Mar 2019"},
        {settings::CAPTION_DATE, "/orvela/words.jpg", "7 Mar 2019"},
        {settings::CAPTION_TEXT_DATE, "/orvela/dated.jpg", "7 Mar 2019"},
        {settings::CAPTION_TEXT, "/orvela/dated.jpg", ""},
        {settings::CAPTION_OFF, "/orvela/words.jpg", ""},
    };
    display::Screen* s = screen();
    const int band = display::caption_band_height(s);
    const int y = SCREEN_H - band + (band - s->font_height) / 2 - 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.caption) + " " + c.file);
        settings::settings.caption = c.caption;
        const SlideItem item = stretched(0);
        ASSERT_EQ(media_play(MEDIA_JPEG, c.file, &item, nullptr), 0);
        display::screen_flip(s);
        EXPECT_EQ(ws().text_at(display::CAPTION_MARGIN, y, display::COLOUR_WHITE), c.want);
    }
}

} // namespace

namespace {

std::vector<std::string> log_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// A picture the frame cannot show is skipped, the show goes on to the next, and the play
// log names it with the reason, in the form of a refusal: damaged files, headers beyond
// any picture, whole-picture formats and progressive JPEGs beyond the board's memory.
TEST_F(MediaPlay, APictureThatCannotBeShownIsNamedInTheLogAndTheShowGoesOn) {
    settings::settings.loglevel = 1;
    const std::vector<uint8_t> halves = picmake::halves_rgb(RED, BLUE, 64, 32);
    picmake::Png cut;
    cut.w = 64, cut.h = 32, cut.rgb = &halves, cut.cut_idat = true;
    write("/orvela/cut.png", picmake::png_file(cut));
    picmake::Png huge;
    huge.w = huge.h = 100000;
    huge.idat = picmake::zlib_of(std::string(100, '\0'));
    write("/orvela/huge.PNG", picmake::png_file(huge));
    ASSERT_TRUE(picmake::encode_from("heif-enc -q 90 IN -o OUT", halves, 64, 32,
                                     host("/orvela/src.png"), host("/orvela/phone.heic")));
    std::vector<uint8_t> grey(size_t{2000} * 1500, 128);
    write("/orvela/web.jpg", jpegmake::encode_jpeg(2000, 1500, JCS_GRAYSCALE, 1, grey, 90, true));
    write("/orvela/last.jpg", solid_jpeg(GREEN));
    const uint32_t id =
        script("/orvela/show.txt", "cut.png\nhuge.PNG\nphone.heic\nweb.jpg\nlast.jpg,pause=60\n");
    uint32_t seen = 0;
    on_event = [&](PlayerEvent e) {
        if (e != PLAYER_WAIT) return;
        seen = shown();
        input::key_push(input::KEY_SELECT);
    };
    // The board's decoder memory: HEIF is decoded whole and refused, like the JPEG.
    EXPECT_EQ(slideshow_play(id, 0), PLAY_MENU + 4);
    EXPECT_EQ(seen, GREEN);
    std::vector<std::string> refused;
    for (const std::string& line : log_lines(read("/orvela/log.out")))
        if (line.rfind("refused:", 0) == 0) refused.push_back(line.substr(0, line.find(')') + 1));
    const std::vector<std::string> expected = {
        "refused:cut.png (cannot be shown: damaged or cut short)",
        "refused:huge.PNG (cannot be shown: more pixels than the frame decodes)",
        "refused:phone.heic (cannot be shown: too large for this frame's memory)",
        "refused:web.jpg (cannot be shown: too large for this frame's memory)",
    };
    EXPECT_EQ(refused, expected);
}

} // namespace
