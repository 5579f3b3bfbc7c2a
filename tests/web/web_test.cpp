// The web pages' API through a real socket: every route's good path and every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <crypt.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <zlib.h>

#include "display/draw.h"
#include "display/font.h"
#include "display/screen.h"
#include "frame/hooks.h"
#include "frame/shared_state.h"
#include "input/keys.h"
#include "network/sharing.h"
#include "platform/dirfd.h"
#include "platform/mixer.h"
#include "screens/volume.h"
#include "settings/settings.h"
#include "support/ports.h"
#include "support/still_clock.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"
#include "web/handler.h"
#include "web/http_client.h"
#include "web/web.h"

namespace {

using httpc::Reply;

// Makes a SHA-512 crypt hash in the form a shadow file holds. With no random bytes given,
// crypt_gensalt_rn draws the salt itself, so two calls for one password give different hashes.
std::string hash_of(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    const char* h = crypt_r(password.c_str(), salt, &data);
    // h points into data, which ends with this function, so the text is copied out here.
    return h ? h : "";
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A JSON string value of key in a flat answer ("" when none); enough for these answers.
std::string json_text(const std::string& body, const std::string& key) {
    // The value runs from the opening quote to the next quote, so it must hold no escaped one. In
    // {"csrf":"ab12"} the key text is found at 1 and is 8 long; the value starts at 9, the closing
    // quote is at 13, and 13 - 1 - 8 = 4 characters are taken.
    const std::string k = "\"" + key + "\":\"";
    const size_t at = body.find(k);
    if (at == std::string::npos) return "";
    return body.substr(at + k.size(), body.find('"', at + k.size()) - at - k.size());
}

// The Basic credentials in HomeAutomationUsesThePasswordWithoutASession hold this word in base64,
// so the two have to change together.
constexpr const char* PASSWORD = "s3cret-Word";

class WebApi : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ws_ = std::make_unique<widgetkit::WidgetScreen>(640, 480, 32);
        settings::settings_defaults();
        settings::settings.webadmin = 1;
        web::sessions_clear();
        if (with_password_) set_shadow(PASSWORD);
        frame::hooks.button_taken = web::web_button_taken;
        web::WebLimits limits;
        limits.loopback_only = true;
        limits.timeout_s = timeout_s_;
        limits.header_s = header_s_;
        limits.body_s = body_s_;
        limits.upload_bytes = 1 << 20;
        limits.form_bytes = 64 * 1024;
        limits.header_bytes = 16 * 1024;
        limits.keep_free = keep_free_;
        ASSERT_EQ(web::web_start(0, limits), 0);
        port_ = web::web_port();
        ASSERT_GT(port_, 0);
        // The main thread's part: it polls as the player and the menus do.
        poller_ = std::thread([this] {
            while (!stop_) {
                web::web_main_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (poller_.joinable()) poller_.join();
        web::web_stop();
        web::session_clock_set(nullptr);
        frame::hooks.button_taken = nullptr;
        ws_.reset();
        TempRoot::TearDown();
    }
    void set_shadow(const std::string& password) {
        write("/etc/shadow",
              "root:*:19000:0:99999:7:::\nov:" + hash_of(password) + ":19000:0:99999:7:::\n", 0600);
    }

    // Sends no cookie of its own, so it acts as a visitor who is not signed in; get_in() is the
    // same request with the session.
    Reply get(const std::string& path, const std::string& extra = "") {
        return httpc::request(port_, "GET", path, extra);
    }
    Reply post(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& fields,
               bool with_token = true) {
        // Before sign_in() both cookie_ and csrf_ are empty and are sent that way. with_token =
        // false leaves the header out altogether, for the check that a session alone cannot change
        // anything.
        std::string extra = "Cookie: " + std::string(web::SESSION_COOKIE) + "=" + cookie_ + "\r\n";
        if (with_token) extra += "X-CSRF-Token: " + csrf_ + "\r\n";
        return httpc::request(port_, "POST", path, extra, httpc::form(fields));
    }
    Reply get_in(const std::string& path) {
        return get(path, "Cookie: " + std::string(web::SESSION_COOKIE) + "=" + cookie_ + "\r\n");
    }
    Reply upload(const std::string& dir,
                 const std::vector<std::pair<std::string, std::string>>& files) {
        // The boundary must not occur in the files' bytes, or a part would end early. dir goes
        // into the query as it stands, so it may hold only characters that need no encoding there.
        const std::string b = "----orvelatestboundary";
        return httpc::request(port_, "POST", "/api/upload?dir=" + dir,
                              "Cookie: " + std::string(web::SESSION_COOKIE) + "=" + cookie_ +
                                  "\r\nX-CSRF-Token: " + csrf_ + "\r\n",
                              httpc::multipart(files, b), "multipart/form-data; boundary=" + b);
    }
    void sign_in() {
        const Reply r =
            httpc::request(port_, "POST", "/api/login", "", httpc::form({{"password", PASSWORD}}));
        // A failed ASSERT returns from sign_in() only; the calling test goes on with whatever
        // cookie_ and csrf_ then hold.
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string c = r.header("Set-Cookie");
        ASSERT_NE(c.find("HttpOnly"), std::string::npos);
        ASSERT_NE(c.find("SameSite=Strict"), std::string::npos);
        const size_t eq = c.find('=');
        // The session value lies between the first equals sign and the first semicolon: "name=abc;
        // HttpOnly" gives abc.
        cookie_ = c.substr(eq + 1, c.find(';') - eq - 1);
        csrf_ = json_text(r.body, "csrf");
        ASSERT_EQ(csrf_.size(), 64u);
    }
    // Waits for a condition the main thread brings about.
    template <typename F>
    bool wait_for(F&& f) {
        // 6000 rounds of 10 ms allow about a minute, plus the time f itself takes. The result has
        // to be checked by the caller, as running out of time is no failure by itself.
        for (int i = 0; i < 6000; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A real picture is needed because the server looks at the content: the refusal test has a
    // .jpg with other bytes turned away. A missing file would give an empty string here.
    std::string jpeg() const {
        return slurp(std::string(ORVELA_SOURCE_DIR) + "/tests/data/jpeg/testorig.jpg");
    }

    bool with_password_ = true;
    unsigned timeout_s_ = 30;
    unsigned header_s_ = 10, body_s_ = 10;
    int64_t keep_free_ = 0;
    std::unique_ptr<widgetkit::WidgetScreen> ws_;
    std::thread poller_;
    // Atomic because the test's thread sets it while the poller reads it.
    std::atomic<bool> stop_{false};
    int port_ = 0;
    std::string cookie_, csrf_;
};

// Whether text is one JSON value and nothing else, as the page's JSON.parse takes it.
bool json_value(std::string_view t, size_t* i);
void json_blank(std::string_view t, size_t* i) {
    while (*i < t.size() && (t[*i] == ' ' || t[*i] == '\n' || t[*i] == '\r' || t[*i] == '\t')) ++*i;
}
bool json_text(std::string_view t, size_t* i) {
    if (*i >= t.size() || t[*i] != '"') return false;
    for (++*i; *i < t.size(); ++*i) {
        const unsigned char c = static_cast<unsigned char>(t[*i]);
        if (c == '"') return ++*i, true;
        if (c < 0x20) return false;
        if (c == '\\' && ++*i >= t.size()) return false;
    }
    return false;
}
bool json_items(std::string_view t, size_t* i, char close, bool keyed) {
    ++*i;
    json_blank(t, i);
    if (*i < t.size() && t[*i] == close) return ++*i, true;
    for (;;) {
        json_blank(t, i);
        if (keyed) {
            if (!json_text(t, i)) return false;
            json_blank(t, i);
            if (*i >= t.size() || t[*i] != ':') return false;
            ++*i;
        }
        if (!json_value(t, i)) return false;
        json_blank(t, i);
        if (*i < t.size() && t[*i] == ',') {
            ++*i;
            continue;
        }
        if (*i < t.size() && t[*i] == close) return ++*i, true;
        return false;
    }
}
bool json_value(std::string_view t, size_t* i) {
    json_blank(t, i);
    if (*i >= t.size()) return false;
    const char c = t[*i];
    if (c == '{') return json_items(t, i, '}', true);
    if (c == '[') return json_items(t, i, ']', false);
    if (c == '"') return json_text(t, i);
    for (std::string_view word : {"true", "false", "null"})
        if (t.substr(*i, word.size()) == word) return *i += word.size(), true;
    const size_t start = *i;
    if (t[*i] == '-') ++*i;
    while (*i < t.size() && (isdigit(static_cast<unsigned char>(t[*i])) || t[*i] == '.' ||
                             t[*i] == 'e' || t[*i] == 'E' || t[*i] == '+' || t[*i] == '-'))
        ++*i;
    return *i > start && isdigit(static_cast<unsigned char>(t[*i - 1]));
}
bool is_json(std::string_view t) {
    size_t i = 0;
    if (!json_value(t, &i)) return false;
    json_blank(t, &i);
    return i == t.size();
}

TEST(WebJson, LongSequencesPassOnlyWhenTheyAreCharacters) {
    struct Case {
        const char* bytes;
        const char* json; // between the quotes
    };
    const Case cases[] = {
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},                     // U+0800, the first of three bytes
        {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},            // "/" written long
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},                     // U+D7FF
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},            // a surrogate half
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},             // U+10000
        {"\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"}, // U+FFFF written long
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},             // U+10FFFF, the last
        {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"}, // past it
    };
    for (const Case& c : cases) {
        std::string out;
        web::json_string(&out, c.bytes);
        EXPECT_EQ(out, std::string("\"") + c.json + "\"") << c.json;
    }
}

TEST(WebJson, TheTestsJsonCheckTellsGoodFromBad) {
    for (const char* good : {"{}", "{\"a\":1,\"b\":[true,null,\"x\\\"\"]}", "[]", "-1.5e3"})
        EXPECT_TRUE(is_json(good)) << good;
    for (const char* bad : {"{,\"a\":1}", "{\"a\":1,}", "[1,,2]", "{\"a\"}", "{} x", "\"a"})
        EXPECT_FALSE(is_json(bad)) << bad;
}

// A form of exactly the size the frame takes is taken; one byte more is refused.
TEST_F(WebApi, AFormUpToItsBoundIsTakenAndOneByteMoreRefused) {
    sign_in();
    const std::string head = "path=bound.txt&text="; // 20 bytes of the body
    for (size_t body : {64 * 1024, 64 * 1024 + 1}) {
        const std::string text(body - head.size(), 'a');
        const Reply r = post("/api/script", {{"path", "bound.txt"}, {"text", text}});
        if (body == 64 * 1024) {
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(read("/orvela/bound.txt"), text);
        } else {
            EXPECT_EQ(r.status, 413) << r.body;
        }
    }
}

// A path of 511 bytes, the longest the page's forms take, is written to; one byte more is
// refused: a slideshow's path and an upload's folder.
TEST_F(WebApi, APathUpToItsBoundIsTakenAndOneByteMoreRefused) {
    sign_in();
    const std::string deep = "/orvela/" + std::string(255, 'd') + "/";
    write(deep + "old.jpg", "x");
    for (size_t len : {511, 512}) {
        SCOPED_TRACE(len);
        const std::string script = deep + std::string(len - deep.size() - 4, 's') + ".txt";
        const Reply put = post("/api/script", {{"path", script}, {"text", "a.jpg\n"}});
        const std::string folder = deep + std::string(len - deep.size(), 'f');
        write(folder + "/old.jpg", "x");
        const Reply up = upload(folder, {{"a.jpg", jpeg()}});
        if (len == 511) {
            EXPECT_EQ(put.status, 200) << put.body;
            EXPECT_EQ(read(script), "a.jpg\n");
            EXPECT_EQ(up.status, 200) << up.body;
            EXPECT_EQ(read(folder + "/a.jpg"), jpeg());
        } else {
            EXPECT_EQ(put.status, 403) << put.body;
            EXPECT_EQ(up.status, 403) << up.body;
        }
    }
}

// The slideshow's name as the settings hold it, of the longest length they take, is the
// one the page reports.
TEST_F(WebApi, TheLongestSlideshowNameIsReportedWhole) {
    sign_in();
    stop_ = true;
    poller_.join();
    const std::string name =
        "/orvela/" + std::string(sizeof settings::settings.default_item.name - 1 - 12, 's') +
        ".txt";
    std::memcpy(settings::settings.default_item.name, name.c_str(), name.size() + 1);
    auto reported = [&] { return json_text(get_in("/api/status").body, "slideshow"); };
    for (int i = 0; i < 2000 && reported() != name; ++i) {
        web::web_main_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(reported(), name);
}

// The volume chosen on the page is heard: it reaches the mixer, not only the settings file.
TEST_F(WebApi, TheVolumeFromThePageReachesTheMixer) {
    platform::mixer_backend(1);
    write("/sim/mixer", std::to_string(screens::volume_value(90)) + "\n");
    sign_in();
    for (int level : {40, 0, 100}) {
        const Reply r = post("/api/settings", {{"volume", std::to_string(level)}});
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string want = std::to_string(screens::volume_value(level)) + "\n";
        ASSERT_TRUE(wait_for([&] { return read("/sim/mixer") == want; }))
            << level << ": " << read("/sim/mixer");
    }
    platform::mixer_backend(-1);
}

// Every answer in JSON parses: a page that cannot parse one shows nothing of it.
TEST_F(WebApi, EveryJsonAnswerIsValidJson) {
    write("/orvela/show.txt", "a.jpg\n");
    write("/orvela/log.out", "one\ntwo\n");
    EXPECT_TRUE(is_json(get("/api/session").body)) << get("/api/session").body;
    sign_in();
    for (const char* route : {"/api/session", "/api/status", "/api/scripts", "/api/settings",
                              "/api/log", "/api/files?path=/orvela"}) {
        const Reply r = get_in(route);
        EXPECT_EQ(r.status, 200) << route;
        EXPECT_TRUE(is_json(r.body)) << route << ": " << r.body;
    }
}

TEST_F(WebApi, EveryRouteDoesItsWorkForASignedInSession) {
    EXPECT_EQ(get("/").status, 200);
    EXPECT_NE(get("/").body.find("<title>Orvela frame</title>"), std::string::npos);
    EXPECT_EQ(get("/page.js").status, 200);
    EXPECT_EQ(get("/page.css").status, 200);
    EXPECT_NE(get("/api/session").body.find("\"password_set\":true"), std::string::npos);
    sign_in();
    EXPECT_NE(get_in("/api/session").body.find("\"signed_in\":true"), std::string::npos);

    // Status, and the screen as a PNG of its size halved (640 wide is the bound).
    Reply r = get_in("/api/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"version\":\"Orvela OS 4.13\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"free_bytes\":"), std::string::npos);
    // The address this client reached the frame at, which is the one that works for it.
    EXPECT_NE(r.body.find("\"address\":\"127.0.0.1\",\"url\":\"http://127.0.0.1:" +
                          std::to_string(port_) + "/\""),
              std::string::npos)
        << r.body;
    r = get_in("/api/screen.png");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    ASSERT_GT(r.body.size(), 24u);
    EXPECT_EQ(r.body.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(r.body.data() + at);
        return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 640);
    EXPECT_EQ(be32(20), 480);

    // Buttons go onto the key stack.
    input::key_flush();
    EXPECT_EQ(post("/api/button", {{"key", "right"}}).status, 200);
    EXPECT_EQ(input::key_get(), input::KEY_RIGHT);

    // A folder, pictures into it, its show, and the show chosen.
    EXPECT_EQ(post("/api/mkdir", {{"path", "trip"}}).status, 200);
    r = upload("/orvela/trip", {{"a.jpg", jpeg()}, {"b.JPG", jpeg()}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("\"kept\":2"), std::string::npos) << r.body;
    EXPECT_EQ(read("/orvela/trip/a.jpg"), jpeg());
    EXPECT_EQ(read("/orvela/trip/b.JPG"), jpeg());
    r = get_in("/api/files?dir=trip");
    EXPECT_NE(r.body.find("\"name\":\"a.jpg\",\"kind\":\"file\""), std::string::npos) << r.body;
    frame::shared_state->restart_requested = 0;
    ASSERT_EQ(post("/api/folder-show", {{"dir", "/orvela/trip"}}).status, 200);
    EXPECT_EQ(std::string(settings::settings.default_item.name), "/orvela/trip/autoscript.txt");
    EXPECT_NE(read("/orvela/trip/autoscript.txt").find("a.jpg"), std::string::npos);
    EXPECT_NE(frame::shared_state->restart_requested.load(), 0);
    EXPECT_NE(read("/orvela/ovos.ini").find("SLIDESHOW=/orvela/trip/autoscript.txt\n"),
              std::string::npos);

    // Scripts: listed, read, written, played.
    write("/orvela/shows/garden.txt", "roses.jpg\n");
    r = get_in("/api/scripts");
    EXPECT_NE(r.body.find("\"/orvela/shows/garden.txt\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"/orvela/trip/autoscript.txt\""), std::string::npos);
    r = get_in("/api/script?path=/orvela/shows/garden.txt");
    EXPECT_NE(r.body.find("\"text\":\"roses.jpg\\n\""), std::string::npos) << r.body;
    EXPECT_EQ(post("/api/script", {{"path", "shows/garden.txt"}, {"text", "tulips.jpg\npause=3\n"}})
                  .status,
              200);
    EXPECT_EQ(read("/orvela/shows/garden.txt"), "tulips.jpg\npause=3\n");
    frame::shared_state->restart_requested = 0;
    EXPECT_EQ(post("/api/play", {{"script", "shows/garden.txt"}}).status, 200);
    EXPECT_EQ(std::string(settings::settings.default_item.name), "/orvela/shows/garden.txt");
    EXPECT_NE(frame::shared_state->restart_requested.load(), 0);

    // Settings, saved as the settings module saves them.
    r = post("/api/settings", {{"pause", "12"},
                               {"transition", "dissolve"},
                               {"sizemode", "stretch"},
                               {"rotate", "90"},
                               {"shuffle", "1"},
                               {"volume", "40"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string ini = read("/orvela/ovos.ini");
    for (const char* line : {"PAUSE=12\n", "TRANSITION=dissolve\n", "SIZEMODE=stretch\n",
                             "ROTATE=90\n", "SHUFFLE=1\n", "VOLUME=40\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    ASSERT_TRUE(wait_for(
        [&] { return get_in("/api/settings").body.find("\"pause\":12") != std::string::npos; }));
    EXPECT_NE(get_in("/api/settings").body.find("\"transition\":\"dissolve\""), std::string::npos);

    // The play log's last lines, newest last.
    write("/orvela/log.out", "one.jpg,05,2026,12,19,06,00,00\ntwo.jpg,05,2026,12,19,06,00,05\n");
    r = get_in("/api/log?lines=1");
    EXPECT_EQ(r.body, "{\"lines\":[\"two.jpg,05,2026,12,19,06,00,05\"]}");

    // Delete a file and a folder.
    EXPECT_EQ(post("/api/delete", {{"path", "trip/b.JPG"}}).status, 200);
    EXPECT_FALSE(exists("/orvela/trip/b.JPG"));
    EXPECT_EQ(post("/api/delete", {{"path", "trip"}}).status, 200);
    EXPECT_FALSE(exists("/orvela/trip"));

    // Signing out ends the session.
    EXPECT_EQ(post("/api/logout", {}).status, 200);
    EXPECT_EQ(get_in("/api/status").status, 401);
}

TEST_F(WebApi, TheBrokersSettingsAreSavedAndItsPasswordKeptRootOnly) {
    sign_in();
    Reply r = post("/api/mqtt", {{"broker", "192.168.1.10"},
                                 {"port", "8883"},
                                 {"tls", "1"},
                                 {"ca", "ca.pem"},
                                 {"user", "frame"},
                                 {"password", "Broker-pass1"},
                                 {"name", "hall"},
                                 {"groups", "house,upstairs"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string ini = read("/orvela/ovos.ini");
    for (const char* line :
         {"MQTT=192.168.1.10\n", "MQTTPORT=8883\n", "MQTTTLS=1\n", "MQTTCA=ca.pem\n",
          "MQTTUSER=frame\n", "MQTTNAME=hall\n", "MQTTGROUPS=house,upstairs\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    EXPECT_EQ(ini.find("Broker-pass1"), std::string::npos);
    EXPECT_EQ(read("/etc/ovos/mqtt.secret"), "Broker-pass1");
    struct stat st {};
    ASSERT_EQ(stat(host("/etc/ovos/mqtt.secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Read back without the password, only that there is one.
    ASSERT_TRUE(wait_for(
        [&] { return get_in("/api/mqtt").body.find("\"password\":true") != std::string::npos; }));
    r = get_in("/api/mqtt");
    EXPECT_NE(r.body.find("\"broker\":\"192.168.1.10\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"groups\":\"house,upstairs\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Broker-pass1"), std::string::npos);

    // Refused whole, and nothing changes.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> fields;
        bool with_token;
        int status;
    } refused[] = {
        {"a port out of range", {{"broker", "other"}, {"port", "70000"}}, true, 400},
        {"a broker too long", {{"broker", std::string(300, 'b')}}, true, 400},
        {"a password with a blank", {{"broker", "other"}, {"password", "two words"}}, true, 400},
        {"a password with DEL", {{"broker", "other"}, {"password", "del\x7Fword"}}, true, 400},
        {"tls neither 0 nor 1", {{"broker", "other"}, {"tls", "2"}}, true, 400},
        {"nothing", {}, true, 400},
        {"without the token", {{"broker", "other"}}, false, 403},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(post("/api/mqtt", c.fields, c.with_token).status, c.status) << c.what;
        EXPECT_EQ(read("/orvela/ovos.ini"), ini) << c.what;
        EXPECT_EQ(read("/etc/ovos/mqtt.secret"), "Broker-pass1") << c.what;
    }
    // Without a session the keys are not even shown.
    EXPECT_EQ(get("/api/mqtt").status, 401);
}

TEST_F(WebApi, HomeAutomationUsesThePasswordWithoutASession) {
    const std::string basic =
        "Authorization: Basic " + std::string("b3Y6czNjcmV0LVdvcmQ=") + "\r\n"; // ov:s3cret-Word
    input::key_flush();
    // Sent with neither cookie nor CSRF token: the password in the header is enough for a change
    // as well as for reading.
    Reply r = httpc::request(port_, "POST", "/api/button", basic, httpc::form({{"key", "pause"}}));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(input::key_get(), input::KEY_PAUSE);
    EXPECT_EQ(httpc::request(port_, "GET", "/api/status", basic).status, 200);
    // A browser's cross-site request is refused even with the password.
    r = httpc::request(port_, "POST", "/api/button", basic + "Sec-Fetch-Site: cross-site\r\n",
                       httpc::form({{"key", "pause"}}));
    // The two cross-site signs, Sec-Fetch-Site and a foreign Origin, are tried one at a time, so
    // each has to be enough for a refusal.
    EXPECT_EQ(r.status, 403);
    r = httpc::request(port_, "POST", "/api/button", basic + "Origin: http://evil.example\r\n",
                       httpc::form({{"key", "pause"}}));
    EXPECT_EQ(r.status, 403);
    // The accepted key was taken above, so an empty stack shows that neither refused request
    // pushed one.
    EXPECT_EQ(input::key_get(), 0);
    // No challenge that would make a browser keep the password.
    r = get("/api/status");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("WWW-Authenticate"), "");
}

TEST_F(WebApi, RefusalsSayWhyAndChangeNothing) {
    sign_in();
    write("/outside/canary.jpg", jpeg());
    ASSERT_EQ(symlink((root_ + "/outside").c_str(), host("/orvela/escape").c_str()), 0);
    write("/orvela/keep.jpg", jpeg());
    struct Case {
        const char* what;
        Reply reply;
        int status;
    };
    const std::string no_session_extra = "";
    const Case cases[] = {
        {"no session", httpc::request(port_, "GET", "/api/status"), 401},
        {"a stale cookie",
         get("/api/status", "Cookie: orvela_session=" + std::string(64, 'a') + "\r\n"), 401},
        {"no CSRF token", post("/api/delete", {{"path", "keep.jpg"}}, false), 403},
        {"a wrong CSRF token",
         httpc::request(port_, "POST", "/api/delete",
                        "Cookie: orvela_session=" + cookie_ +
                            "\r\nX-CSRF-Token: " + std::string(64, '0') + "\r\n",
                        httpc::form({{"path", "keep.jpg"}})),
         403},
        {"a cross-site change with the cookie",
         httpc::request(port_, "POST", "/api/delete",
                        "Cookie: orvela_session=" + cookie_ + "\r\nX-CSRF-Token: " + csrf_ +
                            "\r\nSec-Fetch-Site: cross-site\r\n",
                        httpc::form({{"path", "keep.jpg"}})),
         403},
        {"a path with ..", post("/api/delete", {{"path", "../outside/canary.jpg"}}), 403},
        {"an absolute path outside", get_in("/api/files?dir=/etc"), 403},
        {"a script outside", get_in("/api/script?path=/orvela/../etc/shadow"), 403},
        {"through a link", get_in("/api/files?dir=/orvela/escape"), 404},
        {"a file through a link", post("/api/delete", {{"path", "escape/canary.jpg"}}), 404},
        {"deleting the data directory", post("/api/delete", {{"path", "/orvela"}}), 403},
        {"a script that is no script", post("/api/script", {{"path", "keep.jpg"}, {"text", "x"}}),
         400},
        {"playing outside", post("/api/play", {{"script", "/tmp/x.txt"}}), 403},
        {"an unknown key", post("/api/button", {{"key", "reboot"}}), 400},
        {"a bad pause", post("/api/settings", {{"pause", "12; rm"}}), 400},
        {"a bad rotate", post("/api/settings", {{"rotate", "45"}}), 400},
        {"a folder without a name", post("/api/mkdir", {{"path", "/orvela"}}), 400},
        {"a hidden folder", post("/api/mkdir", {{"path", ".hidden"}}), 400},
        {"an upload outside", upload("/orvela/../outside", {{"x.jpg", jpeg()}}), 403},
        {"an upload through a link", upload("/orvela/escape", {{"x.jpg", jpeg()}}), 404},
        {"an oversize upload", upload("/orvela", {{"big.jpg", jpeg() + std::string(2 << 20, 'x')}}),
         413},
        {"an oversize form",
         post("/api/script", {{"path", "a.txt"}, {"text", std::string(100000, 'a')}}), 413},
        {"an oversize header", get("/api/status", "X-Big: " + std::string(32 * 1024, 'h') + "\r\n"),
         431},
        {"a body that is no form",
         httpc::request(port_, "POST", "/api/button",
                        "Cookie: orvela_session=" + cookie_ + "\r\nX-CSRF-Token: " + csrf_ + "\r\n",
                        "{\"key\":\"up\"}", "application/json"),
         415},
        {"an unknown page", get("/etc/passwd"), 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        if (c.status != 431) {
            EXPECT_NE(c.reply.body.find("\"error\":"), std::string::npos) << c.what;
        }
    }
    EXPECT_TRUE(exists("/orvela/keep.jpg"));
    EXPECT_EQ(read("/outside/canary.jpg"), jpeg());
    EXPECT_FALSE(exists("/outside/x.jpg"));
    EXPECT_FALSE(exists("/orvela/big.jpg"));

    // Files of the wrong kind are refused one by one, with the reason; the good one stays.
    const Reply r = upload("/orvela", {{"good.jpg", jpeg()},
                                       {"fake.jpg", "#!/bin/sh\necho not a picture\n"},
                                       {"tool.sh", "#!/bin/sh\n"},
                                       {".hidden.jpg", jpeg()},
                                       {"song.mp3", "ID3\x03\x00rest of it"},
                                       // A HEIF whose kind is only its second compatible brand.
                                       {"phone.heic", std::string("\0\0\0\x20"
                                                                  "ftypiso8\0\0\0\0isommif1"
                                                                  "heic\0\0\0\0",
                                                                  32)}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("{\"name\":\"fake.jpg\",\"error\":\"not a JPEG picture\"}"),
              std::string::npos)
        << r.body;
    EXPECT_NE(
        r.body.find(
            "{\"name\":\"tool.sh\",\"error\":\"not a picture, movie or sound the frame plays\"}"),
        std::string::npos);
    EXPECT_NE(r.body.find("\"name\":\".hidden.jpg\",\"error\""), std::string::npos);
    EXPECT_TRUE(exists("/orvela/good.jpg"));
    EXPECT_TRUE(exists("/orvela/song.mp3"));
    EXPECT_TRUE(exists("/orvela/phone.heic")) << r.body;
    for (const char* gone : {"/orvela/fake.jpg", "/orvela/tool.sh", "/orvela/.hidden.jpg"})
        EXPECT_FALSE(exists(gone)) << gone;
    // No temporary is left behind, whatever was refused.
    platform::dir_list("/orvela", [&](const platform::DirEntry& e) {
        EXPECT_EQ(std::string(e.name).find(".orvela-web-"), std::string::npos) << e.name;
    });
}

TEST_F(WebApi, FailedLoginsMakeTheAddressWait) {
    // One wrong password is enough to start the wait for the address this request came from.
    Reply r = httpc::request(port_, "POST", "/api/login", "", httpc::form({{"password", "wrong"}}));
    EXPECT_EQ(r.status, 401);
    // Until the wait ends, even the right password is turned away from that address...
    r = httpc::request(port_, "POST", "/api/login", "", httpc::form({{"password", PASSWORD}}));
    EXPECT_EQ(r.status, 429) << r.body;
    // A right password sent during the wait must not yield a session either.
    EXPECT_EQ(r.header("Set-Cookie"), "");
    // ...but not from another one.
    r = httpc::request(port_, "POST", "/api/login", "", httpc::form({{"password", PASSWORD}}),
                       "application/x-www-form-urlencoded", "127.0.0.2");
    EXPECT_EQ(r.status, 200) << r.body;
    // Each failure doubles the wait.
    EXPECT_GE(web::login_wait(0x7F000001), 1);
    // The number is the loopback address the requests above came from, in host byte order. One
    // more failure is noted directly, without a request, and the wait has to grow from at least 1
    // to at least 2.
    web::login_failed(0x7F000001);
    EXPECT_GE(web::login_wait(0x7F000001), 2);
}

// A clock the test moves: waits, the common allowance and the code go by it.
std::atomic<int64_t> g_test_ms{1000000};
int64_t test_clock() {
    return g_test_ms.load();
}

TEST_F(WebApi, GuessesFromManyAddressesAreNoFasterThanFromOne) {
    // Each kind of guess, one wrong one from each of 1000 addresses at once, then one a
    // step from the next address while a minute goes by in 50 ms steps.
    struct Case {
        const char* what;
        bool password_set;
        web::Request req;
        int checked; // the status of a guess that was checked (and was wrong)
    };
    web::Request login;
    login.method = "POST";
    login.path = "/api/login";
    login.fields = {{"password", "wrong-guess"}};
    web::Request basic;
    basic.method = "GET";
    basic.path = "/api/status";
    basic.authorization = "Basic b3Y6d3JvbmctZ3Vlc3M="; // ov:wrong-guess
    web::Request pair;
    pair.method = "POST";
    pair.path = "/api/pair/finish";
    pair.fields = {{"code", "123456"}, {"password", "Garden-42"}};
    const Case cases[] = {
        {"a password", true, login, 401},
        {"Basic credentials", true, basic, 401},
        {"a pairing code", false, pair, 403},
    };
    web::session_clock_set(test_clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web::sessions_clear();
        if (c.password_set)
            set_shadow(PASSWORD);
        else
            write("/etc/shadow", "root:*:19000:0:99999:7:::\nov:!:19000:0:99999:7:::\n", 0600);
        g_test_ms += 3600 * 1000;
        int checked = 0, refused = 0;
        web::Request r = c.req;
        const auto guess = [&](uint32_t n) {
            r.peer = 0x0A000000u + n; // 10.x.y.z
            web::Response out;
            web::handle(r, &out);
            if (out.status == c.checked)
                ++checked;
            else if (out.status == 429)
                ++refused;
            else
                ADD_FAILURE() << out.status << " " << out.body;
        };
        for (uint32_t n = 0; n < 1000; ++n) guess(n);
        EXPECT_LE(checked, 5);
        EXPECT_EQ(checked + refused, 1000);
        checked = 0;
        for (uint32_t n = 0; n < 1200; ++n) {
            g_test_ms += 50;
            guess(1000 + n);
        }
        // Two a second in all: the minute allows 120, however many addresses ask.
        EXPECT_LE(checked, 125);
        EXPECT_GE(checked, 100);
    }
    // When the guessing stops, the owner's own address signs in again.
    set_shadow(PASSWORD);
    g_test_ms += 120 * 1000;
    web::Response out;
    login.fields = {{"password", PASSWORD}};
    login.peer = 0xC0A80105;
    web::handle(login, &out);
    EXPECT_EQ(out.status, 200) << out.body;
}

TEST_F(WebApi, HostAndOriginNameTheFrame) {
    settings::settings.smbname[0] = 0;
    std::strcpy(settings::settings.smbname, "KITCHEN");
    // The share name reaches the pages' status through the main thread.
    ASSERT_TRUE(
        wait_for([] { return std::string(web::status_snapshot().share_name) == "KITCHEN"; }));
    const std::string p = std::to_string(port_);
    struct Case {
        const char* what;
        std::string head; // request line and headers, without the final blank line
        int status;
    };
    const std::string login = "POST /api/login HTTP/1.1\r\nConnection: close\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: 20\r\n";
    const std::string body = "password=wrong-guess";
    const Case cases[] = {
        {"the address", "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1", 200},
        {"the address and port",
         "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:" + p, 200},
        {"localhost", "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: LocalHost:" + p,
         200},
        {"the share name", "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: kitchen", 200},
        {"the share name, .local",
         "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: kitchen.local:" + p, 200},
        {"no Host (HTTP/1.0)", "GET /api/session HTTP/1.0", 200},
        {"another name", "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: rebind.example",
         421},
        {"another name, the port",
         "GET /api/session HTTP/1.1\r\nConnection: close\r\nHost: rebind.example:" + p, 421},
        {"the address as a prefix",
         "GET / HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1.rebind.example", 421},
        {"another port", "GET / HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:1", 421},
        {"a port that is no number", "GET / HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:80x",
         421},
        {"a port past 65535 that wraps round to the port",
         "GET / HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:" +
             std::to_string(port_ + 4294967296LL),
         421},
        {"a login from another name", login + "Host: rebind.example", 421},
        {"a login from another site's page",
         login + "Host: 127.0.0.1:" + p + "\r\nOrigin: http://rebind.example", 403},
        {"a login from a page of no origin", login + "Host: 127.0.0.1\r\nOrigin: null", 403},
        {"a login from the frame's own page",
         login + "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p, 401},
        {"pairing from another site's page",
         "POST /api/pair HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\nHost: 127.0.0.1\r\n"
         "Origin: http://rebind.example",
         403},
        {"setting a password from another site's page",
         "POST /api/pair/finish HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n"
         "Host: 127.0.0.1\r\nOrigin: http://rebind.example",
         403},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool post = c.head.rfind("POST /api/login", 0) == 0;
        // Each from its own address: a wrong password makes only its own wait.
        const std::string src = "127.0.3." + std::to_string(++n);
        const Reply r =
            httpc::request_raw(port_, c.head + "\r\n\r\n" + (post ? body : ""), src.c_str());
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    settings::settings.smbname[0] = 0;
}

TEST_F(WebApi, ControlBytesInANameOrValueAreRefusedOnEveryRoute) {
    sign_in();
    write("/orvela/keep.jpg", jpeg());
    write("/orvela/shows/a.txt", "keep.jpg\n");
    const std::string ini = read("/orvela/ovos.ini");
    struct Route {
        const char* what;
        std::function<Reply(const std::string& bad)> send;
    };
    const Route routes[] = {
        {"mkdir",
         [&](const std::string& b) {
             return post("/api/mkdir", {{"path", "inj" + b + "PAUSE=77"}});
         }},
        {"delete",
         [&](const std::string& b) {
             return post("/api/delete", {{"path", "keep.jpg" + b}});
         }},
        {"folder-show",
         [&](const std::string& b) {
             return post("/api/folder-show", {{"dir", "/orvela" + b + "x"}});
         }},
        {"play",
         [&](const std::string& b) {
             return post("/api/play", {{"script", "shows/a" + b + ".txt"}});
         }},
        {"reading a script",
         [&](const std::string& b) {
             return get_in("/api/script?path=shows/a" + httpc::form({{"", b}}).substr(1) + ".txt");
         }},
        {"writing a script",
         [&](const std::string& b) {
             return post("/api/script", {{"path", "shows/b" + b + ".txt"}, {"text", "keep.jpg\n"}});
         }},
        {"a listing",
         [&](const std::string& b) {
             return get_in("/api/files?dir=shows" + httpc::form({{"", b}}).substr(1));
         }},
        {"an upload's folder",
         [&](const std::string& b) {
             return upload("shows" + httpc::form({{"", b}}).substr(1), {{"c.jpg", jpeg()}});
         }},
        {"a setting",
         [&](const std::string& b) {
             return post("/api/settings", {{"pause", "12" + b}});
         }},
        {"a setting's word",
         [&](const std::string& b) {
             return post("/api/settings", {{"transition", "flip" + b}});
         }},
    };
    for (const char* bad : {"\n", "\r", "\x01", "\x7f", "\t"}) {
        for (const Route& r : routes) {
            SCOPED_TRACE(std::string(r.what) + " with byte " + std::to_string(int(bad[0])));
            const Reply reply = r.send(bad);
            EXPECT_EQ(reply.status, 400) << reply.body;
            EXPECT_NE(reply.body.find("\"error\":"), std::string::npos);
        }
    }
    // An upload's file name, too.
    const Reply r = upload("/orvela", {{"a\x01b.jpg", jpeg()}});
    EXPECT_NE(r.body.find("\"error\":\"a file name holds no slashes or control characters\""),
              std::string::npos)
        << r.body;
    EXPECT_TRUE(exists("/orvela/keep.jpg"));
    EXPECT_EQ(read("/orvela/ovos.ini"), ini);
    platform::dir_list("/orvela", [&](const platform::DirEntry& e) {
        EXPECT_EQ(std::string(e.name).find("inj"), std::string::npos) << e.name;
    });
    platform::dir_list("/orvela/shows", [&](const platform::DirEntry& e) {
        EXPECT_EQ(std::string(e.name), "a.txt");
    });
}

TEST_F(WebApi, ASettingThatCannotBeSavedChangesNothing) {
    sign_in();
    ASSERT_EQ(post("/api/settings", {{"pause", "12"}}).status, 200);
    write("/orvela/shows/a.txt", "x.jpg\n");
    write("/orvela/trip/x.jpg", jpeg());
    const std::string ini = read("/orvela/ovos.ini");
    const std::string show = settings::settings.default_item.name;
    // The file beside ovos.ini cannot be made: every save fails.
    write("/orvela/ovos.ini.new/blocker", "");
    frame::shared_state->restart_requested = 0;
    struct Case {
        const char* what;
        const char* path;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {"the pause and volume", "/api/settings", {{"pause", "30"}, {"volume", "10"}}},
        {"the web pages off", "/api/settings", {{"webadmin", "0"}}},
        {"a slideshow", "/api/play", {{"script", "shows/a.txt"}}},
        {"a folder's show", "/api/folder-show", {{"dir", "trip"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = post(c.path, c.fields);
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(settings::settings.default_item.pause, 12);
        EXPECT_NE(settings::settings.volume, 10);
        EXPECT_EQ(settings::settings.webadmin, 1);
        EXPECT_EQ(std::string(settings::settings.default_item.name), show);
        EXPECT_EQ(frame::shared_state->restart_requested.load(), 0);
        EXPECT_EQ(read("/orvela/ovos.ini"), ini);
    }
    EXPECT_NE(web::web_port(), 0);
    ASSERT_TRUE(wait_for(
        [&] { return get_in("/api/settings").body.find("\"pause\":12") != std::string::npos; }));
}

TEST_F(WebApi, TheListingMarksTheFramesOwnFiles) {
    sign_in();
    struct Case {
        const char* file;
        bool own;
    };
    const Case cases[] = {
        {"/orvela/ovos.ini", true},      {"/orvela/log.out", true},
        {"/orvela/update.ini", true},    {"/orvela/3ECA2483.parsed", true},
        {"/orvela/a.jpg", false},        {"/orvela/script.txt", false},
        {"/orvela/sub/ovos.ini", false}, {"/orvela/sub/x.parsed", true},
    };
    for (const Case& c : cases) write(c.file, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string dir = c.file;
        const std::string name = dir.substr(dir.rfind('/') + 1);
        dir = dir.substr(0, dir.rfind('/'));
        const Reply r = get_in("/api/files?dir=" + dir);
        const size_t at = r.body.find("{\"name\":\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << r.body;
        const std::string entry = r.body.substr(at, r.body.find('}', at) - at);
        EXPECT_EQ(entry.find("\"own\":true") != std::string::npos, c.own) << entry;
    }
}

TEST_F(WebApi, ThePauseTakesWhatTheFramesEditorTakes) {
    sign_in();
    EXPECT_EQ(post("/api/settings", {{"pause", "359999"}}).status, 200);
    EXPECT_EQ(settings::settings.default_item.pause, 359999);
    EXPECT_EQ(post("/api/settings", {{"pause", "360000"}}).status, 400);
    EXPECT_EQ(settings::settings.default_item.pause, 359999);
}

TEST_F(WebApi, AFlagTakesOneOrZeroOrTheirWordsAndNothingElse) {
    sign_in();
    struct Case {
        const char* route;
        const char* field;
        const char* value;
        int status;
        int flag; // what the setting holds afterwards
    };
    // Each taken value turns the flag from what the case before it left.
    const Case cases[] = {
        {"/api/settings", "shuffle", "true", 200, 1}, {"/api/settings", "shuffle", "false", 200, 0},
        {"/api/settings", "shuffle", "on", 200, 1},   {"/api/settings", "shuffle", "off", 200, 0},
        {"/api/settings", "shuffle", "1", 200, 1},    {"/api/settings", "shuffle", "yes", 400, 1},
        {"/api/settings", "shuffle", "", 400, 1},     {"/api/settings", "shuffle", "0", 200, 0},
        {"/api/settings", "shuffle", "2", 400, 0},    {"/api/mqtt", "tls", "true", 200, 1},
        {"/api/mqtt", "tls", "false", 200, 0},        {"/api/mqtt", "tls", "on", 200, 1},
        {"/api/mqtt", "tls", "off", 200, 0},          {"/api/mqtt", "tls", "1", 200, 1},
        {"/api/mqtt", "tls", "no", 400, 1},           {"/api/mqtt", "tls", "0", 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        const Reply r = post(c.route, {{c.field, c.value}});
        EXPECT_EQ(r.status, c.status) << r.body;
        const int flag = std::string(c.field) == "tls" ? settings::settings.mqtt_tls
                                                       : settings::settings.shuffle;
        EXPECT_EQ(flag, c.flag);
    }
}

TEST_F(WebApi, TheLogGivesItsLastWholeLines) {
    sign_in();
    struct Case {
        const char* log; // nullptr: no log at all
        const char* query;
        const char* lines;
    };
    const Case cases[] = {
        {nullptr, "", "[]"},
        {"", "", "[]"},
        {"\n", "", "[]"},
        {"x", "", "[\"x\"]"},
        {"one\n", "", "[\"one\"]"},
        {"a\nb\nc\n", "?lines=2", "[\"b\",\"c\"]"},
        {"a\nb", "?lines=5", "[\"a\",\"b\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log ? c.log : "no log");
        platform::file_unlink("/orvela/log.out");
        if (c.log) write("/orvela/log.out", c.log);
        const Reply r = get_in(std::string("/api/log") + c.query);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, std::string("{\"lines\":") + c.lines + "}");
    }
}

class WebSlow : public WebApi {
  protected:
    void SetUp() override {
        // Set before WebApi::SetUp(), which copies it into the limits the server starts with.
        timeout_s_ = 1;
        WebApi::SetUp();
    }
};

TEST_F(WebSlow, AClientThatStopsHalfWayIsDropped) {
    const int fd = httpc::connect_to(port_);
    ASSERT_GE(fd, 0);
    // The last header has no line end and no blank line follows, so the server is left waiting for
    // the rest of the head.
    ASSERT_TRUE(httpc::send_all(fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    // The server closes the connection by itself; the read ends with it.
    char c;
    const ssize_t n = recv(fd, &c, 1, 0);
    // 0 means an orderly close with nothing sent. If the server never closed, the socket's own
    // receive limit of 60 seconds would end the read with -1 instead.
    EXPECT_EQ(n, 0);
    close(fd);
    // And it still serves everyone else.
    EXPECT_EQ(get("/api/session").status, 200);
}

class WebTrickle : public WebApi {
  protected:
    void SetUp() override {
        header_s_ = 1;
        body_s_ = 1;
        WebApi::SetUp();
    }
};

TEST_F(WebTrickle, AClientThatTricklesIsEndedPastItsDeadline) {
    sign_in();
    // Each sends a byte a tenth of a second, never idle for the idle timeout (30 s); the
    // server ends each within seconds, long before 300 bytes went.
    struct Case {
        const char* what;
        std::string before; // sent at once
        std::string trickled;
    };
    const Case cases[] = {
        {"headers", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Slow: aaaa\r\n"},
        {"a form's body",
         "POST /api/button HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: orvela_session=" + cookie_ +
             "\r\nX-CSRF-Token: " + csrf_ +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 10000\r\n\r\n",
         "key=up&a=b&"},
        {"the next request's headers on a kept connection",
         "GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/session HTTP/1.1\r\n",
         "X-Slow: aaaa\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = httpc::connect_to(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(httpc::send_all(fd, c.before));
        if (c.what[0] == 't') {
            // The first answer, read whole.
            const std::string head = httpc::read_head(fd);
            ASSERT_NE(head, "");
            const size_t at = head.find("Content-Length: ");
            ASSERT_NE(at, std::string::npos);
            std::string body(std::stoul(head.substr(at + 16)), '\0');
            ASSERT_EQ(recv(fd, body.data(), body.size(), MSG_WAITALL),
                      static_cast<ssize_t>(body.size()));
        }
        EXPECT_TRUE(httpc::trickle_until_closed(fd, c.trickled, 300));
        close(fd);
    }
    EXPECT_EQ(get("/api/session").status, 200);
}

class WebCrowd : public WebApi {
  protected:
    void SetUp() override {
        header_s_ = 600; // the deadline plays no part: the crowd alone
        WebApi::SetUp();
    }
};

TEST_F(WebCrowd, AClientIsAnsweredWhileSlowOnesHoldEveryPlace) {
    // 10 addresses, 8 connections each (the bound per address), each with half a request
    // line: more than the 64 places, and than the few spare ones beyond them.
    std::vector<int> slow;
    for (int a = 1; a <= 10; ++a)
        for (int i = 0; i < 8; ++i) {
            const std::string src = "127.0.5." + std::to_string(a);
            const int fd = httpc::connect_to(port_, src.c_str());
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(httpc::send_all(fd, "GET /api/st"));
            slow.push_back(fd);
        }
    // Another address, more than once: a place is made each time.
    for (int i = 0; i < 3; ++i) {
        const Reply r = httpc::request(port_, "GET", "/api/session", "", "",
                                       "application/x-www-form-urlencoded", "127.0.6.1");
        EXPECT_EQ(r.status, 200) << i;
    }
    for (int fd : slow) close(fd);
}

class WebFull : public WebApi {
  protected:
    void SetUp() override {
        // 2 to the power of 62 bytes must stay free, more than a disk has, so no upload can fit.
        // The value still fits a signed 64-bit integer.
        keep_free_ = int64_t(1) << 62;
        WebApi::SetUp();
    }
};

TEST_F(WebFull, AnUploadThatDoesNotFitIsRefusedBeforeItsBody) {
    sign_in();
    const Reply r = upload("/orvela", {{"a.jpg", jpeg()}});
    // 507 is the HTTP status for insufficient storage. Signing in still works, as the limit
    // touches uploads and not the session.
    EXPECT_EQ(r.status, 507) << r.body;
    EXPECT_FALSE(exists("/orvela/a.jpg"));
}

class WebFirstTime : public WebApi {
  protected:
    void SetUp() override {
        with_password_ = false;
        WebApi::SetUp();
        // Stand-ins for passwd and smbpasswd: passwd keeps a hash in the root's shadow file,
        // as the system's does; both note how they were run and how much came on their input.
        write("/usr/bin/passwd",
              "#!/bin/sh\nIFS= read -r w\necho \"passwd $* ${#w}\" "
              ">>\"$ORVELA_ROOT/var/log/pw.log\"\n"
              "h=$(printf '%s\\n' \"$w\" | openssl passwd -6 -stdin)\n"
              "printf 'ov:%s:19000:0:99999:7:::\\n' \"$h\" >\"$ORVELA_ROOT/etc/shadow\"\n",
              0755);
        write("/usr/bin/smbpasswd",
              "#!/bin/sh\nn=$(cat | wc -c)\necho \"smbpasswd $* $n\" "
              ">>\"$ORVELA_ROOT/var/log/pw.log\"\n",
              0755);
        platform::file_mkdirs("/var/log");
        platform::file_mkdirs("/etc");
    }
    // The code as the frame's own screen shows it, "" until it does.
    std::string code_on_screen() {
        const display::Screen* s = ws_->screen();
        const int y = s->font_height + s->font_height / 2;
        for (int x = 0; x < s->width / 2; ++x) {
            const std::string t = ws_->text_at(x, y, 0xFFFF00);
            if (t.rfind("Web code: ", 0) == 0 && t.size() >= 16) return t.substr(10, 6);
        }
        return "";
    }
    bool prompt_on_screen() {
        const display::Screen* s = ws_->screen();
        const int y = s->font_height + s->font_height / 2;
        for (int x = 0; x < s->width / 2; ++x)
            if (ws_->text_at(x, y, 0xFFFF00).rfind("Web code asked", 0) == 0) return true;
        return false;
    }
};

TEST_F(WebFirstTime, APasswordIsSetOnlyWithTheCodeTheFrameShows) {
    EXPECT_NE(get("/api/session").body.find("\"password_set\":false"), std::string::npos);
    // Nothing but setting a password is open.
    EXPECT_EQ(httpc::request(port_, "POST", "/api/login", "", httpc::form({{"password", "x"}}),
                             "application/x-www-form-urlencoded", "127.0.0.9")
                  .status,
              401);
    EXPECT_EQ(get("/api/status").status, 401);

    ASSERT_EQ(httpc::request(port_, "POST", "/api/pair").status, 200);
    // The frame asks for a press of its select button; only then does it show the code.
    ASSERT_TRUE(wait_for([&] { return prompt_on_screen(); }));
    EXPECT_EQ(code_on_screen(), "");
    input::key_flush();
    input::key_press(input::KEY_SELECT);
    EXPECT_EQ(input::key_get(), 0); // the press went to the prompt, not to the screen below
    std::string code;
    ASSERT_TRUE(wait_for([&] { return !(code = code_on_screen()).empty(); }));
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

    const std::string wrong = code == "000000" ? "000001" : "000000";
    Reply r = httpc::request(port_, "POST", "/api/pair/finish", "",
                             httpc::form({{"code", wrong}, {"password", "abc123"}}));
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(exists("/var/log/pw.log"));
    // The wrong code made this address wait, even with the right one; the owner's phone is
    // another address.
    r = httpc::request(port_, "POST", "/api/pair/finish", "",
                       httpc::form({{"code", code}, {"password", "Garden-42"}}));
    EXPECT_EQ(r.status, 429);
    const auto from_phone = [&](const std::string& password) {
        return httpc::request(port_, "POST", "/api/pair/finish", "",
                              httpc::form({{"code", code}, {"password", password}}),
                              "application/x-www-form-urlencoded", "127.0.0.6");
    };
    EXPECT_EQ(from_phone("has space").status, 400);
    r = from_phone("Garden-42");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.header("Set-Cookie").find("orvela_session="), std::string::npos);
    // As password.txt does: passwd ov --stdin and smbpasswd -s ov, the word on their input only.
    EXPECT_EQ(read("/var/log/pw.log"), "passwd ov --stdin 9\nsmbpasswd -s ov 20\n");
    // The code is gone from the screen, and the new password signs in.
    EXPECT_TRUE(wait_for([&] { return code_on_screen().empty(); }));
    EXPECT_EQ(httpc::request(port_, "POST", "/api/login", "",
                             httpc::form({{"password", "Garden-42"}}),
                             "application/x-www-form-urlencoded", "127.0.0.3")
                  .status,
              200);
    // With a password set, pairing is over.
    EXPECT_EQ(httpc::request(port_, "POST", "/api/pair", "", "",
                             "application/x-www-form-urlencoded", "127.0.0.4")
                  .status,
              409);
}

TEST_F(WebFirstTime, ACodeDiesAfterAFewWrongTriesFromAnyAddressAndANewOneWaits) {
    web::session_clock_set(test_clock);
    g_test_ms += 3600 * 1000;
    const auto ask = [&](const char* src) {
        return httpc::request(port_, "POST", "/api/pair", "", "",
                              "application/x-www-form-urlencoded", src)
            .status;
    };
    const auto finish = [&](const std::string& code, const char* src) {
        return httpc::request(port_, "POST", "/api/pair/finish", "",
                              httpc::form({{"code", code}, {"password", "Garden-42"}}),
                              "application/x-www-form-urlencoded", src)
            .status;
    };
    ASSERT_EQ(ask("127.0.7.1"), 200);
    input::key_press(input::KEY_SELECT);
    std::string code;
    ASSERT_TRUE(wait_for([&] { return !(code = code_on_screen()).empty(); }));
    const std::string wrong = code == "000000" ? "000001" : "000000";
    // Three wrong tries in all, each from its own address: the code is gone.
    for (const char* src : {"127.0.7.2", "127.0.7.3", "127.0.7.4"})
        EXPECT_EQ(finish(wrong, src), 403) << src;
    EXPECT_TRUE(wait_for([&] { return code_on_screen().empty(); }));
    EXPECT_EQ(finish(code, "127.0.7.5"), 403);
    EXPECT_FALSE(exists("/var/log/pw.log"));
    // A new code waits, for any address.
    EXPECT_EQ(ask("127.0.7.6"), 429);
    g_test_ms += 61 * 1000;
    EXPECT_EQ(ask("127.0.7.6"), 200);
    // Without a press nothing is shown, and the right code cannot be known.
    EXPECT_TRUE(wait_for([&] { return prompt_on_screen(); }));
    EXPECT_EQ(code_on_screen(), "");
}

// A picture drawn over the code's box brings the box back over it; a box drawn over when
// the code ends is left as it is, not covered with what stood under the box.
TEST_F(WebFirstTime, TheCodeStaysOnTopOfNewPicturesAndLeavesThemWholeWhenItEnds) {
    // The main thread's part is this test's own, so nothing draws while the test does.
    stop_ = true;
    poller_.join();
    // Bounded only against a hang (reading the screen takes a while each time).
    auto poll_until = [](auto&& done) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < bound) {
            web::web_main_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    auto in_turn = [&](const std::function<int()>& request) {
        int status = -1;
        std::thread t([&] { status = request(); });
        poll_until([&] { return status != -1; });
        t.join();
        return status;
    };
    ASSERT_EQ(in_turn([&] { return httpc::request(port_, "POST", "/api/pair").status; }), 200);
    ASSERT_TRUE(poll_until([&] { return prompt_on_screen(); }));
    input::key_press(input::KEY_SELECT);
    std::string code;
    ASSERT_TRUE(poll_until([&] { return !(code = code_on_screen()).empty(); }));
    display::Screen* s = &display::the_screen;
    const auto picture = [&](uint32_t colour) {
        display::fill_rect(s, 0, 0, s->width, s->height, colour);
        ASSERT_EQ(code_on_screen(), "");
    };
    picture(0x2040C0);
    EXPECT_TRUE(poll_until([&] { return code_on_screen() == code; }))
        << "the box did not come back over the new picture";

    picture(0x30A050);
    const std::string wrong = code == "000000" ? "000001" : "000000";
    for (const char* src : {"127.0.9.2", "127.0.9.3", "127.0.9.4"})
        EXPECT_EQ(in_turn([&] {
                      return httpc::request(
                                 port_, "POST", "/api/pair/finish", "",
                                 httpc::form({{"code", wrong}, {"password", "Garden-42"}}),
                                 "application/x-www-form-urlencoded", src)
                          .status;
                  }),
                  403)
            << src;
    for (int i = 0; i < 3; ++i) web::web_main_poll();
    ASSERT_TRUE(poll_until([&] { return code_on_screen().empty(); }));
    // Where the box stood: the last picture, every pixel of it.
    int others = 0;
    const auto* px = static_cast<const uint32_t*>(s->video_mem);
    for (int y = 0; y < 4 * s->font_height; ++y)
        for (int x = 0; x < s->width; ++x)
            if ((px[y * s->line_pixels + x] & 0xFFFFFF) != 0x30A050) ++others;
    EXPECT_EQ(others, 0);
}

// Asked for but not yet shown (nobody pressed select at the frame), no code opens
// pairing: not the empty one, not any other.
TEST_F(WebFirstTime, NoCodeWorksBeforeTheFrameShowsOne) {
    ASSERT_EQ(httpc::request(port_, "POST", "/api/pair").status, 200);
    ASSERT_TRUE(wait_for([&] { return prompt_on_screen(); }));
    int n = 0;
    for (const char* code : {"", "000000"}) {
        const std::string src = "127.0.8." + std::to_string(++n);
        const Reply r = httpc::request(port_, "POST", "/api/pair/finish", "",
                                       httpc::form({{"code", code}, {"password", "Garden-42"}}),
                                       "application/x-www-form-urlencoded", src.c_str());
        EXPECT_NE(r.status, 200) << "code '" << code << "'";
    }
    EXPECT_FALSE(exists("/var/log/pw.log"));
}

// The password is changed behind the server's back, not through one of its routes, and the open
// session must still end.
TEST_F(WebFirstTime, ANewPasswordEndsTheSessionsSignedInUnderTheOldOne) {
    // Set as password.txt sets it.
    network::share_password_set(PASSWORD);
    sign_in();
    ASSERT_EQ(get_in("/api/status").status, 200);
    network::share_password_set("Other-Word-7");
    // The cookie and token are unchanged since the request that got 200, so only the new password
    // can be the reason for the 401, for reading and for changes alike.
    EXPECT_EQ(get_in("/api/status").status, 401);
    EXPECT_EQ(post("/api/button", {{"key", "right"}}).status, 401);
    EXPECT_EQ(httpc::request(port_, "POST", "/api/login", "", httpc::form({{"password", PASSWORD}}))
                  .status,
              401);
    // The login with the old password has just failed and made its address wait, so the new one is
    // tried from another loopback address.
    EXPECT_EQ(httpc::request(port_, "POST", "/api/login", "",
                             httpc::form({{"password", "Other-Word-7"}}),
                             "application/x-www-form-urlencoded", "127.0.0.3")
                  .status,
              200);
}

TEST_F(WebApi, TheServerFollowsTheSetting) {
    sign_in();
    // The request that turns the server off still gets its answer; the closing follows on the
    // poller's thread, which is why the port is waited for below.
    ASSERT_EQ(post("/api/settings", {{"webadmin", "0"}}).status, 200);
    EXPECT_NE(read("/orvela/ovos.ini").find("WEBADMIN=0\n"), std::string::npos);
    EXPECT_TRUE(wait_for([] { return web::web_port() == 0; }));
    // Status 0 is the test client's sign that no answer came, here because nothing listens on the
    // port any more.
    EXPECT_EQ(httpc::request(port_, "GET", "/api/session").status, 0);
}

TEST_F(WebApi, TurnedOffTheyAnswerWhatIsUnderWayFirstButNotForLong) {
    // The main thread's part is this test's own, and its clock stands still unless moved.
    stop_ = true;
    poller_.join();
    web::session_clock_set(test_clock);
    auto poll_until = [](auto&& done) {
        for (int i = 0; i < 6000 && !done(); ++i) {
            web::web_main_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    {
        std::thread t([&] { sign_in(); });
        poll_until([&] { return !csrf_.empty(); });
        t.join();
    }
    ASSERT_FALSE(csrf_.empty());
    // Two requests under way: one whose body is finished later, one whose body never is.
    const std::string head = "POST /api/button HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                             std::string(web::SESSION_COOKIE) + "=" + cookie_ +
                             "\r\nX-CSRF-Token: " + csrf_ +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Connection: close\r\nContent-Length: 9\r\n\r\nkey=";
    const int late = httpc::connect_to(port_), never = httpc::connect_to(port_);
    ASSERT_GE(late, 0);
    ASSERT_GE(never, 0);
    ASSERT_TRUE(httpc::send_all(late, head));
    ASSERT_TRUE(httpc::send_all(never, head));
    ASSERT_TRUE(wait_for([] { return web::web_answering(); }));
    // The change that turns them off is answered, though the main thread would stop them
    // at its next turn.
    Reply off;
    {
        std::thread t([&] { off = post("/api/settings", {{"webadmin", "0"}}); });
        poll_until([&] { return settings::settings.webadmin == 0; });
        for (int i = 0; i < 3; ++i) web::web_main_poll();
        t.join();
    }
    EXPECT_EQ(off.status, 200);
    EXPECT_NE(web::web_port(), 0);
    // So is the request whose body comes later.
    Reply late_reply;
    {
        std::thread t([&] {
            if (httpc::send_all(late, "right")) late_reply = httpc::read_reply(late);
        });
        poll_until([&] { return late_reply.status != 0; });
        t.join();
    }
    EXPECT_EQ(late_reply.status, 200);
    close(late);
    // The body that never comes keeps them on for the grace only.
    for (int i = 0; i < 3; ++i) web::web_main_poll();
    EXPECT_NE(web::web_port(), 0);
    g_test_ms += 2001;
    web::web_main_poll();
    EXPECT_EQ(web::web_port(), 0);
    close(never);
}

TEST_F(WebApi, WhileListeningThePortIsSaidAndKeptInAFile) {
    // The main thread's part would start the pages again on their own port as soon as they
    // stop (the setting says on): this test starts them itself.
    stop_ = true;
    poller_.join();
    web::web_stop();
    platform::file_mkdirs("/var/run");
    testing::internal::CaptureStderr();
    web::WebLimits limits;
    limits.loopback_only = true;
    ASSERT_EQ(web::web_start(0, limits), 0);
    const int port = web::web_port();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "web: listening on http://127.0.0.1:" + std::to_string(port) + "/\n");
    EXPECT_EQ(read(web::WEB_PORT_FILE), std::to_string(port) + "\n");
    EXPECT_EQ(httpc::request(port, "GET", "/api/session").status, 200);
    web::web_stop();
    EXPECT_FALSE(exists(web::WEB_PORT_FILE));
}

TEST_F(WebApi, APortThatCannotBeHadIsSaidOnceAndTriedAgainEverLessOften) {
    // The main thread's part is this test's own: it follows the setting every 100 ms.
    stop_ = true;
    poller_.join();
    web::web_stop();
    web::session_clock_set(test_clock);
    // A port free on every address, which the pages take once it is let go.
    const int port = testports::unused_port("0.0.0.0");
    ASSERT_GT(port, 0);
    setenv("ORVELA_WEB_PORT", std::to_string(port).c_str(), 1);
    // Another listener holds the port for the first 5 s.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    testing::internal::CaptureStderr();
    const int64_t start = g_test_ms;
    int64_t started_at = -1;
    for (int i = 0; i < 200 && started_at < 0; ++i) {
        if (i == 50) close(fd);
        web::web_follow(true);
        if (web::web_port() != 0) started_at = g_test_ms - start;
        g_test_ms += 100;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Tried at 0, 1, 3, 7 s ...: the free port is taken at the try at 7 s.
    EXPECT_EQ(started_at, 7000);
    EXPECT_EQ(said, "web: cannot listen on port " + std::to_string(port) +
                        ": Address already in use; trying again\n"
                        "web: listening on http://0.0.0.0:" +
                        std::to_string(port) + "/\n");
    web::web_follow(false);
    unsetenv("ORVELA_WEB_PORT");
}

TEST(WebJson, StringsAreValidJsonWhateverTheyHold) {
    std::string out;
    // Bytes that start no UTF-8 sequence never pass, even before continuation bytes.
    web::json_string(&out, "\xfe\x8f\x9e\x8e\xf5\x80\x80\x80");
    // Eight bytes went in and eight replacement characters come out: one for each bad byte, not
    // one for the run.
    EXPECT_EQ(out, "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"");
    out.clear();
    // The length is given as 19 and covers 7 characters up to the control byte, 9 of the tag and 3
    // bytes at the end.
    web::json_string(&out, std::string("a\"b\\c\n\x01</script>\xff\xc3\xa9", 19));
    // The less-than sign is escaped, so the text cannot close a script element in a page. The lone
    // 0xFF is replaced, while the two bytes after it are valid UTF-8 and pass unchanged.
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\\u003c/script>\\ufffd\xc3\xa9\"");
}

} // namespace

// The screen picture: a 16-bit screen of 1024 x 768 comes out halved, in its colours.
TEST(WebScreen, TheScreenIsAHalvedPngInItsColours) {
    widgetkit::WidgetScreen ws(1024, 768, 16);
    // Two colours side by side, with the border at 512: in the halved picture it falls at 256, so
    // the points checked below lie well away from it.
    display::fill_rect(ws.screen(), 0, 0, 512, 768, 0xC02828);
    display::fill_rect(ws.screen(), 512, 0, 512, 768, 0x2838C0);
    std::shared_ptr<const std::string> png;
    // Called directly, without a server or a session; only the open screen is needed.
    ASSERT_EQ(web::screen_png(&png), 0);
    const std::string& p = *png;
    ASSERT_EQ(p.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(p.data() + at);
        return static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    };
    ASSERT_EQ(be32(16), 512u);
    ASSERT_EQ(be32(20), 384u);
    // The one IDAT chunk, inflated: rows of a filter byte and 512 RGB pixels.
    const size_t idat = p.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A chunk is its length, its type and then its data, so the length stands 4 bytes before the
    // name and the data starts 4 bytes after it.
    const uint32_t len = be32(idat - 4);
    // A row is 1 + 3 * 512 = 1537 bytes, and 384 rows make 590208. Inflating to exactly that size
    // shows that no row is missing.
    std::string rows(384 * (1 + 3 * 512), '\0');
    uLongf out = rows.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &out,
                         reinterpret_cast<const Bytef*>(p.data() + idat + 4), len),
              Z_OK);
    ASSERT_EQ(out, rows.size());
    // Skips the row's filter byte and reads the colours as stored, so it gives true pixels only
    // for rows written with filter 0. Point (100, 100) starts at 100 * 1537 + 1 + 300 = 154001.
    const auto px = [&](int x, int y) {
        const auto* r =
            reinterpret_cast<const unsigned char*>(rows.data()) + y * (1 + 3 * 512) + 1 + 3 * x;
        return static_cast<uint32_t>(r[0] << 16 | r[1] << 8 | r[2]);
    };
    // RGB565 widened back: 0xC02828 reads 0xC62829 (its low bits repeated), and so on.
    EXPECT_EQ(px(100, 100), 0xC62829u);
    // This point is (800, 600) on the screen, in the right half. 0x28 keeps its top five bits,
    // 00101, and becomes 0x29; the green 0x38 fits six bits and stays; 0xC0 becomes 0xC6.
    EXPECT_EQ(px(400, 300), 0x2938C6u);
}

// A picture standing sleeps until a key comes: the web pages' button wakes it with its key,
// and a request for the main thread (a setting changed) wakes it to carry it out. The clock
// stands still, so nothing else could end its wait.
TEST_F(WebApi, TheButtonAndTheMainThreadsRequestsWakeAStandingPicture) {
    sign_in();
    stillclock::StillClock clock;
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields;
        bool by_key; // woken by a key (else by the ask)
    };
    const Case cases[] = {
        {"the button", "/api/button", {{"key", "right"}}, true},
        {"a setting changed", "/api/settings", {{"pause", "17"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input::key_flush();
        const unsigned past = clock.blocked(), keys = clock.by_key(), asks = clock.by_ask();
        auto standing = std::async(std::launch::async, [] {
            return input::key_wait_until(input::KeyClock::now() + std::chrono::hours(1), true);
        });
        ASSERT_TRUE(clock.until_blocked(past));
        EXPECT_EQ(post(c.path, c.fields).status, 200);
        if (standing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the standing picture was not woken";
            clock.release();
        }
        EXPECT_EQ(standing.get(), c.by_key);
        EXPECT_EQ(clock.by_key() - keys, c.by_key ? 1u : 0u);
        EXPECT_EQ(clock.by_ask() - asks, c.by_key ? 0u : 1u);
        EXPECT_EQ(input::key_get(), c.by_key ? input::KEY_RIGHT : 0);
    }
    EXPECT_NE(read("/orvela/ovos.ini").find("PAUSE=17\n"), std::string::npos);
}
