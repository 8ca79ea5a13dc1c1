// Writing saved-state files: header, units of raw, LZF and zero records each closed by a
// terminator with the unit length and stream CRC, then the directory and the footer. A unit's
// records are made beside the puts (ssm-records.cpp); everything else is written in place, once
// the records before it are out.
#include "ssm-internal.h"
#include "ssm-records.h"

#include <rt/err.h>
#include <rt/string.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kWriteStrmBuf = 64 * 1024;
constexpr uint16_t kWriterVerMajor = 4;
constexpr uint16_t kWriterVerMinor = 1;
constexpr uint32_t kWriterSvnRev = 38065;

bool isWriter(PSSMHANDLE pSSM)
{
    return pSSM && pSSM->enmMode == SSMHANDLE::Mode::Write;
}

// The first failure stays in rcStrm and is returned by every later call, so nothing is written
// behind a gap. The file offset moves on only after a successful write.
int strmFlush(PSSMHANDLE pSSM)
{
    if (pSSM->cbStrmBuf == 0 || RT_FAILURE(pSSM->rcStrm))
        return pSSM->rcStrm;
    // A stream that went bad (the peer gave up, the user cancelled) ends the save.
    if (pSSM->fCancelled.load(std::memory_order_relaxed) || RT_FAILURE(pSSM->pOps->pfnIsOk(pSSM->pvUser)))
        return pSSM->rcStrm = VERR_SSM_CANCELLED;
    int rc = pSSM->pOps->pfnWrite(pSSM->pvUser, pSSM->offStrmBuf, pSSM->abStrm.data(), pSSM->cbStrmBuf);
    if (RT_FAILURE(rc))
        return pSSM->rcStrm = rc;
    pSSM->offStrmBuf += pSSM->cbStrmBuf;
    pSSM->cbStrmBuf = 0;
    return VINF_SUCCESS;
}

/** Appends bytes to the file, keeping the stream CRC over everything written. */
int strmWrite(PSSMHANDLE pSSM, const void *pv, size_t cb)
{
    if (RT_FAILURE(pSSM->rcStrm))
        return pSSM->rcStrm;
    // The CRC runs ahead of the stream: it already counts bytes that are still in the buffer, just
    // as strmOffset() does.
    pSSM->uStrmCrc = ssm::crc32(pSSM->uStrmCrc, pv, cb);
    auto pb = static_cast<const uint8_t *>(pv);
    while (cb > 0)
    {
        // With 65000 bytes buffered and 1000 to add, 536 fill the buffer, it is flushed, and the
        // other 464 start the next one. Flushing as soon as it is full also keeps the chunk from
        // ever being 0, which would loop forever.
        size_t cbChunk = std::min(cb, kWriteStrmBuf - pSSM->cbStrmBuf);
        memcpy(&pSSM->abStrm[pSSM->cbStrmBuf], pb, cbChunk);
        pSSM->cbStrmBuf += cbChunk;
        pb += cbChunk;
        cb -= cbChunk;
        if (pSSM->cbStrmBuf == kWriteStrmBuf)
        {
            int rc = strmFlush(pSSM);
            if (RT_FAILURE(rc))
                return rc;
        }
    }
    return VINF_SUCCESS;
}

uint64_t strmOffset(PSSMHANDLE pSSM)
{
    return pSSM->offStrmBuf + pSSM->cbStrmBuf;
}

/** Writes the unit's data put so far as records (waiting for the threads that encode it). */
int flushData(PSSMHANDLE pSSM)
{
    // Once this returns, the sink is no longer running, so the calling thread may use offUnit, the
    // CRC and the stream buffer without a lock.
    return pSSM->pRecords->flush();
}

int checkPut(PSSMHANDLE pSSM)
{
    if (!isWriter(pSSM) || !pSSM->fInUnit)
        return VERR_SSM_INVALID_STATE;
    // A cancel becomes the unit's status unless an earlier failure is already there, and that
    // status then refuses all further puts of the unit.
    if (pSSM->fCancelled.load(std::memory_order_relaxed) && RT_SUCCESS(pSSM->rc))
        pSSM->rc = VERR_SSM_CANCELLED;
    return pSSM->rc;
}

}  // namespace

int SSMR3CreateFile(const char *pszFilename, uint32_t fFlags, PSSMHANDLE *ppSSM)
{
    if (!pszFilename || !ppSSM || (fFlags & ~SSM_CREATE_F_LIVE))
        return VERR_INVALID_PARAMETER;
    void *pvUser = nullptr;
    int rc = ssmFileStreamOpen(pszFilename, true, &pvUser);
    // SSMR3CreateStream closes the stream itself when it fails later on, so there is no close
    // here.
    return RT_SUCCESS(rc) ? SSMR3CreateStream(&g_ssmFileStreamOps, pvUser, fFlags, ppSSM) : rc;
}

int SSMR3CreateStream(PCSSMSTRMOPS pOps, void *pvUser, uint32_t fFlags, PSSMHANDLE *ppSSM)
{
    // Both version members must match before a function of the table is called. On this failure
    // the stream is not closed and stays with the caller; each later failure closes it.
    if (!pOps || pOps->u32Version != SSMSTRMOPS_VERSION || pOps->u32EndVersion != SSMSTRMOPS_VERSION)
        return VERR_INVALID_PARAMETER;
    if (!ppSSM || (fFlags & ~SSM_CREATE_F_LIVE))
    {
        pOps->pfnClose(pvUser, true);
        return VERR_INVALID_PARAMETER;
    }
    auto pSSM = new (std::nothrow) SSMHANDLE;
    if (!pSSM)
    {
        pOps->pfnClose(pvUser, true);
        return VERR_NO_MEMORY;
    }
    // Mode, operations and user pointer are set before anything that can end in SSMR3AbortFile,
    // which ignores a handle not in write mode and closes the stream through the other two.
    pSSM->enmMode = SSMHANDLE::Mode::Write;
    pSSM->pOps = pOps;
    pSSM->pvUser = pvUser;
    pSSM->abStrm.resize(kWriteStrmBuf);
    // The records go to the stream in order, from the thread that writes them while a unit's
    // batches are in flight and from the putting thread otherwise (never both at once).
    pSSM->pRecords.reset(new (std::nothrow) ssm::RecordWriter([pSSM](const uint8_t *pb, size_t cb) {
        // Only record bytes are counted here; the unit header goes through strmWrite directly and
        // stays out of offUnit.
        pSSM->offUnit += cb;
        return strmWrite(pSSM, pb, cb);
    }));
    if (!pSSM->pRecords)
    {
        SSMR3AbortFile(pSSM);
        return VERR_NO_MEMORY;
    }
    ssm::FileHdrV2 hdr{};
    memcpy(hdr.szMagic, ssm::kMagicV20, sizeof(ssm::kMagicV20) - 1);
    hdr.u16VerMajor = kWriterVerMajor;
    hdr.u16VerMinor = kWriterVerMinor;
    hdr.u32SvnRev = kWriterSvnRev;
    hdr.cHostBits = 64;
    hdr.cbGCPhys = 8;
    hdr.cbGCPtr = 8;
    hdr.fFlags = ssm::kHdrFlagStreamCrc | ((fFlags & SSM_CREATE_F_LIVE) ? ssm::kHdrFlagLiveSave : 0);
    hdr.cbMaxDecompr = ssm::kDataBuffer;
    // The CRC member is still zero while the CRC is computed, so a check has to zero it first. The
    // unit, directory and footer headers are done the same way.
    hdr.u32CRC = ssm::crc32(0, &hdr, sizeof(hdr));
    pSSM->fHdrFlags = hdr.fFlags;
    int rc = strmWrite(pSSM, &hdr, sizeof(hdr));
    if (RT_FAILURE(rc))
    {
        SSMR3AbortFile(pSSM);
        return rc;
    }
    *ppSSM = pSSM;
    return VINF_SUCCESS;
}

int SSMR3BeginUnit(PSSMHANDLE pSSM, const char *pszUnit, uint32_t iInstance, uint32_t uVersion, uint32_t uPass)
{
    if (!isWriter(pSSM) || pSSM->fInUnit || !pszUnit)
        return VERR_INVALID_PARAMETER;
    // The terminator counts: "disk" takes 5 bytes.
    size_t cbName = strlen(pszUnit) + 1;
    if (cbName > ssm::kMaxUnitName)
        return VERR_OUT_OF_RANGE;
    // Latched in rcStrm and not in rc, because rc is overwritten with the result of the header
    // write below.
    if (pSSM->fCancelled.load(std::memory_order_relaxed) && RT_SUCCESS(pSSM->rcStrm))
        pSSM->rcStrm = VERR_SSM_CANCELLED;
    if (RT_FAILURE(pSSM->rcStrm))
        return pSSM->rcStrm;

    ssm::UnitHdrV2 hdr{};
    memcpy(hdr.szMagic, ssm::kUnitMagic, sizeof(hdr.szMagic));
    // Offset and CRC are taken before the header is written, so they describe the file up to the
    // header's first byte.
    hdr.offStream = strmOffset(pSSM);
    hdr.u32CurStreamCRC = ssmCrcState(pSSM->uStrmCrc);
    hdr.u32Version = uVersion;
    hdr.u32Instance = iInstance;
    hdr.u32Pass = uPass;
    hdr.cbName = static_cast<uint32_t>(cbName);
    memcpy(hdr.szName, pszUnit, cbName);
    // Only the used part of szName is covered by the CRC and written; the rest of the array stays
    // out of the file.
    size_t cbHdr = ssm::kUnitHdrFixed + cbName;
    hdr.u32CRC = ssm::crc32(0, &hdr, cbHdr);

    // The directory entry points at the unit's header and carries a CRC of the name without its
    // terminator. The entries stay in memory until SSMR3FinishFile writes them.
    pSSM->aDir.push_back({hdr.offStream, iInstance, ssm::crc32(0, pszUnit, cbName - 1)});
    pSSM->fInUnit = true;
    pSSM->offUnit = 0;
    // Writing from this thread is possible because the previous unit ended with a flush or an
    // abandon, so no batch is in flight. The result also replaces the status the last unit left.
    pSSM->rc = strmWrite(pSSM, &hdr, cbHdr);
    return pSSM->rc;
}

int SSMR3EndUnit(PSSMHANDLE pSSM)
{
    if (!isWriter(pSSM) || !pSSM->fInUnit)
        return VERR_SSM_INVALID_STATE;
    // Cleared first, so the unit counts as closed even when ending it fails.
    pSSM->fInUnit = false;
    int rc = pSSM->rc;
    if (RT_SUCCESS(rc))
        rc = flushData(pSSM);
    if (RT_FAILURE(rc))
    {
        // Nothing more of the unit goes out, and nothing of it is still on its way.
        pSSM->pRecords->abandon();
        return rc;
    }
    ssm::RecTerm term{};
    term.u8TypeAndFlags = 0x80 | ssm::kRecFlagImportant | ssm::kRecTypeTerm;
    // The record size leaves out the type byte and the size byte itself.
    term.cbRec = sizeof(term) - 2;
    term.fFlags = ssm::kTermFlagCrc32;
    // The length covers the records and this terminator but not the unit header: 5000 bytes of
    // records give 5000 + sizeof(term).
    term.cbUnit = pSSM->offUnit + sizeof(term);
    // The CRC covers the file up to and including the terminator's size byte.
    term.u32StreamCRC = ssm::crc32(pSSM->uStrmCrc, &term, 2);
    // The CRC stored above was only a look ahead; uStrmCrc itself advances here, over the whole
    // terminator.
    return strmWrite(pSSM, &term, sizeof(term));
}

// For a writer the handle is gone afterwards whatever the result, so the caller must not abort it
// after a failure. Finishing with a unit still open aborts the file.
int SSMR3FinishFile(PSSMHANDLE pSSM)
{
    if (!isWriter(pSSM))
        return VERR_INVALID_PARAMETER;
    int rc = pSSM->fInUnit ? VERR_SSM_INVALID_STATE : pSSM->rcStrm;
    if (RT_SUCCESS(rc))
    {
        ssm::DirHdr dir{};
        memcpy(dir.szMagic, ssm::kDirMagic, sizeof(dir.szMagic));
        dir.cEntries = static_cast<uint32_t>(pSSM->aDir.size());
        uint32_t uCrc = ssm::crc32(0, &dir, sizeof(dir));
        // One CRC runs over the directory header and on through the entries, though the two are
        // written separately.
        dir.u32CRC = ssm::crc32(uCrc, pSSM->aDir.data(), pSSM->aDir.size() * sizeof(ssm::DirEntry));
        rc = strmWrite(pSSM, &dir, sizeof(dir));
        if (RT_SUCCESS(rc))
            rc = strmWrite(pSSM, pSSM->aDir.data(), pSSM->aDir.size() * sizeof(ssm::DirEntry));
    }
    if (RT_SUCCESS(rc))
    {
        ssm::Footer ftr{};
        memcpy(ftr.szMagic, ssm::kFooterMagic, sizeof(ftr.szMagic));
        // The offset is that of the footer itself, and the CRC beside it covers everything before
        // the footer, directory included.
        ftr.offStream = strmOffset(pSSM);
        ftr.u32StreamCRC = pSSM->uStrmCrc;
        ftr.cDirEntries = static_cast<uint32_t>(pSSM->aDir.size());
        ftr.u32CRC = ssm::crc32(0, &ftr, sizeof(ftr));
        rc = strmWrite(pSSM, &ftr, sizeof(ftr));
    }
    // The tail of the file is still in the buffer; flushing it before the close leaves a failure
    // the chance to abort.
    if (RT_SUCCESS(rc))
        rc = strmFlush(pSSM);
    if (RT_FAILURE(rc))
    {
        SSMR3AbortFile(pSSM);
        return rc;
    }
    // The sink uses the handle and its stream, so the writer thread has to be joined before either
    // goes.
    pSSM->pRecords.reset();
    rc = pSSM->pOps->pfnClose(pSSM->pvUser, false);
    delete pSSM;
    return rc;
}

// Data not yet flushed is dropped. SSMR3CreateStream also comes here when pRecords could not be
// made, and resetting it is then harmless.
void SSMR3AbortFile(PSSMHANDLE pSSM)
{
    if (!isWriter(pSSM))
        return;
    pSSM->pRecords.reset();   // stops its threads before the stream goes
    pSSM->pOps->pfnClose(pSSM->pvUser, true);
    delete pSSM;
}

// The result is kept as the unit's status. As batches may be written beside the puts, a stream
// failure can surface at a later put or only in SSMR3EndUnit.
int SSMR3PutMem(PSSMHANDLE pSSM, const void *pv, size_t cb)
{
    int rc = checkPut(pSSM);
    if (RT_SUCCESS(rc) && cb > 0)
        rc = pSSM->rc = pSSM->pRecords->put(pv, cb);
    return rc;
}

// Without encoder threads, full batches are only kept here; they are encoded by the next put that
// may wait or by the flush in SSMR3EndUnit.
int SSMR3PutMemNoWait(PSSMHANDLE pSSM, const void *pv, size_t cb)
{
    int rc = checkPut(pSSM);
    if (RT_SUCCESS(rc) && cb > 0)
        rc = pSSM->rc = pSSM->pRecords->put(pv, cb, false);
    return rc;
}

int SSMR3PutU8(PSSMHANDLE pSSM, uint8_t u8) { return SSMR3PutMem(pSSM, &u8, sizeof(u8)); }
int SSMR3PutU16(PSSMHANDLE pSSM, uint16_t u16) { return SSMR3PutMem(pSSM, &u16, sizeof(u16)); }
int SSMR3PutU32(PSSMHANDLE pSSM, uint32_t u32) { return SSMR3PutMem(pSSM, &u32, sizeof(u32)); }
int SSMR3PutS32(PSSMHANDLE pSSM, int32_t i32) { return SSMR3PutMem(pSSM, &i32, sizeof(i32)); }
int SSMR3PutU64(PSSMHANDLE pSSM, uint64_t u64) { return SSMR3PutMem(pSSM, &u64, sizeof(u64)); }
// Stored as one byte, 1 or 0, whatever the size of bool.
int SSMR3PutBool(PSSMHANDLE pSSM, bool f) { return SSMR3PutU8(pSSM, f ? 1 : 0); }

// Stored as a 32-bit length and the characters without a terminator: "abc" takes 7 bytes, an empty
// string just the 4 of its length.
int SSMR3PutStrZ(PSSMHANDLE pSSM, const char *psz)
{
    size_t cch = strlen(psz);
    if (cch > UINT32_MAX)
        return VERR_TOO_MUCH_DATA;
    int rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(cch));
    return RT_SUCCESS(rc) ? SSMR3PutMem(pSSM, psz, cch) : rc;
}

int SSMR3PutEncodedRecords(PSSMHANDLE pSSM, const void *pv, size_t cb)
{
    int rc = checkPut(pSSM);
    if (RT_FAILURE(rc))
        return rc;
    // Data put earlier may still sit in a batch; without the flush these records would overtake
    // it, and two threads could write to the stream at once.
    rc = flushData(pSSM);
    if (RT_SUCCESS(rc))
    {
        // Counted by hand because these bytes bypass the sink; otherwise the terminator's unit
        // length would be short.
        pSSM->offUnit += cb;
        rc = strmWrite(pSSM, pv, cb);
    }
    return pSSM->rc = rc;
}

// This only sets an atomic flag, so another thread may call it while the handle exists. The save
// notices at its next put, unit start or buffer flush.
void SSMR3CancelHandle(PSSMHANDLE pSSM)
{
    if (pSSM)
        pSSM->fCancelled.store(true, std::memory_order_relaxed);
}
