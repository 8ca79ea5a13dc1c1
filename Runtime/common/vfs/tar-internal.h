// The objects behind RTTAR and RTTARFILE, for the tar sources: an archive being read or being
// written, and their members.
#pragma once

#include <rt/err.h>
#include <rt/file.h>
#include <rt/tar.h>

struct RTTARINTERNAL
{
    explicit RTTARINTERNAL(RTFILEHANDLE hFile) noexcept : m_hFile(hFile) {}
    virtual ~RTTARINTERNAL()
    {
        if (m_hFile != NIL_RTFILEHANDLE)
            RTFileClose(m_hFile);
    }
    RTTARINTERNAL(const RTTARINTERNAL &) = delete;
    RTTARINTERNAL &operator=(const RTTARINTERNAL &) = delete;

    /** Ends the archive (the writer's end blocks) before it goes; the first failure. */
    virtual int finish() noexcept = 0;
    virtual int currentFile(char **ppszFilename) noexcept
    {
        (void)ppszFilename;
        return VERR_INVALID_STATE;
    }
    virtual int seekNextFile() noexcept { return VERR_INVALID_STATE; }
    virtual int openCurrentFile(PRTTARFILE phFile, char **ppszFilename, uint32_t fOpen) noexcept
    {
        (void)phFile, (void)ppszFilename, (void)fOpen;
        return VERR_INVALID_STATE;
    }
    virtual int fileOpen(PRTTARFILE phFile, const char *pszFilename, uint32_t fOpen) noexcept
    {
        (void)phFile, (void)pszFilename, (void)fOpen;
        return VERR_INVALID_STATE;
    }

    RTFILEHANDLE m_hFile;       ///< NIL once finish() closed it
    /** Members handed out and not yet closed; the archive cannot close before they are. */
    uint32_t m_cOpenMembers = 0;
};

struct RTTARFILEINTERNAL
{
    explicit RTTARFILEINTERNAL(RTTARINTERNAL *pTar) noexcept : m_pTar(pTar) { pTar->m_cOpenMembers++; }
    virtual ~RTTARFILEINTERNAL() { m_pTar->m_cOpenMembers--; }
    RTTARFILEINTERNAL(const RTTARFILEINTERNAL &) = delete;
    RTTARFILEINTERNAL &operator=(const RTTARFILEINTERNAL &) = delete;

    /** What closing does besides freeing (the writer adds the member to the archive). */
    virtual int finish() noexcept { return VINF_SUCCESS; }
    virtual int readAt(uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
    {
        (void)off, (void)pvBuf, (void)cbToRead, (void)pcbRead;
        return VERR_ACCESS_DENIED;
    }
    virtual int writeAt(uint64_t off, const void *pvBuf, size_t cbToWrite) noexcept
    {
        (void)off, (void)pvBuf, (void)cbToWrite;
        return VERR_ACCESS_DENIED;
    }
    virtual int getSize(uint64_t *pcbSize) noexcept = 0;
    virtual int setSize(uint64_t cbSize) noexcept
    {
        (void)cbSize;
        return VERR_ACCESS_DENIED;
    }

    RTTARINTERNAL *const m_pTar;
};

namespace rt::tar {

/** The archive being read from the open file (which it takes over in any case), checked whole. */
int openReader(RTFILEHANDLE hFile, PRTTAR phTar) noexcept;
/** The archive written into the new file, open for reading and writing (which it takes over in any case). */
int openWriter(RTFILEHANDLE hFile, PRTTAR phTar) noexcept;

/**
 * The rules every member name keeps, read or written: VERR_INVALID_NAME when it is empty or
 * has a ".." component, VERR_PATH_IS_NOT_RELATIVE when it starts at the root.
 */
int checkMemberName(const char *pszName) noexcept;

} // namespace rt::tar
