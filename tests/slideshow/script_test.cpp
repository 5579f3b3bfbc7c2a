#include "slideshow/script.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "support/gcc_quirks.h"
#include "support/temp_root.h"
#include "support/tiny_http.h"

using namespace slideshow;

namespace {

// ---- helpers: the file layout written out independently of the encoder ----

void le32(std::string& b, size_t at, uint32_t v) {
    // Low byte first, whatever the host's byte order: 0xF4260519 is stored as 19 05 26 F4. The
    // string must already reach at + 4, since indexing does not grow it.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Builds the header: magic at 0, base at 4, remote at 2053, count at 2056. Bytes the fields do not
// cover stay zero, and the replace swaps equal lengths, so the size remains 2060.
std::string header_bytes(const std::string& base, uint8_t remote, int32_t count) {
    std::string b(2060, '\0');
    le32(b, 0, 0xF4260519);
    b.replace(4, base.size(), base);
    b[2053] = static_cast<char>(remote);
    le32(b, 2056, static_cast<uint32_t>(count));
    return b;
}

// The expected values of one item. The defaults are what a line without options must give, so a
// case sets only the fields its line changes. Note that zoom starts at 0xFF and backlight at 1,
// unlike the other flags.
struct Rec {
    std::string name;
    int32_t scale = -1, type = 0, transition = -1, pause = -1, rotate = -1, blocksize = -1;
    uint8_t nosound = 0, killsound = 0, shuffledmusic = 0, nointerrupt = 0, nocache = 0;
    uint8_t zoom = 0xFF, stream = 0, browse = 0, backlight = 1;
};

// The name fills the front of the record, six 32-bit numbers follow from 2052, and nine one-byte
// flags from 2076 to 2084. The last three bytes are zero padding up to 2088.
std::string item_bytes(const Rec& r) {
    std::string b(2088, '\0');
    b.replace(0, r.name.size(), r.name);
    le32(b, 2052, static_cast<uint32_t>(r.scale));
    le32(b, 2056, static_cast<uint32_t>(r.type));
    le32(b, 2060, static_cast<uint32_t>(r.transition));
    le32(b, 2064, static_cast<uint32_t>(r.pause));
    le32(b, 2068, static_cast<uint32_t>(r.rotate));
    le32(b, 2072, static_cast<uint32_t>(r.blocksize));
    // The order of this array is the order of the bytes in the file; moving an entry changes the
    // expected layout.
    const uint8_t flags[] = {r.nosound, r.killsound, r.shuffledmusic, r.nointerrupt, r.nocache,
                             r.zoom,    r.stream,    r.browse,        r.backlight};
    for (size_t i = 0; i < sizeof flags; ++i) b[2076 + i] = static_cast<char>(flags[i]);
    return b;
}

// 32 bytes are enough: "/tmp/", eight hex digits and ".parsed" make 20 characters plus the NUL.
std::string parsed_name(uint32_t id) {
    char p[32];
    parsed_path(id, p, sizeof p);
    return p;
}

SlideItem parse_line(const std::string& line) {
    SlideItem item;
    item_from_line(line, &item);
    return item;
}

// ---- ids ----

TEST(PathHash, KnownWordsAndIds) {
    PathHash abc = path_hash("abc");
    EXPECT_EQ(abc.x, 0x0F0C9097u);
    EXPECT_EQ(abc.y, 0xCEA74B76u);
    EXPECT_EQ(abc.z, 0xFF61FF62u);
    // The id is the exclusive or of the three words above: 0x0F0C9097 ^ 0xCEA74B76 gives
    // 0xC1ABDBE1, and that ^ 0xFF61FF62 gives 0x3ECA2483.
    EXPECT_EQ(script_id("abc"), 0x3ECA2483u);
    EXPECT_EQ(script_id(""), 0x5A5AA5A5u);
    // Bytes above 0x7F are taken as signed: they must not hash like their low 7 bits.
    EXPECT_NE(script_id("\xE9"), script_id("\x69"));
    EXPECT_EQ(script_id("/orvela/script.txt"), script_id("/orvela/script.txt"));
    EXPECT_NE(script_id("/orvela/a.txt"), script_id("/orvela/b.txt"));
}

TEST(PathHash, FileNamesUseEightUpperCaseHexDigits) {
    char p[32];
    parsed_path(0x3ECA2483, p, sizeof p);
    EXPECT_STREQ(p, "/tmp/3ECA2483.parsed");
    // Small ids are padded with zeros, so the name has the same length for each id.
    parsed_path(0x2A, p, sizeof p);
    EXPECT_STREQ(p, "/tmp/0000002A.parsed");
    download_path(0xF4260519, p, sizeof p);
    EXPECT_STREQ(p, "/tmp/F4260519.download");
}

// ---- lines and options ----

TEST(ItemLine, TypesOptionsAndTheirDefaults) {
    struct Case {
        std::string line;
        Rec want;
    };
    auto rec = [](const char* name, int32_t type) {
        Rec r;
        r.name = name;
        r.type = type;
        return r;
    };
    std::vector<Case> cases;
    // The type is found whatever the case of the extension, while the name keeps its spelling.
    // media_type_of itself knows only lower case, so the folding has to happen before the lookup.
    cases.push_back({"photo.JPG", rec("photo.JPG", MEDIA_JPEG)});
    cases.push_back({"Movie.AVI", rec("Movie.AVI", MEDIA_MPEG_VIDEO)});
    {
        Rec r = rec("song.mp3", MEDIA_MPEG_AUDIO);
        r.nosound = 1;
        cases.push_back({"song.mp3,nosound", r});
    }
    {
        Rec r = rec("a.jpg", MEDIA_JPEG);
        r.pause = 10;
        // Keywords and listed words match in any case: "Scale=Stretch" gives 2.
        r.scale = 2;
        cases.push_back({"a.jpg,PAUSE=10,Scale=Stretch", r});
    }
    cases.push_back({"a.jpg, pause=10", rec("a.jpg", MEDIA_JPEG)}); // blank before keyword
    cases.push_back({"a.jpg,pause =10", rec("a.jpg", MEDIA_JPEG)}); // blank before "="
    {
        // When an option is repeated the first one counts, so pause stays 3 and the 9 is ignored.
        Rec r = rec("a.jpg", MEDIA_JPEG);
        r.pause = 3;
        cases.push_back({"a.jpg,pause=3,pause=9", r});
    }
    // A rotation from 0 to 359 is rounded down to a quarter turn, so 359 gives 270 and does not
    // wrap to 0. Anything outside that range gives 0, including a number too large for 32 bits.
    for (auto [value, snapped] : {std::pair{"95", 90},
                                  {"-90", 0},
                                  {"360", 0},
                                  {"271", 270},
                                  {"89", 0},
                                  {"180", 180},
                                  {"359", 270},
                                  {"99999999999", 0}}) {
        Rec r = rec("a.jpg", MEDIA_JPEG);
        r.rotate = snapped;
        cases.push_back({std::string("a.jpg,rotate=") + value, r});
    }
    // forcetype overrides the extension. "default" or an unlisted word leaves the type the
    // extension gave, so a.jpg is still a JPEG in the next two cases.
    cases.push_back({"a.txt,forcetype=jpeg", rec("a.txt", MEDIA_JPEG)});
    cases.push_back({"a.jpg,forcetype=default", rec("a.jpg", MEDIA_JPEG)});
    cases.push_back({"a.jpg,forcetype=bogus", rec("a.jpg", MEDIA_JPEG)});
    cases.push_back({"noext,forcetype=HTML", rec("noext", MEDIA_HTML)});
    {
        Rec r = rec("a.jpg", MEDIA_JPEG);
        // backlight takes a number, so without a value it becomes 0 and not 1 as the plain flags
        // do.
        r.backlight = 0;
        cases.push_back({"a.jpg,backlight", r});
        r.backlight = 0x2C; // 300: low 8 bits
        cases.push_back({"a.jpg,backlight=300", r});
    }
    {
        // A number option without a value gives 0, which differs from the -1 of an absent one.
        // Blanks before the number and text after it are tolerated: " -12xyz" reads as -12.
        Rec r = rec("a.jpg", MEDIA_JPEG);
        r.pause = 0;
        r.blocksize = -12;
        cases.push_back({"a.jpg,pause,blocksize= -12xyz", r});
    }
    {
        // Plain flags are set by being present, and their value is not looked at: "nocache=0"
        // still gives 1.
        Rec r = rec("clip.mpg", MEDIA_MPEG_VIDEO);
        r.nocache = r.killsound = r.shuffledmusic = r.nointerrupt = r.zoom = r.stream = 1;
        r.browse = 1;
        r.transition = 3;
        cases.push_back(
            {"clip.mpg,nocache=0,killsound,shuffledmusic,nointerrupt,zoom,stream,browse,"
             "transition=CrossFade",
             r});
    }
    {
        Rec r = rec("a.jpg", MEDIA_JPEG);
        r.scale = -1; // an unlisted word is "not set"
        r.transition = -1;
        cases.push_back({"a.jpg,scale=big,transition=", r});
    }
    {
        Rec r = rec("My Photo .jpg ", MEDIA_DEFAULT); // blanks kept: the extension is ".jpg "
        r.pause = 0;
        cases.push_back({"My Photo .jpg ,pause", r});
    }
    cases.push_back({"clearcache", rec("clearcache", MEDIA_DEFAULT)});
    // The extension runs from the last dot to the end of the name, even across a "/". Here that is
    // ".old/file", which has no type, while the URL in the next case ends in ".com/", which is
    // listed as HTML.
    cases.push_back({"dir.old/file", rec("dir.old/file", MEDIA_DEFAULT)});
    cases.push_back({"http://www.example.com/", rec("http://www.example.com/", MEDIA_HTML)});
    cases.push_back({"", rec("", MEDIA_DEFAULT)});

    for (const Case& c : cases) {
        SlideItem item = parse_line(c.line);
        // Left unset on purpose of the comparison below: the encoder must write all 2088 bytes,
        // padding included, or stray bytes make the case fail.
        unsigned char got[SLIDE_ITEM_SIZE];
        item_encode(item, got);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), sizeof got), item_bytes(c.want))
            << "line: " << c.line;
    }
}

TEST(ItemLine, OptionTokensAreComparedWhole) {
    std::string_view v;
    EXPECT_TRUE(item_option("a.jpg,pause=10,scale=fit", "scale", &v));
    EXPECT_EQ(v, "fit");
    // An option without "=" is found too, and its value is then the keyword itself. That differs
    // from "pause=" further down, which is found with an empty value.
    EXPECT_TRUE(item_option("a.jpg,zoom", "zoom", &v));
    EXPECT_EQ(v, "zoom");
    EXPECT_FALSE(item_option("a.jpg,pauses=3", "pause", &v));
    EXPECT_FALSE(item_option("a.jpg,xpause=3", "pause", &v));
    EXPECT_FALSE(item_option("pause=3", "pause", &v)); // before the first comma is the name
    EXPECT_FALSE(item_option("a.jpg", "pause", &v));
    // The empty token between the two commas is passed over and does not end the search.
    EXPECT_TRUE(item_option("a.jpg,,pause=", "pause", &v));
    EXPECT_EQ(v, "");
}

TEST(MediaTypes, ExtensionTable) {
    struct Case {
        const char* ext;
        MediaType type;
    };
    const Case cases[] = {
        {".jpe", MEDIA_JPEG},       {".jpg", MEDIA_JPEG},          {".jpeg", MEDIA_JPEG},
        {".mpg", MEDIA_MPEG_VIDEO}, {".m1v", MEDIA_MPEG_VIDEO},    {".mpeg", MEDIA_MPEG_VIDEO},
        {".mpe", MEDIA_MPEG_VIDEO}, {".avi", MEDIA_MPEG_VIDEO},    {".mp4", MEDIA_MPEG_VIDEO},
        {".mp3", MEDIA_MPEG_AUDIO}, {".lst", MEDIA_MPEG_PLAYLIST}, {".wav", MEDIA_WAVE_AUDIO},
        {".scr", MEDIA_SCRIPT},     {".txt", MEDIA_SCRIPT},        {".swf", MEDIA_FLASH},
        {".pdf", MEDIA_PDF},        {".htm", MEDIA_HTML},          {".html", MEDIA_HTML},
        {".shtml", MEDIA_HTML},     {".ph", MEDIA_HTML},           {".php", MEDIA_HTML},
        {".asp", MEDIA_HTML},       {".com/", MEDIA_HTML},         {".old/file", MEDIA_DEFAULT},
        {".JPG", MEDIA_DEFAULT},    {"", MEDIA_DEFAULT},           {".jpgx", MEDIA_DEFAULT},
        {".", MEDIA_DEFAULT},       {".png", MEDIA_JPEG},          {".webp", MEDIA_JPEG},
        {".heic", MEDIA_JPEG},      {".heif", MEDIA_JPEG},         {".avif", MEDIA_JPEG},
        {".mov", MEDIA_MPEG_VIDEO}, {".m4v", MEDIA_MPEG_VIDEO},    {".3gp", MEDIA_MPEG_VIDEO},
        {".pngx", MEDIA_DEFAULT},   {".heics", MEDIA_DEFAULT},
    };
    for (const Case& c : cases) EXPECT_EQ(media_type_of(c.ext), c.type) << c.ext;
}

// ---- whole scripts ----

class ScriptParse : public testroot::TempRoot {
  protected:
    // Parses body written at path; returns the parsed file's bytes ("" on failure).
    std::string parse(const std::string& body, const std::string& path = "/orvela/show.txt",
                      const char* base = nullptr) {
        write(path, body);
        // An id with its top bit set is negative as int32_t, so failure is tested as exactly -1
        // and never as "below zero". Casting back to uint32_t restores the id that names the file.
        int32_t id = script_parse(path, base);
        if (id == -1) return "";
        EXPECT_EQ(static_cast<uint32_t>(id), script_id(path));
        return read(parsed_name(static_cast<uint32_t>(id)));
    }
    // Names of the items of a parsed file.
    static std::vector<std::string> names(const std::string& parsed) {
        std::vector<std::string> out;
        // Steps over whole records only, so a cut-off tail adds no name. c_str() ends each name at
        // its first NUL, which drops the padding of the field.
        for (size_t at = 2060; at + 2088 <= parsed.size(); at += 2088)
            out.push_back(parsed.substr(at, 2052).c_str());
        return out;
    }
    // Reads the count the header claims, to be compared with the records really there. The copy
    // takes the host's byte order, so it matches the file on little-endian machines; parsed must
    // hold a full header.
    static int32_t count(const std::string& parsed) {
        int32_t c;
        memcpy(&c, parsed.data() + 2056, 4);
        return c;
    }
};

TEST_F(ScriptParse, GoldenFileForASmallScript) {
    // Covers blanks before an item, a comment behind blanks, and a last line without a line end,
    // which still counts. Neither comment line leaves a record, so the header count is 3.
    std::string got = parse("# my show\r\n"
                            "photo.JPG,pause=7,transition=dissolve\r\n"
                            "\t\tsong.mp3,nosound,zoom\r\n"
                            "   # indented comment\r\n"
                            "clearcache");
    Rec a;
    a.name = "photo.JPG";
    a.type = MEDIA_JPEG;
    a.pause = 7;
    a.transition = 1;
    Rec b;
    b.name = "song.mp3";
    b.type = MEDIA_MPEG_AUDIO;
    b.nosound = 1;
    b.zoom = 1;
    Rec c;
    c.name = "clearcache";
    std::string want =
        header_bytes("/orvela/", 0, 3) + item_bytes(a) + item_bytes(b) + item_bytes(c);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "parsed file differs from the golden layout";
    EXPECT_EQ(got.substr(0, 4), std::string("\x19\x05\x26\xF4", 4));
}

TEST_F(ScriptParse, LineEndsAndBlankLines) {
    struct Case {
        std::string body;
        std::vector<std::string> items;
    };
    // A lone CR and the byte 0x1A end a line just as LF does. The literal holding 0x1A is split
    // before "b.jpg" because b is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"a.jpg\nb.jpg\n", {"a.jpg", "b.jpg"}},
        {"a.jpg\r\nb.jpg\r\n", {"a.jpg", "b.jpg"}},
        {"a.jpg\rb.jpg", {"a.jpg", "b.jpg"}},
        {"a.jpg\x1A\x1A\x1A"
         "b.jpg\x1A",
         {"a.jpg", "b.jpg"}},
        {"a.jpg\n\n\r\n\nb.jpg", {"a.jpg", "b.jpg"}}, // a run of line ends is one
        {"\na.jpg", {"", "a.jpg"}},                   // an empty first line is an item
        {"\n\r\n\x1A\n", {""}},                       // only line ends
        {"", {}},
        {"a.jpg\n   \t \nb.jpg", {"a.jpg", "", "b.jpg"}}, // a line of blanks
        {"  \t# note\n\t\tpic.jpg", {"pic.jpg"}},
        {"\x01\x1F pic.jpg", {"pic.jpg"}},
        {"\xA0pic.jpg", {"\xA0pic.jpg"}}, // bytes above 0x7F are not blanks
        {"# only a comment", {}},
    };
    for (const Case& c : cases) {
        std::string parsed = parse(c.body);
        // Holds even for an empty script: no items still leaves a header of 2060 bytes, so "" can
        // only mean that parsing failed.
        ASSERT_FALSE(parsed.empty());
        EXPECT_EQ(count(parsed), static_cast<int32_t>(c.items.size())) << c.body;
        EXPECT_EQ(names(parsed), c.items) << c.body;
    }
}

TEST_F(ScriptParse, OverLongLinesAndNulBytesNeverOutgrowTheNameField) {
    // Beyond 2050 bytes a line is cut: its name keeps 2050 bytes and options past the cut
    // are lost; the next line is unaffected.
    std::string longname(3000, 'n');
    std::string parsed = parse(longname + ",pause=4\nnext.jpg,pause=2\n");
    ASSERT_EQ(count(parsed), 2);
    std::string rec0 = parsed.substr(2060, 2088);
    EXPECT_EQ(std::string(rec0.c_str()), longname.substr(0, 2050));
    // The cut leaves room for the terminator: the name fills bytes 0 to 2049, and bytes 2050 and
    // 2051 are zero.
    EXPECT_EQ(rec0.substr(2050, 2), std::string(2, '\0'));
    SlideItem item;
    item_decode(reinterpret_cast<const unsigned char*>(rec0.data()), &item);
    // ",pause=4" starts at byte 3000, well past the cut, so the option is never seen and pause
    // keeps its default.
    EXPECT_EQ(item.pause, -1);
    item_decode(reinterpret_cast<const unsigned char*>(parsed.data() + 2060 + 2088), &item);
    EXPECT_STREQ(item.name, "next.jpg");
    EXPECT_EQ(item.pause, 2);

    // A NUL ends the text of its line; the rest of that line is ignored.
    parsed = parse(std::string("a.jpg\0,pause=3\nb.jpg", 20));
    // The body above is given its length, 5 + 1 + 8 + 1 + 5 = 20 bytes, because a string built
    // from the bare literal would stop at the NUL.
    ASSERT_EQ(count(parsed), 2);
    item_decode(reinterpret_cast<const unsigned char*>(parsed.data() + 2060), &item);
    EXPECT_STREQ(item.name, "a.jpg");
    EXPECT_EQ(item.pause, -1);
    EXPECT_EQ(names(parsed)[1], "b.jpg");
}

TEST_F(ScriptParse, FiftyMegabytesOnOneLineGiveOneItem) {
    std::string body(50 * 1024 * 1024, 'x');
    body += ".jpg";
    std::string parsed = parse(body);
    // The one long line must not be split into several items at some buffer edge, and its ".jpg"
    // lies beyond the cut, so the name is x's alone.
    ASSERT_EQ(count(parsed), 1);
    EXPECT_EQ(parsed.size(), 2060u + 2088u);
    EXPECT_EQ(names(parsed)[0], std::string(2050, 'x'));
}

GCC12_STRING_RESTRICT_BEGIN
TEST_F(ScriptParse, HundredThousandItemsAreAllReadable) {
    std::string body;
    for (int i = 0; i < 100000; ++i)
        body += "p" + std::to_string(i) + ".jpg,pause=" + std::to_string(i % 50) + "\n";
    write("/orvela/big.txt", body);
    int32_t id = script_parse("/orvela/big.txt");
    ASSERT_NE(id, -1);
    platform::Fd fd(parsed_open(static_cast<uint32_t>(id)));
    ASSERT_TRUE(fd.ok());
    Slideshow h;
    ASSERT_EQ(parsed_read_header(fd.get(), &h), 0);
    EXPECT_EQ(h.magic, SLIDESHOW_MAGIC);
    EXPECT_EQ(h.count, 100000);
    SlideItem item;
    // First, middle and last item, each read directly by number. Item n starts at 2060 + n * 2088,
    // so item 99999 lies at byte 208799972; its pause is 99999 % 50 = 49.
    for (int32_t n : {0, 4242, 99999}) {
        ASSERT_EQ(parsed_read_item(fd.get(), n, &item), 0) << n;
        EXPECT_EQ(std::string(item.name), "p" + std::to_string(n) + ".jpg");
        EXPECT_EQ(item.pause, n % 50);
    }
    // Valid numbers run from 0 to count - 1; the count itself and negative numbers are refused.
    EXPECT_EQ(parsed_read_item(fd.get(), 100000, &item), -1);
    EXPECT_EQ(parsed_read_item(fd.get(), -1, &item), -1);
}
GCC12_STRING_RESTRICT_END

TEST_F(ScriptParse, BaseOfTheScript) {
    Slideshow h;
    // Decodes into the shared h, so each group of checks below looks at the header from the latest
    // call.
    auto header_of = [&](const std::string& parsed) {
        slideshow_decode(reinterpret_cast<const unsigned char*>(parsed.data()), &h);
    };
    header_of(parse("a.jpg", "/orvela/sub/show.txt"));
    // The base is the script's path up to and including its last "/".
    EXPECT_STREQ(h.base, "/orvela/sub/");
    EXPECT_EQ(h.remote, 0);

    // A base passed in replaces the script's own directory, although the script is still read from
    // its local path. remote follows the base, so a local script with an http base is marked 0xFF.
    header_of(parse("a.jpg", "/orvela/sub/nested.scr", "http://host/dir/"));
    EXPECT_STREQ(h.base, "http://host/dir/");
    EXPECT_EQ(h.remote, 0xFF);

    // A relative path without a "/" lies in the data directory, and so does its base;
    // nothing is read from the working directory.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // Two files share the name, one in the working directory and one in the data directory. Their
    // contents differ, so the parsed items tell which was read.
    write("/plain.txt", "cwd.jpg\n");
    write("/orvela/plain.txt", "a.jpg\n");
    int32_t id = script_parse("plain.txt");
    ASSERT_NE(id, -1);
    const std::string parsed = read(parsed_name(static_cast<uint32_t>(id)));
    header_of(parsed);
    EXPECT_STREQ(h.base, "/orvela/");
    EXPECT_EQ(parsed.find("cwd.jpg"), std::string::npos);
    // Leaves the temporary root again, so that later tests do not run with it as their working
    // directory.
    ASSERT_EQ(chdir("/"), 0);

    // A base that does not fit its field is refused, never cut.
    std::string long_base = "/" + std::string(2048, 'b') + "/";
    // This base is 1 + 2048 + 1 = 2050 bytes long and is refused; the 2048 bytes in the next check
    // still fit.
    EXPECT_EQ(script_parse("/orvela/sub/show.txt", long_base.c_str()), -1);
    EXPECT_NE(script_parse("/orvela/sub/show.txt", std::string(2048, 'b').c_str()), -1);
}

TEST_F(ScriptParse, MissingScriptFailsAndSamePathGivesSameId) {
    EXPECT_EQ(script_parse("/orvela/none.txt"), -1);
    write("/orvela/s.txt", "a.jpg\n");
    int32_t first = script_parse("/orvela/s.txt");
    write("/orvela/s.txt", "b.jpg\nc.jpg\n");
    int32_t second = script_parse("/orvela/s.txt");
    // The id depends on the path and not on the content, so the second parse replaces the first
    // file. The names checked next must hold nothing of the old a.jpg.
    EXPECT_EQ(first, second);
    EXPECT_EQ(names(read(parsed_name(static_cast<uint32_t>(second)))),
              (std::vector<std::string>{"b.jpg", "c.jpg"}));
}

TEST_F(ScriptParse, DecodedTextFieldsAreAlwaysTerminated) {
    // Neither record contains a single NUL, so the terminator can only come from the decoder, at
    // the price of the field's last byte.
    std::string junk(2088, 'J');
    SlideItem item;
    item_decode(reinterpret_cast<const unsigned char*>(junk.data()), &item);
    EXPECT_EQ(strlen(item.name), NAME_SIZE - 1);
    std::string head(2060, 'H');
    Slideshow h;
    slideshow_decode(reinterpret_cast<const unsigned char*>(head.data()), &h);
    EXPECT_EQ(strlen(h.base), BASE_SIZE - 1);
}

// ---- scripts fetched by URL, through a stand-in wget in the frame root ----

class ScriptFetch : public ScriptParse {
  protected:
    void SetUp() override {
        ScriptParse::SetUp();
        // Records its arguments, then acts on the URL; maps the -O frame path itself.
        write("/usr/bin/wget",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ORVELA_ROOT/tmp/wget.args\"\n"
              "case \"$4\" in\n"
              "  *fail*) printf 'partial' > \"$ORVELA_ROOT$3\"; exit 8 ;;\n"
              "  *empty*) : > \"$ORVELA_ROOT$3\" ;;\n"
              "  *hang*) exec sleep 600 ;;\n"
              "  *) printf 'one.jpg\\r\\ntwo.mp3,nosound\\r\\n' > \"$ORVELA_ROOT$3\" ;;\n"
              "esac\n",
              0755);
    }
    void TearDown() override {
        // The timeout is in milliseconds and outlives the fixture. Without this reset, the 300 set
        // by one test would also apply to later fetches in the same process.
        script_fetch_timeout(2 * 60 * 1000);
        ScriptParse::TearDown();
    }
    std::string download_of(const std::string& url) {
        char p[32];
        download_path(script_id(url), p, sizeof p);
        return p;
    }
};

TEST_F(ScriptFetch, FetchedScriptIsParsedWithItsUrlAsBase) {
    const std::string url = "http://frames.example/shows/today.txt";
    int32_t id = script_parse(url);
    ASSERT_NE(id, -1);
    EXPECT_EQ(static_cast<uint32_t>(id), script_id(url));
    // Pins the exact command line, one argument per line. The path after -O is the frame's own,
    // without the temporary root in front.
    EXPECT_EQ(read("/tmp/wget.args"), "-nH\n-O\n" + download_of(url) + "\n" + url + "\n");
    std::string parsed = read(parsed_name(static_cast<uint32_t>(id)));
    Slideshow h;
    slideshow_decode(reinterpret_cast<const unsigned char*>(parsed.data()), &h);
    EXPECT_STREQ(h.base, "http://frames.example/shows/");
    EXPECT_EQ(h.remote, 0xFF);
    EXPECT_EQ(names(parsed), (std::vector<std::string>{"one.jpg", "two.mp3"}));
    // Other schemes are fetched as well: no local file of that name exists, so only a download can
    // make this succeed.
    EXPECT_NE(script_parse("ftp://frames.example/x.txt"), -1);
}

TEST_F(ScriptFetch, FailedEmptyHungOrMissingFetchGivesMinusOne) {
    const std::string fail = "http://frames.example/fail.txt";
    EXPECT_EQ(script_parse(fail), -1);
    EXPECT_FALSE(exists(download_of(fail))) << "a failed download must not be kept";

    // Here wget succeeds but the download is empty, which counts as a failure, whereas an empty
    // local script parses to zero items.
    EXPECT_EQ(script_parse("http://frames.example/empty.txt"), -1);

    // 300 ms against a sleep of 600 seconds: the call returns only if the waiting is cut short.
    script_fetch_timeout(300);
    EXPECT_EQ(script_parse("http://frames.example/hang.txt"), -1);

    platform::file_unlink("/usr/bin/wget");
    EXPECT_EQ(script_parse("http://frames.example/ok.txt"), -1);
}

} // namespace

// ---- the real wget against a small HTTP server on 127.0.0.1 ----

namespace {

using testhttp::TinyHttp;

class RealWget : public ScriptParse {
  protected:
    void SetUp() override {
        ScriptParse::SetUp();
        // Looks for the machine's own wget, outside the temporary root. Skipping in SetUp keeps
        // the test body from running.
        if (access("/usr/bin/wget", X_OK) != 0) GTEST_SKIP() << "no wget on this machine";
        // The frame image's wget is the real one with its -O frame path mapped under the root.
        write(
            "/usr/bin/wget",
            "#!/bin/sh\nexec /usr/bin/wget -q --tries=1 \"$1\" \"$2\" \"$ORVELA_ROOT$3\" \"$4\"\n",
            0755);
    }
};

TEST_F(RealWget, FetchesAScriptAndDropsAFailedDownload) {
    TinyHttp server;
    ASSERT_NE(server.port(), 0);
    server.put("/show.txt", "one.jpg\r\ntwo.mp3,nosound\r\n");
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    int32_t id = script_parse(base + "/show.txt");
    ASSERT_NE(id, -1);
    EXPECT_EQ(names(read(parsed_name(static_cast<uint32_t>(id)))),
              (std::vector<std::string>{"one.jpg", "two.mp3"}));

    std::string missing = base + "/missing.txt";
    // The server was given only /show.txt, so this request is answered with a 404.
    EXPECT_EQ(script_parse(missing), -1);
    char p[32];
    download_path(script_id(missing), p, sizeof p);
    EXPECT_FALSE(exists(p)) << "wget leaves an empty file behind on a 404; it must be gone";
}

} // namespace
