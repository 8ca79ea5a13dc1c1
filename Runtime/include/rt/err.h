// Status codes, their lookup tables and the conversions from platform error codes.
#pragma once

#include <rt/types.h>
#include <rt/errcodes.h>   // generated: every VINF_/VWRN_/VERR_ constant

#include <cstdarg>

/** Success test: any status of 0 or above. */
constexpr bool RT_SUCCESS(int rc) noexcept { return rc >= 0; }
/** Failure test: any negative status. */
constexpr bool RT_FAILURE(int rc) noexcept { return rc < 0; }

/** One record of the status message table. */
struct RTSTATUSMSG
{
    const char *pszMsgShort;   ///< First sentence of the full message.
    const char *pszMsgFull;    ///< The complete description.
    const char *pszDefine;     ///< The status name, e.g. "VERR_NO_MEMORY".
    int32_t iCode;             ///< The value.
};
using PCRTSTATUSMSG = const RTSTATUSMSG *;

/** One record of the Windows error and COM result table. */
struct RTWINERRMSG
{
    const char *pszMsgFull;
    const char *pszDefine;
    int32_t iCode;
};
using PCRTWINERRMSG = const RTWINERRMSG *;

/**
 * Looks up a status code. Never fails: an unknown code yields one of four rotating
 * "Unknown Status 0x..." records whose text is only valid until four further unknown
 * lookups have happened, so print it at once.
 */
PCRTSTATUSMSG RTErrGet(int rc);
/** Looks up a Windows error code or HRESULT (exact match first, then by the low 16 bits). */
PCRTWINERRMSG RTErrWinGet(int32_t rc);
/** Looks up a COM result; the same table and rules as RTErrWinGet. */
PCRTWINERRMSG RTErrCOMGet(int32_t hrc);

int RTErrConvertFromWin32(unsigned uNativeCode);
int RTErrConvertFromErrno(unsigned uNativeCode);
int RTErrConvertFromNtStatus(int32_t rcNt);

/** Extended error information: a status with a message. */
struct RTERRORINFO
{
    uint32_t fFlags;
    int32_t rc;
    size_t cbMsg;
    char *pszMsg;
    void *apvReserved[2];
};
using PRTERRORINFO = RTERRORINFO *;
using PCRTERRORINFO = const RTERRORINFO *;

inline constexpr uint32_t RTERRORINFO_MAGIC = UINT32_C(0xBABE0000);
inline constexpr uint32_t RTERRORINFO_FLAGS_STATIC = UINT32_C(0x1);
inline constexpr uint32_t RTERRORINFO_FLAGS_ALLOC = UINT32_C(0x2);
inline constexpr uint32_t RTERRORINFO_FLAGS_SET = UINT32_C(0x4);

/**
 * An error-information record with its 3072-byte buffer right behind the fields, for the
 * caller's stack: flags RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC, cbMsg 3072. Records the
 * caller provides are never passed to RTErrInfoFree.
 */
struct RTERRINFOSTATIC
{
    RTERRORINFO Core;
    char szMsg[3072];
};

PRTERRORINFO RTErrInfoAlloc(size_t cbMsg);
int RTErrInfoAllocEx(size_t cbMsg, PRTERRORINFO *ppErrInfo);
void RTErrInfoFree(PRTERRORINFO pErrInfo);

int RTErrInfoSet(PRTERRORINFO pErrInfo, int rc, const char *pszMsg);
int RTErrInfoSetF(PRTERRORINFO pErrInfo, int rc, const char *pszFormat, ...);
int RTErrInfoSetV(PRTERRORINFO pErrInfo, int rc, const char *pszFormat, va_list va);

/** Saved per-thread error variables. */
struct RTERRORVARS
{
    int32_t ai32Vars[4];
};
using PRTERRORVARS = RTERRORVARS *;
using PCRTERRORVARS = const RTERRORVARS *;

inline constexpr int32_t RTERRORVARS_MAGIC = 0x19520117;

PRTERRORVARS RTErrVarsSave(PRTERRORVARS pVars);
void RTErrVarsRestore(PCRTERRORVARS pVars);
bool RTErrVarsAreEqual(PCRTERRORVARS pVars1, PCRTERRORVARS pVars2);
bool RTErrVarsHaveChanged(PCRTERRORVARS pVars);
