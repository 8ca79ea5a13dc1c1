// Reading saved-state files: open with header and footer checks, seek to a unit through the
// directory, and typed reads over the unit's records. Every field of the file is range-checked
// before it is used, so a damaged or hostile file ends in a status, never in a crash or an
// allocation sized by the file.
//
// Linux notes:
// - The stream is one 64 KiB window read through positioned reads of the stream table; peeks at
//   absolute offsets use them too, so no file position has to be restored after a peek.
// - Version 1 unit data is the runtime's compressed stream (a one-byte type, then zlib data).
#include "ssm-internal.h"
#include "ssm-records.h"

#include <rt/err.h>
#include <rt/log.h>
#include <rt/zip.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <new>

/** The version 1 unit decompressor, fed from the unit's bytes. */
struct SsmV1Decomp
{
    // Created on the unit's first read by readDataV1 and destroyed along with this object, so
    // dropping pV1Decomp in SSMR3Seek also ends the decompressor of the unit read before.
    PRTZIPDECOMP pZip = nullptr;
    // Written by v1UnitInput. RTZipDecompress may return a code of its own when its input callback
    // fails, so readDataV1 looks here first to learn the real cause.
    int rcInput = VINF_SUCCESS;   ///< why the input ended, if it failed
    ~SsmV1Decomp() { RTZipDecompDestroy(pZip); }
};

// Defined here rather than in the class because SsmV1Decomp is complete only in this source file,
// and destroying the handle has to destroy the decompressor it owns.
SSMHANDLE::SSMHANDLE() = default;
SSMHANDLE::~SSMHANDLE() = default;

namespace {

// Magic 8, unit size 8, version 4, instance 4 and name length 4 bytes. The name follows directly,
// then the compressed data.
constexpr size_t kV1UnitHdr = 28;
// Counts the terminator. It sizes the name buffer in seekV1, which turns down longer requested
// names before it reads anything.
constexpr size_t kV1MaxName = 48;
constexpr char kV1UnitMagic[8] = {'\n', 'U', 'n', 'i', 't', '\n', 0, 0};
constexpr char kV1EndMagic[8] = {'\n', 'T', 'h', 'e', 'E', 'n', 'd', 0};

// The refill failure message in strmRead prints this size as the literal 0x10000, so the two have
// to change together.
constexpr size_t kStrmBuf = 64 * 1024;
constexpr size_t kCrcChunk = 32 * 1024;
constexpr size_t kSkipChunk = 8 * 1024;
// Files with a lower u32SvnRev may carry directory entries whose offset is 0. validateDirectory
// lets those pass and seekV2 steps over them.
constexpr uint32_t kSvnRevDirZeroOk = 53365;

bool isReader(PSSMHANDLE pSSM)
{
    return pSSM && pSSM->enmMode == SSMHANDLE::Mode::Read && pSSM->pOps;
}

// ---- stream ----

int strmSetError(PSSMHANDLE pSSM, int rc)
{
    // The first failure wins and stays for the life of the handle: strmRead returns it once the
    // window is drained, and SSMR3Close reports it at the end. The caller still gets the code of
    // its own failure.
    if (RT_SUCCESS(pSSM->rcStrm))
        pSSM->rcStrm = rc;
    return rc;
}

/** Adds the window's read but not yet checksummed bytes to the running CRC. */
void strmCrcUpdate(PSSMHANDLE pSSM)
{
    // The CRC is brought up to date lazily. offStrmCrc marks how far the window has been summed,
    // so this must run before the window is replaced and before uStrmCrc is compared with a value
    // from the file.
    if (pSSM->fStrmCrc && pSSM->offStrmRead > pSSM->offStrmCrc)
        pSSM->uStrmCrc = ssm::crc32(pSSM->uStrmCrc, &pSSM->abStrm[pSSM->offStrmCrc],
                                    pSSM->offStrmRead - pSSM->offStrmCrc);
    pSSM->offStrmCrc = pSSM->offStrmRead;
}

/** Sequential read of exactly cb bytes; VERR_EOF when the file ends first. */
int strmRead(PSSMHANDLE pSSM, void *pv, size_t cb)
{
    auto pb = static_cast<uint8_t *>(pv);
    // A request may span several windows. When it fails midway, the bytes copied so far stay in
    // the caller's buffer and the position stays advanced, so a failed read cannot simply be
    // repeated.
    while (cb > 0)
    {
        size_t cbAvail = pSSM->cbStrmBuf - pSSM->offStrmRead;
        if (cbAvail == 0)
        {
            // Checked only with an empty window, so bytes that were buffered before a failure are
            // still delivered.
            if (RT_FAILURE(pSSM->rcStrm))
                return pSSM->rcStrm;
            // Has to come before the marks are cleared and the buffer is overwritten; otherwise
            // the unsummed tail of the old window would be missing from the running CRC.
            strmCrcUpdate(pSSM);
            // offStrmBuf + offStrmRead is the absolute file position in every state of the window.
            // After a full first window the next one starts at 65536 with offStrmRead 0.
            pSSM->offStrmBuf += pSSM->cbStrmBuf;
            pSSM->cbStrmBuf = pSSM->offStrmRead = pSSM->offStrmCrc = 0;
            size_t cbRead = 0;
            int rc = pSSM->pOps->pfnRead(pSSM->pvUser, pSSM->offStrmBuf, pSSM->abStrm.data(), kStrmBuf, &cbRead);
            if (RT_FAILURE(rc))
            {
                RTLogRelPrintf("ssmR3StrmReadMore: RTFileRead(,,%#x,) -> %Rrc at offset %#llx\n", 0x10000, rc,
                        (unsigned long long)pSSM->offStrmBuf);
                return strmSetError(pSSM, rc);
            }
            // The end of the file is not recorded in rcStrm. The window stays empty at the same
            // offset, so a later call asks the stream again.
            if (cbRead == 0)
                return VERR_EOF;
            pSSM->cbStrmBuf = cbRead;
            continue;
        }
        size_t cbChunk = std::min(cb, cbAvail);
        memcpy(pb, &pSSM->abStrm[pSSM->offStrmRead], cbChunk);
        pSSM->offStrmRead += cbChunk;
        pb += cbChunk;
        cb -= cbChunk;
    }
    return VINF_SUCCESS;
}

/** Moves the sequential position, continuing the CRC from the given state. */
void strmSeek(PSSMHANDLE pSSM, uint64_t off, uint32_t uCrcState)
{
    // Nothing is read here; the next strmRead fills the window at the new offset. Unsummed bytes
    // of the old window are dropped on purpose, as the CRC is replaced too. A failure kept in
    // rcStrm survives the move.
    pSSM->offStrmBuf = off;
    pSSM->cbStrmBuf = pSSM->offStrmRead = pSSM->offStrmCrc = 0;
    // File headers store the CRC in its running state, while ssm::crc32 continues from the
    // finished form, hence the conversion.
    if (pSSM->fStrmCrc)
        pSSM->uStrmCrc = ssmCrcFinished(uCrcState);
}

/** Reads exactly cb bytes at an absolute offset without touching the sequential position. */
int strmPeekAt(PSSMHANDLE pSSM, uint64_t off, void *pv, size_t cb)
{
    // Short reads are continued until cb bytes are in. Failures go back to the caller without
    // being stored in rcStrm, so a failed peek does not end sequential reading.
    size_t cbRead = 0;
    auto pb = static_cast<uint8_t *>(pv);
    while (cb > 0)
    {
        int rc = pSSM->pOps->pfnRead(pSSM->pvUser, off, pb, cb, &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        // A count above the request would make cb wrap below zero and pb run past the buffer, so
        // it is treated like the end of the file.
        if (cbRead == 0 || cbRead > cb)
            return VERR_EOF;
        off += cbRead;
        pb += cbRead;
        cb -= cbRead;
    }
    return VINF_SUCCESS;
}

/** CRC-32 of a byte range of the file, read by peeks of 32 KiB. */
int strmFileCrc(PSSMHANDLE pSSM, uint64_t off, uint64_t cb, uint32_t *puCrc)
{
    // Memory use stays at one chunk whatever the size of the range. A range of 70000 bytes is read
    // as 32768, 32768 and 4464 bytes.
    std::unique_ptr<uint8_t[]> pbTmp(new (std::nothrow) uint8_t[kCrcChunk]);
    if (!pbTmp)
        return VERR_NO_TMP_MEMORY;
    uint32_t uCrc = 0;
    while (cb > 0)
    {
        size_t cbChunk = static_cast<size_t>(std::min<uint64_t>(cb, kCrcChunk));
        int rc = strmPeekAt(pSSM, off, pbTmp.get(), cbChunk);
        if (RT_FAILURE(rc))
            return rc;
        // Feeding the previous result back in gives the same CRC as one pass over the whole range.
        // The caller's variable is written only after the last chunk succeeded.
        uCrc = ssm::crc32(uCrc, pbTmp.get(), cbChunk);
        off += cbChunk;
        cb -= cbChunk;
    }
    *puCrc = uCrc;
    return VINF_SUCCESS;
}

// Used for reads inside units, where running out of file means that more was asked for than was
// saved. Other codes collapse into one status; the original code of a failed window refill stays
// in rcStrm for SSMR3Close.
int mapStreamError(int rc)
{
    return rc == VERR_EOF ? VERR_SSM_LOADED_TOO_MUCH : VERR_SSM_STREAM_ERROR;
}

// ---- header, footer, directory ----

/** The record state at the first data byte of a unit. */
void resetUnit(PSSMHANDLE pSSM)
{
    // Call this with the stream standing right after the unit header. offUnit counts from there,
    // and the terminator's cbUnit is later compared with it. With no record and no buffered data
    // left, the next readData starts by fetching a record header.
    pSSM->fInUnit = true;
    pSSM->offUnit = 0;
    pSSM->cbRecLeft = 0;
    pSSM->u8RecTypeAndFlags = 0;
    pSSM->cbDataBuffer = pSSM->offDataBuffer = 0;
    pSSM->fEndOfData = false;
}

// The structures are checksummed with their own CRC field set to zero. Taking the structure by
// value lets the field be cleared without touching the caller's copy. It covers sizeof(T) bytes,
// so unit headers, whose length depends on the name, do the same steps by hand.
template <typename T>
uint32_t structCrc(T copy, uint32_t T::*pField)
{
    copy.*pField = 0;
    return ssm::crc32(0, &copy, sizeof(copy));
}

// headerAndValidate passes the footer's own stream CRC as uExpectedCrc, so at open time the footer
// is checked for consistency with itself and with the header flags. The comparison against the
// file's real contents is made separately, when a whole-file check is requested.
int validateFooter(const ssm::Footer &ftr, uint64_t offFooter, bool fStreamCrc, uint32_t uExpectedCrc)
{
    if (memcmp(ftr.szMagic, ssm::kFooterMagic, sizeof(ftr.szMagic)))
    {
        RTLogRelPrintf("SSM: Bad footer magic: %.*Rhxs\n", 8, ftr.szMagic);
        return VERR_SSM_INTEGRITY_FOOTER;
    }
    // The magic and the CRC come first, so the messages further down speak about fields that were
    // stored this way and not about random damage.
    uint32_t uCrc = structCrc(ftr, &ssm::Footer::u32CRC);
    if (uCrc != ftr.u32CRC)
    {
        RTLogRelPrintf("Footer CRC mismatch: %08x, correct is %08x\n", ftr.u32CRC, uCrc);
        return VERR_SSM_INTEGRITY_CRC;
    }
    // The footer records its own position, which exposes bytes inserted or removed in front of it.
    if (ftr.offStream != offFooter)
    {
        RTLogRelPrintf("SSM: SSMFILEFTR::offStream is wrong: %llx, expected %llx\n", (unsigned long long)ftr.offStream,
                (unsigned long long)offFooter);
        return VERR_SSM_INTEGRITY_FOOTER;
    }
    if (ftr.u32Reserved)
    {
        RTLogRelPrintf("SSM: Reserved footer field isn't zero: %08x\n", ftr.u32Reserved);
        return VERR_SSM_INTEGRITY_FOOTER;
    }
    // This also limits the directory buffer that seekV2 allocates from the count.
    if (ftr.cDirEntries >= 65536)
    {
        RTLogRelPrintf("Footer: cDirEntries=%#x\n", ftr.cDirEntries);
        return VERR_SSM_INTEGRITY_FOOTER;
    }
    if (fStreamCrc && ftr.u32StreamCRC != uExpectedCrc)
    {
        RTLogRelPrintf("SSM: Bad stream CRC: %#x, expected %#x.\n", ftr.u32StreamCRC, uExpectedCrc);
        return VERR_SSM_INTEGRITY_CRC;
    }
    if (!fStreamCrc && ftr.u32StreamCRC)
    {
        RTLogRelPrintf("SSM: u32StreamCRC field isn't zero, but header says stream checksumming is disabled.\n");
        return VERR_SSM_INTEGRITY_FOOTER;
    }
    return VINF_SUCCESS;
}

// Shared by version 2.0 and 1.2 headers. getGuestWidth treats every width other than 8 as 4, so it
// depends on the two width checks here.
int validateHeaderInfo(const ssm::FileHdrV2 &hdr)
{
    if (hdr.u16VerMajor < 1 || hdr.u16VerMajor > 1000 || hdr.u16VerMinor > 1000 || hdr.u32VerBuild > 0x100000
        || hdr.u32SvnRev < 1 || hdr.u32SvnRev > 10000000)
    {
        RTLogRelPrintf("SSM: Incorrect version values: %u.%u.%u.r%u\n", hdr.u16VerMajor, hdr.u16VerMinor, hdr.u32VerBuild,
                hdr.u32SvnRev);
        return VERR_SSM_INTEGRITY_QUIL_VERSION;
    }
    if (hdr.cHostBits != 32 && hdr.cHostBits != 64)
    {
        RTLogRelPrintf("SSM: Incorrect cHostBits value: %u\n", hdr.cHostBits);
        return VERR_SSM_INTEGRITY_HEADER;
    }
    if (hdr.cbGCPhys != 4 && hdr.cbGCPhys != 8)
    {
        RTLogRelPrintf("SSM: Incorrect cbGCPhys value: %d\n", hdr.cbGCPhys);
        return VERR_SSM_INTEGRITY_HEADER;
    }
    if (hdr.cbGCPtr != 4 && hdr.cbGCPtr != 8)
    {
        RTLogRelPrintf("SSM: Incorrect cbGCPtr value: %d\n", hdr.cbGCPtr);
        return VERR_SSM_INTEGRITY_HEADER;
    }
    return VINF_SUCCESS;
}

/** Version 1.1 (64 bytes) and 1.2 (80 bytes) headers; the magic has been read. */
int headerV1(PSSMHANDLE pSSM, bool fV12)
{
    // The buffer mirrors file offsets: ab[40] is byte 40 of the file. Its first 32 bytes stay zero
    // because the caller has already consumed the magic. The tail from 64 on is filled only for
    // version 1.2.
    uint8_t ab[80] = {};
    size_t cbHdr = fV12 ? 80 : 64;
    int rc = strmRead(pSSM, &ab[32], cbHdr - 32);
    if (RT_FAILURE(rc))
    {
        RTLogRelPrintf("SSM: Failed to read the file header. rc=%Rrc\n", rc);
        return rc;
    }
    pSSM->uFmtMajor = 1;
    pSSM->cbHdr = static_cast<uint32_t>(cbHdr);
    // Version 1 keeps one CRC in the header, checked below by peeks, so no running CRC is needed
    // while units are read.
    pSSM->fStrmCrc = false;
    ssm::FileHdrV2 info{};   // the version 1.2 fields, checked as in version 2.0
    if (fV12)
    {
        memcpy(&info.u16VerMajor, &ab[64], 2);
        memcpy(&info.u16VerMinor, &ab[66], 2);
        memcpy(&info.u32VerBuild, &ab[68], 4);
        memcpy(&info.u32SvnRev, &ab[72], 4);
        info.cHostBits = ab[76];
        info.cbGCPhys = ab[77];
        info.cbGCPtr = ab[78];
    }
    else
        info.cbGCPhys = info.cbGCPtr = 8;
    // For version 1.1 the revision stays 0 and both guest widths are 8, since that header has no
    // fields for them.
    pSSM->u32SvnRev = info.u32SvnRev;
    pSSM->cbGCPhys = info.cbGCPhys;
    pSSM->cbGCPtr = info.cbGCPtr;

    static const uint8_t s_abZeroUuid[16] = {};
    // Only an all-zero machine UUID is accepted.
    if (memcmp(&ab[48], s_abZeroUuid, 16))
    {
        RTLogRelPrintf("SSM: The UUID of the saved state doesn't match the running VM.\n");
        return VERR_SMM_INTEGRITY_MACHINE;
    }
    uint64_t cbHdrFile, cbActual = 0;
    memcpy(&cbHdrFile, &ab[32], 8);
    // The size is required for version 1: a stream that cannot tell it fails to open here, while
    // version 2.0 goes on without a size.
    rc = pSSM->pOps->pfnSize(pSSM->pvUser, &cbActual);
    if (RT_FAILURE(rc))
        return rc;
    if (cbHdrFile != cbActual)
    {
        RTLogRelPrintf("SSM: File size mismatch. hdr.cbFile=%lld actual %lld\n", (long long)cbHdrFile, (long long)cbActual);
        return VERR_SSM_INTEGRITY_SIZE;
    }
    // Keeps cbActual - cbHdr, the length of the checksummed range, from wrapping.
    if (cbActual < cbHdr)
        return VERR_SSM_INTEGRITY_SIZE;
    // seekV1 measures every unit against this size, so it must be set before the handle is handed
    // out.
    pSSM->cbFile = cbActual;
    if (fV12)
        rc = validateHeaderInfo(info);
    else
        rc = VINF_SUCCESS;   // no version fields and no host bits in version 1.1
    if (RT_FAILURE(rc))
        return rc;

    // The CRC starts right after its own field and is as long as the file minus the header.
    uint32_t uCrc = 0, uHdrCrc;
    memcpy(&uHdrCrc, &ab[40], 4);
    // This runs on every open, whether or not a whole-file check was asked for. For a version 1.1
    // file of 1000 bytes it sums 936 bytes, offsets 44 to 979.
    rc = strmFileCrc(pSSM, 44, cbActual - cbHdr, &uCrc);
    if (RT_FAILURE(rc))
        return rc;
    if (uCrc != uHdrCrc)
    {
        RTLogRelPrintf("SSM: Invalid CRC! Calculated %#010x, in header %#010x\n", uCrc, uHdrCrc);
        return VERR_SSM_INTEGRITY_CRC;
    }
    return VINF_SUCCESS;
}

int headerAndValidate(PSSMHANDLE pSSM, bool fCheckWholeFile)
{
    ssm::FileHdrV2 hdr;
    // The magic is read on its own because it decides how long the rest of the header is: 32 more
    // bytes for version 1.1, 48 for 1.2, and the remainder of FileHdrV2 for 2.0.
    int rc = strmRead(pSSM, hdr.szMagic, sizeof(hdr.szMagic));
    if (RT_FAILURE(rc))
    {
        RTLogRelPrintf("SSM: Failed to read file magic header. rc=%Rrc\n", rc);
        return rc;
    }
    // A wrong prefix means that this is no saved state at all; a right prefix with an unknown
    // version text gets VERR_SSM_INTEGRITY_VERSION further down.
    if (memcmp(hdr.szMagic, ssm::kMagicPrefix, ssm::kMagicPrefixLen))
        return VERR_SSM_INTEGRITY_MAGIC;
    // Compares the full 32 bytes with the text padded by zeros, so stray bytes after the version
    // text make the magic unknown.
    auto isMagic = [&](const char *pszMagic) {
        char sz[32] = {};
        memcpy(sz, pszMagic, strlen(pszMagic));
        return !memcmp(hdr.szMagic, sz, sizeof(sz));
    };
    if (isMagic(ssm::kMagicV11) || isMagic(ssm::kMagicV12))
        return headerV1(pSSM, isMagic(ssm::kMagicV12));
    if (!isMagic(ssm::kMagicV20))
        return VERR_SSM_INTEGRITY_VERSION;
    rc = strmRead(pSSM, reinterpret_cast<uint8_t *>(&hdr) + 32, sizeof(hdr) - 32);
    if (RT_FAILURE(rc))
    {
        RTLogRelPrintf("SSM: Failed to read the file header. rc=%Rrc\n", rc);
        return rc;
    }

    // Checked before the other fields are looked at, with the CRC field taken as zero.
    uint32_t uCrc = structCrc(hdr, &ssm::FileHdrV2::u32CRC);
    if (uCrc != hdr.u32CRC)
    {
        RTLogRelPrintf("Header CRC mismatch: %08x, correct is %08x\n", hdr.u32CRC, uCrc);
        return VERR_SSM_INTEGRITY_CRC;
    }
    if (hdr.u8Reserved)
    {
        RTLogRelPrintf("SSM: Reserved header field isn't zero: %02x\n", hdr.u8Reserved);
        return VERR_SSM_INTEGRITY;
    }
    if (hdr.fFlags & ~(ssm::kHdrFlagStreamCrc | ssm::kHdrFlagLiveSave))
    {
        RTLogRelPrintf("SSM: Unknown header flags: %08x\n", hdr.fFlags);
        return VERR_SSM_INTEGRITY;
    }
    // Accepts 1 KiB to 4 KiB in steps of 256 bytes: 0x500 passes, 0x480 does not.
    if (hdr.cbMaxDecompr < 0x400 || hdr.cbMaxDecompr > 0x1000 || hdr.cbMaxDecompr % 0x100)
    {
        RTLogRelPrintf("SSM: The cbMaxDecompr header field is out of range: %#x\n", hdr.cbMaxDecompr);
        return VERR_SSM_INTEGRITY;
    }
    pSSM->fHdrFlags = hdr.fFlags;
    pSSM->u32SvnRev = hdr.u32SvnRev;
    pSSM->cbGCPhys = hdr.cbGCPhys;
    pSSM->cbGCPtr = hdr.cbGCPtr;
    bool fStreamCrc = (hdr.fFlags & ssm::kHdrFlagStreamCrc) != 0;
    if (!fStreamCrc)
        pSSM->fStrmCrc = false;

    uint64_t cbSize = 0;
    rc = pSSM->pOps->pfnSize(pSSM->pvUser, &cbSize);
    // A cbFile of 0 is what seekV2 later recognises as a stream without random access.
    // SSMR3NextUnitEx still works on it.
    if (rc == VERR_NOT_SUPPORTED)
    {
        // A connection: no footer to peek at; units are read as they come.
        pSSM->cbFile = 0;
        return validateHeaderInfo(hdr);
    }
    if (RT_FAILURE(rc))
        return rc;
    // Also keeps offFooter, and the subtractions seekV2 makes from it, from wrapping.
    if (cbSize < sizeof(hdr) + sizeof(ssm::DirHdr) + sizeof(ssm::Footer))
        return VERR_SSM_INTEGRITY_FOOTER;
    ssm::Footer ftr;
    uint64_t offFooter = cbSize - sizeof(ftr);
    rc = strmPeekAt(pSSM, offFooter, &ftr, sizeof(ftr));
    if (RT_FAILURE(rc))
        return rc;
    // With the footer's own value as the expected CRC this needs no pass over the file, so opening
    // a large file stays quick.
    rc = validateFooter(ftr, offFooter, fStreamCrc, ftr.u32StreamCRC);
    if (RT_FAILURE(rc))
        return rc;
    pSSM->cbFile = cbSize;

    rc = validateHeaderInfo(hdr);
    if (RT_FAILURE(rc))
        return rc;

    // The sum runs from offset 0 to the footer and so includes the header, the units and the
    // directory.
    if (fCheckWholeFile && fStreamCrc)
    {
        rc = strmFileCrc(pSSM, 0, offFooter, &uCrc);
        if (RT_FAILURE(rc))
            return rc;
        if (uCrc != ftr.u32StreamCRC)
        {
            RTLogRelPrintf("SSM: Invalid CRC! Calculated %#010x, in footer %#010x\n", uCrc, ftr.u32StreamCRC);
            return VERR_SSM_INTEGRITY_CRC;
        }
    }
    return VINF_SUCCESS;
}

// Takes over the stream: on failure it closes pvUser with the cancel argument set to true, so
// callers must not close it again. On success the handle owns it until SSMR3Close, and only then
// is *ppSSM written.
int openStream(PCSSMSTRMOPS pOps, void *pvUser, bool fCheckWholeFile, PSSMHANDLE *ppSSM)
{
    auto pSSM = new (std::nothrow) SSMHANDLE;
    if (!pSSM)
    {
        pOps->pfnClose(pvUser, true);
        return VERR_NO_MEMORY;
    }
    // The mode and the stream table must both be set before the handle is returned, because
    // isReader tests them at the public entry points.
    pSSM->enmMode = SSMHANDLE::Mode::Read;
    pSSM->pOps = pOps;
    pSSM->pvUser = pvUser;
    pSSM->abStrm.resize(kStrmBuf);
    int rc = headerAndValidate(pSSM, fCheckWholeFile);
    if (RT_SUCCESS(rc))
    {
        *ppSSM = pSSM;
        return rc;
    }
    pOps->pfnClose(pvUser, true);
    delete pSSM;
    return rc;
}

int openFile(const char *pszFilename, bool fCheckWholeFile, PSSMHANDLE *ppSSM)
{
    void *pvUser = nullptr;
    int rc = ssmFileStreamOpen(pszFilename, false, &pvUser);
    return RT_SUCCESS(rc) ? openStream(&g_ssmFileStreamOps, pvUser, fCheckWholeFile, ppSSM) : rc;
}

// The entries were sized by the footer's count, so the loops here run to cExpected and never to
// dir.cEntries, which is merely compared with it.
int validateDirectory(PSSMHANDLE pSSM, const ssm::DirHdr &dir, const ssm::DirEntry *paEntries, uint32_t cExpected,
                      uint64_t offDir)
{
    if (memcmp(dir.szMagic, ssm::kDirMagic, sizeof(dir.szMagic)))
    {
        RTLogRelPrintf("!memcmp(pDir->szMagic, SSMFILEDIR_MAGIC, sizeof(pDir->szMagic))\n");
        return VERR_SSM_INTEGRITY_DIR_MAGIC;
    }
    ssm::DirHdr copy = dir;
    copy.u32CRC = 0;
    uint32_t uCrc = ssm::crc32(0, &copy, sizeof(copy));
    // The directory CRC continues from its header, with the CRC field zeroed, straight into the
    // entries.
    uCrc = ssm::crc32(uCrc, paEntries, sizeof(ssm::DirEntry) * cExpected);
    if (uCrc != dir.u32CRC)
    {
        RTLogRelPrintf("Bad directory CRC: %08x, actual %08x\n", dir.u32CRC, uCrc);
        return VERR_SSM_INTEGRITY_CRC;
    }
    if (dir.cEntries != cExpected)
    {
        RTLogRelPrintf("Bad directory entry count: %#x, expected %#x (from the footer)\n", dir.cEntries, cExpected);
        return VERR_SSM_INTEGRITY_DIR;
    }
    for (uint32_t i = 0; i < cExpected; i++)
    {
        uint64_t off = paEntries[i].off;
        // A unit has to start after the file header and before the directory. seekV2 relies on
        // this when it computes offDir - ent.off.
        bool fOk = (off >= sizeof(ssm::FileHdrV2) && off < offDir) || (off == 0 && pSSM->u32SvnRev < kSvnRevDirZeroOk);
        if (!fOk)
        {
            RTLogRelPrintf("off=%#llx cbHdr=%#x offDir=%#llx\n", (unsigned long long)off, (unsigned)sizeof(ssm::FileHdrV2),
                    (unsigned long long)offDir);
            return VERR_SSM_INTEGRITY_DIR;
        }
    }
    return VINF_SUCCESS;
}

int seekV1(PSSMHANDLE pSSM, const char *pszUnit, uint32_t iInstance, uint32_t *piVersion)
{
    // Version 1 stores name lengths with the terminator: a four-letter name is stored as 5.
    size_t cbName = strlen(pszUnit) + 1;
    if (cbName > kV1MaxName)
        return VERR_SSM_UNIT_NOT_FOUND;
    // Version 1 has no directory, so the units are walked one by one from the header, each unit's
    // size leading to the next. Peeking leaves the sequential position alone until the unit is
    // found.
    uint64_t off = pSSM->cbHdr;
    for (;;)
    {
        uint8_t ab[kV1UnitHdr];
        int rc = strmPeekAt(pSSM, off, ab, sizeof(ab));
        if (RT_FAILURE(rc))
            return rc;
        if (!memcmp(ab, kV1EndMagic, 8))
            return VERR_SSM_UNIT_NOT_FOUND;
        if (memcmp(ab, kV1UnitMagic, 8))
        {
            RTLogRelPrintf("Invalid unit magic at offset %lld, '%.*s'!\n", (long long)off, 7, reinterpret_cast<char *>(ab) + 1);
            return VERR_SSM_INTEGRITY_UNIT_MAGIC;
        }
        uint64_t cbUnit;
        uint32_t uVersion, uInstance, cchName;
        memcpy(&cbUnit, &ab[8], 8);
        memcpy(&uVersion, &ab[16], 4);
        memcpy(&uInstance, &ab[20], 4);
        memcpy(&cchName, &ab[24], 4);
        // A unit must hold its own header and name and end inside the file; a size of 0 would
        // otherwise loop here forever.
        if (cbUnit < kV1UnitHdr + cchName || cbUnit > pSSM->cbFile - off)
            return VERR_SSM_INTEGRITY_UNIT;
        // The name is fetched only when the instance and the length agree. As cbName was limited
        // above, it fits into szName whatever length the file claims.
        if (uInstance == iInstance && cchName == cbName)
        {
            char szName[kV1MaxName];
            rc = strmPeekAt(pSSM, off + kV1UnitHdr, szName, cbName);
            if (RT_FAILURE(rc))
                return rc;
            if (szName[cbName - 1] != '\0')
            {
                RTLogRelPrintf(" Unit name '%.*s' was not properly terminated.\n", (int)cbName, szName);
                return VERR_SSM_INTEGRITY_UNIT;
            }
            if (!memcmp(szName, pszUnit, cbName))
            {
                // The sequential position moves to the first compressed byte. The CRC state is
                // irrelevant, since headerV1 switched the running CRC off.
                strmSeek(pSSM, off + kV1UnitHdr + cbName, 0);
                pSSM->offUnit = 0;
                pSSM->fInUnit = true;
                // Counts compressed bytes. A unit of 100 bytes with a stored name length of 5
                // leaves 100 - 28 - 5 = 67.
                pSSM->cbUnitLeftV1 = cbUnit - kV1UnitHdr - cbName;
                if (piVersion)
                    *piVersion = uVersion;
                return VINF_SUCCESS;
            }
        }
        // The check above keeps cbUnit between 28 and the rest of the file, so off always grows
        // and never passes cbFile, and cbFile - off cannot wrap on the next round.
        off += cbUnit;
    }
}

/** Hands the decompressor the unit's next bytes; reading past the unit's end fails. */
int v1UnitInput(void *pvUser, void *pvBuf, size_t cbBuf, size_t *pcbBuf)
{
    auto pSSM = static_cast<PSSMHANDLE>(pvUser);
    *pcbBuf = 0;
    // The answer when the unit has no bytes left: the caller wants more than was saved.
    int rc = VERR_SSM_LOADED_TOO_MUCH;
    if (pSSM->cbUnitLeftV1 > 0)
    {
        // The decompressor may ask for a whole buffer. Capping the request keeps it from
        // swallowing the header of the unit that follows.
        size_t cbChunk = static_cast<size_t>(std::min<uint64_t>(pSSM->cbUnitLeftV1, cbBuf));
        rc = strmRead(pSSM, pvBuf, cbChunk);
        if (RT_SUCCESS(rc))
        {
            pSSM->cbUnitLeftV1 -= cbChunk;
            *pcbBuf = cbChunk;
            return VINF_SUCCESS;
        }
        rc = mapStreamError(rc);
    }
    // Kept aside because the code returned from here may not come out of RTZipDecompress
    // unchanged.
    pSSM->pV1Decomp->rcInput = rc;
    return rc;
}

/** Version 1 data: exactly cb bytes decompressed from the unit, whose input ends at the unit's end. */
int readDataV1(PSSMHANDLE pSSM, void *pv, size_t cb)
{
    // Created on the first read after a seek and kept for later ones, because the compressed
    // stream runs on from one read to the next.
    if (!pSSM->pV1Decomp)
    {
        auto p = std::make_unique<SsmV1Decomp>();
        if (RT_FAILURE(RTZipDecompCreate(&p->pZip, pSSM, v1UnitInput)))
            return pSSM->rc = VERR_NO_MEMORY;
        pSSM->pV1Decomp = std::move(p);
    }
    // Without a place to report a smaller count, the decompressor has to deliver exactly cb bytes
    // or fail.
    int rc = RTZipDecompress(pSSM->pV1Decomp->pZip, pv, cb, nullptr);
    if (RT_FAILURE(rc))
    {
        // The order matters: the input's own failure explains more than what the decompressor made
        // of it. Running out of data and of memory keep their meaning, and whatever remains is
        // taken as damaged data.
        if (RT_FAILURE(pSSM->pV1Decomp->rcInput))
            rc = pSSM->pV1Decomp->rcInput;          // the unit's end or the stream's failure
        else if (rc == VERR_NO_DATA)
            rc = VERR_SSM_LOADED_TOO_MUCH;          // the data ended inside the unit
        else if (rc != VERR_NO_MEMORY && rc != VERR_ZIP_NO_MEMORY)
            rc = VERR_SSM_INTEGRITY_DECOMPRESSION;
        return pSSM->rc = rc;
    }
    // In version 1 this counts decompressed bytes; in version 2 unitRead counts the bytes as
    // stored in the file.
    pSSM->offUnit += cb;
    return VINF_SUCCESS;
}

int seekV2(PSSMHANDLE pSSM, const char *pszUnit, uint32_t iInstance, uint32_t *piVersion)
{
    if (pSSM->cbFile == 0)
        return VERR_NOT_SUPPORTED;   // a connection has no directory to seek by
    // The footer and directory are read and checked again for every seek; nothing of them is kept
    // in the handle.
    ssm::Footer ftr;
    uint64_t offFooter = pSSM->cbFile - sizeof(ftr);
    int rc = strmPeekAt(pSSM, offFooter, &ftr, sizeof(ftr));
    if (RT_FAILURE(rc))
        return rc;
    if (memcmp(ftr.szMagic, ssm::kFooterMagic, sizeof(ftr.szMagic)))
        return VERR_SSM_INTEGRITY;
    uint32_t uCrc = structCrc(ftr, &ssm::Footer::u32CRC);
    if (uCrc != ftr.u32CRC)
    {
        RTLogRelPrintf("Bad footer CRC: %08x, actual %08x\n", ftr.u32CRC, uCrc);
        return VERR_SSM_INTEGRITY_CRC;
    }
    // The entry count bounds the directory buffer: it must fit in front of the footer.
    uint64_t cbDir = sizeof(ssm::DirHdr) * (uint64_t(ftr.cDirEntries) + 1);
    if (ftr.cDirEntries >= 65536 || cbDir > offFooter - sizeof(ssm::FileHdrV2))
        return VERR_SSM_INTEGRITY_DIR;
    // The directory ends where the footer begins. Its size was computed as one DirHdr plus as many
    // again as there are entries, which relies on DirHdr and DirEntry having the same size.
    uint64_t offDir = offFooter - cbDir;
    std::unique_ptr<uint8_t[]> pbDir(new (std::nothrow) uint8_t[cbDir]);
    if (!pbDir)
        return VERR_NO_TMP_MEMORY;
    rc = strmPeekAt(pSSM, offDir, pbDir.get(), cbDir);
    if (RT_FAILURE(rc))
        return rc;
    ssm::DirHdr dir;
    memcpy(&dir, pbDir.get(), sizeof(dir));
    auto paEntries = reinterpret_cast<const ssm::DirEntry *>(pbDir.get() + sizeof(dir));
    rc = validateDirectory(pSSM, dir, paEntries, ftr.cDirEntries, offDir);
    if (RT_FAILURE(rc))
        return rc;

    size_t cchUnit = strlen(pszUnit);
    // The directory's name CRC leaves out the terminator, although cbName in the unit header
    // includes it.
    uint32_t uNameCrc = ssm::crc32(0, pszUnit, cchUnit);
    for (uint32_t i = 0; i < ftr.cDirEntries; i++)
    {
        ssm::DirEntry ent;
        memcpy(&ent, &paEntries[i], sizeof(ent));
        // The directory holds no names, only their CRCs, so a hit is just a candidate until the
        // name in the unit header has been compared.
        if (ent.u32NameCRC != uNameCrc || ent.u32Instance != iInstance || ent.off == 0)
            continue;
        ssm::UnitHdrV2 hdr{};
        // A header with its name may be shorter than the structure, and the last unit may sit
        // close to the directory. The read stops at the directory, and whatever was not read stays
        // zero.
        size_t cbToRead = static_cast<size_t>(std::min<uint64_t>(sizeof(hdr), offDir - ent.off));
        rc = strmPeekAt(pSSM, ent.off, &hdr, cbToRead);
        if (RT_FAILURE(rc))
            return rc;
        if (memcmp(hdr.szMagic, ssm::kUnitMagic, sizeof(hdr.szMagic)))
        {
            RTLogRelPrintf("Bad unit header or dictionary offset: i=%u off=%lld\n", i, (long long)ent.off);
            return VERR_SSM_INTEGRITY_UNIT;
        }
        // Like the footer, a unit header records its own offset, so a directory entry pointing at
        // a copy or at moved data is caught.
        if (hdr.offStream != ent.off)
        {
            RTLogRelPrintf("Bad unit header: i=%d off=%lld offStream=%lld\n", i, (long long)ent.off, (long long)hdr.offStream);
            return VERR_SSM_INTEGRITY_UNIT;
        }
        if (hdr.u32Instance != ent.u32Instance)
        {
            RTLogRelPrintf("Bad unit header: i=%d off=%lld u32Instance=%u Dir.u32Instance=%u\n", i, (long long)ent.off,
                    hdr.u32Instance, ent.u32Instance);
            return VERR_SSM_INTEGRITY_UNIT;
        }
        // The name must be non-empty and lie within the bytes actually read, since the CRC and the
        // name comparison below trust cbName.
        if (hdr.cbName < 1 || hdr.cbName > 95 || ssm::kUnitHdrFixed + hdr.cbName > cbToRead)
        {
            RTLogRelPrintf("Bad unit header: i=%u off=%lld cbName=%#x cbToRead=%#x\n", i, (long long)ent.off, hdr.cbName,
                    (unsigned)cbToRead);
            return VERR_SSM_INTEGRITY_UNIT;
        }
        size_t cbHdr = ssm::kUnitHdrFixed + hdr.cbName;
        // The CRC covers the fixed part and the name, not the unused tail of szName, which may
        // hold the unit's first record bytes.
        ssm::UnitHdrV2 copy = hdr;
        copy.u32CRC = 0;
        uint32_t uActualCrc = ssm::crc32(0, &copy, cbHdr);
        if (uActualCrc != hdr.u32CRC)
        {
            RTLogRelPrintf("Bad unit header CRC: i=%u off=%lld u32CRC=%#x u32ActualCRC=%#x\n", i, (long long)ent.off,
                    hdr.u32CRC, uActualCrc);
            return VERR_SSM_INTEGRITY_CRC;
        }
        // Comparing cchUnit + 1 bytes includes the terminator. A different name with the same CRC
        // is no error; the search goes on.
        if (hdr.cbName != cchUnit + 1 || memcmp(hdr.szName, pszUnit, cchUnit + 1))
            continue;
        if (piVersion)
            *piVersion = hdr.u32Version;
        // The header stores the running CRC as it was just before the header. Adding the header
        // itself, with its real CRC field, gives the value a front-to-back reader would have here.
        // Without this the CRC comparison at the unit's terminator would fail after a seek.
        uint32_t uState = ssmCrcState(ssm::crc32(ssmCrcFinished(hdr.u32CurStreamCRC), &hdr, cbHdr));
        strmSeek(pSSM, ent.off + cbHdr, uState);
        resetUnit(pSSM);
        return VINF_SUCCESS;
    }
    return VERR_SSM_UNIT_NOT_FOUND;
}

// ---- records ----

/** Stream read inside a unit: counts the bytes and maps stream failures. */
int unitRead(PSSMHANDLE pSSM, void *pv, size_t cb)
{
    // Reads within a version 2 unit must go through here: a byte read past this count makes the
    // cbUnit check at the terminator fail. The failure is not stored in the handle; that is left
    // to the callers.
    int rc = strmRead(pSSM, pv, cb);
    if (RT_FAILURE(rc))
        return mapStreamError(rc);
    pSSM->offUnit += cb;
    return VINF_SUCCESS;
}

int readRecHdr(PSSMHANDLE pSSM)
{
    if (pSSM->fEndOfData)
        return VERR_SSM_LOADED_TOO_MUCH;
    // Room for the type byte and a size of up to six bytes.
    uint8_t ab[8];
    int rc = unitRead(pSSM, ab, 2);
    if (RT_FAILURE(rc))
        return rc;
    pSSM->u8RecTypeAndFlags = ab[0];
    uint8_t bType = ab[0] & 0x0f;
    // The top three bits must be 100 and the type 1 to 5; bit 4 is let through. 0x92 passes as
    // type 2, 0x12 is refused.
    if ((ab[0] & 0xe0) != 0x80 || bType == 0 || bType > 5)
    {
        RTLogRelPrintf("%#x %#x\n", ab[0], ab[1]);
        return VERR_SSM_INTEGRITY_REC_HDR;
    }
    if (bType == ssm::kRecTypeTerm)
    {
        // Set before the checks, so that even after a bad terminator no further record is looked
        // for in this unit.
        pSSM->fEndOfData = true;
        pSSM->cbRecLeft = 0;
        if (ab[1] != sizeof(ssm::RecTerm) - 2 || !(ab[0] & ssm::kRecFlagImportant))
        {
            RTLogRelPrintf("%#x\n", ab[1]);
            return VERR_SSM_INTEGRITY_REC_TERM;
        }
        uint32_t uStreamCrc = 0;
        if (pSSM->fStrmCrc)
        {
            // Taken at exactly this point: the terminator's CRC covers its first two bytes, just
            // read, but not its body, which holds the CRC itself. It is compared in finished form,
            // unlike the state stored in unit headers.
            strmCrcUpdate(pSSM);
            uStreamCrc = pSSM->uStrmCrc;
        }
        ssm::RecTerm term;
        rc = unitRead(pSSM, reinterpret_cast<uint8_t *>(&term) + 2, sizeof(term) - 2);
        if (RT_FAILURE(rc))
            return rc;
        // Since the terminator has now been read in full, cbUnit counts everything from the first
        // record up to and including it.
        if (term.cbUnit != pSSM->offUnit)
        {
            RTLogRelPrintf("cbUnit=%#llx offUnit=%#llx\n", (unsigned long long)term.cbUnit, (unsigned long long)pSSM->offUnit);
            return VERR_SSM_INTEGRITY_REC_TERM;
        }
        if (term.fFlags & ~ssm::kTermFlagCrc32)
            return VERR_SSM_INTEGRITY_REC_TERM;
        // Without the flag the CRC field must be zero. With the flag it is compared only if this
        // handle keeps a running CRC.
        if (term.fFlags & ssm::kTermFlagCrc32)
        {
            if (pSSM->fStrmCrc && term.u32StreamCRC != uStreamCrc)
            {
                RTLogRelPrintf("%#x, %#x\n", term.u32StreamCRC, uStreamCrc);
                return VERR_SSM_INTEGRITY_REC_TERM_CRC;
            }
        }
        else if (term.u32StreamCRC)
            return VERR_SSM_INTEGRITY_REC_TERM;
        return VINF_SUCCESS;
    }

    // The body size, encoded like a UTF-8 character (bit 6 of the lead byte is not examined).
    uint32_t cb = ab[1];
    // Sizes below 0x80 are the byte itself. Otherwise the first clear bit from bit 5 downwards
    // tells how many bytes the size takes.
    if (cb >= 0x80)
    {
        unsigned cBytes;
        if (!(cb & 0x20))
            cBytes = 2;
        else if (!(cb & 0x10))
            cBytes = 3;
        else if (!(cb & 0x08))
            cBytes = 4;
        else if (!(cb & 0x04))
            cBytes = 5;
        else if (!(cb & 0x02))
            cBytes = 6;
        else
        {
            RTLogRelPrintf("Invalid record size byte: %#x\n", cb);
            return VERR_SSM_INTEGRITY_REC_HDR;
        }
        rc = unitRead(pSSM, &ab[2], cBytes - 1);
        if (RT_FAILURE(rc))
            return rc;
        // Strips the length marker from the lead byte; each following byte adds six bits. For C4
        // 80 the mask is 0x1f, leaving 4, and (4 << 6) | 0 gives 256. For E1 80 80 the mask is
        // 0x0f, and the result is 4096.
        cb &= 0x3fu >> (cBytes - 1);
        for (unsigned i = 2; i <= cBytes; i++)
        {
            if ((ab[i] & 0xc0) != 0x80)
            {
                RTLogRelPrintf("%u/%u: %.*Rhxs\n", cBytes, i - 1, cBytes + 1, ab);
                return VERR_SSM_INTEGRITY_REC_HDR;
            }
            cb = (cb << 6) | (ab[i] & 0x3f);
        }
        // Sizes in four to six bytes must need at least that many. The entries for two and three
        // bytes are zero, so longer forms than necessary are accepted there.
        static constexpr uint32_t s_acbMin[7] = {0, 0, 0, 0, 0x10000, 0x200000, 0x4000000};
        if (cb < s_acbMin[cBytes] || cb > 0x7fffffff)
        {
            RTLogRelPrintf("cb=%#x\n", cb);
            return VERR_SSM_INTEGRITY_REC_HDR;
        }
    }
    // Zero is valid: an empty record has no body, and readers go on to the next header.
    pSSM->cbRecLeft = cb;
    return VINF_SUCCESS;
}

/** The size byte of an LZF record; yields the decompressed size. Not sticky. */
int readLzfHdr(PSSMHANDLE pSSM, size_t *pcbDecompr)
{
    if (pSSM->cbRecLeft < 2 || pSSM->cbRecLeft > sizeof(pSSM->abCompr) + 2)
    {
        RTLogRelPrintf("%#x\n", pSSM->cbRecLeft);
        return VERR_SSM_INTEGRITY_DECOMPRESSION;
    }
    uint8_t cKb;
    int rc = unitRead(pSSM, &cKb, 1);
    if (RT_FAILURE(rc))
        return pSSM->rc = rc;
    pSSM->cbRecLeft -= 1;
    size_t cbDecompr = size_t(cKb) * 1024;
    // The size byte counts KiB. The compressed part may not be larger than the result, so a size
    // byte of 1 with 1100 compressed bytes is refused, and the result has to fit the data buffer.
    if (cbDecompr < pSSM->cbRecLeft || cbDecompr > sizeof(pSSM->abData))
        return VERR_SSM_INTEGRITY_DECOMPRESSION;
    *pcbDecompr = cbDecompr;
    return VINF_SUCCESS;
}

int readLzfBody(PSSMHANDLE pSSM, void *pvDst, size_t cbDecompr)
{
    size_t cbCompr = pSSM->cbRecLeft;
    // The record is taken whole, so it counts as consumed before the read.
    pSSM->cbRecLeft = 0;
    int rc = unitRead(pSSM, pSSM->abCompr, cbCompr);
    if (RT_FAILURE(rc))
        return pSSM->rc = rc;
    size_t const cbOut = ssm::lzfDecode(pSSM->abCompr, cbCompr, static_cast<uint8_t *>(pvDst), cbDecompr);
    // One comparison covers both cases: SIZE_MAX for broken input and a result shorter than
    // announced.
    if (cbOut != cbDecompr)
    {
        RTLogRelPrintf("cbCompr=%#x cbDecompr=%#x rc=%Rrc\n", (unsigned)cbCompr, (unsigned)cbDecompr,
                VERR_SSM_INTEGRITY_DECOMPRESSION);
        return pSSM->rc = VERR_SSM_INTEGRITY_DECOMPRESSION;
    }
    return VINF_SUCCESS;
}

/** The size byte of a zero record; yields the count of zero bytes. Not sticky. */
int readZeroHdr(PSSMHANDLE pSSM, size_t *pcbZero)
{
    // The body is just the size byte; the zeros themselves are not in the file. A size byte of 3
    // stands for 3072 of them.
    if (pSSM->cbRecLeft != 1)
    {
        RTLogRelPrintf("%#x\n", pSSM->cbRecLeft);
        return VERR_SSM_INTEGRITY_DECOMPRESSION;
    }
    uint8_t cKb;
    int rc = unitRead(pSSM, &cKb, 1);
    if (RT_FAILURE(rc))
        return pSSM->rc = rc;
    pSSM->cbRecLeft = 0;
    size_t cbZero = size_t(cKb) * 1024;
    if (cbZero > sizeof(pSSM->abData))
        return VERR_SSM_INTEGRITY_DECOMPRESSION;
    *pcbZero = cbZero;
    return VINF_SUCCESS;
}

/**
 * Reads cb bytes of unit data. Raw bodies go straight to the caller; LZF and zero records
 * expand into the data buffer, whose rest serves later reads without touching the stream.
 */
int readData(PSSMHANDLE pSSM, void *pv, size_t cb)
{
    // A stored failure blocks reading until SSMR3Seek or SSMR3NextUnitEx replaces it.
    if (RT_FAILURE(pSSM->rc))
        return pSSM->rc;
    if (pSSM->uFmtMajor == 1)
        return cb ? readDataV1(pSSM, pv, cb) : VINF_SUCCESS;
    auto pb = static_cast<uint8_t *>(pv);
    for (;;)
    {
        // What an earlier record expanded to is served first. A request for zero bytes ends right
        // below without touching the stream.
        size_t cbBuffered = std::min(cb, pSSM->cbDataBuffer - pSSM->offDataBuffer);
        memcpy(pb, &pSSM->abData[pSSM->offDataBuffer], cbBuffered);
        pSSM->offDataBuffer += cbBuffered;
        pb += cbBuffered;
        cb -= cbBuffered;
        if (cb == 0)
            return VINF_SUCCESS;
        // Reached only when the buffer was used up completely, so resetting it loses nothing.
        pSSM->cbDataBuffer = pSSM->offDataBuffer = 0;

        int rc;
        if (pSSM->cbRecLeft == 0)
        {
            if (pSSM->fEndOfData)
            {
                RTLogRelPrintf("cbBuf=%zu", cb);
                return pSSM->rc = VERR_SSM_LOADED_TOO_MUCH;
            }
            rc = readRecHdr(pSSM);
            if (RT_FAILURE(rc))
                return pSSM->rc = rc;
            continue;   // a terminator ends the loop above; an empty record just moves on
        }
        size_t cbExpanded = 0;
        switch (pSSM->u8RecTypeAndFlags & 0x0f)
        {
            case ssm::kRecTypeRaw:
            {
                // A raw record may be consumed over several calls, with cbRecLeft remembering the
                // rest. A read of 6 bytes over two raw records of 4 takes 4, fetches the next
                // header, takes 2 and leaves 2.
                size_t cbChunk = std::min<size_t>(cb, pSSM->cbRecLeft);
                rc = unitRead(pSSM, pb, cbChunk);
                if (RT_FAILURE(rc))
                    return pSSM->rc = rc;
                pSSM->cbRecLeft -= static_cast<uint32_t>(cbChunk);
                pb += cbChunk;
                cb -= cbChunk;
                if (cb == 0)
                    return VINF_SUCCESS;
                continue;
            }
            case ssm::kRecTypeLzf:
                rc = readLzfHdr(pSSM, &cbExpanded);
                if (RT_SUCCESS(rc))
                    rc = readLzfBody(pSSM, pSSM->abData, cbExpanded);
                break;
            case ssm::kRecTypeZero:
                rc = readZeroHdr(pSSM, &cbExpanded);
                if (RT_SUCCESS(rc))
                    memset(pSSM->abData, 0, cbExpanded);
                break;
            default:
                return VERR_INTERNAL_ERROR_5;
        }
        if (RT_FAILURE(rc))
            return rc;
        // Published only after the expansion succeeded; the next round copies from it. A zero
        // record of size 0 leaves the buffer empty, and the loop moves on to the next header.
        pSSM->cbDataBuffer = cbExpanded;
    }
}

int checkRead(PSSMHANDLE pSSM)
{
    if (!isReader(pSSM))
        return VERR_SSM_INVALID_STATE;
    // A cancel request becomes the handle's status here, but does not hide an earlier failure.
    if (pSSM->fCancelled.load(std::memory_order_relaxed) && RT_SUCCESS(pSSM->rc))
        pSSM->rc = VERR_SSM_CANCELLED;
    return pSSM->rc;
}

}  // namespace

int SSMR3Open(const char *pszFilename, unsigned fFlags, PSSMHANDLE *ppSSM)
{
    // No flags are defined for opening. The stream CRC of a version 2.0 file is not verified
    // against its contents on this path; SSMR3ValidateFile can do that.
    if (!pszFilename || !ppSSM || fFlags != 0)
        return VERR_INVALID_PARAMETER;
    return openFile(pszFilename, false, ppSSM);
}

int SSMR3OpenStream(PCSSMSTRMOPS pOps, void *pvUser, PSSMHANDLE *ppSSM)
{
    // The version is repeated at the end of the table, which catches a table of another layout.
    // When the arguments are refused the stream stays open and with the caller; later failures
    // close it.
    if (!pOps || pOps->u32Version != SSMSTRMOPS_VERSION || pOps->u32EndVersion != SSMSTRMOPS_VERSION || !ppSSM)
        return VERR_INVALID_PARAMETER;
    return openStream(pOps, pvUser, false, ppSSM);
}

int SSMR3ValidateFile(const char *pszFilename, bool fChecksumIt)
{
    if (!pszFilename)
        return VERR_INVALID_PARAMETER;
    PSSMHANDLE pSSM = nullptr;
    int rc = openFile(pszFilename, fChecksumIt, &pSSM);
    if (RT_SUCCESS(rc))
        SSMR3Close(pSSM);
    return rc;
}

int SSMR3Seek(PSSMHANDLE pSSM, const char *pszUnit, uint32_t iInstance, uint32_t *piVersion)
{
    if (!isReader(pSSM))
        return VERR_INVALID_PARAMETER;
    if (!pszUnit)
        return VERR_INVALID_POINTER;
    // The old unit is given up before the search, so a failed seek leaves no current unit. The
    // decompressor goes too, as it holds state and buffered input of the unit being left.
    pSSM->offUnit = UINT64_MAX;
    pSSM->fInUnit = false;
    pSSM->pV1Decomp.reset();
    pSSM->cbUnitLeftV1 = 0;
    // Replaces an earlier failure of reading data, so one bad unit does not prevent seeking to
    // another. A stream failure in rcStrm and a cancel request remain in force and show up on the
    // next read.
    pSSM->rc = pSSM->uFmtMajor == 1 ? seekV1(pSSM, pszUnit, iInstance, piVersion)
                                    : seekV2(pSSM, pszUnit, iInstance, piVersion);
    return pSSM->rc;
}

int SSMR3Close(PSSMHANDLE pSSM)
{
    if (!isReader(pSSM))
        return VERR_INVALID_PARAMETER;
    int rc = pSSM->pOps->pfnClose(pSSM->pvUser, false);
    // Recorded through strmSetError, so an earlier stream failure takes precedence over the one
    // from closing. Data errors kept in pSSM->rc are not reported here, and the handle is gone in
    // either case.
    if (RT_FAILURE(rc))
        strmSetError(pSSM, rc);
    rc = pSSM->rcStrm;
    delete pSSM;
    return rc;
}

int SSMR3NextUnit(PSSMHANDLE pSSM, char *pszName, size_t cbName, uint32_t *piInstance, uint32_t *puVersion)
{
    uint32_t uPass;
    return SSMR3NextUnitEx(pSSM, pszName, cbName, piInstance, puVersion, &uPass);
}

int SSMR3NextUnitEx(PSSMHANDLE pSSM, char *pszName, size_t cbName, uint32_t *piInstance, uint32_t *puVersion,
                    uint32_t *puPass)
{
    if (!isReader(pSSM))
        return VERR_INVALID_PARAMETER;
    if (!pszName || !piInstance || !puVersion || !puPass)
        return VERR_INVALID_POINTER;
    if (pSSM->fCancelled.load(std::memory_order_relaxed))
        return pSSM->rc = VERR_SSM_CANCELLED;
    if (pSSM->uFmtMajor == 1)
        return VERR_NOT_SUPPORTED;   // version 1 files are only read by seeking
    int rc;
    // The next header is found only by reading past the rest of this unit. A stored data failure
    // is returned from the skip, so the walk stops there; once the terminator has been reached, a
    // failure from probing past it does not matter.
    if (pSSM->fInUnit && !pSSM->fEndOfData)
    {
        rc = SSMR3SkipToEndOfUnit(pSSM);
        if (RT_FAILURE(rc))
            return rc;
    }
    else if (pSSM->rc == VINF_EOF)
        return VINF_EOF;   // the last unit was passed; what follows is the directory
    // Like a seek, moving to the next unit replaces a failure left by an earlier seek.
    pSSM->fInUnit = false;

    // The CRC and the position must be taken before the header is read, as the header records both
    // as they were in front of it.
    strmCrcUpdate(pSSM);
    uint32_t uStateBefore = ssmCrcState(pSSM->uStrmCrc);
    uint64_t offHdr = pSSM->offStrmBuf + pSSM->offStrmRead;
    ssm::UnitHdrV2 hdr{};
    rc = strmRead(pSSM, &hdr, ssm::kUnitHdrFixed);
    if (RT_FAILURE(rc))
        return pSSM->rc = mapStreamError(rc);
    // The directory directly follows the last unit. VINF_EOF is kept in the handle so that
    // repeated calls return it again without reading on.
    if (!memcmp(hdr.szMagic, ssm::kDirMagic, sizeof(hdr.szMagic)))
        return pSSM->rc = VINF_EOF;
    if (memcmp(hdr.szMagic, ssm::kUnitMagic, sizeof(hdr.szMagic)))
        return pSSM->rc = VERR_SSM_INTEGRITY_UNIT_MAGIC;
    if (hdr.offStream != offHdr || hdr.cbName < 1 || hdr.cbName > 95)
        return pSSM->rc = VERR_SSM_INTEGRITY_UNIT;
    // Only the bytes of the structure are read; a longer name cannot be in a valid header.
    if (ssm::kUnitHdrFixed + hdr.cbName > sizeof(hdr))
        return pSSM->rc = VERR_SSM_INTEGRITY_UNIT;
    rc = strmRead(pSSM, hdr.szName, hdr.cbName);
    if (RT_FAILURE(rc))
        return pSSM->rc = mapStreamError(rc);
    // seekV2 compares the name with a given string; here it is handed to the caller as a string,
    // so the terminator needs its own check.
    if (hdr.szName[hdr.cbName - 1] != '\0')
        return pSSM->rc = VERR_SSM_INTEGRITY_UNIT;
    ssm::UnitHdrV2 copy = hdr;
    copy.u32CRC = 0;
    if (ssm::crc32(0, &copy, ssm::kUnitHdrFixed + hdr.cbName) != hdr.u32CRC
        || (pSSM->fStrmCrc && hdr.u32CurStreamCRC != uStateBefore))
        return pSSM->rc = VERR_SSM_INTEGRITY_CRC;
    // The stream is already past the header, so the buffer has to be large enough on the first
    // call. 95 bytes hold every name accepted above.
    if (hdr.cbName > cbName)
        return pSSM->rc = VERR_BUFFER_OVERFLOW;
    memcpy(pszName, hdr.szName, hdr.cbName);
    *piInstance = hdr.u32Instance;
    *puVersion = hdr.u32Version;
    *puPass = hdr.u32Pass;
    resetUnit(pSSM);
    return pSSM->rc = VINF_SUCCESS;
}

int SSMR3CheckUnitFullyRead(PSSMHANDLE pSSM)
{
    int rc = checkRead(pSSM);
    // A reader that probed for optional data past the unit's end has read all of it.
    if (rc == VERR_SSM_LOADED_TOO_MUCH && pSSM->fEndOfData && pSSM->offDataBuffer >= pSSM->cbDataBuffer)
        return VINF_SUCCESS;
    // Version 1 units get no completeness check; success here only means that no read has failed.
    if (RT_FAILURE(rc) || pSSM->uFmtMajor == 1)
        return rc;
    if (!pSSM->fInUnit)
        return VERR_SSM_INVALID_STATE;
    if (pSSM->offDataBuffer < pSSM->cbDataBuffer)
        return VERR_SSM_LOADED_TOO_LITTLE;
    // Empty records may sit before the terminator; any byte of data is data left unread.
    while (!pSSM->fEndOfData)
    {
        if (pSSM->cbRecLeft > 0)
            return VERR_SSM_LOADED_TOO_LITTLE;
        // This may read on in the stream as far as the terminator, and so verifies the unit's size
        // and CRC as well.
        rc = readRecHdr(pSSM);
        if (RT_FAILURE(rc))
            return pSSM->rc = rc;
    }
    return VINF_SUCCESS;
}

int SSMR3GetMem(PSSMHANDLE pSSM, void *pv, size_t cb)
{
    // On failure the buffer may already hold part of the data, so callers must not use it.
    int rc = checkRead(pSSM);
    return RT_SUCCESS(rc) ? readData(pSSM, pv, cb) : rc;
}

// The typed getters copy the stored bytes as they are, with no conversion of byte order, so the
// type's size must match what was saved.
int SSMR3GetU8(PSSMHANDLE pSSM, uint8_t *pu8) { return SSMR3GetMem(pSSM, pu8, sizeof(*pu8)); }
int SSMR3GetU16(PSSMHANDLE pSSM, uint16_t *pu16) { return SSMR3GetMem(pSSM, pu16, sizeof(*pu16)); }
int SSMR3GetU32(PSSMHANDLE pSSM, uint32_t *pu32) { return SSMR3GetMem(pSSM, pu32, sizeof(*pu32)); }
int SSMR3GetS32(PSSMHANDLE pSSM, int32_t *pi32) { return SSMR3GetMem(pSSM, pi32, sizeof(*pi32)); }
int SSMR3GetU64(PSSMHANDLE pSSM, uint64_t *pu64) { return SSMR3GetMem(pSSM, pu64, sizeof(*pu64)); }

int SSMR3GetS8(PSSMHANDLE pSSM, int8_t *pi8) { return SSMR3GetMem(pSSM, pi8, sizeof(*pi8)); }
int SSMR3GetS16(PSSMHANDLE pSSM, int16_t *pi16) { return SSMR3GetMem(pSSM, pi16, sizeof(*pi16)); }
int SSMR3GetS64(PSSMHANDLE pSSM, int64_t *pi64) { return SSMR3GetMem(pSSM, pi64, sizeof(*pi64)); }
int SSMR3GetU128(PSSMHANDLE pSSM, unsigned __int128 *pu128) { return SSMR3GetMem(pSSM, pu128, sizeof(*pu128)); }
int SSMR3GetS128(PSSMHANDLE pSSM, __int128 *pi128) { return SSMR3GetMem(pSSM, pi128, sizeof(*pi128)); }

namespace {

/** 8 bytes, or 4 widened with zeros, by the guest's width the file records. */
int getGuestWidth(PSSMHANDLE pSSM, unsigned cbGuest, uint64_t *pu64)
{
    if (cbGuest == 8)
        return SSMR3GetU64(pSSM, pu64);
    // Goes through a local so that the upper half is cleared: FF FF FF FF in the file becomes
    // 0x00000000FFFFFFFF. The caller's value is untouched on failure.
    uint32_t u32 = 0;
    int rc = SSMR3GetU32(pSSM, &u32);
    if (RT_SUCCESS(rc))
        *pu64 = u32;
    return rc;
}

} // namespace

int SSMR3GetGCPhys(PSSMHANDLE pSSM, uint64_t *pGCPhys)
{
    // Needed before the width is taken from the handle, which may be null or not a reader.
    int rc = checkRead(pSSM);
    return RT_SUCCESS(rc) ? getGuestWidth(pSSM, pSSM->cbGCPhys, pGCPhys) : rc;
}

int SSMR3GetGCPtr(PSSMHANDLE pSSM, uint64_t *pGCPtr)
{
    int rc = checkRead(pSSM);
    return RT_SUCCESS(rc) ? getGuestWidth(pSSM, pSSM->cbGCPtr, pGCPtr) : rc;
}

int SSMR3GetBool(PSSMHANDLE pSSM, bool *pf)
{
    // Read as a byte first, since a bool must not be given a stored value such as 2; anything
    // other than zero is true.
    uint8_t u8 = 0;
    int rc = SSMR3GetU8(pSSM, &u8);
    if (RT_SUCCESS(rc))
        *pf = u8 != 0;
    return rc;
}

int SSMR3GetStrZEx(PSSMHANDLE pSSM, char *psz, size_t cbMax, size_t *pcchStr)
{
    uint32_t cch = 0;
    int rc = SSMR3GetU32(pSSM, &cch);
    if (RT_FAILURE(rc))
        return rc;
    // Leaves room for the terminator, which is not in the file: a buffer of 16 takes at most 15
    // characters. The length has been consumed by now while the characters have not, so the next
    // read would start with them.
    if (cch >= cbMax)
        return VERR_TOO_MUCH_DATA;
    rc = SSMR3GetMem(pSSM, psz, cch);
    if (RT_SUCCESS(rc))
    {
        psz[cch] = '\0';
        if (pcchStr)
            *pcchStr = cch;
    }
    return rc;
}

int SSMR3GetStrZ(PSSMHANDLE pSSM, char *psz, size_t cbMax)
{
    return SSMR3GetStrZEx(pSSM, psz, cbMax, nullptr);
}

int SSMR3Skip(PSSMHANDLE pSSM, size_t cb)
{
    if (!isReader(pSSM))
        return VERR_SSM_INVALID_STATE;
    uint8_t abScratch[kSkipChunk];
    while (cb > 0)
    {
        // Goes through normal reads, so cb counts expanded data, not bytes in the file, and a skip
        // can cross records.
        size_t cbChunk = std::min(cb, kSkipChunk);
        int rc = SSMR3GetMem(pSSM, abScratch, cbChunk);
        if (RT_FAILURE(rc))
            return rc;
        cb -= cbChunk;
    }
    return VINF_SUCCESS;
}

int SSMR3SkipToEndOfUnit(PSSMHANDLE pSSM)
{
    int rc = checkRead(pSSM);
    if (RT_FAILURE(rc) || pSSM->uFmtMajor == 1)
        return rc;
    // Buffered data belongs to a record already consumed from the stream, so it can simply be
    // dropped.
    pSSM->cbDataBuffer = pSSM->offDataBuffer = 0;
    uint8_t abScratch[kSkipChunk];
    while (!pSSM->fEndOfData)
    {
        while (pSSM->cbRecLeft > 0)
        {
            size_t cbChunk = std::min<size_t>(pSSM->cbRecLeft, kSkipChunk);
            // Bodies are passed over as stored, without expanding them. They are still read, not
            // seeked over, because offUnit and the running CRC must be right when readRecHdr
            // checks the terminator.
            rc = unitRead(pSSM, abScratch, cbChunk);
            if (RT_FAILURE(rc))
                return pSSM->rc = rc;
            pSSM->cbRecLeft -= static_cast<uint32_t>(cbChunk);
        }
        rc = readRecHdr(pSSM);
        if (RT_FAILURE(rc))
            return pSSM->rc = rc;
    }
    return VINF_SUCCESS;
}
