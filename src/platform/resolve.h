// The resolver: how every path that comes from outside reaches a file.
//
// Scripts, their items, SLIDESHOW values, the command file and the browser's entries name
// files by frame paths that others wrote. The program runs as root, so such a path must
// never lead out of the data directory (or, for items on a card or disc, out of the
// medium's mount folder), neither by ".." nor through a symbolic link anyone planted on
// the way. Each operation here normalises the frame path, finds the directory it lies
// under (its anchor), opens the anchor's host directory (ORVELA_ROOT/orvela) and walks
// beneath it with no link followed: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// where the kernel has it, otherwise one O_NOFOLLOW component at a time. What the caller
// does next (read, list, delete, rename) acts on the descriptors it got, never on the
// path again.
//
// The one kind of link followed: on the Debian host profile (frame_is_host_profile), where
// the share writes as its own user, a link owned by root, which only the machine's
// administrator can make (a photo library linked into the data directory, say). Its
// target is walked the same way, component by component; on the way to a file or a
// directory such links are followed, and the last name too when the caller reads (open,
// stat, check), never when it deletes or renames (the link itself goes). A frame's own
// image, where everything is root's, follows none.
//
// A regular file with a second name (a hard link: backup and de-duplication tools make
// them) may be a file from elsewhere linked in; it is read only when the share user could
// read it anyway: owned by that user, readable by a group of that user, or by others.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files.h"

namespace platform {

// ---- records ---------------------------------------------------------------

constexpr const char* FRAME_DATA_DIR = "/orvela";

// Which anchors a path may lie under.
enum ResolveWhere : unsigned {
    BENEATH_DATA = 1,   // /orvela
    BENEATH_MEDIUM = 2, // /mnt/removable, the mounted card or disc
    BENEATH_ANY = 3,
};

// A path resolved to its directory: the directory open (beneath the anchor, or the
// anchor itself), and the last name in it ("" when the path is the anchor itself).
struct Beneath {
    Fd dir;
    char leaf[256] = "";
};

// ---- operations --------------------------------------------------------------

// The normalised form of path ("." and ".." taken by name, repeated slashes dropped)
// when it lies under an anchor of where; the anchor's index (0 data, 1 medium), or -1
// when the path is not absolute, holds a NUL, leaves every anchor or does not fit.
int resolve_name(std::string_view path, unsigned where, char* out, size_t size);
// Opens the directory that holds path, beneath its anchor, no link followed on the way.
// 0 or -1.
int resolve_parent(std::string_view path, unsigned where, Beneath* b);
// Opens path to read when it is a regular file, neither a link nor a FIFO or device, and
// has one name or is a file the share user could read anyway (above); nothing is opened
// that could block or act. st (optional) receives its status. Descriptor or -1.
int resolve_open_file(std::string_view path, unsigned where, FileStat* st = nullptr);
// Opens path as a directory, never through a link; descriptor or -1.
int resolve_open_dir(std::string_view path, unsigned where);
// Status of path itself (a link is reported as a link); 0 or -1.
int resolve_lstat(std::string_view path, unsigned where, FileStat* st);
// Status of what the frame reads at path: a followed link's target's, any other link's
// own; 0 or -1 (a link on the way that is not followed, or nothing there).
int resolve_stat(std::string_view path, unsigned where, FileStat* st);
// What the resolver makes of path without opening it: RESOLVE_FOUND, RESOLVE_MISSING
// (it, or a directory on its way, does not exist), or RESOLVE_REFUSED (it leaves every
// anchor of where, is or has on its way a link not followed, or is a second name of a
// file the share user could not read). With why, a refusal's reason in a few words
// ("a link", ...), static text; nullptr otherwise.
enum ResolveCheck { RESOLVE_FOUND = 0, RESOLVE_MISSING = 1, RESOLVE_REFUSED = -1 };
int resolve_check(std::string_view path, unsigned where, const char** why = nullptr);
// Removes the file or link at path (never what a link points to); a directory is left.
// 0 or -1.
int resolve_unlink(std::string_view path, unsigned where);
// Removes path and, for a real directory, everything below it; links are removed, never
// followed. 0 when gone.
int resolve_remove_tree(std::string_view path, unsigned where);
// Renames from to to, both beneath their anchors; a file or link at to is replaced, the
// link itself, never its target. 0 or -1.
int resolve_rename(std::string_view from, std::string_view to, unsigned where);

// Whether path (itself, not followed) still names the file open on fd.
bool resolve_same(int fd, std::string_view path, unsigned where);
// Removes the name path only while it still names the file open on fd (not one swapped
// in since); 0 or -1.
int resolve_unlink_same(int fd, std::string_view path, unsigned where);

// The share user whose reading rights decide a file with a second name, looked up by
// name (with its groups); an account that does not exist leaves only files readable by
// others to be read.
void resolve_share_user(const char* user);
// For tests: the share user by its ids (uid -1: none).
void resolve_share_ids(long uid, long gid);

// Whether this kernel resolved with openat2 (false: the component walk is in use).
bool resolve_uses_openat2();
// For tests: true makes every resolution take the component walk.
void resolve_force_walk(bool walk);

} // namespace platform
