// The two-pane file browser: walks the tree below the data directory with the six
// buttons, shows each file's size, date and type (a thumbnail for JPEG pictures),
// previews items and opens the file actions.
//
// Left, the directory pane: "[.]", "[..]" (not at the top) and the subdirectories of the
// current directory. Right, the file pane: the content of the directory the left pane
// highlights. Below, the info box. Both lists are string lists in fixed buffers; a
// directory with more entries than fit shows those that do and says so in the title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace browser {

// ---- records ---------------------------------------------------------------

constexpr const char* DATA_DIR = "/orvela";
constexpr size_t PANE_LIST_SIZE = 32768; // bytes of each pane's string list
constexpr int TYPE_DIRECTORY = 255;      // the browser's type of a directory entry
constexpr int PANE_WIDTH_DIRS = 20;      // shorten_name widths of the two panes
constexpr int PANE_WIDTH_FILES = 40;

// Geometry of the screen's four regions, from its size and font height.
struct BrowserLayout {
    int title_x, title_y, title_w, title_h;
    int dirs_x, dirs_y, dirs_w, dirs_h;
    int files_x, files_y, files_w, files_h;
    int info_x, info_y, info_w, info_h;
    int rows; // entries each pane shows
};

// ---- operations --------------------------------------------------------------

// Runs the browser until KEY_PAUSE (0, or -1 when a slideshow was chosen on the way) or
// until a slideshow was chosen or created (-1). Draws straight onto the_screen.
int browse_files(int scripts_only);

// Appends to list (size bytes) the directory-pane entries of path: "[.]" and "[..]" (not
// at the top) when with_dot_entries, then "[name]" for each subdirectory (links followed)
// in directory order, leaving out "cache" and names beginning with '.'. 0, or -1 when
// entries were left out because the list was full.
int list_subdirectories(std::string_view path, char* list, size_t size, int with_dot_entries);
// Appends the file-pane entries of path: its subdirectories, then the ".txt" files (any
// case), then, unless scripts_only, every other file; hidden names left out. An entry
// whose status cannot be read counts as a file. 0, or -1 when entries were left out.
int list_pane_entries(std::string_view path, char* list, size_t size, int scripts_only);

// Both panes of a directory as the browser opens it, from one read of it: dir_list as by
// list_subdirectories(path, ..., 1), file_list as by list_pane_entries. 0, or -1 when
// entries were left out of either.
int list_directory_panes(std::string_view path, char* dir_list, size_t dir_size, char* file_list,
                         size_t file_size, int scripts_only);

// The type of a pane entry: TYPE_DIRECTORY for "[name]", else the media type of its
// extension (MEDIA_DEFAULT when unknown).
int entry_type(std::string_view entry);
// The info box's description of a type ("" for TYPE_DIRECTORY and unknown codes).
const char* type_description(int type);
// The info box's description of an entry: type_description of its type, a picture named
// by its format ("PNG image", "HEIF image" ...).
const char* entry_description(std::string_view entry);
// The regions of the browser on screen s.
BrowserLayout browser_layout(int width, int height, int font_height);
// A pane line as drawn: shorten_name(entry, width) with every byte the font cannot draw
// replaced by '?'. Result in a buffer of its own, overwritten by the next call.
const char* pane_text(std::string_view entry, int width);

} // namespace browser
