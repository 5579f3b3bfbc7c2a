// Sharing the data directory over SMB and FTP with the one user ov.
//
// The program speaks neither protocol: it writes the SMB daemons' configuration and
// starts them; the FTP daemon keeps the configuration of the system image and is started
// by the callers. SMBNAME, SMBWORKGROUP and SMBROOT arrive over the share itself, so they
// are checked before they reach the configuration: a name is what NetBIOS allows, the
// share root a plain sub-path of /orvela.
#pragma once

#include <cstddef>
#include <string_view>

namespace network {

// ---- records -------------------------------------------------------------------

constexpr const char* SMB_CONF_PATH = "/etc/samba/smb.conf";
constexpr const char* NMBD = "/usr/sbin/nmbd";
constexpr const char* SMBD = "/usr/sbin/smbd";
constexpr const char* FTPD = "/usr/local/sbin/proftpd";

// Longest NetBIOS name or workgroup: 16 bytes on the wire, the last one the name type.
constexpr size_t NETBIOS_NAME_MAX = 15;
constexpr const char* DEFAULT_WORKGROUP = "WORKGROUP";
constexpr size_t SHARE_PASSWORD_MAX = 511;

// ---- checks --------------------------------------------------------------------

// A NetBIOS name or workgroup as the configuration may hold it: the owner's text with its
// end blanks dropped (the daemons drop them too) and cut to NETBIOS_NAME_MAX, where each
// byte that would break the name or the line becomes "_": control bytes, bytes past
// ASCII, the characters NetBIOS names may not hold (\ / : * ? " < > |), "%" (the
// daemons' substitutions) and a leading ".". 0 with the name in out, or -1 when nothing
// is left (the caller's default then).
int netbios_name_clean(std::string_view in, char* out, size_t size);
// A share root as a plain sub-path of the data directory: "" (the whole directory) or
// components that are neither "." nor "..", neither start nor end with a blank, hold no
// control bytes, "%" or "\", and none of them a symbolic link. With or without a leading
// "/" it lies under the data directory; doubled and trailing slashes are dropped.
// 0 with the normalised root ("" or starting with "/") in out, or -1 when it is refused.
int share_root_check(std::string_view in, char* out, size_t size);

// ---- operations ----------------------------------------------------------------

// The text of smb.conf from the settings and the wired MAC address: an empty SMBNAME
// gives the default name (OV- and the last three MAC bytes), an empty workgroup
// WORKGROUP (each cleaned as above). A refused share root gives the [global] section
// alone, no share at all, and sets *refused (optional). Its length, or -1.
long smb_conf_format(char* out, size_t size, bool* refused = nullptr);
// With SMBNETWORK set: smb.conf written whole (atomically), then nmbd and smbd started
// (they daemonise themselves). Nothing when SMBNETWORK is 0. A refused share root is
// said on standard error.
void sharing_start();
// Makes word the password of the share user ov: its system password (FTP) through
// "passwd ov --stdin" and its SMB password through "smbpasswd -s ov", the word reaching
// each only on its standard input. Used by the password drop file and the web pages.
// A word longer than SHARE_PASSWORD_MAX bytes, or holding a byte at most 0x20, sets nothing.
void share_password_set(std::string_view word);

} // namespace network
