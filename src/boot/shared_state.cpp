/*
 * Holds the single state object, reached through a pointer that cannot be reseated.
 */
#include "boot/shared_state.h"

namespace boot {

namespace {
SharedState the_state;
}

SharedState* const shared_state = &the_state;

} // namespace boot
