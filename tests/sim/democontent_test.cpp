// The demo content: pictures that decode, a script that names them correctly, a start
// chime that is a proper WAV file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "platform/files.h"

namespace {

// ---- decoding ----------------------------------------------------------------

struct JpegError {
    // This has to stay the first member: on_jpeg_error gets only the jpeg_error_mgr pointer and
    // casts it back to the whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler must not
// return, so this one stores the text and jumps back into decode_into.
void on_jpeg_error(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    c->err->format_message(c, e->message);
    longjmp(e->jump, 1);
}

// The outcome of one decode. When ok is false, error says why, and the size and means may still be
// zero.
struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    double mean[3] = {0, 0, 0}; // average R, G, B
};

// Decodes the whole file (at 1/8 scale: every coefficient is still read and checked).
// Kept free of objects with destructors between setjmp and longjmp.
void decode_into(FILE* f, Decoded* out) {
    jpeg_decompress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills in every handler and would overwrite this one.
    err.mgr.error_exit = on_jpeg_error;
    err.message[0] = 0;
    unsigned char* row = nullptr;
    // Armed before jpeg_create_decompress, since any libjpeg call from there on may end in
    // on_jpeg_error. A jump lands here with a nonzero result and leaves ok false.
    if (setjmp(err.jump)) {
        out->error = err.message;
        free(row);
        jpeg_destroy_decompress(&c);
        return;
    }
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    // TRUE makes a file that holds only tables, with no image, an error.
    jpeg_read_header(&c, TRUE);
    // image_width and image_height are the full size from the header, untouched by the scaling
    // below, so they can be compared with the size in the file name.
    out->width = static_cast<int>(c.image_width);
    out->height = static_cast<int>(c.image_height);
    // Output settings belong between jpeg_read_header, which resets them to defaults, and
    // jpeg_start_decompress, which fixes the output size. At 1/8 a 4000x3000 picture comes out as
    // 500x375.
    c.out_color_space = JCS_RGB;
    c.scale_num = 1;
    c.scale_denom = 8;
    jpeg_start_decompress(&c);
    row = static_cast<unsigned char*>(malloc(c.output_width * 3));
    double sum[3] = {0, 0, 0};
    while (c.output_scanline < c.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&c, rows, 1);
        for (JDIMENSION x = 0; x < c.output_width; ++x)
            for (int k = 0; k < 3; ++k) sum[k] += row[x * 3 + k];
    }
    double n = static_cast<double>(c.output_width) * c.output_height;
    for (int k = 0; k < 3; ++k) out->mean[k] = sum[k] / n;
    // May be called only once every scanline has been read, which the loop above ensures.
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    free(row);
    // Damaged data that libjpeg can patch over does not reach error_exit; it only raises this
    // counter. Demanding zero makes such a file fail too.
    out->ok = err.mgr.num_warnings == 0;
    if (!out->ok) out->error = "decoder warnings";
}

Decoded decode(const std::string& path) {
    Decoded d;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        d.error = "cannot open";
        return d;
    }
    // decode_into returns normally even after a libjpeg error, so the file is closed on both
    // outcomes.
    decode_into(f, &d);
    fclose(f);
    return d;
}

// ---- the generated root ----------------------------------------------------------

std::string tool_path() {
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so one byte is held back for the one written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    // The test binary is BUILD/tests/orvela_tests; the tool BUILD/tools/democontent/.
    return dir + "/../tools/democontent/democontent";
}

// A file that can't be opened gives an empty string, not an error, so callers check for emptiness
// or a minimum size before they index into it.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Reads four bytes, lowest first; at + 3 must lie inside s. The cast through uint8_t keeps bytes
// of 0x80 and above from being sign-extended. The bytes 22 56 00 00 in hex give 0x5622, which is
// 22050.
uint32_t le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The unsigned result serves header fields; sample loops cast it to int16_t, so FF FF reads as
// 65535 here and becomes -1 there.
uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}

// Runs the tool once for the whole suite. The tests share the generated files through root_ and
// should leave them as they are.
class DemoContent : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/orvela-demo-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so tmpl must be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::string tool = tool_path();
        ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "build the democontent tool first: " << tool;
        // A root that does not exist yet: the tool makes its folders itself.
        std::string cmd = "'" + tool + "' '" + root_ + "/frame'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        root_ += "/frame";
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + root_.substr(0, root_.rfind('/')) + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Lists the .jpg names in /orvela, sorted because a directory has no order to rely on. The
    // match is case-sensitive.
    static std::vector<std::string> pictures() {
        std::vector<std::string> names;
        platform::set_frame_root(root_.c_str());
        platform::dir_list("/orvela", [&](const platform::DirEntry& e) {
            std::string n = e.name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg") names.push_back(n);
        });
        // The frame root is switched off again because the tests pass file_exists host paths that
        // already begin with root_.
        platform::set_frame_root(nullptr);
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string root_;
};

std::string DemoContent::root_;

TEST_F(DemoContent, PicturesDecodeAndAreTheirNamedSizesAndLookDifferent) {
    std::vector<std::string> names = pictures();
    ASSERT_EQ(names.size(), 12u);
    std::vector<Decoded> all;
    bool huge = false, small = false, portrait = false, landscape = false;
    for (const std::string& n : names) {
        Decoded d = decode(root_ + "/orvela/" + n);
        ASSERT_TRUE(d.ok) << n << ": " << d.error;
        // NN-word-WxH.jpg
        int w = 0, h = 0;
        // Searches from the end, so a dash inside the word does no harm: 01-sunset-1024x768.jpg
        // leaves 1024x768.jpg to parse.
        size_t dash = n.rfind('-');
        ASSERT_EQ(sscanf(n.c_str() + dash + 1, "%dx%d.jpg", &w, &h), 2) << n;
        EXPECT_EQ(d.width, w) << n;
        EXPECT_EQ(d.height, h) << n;
        // These flags add up over all pictures, so the set as a whole must cover each kind. A
        // square picture counts as neither portrait nor landscape.
        huge |= w == 4000 && h == 3000;
        small |= w < 1024 && h < 768;
        portrait |= h > w;
        landscape |= w > h;
        all.push_back(d);
    }
    EXPECT_TRUE(huge && small && portrait && landscape);
    // Told apart at a glance: no two share the same overall colour.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            // Sum of the differences in mean red, green and blue. Means of (100, 100, 100) and
            // (104, 104, 104) are exactly 12 apart, which still fails.
            double dist = 0;
            for (int k = 0; k < 3; ++k) dist += std::abs(all[i].mean[k] - all[j].mean[k]);
            EXPECT_GT(dist, 12.0) << names[i] << " and " << names[j] << " look alike";
        }
}

TEST_F(DemoContent, ScriptNamesEveryPictureWithValidOptionsAndAllTransitions) {
    std::string script = read_file(root_ + "/orvela/script.txt");
    ASSERT_FALSE(script.empty());
    const std::set<std::string> scales = {"fit", "center", "stretch"};
    const std::set<std::string> transitions = {"flip", "dissolve", "blocks", "crossfade"};
    std::set<std::string> named, used_transitions, used_options;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) {
        // A carriage return would otherwise stick to the last value on the line.
        ASSERT_EQ(line.find('\r'), std::string::npos);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, token;
        // With no comma the whole line is the name, and the option loop below does not run.
        std::getline(fields, name, ',');
        // Every line an item: a command such as setdefault would override the defaults
        // the owner chooses in the menu, so the menu would seem to do nothing.
        EXPECT_TRUE(platform::file_exists(root_ + "/orvela/" + name)) << name;
        named.insert(name);
        while (std::getline(fields, token, ',')) {
            size_t eq = token.find('=');
            ASSERT_NE(eq, std::string::npos) << line;
            std::string key = token.substr(0, eq), value = token.substr(eq + 1);
            used_options.insert(key);
            if (key == "scale") {
                EXPECT_TRUE(scales.count(value)) << line;
            } else if (key == "transition") {
                EXPECT_TRUE(transitions.count(value)) << line;
                used_transitions.insert(value);
            } else if (key == "pause" || key == "rotate" || key == "blocksize") {
                // Digits only, so a sign or a unit fails: -90 is refused here.
                EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << line;
                if (key == "rotate") {
                    // Quarter turns only: 90 and 180 pass, 45 fails.
                    EXPECT_EQ(std::stoi(value) % 90, 0) << line;
                }
            } else {
                ADD_FAILURE() << "unknown option in " << line;
            }
        }
    }
    std::vector<std::string> names = pictures();
    names.push_back("music.mp3");
    names.push_back("movie.avi");
    // Equality works both ways: a picture the script leaves out fails, and so does a name with no
    // place in the list. Being sets, they don't notice a file named twice.
    EXPECT_EQ(named, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(used_transitions, transitions);
    for (const char* k : {"pause", "scale", "rotate", "blocksize"})
        EXPECT_TRUE(used_options.count(k)) << k;
}

TEST_F(DemoContent, StartChimeIsAShortPcmWave) {
    for (const std::string& path :
         {root_ + "/etc/ovos/start.wav", root_ + "/orvela/01-sunset-1024x768.WAV",
          root_ + "/orvela/07-aurora-1280x720.WAV"}) {
        std::string w = read_file(path);
        // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk, 8 for the data
        // chunk's head. Stopping here keeps the fixed offsets below in range.
        ASSERT_GE(w.size(), 44u) << path;
        EXPECT_EQ(w.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own 8 bytes, the tag and the size field.
        EXPECT_EQ(le32(w, 4), w.size() - 8);
        EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(w, 16), 16u);    // format chunk size
        EXPECT_EQ(le16(w, 20), 1);      // PCM
        EXPECT_EQ(le16(w, 22), 1);      // mono
        EXPECT_EQ(le32(w, 24), 22050u); // sample rate
        // 22050 samples a second, one channel, 2 bytes each.
        EXPECT_EQ(le32(w, 28), 44100u); // byte rate
        EXPECT_EQ(le16(w, 32), 2);      // block align
        EXPECT_EQ(le16(w, 34), 16);     // bits
        EXPECT_EQ(w.substr(36, 4), "data");
        uint32_t data = le32(w, 40);
        // Equal only if the samples run to the end of the file with no chunk after them.
        EXPECT_EQ(data, w.size() - 44);
        double seconds = data / 44100.0;
        EXPECT_GE(seconds, 0.3);
        EXPECT_LE(seconds, 1.0);
        // Audible, and never clipped.
        int peak = 0;
        // Steps through 16-bit samples. The absolute value is taken as an int, so -32768 becomes
        // 32768 and fails the upper limit like 32767 does.
        for (size_t i = 44; i + 1 < w.size(); i += 2)
            peak = std::max(peak, std::abs(static_cast<int16_t>(le16(w, i))));
        EXPECT_GT(peak, 3000);
        EXPECT_LT(peak, 32767);
    }
}

// The host's program at /usr/bin/NAME, or "" when it has none.
std::string host_program(const char* name) {
    std::string p = std::string("/usr/bin/") + name;
    return access(p.c_str(), X_OK) == 0 ? p : "";
}

TEST_F(DemoContent, MusicIsMpegLayerThreeThatARealDecoderPlaysToItsEnd) {
    const std::string mp3 = read_file(root_ + "/orvela/music.mp3");
    // At 1152 samples a frame and 44100 Hz, 100 frames last about 2.6 seconds.
    ASSERT_GE(mp3.size(), 208u * 100);
    ASSERT_EQ(mp3.size() % 208, 0u); // whole 64 kbit/s frames
    for (size_t at = 0; at < mp3.size(); at += 208) {
        ASSERT_EQ(static_cast<uint8_t>(mp3[at]), 0xFF) << at;
        ASSERT_EQ(static_cast<uint8_t>(mp3[at + 1]), 0xFB) << at; // MPEG-1 Layer III
    }
    const std::string mpg123 = host_program("mpg123");
    // The skip returns from the test, but the frame checks above have run by then.
    if (mpg123.empty()) GTEST_SKIP() << "no mpg123 on this machine";
    // Decoded into a WAV file: about seven seconds of a tune, audible and not clipped.
    const std::string out = root_ + "/decoded.wav";
    const std::string cmd = mpg123 + " -q -w '" + out + "' '" + root_ + "/orvela/music.mp3'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    const std::string w = read_file(out);
    ASSERT_GT(w.size(), 44u);
    // Counts 16-bit mono at 44100 Hz, 88200 bytes a second, so seven seconds are 617400 bytes.
    const double seconds = static_cast<double>(w.size() - 44) / (44100.0 * 2);
    EXPECT_GT(seconds, 5.0);
    EXPECT_LT(seconds, 9.0);
    int peak = 0;
    for (size_t i = 44; i + 1 < w.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(le16(w, i))));
    EXPECT_GT(peak, 2000);
    EXPECT_LT(peak, 32767);
}

TEST_F(DemoContent, MovieIsAThreeSecondMotionJpegAvi) {
    const std::string avi = read_file(root_ + "/orvela/movie.avi");
    ASSERT_GT(avi.size(), 1000u);
    EXPECT_EQ(avi.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(avi, 4), avi.size() - 8);
    EXPECT_EQ(avi.substr(8, 4), "AVI ");
    EXPECT_EQ(avi.substr(24, 4), "avih");
    // The avih fields start at byte 32, after its tag and size; the frame count is 16 bytes
    // further on. Thirty frames of 100000 microseconds give the three seconds.
    EXPECT_EQ(le32(avi, 32) * le32(avi, 48), 3000000u); // microseconds a frame x frames
    EXPECT_NE(avi.find("MJPG"), std::string::npos);
    EXPECT_NE(avi.find("idx1"), std::string::npos);
    // Every frame is a JPEG that decodes.
    size_t frames = 0;
    // The tag 00dc marks frame chunks and also their entries in the idx1 index, so a hit is only a
    // candidate.
    for (size_t at = avi.find("00dc"); at != std::string::npos; at = avi.find("00dc", at + 4)) {
        const uint32_t size = le32(avi, at + 4);
        // An index entry has its flags where a chunk has its size, and an offset where the JPEG
        // would start. The bounds test comes first, so that substr is not asked for a position
        // past the end.
        if (at + 8 + size > avi.size() || avi.substr(at + 8, 2) != "\xFF\xD8") continue;
        const std::string path = root_ + "/frame.jpg";
        // The temporary stream is closed at the end of this statement, so the frame is fully on
        // disk before decode opens it.
        std::ofstream(path, std::ios::binary) << avi.substr(at + 8, size);
        EXPECT_TRUE(decode(path).ok) << frames;
        ++frames;
    }
    // Ties the frames actually found to the count the header implies.
    EXPECT_EQ(frames, 30u);
}

// Run again over a root whose data directory others could write, the tool replaces what sits
// at its names and never writes through a link planted there.
TEST(DemoContentAgain, LinksAtItsNamesAreReplacedNotFollowed) {
    char tmpl[] = "/tmp/orvela-demo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, root = dir + "/frame", victim = dir + "/victim";
    std::ofstream(victim) << "untouched\n";
    // The folders must exist beforehand so that the links can be placed before the tool runs.
    ASSERT_EQ(system(("mkdir -p '" + root + "/orvela' '" + root + "/etc/ovos'").c_str()), 0);
    for (const char* name : {"/orvela/script.txt", "/orvela/movie.avi", "/etc/ovos/start.wav"})
        ASSERT_EQ(symlink(victim.c_str(), (root + name).c_str()), 0) << name;
    ASSERT_EQ(system(("'" + tool_path() + "' '" + root + "'").c_str()), 0);
    EXPECT_EQ(read_file(victim), "untouched\n");
    for (const char* name : {"/orvela/script.txt", "/orvela/movie.avi", "/etc/ovos/start.wav"}) {
        struct stat st {};
        // lstat looks at the name itself. stat would follow a link left in place and report the
        // victim as a regular file.
        ASSERT_EQ(lstat((root + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_GT(st.st_size, 0) << name;
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
