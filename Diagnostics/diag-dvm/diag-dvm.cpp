// The volumes of a raw disk image: the volume map the volume manager finds on it, every
// volume's type, size, flags and name, and the volumes nested inside each volume, down to a
// nesting limit (an image can chain its tables far deeper than the program's stack reaches).
#include <rt/dvm.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>

namespace {

/** The deepest level listed: as deep as the lines' tab prefix goes. */
constexpr unsigned kcMaxNesting = 98;

/** The disk of one level: the image file at the top, a volume below it. */
struct DvmDisk
{
    bool fIsFile;
    union
    {
        RTFILEHANDLE hFile;
        RTDVMVOLUME hVol;
    };
};

int dvmDiskRead(void *pvUser, uint64_t off, void *pvBuf, size_t cbRead)
{
    DvmDisk *pDisk = static_cast<DvmDisk *>(pvUser);
    if (pDisk->fIsFile)
        return RTFileReadAt(pDisk->hFile, int64_t(off), pvBuf, cbRead, NULL);
    return RTDvmVolumeRead(pDisk->hVol, off, pvBuf, cbRead);
}

int dvmDiskWrite(void *pvUser, uint64_t off, const void *pvBuf, size_t cbWrite)
{
    DvmDisk *pDisk = static_cast<DvmDisk *>(pvUser);
    if (pDisk->fIsFile)
        return RTFileWriteAt(pDisk->hFile, int64_t(off), pvBuf, cbWrite, NULL);
    return RTDvmVolumeWrite(pDisk->hVol, off, pvBuf, cbWrite);
}

/** Lists the volumes of one level and descends into each; *pfTooDeep is set once the nesting
 *  limit has been reported. */
int dvmTstVolume(RTTEST hTest, DvmDisk *pDisk, uint64_t cb, unsigned cNesting, bool *pfTooDeep)
{
    char szPrefix[100];
    RTDVM hVolMgr = NIL_RTDVM;
    int rc;

    std::memset(szPrefix, 0, sizeof(szPrefix));
    if (cNesting > 0 && cNesting < sizeof(szPrefix) - 1)
        std::memset(szPrefix, '\t', cNesting);

    RTTestSub(hTest, "Create DVM");
    rc = RTDvmCreate(&hVolMgr, dvmDiskRead, dvmDiskWrite, cb, 512, 0, pDisk);
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "RTDvmCreate -> %Rrc", rc);
        return rc;
    }

    RTTestSub(hTest, "Open volume map");
    rc = RTDvmMapOpen(hVolMgr);
    if (rc == VERR_NOT_SUPPORTED)
    {
        RTDvmRelease(hVolMgr);
        return VINF_SUCCESS;
    }
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "RTDvmOpen -> %Rrc", rc);
        RTDvmRelease(hVolMgr);
        return rc;
    }

    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Successfully opened map with format: %s.\n", szPrefix,
                 RTDvmMapGetFormat(hVolMgr));

    RTTestSub(hTest, "Dump volumes");
    unsigned cVolume = 0;
    RTDVMVOLUME hVol;
    rc = RTDvmMapQueryFirstVolume(hVolMgr, &hVol);
    while (RT_SUCCESS(rc))
    {
        char *pszVolName = NULL;
        RTDVMVOLTYPE enmVolType = RTDvmVolumeGetType(hVol);
        uint64_t fVolFlags = RTDvmVolumeGetFlags(hVol);

        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Volume %u:\n", szPrefix, cVolume);
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Volume type  %s\n", szPrefix, RTDvmVolumeTypeGetDescr(enmVolType));
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Volume size  %llu\n", szPrefix,
                     static_cast<unsigned long long>(RTDvmVolumeGetSize(hVol)));
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Volume flags %s %s\n\n", szPrefix,
                     fVolFlags & RTDVMVOLUME_FLAGS_BOOTABLE ? "Bootable" : "",
                     fVolFlags & RTDVMVOLUME_FLAGS_ACTIVE ? "Active" : "");

        rc = RTDvmVolumeQueryName(hVol, &pszVolName);
        if (RT_SUCCESS(rc))
        {
            RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Volume name %s.\n", szPrefix, pszVolName);
            RTStrFree(pszVolName);
        }
        else if (rc != VERR_NOT_SUPPORTED)
            RTTestFailed(hTest, "RTDvmVolumeQueryName -> %Rrc", rc);

        // Look for volumes inside this one, unless that is too deep.
        if (cNesting < kcMaxNesting)
        {
            DvmDisk Disk;
            Disk.fIsFile = false;
            Disk.hVol = hVol;
            dvmTstVolume(hTest, &Disk, RTDvmVolumeGetSize(hVol), cNesting + 1, pfTooDeep);
        }
        else if (!*pfTooDeep)
        {
            RTTestFailed(hTest, "Volumes nested more than %u levels deep are not listed", kcMaxNesting);
            *pfTooDeep = true;
        }

        RTDVMVOLUME hVolNext;
        rc = RTDvmMapQueryNextVolume(hVolMgr, hVol, &hVolNext);
        RTDvmVolumeRelease(hVol);
        hVol = hVolNext;
        cVolume++;
    }

    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s Dumped %u volumes\n", szPrefix, cVolume);

    if (rc == VERR_DVM_MAP_EMPTY || rc == VERR_DVM_MAP_NO_VOLUME)
        rc = VINF_SUCCESS;
    RTTESTI_CHECK(rc == VINF_SUCCESS);

    RTDvmRelease(hVolMgr);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    RTTEST hTest;
    int rcExit = RTTestInitAndCreate("diag-dvm", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    if (argc < 2)
    {
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "Syntax: %s <image>\n", argv[0]);
        return RTTestSkipAndDestroy(hTest, "Missing required arguments\n");
    }

    RTFILEHANDLE hFile;
    uint64_t cb = 0;
    int rc = RTFileOpen(&hFile, argv[1], RTFILE_O_READWRITE | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "RTFileOpen -> %Rrc", rc);
        return RTTestSummaryAndDestroy(hTest);
    }

    rc = RTFileGetSize(hFile, &cb);
    if (RT_FAILURE(rc) || (cb % 512))
    {
        RTTestFailed(hTest, "RTFileGetSize -> %Rrc", rc);
        RTFileClose(hFile);
        return RTTestSummaryAndDestroy(hTest);
    }

    DvmDisk Disk;
    Disk.fIsFile = true;
    Disk.hFile = hFile;
    bool fTooDeep = false;
    rc = dvmTstVolume(hTest, &Disk, cb, 0, &fTooDeep);
    RTTESTI_CHECK(rc == VINF_SUCCESS);

    RTFileClose(hFile);
    return RTTestSummaryAndDestroy(hTest);
}
