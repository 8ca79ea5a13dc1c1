// diag-vd-shareable: creates a fixed QDI image and opens it shareable in two containers at once.
#include "diag-vd-errors.h"

#include <ddu/vd.h>
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/initterm.h>
#include <rt/stream.h>

namespace {

int shareableScenario(PVDINTERFACE pIfs, const char *pszBackend, const char *pszFilename, uint64_t cbSize,
                      unsigned uFlags)
{
    VDGEOMETRY const Geometry = {0, 0, 0};
    PVDISK pDisk = nullptr, pDisk2 = nullptr;
    int rc = VDCreate(pIfs, VDTYPE_HDD, &pDisk);
    RTPrintf("%s rc=%Rrc\n", "VDCreate()", rc);
    if (RT_FAILURE(rc))
    {
        VDDestroy(pDisk);
        return rc;
    }
    // From here every failure destroys container 1 only, as the second one may not exist.
    auto fail = [&](const char *pszStep, int rcStep) {
        RTPrintf("%s rc=%Rrc\n", pszStep, rcStep);
        VDDestroy(pDisk);
        return rcStep;
    };
    rc = VDCreate(pIfs, VDTYPE_HDD, &pDisk2);
    if (RT_FAILURE(rc))
        return fail("VDCreate() #2", rc);
    RTPrintf("%s rc=%Rrc\n", "VDCreate() #2", rc);
    rc = VDCreateBase(pDisk, pszBackend, pszFilename, cbSize, uFlags, "Test image", &Geometry, &Geometry, nullptr,
                      VD_OPEN_FLAGS_NORMAL, nullptr, nullptr);
    if (RT_FAILURE(rc))
        return fail("VDCreateBase()", rc);
    RTPrintf("%s rc=%Rrc\n", "VDCreateBase()", rc);
    VDClose(pDisk, false);
    rc = VDOpen(pDisk, pszBackend, pszFilename, VD_OPEN_FLAGS_SHAREABLE, nullptr);
    if (RT_FAILURE(rc))
        return fail("VDOpen()", rc);
    RTPrintf("%s rc=%Rrc\n", "VDOpen()", rc);
    rc = VDOpen(pDisk2, pszBackend, pszFilename, VD_OPEN_FLAGS_SHAREABLE, nullptr);
    if (RT_FAILURE(rc))
        return fail("VDOpen() #2", rc);
    RTPrintf("%s rc=%Rrc\n", "VDOpen() #2", rc);
    (void)VDIsReadOnly(pDisk2);
    VDClose(pDisk2, false);
    VDClose(pDisk, true);
    VDDestroy(pDisk);
    VDDestroy(pDisk2);
    return VINF_SUCCESS;
}

} // namespace

int main()
{
    RTR3Init();
    RTPrintf("tstVD: TESTING...\n");
    DiagVdErrorIfs ErrorIfs;
    PVDINTERFACE const pIfs = diagVdInitErrorIfs(&ErrorIfs, true);

    RTFileDelete("tmpVDCreate.qdi");
    if (!RTDirExists("tmp"))
    {
        int const rc = RTDirCreate("tmp", 0700);
        if (RT_FAILURE(rc))
        {
            RTPrintf("tstVD: Failed to create 'tmp' directory! rc=%Rrc\n", rc);
            g_cDiagVdErrors++;
        }
    }

    int rc = shareableScenario(pIfs, "QDI", "tmpVDCreate.qdi", 10485760, VD_IMAGE_FLAGS_FIXED);
    if (RT_FAILURE(rc))
    {
        RTPrintf("tstVD: QDI shareable test failed! rc=%Rrc\n", rc);
        g_cDiagVdErrors++;
    }
    RTFileDelete("tmpVDCreate.qdi");

    rc = VDShutdown();
    if (RT_FAILURE(rc))
    {
        RTPrintf("tstVD: unloading backends failed! rc=%Rrc\n", rc);
        g_cDiagVdErrors++;
    }
    if (g_cDiagVdErrors)
        RTPrintf("tstVD: FAILURE - %d errors\n", g_cDiagVdErrors);
    else
        RTPrintf("tstVD: SUCCESS\n");
    return g_cDiagVdErrors ? 1 : 0;
}
