#include "slideshow/players.h"

// Stand-ins until the external players are built: every item counts as played.

namespace slideshow {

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

void music_stop() {}

} // namespace slideshow
