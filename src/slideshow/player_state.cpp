#include "slideshow/player.h"

namespace slideshow {

SlideItem current_item{};
int32_t paused = 0;

} // namespace slideshow
