/*
 * Defines the show's two shared records, read afresh with the settings on each overlay query.
 */
#include "slideshow/player.h"

#include "settings/settings.h"

namespace slideshow {

SlideItem current_item{};
int32_t paused = 0;

widgets::OverlayStatus overlay_status() {
    return {settings::settings.default_item.name, current_item.name, paused != 0};
}

} // namespace slideshow
