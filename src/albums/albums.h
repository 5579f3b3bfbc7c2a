// Albums: a folder on a photo server or in a cloud, kept on the frame as a slideshow.
//
// May include: text, platform, frame, settings, slideshow. The web pages and the boot call
// it; system information reads its lines through frame::hooks.
//
// rclone does every transfer. It runs through the runner with an argument vector, as a
// user of its own (the current user in the simulator), with the remote given only by
// environment variables (no configuration file, nothing in its arguments), so no log, no
// share and no other user reads the credentials. It copies into a mirror in the frame's
// private state (/var/lib/albums/NAME/mirror, which the share cannot see); after a look
// that went well, the album's folder /orvela/albums/NAME/ is built beside the old one from
// the whole files of the mirror (second names, or copies across file systems) with its
// directory slideshow, and swapped in at once. A look that fails leaves the folder as it
// was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace albums {

// ---- records ---------------------------------------------------------------

constexpr size_t ALBUM_NAME_MAX = 32; // letters, digits, '-' and '_', a letter or digit first
constexpr int ALBUMS_MAX = 16;
constexpr int OPTIONS_MAX = 16; // the remote's own settings (url, user, pass, ...)
constexpr size_t OPTION_KEY_MAX = 32;
constexpr size_t OPTION_VALUE_MAX = 4096; // an SSH key in PEM form fits
constexpr int64_t MIB = 1024 * 1024;
constexpr int64_t DISK_RESERVE = 16 * MIB; // the frame's disk keeps this much free

constexpr const char* ALBUMS_DIR = "/orvela/albums";
constexpr const char* DROP_FILE = "/orvela/albums.txt";
constexpr const char* STATE_DIR = "/var/lib/albums";
constexpr const char* STORE_FILE = "/var/lib/albums/albums.conf";
constexpr const char* RCLONE = "/usr/bin/rclone";
constexpr const char* ALBUM_USER = "orvela-albums";
constexpr const char* SHOW_NAME = "autoscript.txt"; // the album's slideshow, in its folder

struct Option {
    char key[OPTION_KEY_MAX] = "";     // lower-case letters, digits and '_'
    char value[OPTION_VALUE_MAX] = ""; // secrets stored obscured (see option_is_obscured)
};

struct Album {
    char name[ALBUM_NAME_MAX + 1] = "";
    char type[32] = "";    // rclone's backend: webdav, sftp, smb, s3, ftp, http, drive, ...
    char folder[512] = ""; // the folder on the remote ("" its top)
    Option options[OPTIONS_MAX];
    int option_count = 0;
    int32_t every_minutes = 60;            // EVERY: how often to look
    int64_t space_bytes = 1024 * MIB;      // SPACE (MiB): the most the album may take
    bool remove_gone = true;               // REMOVE: pictures gone from the remote go here too
    int32_t time_limit_seconds = 3600;     // TIMELIMIT (minutes): one look's longest run
    int64_t size_limit_bytes = 4096 * MIB; // SIZELIMIT (MiB): one look's most new bytes
};

enum LookResult {
    LOOK_NEVER = 0,
    LOOK_OK,
    LOOK_NO_NETWORK,  // the server could not be reached
    LOOK_LOGIN,       // user name, password or key refused
    LOOK_SERVER_GONE, // the connection broke during the look
    LOOK_NOT_FOUND,   // no such folder on the remote
    LOOK_DISK_FULL,
    LOOK_TIME_LIMIT,
    LOOK_CUT,       // rclone ended by a signal
    LOOK_NO_RCLONE, // not installed
    LOOK_NO_USER,   // the albums' own user is missing
    LOOK_FAILED,
};

// What the web page and system information show of one album.
struct AlbumStatus {
    char name[ALBUM_NAME_MAX + 1] = "";
    bool looking = false;
    int64_t last_look = 0; // when the last look ended, seconds since the epoch (0: never)
    int result = LOOK_NEVER;
    char words[192] = ""; // the result in plain words
    int32_t pictures = 0; // in the album's folder
    // While a look runs: what is moving, from rclone's stats.
    int64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
};

// ---- the albums' list ------------------------------------------------------------

// Reads the list the frame keeps (STORE_FILE, root's alone); the number of albums, -1
// when the file cannot be read (none yet counts as 0).
int albums_load();
// Adds an album or changes the one of its name (kept settings whose new value is "" stay,
// so a change need not give the password again); secrets are obscured before they are
// kept. 0, or -1 with *why set (static text).
int album_put(const Album& a, const char** why);
// Removes an album from the list, its private mirror and its folder; 0 or -1.
int album_remove(std::string_view name);
int albums_count();
// A copy of the i-th album (from 0); 0 or -1.
int album_at(int i, Album* out);
int album_find(std::string_view name, Album* out);
// Whether name may name an album.
bool album_name_ok(std::string_view name);

// The blocks of the list file and of the drop file: "ALBUM=name" starts one, upper-case
// keys are the album's own (TYPE, FOLDER, EVERY, SPACE, REMOVE, TIMELIMIT, SIZELIMIT,
// DELETE), lower-case ones the remote's. Calls fn for each album; *deleted for a block
// with DELETE=1. The number of blocks, -1 when one is malformed (why set).
using BlockFn = void (*)(const Album& a, bool deleted, void* ctx);
int albums_parse(std::string_view text, BlockFn fn, void* ctx, const char** why);
// The text of one album as albums_parse reads it (secrets as they are held); 0 or -1.
int album_format(const Album& a, char* out, size_t size);
// Whether a remote setting is a secret (never shown) and whether rclone takes it obscured.
bool option_is_secret(std::string_view key);
bool option_is_obscured(std::string_view key);
// Obscures a secret with "rclone obscure -" (read from a pipe, never an argument); 0 or -1.
int secret_obscure(std::string_view plain, char* out, size_t size);

// The drop file /orvela/albums.txt: read when it is a regular file, its albums put or
// removed, and the file deleted (also when it could not be used). 1 when there was one,
// 0 when none, -1 when it was refused.
int albums_drop_file();

// ---- a look ------------------------------------------------------------------------

// How a look runs; tests change them.
struct LookLimits {
    int listing_entries = 50000;      // a remote with more files is taken in part
    int64_t listing_bytes = 32 * MIB; // rclone's listing read at most this much
    int nice = 10;                    // rclone's nice value
};
extern LookLimits look_limits;

// One look at album: the listing, the transfer, the folder's rebuild. Blocks until it
// ends; status (may be null) is filled as it runs, under the albums' lock (album_status
// reads it meanwhile). The result.
int album_look(const Album& a, AlbumStatus* status);
// The plain words of a result for a folder that now holds pictures.
void look_words(int result, int32_t pictures, bool more, char* out, size_t size);

// Whether a path the remote named may become a file of the album: relative, each part a
// plain name (no "", ".", ".." or control byte), at most room bytes in all.
bool remote_path_ok(std::string_view path, size_t room);
// An RFC 3339 time as seconds since the epoch; false when it is none.
bool parse_time(std::string_view t, int64_t* out);

// Which user rclone runs as: the albums' own on a frame and an installed package, the
// current one in the simulator and the tests. 0 or -1 (no such user).
int rclone_user(long* uid, long* gid);

// ---- the looks in the background ---------------------------------------------------

// Loads the list and starts the thread that looks at each album when it is due (at
// start, then every EVERY minutes; sooner again after a failure). 0 or -1.
int albums_start();
// Stops the thread (tests); a look under way is ended.
void albums_stop();
// Asks for a look at once; 0, or -1 when there is no such album.
int albums_look_now(std::string_view name);
// The status of every album, in the list's order; the number filled.
int albums_status(AlbumStatus* out, int max);
// The lines of system information: one per album, name, last look and result.
void albums_text(char* out, size_t size);

} // namespace albums
