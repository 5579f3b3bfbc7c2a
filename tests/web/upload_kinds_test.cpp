// What an upload's first bytes must be for its name: each picture format by its own
// signature, phone movies by their file type box.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "web/handler.h"

namespace {

// Each row goes through three checks: the bytes against the name, the name alone, and the bytes
// again under a name that is a view into a longer string. Extensions match in either case, and the
// same bytes can pass for one name and fail for another.
TEST(UploadKinds, EachNameTakesOnlyTheBytesOfItsKind) {
    // The explicit lengths keep the NUL bytes, at which a plain C string would end. Some literals
    // are split after a hex escape because an escape swallows the hex digits that follow: \x10
    // directly before Exif would take in the E.
    const std::string jpeg("\xFF\xD8\xFF\xE1\0\x10"
                           "Exif\0\0II*\0",
                           16);
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    const std::string webp("RIFF\x24\x10\0\0WEBPVP8 ", 16);
    // Bytes 0 to 3 are the box size, here 24, bytes 4 to 7 say ftyp and 8 to 11 name the brand.
    // The size exceeds the 16 bytes given, so the check must not demand the whole box.
    const std::string heic("\0\0\0\x18"
                           "ftypheic\0\0\0\0",
                           16);
    const std::string avif("\0\0\0\x1C"
                           "ftypavif\0\0\0\0",
                           16);
    const std::string mif1("\0\0\0\x1C"
                           "ftypmif1\0\0\0\0",
                           16);
    const std::string quicktime("\0\0\0\x14"
                                "ftypqt  \0\0\0\0",
                                16);
    // A movie without a file type box: it begins with moov, which passes for .mov but not for
    // .m4v.
    const std::string old_quicktime("\0\0\x10\0moovlmvhd\0\0\0", 16);
    const std::string m4v("\0\0\0\x1C"
                          "ftypM4V \0\0\0\x01",
                          16);
    const std::string three_gp("\0\0\0\x14"
                               "ftyp3gp4\0\0\0\0",
                               16);
    // MPEG by its pack or sequence start code; the bytes of a code moved by one are none.
    const std::string mpeg_pack("\0\0\x01\xBA\x44\0\x04\0", 8);
    const std::string mpeg_sequence("\0\0\x01\xB3\x16\0\xF0\x15", 8);
    // Each of these four differs from the pack code in one byte, so a check that skipped any of
    // the four bytes would let one of them through.
    const std::string mpeg_second_not_zero("\0\x01\x01\xBA\x44\0\x04\0", 8);
    const std::string mpeg_first_not_zero("\x01\0\x01\xBA\x44\0\x04\0", 8);
    const std::string mpeg_third_not_one("\0\0\0\xBA\x44\0\x04\0", 8);
    const std::string mpeg_other_code("\0\0\x01\xB9\x44\0\x04\0", 8);
    struct Case {
        const char* name;
        std::string head;
        const char* why; // nullptr: taken
    };
    const Case cases[] = {
        {"a.jpg", jpeg, nullptr},
        {"a.png", png, nullptr},
        {"a.PNG", png, nullptr},
        {"a.webp", webp, nullptr},
        {"IMG_0001.HEIC", heic, nullptr},
        {"a.heif", mif1, nullptr},
        {"a.avif", avif, nullptr},
        {"a.png", jpeg, "not a PNG picture"},
        {"a.jpg", png, "not a JPEG picture"},
        {"a.webp", png, "not a WebP picture"},
        {"a.heic", png, "not a HEIF picture"},
        {"a.avif", quicktime, "not a HEIF picture"},
        {"IMG_0002.MOV", quicktime, nullptr},
        {"old.mov", old_quicktime, nullptr},
        {"c.m4v", m4v, nullptr},
        {"c.3gp", three_gp, nullptr},
        {"c.mov", webp, "not a movie of its kind"},
        {"c.m4v", old_quicktime, "not a movie of its kind"},
        {"c.3gp", png, "not a movie of its kind"},
        {"film.mpg", mpeg_pack, nullptr},
        {"film.MPEG", mpeg_pack, nullptr},
        {"film.m1v", mpeg_sequence, nullptr},
        {"film.mpg", mpeg_second_not_zero, "not a movie of its kind"},
        {"film.mpg", mpeg_first_not_zero, "not a movie of its kind"},
        {"film.mpg", mpeg_third_not_one, "not a movie of its kind"},
        {"film.mpe", mpeg_other_code, "not a movie of its kind"},
        {"film.mpg", std::string("\0\0\x01", 3), "not a movie of its kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* why = nullptr;
        const int r = web::upload_content_check(
            c.name, reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size(), &why);
        EXPECT_EQ(r, c.why ? -1 : 0);
        if (c.why) {
            // Compared before the name check below, which gets the same pointer and may change it.
            EXPECT_STREQ(why, c.why);
        }
        // Every one of these names is one the upload takes at all.
        EXPECT_EQ(web::upload_name_check(c.name, &why), 0);
        // A name cut from a longer text is judged by its own bytes, not by those after it.
        const std::string longer = std::string(c.name) + "x.gif";
        // For a.jpg the view covers the first five bytes of a.jpgx.gif, with no NUL after them;
        // code that read on to the end would judge a .gif.
        const std::string_view cut(longer.data(), std::string_view(c.name).size());
        EXPECT_EQ(web::upload_content_check(cut,
                                            reinterpret_cast<const unsigned char*>(c.head.data()),
                                            c.head.size(), &why),
                  r);
    }
}

} // namespace
