// The saved-state handle, shared by the writer and the reader.
#pragma once

#include "ssm-format.h"
#include "ssm-lzf.h"

#include <vmm/ssm.h>

#include <atomic>
#include <memory>
#include <vector>

struct SsmV1Decomp;
namespace ssm {
class RecordWriter;
}

struct SSMHANDLE
{
    SSMHANDLE();
    ~SSMHANDLE();
    enum class Mode { Write, Read };
    Mode enmMode = Mode::Read;
    PCSSMSTRMOPS pOps = nullptr;      // null once the stream is closed
    void *pvUser = nullptr;
    int rc = 0;                       // sticky status of the last seek or read
    std::atomic<bool> fCancelled{false};  // set from any thread by SSMR3CancelHandle

    // Stream: a 64 KiB window over the file, with the running CRC (finished form).
    std::vector<uint8_t> abStrm;
    uint64_t offStrmBuf = 0;          // file offset of abStrm[0]
    size_t cbStrmBuf = 0;             // valid bytes (reading) or pending bytes (writing)
    size_t offStrmRead = 0;
    size_t offStrmCrc = 0;            // bytes of the window already in uStrmCrc
    bool fStrmCrc = true;
    uint32_t uStrmCrc = 0;
    int rcStrm = 0;                   // the stream's first error

    // Header.
    uint32_t fHdrFlags = 0;
    uint32_t u32SvnRev = 0;
    uint8_t cbGCPhys = 8;
    uint8_t cbGCPtr = 8;
    uint64_t cbFile = 0;

    // Unit being read or written (the data buffers are the reader's).
    uint64_t offUnit = 0;
    uint32_t cbRecLeft = 0;
    uint8_t u8RecTypeAndFlags = 0;
    bool fEndOfData = false;
    bool fInUnit = false;
    uint8_t abData[ssm::kDataBuffer];
    size_t cbDataBuffer = 0;
    size_t offDataBuffer = 0;
    uint8_t abCompr[ssm::kDataBuffer];

    // Version 1 files: the format version, the bytes left of the unit and its decompressor.
    unsigned uFmtMajor = 2;
    uint32_t cbHdr = sizeof(ssm::FileHdrV2);
    uint64_t cbUnitLeftV1 = 0;
    std::unique_ptr<struct SsmV1Decomp> pV1Decomp;

    // Writer: the directory collected so far, the records of the unit being written.
    std::vector<ssm::DirEntry> aDir;
    std::unique_ptr<ssm::RecordWriter> pRecords;
};

/** The CRC state the format stores (the value before the final complement). */
inline uint32_t ssmCrcState(uint32_t uFinished) noexcept { return ~uFinished; }
inline uint32_t ssmCrcFinished(uint32_t uState) noexcept { return ~uState; }

/** The stream operations over a file; the user handle comes from ssmFileStreamOpen. */
extern const SSMSTRMOPS g_ssmFileStreamOps;
/** Opens a file for writing (created or replaced) or for reading. */
int ssmFileStreamOpen(const char *pszFilename, bool fWrite, void **ppvUser);
