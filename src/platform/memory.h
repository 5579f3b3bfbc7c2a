// Memory hints for the few large buffers of the program.
#pragma once

#include <cstddef>

namespace platform {

// ---- operations --------------------------------------------------------------

// Asks the kernel to back the whole 2 MiB pages inside [p, p + len) with huge pages, so
// that first touching a large buffer costs one fault per 2 MiB instead of one per 4 KiB.
// Only a hint: nothing changes where the kernel has no such pages.
void memory_prefer_huge_pages(void* p, size_t len);

} // namespace platform
