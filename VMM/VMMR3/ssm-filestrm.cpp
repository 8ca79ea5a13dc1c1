// The saved-state stream operations over a file. A cancelled write deletes the partial file; a
// whole one is flushed, with its folder, when it is closed.
// A state file holds the guest's memory and screen, so a written one is the owner's alone
// (0600), also when it replaces an older file of another mode.
#include "ssm-internal.h"

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>

#include <new>
#include <string>

namespace {

struct FileStream
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    bool fWrite = false;
    std::string strPath;
};

FileStream *fileOf(void *pvUser)
{
    return static_cast<FileStream *>(pvUser);
}

int fileWrite(void *pvUser, uint64_t offStream, const void *pvBuf, size_t cbToWrite)
{
    return RTFileWriteAt(fileOf(pvUser)->hFile, static_cast<int64_t>(offStream), pvBuf, cbToWrite, nullptr);
}

int fileRead(void *pvUser, uint64_t offStream, void *pvBuf, size_t cbToRead, size_t *pcbRead)
{
    int rc = RTFileReadAt(fileOf(pvUser)->hFile, static_cast<int64_t>(offStream), pvBuf, cbToRead, pcbRead);
    if (rc == VERR_EOF)
    {
        *pcbRead = 0;
        rc = VINF_SUCCESS;
    }
    return rc;
}

int fileSeek(void *pvUser, int64_t offSeek, unsigned uMethod, uint64_t *poffActual)
{
    return RTFileSeek(fileOf(pvUser)->hFile, offSeek, uMethod, poffActual);
}

uint64_t fileTell(void *pvUser)
{
    return RTFileTell(fileOf(pvUser)->hFile);
}

int fileSize(void *pvUser, uint64_t *pcb)
{
    return RTFileGetSize(fileOf(pvUser)->hFile, pcb);
}

int fileIsOk(void *)
{
    return VINF_SUCCESS;
}

int fileClose(void *pvUser, bool fCancelled)
{
    FileStream *pFile = fileOf(pvUser);
    // A whole file reaches the disk, with its name in its folder and that folder's in the one
    // above (it may be new), before it is closed: its caller names it in a settings file next,
    // and a power cut must not leave that naming an empty or missing file.
    bool const fWhole = pFile->fWrite && !fCancelled;
    int rc = fWhole ? RTFileFlush(pFile->hFile) : VINF_SUCCESS;
    int const rcClose = RTFileClose(pFile->hFile);
    if (RT_SUCCESS(rc))
        rc = rcClose;
    if (RT_SUCCESS(rc) && fWhole)
    {
        std::string strFolder = pFile->strPath.substr(0, pFile->strPath.find_last_of('/') + 1);
        rc = RTDirFlushParent(pFile->strPath.c_str());
        if (RT_SUCCESS(rc) && strFolder.size() > 1)
        {
            strFolder.pop_back();
            rc = RTDirFlushParent(strFolder.c_str());
        }
    }
    if (pFile->fWrite && (fCancelled || RT_FAILURE(rc)))
        RTFileDelete(pFile->strPath.c_str());
    delete pFile;
    return rc;
}

}  // namespace

const SSMSTRMOPS g_ssmFileStreamOps = {
    SSMSTRMOPS_VERSION, fileWrite, fileRead, fileSeek, fileTell, fileSize, fileIsOk, fileClose, SSMSTRMOPS_VERSION,
};

int ssmFileStreamOpen(const char *pszFilename, bool fWrite, void **ppvUser)
{
    auto pFile = new (std::nothrow) FileStream;
    if (!pFile)
        return VERR_NO_MEMORY;
    pFile->fWrite = fWrite;
    pFile->strPath = pszFilename;
    uint64_t fOpen = fWrite ? RTFILE_O_WRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_WRITE
                                  | (uint64_t{0600} << RTFILE_O_CREATE_MODE_SHIFT)
                            : RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_WRITE;
    int rc = RTFileOpen(&pFile->hFile, pszFilename, fOpen);
    if (RT_SUCCESS(rc) && fWrite)
    {
        rc = RTFileSetMode(pFile->hFile, 0600);
        if (RT_FAILURE(rc))
        {
            RTFileClose(pFile->hFile);
            RTFileDelete(pszFilename);
        }
    }
    if (RT_FAILURE(rc))
    {
        delete pFile;
        return rc;
    }
    *ppvUser = pFile;
    return VINF_SUCCESS;
}
