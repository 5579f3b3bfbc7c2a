// The external players, run against a recording stand-in installed under the test root
// in place of every program: the argument vectors, the slave commands, the keys given
// back, the priorities, and that every child is ended and collected.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "boot/monitor.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "platform/runner.h"
#include "platform/watch.h"
#include "settings/settings.h"
#include "slideshow/play_kit.h"
#include "slideshow/player.h"
#include "slideshow/players.h"
#include "text/buffer.h"

namespace {

using namespace slideshow;
using Clock = std::chrono::steady_clock;

constexpr const char* PROGRAMS[] = {
    "/usr/local/bin/mplayer", "/usr/bin/mpg321", "/usr/bin/playwave", "/usr/bin/swfplayer",
    "/usr/bin/dillo",         "/usr/bin/xpdf",   "/usr/bin/killall"};

struct Recorded {
    std::string pid;
    std::string nice;
    std::string cwd;
    std::vector<std::string> argv;
    std::vector<std::string> input;
    bool quit = false;
};

// Unlike a plain line reader this keeps empty fields: "a\t\tb" gives three entries and an empty
// string gives one. Empty arguments of a player therefore stay visible in argv.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Reverses the log's escapes: \n and \t become line end and tab, and a backslash before any other
// character yields that character. It must run after the split at tabs, so that a tab inside an
// argument does not cut it in two.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

// Children of this process that still exist (zombies included).
int children_alive() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
        std::string pid;
        while (f >> pid) ++n;
    }
    closedir(d);
    return n;
}

// The count includes the descriptor opendir uses for the listing itself. It is there each time, so
// two counts can be compared, but one count alone is one too high.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Fixture that replaces the programs with a recorder and reads its log back. Players run in child
// processes and write the log in their own time, so tests wait with eventually before they look at
// it. Calls that block until the player ends go on a helper thread while the test pushes keys.
class Players : public playkit::PlayerRoot {
  protected:
    void SetUp() override {
        PlayerRoot::SetUp();
        for (const char* p : PROGRAMS) install_recorder(p);
        platform::file_mkdirs("/var/log");
        setenv("ORVELA_ROOT", root_.c_str(), 1);
        platform::ignore_sigpipe(); // as the program does: a gone player fails a write
        // The default behaviour is to stay alive until ended. A player takes the mode from its
        // environment when it starts, so a change affects later starts and not those already
        // running.
        mode("wait");
        // Global values that outlast the test; TearDown passes -1 for both to undo them.
        players_after_wait(0, 0);
        screen()->display_on = 1;
        frame::shared_state->player_running = 0;
    }
    void TearDown() override {
        music_stop();
        unsetenv("RECORDER_MODE");
        unsetenv("ORVELA_ROOT");
        players_after_wait(-1, -1);
        frame::shared_state->player_running = 0;
        PlayerRoot::TearDown();
    }
    static void mode(const char* m) { setenv("RECORDER_MODE", m, 1); }

    // Every run the stand-in recorded, in start order.
    std::vector<Recorded> runs() const {
        // Reads the whole log anew on each call, so the result is a snapshot and a copy; call it
        // again to see later input. An IN or QUIT line is credited to runs whose START line came
        // before it.
        std::vector<Recorded> out;
        std::istringstream in(read("/var/log/recorder.log"));
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("START ", 0) == 0) {
                Recorded r;
                // Positions of the labels give the fields. For "START 12 nice=-5 cwd=/x argv=..."
                // a is 8 and b is 16, so the pid is the two characters from 6, and the nice value
                // the 16 - 8 - 6 = 2 characters from 14.
                const size_t a = l.find(" nice="), b = l.find(" cwd="), c = l.find(" argv=");
                r.pid = l.substr(6, a - 6);
                r.nice = l.substr(a + 6, b - a - 6);
                r.cwd = l.substr(b + 5, c - b - 5);
                for (const std::string& arg : split(l.substr(c + 6), '\t'))
                    r.argv.push_back(unescape(arg));
                out.push_back(r);
            } else if (l.rfind("IN ", 0) == 0 || l.rfind("QUIT ", 0) == 0) {
                // The first letter tells the two kinds apart and sets how much to cut: five
                // characters for "QUIT ", three for "IN ". A QUIT line may end after the pid, in
                // which case the whole rest is the pid.
                const bool quit = l[0] == 'Q';
                const std::string rest = l.substr(quit ? 5 : 3);
                const std::string pid = rest.substr(0, rest.find(' '));
                for (Recorded& r : out)
                    if (r.pid == pid) {
                        if (quit)
                            r.quit = true;
                        else
                            r.input.push_back(unescape(rest.substr(pid.size() + 1)));
                    }
            }
        }
        return out;
    }
    // The runs of one program (argv[0]).
    std::vector<Recorded> runs_of(const std::string& argv0) const {
        // Selects by argv[0], the name the program was told, which for playlists differs from the
        // file that was run.
        std::vector<Recorded> out;
        for (const Recorded& r : runs())
            if (!r.argv.empty() && r.argv[0] == argv0) out.push_back(r);
        return out;
    }
    // Waits until cond holds, up to half a minute: long enough for the players' stand-ins
    // (sanitizer builds, each a process start) on a loaded machine.
    template <typename F>
    static bool eventually(F cond, int ms = 30000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Asks once more after the time is up, so a condition that became true during the last
        // sleep still counts.
        return cond();
    }
    // Input lines the movie player received so far.
    size_t movie_inputs() const {
        // Looks at the latest movie alone and gives 0 when none has started, so it can be polled
        // before the player is up.
        auto r = runs_of("/usr/local/bin/mplayer");
        return r.empty() ? 0 : r.back().input.size();
    }
    // count is the total since the log began, not the number of new starts: a second movie in the
    // same test needs 2. A failed ASSERT here leaves this helper, not the test that called it.
    void movie_started(size_t count = 1) {
        ASSERT_TRUE(eventually([&] { return runs_of("/usr/local/bin/mplayer").size() >= count; }));
    }
    void key_then_input(char key, const std::string& expected) {
        // The count is taken before the key is pushed. Waiting for it to grow ensures that the
        // last line read is the answer to this key and not an earlier one.
        const size_t before = movie_inputs();
        input::key_push(key);
        ASSERT_TRUE(eventually([&] { return movie_inputs() > before; })) << expected;
        EXPECT_EQ(runs_of("/usr/local/bin/mplayer").back().input.back(), expected);
    }
    // Starts from the play defaults and sets the fields that change the argument vectors, so each
    // test states just the option it is about.
    SlideItem record(int32_t pause = 5) {
        SlideItem r = settings::settings_play_defaults();
        r.pause = pause;
        r.nosound = 0;
        r.zoom = 0;
        r.shuffledmusic = 0;
        r.nointerrupt = 0;
        return r;
    }
};

// Keys are pushed one at a time, each followed by the command it should cause. Seeking and pausing
// leave the movie running; right ends it with "quit" and goes back on the key stack for the show
// to act on.
TEST_F(Players, MovieRunsWithItsArgumentsAndTheKeysBecomeSlaveCommands) {
    write("/orvela/m.mpg", "movie");
    SlideItem r = record();
    std::thread t([&] { movie_play("/orvela/m.mpg", r); });
    movie_started();
    EXPECT_FALSE(frame::shared_state->player_running); // a disc ends it: the monitor looks
    const std::vector<std::string> expected = {
        "/usr/local/bin/mplayer", "-vo",    "dga",    "-framedrop",
        "-really-quiet",          "-slave", "-sound", "-nozoom",
        "/orvela/m.mpg"};
    EXPECT_EQ(runs_of("/usr/local/bin/mplayer")[0].argv, expected);
    // Set by hand so that the next check means something: the seek has to clear it.
    paused = 1;
    key_then_input(input::KEY_UP, "seek +10 type=0");
    EXPECT_EQ(paused, 0); // a seek plays on
    key_then_input(input::KEY_DOWN, "seek -10 type=0");
    key_then_input(input::KEY_PAUSE, "pause");
    EXPECT_EQ(paused, 1);
    key_then_input(input::KEY_PAUSE, "pause");
    EXPECT_EQ(paused, 0);
    input::key_push(input::KEY_AUX); // dropped
    // A dropped key causes no input line, so there is nothing to wait for; a fixed delay gives the
    // player loop time to take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(input::key_count(), 0);
    input::key_push(input::KEY_RIGHT);
    t.join();
    // Read after the join, when the movie has ended and its last input line is in the log.
    const Recorded movie = runs_of("/usr/local/bin/mplayer")[0];
    EXPECT_EQ(movie.input.back(), "quit");
    EXPECT_EQ(std::count(movie.input.begin(), movie.input.end(), "pause"), 2);
    EXPECT_EQ(std::count(movie.input.begin(), movie.input.end(), "3"), 0);
    // The quitting key is given back for the player to act on, alone.
    EXPECT_EQ(input::key_get(), input::KEY_RIGHT);
    EXPECT_EQ(input::key_get(), 0);
    EXPECT_FALSE(frame::shared_state->player_running);
    EXPECT_EQ(children_alive(), 0);
}

// A silent movie leaves the sound output free, so the music may play on; a movie with sound stops
// it. Each case starts its own music, so the second does not depend on the first.
TEST_F(Players, MovieOptionsSoundZoomAndTheMusicThatPlaysOn) {
    write("/orvela/m.mpg", "movie");
    write("/orvela/song.mp3", "mp3");
    struct Case {
        uint8_t nosound, zoom;
        const char *sound, *zoom_arg;
        bool music_left;
    };
    for (const Case& c :
         {Case{1, 1, "-nosound", "-zoom", true}, Case{0, 0, "-sound", "-nozoom", false}}) {
        SCOPED_TRACE(c.sound);
        ASSERT_EQ(music_play_file("/orvela/song.mp3"), 0);
        const int32_t music = music_pid;
        SlideItem r = record();
        r.nosound = c.nosound;
        r.zoom = c.zoom;
        std::thread t([&] { movie_play("/orvela/m.mpg", r); });
        const size_t before = runs_of("/usr/local/bin/mplayer").size();
        movie_started(before + 1);
        const Recorded movie = runs_of("/usr/local/bin/mplayer").back();
        // Places 6 and 7 follow the program, -vo, dga, -framedrop, -really-quiet and -slave. A
        // rotated picture inserts further arguments before -slave and would shift them.
        EXPECT_EQ(movie.argv[6], c.sound);
        EXPECT_EQ(movie.argv[7], c.zoom_arg);
        EXPECT_EQ(music_running(), c.music_left);
        input::key_push(input::KEY_LEFT);
        t.join();
        EXPECT_EQ(input::key_get(), input::KEY_LEFT);
        if (c.music_left) {
            // The same process number shows that the music was left alone, not stopped and started
            // again.
            EXPECT_EQ(music_pid, music);
        }
        music_stop();
    }
}

// Three ways for a movie to end or not begin. Select comes back as a key, a disc ends the player
// with "quit" but leaves no key, and with the display off movie_play returns 0 without a start.
TEST_F(Players, SelectOrADiscEndsTheMovieAndADarkDisplayPlaysNone) {
    write("/orvela/m.mpg", "movie");
    SlideItem r = record();
    {
        std::thread t([&] { movie_play("/orvela/m.mpg", r); });
        movie_started();
        input::key_push(input::KEY_SELECT);
        t.join();
        EXPECT_EQ(input::key_get(), input::KEY_SELECT);
    }
    {
        std::thread t([&] { movie_play("/orvela/m.mpg", r); });
        movie_started(2);
        frame::shared_state->disc_present = 1;
        t.join();
        EXPECT_EQ(runs_of("/usr/local/bin/mplayer")[1].input.back(), "quit");
        EXPECT_EQ(input::key_get(), 0); // a disc is no key
        // Must be cleared, since the flag is global and would end the next movie as well.
        frame::shared_state->disc_present = 0;
    }
    screen()->display_on = 0;
    EXPECT_EQ(movie_play("/orvela/m.mpg", r), 0);
    EXPECT_EQ(runs_of("/usr/local/bin/mplayer").size(), 2u);
}

// Whatever the player does with its pipe, output or signals, movie_play has to return and collect
// the child. The limit of ten seconds covers the start, the key and the forced end together.
TEST_F(Players, PlayersThatMisbehaveStillLetTheFrameGoOn) {
    write("/orvela/m.mpg", "movie");
    SlideItem r = record();
    // Exits at once; floods its output; never reads its pipe; ignores SIGQUIT as well.
    for (const char* m : {"exit", "flood", "noread", "ignore"}) {
        SCOPED_TRACE(m);
        mode(m);
        const size_t before = runs_of("/usr/local/bin/mplayer").size();
        const auto start = Clock::now();
        std::thread t([&] { movie_play("/orvela/m.mpg", r); });
        movie_started(before + 1);
        input::key_push(input::KEY_RIGHT);
        t.join();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(children_alive(), 0);
        // The step key may still be on the stack after the movie. Left there, it would end the
        // next round's movie at once.
        input::key_flush();
    }
}

// Each name holds characters a shell would split or expand: spaces, quotes, a semicolon, $ and
// backquotes, a line end. The last argument must equal the name exactly, and the vector must keep
// its six entries.
TEST_F(Players, FileNamesReachThePlayersAsOneArgumentEachAndOptionsAreRefused) {
    const char* names[] = {"/orvela/a b.mp3", "/orvela/it's \"q\".mp3", "/orvela/a;rm -rf x.mp3",
                           "/orvela/$HOME`id`.mp3", "/orvela/new\nline.mp3"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        write(n, "mp3");
        ASSERT_EQ(music_play_file(n), 0);
        ASSERT_TRUE(eventually([&] {
            auto r = runs_of("/usr/bin/mpg321");
            return !r.empty() && r.back().argv.back() == n;
        }));
        EXPECT_EQ(runs_of("/usr/bin/mpg321").back().argv.size(), 6u);
    }
    // A file of that name exists, so the refusal comes from the leading dash and not from a
    // missing file.
    write("/orvela/-x.mp3", "mp3");
    // movie_play and wave_play return 0 here while music_play_file returns -1, so the unchanged
    // number of runs is what proves that no program started. It also covers killall, which is
    // recorded like the rest.
    const size_t before = runs().size();
    EXPECT_EQ(music_play_file("-x.mp3"), -1);
    SlideItem r = record();
    EXPECT_EQ(movie_play("--help", r), 0);
    EXPECT_EQ(wave_play("-q"), 0);
    media_preview("-vo", 2);
    EXPECT_EQ(runs().size(), before);
}

// Each start of music ends the one before it, whether file or list. A failed start returns -1 and
// leaves music_pid at 0.
TEST_F(Players, MusicFileAndListsRunAtNiceMinusFiveAndOneAtATime) {
    write("/orvela/song.mp3", "mp3");
    write("/orvela/lists/all.lst", "song.mp3\n");
    EXPECT_EQ(music_play_file("/orvela/missing.mp3"), -1);
    EXPECT_EQ(music_play_list("/orvela/missing.lst", 0), -1);
    EXPECT_EQ(music_pid, 0);

    ASSERT_EQ(music_play_file("/orvela/song.mp3"), 0);
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/mpg321").size() == 1; }));
    Recorded file = runs_of("/usr/bin/mpg321")[0];
    EXPECT_EQ(file.argv, (std::vector<std::string>{"/usr/bin/mpg321", "-q", "-b", "32", "--4to1",
                                                   "/orvela/song.mp3"}));
    EXPECT_EQ(file.nice, "-5");
    EXPECT_TRUE(music_running());

    // The list replaces the file; its player is told mpg123 and starts beside the list.
    ASSERT_EQ(music_play_list("/orvela/lists/all.lst", 1), 0);
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/mpg123").size() == 1; }));
    // The earlier player's end is recorded by that process itself, so it too has to be waited for.
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/mpg321")[0].quit; }));
    Recorded shuffled = runs_of("/usr/bin/mpg123")[0];
    EXPECT_EQ(shuffled.argv,
              (std::vector<std::string>{"/usr/bin/mpg123", "-q", "-b", "32", "--4to1", "-Z", "-@",
                                        "/orvela/lists/all.lst"}));
    // The list says plain "song.mp3", which a player resolves against its working directory; hence
    // the start beside the list. The recorder reports the real path, so host() is needed for the
    // comparison.
    EXPECT_EQ(shuffled.cwd, host("/orvela/lists"));

    ASSERT_EQ(music_play_list("/orvela/lists/all.lst", 0), 0);
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/mpg123").size() == 2; }));
    // Without shuffling, both -Z and the buffer option "-b 32" are left out.
    EXPECT_EQ(runs_of("/usr/bin/mpg123")[1].argv,
              (std::vector<std::string>{"/usr/bin/mpg123", "-q", "--4to1", "-@",
                                        "/orvela/lists/all.lst"}));
    // A list by URL plays from the program's own directory and needs no local file.
    ASSERT_EQ(music_play_list("http://host/x.lst", 0), 0);
    music_stop();
    EXPECT_EQ(music_pid, 0);
    EXPECT_FALSE(music_running());
    EXPECT_FALSE(runs_of("/usr/bin/killall").empty());
    // killall is given mpg321, although the last players were told they are mpg123.
    EXPECT_EQ(runs_of("/usr/bin/killall").back().argv,
              (std::vector<std::string>{"/usr/bin/killall", "mpg321"}));
    EXPECT_EQ(children_alive(), 0);
}

// A streamed music item comes by its URL, whose scheme may be in any case.
TEST_F(Players, MusicByUrlGoesToThePlayerAsItIs) {
    for (const char* url : {"http://host/a.mp3", "FTP://host/b.mp3", "Http://host/c.mp3"}) {
        SCOPED_TRACE(url);
        const size_t before = runs_of("/usr/bin/mpg321").size();
        EXPECT_EQ(music_play_file(url), 0);
        ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/mpg321").size() == before + 1; }));
        EXPECT_EQ(runs_of("/usr/bin/mpg321").back().argv.back(), url);
        music_stop();
    }
}

// nointerrupt on the new item decides, not that of the music already playing: with 1 the process
// number stays the same, with 0 the music is replaced.
TEST_F(Players, MusicItemsLeaveRunningMusicAloneOnlyWhenAsked) {
    write("/orvela/one.mp3", "mp3");
    write("/orvela/two.mp3", "mp3");
    write("/orvela/l.lst", "one.mp3\n");
    SlideItem r = record();
    music_item(MEDIA_MPEG_AUDIO, "/orvela/one.mp3", r);
    const int32_t first = music_pid;
    ASSERT_NE(first, 0);
    r.nointerrupt = 1;
    music_item(MEDIA_MPEG_AUDIO, "/orvela/two.mp3", r);
    EXPECT_EQ(music_pid, first);
    r.nointerrupt = 0;
    music_item(MEDIA_MPEG_AUDIO, "/orvela/two.mp3", r);
    EXPECT_NE(music_pid, first);
    music_stop();
    // No music: a shuffled list starts shuffled.
    r.shuffledmusic = 1;
    music_item(MEDIA_MPEG_PLAYLIST, "/orvela/l.lst", r);
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/mpg123").size() == 1; }));
    // Place 5 comes after the program, -q, -b, 32 and --4to1.
    EXPECT_EQ(runs_of("/usr/bin/mpg123")[0].argv[5], "-Z");
    // Music that ended by itself no longer counts as playing.
    mode("exit");
    music_stop();
    ASSERT_EQ(music_play_file("/orvela/one.mp3"), 0);
    // The end of a player is noticed by asking: music_running is polled until it reports false,
    // and by then music_pid is back at 0.
    EXPECT_TRUE(eventually([&] { return !music_running(); }));
    EXPECT_EQ(music_pid, 0);
}

// wave_play does not wait for the sound, so the finished child stays until children_reap collects
// it. Both the module's own count and the process list must reach zero.
TEST_F(Players, WavSoundsPlayInTheBackgroundAndAreCollected) {
    write("/orvela/a.wav", "RIFF");
    write("/orvela/song.mp3", "mp3");
    ASSERT_EQ(music_play_file("/orvela/song.mp3"), 0);
    mode("exit");
    EXPECT_EQ(wave_play("/orvela/a.wav"), 0);
    EXPECT_EQ(music_pid, 0); // a sound stops the music
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/playwave").size() == 1; }));
    EXPECT_EQ(runs_of("/usr/bin/playwave")[0].argv,
              (std::vector<std::string>{"/usr/bin/playwave", "/orvela/a.wav"}));
    EXPECT_TRUE(eventually([&] {
        platform::children_reap();
        return platform::children_background() == 0 && children_alive() == 0;
    }));
}

// Covers both ends of an animation: its pause of one second with no key at all, then a left key
// well before a 60 second pause runs out. The key is handed back and clears paused, as with a seek
// in a movie.
TEST_F(Players, FlashEndsAfterItsPauseOrOnAStepKeyWhichItGivesBack) {
    write("/orvela/a.swf", "swf");
    SlideItem r = record(1);
    // The stand-in never ends by itself and no key comes: only the pause can end it.
    EXPECT_EQ(flash_play("/orvela/a.swf", r), 0);
    Recorded flash = runs_of("/usr/bin/swfplayer")[0];
    EXPECT_EQ(flash.argv,
              (std::vector<std::string>{"/usr/bin/swfplayer", "-root", "/orvela/a.swf"}));
    EXPECT_EQ(flash.nice, "7");
    EXPECT_TRUE(flash.quit);
    EXPECT_EQ(input::key_get(), 0);

    r.pause = 60;
    paused = 1;
    std::thread t([&] { flash_play("/orvela/a.swf", r); });
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/swfplayer").size() == 2; }));
    input::key_push(input::KEY_LEFT);
    t.join();
    EXPECT_EQ(input::key_get(), input::KEY_LEFT);
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(children_alive(), 0);
}

// With PAUSE_NO_LIMIT there is no time limit to end the page, so its end can be put down to the
// pause key. The step and select keys are taken off the stack without effect.
TEST_F(Players, PagesIgnoreTheStepKeysAndEndOnPauseOrTheirTime) {
    SlideItem r = record(PAUSE_NO_LIMIT);
    std::thread t([&] { page_play("http://host/page.html", r); });
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/dillo").size() == 1; }));
    EXPECT_EQ(runs_of("/usr/bin/dillo")[0].argv,
              (std::vector<std::string>{"/usr/bin/dillo", "-f", "http://host/page.html"}));
    // Each key is taken before the next goes on the stack; had one ended the page, the
    // pause key after them would be left over for nobody.
    for (char k : {input::KEY_LEFT, input::KEY_RIGHT, input::KEY_SELECT}) {
        input::key_push(k);
        ASSERT_TRUE(eventually([] { return input::key_count() == 0; }));
    }
    input::key_push(input::KEY_PAUSE);
    t.join();
    EXPECT_TRUE(runs_of("/usr/bin/dillo")[0].quit);
    EXPECT_EQ(input::key_get(), 0); // the page took the pause key: it ran until then

    // No key at all and a stand-in that never ends: only the page's time ends it.
    r.pause = 1;
    page_play("/orvela/index.html", r);
    EXPECT_TRUE(runs_of("/usr/bin/dillo")[1].quit);
    EXPECT_EQ(children_alive(), 0);
}

// An item without a pause of its own stands for the defaults' pause, a Flash item and a
// page as much as a picture; none of them stands for ever, and one of pause 0 not at all.
TEST_F(Players, FlashAndPagesWithoutAPauseOfTheirOwnEndAfterTheDefaultsPause) {
    write("/orvela/a.swf", "swf");
    const int32_t saved = settings::settings.default_item.pause;
    settings::settings.default_item.pause = 1;
    SlideItem r = record(-1);
    EXPECT_EQ(flash_play("/orvela/a.swf", r), 0);
    EXPECT_TRUE(runs_of("/usr/bin/swfplayer")[0].quit);
    page_play("/orvela/index.html", r);
    EXPECT_TRUE(runs_of("/usr/bin/dillo")[0].quit);
    EXPECT_EQ(children_alive(), 0);
    // A pause of 0 of its own: shown and ended at once.
    r = record(0);
    EXPECT_EQ(flash_play("/orvela/a.swf", r), 0);
    page_play("/orvela/index.html", r);
    EXPECT_EQ(runs_of("/usr/bin/dillo").size(), 2u);
    EXPECT_EQ(children_alive(), 0);
    settings::settings.default_item.pause = saved;
}

// A preview differs from a show in three ways: it takes its options from the saved defaults, it
// sets player_running for a movie, and it keeps the key that ended it.
TEST_F(Players, PreviewsUseTheDefaultsAndHoldTheMonitor) {
    write("/orvela/m.mpg", "movie");
    // A default rotation of 180 adds "-vop flip" between -really-quiet and -slave.
    settings::settings.default_item.rotate = 180;
    std::thread t([&] { media_preview("/orvela/m.mpg", 2); });
    movie_started();
    EXPECT_TRUE(frame::shared_state->player_running);
    EXPECT_EQ(runs_of("/usr/local/bin/mplayer")[0].argv,
              (std::vector<std::string>{"/usr/local/bin/mplayer", "-vo", "dga", "-framedrop",
                                        "-really-quiet", "-vop", "flip", "-slave", "-sound",
                                        "-nozoom", "/orvela/m.mpg"}));
    input::key_push(input::KEY_RIGHT);
    t.join();
    EXPECT_FALSE(frame::shared_state->player_running);
    EXPECT_EQ(input::key_get(), 0); // the browser does not get the key back

    write("/orvela/doc.pdf", "%PDF");
    std::thread p([&] { media_preview("/orvela/doc.pdf", 9); });
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/xpdf").size() == 1; }));
    // The title is the display form of the path.
    EXPECT_EQ(runs_of("/usr/bin/xpdf")[0].argv,
              (std::vector<std::string>{"/usr/bin/xpdf", "-g", "640x480", "-title", "/doc.pdf",
                                        "-z", "width", "/orvela/doc.pdf"}));
    input::key_push(input::KEY_PAUSE);
    p.join();
    EXPECT_TRUE(runs_of("/usr/bin/xpdf")[0].quit);

    std::thread f([&] { media_preview("/orvela/a.swf", 6); });
    ASSERT_TRUE(eventually([&] { return runs_of("/usr/bin/swfplayer").size() == 1; }));
    // Set by hand to end the animation by the flag alone, with no key pushed.
    frame::shared_state->disc_present = 1;
    f.join();
    frame::shared_state->disc_present = 0;
    EXPECT_TRUE(runs_of("/usr/bin/swfplayer")[0].quit);
    EXPECT_EQ(children_alive(), 0);
}

// The monitor holds still only for a preview movie or Flash animation; under every other
// viewer its pass sees a disc arrive, and the viewer ends for it.
TEST_F(Players, AnInsertedDiscReachesAPdfViewAndAPagePreview) {
    // These settings are global and are put back with -1 at the end of the test. Creating a
    // directory under /sim/media then counts as inserting a disc.
    platform::cdrom_backend(1);
    platform::file_mkdirs("/sim/media");
    boot::monitor_timing(0, 0, 0);
    write("/orvela/doc.pdf", "%PDF");
    write("/orvela/page.html", "<p>");
    struct Case {
        const char* path;
        int type;
        const char* program;
    };
    for (const Case c : {Case{"/orvela/doc.pdf", 9, "/usr/bin/xpdf"},
                         Case{"/orvela/page.html", 7, "/usr/bin/dillo"}}) {
        SCOPED_TRACE(c.program);
        std::thread t([&] { media_preview(c.path, c.type); });
        ASSERT_TRUE(eventually([&] { return runs_of(c.program).size() == 1; }));
        EXPECT_FALSE(frame::shared_state->player_running);
        ASSERT_EQ(platform::file_mkdir("/sim/media/hdb"), 0); // the disc goes in
        // The pass runs on the test's thread while the viewer blocks the other one. player_running
        // is false at this point, so the pass looks for the disc and raises the flag the viewer
        // watches.
        boot::monitor_pass();
        EXPECT_TRUE(frame::shared_state->disc_present);
        // If the disc went unnoticed, nothing would end the viewer and the join below would wait
        // forever; the pause key lets the test fail and finish.
        if (!frame::shared_state->disc_present) input::key_push(input::KEY_PAUSE); // not hang
        t.join(); // the disc ended it
        EXPECT_TRUE(runs_of(c.program)[0].quit);
        platform::file_rmdir("/sim/media/hdb");
        // All three flags are cleared after the pass, because a disc_present left set would end
        // the second viewer before it was tested.
        frame::shared_state->disc_present = 0;
        frame::shared_state->restart_requested = 0;
        frame::shared_state->settings_changed = 0;
        // A fresh log lets the next round start its count of runs at zero.
        platform::file_unlink("/var/log/recorder.log");
    }
    boot::monitor_timing(-1, -1, -1);
    platform::cdrom_backend(-1);
    EXPECT_EQ(children_alive(), 0);
}

// Two thousand starts and ends leave no child, no zombie and no descriptor behind.
TEST_F(Players, SoakOfStartsAndEndsLeavesNothingBehind) {
    write("/orvela/song.mp3", "mp3");
    write("/orvela/a.wav", "RIFF");
    music_stop();
    // Collects what is already finished before the descriptors are counted, so the baseline holds
    // nothing that would vanish later.
    platform::children_reap();
    const int fds = open_fds();
    ASSERT_EQ(children_alive(), 0);
    mode("exit");
    // Each round starts three programs: the music player, killall and the sound. 700 rounds make
    // 2100 starts, above the 2000 asked for at the end.
    for (int i = 0; i < 700; ++i) {
        ASSERT_EQ(music_play_file("/orvela/song.mp3"), 0);
        // In odd rounds the music is asked for first, so a player that has already ended may be
        // collected there; in even rounds that is left to music_stop. Both paths must leave
        // nothing behind.
        if (i % 2) music_running();
        music_stop(); // ends it and runs killall: two players a round
        wave_play("/orvela/a.wav");
    }
    // Sounds run in the background, so the last of them may still be ending after the loop.
    EXPECT_TRUE(eventually([&] {
        platform::children_reap();
        return children_alive() == 0;
    }));
    EXPECT_EQ(platform::children_background(), 0);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_GE(runs().size(), 2000u);
}

} // namespace
