// Memory hints for the few large buffers of the program. Only hints: where the kernel does
// not know them, pages simply fault in one by one on first touch as usual.
#pragma once

#include <cstddef>

namespace platform {

// ---- operations --------------------------------------------------------------

constexpr size_t HUGE_PAGE_SIZE = 2 * 1024 * 1024;

// Asks for the whole huge pages inside [p, p + len) to be backed by huge pages, so that a
// large buffer faults in 2 MiB at a time instead of 4 KiB.
void memory_prefer_huge_pages(void* p, size_t len);
// Makes the pages of [p, p + len) resident and writable in one call (Linux 5.14 on).
// Pages that are resident already cost next to nothing.
void memory_populate(void* p, size_t len);
// Reserves len bytes of address space, zero-filled, that take memory only where they are
// touched; nullptr when the address space is not there. Whole pages, page aligned.
void* memory_reserve(size_t len);
// Gives a reservation back (tests that reserve again with another size).
void memory_unreserve(void* p, size_t len);
// Hands the pages inside [p, p + len) back to the system; they read as zero when touched
// again. The reservation itself stays.
void memory_release(void* p, size_t len);
// Lets every thread of the process share at most arenas malloc heaps from now on: a server
// with a thread per connection would otherwise keep a heap, and its freed memory, per
// thread.
void memory_share_heaps(int arenas);

} // namespace platform
