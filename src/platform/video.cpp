#include "platform/video.h"

namespace platform {

void video_touch(int, int) {}

} // namespace platform
