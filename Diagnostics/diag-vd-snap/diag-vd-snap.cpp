// diag-vd-snap: drives the disk image library the way snapshots do. A base image gets random data
// in random segments, differencing images are stacked on top and ranges of them merged, and the
// whole disk is read back after every merge. One seeded generator makes every run the same.
#include "diag-vd-errors.h"

#include <ddu/vd.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/format.h>
#include <rt/initterm.h>
#include <rt/mem.h>
#include <rt/rand.h>
#include <rt/stream.h>
#include <rt/string.h>

#include <cstring>

namespace {

struct SnapScenario
{
    const char *pszBackend;
    const char *pszBaseFile;
    const char *pszDiffSuffix;
    unsigned cIterations;
    size_t cbPattern;
    unsigned cSegmentsMin;
    unsigned cSegmentsMax;
    unsigned cDiffsBeforeMerge;
    unsigned uPctNewDiff;
    unsigned uPctChangeSegment;
    unsigned uPctSegmentData;
    bool fMergeForward;
};

struct SnapSegment
{
    uint64_t offStart;
    uint64_t cbLength;
    const uint8_t *pbBase;
    const uint8_t *pbNew;
};

struct SnapState
{
    const SnapScenario *pScenario;
    RTRAND hRand;
    uint8_t *pbPattern = nullptr;
    unsigned cSegments = 0;
    SnapSegment *paSegments = nullptr;
    uint64_t cbDisk = 0;
    PVDISK pDisk = nullptr;
    unsigned cDiffs = 0;
    unsigned cDiffsTotal = 0;
};

constexpr size_t SNAP_VERIFY_CHUNK = 1024 * 1024;

/** Formats into a new heap string (RTStrFree); negative when memory runs out. */
int snapAPrintf(char **ppsz, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTStrAPrintfV(ppsz, pszFormat, va);
    va_end(va);
    return cch;
}

/** A step with a chance of uPct percent: a draw from 0 to 100 that is at most uPct. */
bool snapChance(RTRAND hRand, unsigned uPct)
{
    return RTRandAdvU32Ex(hRand, 0, 100) <= uPct;
}

uint64_t roundUp512(uint64_t u)
{
    return (u + 511) & ~uint64_t(511);
}

/** Whether cb bytes are all zero: the first is, and every byte equals the one before it. */
bool snapIsZero(const uint8_t *pb, size_t cb)
{
    return cb == 0 || (pb[0] == 0 && memcmp(pb, pb + 1, cb - 1) == 0);
}

/** Where in the pattern a segment's data starts: wholly inside the pattern. */
const uint8_t *snapPickData(SnapState &S, uint64_t cbLength)
{
    // The draw is made also when the bound is 0 (a segment as long as the pattern), so the
    // sequence of draws does not depend on the lengths drawn.
    int64_t const iMax = int64_t(S.pScenario->cbPattern) - int64_t(cbLength) - 512;
    uint64_t const off = roundUp512(RTRandAdvU64Ex(S.hRand, 0, iMax < 0 ? 0 : uint64_t(iMax)));
    return S.pbPattern + off;
}

int snapWrite(SnapState &S, bool fFirst)
{
    for (unsigned i = 0; i < S.cSegments; i++)
    {
        const SnapSegment &Seg = S.paSegments[i];
        const uint8_t *pb = fFirst ? Seg.pbBase : Seg.pbNew;
        if (!pb)
            continue;
        int const rc = VDWrite(S.pDisk, Seg.offStart, pb, size_t(Seg.cbLength));
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

int snapReadVerify(SnapState &S)
{
    auto *pbBuf = static_cast<uint8_t *>(RTMemAlloc(SNAP_VERIFY_CHUNK));
    if (!pbBuf)
        return VERR_NO_MEMORY;
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < S.cSegments && RT_SUCCESS(rc); i++)
    {
        const SnapSegment &Seg = S.paSegments[i];
        for (uint64_t offIn = 0; offIn < Seg.cbLength && RT_SUCCESS(rc); offIn += SNAP_VERIFY_CHUNK)
        {
            size_t const cb = size_t(Seg.cbLength - offIn < SNAP_VERIFY_CHUNK ? Seg.cbLength - offIn
                                                                              : SNAP_VERIFY_CHUNK);
            rc = VDRead(S.pDisk, Seg.offStart + offIn, pbBuf, cb);
            if (RT_FAILURE(rc))
                break;
            // Compare the whole chunk at once; only a mismatch walks it byte by byte to name the
            // first differing offset.
            if (Seg.pbBase ? memcmp(pbBuf, Seg.pbBase + offIn, cb) == 0 : snapIsZero(pbBuf, cb))
                continue;
            for (size_t j = 0; j < cb; j++)
            {
                uint8_t const bExpected = Seg.pbBase ? Seg.pbBase[offIn + j] : 0;
                if (pbBuf[j] == bExpected)
                    continue;
                if (Seg.pbBase)
                    RTPrintf("Unexpected data at %llu expected %#x got %#x\n", Seg.offStart + offIn + j, bExpected,
                             pbBuf[j]);
                else
                    RTPrintf("Zero block contains data at %llu\n", Seg.offStart + offIn + j);
                rc = VERR_INTERNAL_ERROR;
                break;
            }
        }
    }
    RTMemFree(pbBuf);
    return rc;
}

/** Ends a scenario after a failed step: the image files stay for a look. */
int snapAbort(SnapState &S, int rc)
{
    RTMemFree(S.pbPattern);
    RTMemFree(S.paSegments);
    VDDestroy(S.pDisk);
    return rc;
}

int snapCreateDiff(SnapState &S, int rcWrite)
{
    const SnapScenario &Sc = *S.pScenario;
    char *pszName = nullptr;
    if (snapAPrintf(&pszName, "diag-vd-snapDiff%u.%s", S.cDiffsTotal, Sc.pszDiffSuffix) < 0)
        return VERR_NO_STR_MEMORY;
    RTPrintf("%s rc=%Rrc\n", "RTStrAPrintf()", rcWrite);
    S.cDiffsTotal++;
    S.cDiffs++;
    int const rc = VDCreateDiff(S.pDisk, Sc.pszBackend, pszName, VD_IMAGE_FLAGS_NONE, "Test diff image", nullptr,
                                nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr);
    RTPrintf("%s rc=%Rrc\n", "VDCreateDiff()", rc);
    RTStrFree(pszName);
    if (RT_FAILURE(rc))
        return rc;
    VDDumpImages(S.pDisk);
    for (unsigned i = 0; i < S.cSegments; i++)
        if (snapChance(S.hRand, Sc.uPctChangeSegment))
            S.paSegments[i].pbNew = snapPickData(S, S.paSegments[i].cbLength);
    return VINF_SUCCESS;
}

int snapMerge(SnapState &S)
{
    unsigned const uFirst = RTRandAdvU32Ex(S.hRand, 1, S.cDiffs - 1);
    unsigned const uLast = RTRandAdvU32Ex(S.hRand, uFirst + 1, S.cDiffs);
    RTPrintf("Merging %u diffs from %u to %u...\n", uLast - uFirst, uFirst, uLast);
    int rc = S.pScenario->fMergeForward ? VDMerge(S.pDisk, uFirst, uLast, nullptr)
                                        : VDMerge(S.pDisk, uLast, uFirst, nullptr);
    RTPrintf("%s rc=%Rrc\n", "VDMerge()", rc);
    if (RT_FAILURE(rc))
        return rc;
    S.cDiffs -= uLast - uFirst;
    VDDumpImages(S.pDisk);
    for (unsigned i = 0; i < S.cSegments; i++)
        if (S.paSegments[i].pbNew)
        {
            S.paSegments[i].pbBase = S.paSegments[i].pbNew;
            S.paSegments[i].pbNew = nullptr;
        }
    rc = snapReadVerify(S);
    RTPrintf("%s rc=%Rrc\n", "diag-vd-snapReadVerify()", rc);
    return rc;
}

int snapRun(const SnapScenario &Sc, RTRAND hRand, PVDINTERFACE pIfs)
{
    SnapState S;
    S.pScenario = &Sc;
    S.hRand = hRand;
    S.pbPattern = static_cast<uint8_t *>(RTMemAlloc(Sc.cbPattern));
    if (!S.pbPattern)
        return VERR_NO_MEMORY;
    RTRandAdvBytes(hRand, S.pbPattern, Sc.cbPattern);
    S.cSegments = RTRandAdvU32Ex(hRand, Sc.cSegmentsMin, Sc.cSegmentsMax);
    S.paSegments = static_cast<SnapSegment *>(RTMemAllocZ(sizeof(SnapSegment) * S.cSegments));
    if (!S.paSegments)
        return snapAbort(S, VERR_NO_MEMORY);
    for (unsigned i = 0; i < S.cSegments; i++)
    {
        SnapSegment &Seg = S.paSegments[i];
        Seg.offStart = S.cbDisk;
        Seg.cbLength = roundUp512(RTRandAdvU64Ex(hRand, 512, Sc.cbPattern));
        Seg.pbBase = snapChance(hRand, Sc.uPctSegmentData) ? snapPickData(S, Seg.cbLength) : nullptr;
        S.cbDisk += Seg.cbLength;
    }
    RTPrintf("Disk size is %llu bytes\n", S.cbDisk);

    int rc = VDCreate(pIfs, VDTYPE_HDD, &S.pDisk);
    RTPrintf("%s rc=%Rrc\n", "VDCreate()", rc);
    if (RT_FAILURE(rc))
        return snapAbort(S, rc);
    VDGEOMETRY const Geometry = {0, 0, 0};
    rc = VDCreateBase(S.pDisk, Sc.pszBackend, Sc.pszBaseFile, S.cbDisk, VD_IMAGE_FLAGS_NONE, "Test image", &Geometry,
                      &Geometry, nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr);
    RTPrintf("%s rc=%Rrc\n", "VDCreateBase()", rc);
    if (RT_FAILURE(rc))
        return snapAbort(S, rc);

    bool fFirst = true;
    for (unsigned iIter = 0; iIter < Sc.cIterations; iIter++)
    {
        rc = snapWrite(S, fFirst);
        RTPrintf("%s rc=%Rrc\n", "diag-vd-snapWrite()", rc);
        if (RT_FAILURE(rc))
            return snapAbort(S, rc);
        fFirst = false;
        bool const fNewDiff = S.cDiffs < Sc.cDiffsBeforeMerge || snapChance(hRand, Sc.uPctNewDiff);
        rc = fNewDiff ? snapCreateDiff(S, rc) : snapMerge(S);
        if (RT_FAILURE(rc))
            return snapAbort(S, rc);
    }

    VDDumpImages(S.pDisk);
    VDDestroy(S.pDisk);
    RTMemFree(S.pbPattern);
    RTMemFree(S.paSegments);
    RTFileDelete(Sc.pszBaseFile);
    for (unsigned i = 0; i < S.cDiffsTotal; i++)
    {
        char *pszName = nullptr;
        if (snapAPrintf(&pszName, "diag-vd-snapDiff%u.%s", i, Sc.pszDiffSuffix) >= 0)
        {
            RTFileDelete(pszName);
            RTStrFree(pszName);
        }
    }
    return VINF_SUCCESS;
}

} // namespace

int main()
{
    RTR3Init();
    RTPrintf("diag-vd-snap: TESTING...\n");
    RTRAND hRand;
    int rc = RTRandAdvCreateParkMiller(&hRand);
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-vd-snap: Creating RNG failed rc=%Rrc\n", rc);
        return 1;
    }
    RTRandAdvSeed(hRand, 0x12345678);
    DiagVdErrorIfs ErrorIfs;
    PVDINTERFACE const pIfs = diagVdInitErrorIfs(&ErrorIfs, true);

    SnapScenario Sc = {"vmdk", "diag-vd-snapBase.vmdk", "vmdk", 30, 10485760, 10, 50, 5, 50, 50, 50, true};
    if (RT_FAILURE(snapRun(Sc, hRand, pIfs)))
        g_cDiagVdErrors++;
    Sc.fMergeForward = false;
    if (RT_FAILURE(snapRun(Sc, hRand, pIfs)))
        g_cDiagVdErrors++;

    rc = VDShutdown();
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-vd-snap: unloading backends failed! rc=%Rrc\n", rc);
        g_cDiagVdErrors++;
    }
    if (g_cDiagVdErrors)
        RTPrintf("diag-vd-snap: FAILURE - %d errors\n", g_cDiagVdErrors);
    else
        RTPrintf("diag-vd-snap: SUCCESS\n");
    RTRandAdvDestroy(hRand);
    return g_cDiagVdErrors ? 1 : 0;
}
