// External media players: the programs that play what the frame does not draw itself.
//
// Records: music_pid (the background music player, 0 when none). The show's pause flag is
// `paused` (player.h); the monitor's skip flag is SharedState::player_running.
//
// Every child is started through the runner with an explicit argument vector, so file
// names and URLs reach the programs byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "slideshow/script.h"

namespace slideshow {

// ---- records -----------------------------------------------------------------

// Process id of the background music player, 0 when none.
extern int32_t music_pid;

// A record pause that means "no time limit" for page_play (the main menu's browser);
// -1 means "not set" (the PAUSE setting).
constexpr int32_t PAUSE_NO_LIMIT = -2;

// ---- operations --------------------------------------------------------------

// The players media_play calls; each gets the resolved path or URL and the item record,
// and returns 0 (played).
int movie_play(std::string_view path, const SlideItem& record); // MEDIA_MPEG_VIDEO
// MEDIA_MPEG_AUDIO and MEDIA_MPEG_PLAYLIST: background music.
int music_item(int32_t type, std::string_view path, const SlideItem& record);
int wave_play(std::string_view path);                           // MEDIA_WAVE_AUDIO
int flash_play(std::string_view path, const SlideItem& record); // MEDIA_FLASH
int page_play(std::string_view path, const SlideItem& record);  // MEDIA_HTML

// Background music: one player at a time. play_file and play_list return 0 when started,
// -1 when a local file is missing.
int32_t music_play_file(std::string_view path);
int32_t music_play_list(std::string_view path, int32_t shuffle);
// Ends the background music, if any, and any music player started before.
void music_stop();
// True while the music player started last has not ended.
bool music_running();

// The file browser's viewer: type 1 picture, 2 movie, 3 MP3, 4 playlist, 5 WAV, 6 Flash,
// 7 web page, 8 script as text, 9 PDF, 0 nothing. Plays with the settings' defaults.
void media_preview(std::string_view path, int32_t type);
// Shows a PDF document until it is closed (KEY_PAUSE, a disc, or its own window).
void pdf_view(std::string_view path);

// For tests: the waits after a web page (4 s) and a page preview (3 s); -1 restores.
void players_after_wait(int page_ms, int preview_ms);

} // namespace slideshow
