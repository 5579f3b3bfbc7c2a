// Internal to platform/: the one place Xlib is initialised.
#pragma once

#include <X11/Xlib.h>

namespace platform {

// XInitThreads exactly once, before the first connection of any thread.
void x_init_once();
// XOpenDisplay(nullptr) after x_init_once; nullptr when there is no server.
Display* x_open();

} // namespace platform
