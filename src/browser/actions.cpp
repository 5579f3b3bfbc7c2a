#include "browser/actions.h"

namespace browser {

void rename_item(std::string_view) {}

void delete_item(std::string_view, int) {}

void play_script(std::string_view, int) {}

int create_slideshow_for_directory(std::string_view, int) {
    return 0;
}

int make_directory_slideshow(std::string_view, std::string_view) {
    return -1;
}

} // namespace browser
