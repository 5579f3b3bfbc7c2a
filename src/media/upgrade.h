// Software upgrades from a removable medium and from the update server.
//
// A release is one gzip-compressed tar archive with a detached Ed25519 signature beside
// it (media/upgrade_file.h). It is copied (or downloaded) into the working copy
// /orvela/autoupgrade.tar.gz while its signature is checked, and offered only when a
// key of the frame image signed it and its major version is the running one. Accepted,
// it is placed as /orvela/orvela.tar.gz; the monitor thread then restarts the frame,
// and the start-up scripts install it.
#pragma once

#include <string_view>

namespace media {

// ---- records ---------------------------------------------------------------

constexpr int VERSION_MAJOR = 4;
constexpr int VERSION_MINOR = 13;
constexpr const char* WORKING_COPY = "/orvela/autoupgrade.tar.gz";
constexpr const char* PLACED_ARCHIVE = "/orvela/orvela.tar.gz";
constexpr const char* SERVER_VERSION_PATH = "/auto-upgrade/version.tag";
constexpr const char* SERVER_ARCHIVE_PATH = "/auto-upgrade/ovm1_400.tar.gz";
constexpr const char* SIGNATURE_SUFFIX = ".sig";
// The verified signature travels with the archive, so the start-up step that installs a
// placed archive can check it again before it unpacks anything.
constexpr const char* WORKING_SIGNATURE = "/orvela/autoupgrade.tar.gz.sig";
constexpr const char* PLACED_SIGNATURE = "/orvela/orvela.tar.gz.sig";

// One pause of the install's wait for the restart, which never ends on a frame: the
// system's sleeps a second and returns true (wait on). A test's returns false to let the
// install return once it has seen it wait.
extern bool (*install_idle)();

// ---- operations --------------------------------------------------------------

// Looks for a signed upgrade archive on device ("hdb", "sda1") and offers it. Returns
// only when nothing was installed: an accepted upgrade waits for the restart for good.
void medium_upgrade_check(const char* device);
// The "Upgrade Software" screen of the main menu; after a successful download it waits
// for the restart for good.
void online_upgrade();
// Copies the regular file name of src_dir into the working copy while checking it
// against the signature sig with the frame image's keys; the working copy exists
// afterwards only when it is signed. 0 or -1.
int working_copy_make(int src_dir, const char* name, std::string_view sig);

} // namespace media
