// diag-vd-copy: compares the disks two image files show, byte by byte, 16 MiB at a time.
#include "diag-vd-errors.h"

#include <ddu/vd.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/mem.h>
#include <rt/stream.h>
#include <rt/string.h>

#include <cstring>

namespace {

constexpr size_t DIAG_CHUNK = 16 * 1024 * 1024;

/** Offset of the first byte that differs; the chunks are known to differ. */
size_t firstDifference(const uint8_t *pb1, const uint8_t *pb2, size_t cb)
{
    size_t i = 0;
    while (i < cb && pb1[i] == pb2[i])
        i++;
    return i;
}

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    if (argc != 3)
    {
        RTPrintf("Usage: ./diag-vd-copy <hdd1> <hdd2>\n");
        return 1;
    }
    RTPrintf("diag-vd-copy: TESTING...\n");
    auto *pbBuf1 = static_cast<uint8_t *>(RTMemAllocZ(DIAG_CHUNK));
    auto *pbBuf2 = static_cast<uint8_t *>(RTMemAllocZ(DIAG_CHUNK));
    if (!pbBuf1 || !pbBuf2)
    {
        RTPrintf("diag-vd-copy: out of memory\n");
        return 1;
    }
    DiagVdErrorIfs ErrorIfs;
    PVDINTERFACE const pIfs = diagVdInitErrorIfs(&ErrorIfs, false);

    char *pszFormat1 = nullptr, *pszFormat2 = nullptr;
    PVDISK pDisk1 = nullptr, pDisk2 = nullptr;
    VDTYPE enmType = VDTYPE_INVALID;
    // The images are closed; the memory goes too, so that leak checkers stay quiet.
    auto earlyFailure = [&](const char *pszStep, int rc) {
        RTPrintf("%s rc=%Rrc\n", pszStep, rc);
        if (pDisk1)
            VDCloseAll(pDisk1);
        if (pDisk2)
            VDCloseAll(pDisk2);
        VDDestroy(pDisk1);
        VDDestroy(pDisk2);
        RTStrFree(pszFormat1);
        RTStrFree(pszFormat2);
        RTMemFree(pbBuf1);
        RTMemFree(pbBuf2);
        return rc;
    };
    int rc = VDGetFormat(nullptr, nullptr, argv[1], &pszFormat1, &enmType);
    if (RT_FAILURE(rc))
        return earlyFailure("VDGetFormat() hdd1", rc);
    rc = VDGetFormat(nullptr, nullptr, argv[2], &pszFormat2, &enmType);
    if (RT_FAILURE(rc))
        return earlyFailure("VDGetFormat() hdd2", rc);
    rc = VDCreate(pIfs, VDTYPE_HDD, &pDisk1);
    if (RT_FAILURE(rc))
        return earlyFailure("VDCreate() hdd1", rc);
    rc = VDCreate(pIfs, VDTYPE_HDD, &pDisk2);
    if (RT_FAILURE(rc))
        return earlyFailure("VDCreate() hdd2", rc);
    rc = VDOpen(pDisk1, pszFormat1, argv[1], VD_OPEN_FLAGS_NORMAL, nullptr);
    if (RT_FAILURE(rc))
        return earlyFailure("VDOpen() hdd1", rc);
    rc = VDOpen(pDisk2, pszFormat2, argv[2], VD_OPEN_FLAGS_NORMAL, nullptr);
    if (RT_FAILURE(rc))
        return earlyFailure("VDOpen() hdd2", rc);
    RTStrFree(pszFormat1);
    RTStrFree(pszFormat2);
    pszFormat1 = pszFormat2 = nullptr;

    uint64_t const cbDisk1 = VDGetSize(pDisk1, 0);
    uint64_t const cbDisk2 = VDGetSize(pDisk2, 0);
    if (cbDisk1 != cbDisk2)
        RTPrintf("diag-vd-copy: Images have different size hdd1=%llu hdd2=%llu\n", cbDisk1, cbDisk2);
    else
    {
        for (uint64_t off = 0; off < cbDisk1; off += DIAG_CHUNK)
        {
            size_t const cb = size_t(cbDisk1 - off < DIAG_CHUNK ? cbDisk1 - off : DIAG_CHUNK);
            rc = VDRead(pDisk1, off, pbBuf1, cb);
            if (RT_FAILURE(rc))
                return earlyFailure("VDRead() hdd1", rc);
            rc = VDRead(pDisk2, off, pbBuf2, cb);
            if (RT_FAILURE(rc))
                return earlyFailure("VDRead() hdd2", rc);
            if (memcmp(pbBuf1, pbBuf2, cb) != 0)
            {
                RTPrintf("diag-vd-copy: Images differ uOffCurr=%llu\n", off);
                RTPrintf("diag-vd-copy: First different byte is at offset %llu\n",
                         off + firstDifference(pbBuf1, pbBuf2, cb));
                break;
            }
        }
    }

    VDClose(pDisk1, false);
    VDClose(pDisk2, false);
    VDDestroy(pDisk1);
    VDDestroy(pDisk2);
    RTMemFree(pbBuf1);
    RTMemFree(pbBuf2);
    rc = VDShutdown();
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-vd-copy: unloading backends failed! rc=%Rrc\n", rc);
        g_cDiagVdErrors++;
    }
    if (g_cDiagVdErrors)
        RTPrintf("diag-vd-copy: FAILURE - %d errors\n", g_cDiagVdErrors);
    else
        RTPrintf("diag-vd-copy: SUCCESS\n");
    return g_cDiagVdErrors ? 1 : 0;
}
