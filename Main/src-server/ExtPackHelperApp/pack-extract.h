// Writing a pack file's members into a folder, and removing folders, without ever following a
// link: the install helper's only ways of changing what is below the base folder.
#pragma once

#include <rt/file.h>
#include <rt/vfs.h>

#include <functional>
#include <string>

/**
 * Calls fnMember for each member of the pack file (read from its start) in archive order, with
 * the name as the archive gives it, until one returns a failure, which is returned. A pack that
 * cannot be read is a failure with its reason in rstrError; the end of the archive is success.
 */
int extPackForEachMember(RTFILEHANDLE hTarball, std::string &rstrError,
                         const std::function<int(const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hObj)> &fnMember);

/**
 * Writes every member of the pack file (read from its start) into the folder open as fdDir,
 * which the caller made empty and private. Whatever checked the pack before, this refuses on
 * its own: absolute names, names holding "..", links of either kind, devices, FIFOs and
 * sockets, and a member whose place is taken ("a/b" after "a/./b"). Every place is resolved
 * beneath fdDir without following a link. Folders and executable files get mode 0755, other
 * files 0644; no setuid, setgid or sticky bit. Everything written is synced.
 * A runtime status; a failure has its reason in rstrError and leaves what was written so far.
 */
int extPackExtractTarball(RTFILEHANDLE hTarball, int fdDir, std::string &rstrError);

/**
 * Removes pszName in the folder fdDir with everything below it, following no link (a link is
 * removed itself). An absent name is success.
 */
int extPackRemoveTree(int fdDir, const char *pszName) noexcept;
