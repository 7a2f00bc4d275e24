// Access control of the application server: the password check behind
// TQvAppServer::Authenticate and the ".access" rules of files served from the web root.
//
// Stored password data (TQvCustomHTTPServer::GetStoredPassword answers a hash, a role, a
// salt and an expiry). The hash may be:
//   - the Digest HA1 form: hexadecimal MD5 of "user:realm:password" (letter case
//     ignored); Digest authentication needs this form;
//   - the upper-case hexadecimal SHA-1 of the password's UTF-8 bytes (exact);
//   - with a salt: "pbkdf2-sha256$<iterations>$<hex of the derived key>", PBKDF2-HMAC-
//     SHA256 of the password's UTF-8 bytes with the salt's bytes (QvPBKDF2PasswordHash
//     makes it).
// Comparisons run in constant time.
//
// ".access" files: an INI file named ".access" rules its folder and every folder below
// it; the nearest one walking up from the served file's folder to the web root applies.
// Section "Authentication", key "Require": "valid-user" admits any authenticated caller,
// "list" the authenticated callers whose logon name is a key of section "Users" (letter
// case ignored); any other value, or none, admits everyone. A request for a ".access"
// file is answered 404. The parsed rules are kept per file and read again when the
// file's time stamps, size or inode change.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <string>
#include <string_view>

namespace qv {

/// Whether the stored hash (and salt) is the password's for that user and realm.
[[nodiscard]] bool QvCheckPassword(std::string_view AStoredHash, std::string_view ASalt, std::string_view AUserName,
                                   std::string_view ARealm, std::string_view APassword);
/// The salted stored form "pbkdf2-sha256$<iterations>$<hex>" of a password.
[[nodiscard]] std::string QvPBKDF2PasswordHash(std::string_view APassword, std::string_view ASalt,
                                               int AIterations = 100000);

/// Whether the last segment of the path is ".access".
[[nodiscard]] bool QvIsAccessFileName(std::string_view APath);
/// The nearest ".access" file for AFileName: its own folder first, then each parent up
/// to and including ARootDir. A file outside ARootDir (or without a root) only looks in
/// its own folder. Empty when there is none.
[[nodiscard]] std::string QvFindAccessFile(std::string_view ARootDir, std::string_view AFileName);
/// The permission that the rules of an ".access" text (INI) give the request.
[[nodiscard]] TQvAppServerPermission QvAccessRulesPermission(std::string_view AIniText, PQvHTTPServerRequest ARequest);
/// The same for an ".access" file; a file that cannot be read refuses (permForbidden).
[[nodiscard]] TQvAppServerPermission QvAccessFilePermission(const std::string& AAccessFile,
                                                            PQvHTTPServerRequest ARequest);

}  // namespace qv
