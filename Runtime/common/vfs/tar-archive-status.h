// The runtime status of a failure that libarchive's tar reader reported, as far as the input,
// memory or a cut archive explains it; for the tar sources.
#pragma once

#include <rt/err.h>

#include <cerrno>
#include <cstring>

#include <archive.h>

namespace rt::tar {

/** rcInput (the input's own failure) first, then memory and a cut archive; rcOther otherwise. */
inline int archiveReadFailure(archive *pArchive, int rcInput, int rcOther) noexcept
{
    if (RT_FAILURE(rcInput))
        return rcInput;
    if (archive_errno(pArchive) == ENOMEM)
        return VERR_NO_MEMORY;
    const char *pszError = archive_error_string(pArchive);
    if (pszError && strstr(pszError, "runcated"))
        return VERR_TAR_UNEXPECTED_EOS;
    return rcOther;
}

} // namespace rt::tar
