// One show of every picture format the frame reads, played by the real program on Xvfb:
// PNG, WebP, HEIC and AVIF pictures (made by Debian's encoders) come on in turn, a broken
// one among them is skipped and named in the play log, and the show goes round again.
#include "harness.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../display/fixtures/picture_make.h"

namespace {

using e2e::BLUE;
using e2e::Frame;
using e2e::FrameConfig;
using e2e::GREEN;
using e2e::RED;
using e2e::Shot;
using e2e::shows;
constexpr uint32_t YELLOW = 0xD0C020;
constexpr uint32_t GREY = 0x808080;

std::vector<uint8_t> solid(uint32_t rgb, uint32_t w, uint32_t h) {
    return picmake::halves_rgb(rgb, rgb, w, h);
}

TEST(EveryFormat, AShowOfEachFormatPlaysInTurnAndSkipsABrokenOne) {
    Frame f(FrameConfig{1024, 768, 24});
    ASSERT_TRUE(f.ready()) << f.error();
    const std::string tmp = f.dir() + "/src.png";
    struct Picture {
        const char* name;
        uint32_t colour;
        const char* encoder;
    };
    const Picture pictures[] = {
        {"red.png", RED, "cp IN OUT"},
        {"green.WEBP", GREEN, "cwebp -quiet -q 95 IN -o OUT"},
        {"blue.heic", BLUE, "heif-enc -q 95 IN -o OUT"},
        {"yellow.avif", YELLOW, "heif-enc -A -q 95 IN -o OUT"},
        {"grey.jpg", GREY, nullptr},
    };
    // AVIF only where libheif has an AV1 codec both ways (Debian 12's has).
    const bool avif = picmake::avif_available();
    auto left_out = [&](const Picture& p) {
        return !avif && std::string(p.name).ends_with(".avif");
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        if (left_out(p)) continue;
        const std::string out = f.host(std::string("/orvela/") + p.name);
        ASSERT_TRUE(f.add_file(std::string("/orvela/") + p.name, ""));
        if (p.encoder)
            ASSERT_TRUE(picmake::encode_from(p.encoder, solid(p.colour, 64, 48), 64, 48, tmp, out));
        else
            ASSERT_TRUE(f.add_file("/orvela/grey.jpg", e2e::jpeg_of(64, 48, GREY)));
    }
    // A HEIC cut in the middle of its picture data, between two good ones.
    const std::string blue = picmake::read_file(f.host("/orvela/blue.heic"));
    ASSERT_TRUE(f.add_file("/orvela/cut.heic", blue.substr(0, blue.size() - 200)));
    ASSERT_TRUE(f.add_file("/orvela/show.txt",
                           std::string("red.png,pause=1\ngreen.WEBP,pause=1\n"
                                       "cut.heic,pause=1\nblue.heic,pause=1\n") +
                               (avif ? "yellow.avif,pause=1\n" : "") + "grey.jpg,pause=1\n"));
    ASSERT_TRUE(
        f.add_file("/orvela/ovos.ini", "SLIDESHOW=/orvela/show.txt\nPLAYWAVES=0\nLOGLEVEL=1\n"));
    ASSERT_TRUE(f.start()) << f.error();
    Shot last;
    for (int round = 0; round < 2; ++round)
        for (const Picture& p : pictures) {
            SCOPED_TRACE(p.name);
            if (left_out(p)) continue;
            ASSERT_TRUE(f.wait_screen([&](const Shot& s) { return shows(s, p.colour); }, &last))
                << "the screen shows 0x" << std::hex << last.at(last.width / 2, last.height - 20)
                << ". " << f.error();
        }
    const std::string log = picmake::read_file(f.host("/orvela/log.out"));
    EXPECT_NE(log.find("refused:cut.heic (cannot be shown: "), std::string::npos) << log;
}

} // namespace
