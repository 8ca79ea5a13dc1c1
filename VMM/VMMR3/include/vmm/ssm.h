// Saved-state files: one handle type for writing a file unit by unit and for reading it back
// (open and validate, seek to a unit, typed reads).
#pragma once

#include <rt/types.h>

#include <cstddef>
#include <cstdint>

struct SSMHANDLE;
using PSSMHANDLE = SSMHANDLE *;

/** First and last word of a stream operation table. */
inline constexpr uint32_t SSMSTRMOPS_VERSION = 0x55aa0001;

/**
 * The operations under a saved-state stream, called strictly in file order when writing.
 * A file is one implementation; a teleport connection is another (seek and size may then
 * fail with VERR_NOT_SUPPORTED).
 */
struct SSMSTRMOPS
{
    uint32_t u32Version;
    int (*pfnWrite)(void *pvUser, uint64_t offStream, const void *pvBuf, size_t cbToWrite);
    /** Reads at the given offset; *pcbRead of 0 means the end of the stream. */
    int (*pfnRead)(void *pvUser, uint64_t offStream, void *pvBuf, size_t cbToRead, size_t *pcbRead);
    int (*pfnSeek)(void *pvUser, int64_t offSeek, unsigned uMethod, uint64_t *poffActual);
    uint64_t (*pfnTell)(void *pvUser);
    int (*pfnSize)(void *pvUser, uint64_t *pcb);
    /** Polled between writes; a failure cancels the save with VERR_SSM_CANCELLED. */
    int (*pfnIsOk)(void *pvUser);
    /** Always called once, at the end; fCancelled when the stream is incomplete. */
    int (*pfnClose)(void *pvUser, bool fCancelled);
    uint32_t u32EndVersion;
};
using PCSSMSTRMOPS = const SSMSTRMOPS *;

/** The pass number of the units written after the live passes (and of every unit of other saves). */
inline constexpr uint32_t SSM_PASS_FINAL = UINT32_C(0xffffffff);

/**
 * Makes every later put, get, unit step and stream write of the handle fail with
 * VERR_SSM_CANCELLED. May be called from any thread while the handle is alive.
 */
void SSMR3CancelHandle(PSSMHANDLE pSSM);

/** SSMR3CreateFile flag: the file is written by a live save (header flag bit 1). */
inline constexpr uint32_t SSM_CREATE_F_LIVE = 0x1;

// Reading.
int SSMR3Open(const char *pszFilename, unsigned fFlags, PSSMHANDLE *ppSSM);
int SSMR3Seek(PSSMHANDLE pSSM, const char *pszUnit, uint32_t iInstance, uint32_t *piVersion);
/** Opens a stream; without a size (a connection) only the header is validated. */
int SSMR3OpenStream(PCSSMSTRMOPS pOps, void *pvUser, PSSMHANDLE *ppSSM);
int SSMR3Close(PSSMHANDLE pSSM);
/**
 * Moves to the next unit in file order (after skipping what is left of the current one) and
 * positions the handle at its data. VINF_EOF after the last unit. For loading every unit and
 * for connections, which have no directory.
 */
int SSMR3NextUnit(PSSMHANDLE pSSM, char *pszName, size_t cbName, uint32_t *piInstance, uint32_t *puVersion);
/** As SSMR3NextUnit, also giving the pass the unit was written in (SSM_PASS_FINAL or a live pass). */
int SSMR3NextUnitEx(PSSMHANDLE pSSM, char *pszName, size_t cbName, uint32_t *piInstance, uint32_t *puVersion,
                    uint32_t *puPass);
/**
 * After a unit's data was read: VINF_SUCCESS when nothing is left of it, VERR_SSM_LOADED_TOO_LITTLE
 * when data is left (the rest is still skipped by the next SSMR3NextUnit).
 */
int SSMR3CheckUnitFullyRead(PSSMHANDLE pSSM);
int SSMR3ValidateFile(const char *pszFilename, bool fChecksumIt);

int SSMR3GetMem(PSSMHANDLE pSSM, void *pv, size_t cb);
int SSMR3GetU8(PSSMHANDLE pSSM, uint8_t *pu8);
int SSMR3GetU16(PSSMHANDLE pSSM, uint16_t *pu16);
int SSMR3GetU32(PSSMHANDLE pSSM, uint32_t *pu32);
int SSMR3GetS32(PSSMHANDLE pSSM, int32_t *pi32);
int SSMR3GetU64(PSSMHANDLE pSSM, uint64_t *pu64);
int SSMR3GetBool(PSSMHANDLE pSSM, bool *pf);
int SSMR3GetS8(PSSMHANDLE pSSM, int8_t *pi8);
int SSMR3GetS16(PSSMHANDLE pSSM, int16_t *pi16);
int SSMR3GetS64(PSSMHANDLE pSSM, int64_t *pi64);
int SSMR3GetU128(PSSMHANDLE pSSM, unsigned __int128 *pu128);
int SSMR3GetS128(PSSMHANDLE pSSM, __int128 *pi128);
/** A guest-physical address: 8 bytes, or 4 widened with zeros when the file's guest used 4. */
int SSMR3GetGCPhys(PSSMHANDLE pSSM, uint64_t *pGCPhys);
/** A guest pointer: 8 bytes, or 4 widened with zeros when the file's guest used 4. */
int SSMR3GetGCPtr(PSSMHANDLE pSSM, uint64_t *pGCPtr);
/** A 32-bit length and that many bytes; the length must be below cbMax (room for the zero). */
int SSMR3GetStrZ(PSSMHANDLE pSSM, char *psz, size_t cbMax);
int SSMR3GetStrZEx(PSSMHANDLE pSSM, char *psz, size_t cbMax, size_t *pcchStr);
int SSMR3Skip(PSSMHANDLE pSSM, size_t cb);

/** How SSMR3GetStruct fills a field. */
enum class SSMFIELDTRANS : uint32_t
{
    NoTransformation = 1,   ///< the field's bytes as they are
    GCPhys,                 ///< a guest-physical address into an 8-byte field
    GCPtr,                  ///< a guest pointer into an 8-byte field
    U32,                    ///< 4 bytes into a 4-byte field
    U32Array,               ///< consecutive 4-byte values; the size a non-zero multiple of 4
};

/** One field of a structure; a table ends with a size or an offset of all ones. */
struct SSMFIELD
{
    SSMFIELDTRANS enmTransform;
    uint32_t off;
    uint32_t cb;
};
inline constexpr SSMFIELD SSMFIELD_ENTRY_TERM = {SSMFIELDTRANS::NoTransformation, UINT32_MAX, UINT32_MAX};

/** Begin marker, the fields in table order, end marker (0x19200102 and 0x19920406). */
int SSMR3GetStruct(PSSMHANDLE pSSM, void *pvStruct, const SSMFIELD *paFields);
int SSMR3SkipToEndOfUnit(PSSMHANDLE pSSM);

// Writing. A file is created, gets its units one after the other and is either finished
// (directory and footer written) or aborted (closed and deleted); both free the handle.
int SSMR3CreateFile(const char *pszFilename, uint32_t fFlags, PSSMHANDLE *ppSSM);
/** As SSMR3CreateFile over a stream; the stream is closed by finishing or aborting. */
int SSMR3CreateStream(PCSSMSTRMOPS pOps, void *pvUser, uint32_t fFlags, PSSMHANDLE *ppSSM);
int SSMR3BeginUnit(PSSMHANDLE pSSM, const char *pszUnit, uint32_t iInstance, uint32_t uVersion,
                   uint32_t uPass);
int SSMR3EndUnit(PSSMHANDLE pSSM);
int SSMR3FinishFile(PSSMHANDLE pSSM);
void SSMR3AbortFile(PSSMHANDLE pSSM);

int SSMR3PutMem(PSSMHANDLE pSSM, const void *pv, size_t cb);
/**
 * SSMR3PutMem that never waits for the save's threads or its stream: for bytes copied under a
 * lock that others wait for. It takes more memory instead; the next put that may wait makes up.
 */
int SSMR3PutMemNoWait(PSSMHANDLE pSSM, const void *pv, size_t cb);
int SSMR3PutU8(PSSMHANDLE pSSM, uint8_t u8);
int SSMR3PutU16(PSSMHANDLE pSSM, uint16_t u16);
int SSMR3PutU32(PSSMHANDLE pSSM, uint32_t u32);
int SSMR3PutS32(PSSMHANDLE pSSM, int32_t i32);
int SSMR3PutU64(PSSMHANDLE pSSM, uint64_t u64);
int SSMR3PutBool(PSSMHANDLE pSSM, bool f);
int SSMR3PutStrZ(PSSMHANDLE pSSM, const char *psz);
/**
 * Appends already encoded records to the open unit as they stand (the unit's terminator is
 * still written by SSMR3EndUnit). For copying record streams and for building test files.
 */
int SSMR3PutEncodedRecords(PSSMHANDLE pSSM, const void *pv, size_t cb);
