// Tar archives as files of members: the calls common to reading and writing, and the rules
// member names keep.
#include "tar-internal.h"

#include <string_view>

// Checks member names and carries the public tar calls, which test handles and pointers, clear
// outputs and pass the work to the archive or member object behind the handle. RTTarOpen opens the
// file and picks a reader or a writer by the access asked for. Members have to be closed before
// RTTarClose accepts their archive. Both close calls run finish() on the object first and then
// delete it, and both take a null handle as success.
int rt::tar::checkMemberName(const char *pszName) noexcept
{
    if (!pszName || !*pszName)
        return VERR_INVALID_NAME;
    if (*pszName == '/')
        return VERR_PATH_IS_NOT_RELATIVE;
    std::string_view svRest(pszName);
    while (!svRest.empty())
    {
        size_t const offSlash = svRest.find('/');
        // Only a whole component equal to ".." is refused: "a/../b" fails at its second component,
        // while "a..b" and "..." pass. With no slash left, offSlash is npos and substr takes the
        // whole rest.
        if (svRest.substr(0, offSlash) == "..")
            return VERR_INVALID_NAME;
        svRest.remove_prefix(offSlash == std::string_view::npos ? svRest.size() : offSlash + 1);
    }
    return VINF_SUCCESS;
}

int RTTarOpen(PRTTAR phTar, const char *pszTarball, uint32_t fMode, bool fStream) noexcept
{
    if (!phTar || !pszTarball)
        return VERR_INVALID_POINTER;
    *phTar = NIL_RTTAR;
    // Keeps the access the caller asked for, since fMode is rewritten for writers and the choice
    // between reader and writer at the end still depends on it.
    uint32_t const fAccess = fMode & RTFILE_O_ACCESS_MASK;
    if (fAccess != RTFILE_O_READ && fAccess != RTFILE_O_WRITE)
        return VERR_INVALID_PARAMETER;
    // Members of an archive being read are reached in archive order only.
    if (fAccess == RTFILE_O_READ && !fStream)
        return VERR_NOT_SUPPORTED;
    // A writer reads too: a member whose header grows at its close has its data moved up.
    if (fAccess == RTFILE_O_WRITE)
        fMode = static_cast<uint32_t>((fMode & ~RTFILE_O_ACCESS_MASK) | RTFILE_O_READWRITE);
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int rc = RTFileOpen(&hFile, pszTarball, fMode);
    if (RT_FAILURE(rc))
        return rc;
    return fAccess == RTFILE_O_READ ? rt::tar::openReader(hFile, phTar) : rt::tar::openWriter(hFile, phTar);
}

int RTTarClose(RTTAR hTar) noexcept
{
    if (!hTar)
        return VINF_SUCCESS;
    // The refusal comes before anything is torn down, so the handle stays valid and the caller can
    // close the members and try again.
    if (hTar->m_cOpenMembers)
        return VERR_INVALID_STATE;
    // The status is saved across the delete. The handle is gone even when finish() fails, so a
    // failed close must not be repeated.
    int const rc = hTar->finish();
    delete hTar;
    return rc;
}

int RTTarCurrentFile(RTTAR hTar, char **ppszFilename) noexcept
{
    if (!hTar)
        return VERR_INVALID_HANDLE;
    if (!ppszFilename)
        return VERR_INVALID_POINTER;
    return hTar->currentFile(ppszFilename);
}

int RTTarSeekNextFile(RTTAR hTar) noexcept
{
    return hTar ? hTar->seekNextFile() : VERR_INVALID_HANDLE;
}

int RTTarFileOpenCurrentFile(RTTAR hTar, PRTTARFILE phFile, char **ppszFilename, uint32_t fOpen) noexcept
{
    if (!hTar)
        return VERR_INVALID_HANDLE;
    if (!phFile)
        return VERR_INVALID_POINTER;
    *phFile = NIL_RTTARFILE;
    return hTar->openCurrentFile(phFile, ppszFilename, fOpen);
}

int RTTarFileOpen(RTTAR hTar, PRTTARFILE phFile, const char *pszFilename, uint32_t fOpen) noexcept
{
    if (!hTar)
        return VERR_INVALID_HANDLE;
    if (!phFile || !pszFilename)
        return VERR_INVALID_POINTER;
    *phFile = NIL_RTTARFILE;
    return hTar->fileOpen(phFile, pszFilename, fOpen);
}

int RTTarFileClose(RTTARFILE hFile) noexcept
{
    if (!hFile)
        return VINF_SUCCESS;
    int const rc = hFile->finish();
    delete hFile;
    return rc;
}

int RTTarFileReadAt(RTTARFILE hFile, uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    if (!hFile)
        return VERR_INVALID_HANDLE;
    if (!pvBuf && cbToRead)
        return VERR_INVALID_POINTER;
    if (pcbRead)
        *pcbRead = 0;
    return hFile->readAt(off, pvBuf, cbToRead, pcbRead);
}

int RTTarFileWriteAt(RTTARFILE hFile, uint64_t off, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    if (!hFile)
        return VERR_INVALID_HANDLE;
    if (!pvBuf && cbToWrite)
        return VERR_INVALID_POINTER;
    if (pcbWritten)
        *pcbWritten = 0;
    int const rc = hFile->writeAt(off, pvBuf, cbToWrite);
    // writeAt gives no partial count, so the caller sees either the full cbToWrite or the 0 stored
    // above.
    if (RT_SUCCESS(rc) && pcbWritten)
        *pcbWritten = cbToWrite;
    return rc;
}

int RTTarFileGetSize(RTTARFILE hFile, uint64_t *pcbSize) noexcept
{
    if (!hFile)
        return VERR_INVALID_HANDLE;
    if (!pcbSize)
        return VERR_INVALID_POINTER;
    return hFile->getSize(pcbSize);
}

int RTTarFileSetSize(RTTARFILE hFile, uint64_t cbSize) noexcept
{
    return hFile ? hFile->setSize(cbSize) : VERR_INVALID_HANDLE;
}
