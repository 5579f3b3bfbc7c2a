#include "settings/command_file.h"

namespace settings {

// Nothing is read yet: the command file's own work fills this in. The player already
// calls it once per pass.
int32_t remote_commands() {
    return 0;
}

} // namespace settings
