/*
 * Keeps the record itself file-local and hands it out through one constant pointer.
 */
#include "frame/shared_state.h"

namespace frame {

namespace {
SharedState the_state;
}

SharedState* const shared_state = &the_state;

} // namespace frame
