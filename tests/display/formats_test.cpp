// PNG, WebP, HEIC and AVIF through the one decoder interface: each decoded to the picture
// it was made from within its codec's tolerance, reduced, stood up, dated, refused when bad
// or beyond the frame's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "display/picture.h"
#include "fixtures/jpeg_make.h"
#include "fixtures/picture_make.h"
#include "input/keys.h"
#include "platform/video.h"
#include "support/temp_root.h"

namespace {

using namespace display;
using picmake::Png;

// The arena as the named video backend sizes it, for the life of the record.
struct Backend {
    // had tells an unset variable from one set to an empty string, so that the destructor can
    // unset it again. The value is copied because setenv may overwrite what getenv points to.
    std::string saved;
    bool had = false;
    explicit Backend(const char* name) {
        if (const char* v = getenv("ORVELA_VIDEO")) saved = v, had = true;
        setenv("ORVELA_VIDEO", name, 1);
        // The arena is sized from the variable, so this has to follow setenv, here and in the
        // destructor. Nested records unwind in reverse: a board record inside a test gives back
        // the fixture's x11 arena.
        arena_init();
    }
    ~Backend() {
        if (had)
            setenv("ORVELA_VIDEO", saved.c_str(), 1);
        else
            unsetenv("ORVELA_VIDEO");
        arena_init();
    }
};

// AVIF rows run only where libheif has an AV1 codec both ways (Debian 12's has).
bool avif_left_out(const std::string& what) {
    if (what.find("AVIF") == std::string::npos && what.find("avif") == std::string::npos &&
        what.find(" -A ") == std::string::npos)
        return false;
    if (picmake::avif_available()) return false;
    // A printed line instead of GTEST_SKIP, which would leave the whole test and drop the rows
    // still to come.
    std::cout << "[ skipped  ] " << what << ": this libheif has no AV1 codec\n";
    return true;
}

std::string exif_block(int orientation, const char* date = "2021:06:05 10:11:12") {
    // In a JPEG the six bytes Exif, NUL, NUL stand before the TIFF data; the eXIf chunk of a PNG
    // begins with the TIFF data itself, so they are cut off.
    return jpegmake::exif_app1_dated(date, static_cast<unsigned>(orientation)).substr(6);
}

class Formats : public testroot::TempRoot {
  protected:
    // Any machine but the board, unless a test says otherwise.
    std::optional<Backend> large;
    // The record is optional so that it lives exactly from SetUp to TearDown, where the
    // environment and the arena are restored before the temporary root is taken down. A key left
    // in the queue would end a decode that has stop_on_key set.
    void SetUp() override {
        TempRoot::SetUp();
        large.emplace("x11");
        input::key_flush();
    }
    void TearDown() override {
        large.reset();
        TempRoot::TearDown();
    }
    // A PNG of the photo at the frame path, returned as its host path.
    std::string png_of(const std::string& frame, const std::vector<uint8_t>& rgb, uint32_t w,
                       uint32_t h) {
        // The record points at rgb instead of copying it, so rgb must live until the file is made.
        // The host path returned is for the encoders; picture_decode is given the frame path.
        Png p;
        p.w = w, p.h = h, p.rgb = &rgb;
        write(frame, picmake::png_file(p));
        return host(frame);
    }
    // Runs a Debian encoder on a PNG of rgb; the made file's frame path.
    std::string encoded(const char* command, const char* ext, const std::vector<uint8_t>& rgb,
                        uint32_t w, uint32_t h) {
        // Source and result have fixed names, so each call overwrites the last file with the same
        // extension; a caller that needs two must copy the first away.
        const std::string src = png_of("/orvela/source.png", rgb, w, h);
        const std::string out = std::string("/orvela/made") + ext;
        std::string cmd = command;
        // The command must hold IN and OUT: find would otherwise give npos, and replace would
        // throw. The first match is taken, so no option before it may contain those letters. The
        // quotes keep a path with blanks in one piece.
        cmd.replace(cmd.find("IN"), 2, "'" + src + "'");
        cmd.replace(cmd.find("OUT"), 3, "'" + host(out) + "'");
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(picmake::encode(cmd)) << cmd << " (tools/deps installs the encoders)";
        return out;
    }
    double difference_from(const std::vector<uint8_t>& ref) {
        // Reads ref.size() bytes of the decoded picture, so the two sizes have to agree before the
        // result means anything.
        return picmake::mean_difference(the_picture.pixels, ref.data(), ref.size());
    }
};

// ---- each format to its reference --------------------------------------------------

TEST_F(Formats, EachFormatDecodesToThePictureItWasMadeFrom) {
    const uint32_t w = 320, h = 240;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    struct Case {
        const char* name;
        // Called only when its row runs, so an AVIF row that is left out never starts the encoder.
        std::function<std::string()> make; // the file's frame path
        double tolerance;                  // mean difference per colour byte
    };
    // Lossless rows must match to the byte, lossy ones within a mean of 3 levels. A tolerance of
    // -1 marks the rows that are compared with a grey picture below. The colour numbers are PNG's
    // own types: 0 is grey, 3 a palette.
    const Case cases[] = {
        {"PNG RGB",
         [&] { return png_of("/orvela/a.png", rgb, w, h), std::string("/orvela/a.png"); }, 0},
        {"PNG 16-bit grey",
         [&] {
             Png p;
             p.w = w, p.h = h, p.rgb = &rgb, p.colour = 0, p.depth = 16;
             write("/orvela/g.png", picmake::png_file(p));
             return std::string("/orvela/g.png");
         },
         -1},
        {"PNG palette",
         [&] {
             Png p;
             p.w = w, p.h = h, p.rgb = &rgb, p.colour = 3;
             write("/orvela/p.png", picmake::png_file(p));
             return std::string("/orvela/p.png");
         },
         -1},
        {"PNG interlaced",
         [&] {
             Png p;
             p.w = w, p.h = h, p.rgb = &rgb, p.interlaced = true;
             write("/orvela/i.png", picmake::png_file(p));
             return std::string("/orvela/i.png");
         },
         0},
        {"WebP lossless",
         [&] { return encoded("cwebp -quiet -lossless IN -o OUT", ".webp", rgb, w, h); }, 0},
        {"WebP lossy", [&] { return encoded("cwebp -quiet -q 95 IN -o OUT", ".webp", rgb, w, h); },
         3},
        {"HEIC", [&] { return encoded("heif-enc -q 95 IN -o OUT", ".heic", rgb, w, h); }, 3},
        {"AVIF", [&] { return encoded("heif-enc -A -q 95 IN -o OUT", ".avif", rgb, w, h); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (avif_left_out(c.name)) continue;
        const std::string path = c.make();
        ASSERT_EQ(picture_decode(path, 0), 0) << picture_failure();
        // Success must leave no reason behind, or an old one could be taken for this picture's.
        EXPECT_EQ(picture_failure(), nullptr);
        ASSERT_EQ(the_picture.pic_width, w);
        ASSERT_EQ(the_picture.pic_height, h);
        EXPECT_EQ(the_picture.orientation, 1);
        if (c.tolerance >= 0) {
            EXPECT_LE(difference_from(rgb), c.tolerance);
            continue;
        }
        // Grey files hold the green channel, widened back to grey.
        std::vector<uint8_t> grey(rgb.size());
        // Green is repeated in all three channels, and the difference has to be exactly 0: neither
        // the drop from 16 bits nor the palette may shift a level.
        for (size_t i = 0; i < rgb.size(); i += 3) grey[i] = grey[i + 1] = grey[i + 2] = rgb[i + 1];
        EXPECT_EQ(difference_from(grey), 0);
    }
}

TEST_F(Formats, TransparentPartsAreShownOverBlack) {
    const uint32_t w = 200, h = 100;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    // The alpha the PNG maker writes: 0 at the left edge rising to 255 at the right.
    std::vector<uint8_t> over_black(rgb.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t{y} * w + x) * 3 + c;
                // Integer steps from 0 to 255 across the row: with w = 200, x = 100 gives 25500 /
                // 199 = 128. Over black a colour becomes v * a / 255, with 127 added to round it:
                // 200 at that alpha is 25727 / 255 = 100.
                const uint32_t a = x * 255 / (w - 1);
                over_black[i] = static_cast<uint8_t>((rgb[i] * a + 127) / 255);
            }
    Png p;
    p.w = w, p.h = h, p.rgb = &rgb, p.colour = 6;
    write("/orvela/alpha.png", picmake::png_file(p));
    const std::string src = host("/orvela/alpha.png");
    // -exact keeps the colours of fully transparent pixels, which cwebp may otherwise change, so
    // both files hold the same data.
    ASSERT_TRUE(picmake::encode("cwebp -quiet -lossless -exact '" + src + "' -o '" +
                                host("/orvela/alpha.webp") + "'"));
    struct Case {
        const char* path;
        double tolerance;
    };
    for (const Case& c : {Case{"/orvela/alpha.png", 0.01}, Case{"/orvela/alpha.webp", 0.6}}) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(picture_decode(c.path, 0), 0) << picture_failure();
        ASSERT_EQ(the_picture.pic_width, w);
        EXPECT_LE(difference_from(over_black), c.tolerance);
    }
}

// ---- reduced on the way in -----------------------------------------------------------

TEST_F(Formats, LargePicturesAreReducedToWhatTheTargetNeeds) {
    struct Case {
        const char* name;
        const char* ext;
        const char* encoder; // nullptr: the PNG itself
        uint32_t w, h;
        int target_w, target_h, mode;
        uint32_t out_w, out_h; // the_picture's size
        bool box_reference;    // averaged n x n exactly as the reference does
    };
    // PNG and HEIC are reduced by the largest whole n that still covers the fitted size. 2400 x
    // 1600 fits 1024 x 768 as 1024 x 683: n = 2 leaves 1200 x 800, while n = 3 would leave 800
    // columns. For 96 x 72 the fit is 96 x 64, and n = 25 meets it exactly. Stretched, 3000 halves
    // to 1500, since a third is 1000, below 1024. WebP comes out at the fitted size itself, and
    // without a target its 4100 columns come down to 2048.
    const Case cases[] = {
        // The buffer's bound alone: PNG by whole numbers (4100 / 3), WebP by its scaler.
        {"PNG wide", ".png", nullptr, 4100, 120, 0, 0, SIZE_FIT, 1367, 40, true},
        // The last block of lines holds one line alone: averaged all the same.
        {"PNG wide, one line in the last block", ".png", nullptr, 4100, 121, 0, 0, SIZE_FIT, 1367,
         41, true},
        {"PNG to a screen", ".png", nullptr, 2400, 1600, 1024, 768, SIZE_FIT, 1200, 800, true},
        {"PNG to a thumbnail", ".png", nullptr, 2400, 1600, 96, 72, SIZE_FIT, 96, 64, true},
        {"PNG centred keeps its pixels", ".png", nullptr, 2000, 1500, 1024, 768, SIZE_CENTER, 2000,
         1500, true},
        {"PNG stretched", ".png", nullptr, 3000, 600, 1024, 768, SIZE_STRETCH, 1500, 300, true},
        {"WebP to a screen", ".webp", "cwebp -quiet -q 90 IN -o OUT", 2400, 1600, 1024, 768,
         SIZE_FIT, 1024, 683, false},
        {"WebP wide", ".webp", "cwebp -quiet -q 90 IN -o OUT", 4100, 120, 0, 0, SIZE_FIT, 2048, 60,
         false},
        {"HEIC to a screen", ".heic", "heif-enc -q 90 IN -o OUT", 2400, 1600, 1024, 768, SIZE_FIT,
         1200, 800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> rgb = picmake::photo_rgb(c.w, c.h);
        std::string path = std::string("/orvela/big") + c.ext;
        if (c.encoder)
            path = encoded(c.encoder, c.ext, rgb, c.w, c.h);
        else
            png_of(path, rgb, c.w, c.h);
        DecodeOptions o;
        o.target_width = c.target_w, o.target_height = c.target_h, o.size_mode = c.mode;
        ASSERT_EQ(picture_decode(path, o), 0) << picture_failure();
        EXPECT_EQ(the_picture.pic_width, c.out_w);
        EXPECT_EQ(the_picture.pic_height, c.out_h);
        // Rounds up to recover the step from the sizes: (4100 + 1366) / 1367 = 3, and 2400 to 1200
        // gives 2. For a WebP 1024 wide it gives 3, whose 800 columns do not match, and the check
        // falls to the last branch.
        const uint32_t n = (c.w + c.out_w - 1) / c.out_w;
        uint32_t rw, rh;
        const std::vector<uint8_t> ref = picmake::box_reduce(rgb, c.w, c.h, n, &rw, &rh);
        // Averaging whole blocks has one right answer, so the PNG rows allow no difference. HEIC
        // takes the second branch, which leaves room for the codec's own loss.
        if (c.box_reference) {
            ASSERT_EQ(rw, c.out_w);
            EXPECT_EQ(difference_from(ref), 0);
        } else if (rw == c.out_w && rh == c.out_h) {
            EXPECT_LE(difference_from(ref), 4);
        } else {
            // Another scale than whole numbers: the colour where it is flat, the red edge.
            const uint8_t* edge = &the_picture.pixels[(size_t{c.out_h / 2} * c.out_w + 2) * 3];
            // The pixel is the third of the middle row. High red in the first byte and low green
            // in the second also show that the channels come in RGB order.
            EXPECT_GT(edge[0], 200);
            EXPECT_LT(edge[1], 60);
        }
    }
}

// ---- standing and dated ---------------------------------------------------------------

TEST_F(Formats, OrientationAndDateComeFromEachFormatsOwnBlocks) {
    const uint32_t w = 160, h = 120;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    const std::string exif6 = exif_block(6);
    // The conditional picks which of two members is assigned. With the chunk behind the picture
    // data, the orientation turns up after the pixels have been read, so both places need a case.
    auto png_with = [&](const char* frame, bool after) {
        Png p;
        p.w = w, p.h = h, p.rgb = &rgb;
        (after ? p.after : p.before) = picmake::png_chunk("eXIf", exif6);
        write(frame, picmake::png_file(p));
        return std::string(frame);
    };
    auto webp_with_exif = [&] {
        const std::string plain = encoded("cwebp -quiet -q 95 IN -o OUT", ".webp", rgb, w, h);
        // webpmux takes the block as a file of its own and writes a new WebP. The tools work on
        // host paths, while the lambda returns a frame path.
        picmake::write_file(host("/orvela/exif.bin"), exif6);
        EXPECT_TRUE(picmake::encode("webpmux -set exif '" + host("/orvela/exif.bin") + "' '" +
                                    host(plain) + "' -o '" + host("/orvela/exif.webp") + "'"));
        return std::string("/orvela/exif.webp");
    };
    // A HEIC whose EXIF says 6, made from a JPEG that says so; heif-enc keeps the block.
    auto heic_with_exif = [&] {
        const std::string jpeg =
            jpegmake::with_app1(jpegmake::encode_jpeg(w, h, JCS_RGB, 3, rgb, 95),
                                jpegmake::exif_app1_dated("2021:06:05 10:11:12", 6));
        write("/orvela/exif.jpg", jpeg);
        EXPECT_TRUE(picmake::encode("heif-enc -q 95 '" + host("/orvela/exif.jpg") + "' -o '" +
                                    host("/orvela/exif.heic") + "'"));
        return std::string("/orvela/exif.heic");
    };
    struct Case {
        const char* name;
        std::function<std::string()> make;
        int orientation_option;
        int orientation; // the_picture's
        bool dated;
    };
    // Option 0 shows the picture as stored: the orientation is reported as 1 even where EXIF says
    // 6, but the date must still come through.
    const Case cases[] = {
        {"PNG eXIf before the picture", [&] { return png_with("/orvela/b.png", false); }, 1, 6,
         true},
        {"PNG eXIf after the picture", [&] { return png_with("/orvela/a.png", true); }, 1, 6, true},
        {"PNG as stored", [&] { return png_with("/orvela/s.png", false); }, 0, 1, true},
        {"PNG as stored, eXIf after the picture", [&] { return png_with("/orvela/sa.png", true); },
         0, 1, true},
        {"WebP EXIF chunk", webp_with_exif, 1, 6, true},
        {"WebP as stored", webp_with_exif, 0, 1, true},
        // HEIF stands up by its own transforms; its EXIF orientation only repeats them.
        {"HEIC EXIF", heic_with_exif, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        DecodeOptions o;
        o.orientation = c.orientation_option;
        o.taken = true;
        ASSERT_EQ(picture_decode(path, o), 0) << picture_failure();
        EXPECT_EQ(the_picture.orientation, c.orientation);
        EXPECT_EQ(the_picture.taken.year, c.dated ? 2021 : 0);
        EXPECT_EQ(the_picture.taken.month, c.dated ? 6 : 0);
        EXPECT_EQ(the_picture.taken.day, c.dated ? 5 : 0);
    }
}

TEST_F(Formats, HeifTransformsStandThePictureUpUnlessTheItemTurnsItItself) {
    const uint32_t w = 160, h = 96;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    const std::vector<uint8_t> turned = picmake::turned_clockwise(rgb, w, h);
    for (const char* command : {"heif-enc -q 95 IN -o OUT", "heif-enc -A -q 95 IN -o OUT"}) {
        SCOPED_TRACE(command);
        if (avif_left_out(command)) continue;
        const std::string plain = encoded(command, ".heif", rgb, w, h);
        // Three quarters counter-clockwise: a phone held upright.
        const std::string file = picmake::heif_with_property(read(plain), picmake::irot(3));
        // Caught here, an empty file is not mistaken for a failure of the decoder.
        ASSERT_FALSE(file.empty());
        write("/orvela/turned.heif", file);
        struct Case {
            int orientation_option;
            uint32_t out_w, out_h;
            const std::vector<uint8_t>* reference;
        };
        // irot counts quarter turns counter-clockwise, so 3 of them equal one clockwise: 160 x 96
        // becomes 96 x 160 and is compared with turned. With option 0 the turn is left out and the
        // stored picture is expected.
        for (const Case& c : {Case{1, h, w, &turned}, Case{0, w, h, &rgb}}) {
            SCOPED_TRACE(c.orientation_option);
            DecodeOptions o;
            o.orientation = c.orientation_option;
            ASSERT_EQ(picture_decode("/orvela/turned.heif", o), 0) << picture_failure();
            // 1 in both rows: the first has the turn in its pixels already, and another value
            // would ask for it a second time.
            EXPECT_EQ(the_picture.orientation, 1);
            ASSERT_EQ(the_picture.pic_width, c.out_w);
            ASSERT_EQ(the_picture.pic_height, c.out_h);
            EXPECT_LE(difference_from(*c.reference), 3);
        }
    }
}

// The browser's thumbnail of a phone picture comes from the file's own thumbnail when that
// covers it, and never a picture drawn larger.
TEST_F(Formats, ASmallTargetIsServedByTheHeifFilesOwnThumbnailWhenItCoversIt) {
    const uint32_t w = 1000, h = 750;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    struct Case {
        const char* encoder;
        int target_w, target_h;
        uint32_t out_w, out_h;
    };
    // -t 128 makes a thumbnail of 128 x 96, which covers 96 x 72 and is used as it is. One of 64 x
    // 48 is too small, so the picture itself is reduced by 10 to 100 x 75, as 11 would leave 91
    // columns. A target of 1024 x 768 is larger than the picture, which stays 1000 x 750.
    const Case cases[] = {
        {"heif-enc -t 128 -q 80 IN -o OUT", 96, 72, 128, 96},      // the thumbnail, whole
        {"heif-enc -t 64 -q 80 IN -o OUT", 96, 72, 100, 75},       // too small: the picture
        {"heif-enc -t 128 -q 80 IN -o OUT", 1024, 768, 1000, 750}, // the screen: the picture
        {"heif-enc -q 80 IN -o OUT", 96, 72, 100, 75},             // none: the picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoder << " to " << c.target_w);
        const std::string path = encoded(c.encoder, ".heic", rgb, w, h);
        DecodeOptions o;
        o.target_width = c.target_w, o.target_height = c.target_h;
        o.taken = true;
        ASSERT_EQ(picture_decode(path, o), 0) << picture_failure();
        EXPECT_EQ(the_picture.pic_width, c.out_w);
        EXPECT_EQ(the_picture.pic_height, c.out_h);
        // Either way the picture it shows: the red left edge, the bright corner.
        const uint8_t* edge = &the_picture.pixels[(size_t{c.out_h / 2} * c.out_w + 1) * 3];
        EXPECT_GT(edge[0], 180);
        EXPECT_LT(edge[1], 80);
    }
}

// ---- bad files --------------------------------------------------------------------------

TEST_F(Formats, BadFilesAreRefusedWithTheirReasonAndTheNextPictureIsUnharmed) {
    const uint32_t w = 64, h = 48;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    const std::string good = png_of("/orvela/good.png", rgb, w, h);
    auto png = [&](const char* frame, std::function<void(Png&)> change) {
        Png p;
        p.w = w, p.h = h, p.rgb = &rgb;
        change(p);
        write(frame, picmake::png_file(p));
        return std::string(frame);
    };
    auto cut = [&](const std::string& frame, const char* to) {
        const std::string whole = read(frame);
        // Two thirds leave the format recognisable, so the refusal comes from the missing data.
        write(to, whole.substr(0, whole.size() * 2 / 3));
        return std::string(to);
    };
    const char* DAMAGED = "damaged or cut short";
    const char* PIXELS = "more pixels than the frame decodes";
    struct Case {
        const char* name;
        std::function<std::string()> make;
        const char* why;
    };
    const Case cases[] = {
        {"PNG cut short", [&] { return png("/orvela/cut.png", [](Png& p) { p.cut_idat = true; }); },
         DAMAGED},
        {"PNG claiming 100000 x 100000",
         [&] {
             return png("/orvela/huge.png", [](Png& p) {
                 // As RGB that would be 30 GB, so the refusal has to come from the size in the
                 // header, before a buffer is made for it; the little data that follows must not
                 // matter.
                 p.w = p.h = 100000;
                 p.rgb = nullptr;
                 p.idat = picmake::zlib_of(std::string(1000, '\0'));
             });
         },
         PIXELS},
        {"PNG decompression bomb",
         [&] {
             // 20000 x 20000 grey of zeros: 400 MB from 400 KB.
             return png("/orvela/bomb.png", [](Png& p) {
                 p.w = p.h = 20000;
                 // Grey at one byte a pixel; each row adds a filter byte, hence 20001 bytes times
                 // 20000 rows.
                 p.colour = 0;
                 p.rgb = nullptr;
                 p.idat = picmake::zlib_of_zeros(size_t{20001} * 20000);
             });
         },
         PIXELS},
        {"PNG with a bad CRC in its picture data",
         [&] {
             std::string f = read(png("/orvela/crc.png", [](Png&) {}));
             // Skips the four bytes of the name and 16 of data and changes one data byte; the
             // stored CRC stays as it was and no longer fits.
             f[f.find("IDAT") + 20] ^= 0x55;
             write("/orvela/crc.png", f);
             return std::string("/orvela/crc.png");
         },
         DAMAGED},
        {"WebP with a chunk running past the file",
         [&] {
             std::string f = read(encoded("cwebp -quiet -q 90 IN -o OUT", ".webp", rgb, w, h));
             // The image chunk's length, right after its name.
             const size_t at = f.find("VP8");
             // VP8 and its fourth letter are followed by four length bytes, lowest first, so at +
             // 7 is the highest: 0x7F there claims over 2 GB in a small file.
             f[at + 7] = '\x7F';
             write("/orvela/chunk.webp", f);
             return std::string("/orvela/chunk.webp");
         },
         DAMAGED},
        {"WebP cut short",
         [&] {
             return cut(encoded("cwebp -quiet -q 90 IN -o OUT", ".webp", rgb, w, h),
                        "/orvela/cut.webp");
         },
         DAMAGED},
        {"HEIC cut short",
         [&] {
             return cut(encoded("heif-enc -q 90 IN -o OUT", ".heic", rgb, w, h),
                        "/orvela/cut.heic");
         },
         DAMAGED},
        {"HEIC claiming 100000 x 100000",
         [&] {
             const std::string f = picmake::heif_with_size(
                 read(encoded("heif-enc -q 90 IN -o OUT", ".heic", rgb, w, h)), 100000, 100000);
             write("/orvela/huge.heic", f);
             return std::string("/orvela/huge.heic");
         },
         PIXELS},
        {"AVIF of a profile no decoder has",
         [&] {
             std::string f = read(encoded("heif-enc -A -q 90 IN -o OUT", ".avif", rgb, w, h));
             // The sequence header's profile (its first three bits) made one AV1 has not:
             // after the temporal delimiter (0x12 0x00), the header's OBU and its size.
             const size_t at = f.find("mdat") + 4;
             // Confirms the layout before a byte is changed. The length is given because the
             // string holds a zero byte.
             EXPECT_EQ(f.substr(at, 3), std::string("\x12\0\x0A", 3));
             // at + 3 is the size and at + 4 the first byte of the header. & 0x1F keeps its low
             // five bits and | 0xE0 sets the top three, profile 7, where AV1 defines 0 to 2.
             f[at + 4] = static_cast<char>((f[at + 4] & 0x1F) | 0xE0);
             write("/orvela/profile.avif", f);
             return std::string("/orvela/profile.avif");
         },
         "its codec cannot decode it"},
        {"a text named .png",
         [&] {
             write("/orvela/text.png", "hello, frame\n");
             return std::string("/orvela/text.png");
         },
         "not a picture the frame reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (avif_left_out(c.name)) continue;
        const std::string path = c.make();
        EXPECT_EQ(picture_decode(path, 0), -1);
        ASSERT_NE(picture_failure(), nullptr);
        EXPECT_STREQ(picture_failure(), c.why);
        // A good picture after each bad one shows that the refusal left no half-used buffer or
        // error state behind; it must come out to the byte.
        ASSERT_EQ(picture_decode("/orvela/good.png", 0), 0);
        EXPECT_EQ(difference_from(rgb), 0);
    }
}

// ---- memory ----------------------------------------------------------------------------

TEST_F(Formats, WholePictureDecodesAreRefusedOnTheBoardAsLargeProgressiveJpegsAre) {
    const uint32_t w = 1024, h = 768;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    png_of("/orvela/lines.png", rgb, w, h);
    Png p;
    p.w = w, p.h = h, p.rgb = &rgb, p.interlaced = true;
    write("/orvela/interlaced.png", picmake::png_file(p));
    encoded("cwebp -quiet -q 80 IN -o OUT", ".webp", rgb, w, h);
    // Both calls write /orvela/made.webp, so the lossy file is copied away before the lossless one
    // replaces it.
    write("/orvela/lossy.webp", read("/orvela/made.webp"));
    encoded("cwebp -quiet -lossless IN -o OUT", ".webp", rgb, w, h);
    write("/orvela/lossless.webp", read("/orvela/made.webp"));
    encoded("heif-enc -q 80 IN -o OUT", ".heic", rgb, w, h);
    if (!avif_left_out("/orvela/made.avif"))
        encoded("heif-enc -A -q 80 IN -o OUT", ".avif", rgb, w, h);
    const char* MEMORY = "too large for this frame's memory";
    struct Case {
        const char* path;
        const char* on_board; // nullptr: shown on the board too
    };
    // An interlaced PNG sends the whole picture in seven passes of growing detail, so it must be
    // held in full until the end, while a plain one can be taken line by line.
    const Case cases[] = {
        {"/orvela/lines.png", nullptr},  {"/orvela/interlaced.png", MEMORY},
        {"/orvela/lossy.webp", nullptr}, {"/orvela/lossless.webp", MEMORY},
        {"/orvela/made.heic", MEMORY},   {"/orvela/made.avif", MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // avif_left_out has already printed its line above, so the row is passed over quietly.
        if (!picmake::avif_available() && std::string(c.path).ends_with(".avif")) continue;
        {
            Backend board("devmem");
            // Shows that the switch of backend took hold before a refusal is read as the board's.
            ASSERT_EQ(jpeg_arena.limit - jpeg_arena.base, static_cast<ptrdiff_t>(ARENA_SIZE));
            EXPECT_EQ(picture_decode(c.path, 0), c.on_board ? -1 : 0);
            if (c.on_board) {
                EXPECT_STREQ(picture_failure(), c.on_board);
            }
        }
        // The same file must decode with the large arena, which shows that the refusal came from
        // the memory and not from the file.
        Backend x11("x11");
        EXPECT_EQ(picture_decode(c.path, 0), 0) << picture_failure();
        EXPECT_EQ(the_picture.pic_width, w);
    }
}

// The reckoning by the header alone: a file claiming a phone's 24 megapixels gets past it on
// any machine but the board (its data then fails to match), one claiming more does not.
TEST_F(Formats, AMachineBeyondTheBoardAffordsA24MegapixelHeifPicture) {
    const std::vector<uint8_t> rgb = picmake::photo_rgb(64, 48);
    const std::string plain = read(encoded("heif-enc -q 80 IN -o OUT", ".heic", rgb, 64, 48));
    const char* MEMORY = "too large for this frame's memory";
    struct Case {
        uint32_t w, h;
        const char* backend;
        bool refused_for_memory;
    };
    // 5712 x 4284 is 24,470,208 pixels and 6144 x 4096 is 25,165,824; 7000 x 5000, with 35
    // million, is over the limit. On the board even 640 x 480 is refused, as a HEIF picture is
    // decoded whole.
    const Case cases[] = {
        {5712, 4284, "x11", false},   // an iPhone's 24 megapixels
        {6144, 4096, "fbdev", false}, // the most a large machine takes whole
        {7000, 5000, "x11", true},    {8000, 6000, "fbdev", true},
        {5712, 4284, "devmem", true}, {640, 480, "devmem", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.backend);
        write("/orvela/claim.heic", picmake::heif_with_size(plain, c.w, c.h));
        Backend b(c.backend);
        // r is checked only where a refusal is expected. Where the claim is affordable, header and
        // data disagree, and the test asks no more than that memory was not the reason.
        const int r = picture_decode("/orvela/claim.heic", 0);
        // libheif decodes the small picture the data holds, whatever the header claims.
        const std::string why = picture_failure() ? picture_failure() : "";
        if (c.refused_for_memory) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(why, MEMORY);
        } else {
            EXPECT_NE(why, MEMORY);
        }
    }
}

TEST_F(Formats, AWaitingKeyEndsADecodeAndStaysQueued) {
    const uint32_t w = 2000, h = 1500;
    const std::vector<uint8_t> rgb = picmake::photo_rgb(w, h);
    png_of("/orvela/key.png", rgb, w, h);
    encoded("cwebp -quiet -q 80 IN -o OUT", ".webp", rgb, w, h);
    encoded("heif-enc -q 80 IN -o OUT", ".heic", rgb, w, h);
    for (const char* path : {"/orvela/key.png", "/orvela/made.webp", "/orvela/made.heic"}) {
        SCOPED_TRACE(path);
        input::key_flush();
        input::key_push(input::KEY_RIGHT);
        DecodeOptions o;
        o.stop_on_key = 1;
        // -1 together with no reason is how a stop differs from a failure, which sets one.
        EXPECT_EQ(picture_decode(path, o), -1);
        // Stopped, not failed: nothing for the log.
        EXPECT_EQ(picture_failure(), nullptr);
        // The decoder looks at the queue without taking the key, which stays for whoever handles
        // it next. Once the queue is flushed, the same options decode to the end.
        EXPECT_EQ(input::key_count(), 1);
        input::key_flush();
        EXPECT_EQ(picture_decode(path, o), 0);
    }
}

// ---- formats by their bytes ---------------------------------------------------------

TEST(PictureFormat, TheFirstBytesNameTheFormat) {
    struct Case {
        std::string head;
        PictureFormat format;
        size_t given = SIZE_MAX; // bytes of head looked at; the rest stays in memory behind them
    };
    // Strings with zero bytes need their length, or they would end at the first one; literals are
    // split after \x18 and \x1C because the f of ftyp would be read as a hex digit. In HEIF the
    // major brand stands at byte 8 and further brands from byte 16. heic at 16 to 19 needs 20
    // bytes, so with 16 given it does not count, and at 20 to 23 it is not complete with 23.
    const Case cases[] = {
        {std::string("\xFF\xD8\xFF\xE0", 4), FORMAT_JPEG},
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), FORMAT_PNG},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), FORMAT_WEBP},
        {std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0mif1",
                     20),
         FORMAT_HEIF},
        {std::string("\0\0\0\x1C"
                     "ftypavif\0\0\0\0avifmif1",
                     24),
         FORMAT_HEIF},
        {std::string("\0\0\0\x1C"
                     "ftypmif1\0\0\0\0heic",
                     20),
         FORMAT_HEIF},
        // A movie's file type is not a picture's.
        {std::string("\0\0\0\x18"
                     "ftypisom\0\0\0\0mp41",
                     20),
         FORMAT_NONE},
        {std::string("\0\0\0\x18"
                     "ftypqt  \0\0\0\0qt  ",
                     20),
         FORMAT_NONE},
        {std::string("RIFF\x10\0\0\0AVI LIST", 16), FORMAT_NONE},
        {"GIF89a", FORMAT_NONE},
        {std::string("\x89PNG", 4), FORMAT_NONE},
        {"", FORMAT_NONE},
        // Only the bytes given count, as the web's 16-byte head of an upload: a magic or a
        // brand that would end past them is not there, whatever the memory after them holds.
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), FORMAT_NONE, 7},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), FORMAT_NONE, 11},
        {std::string("\0\0\0\x18"
                     "ftypisom\0\0\0\0heic",
                     20),
         FORMAT_HEIF},
        {std::string("\0\0\0\x18"
                     "ftypisom\0\0\0\0heic",
                     20),
         FORMAT_NONE, 16},
        {std::string("\0\0\0\x1C"
                     "ftypisom\0\0\0\0isomheic",
                     24),
         FORMAT_NONE, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const size_t given = std::min(c.given, c.head.size());
        // The pointer still leads to the whole string, so a read past given would find the missing
        // bytes and show up as a wrong format.
        EXPECT_EQ(picture_format({reinterpret_cast<const uint8_t*>(c.head.data()), given}),
                  c.format);
    }
}

} // namespace
