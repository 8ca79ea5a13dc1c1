// ISO 9660 images on libiso9660: the library parses the volume, the runtime's file handle
// reads the bytes.
#include <rt/isofs.h>

#include <rt/err.h>

#include <cdio/iso9660.h>

#include <cctype>
#include <new>
#include <string>

struct RTISOFSFILE
{
    iso9660_t *pIso = nullptr;
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
};

namespace {

constexpr uint32_t kcbIsoSector = 2048;

/** Looks the path up as written, with the version ";1", and in the library's lowercase form. */
iso9660_stat_t *isoFsStat(iso9660_t *pIso, const char *pszPath)
{
    std::string path(pszPath);
    if (iso9660_stat_t *pStat = iso9660_ifs_stat(pIso, path.c_str()))
        return pStat;
    if (iso9660_stat_t *pStat = iso9660_ifs_stat(pIso, (path + ";1").c_str()))
        return pStat;
    for (char &ch : path)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return iso9660_ifs_stat_translate(pIso, path.c_str());
}

} // namespace

RTFILEHANDLE RTIsoFsFileHandle(PRTISOFSFILE pFile) noexcept
{
    return pFile ? pFile->hFile : NIL_RTFILEHANDLE;
}

int RTIsoFsOpen(PRTISOFSFILE *ppFile, const char *pszFileName) noexcept
{
    if (!ppFile || !pszFileName)
        return VERR_INVALID_POINTER;
    auto *pFile = new (std::nothrow) RTISOFSFILE;
    if (!pFile)
        return VERR_NO_MEMORY;
    int rc = RTFileOpen(&pFile->hFile, pszFileName, RTFILE_O_OPEN | RTFILE_O_READ | RTFILE_O_DENY_WRITE);
    if (RT_SUCCESS(rc))
    {
        pFile->pIso = iso9660_open(pszFileName);
        if (!pFile->pIso)
            rc = VERR_INVALID_PARAMETER;
    }
    if (RT_FAILURE(rc))
    {
        RTIsoFsClose(pFile);
        return rc;
    }
    *ppFile = pFile;
    return VINF_SUCCESS;
}

int RTIsoFsGetFileInfo(PRTISOFSFILE pFile, const char *pszPath, uint32_t *pcbOffset, size_t *pcbLength) noexcept
{
    if (!pFile || !pFile->pIso || !pszPath || !pcbOffset || !pcbLength)
        return VERR_INVALID_POINTER;
    iso9660_stat_t *pStat = nullptr;
    try
    {
        pStat = isoFsStat(pFile->pIso, pszPath);
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    if (!pStat)
        return VERR_FILE_NOT_FOUND;
    int rc = VINF_SUCCESS;
    if (pStat->type != iso9660_stat_s::_STAT_FILE)
        rc = VERR_FILE_NOT_FOUND;
    else if (uint64_t(pStat->lsn) * kcbIsoSector > UINT32_MAX)
        rc = VERR_OUT_OF_RANGE;
    else
    {
        *pcbOffset = uint32_t(pStat->lsn) * kcbIsoSector;
        *pcbLength = pStat->size;
    }
    iso9660_stat_free(pStat);
    return rc;
}

void RTIsoFsClose(PRTISOFSFILE pFile) noexcept
{
    if (!pFile)
        return;
    if (pFile->pIso)
        iso9660_close(pFile->pIso);
    if (pFile->hFile != NIL_RTFILEHANDLE)
        RTFileClose(pFile->hFile);
    delete pFile;
}
