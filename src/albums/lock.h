// The albums' own lock: the list and every album's status, read by the web pages and
// system information while the looks run on the albums' thread.
#pragma once

#include <mutex>

namespace albums {

extern std::mutex albums_lock;

} // namespace albums

namespace albums {

// Guards the status records a look fills as it runs.
extern std::mutex status_lock;

} // namespace albums
