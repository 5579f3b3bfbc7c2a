// File actions: what the browser's choices menus do to the highlighted item.
//
// Rename and delete leave the browser running; playing a script or making a slideshow
// for a directory sets SLIDESHOW, saves the settings and ends the browser. The script
// builder itself is slideshow/directory_show.h.
#pragma once

#include <string_view>

namespace browser {

// ---- records ---------------------------------------------------------------

// Longest item path (characters) and the typed-name buffer handed to the keyboard.
constexpr int ITEM_PATH_MAX = 511;
constexpr int NAME_BUFFER_SIZE = 512;

// ---- operations --------------------------------------------------------------

// Asks for a new name and renames the item within its directory; a name with '/', or
// "." or "..", is refused. An existing file of the new name is replaced, an existing
// directory of it receives the item.
void rename_item(std::string_view path);
// Asks for confirmation and deletes the file, or the directory with everything below it
// (no symbolic link followed out of it).
void delete_item(std::string_view path, int is_directory);
// Makes the script at path the current slideshow, asking whether to resume when
// resume_index is a slot (not -1). The browser ends afterwards.
void play_script(std::string_view path, int resume_index);
// Builds a slideshow for directory, named "autoscript" (named = 0) or as typed. 1 when one
// was made (the browser then ends), 0 otherwise.
int create_slideshow_for_directory(std::string_view directory, int named);
} // namespace browser
