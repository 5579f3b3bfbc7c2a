// Slideshow scripts and their parsed files.
//
// A script is a text file of items, one per line: name[,option[,option...]]. Before it is
// played it is parsed once into /tmp/XXXXXXXX.parsed (XXXXXXXX = the script id in upper-
// case hex): a 2060-byte Slideshow header, then one 2088-byte SlideItem per item, every
// field little-endian at a fixed offset, so the player can seek to item n without holding
// the script. The script id is a hash of the script's path; parsed files, downloads and
// the resume table are all keyed by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/item.h"

namespace slideshow {

// ---- records ---------------------------------------------------------------

// The item record and its words are the whole frame's (the settings keep one as their
// defaults); the slideshow room knows them by their own names.
using frame::MEDIA_WORDS;
using frame::MediaType;
using frame::NAME_SIZE;
using frame::SCALE_WORDS;
using frame::SlideItem;
using frame::TRANSITION_WORDS;
using enum frame::MediaType;

constexpr uint32_t SLIDESHOW_MAGIC = 0xF4260519;
constexpr size_t SLIDESHOW_SIZE = 2060; // header bytes in the parsed file
constexpr size_t SLIDE_ITEM_SIZE = 2088;
constexpr size_t BASE_SIZE = 2049; // base field, NUL included
constexpr size_t SCRIPT_LINE_MAX = 2050;
// Items one script may hold: each takes 2088 bytes in /tmp, so 100,000 items are 209 MB.
// A script with more is refused whole rather than played cut.
constexpr int32_t SCRIPT_MAX_ITEMS = 100000;

// The parsed file's header.
struct Slideshow {
    uint32_t magic = SLIDESHOW_MAGIC;
    char base[BASE_SIZE] = {}; // directory or URL of the script, ending in "/"
    uint8_t remote = 0;        // 0xFF: fetched by URL or parsed with an explicit base
    int32_t count = 0;         // SlideItem records that follow
};

// The three words of path_hash; their XOR is the script id.
struct PathHash {
    uint32_t x, y, z;
};

// ---- ids and names -------------------------------------------------------------

PathHash path_hash(std::string_view text);
uint32_t script_id(std::string_view path); // x ^ y ^ z of path_hash(path)
// "/tmp/XXXXXXXX.parsed" and "/tmp/XXXXXXXX.download" of an id; out needs 32 bytes.
void parsed_path(uint32_t id, char* out, size_t size);
void download_path(uint32_t id, char* out, size_t size);

// ---- parsing -------------------------------------------------------------------

// Parses the script at path (a frame path, or a URL, text::is_url, fetched with
// wget) into its parsed file; base replaces the script's own directory when not null.
// Returns the script id, or -1: script missing or not a regular file, fetch failed, was
// ended (time, size, a key) or came back empty, more than SCRIPT_MAX_ITEMS items, base too
// long for its field, parsed file not writable (/tmp full: no parsed file is left).
int32_t script_parse(std::string_view path, const char* base = nullptr);
// For tests: how long a wget may run before it is ended (normally two minutes).
void script_fetch_timeout(int ms);

// Finds keyword or keyword=value among the comma-separated tokens after the first comma
// of a (lower-cased) line. value gets the value, or the keyword itself without "=".
bool item_option(std::string_view line, std::string_view keyword, std::string_view* value);
// The type of a lower-cased extension that includes its "." (MEDIA_DEFAULT when unknown).
MediaType media_type_of(std::string_view extension);
// Empty name, every option not set, type MEDIA_DEFAULT, backlight 1.
SlideItem item_not_set();
// Fills item from one script line (leading blanks already dropped, not a comment).
void item_from_line(std::string_view line, SlideItem* item);

// ---- parsed files ----------------------------------------------------------------

// Field by field, little-endian, reserved bytes zero.
void slideshow_encode(const Slideshow& s, unsigned char out[SLIDESHOW_SIZE]);
void slideshow_decode(const unsigned char in[SLIDESHOW_SIZE], Slideshow* s);
void item_encode(const SlideItem& item, unsigned char out[SLIDE_ITEM_SIZE]);
// Text fields come back NUL-terminated whatever the bytes held.
void item_decode(const unsigned char in[SLIDE_ITEM_SIZE], SlideItem* item);

// Opens the parsed file of an id for reading; descriptor or -1.
int parsed_open(uint32_t id);
// Reads the header of an open parsed file; 0, or -1 when it is short. The magic is
// the caller's to check.
int parsed_read_header(int fd, Slideshow* s);
// Reads item n (at 2060 + n * 2088); 0, or -1 when n is negative or past the file.
int parsed_read_item(int fd, int32_t n, SlideItem* item);

} // namespace slideshow
