// Keeping an earlier version of a file under a second name without touching the original.
#pragma once

namespace xml {

/**
 * Gives the existing file pcszSrc the additional name pcszDst: a hard link, or a copy (mode
 * 0600) where the file system has no links. Never replaces an existing pcszDst (then
 * VERR_ALREADY_EXISTS). Returns a runtime status.
 */
int linkOrCopyFile(const char *pcszSrc, const char *pcszDst) noexcept;

} // namespace xml
