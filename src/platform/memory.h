// Memory hints for the few large buffers of the program.
#pragma once

#include <cstddef>

namespace platform {

// ---- operations --------------------------------------------------------------

// Makes the pages of [p, p + len) resident and writable in one call, where the kernel can
// (Linux 5.14 on); elsewhere they fault in one by one on first touch as usual. Pages that
// are resident already cost next to nothing.
void memory_populate(void* p, size_t len);

} // namespace platform
