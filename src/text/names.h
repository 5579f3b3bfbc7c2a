// Display forms of names and paths: what titles, browser panes and the status overlay
// print in place of a long name, and a name's extension.
//
// shorten_name and display_path return their result in a buffer of their own that the
// next call of the same operation (on the same thread) overwrites: print or copy it at
// once. Lengths are counted in bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

constexpr int DISPLAY_PATH_WIDTH = 50; // longest display_path result
constexpr int SHORTEN_MAX_WIDTH = 511; // widths above this are taken as this

// text itself when it has at most width bytes; otherwise its first 8 bytes, "..." and
// its last width - 11 bytes, width bytes in all. Widths below 11 cut text to width bytes.
const char* shorten_name(std::string_view text, int width);
// A path as titles show it: the data directory "/orvela" dropped from its front, then a
// rest longer than 50 bytes shortened with "[...]" to exactly 50.
const char* display_path(std::string_view path);
// The part of name from its last "." to the end, the dot included; "" when it has none.
// A view into name.
std::string_view path_extension(std::string_view name);
// Splits path at its last '/': the name after it, with *dir set to everything before it
// ("" and the whole path when there is no '/'). Views into path.
std::string_view path_split(std::string_view path, std::string_view* dir);

// An absolute path with "." and ".." taken by their names alone (no link is looked at)
// and repeated slashes dropped: "/orvela/../dev/x" gives "/dev/x"; ".." at the top stays
// at the top. 0, or -1 when path is not absolute, holds a NUL or the result does not fit
// (never cut).
int path_normalise(std::string_view path, char* out, size_t size);
// Whether path, normalised, is dir itself or lies below it ("/orvela2" is not below
// "/orvela"). dir is given normalised, without a trailing slash.
bool path_within(std::string_view path, std::string_view dir);

// Whether text is a URL: "http://", "https://" or "ftp://" at its very start, in any
// letter case. "://" anywhere else makes no URL ("/orvela/x://../.." is a path).
bool is_url(std::string_view text);
// Whether text holds "://" yet is no URL and does not begin with "file://" (a name
// under the data directory): such a name is neither fetched nor taken as a local path.
bool is_foreign_scheme(std::string_view text);

} // namespace text
