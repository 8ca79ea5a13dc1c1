// Environment blocks: private sets of NAME=value strings, and the forwarding of the same calls
// to the process environment for RTENV_DEFAULT.
#include <rt/codepage.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/sort.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>
#include "../alloc/mem-deleters.h"

#include <cstring>
#include <memory>

// Keeps environment variables in private, growable arrays of UTF-8 NAME=value strings. Calls given
// RTENV_DEFAULT act on the process environment instead, converting between UTF-8 and the current
// code page where strings are passed in or copied out. A block comes from RTEnvCreate or
// RTEnvClone and ends in RTEnvDestroy. Lookups go through findVar, whose slot numbers hold only
// until the block changes. A block can be exported as a code page pointer array, which it owns, or
// as a UTF-16 block, which the caller frees. Nothing here locks a block, so threads sharing one
// must serialise their calls.
extern char **environ;

// The first cVars slots of papszEnv hold strings owned by the block; the slots behind them are
// null, and there is at least one of those.
struct RTENVBLOCK
{
    uint32_t u32Magic;
    size_t cVars;
    size_t cAllocated;
    char **papszEnv;
    // The array last built by RTEnvGetExecEnvP, or null. It is a snapshot that later changes to
    // the variables do not touch.
    char **papszEnvOtherCP;
};

namespace {

constexpr uint32_t kEnvMagic = 0x19571010;
constexpr uint32_t kEnvMagicDead = 0x19571011;
constexpr size_t kcSlotStep = 16;

using StrPtr = std::unique_ptr<char, RTStrDeleter>;

// Does not know RTENV_DEFAULT, so callers must sort out that value before asking.
bool isLiveBlock(RTENV Env) noexcept
{
    return RT_VALID_PTR(Env) && Env->u32Magic == kEnvMagic;
}

int createBlock(RTENV *pEnv, size_t cVars) noexcept
{
    auto *pBlock = static_cast<RTENVBLOCK *>(RTMemAllocTag(sizeof(RTENVBLOCK), RTMEM_TAG_HERE));
    if (!pBlock)
        return VERR_NO_MEMORY;
    pBlock->u32Magic = kEnvMagic;
    pBlock->cVars = 0;
    pBlock->papszEnvOtherCP = nullptr;
    // Rounds up to whole steps of 16 slots, with 16 as the minimum: 3 gives 16 and 17 gives 32.
    pBlock->cAllocated = cVars < kcSlotStep ? kcSlotStep : RT_ALIGN_T(cVars, kcSlotStep);
    pBlock->papszEnv = static_cast<char **>(RTMemAllocZTag(pBlock->cAllocated * sizeof(char *), RTMEM_TAG_HERE));
    if (!pBlock->papszEnv)
    {
        RTMemFree(pBlock);
        return VERR_NO_MEMORY;
    }
    *pEnv = pBlock;
    return VINF_SUCCESS;
}

void freeExecArray(RTENV Env) noexcept
{
    if (!Env->papszEnvOtherCP)
        return;
    // Walks to the null entry and not to cVars, since variables may have come or gone after the
    // array was built.
    for (char **ppsz = Env->papszEnvOtherCP; *ppsz; ppsz++)
        RTStrFree(*ppsz);
    RTMemFree(Env->papszEnvOtherCP);
    Env->papszEnvOtherCP = nullptr;
}

// The slot of the variable NAME, or -1.
ssize_t findVar(RTENV Env, const char *pszVar, size_t cchVar) noexcept
{
    // The test for '=' keeps PATH from matching PATHEXT=x. It stays inside the entry, because an
    // equal prefix proves that the entry has at least cchVar characters.
    for (size_t i = 0; i < Env->cVars; i++)
        if (std::strncmp(Env->papszEnv[i], pszVar, cchVar) == 0 && Env->papszEnv[i][cchVar] == '=')
            return static_cast<ssize_t>(i);
    return -1;
}

int checkName(const char *pszVar) noexcept
{
    if (!RT_VALID_PTR(pszVar))
        return VERR_INVALID_POINTER;
    return *pszVar ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
}

int compareVars(const void *pv1, const void *pv2, void *) noexcept
{
    // Compares whole entries bytewise, '=' and value included, so "A1=2" sorts before "A=1" ('1'
    // is 0x31, '=' is 0x3D).
    return std::strcmp(static_cast<const char *>(pv1), static_cast<const char *>(pv2));
}

int toCurrentCP(const char *pszUtf8, StrPtr &pszOut) noexcept
{
    char *psz = nullptr;
    int rc = RTStrUtf8ToCurrentCPTag(&psz, pszUtf8, RTMEM_TAG_HERE);
    pszOut.reset(psz);
    return rc;
}

} // namespace

int RTEnvCreate(RTENV *pEnv) noexcept
{
    if (!RT_VALID_PTR(pEnv))
        return VERR_INVALID_POINTER;
    return createBlock(pEnv, kcSlotStep);
}

// NIL_RTENV and RTENV_DEFAULT count as success with nothing to free, so cleanup code may pass
// either.
int RTEnvDestroy(RTENV Env) noexcept
{
    if (Env == NIL_RTENV || Env == RTENV_DEFAULT)
        return VINF_SUCCESS;
    if (!isLiveBlock(Env))
        return VERR_INVALID_HANDLE;
    Env->u32Magic = kEnvMagicDead;
    for (size_t i = Env->cVars; i-- > 0;)
        RTStrFree(Env->papszEnv[i]);
    RTMemFree(Env->papszEnv);
    // Must come before Env itself is freed, as the array is reached through it.
    freeExecArray(Env);
    RTMemFree(Env);
    return VINF_SUCCESS;
}

int RTEnvClone(RTENV *pEnv, RTENV EnvToClone) noexcept
{
    if (!RT_VALID_PTR(pEnv))
        return VERR_INVALID_POINTER;
    bool const fFromProcess = EnvToClone == RTENV_DEFAULT;
    if (!fFromProcess && !isLiveBlock(EnvToClone))
        return VERR_INVALID_HANDLE;

    char *const *papszSrc = fFromProcess ? environ : EnvToClone->papszEnv;
    size_t cVars = fFromProcess ? 0 : EnvToClone->cVars;
    if (fFromProcess && papszSrc)
        while (papszSrc[cVars])
            cVars++;

    RTENV Env;
    // Asks for one slot more than the variables need, to keep a null slot: 16 variables request 17
    // and get 32.
    int rc = createBlock(&Env, cVars + 1);
    if (RT_FAILURE(rc))
        return rc;
    for (size_t i = 0; i < cVars; i++)
    {
        char *pszCopy = nullptr;
        // Process strings are in the current code page and need converting; those of a block are
        // UTF-8 already and are only duplicated.
        if (fFromProcess)
            rc = RTStrCurrentCPToUtf8Tag(&pszCopy, papszSrc[i], RTMEM_TAG_HERE);
        else
        {
            pszCopy = RTStrDupTag(papszSrc[i], RTMEM_TAG_HERE);
            rc = pszCopy ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
        }
        if (RT_FAILURE(rc))
        {
            // cVars counts just the strings stored so far, so a half-filled block is freed
            // correctly.
            RTEnvDestroy(Env);
            return rc;
        }
        Env->papszEnv[Env->cVars++] = pszCopy;
    }
    *pEnv = Env;
    return VINF_SUCCESS;
}

int RTEnvSetEx(RTENV Env, const char *pszVar, const char *pszValue) noexcept
{
    int rc = checkName(pszVar);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;

    if (Env == RTENV_DEFAULT)
    {
        StrPtr pszVarCP, pszValueCP;
        rc = toCurrentCP(pszVar, pszVarCP);
        if (RT_SUCCESS(rc))
            rc = toCurrentCP(pszValue, pszValueCP);
        return RT_SUCCESS(rc) ? RTEnvSet(pszVarCP.get(), pszValueCP.get()) : rc;
    }
    if (!isLiveBlock(Env))
        return VERR_INVALID_HANDLE;

    size_t const cchVar = std::strlen(pszVar);
    size_t const cchValue = std::strlen(pszValue);
    // Built before the block is touched, so running out of memory leaves the old value in place.
    // NAME "A" with value "xyz" takes 1 + 1 + 3 + 1 = 6 bytes.
    char *pszEntry = RTStrAllocTag(cchVar + 1 + cchValue + 1, RTMEM_TAG_HERE);
    if (!pszEntry)
        return VERR_NO_MEMORY;
    std::memcpy(pszEntry, pszVar, cchVar);
    pszEntry[cchVar] = '=';
    std::memcpy(pszEntry + cchVar + 1, pszValue, cchValue + 1);

    ssize_t const iVar = findVar(Env, pszVar, cchVar);
    if (iVar >= 0)
    {
        RTStrFree(Env->papszEnv[iVar]);
        Env->papszEnv[iVar] = pszEntry;
        return VINF_SUCCESS;
    }
    // Keep at least one nil slot behind the variables.
    if (Env->cAllocated < Env->cVars + 2)
    {
        // With 16 slots the 15th variable still fits, as 16 < 14 + 2 is false; the 16th grows the
        // array to 32.
        size_t const cNew = Env->cAllocated + kcSlotStep;
        auto **papszNew = static_cast<char **>(RTMemReallocTag(Env->papszEnv, cNew * sizeof(char *), RTMEM_TAG_HERE));
        if (!papszNew)
        {
            RTStrFree(pszEntry);
            return VERR_NO_MEMORY;
        }
        // Reallocation does not clear the added slots, and those behind the variables must be
        // null.
        std::memset(&papszNew[Env->cAllocated], 0, kcSlotStep * sizeof(char *));
        Env->papszEnv = papszNew;
        Env->cAllocated = cNew;
    }
    Env->papszEnv[Env->cVars++] = pszEntry;
    return VINF_SUCCESS;
}

int RTEnvUnsetEx(RTENV Env, const char *pszVar) noexcept
{
    int rc = checkName(pszVar);
    if (RT_FAILURE(rc))
        return rc;
    if (Env == RTENV_DEFAULT)
    {
        StrPtr pszVarCP;
        rc = toCurrentCP(pszVar, pszVarCP);
        return RT_SUCCESS(rc) ? RTEnvUnset(pszVarCP.get()) : rc;
    }
    if (!isLiveBlock(Env))
        return VERR_INVALID_HANDLE;

    rc = VINF_ENV_VAR_NOT_FOUND;
    size_t const cchVar = std::strlen(pszVar);
    // Searches again after each removal, because a block cloned from the process may hold a name
    // twice. If none is found, the result is still a success status, VINF_ENV_VAR_NOT_FOUND.
    for (ssize_t iVar; (iVar = findVar(Env, pszVar, cchVar)) >= 0;)
    {
        RTStrFree(Env->papszEnv[iVar]);
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        Env->papszEnv[iVar] = Env->papszEnv[--Env->cVars];
        Env->papszEnv[Env->cVars] = nullptr;
        rc = VINF_SUCCESS;
    }
    return rc;
}

int RTEnvPutEx(RTENV Env, const char *pszVarEqualValue) noexcept
{
    if (!RT_VALID_PTR(pszVarEqualValue))
        return VERR_INVALID_POINTER;
    const char *pszEq = std::strchr(pszVarEqualValue, '=');
    if (!pszEq)
        return RTEnvUnsetEx(Env, pszVarEqualValue);
    // Splits at the first '=', so "A=b=c" sets A to "b=c". For "=x" the name is empty and
    // RTEnvSetEx refuses it.
    StrPtr pszVar(RTStrDupNTag(pszVarEqualValue, static_cast<size_t>(pszEq - pszVarEqualValue), RTMEM_TAG_HERE));
    if (!pszVar)
        return VERR_NO_STR_MEMORY;
    return RTEnvSetEx(Env, pszVar.get(), pszEq + 1);
}

int RTEnvGetEx(RTENV Env, const char *pszVar, char *pszValue, size_t cbValue, size_t *pcchActual) noexcept
{
    if (!RT_VALID_PTR(pszVar) || (pszValue && !RT_VALID_PTR(pszValue)) || (pcchActual && !RT_VALID_PTR(pcchActual)))
        return VERR_INVALID_POINTER;
    if (!pcchActual && (!pszValue || cbValue == 0))
        return VERR_INVALID_PARAMETER;
    if (pcchActual)
        *pcchActual = 0;

    // Declared out here so that the converted process value outlives the branch and can still be
    // copied below.
    StrPtr pszFromProcess;
    const char *pszFound = nullptr;
    if (Env == RTENV_DEFAULT)
    {
        StrPtr pszVarCP;
        int rc = toCurrentCP(pszVar, pszVarCP);
        if (RT_FAILURE(rc))
            return rc;
        const char *pszValueCP = RTEnvGet(pszVarCP.get());
        if (pszValueCP)
        {
            char *psz = nullptr;
            rc = RTStrCurrentCPToUtf8Tag(&psz, pszValueCP, RTMEM_TAG_HERE);
            pszFromProcess.reset(psz);
            if (RT_FAILURE(rc))
                return rc;
            pszFound = psz;
        }
    }
    else
    {
        if (!isLiveBlock(Env))
            return VERR_INVALID_HANDLE;
        size_t const cchVar = std::strlen(pszVar);
        ssize_t const iVar = findVar(Env, pszVar, cchVar);
        if (iVar >= 0)
            pszFound = Env->papszEnv[iVar] + cchVar + 1;
    }
    if (!pszFound)
        return VERR_ENV_VAR_NOT_FOUND;

    size_t const cch = std::strlen(pszFound);
    if (pcchActual)
        *pcchActual = cch;
    if (!pszValue)
        return VINF_SUCCESS;
    // The terminator needs room too: "abc" has length 3 and needs 4 bytes. The length is already
    // in *pcchActual, so the caller can retry with a larger buffer.
    if (cch >= cbValue)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszValue, pszFound, cch + 1);
    return VINF_SUCCESS;
}

bool RTEnvExistEx(RTENV Env, const char *pszVar) noexcept
{
    if (!RT_VALID_PTR(pszVar))
        return false;
    if (Env == RTENV_DEFAULT)
    {
        StrPtr pszVarCP;
        return RT_SUCCESS(toCurrentCP(pszVar, pszVarCP)) && RTEnvExist(pszVarCP.get());
    }
    return isLiveBlock(Env) && findVar(Env, pszVar, std::strlen(pszVar)) >= 0;
}

// The result is not the caller's to free. For a block it lasts until the next call on that block
// or its destruction; for RTENV_DEFAULT it is normally the live environ array.
char const *const *RTEnvGetExecEnvP(RTENV Env) noexcept
{
    if (Env == RTENV_DEFAULT)
    {
        static const char *const s_apszEmpty[] = {nullptr};
        return environ ? environ : s_apszEmpty;
    }
    if (!isLiveBlock(Env))
        return nullptr;
    freeExecArray(Env);
    Env->papszEnvOtherCP = static_cast<char **>(RTMemAllocZTag((Env->cVars + 1) * sizeof(char *), RTMEM_TAG_HERE));
    if (!Env->papszEnvOtherCP)
        return nullptr;
    for (size_t i = 0; i < Env->cVars; i++)
        if (RT_FAILURE(RTStrUtf8ToCurrentCPTag(&Env->papszEnvOtherCP[i], Env->papszEnv[i], RTMEM_TAG_HERE)))
        {
            // Ends the array at the failed entry, so freeExecArray later releases the strings
            // converted before it.
            Env->papszEnvOtherCP[i] = nullptr;
            return nullptr;
        }
    return Env->papszEnvOtherCP;
}

int RTEnvQueryUtf16Block(RTENV Env, PRTUTF16 *ppwszzBlock) noexcept
{
    RTENV EnvTmp = NIL_RTENV;
    if (Env == RTENV_DEFAULT)
    {
        int rc = RTEnvClone(&EnvTmp, RTENV_DEFAULT);
        if (RT_FAILURE(rc))
            return rc;
        Env = EnvTmp;
    }
    else if (!isLiveBlock(Env))
        return VERR_INVALID_HANDLE;
    // Destroys the temporary clone on every return below; when the caller passed a block, EnvTmp
    // is nil and that block is left alone.
    std::unique_ptr<RTENVBLOCK, int (*)(RTENV)> TmpGuard(EnvTmp, RTEnvDestroy);

    // Sorts the array in place, so a block passed by the caller keeps the new order.
    RTSortApvShell(reinterpret_cast<void **>(Env->papszEnv), Env->cVars, compareVars, nullptr);

    // Starts with the two closing zeros. "A=1" adds 3 units and its terminator, for a total of 6;
    // an empty block is just the two zeros.
    size_t cwcTotal = 2;
    for (size_t i = 0; i < Env->cVars; i++)
    {
        size_t cwc;
        int rc = RTStrCalcUtf16LenEx(Env->papszEnv[i], RTSTR_MAX, &cwc);
        if (RT_FAILURE(rc))
            return rc;
        cwcTotal += cwc + 1;
    }

    auto *pwszzBlock = static_cast<PRTUTF16>(RTMemAllocTag(cwcTotal * sizeof(RTUTF16), RTMEM_TAG_HERE));
    if (!pwszzBlock)
        return VERR_NO_MEMORY;
    size_t off = 0;
    for (size_t i = 0; i < Env->cVars; i++)
    {
        // A non-null destination makes the conversion write into the block instead of allocating a
        // string.
        PRTUTF16 pwszDst = &pwszzBlock[off];
        size_t cwc = 0;
        int rc = RTStrToUtf16ExTag(Env->papszEnv[i], RTSTR_MAX, &pwszDst, cwcTotal - off, &cwc, RTMEM_TAG_HERE);
        if (RT_FAILURE(rc))
        {
            RTMemFree(pwszzBlock);
            // The space was measured above, so an overflow means the two passes disagree and is
            // reported as an internal error.
            return rc == VERR_BUFFER_OVERFLOW ? VERR_INTERNAL_ERROR_3 : rc;
        }
        off += cwc + 1;
    }
    if (off + 2 != cwcTotal)
    {
        RTMemFree(pwszzBlock);
        return VERR_INTERNAL_ERROR_2;
    }
    pwszzBlock[off] = 0;
    pwszzBlock[off + 1] = 0;
    *ppwszzBlock = pwszzBlock;
    return VINF_SUCCESS;
}

void RTEnvFreeUtf16Block(PRTUTF16 pwszzBlock) noexcept
{
    RTMemFree(pwszzBlock);
}
