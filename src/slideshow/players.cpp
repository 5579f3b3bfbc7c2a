#include "slideshow/players.h"

// Stand-ins until the external players are built: every item counts as played.

namespace slideshow {

int32_t music_pid = 0;

int movie_play(std::string_view, const SlideItem&) {
    return 0;
}

int music_item(int32_t, std::string_view, const SlideItem&) {
    return 0;
}

int wave_play(std::string_view) {
    return 0;
}

int flash_play(std::string_view, const SlideItem&) {
    return 0;
}

int page_play(std::string_view, const SlideItem&) {
    return 0;
}

int32_t music_play_file(std::string_view) {
    return 0;
}

int32_t music_play_list(std::string_view, int32_t) {
    return 0;
}

void music_stop() {}

bool music_running() {
    return false;
}

void media_preview(std::string_view, int32_t) {}

void pdf_view(std::string_view) {}

} // namespace slideshow
