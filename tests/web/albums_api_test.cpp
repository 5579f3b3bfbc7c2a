// The albums' routes of the API, called as the server calls them once a request may go on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "albums/albums.h"
#include "support/temp_root.h"
#include "web/handler.h"

namespace {

// Each test starts with the simulator image's rclone and stub copied to the same paths as
// executables, a log directory and a freshly loaded album store. Routes are called directly, so no
// server runs.
class AlbumsApi : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        for (const char* f : {"/usr/bin/rclone", "/usr/lib/orvela-sim/stub"}) {
            std::ifstream in(std::string(ORVELA_SOURCE_DIR) + "/sim/image" + f, std::ios::binary);
            std::stringstream b;
            b << in.rdbuf();
            write(f, b.str(), 0755);
        }
        platform::file_mkdirs("/var/log");
        albums::albums_load();
    }
    // Builds a new request for each call, so no field of one case carries into the next.
    web::Response call(void (*route)(const web::Request&, web::Response*),
                       std::vector<web::Field> fields) {
        web::Request req;
        req.method = "POST";
        req.fields = std::move(fields);
        web::Response out;
        route(req, &out);
        return out;
    }
};

TEST_F(AlbumsApi, AlbumsAreAddedChangedAndShownWithoutTheirSecrets) {
    struct Case {
        const char* what;
        std::vector<web::Field> fields;
        int status;
    };
    // The order matters, as the cases share one store. Without a type fam is refused while it does
    // not exist yet, but the last case may leave the type out because the one before has added the
    // album.
    const Case cases[] = {
        {"no name", {{"type", "webdav"}}, 400},
        {"a name that is a path", {{"name", "../x"}, {"type", "webdav"}}, 400},
        {"no interval", {{"name", "fam"}, {"type", "webdav"}, {"every", "0"}}, 400},
        {"not a number", {{"name", "fam"}, {"type", "webdav"}, {"space", "12MB"}}, 400},
        {"a setting without =", {{"name", "fam"}, {"type", "webdav"}, {"options", "url"}}, 400},
        {"no type", {{"name", "fam"}}, 400},
        {"added",
         {{"name", "fam"},
          {"type", "webdav"},
          {"folder", "Photos"},
          {"options", "url=https://cloud.example/dav\r\nuser=anna\npass=very secret\n"}},
         200},
        // What the list shows for the secret means "unchanged".
        {"changed", {{"name", "fam"}, {"every", "5"}, {"options", "user=anna\npass=(set)\n"}}, 200},
    };
    // Gives the password as the store holds it, or an empty string when the album or the option is
    // missing.
    auto stored_pass = [] {
        albums::Album a;
        std::string pass;
        if (albums::album_find("fam", &a) == 0)
            for (int i = 0; i < a.option_count; ++i)
                if (std::string(a.options[i].key) == "pass") pass = a.options[i].value;
        return pass;
    };
    std::string pass_added;
    for (const Case& c : cases) {
        EXPECT_EQ(call(web::route_albums_put, c.fields).status, c.status) << c.what;
        if (std::string(c.what) == "added") pass_added = stored_pass();
    }
    const std::string stored = read(albums::STORE_FILE);
    EXPECT_EQ(stored.find("very secret"), std::string::npos);
    web::Request req;
    web::Response list;
    web::route_albums_get(req, &list);
    EXPECT_EQ(list.status, 200);
    // The interval comes from the change; folder and url were sent only when adding, so a change
    // keeps what it leaves out. The url has to end without the carriage return that followed it in
    // the form.
    for (const char* part :
         {"\"name\":\"fam\"", "\"every\":5", "\"folder\":\"Photos\"", "\"user\":\"anna\"",
          "\"pass\":\"(set)\"", "\"url\":\"https://cloud.example/dav\"",
          "\"slideshow\":\"/orvela/albums/fam/autoscript.txt\""})
        EXPECT_NE(list.body.find(part), std::string::npos) << part << " in " << list.body;
    EXPECT_EQ(list.body.find("very secret"), std::string::npos) << list.body;
    // The obscured form is not shown either, and the change kept it.
    const std::string pass = stored_pass();
    // An empty string would equal another empty one and be found in any text, so the checks below
    // mean something only with a value here.
    ASSERT_FALSE(pass.empty());
    EXPECT_EQ(pass, pass_added);
    EXPECT_EQ(list.body.find(pass), std::string::npos);

    EXPECT_EQ(call(web::route_album_look, {{"name", "nosuch"}}).status, 404);
    EXPECT_EQ(call(web::route_album_look, {{"name", "fam"}}).status, 200);
    EXPECT_EQ(call(web::route_album_remove, {{"name", "nosuch"}}).status, 404);
    EXPECT_EQ(call(web::route_album_remove, {{"name", "fam"}}).status, 200);
    // One removal empties the store, so none of the refused cases left an album behind.
    EXPECT_EQ(albums::albums_count(), 0);
}

} // namespace
