// External media players: the programs that play what the frame does not draw itself.
//
// Each takes the resolved path or URL and the item record the item display uses, and
// returns 0 (played). Until the players are built they return at once without playing.
#pragma once

#include <cstdint>
#include <string_view>

#include "slideshow/script.h"

namespace slideshow {

// ---- operations --------------------------------------------------------------

int movie_play(std::string_view path, const SlideItem& record); // MEDIA_MPEG_VIDEO
// MEDIA_MPEG_AUDIO and MEDIA_MPEG_PLAYLIST: background music.
int music_item(int32_t type, std::string_view path, const SlideItem& record);
int wave_play(std::string_view path);                           // MEDIA_WAVE_AUDIO
int flash_play(std::string_view path, const SlideItem& record); // MEDIA_FLASH
int page_play(std::string_view path, const SlideItem& record);  // MEDIA_HTML
// Ends the background music, if any.
void music_stop();

} // namespace slideshow
