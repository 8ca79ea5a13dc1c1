// Command-line option parsing.
#include <rt/err.h>
#include <rt/getopt.h>
#include <rt/message.h>
#include <rt/strtonum.h>
#include <rt/utf8.h>

#include <climits>
#include <cstring>

namespace {

/** cNonOptions when every argument from iNext on is a non-option. */
constexpr int g_cAllNonOptions = INT_MAX;

constexpr uint32_t g_fBaseMask = RTOPTION_FLAG_HEX | RTOPTION_FLAG_OCT | RTOPTION_FLAG_DEC;

constexpr RTOPTIONDEF g_aStandardOptions[] = {
    { "--help", 'h', RTOPTION_REQ_NOTHING },
    { "-help", 'h', RTOPTION_REQ_NOTHING },
    { "--version", 'V', RTOPTION_REQ_NOTHING },
    { "-version", 'V', RTOPTION_REQ_NOTHING },
};

bool isDigit(char ch) noexcept
{
    return ch >= '0' && ch <= '9';
}

bool isHexDigit(char ch) noexcept
{
    return isDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

bool isSpace(char ch) noexcept
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

bool onlyBlanksAndTabs(const char *psz) noexcept
{
    while (*psz == ' ' || *psz == '\t')
        psz++;
    return !*psz;
}

const char *skipDigits(const char *psz) noexcept
{
    while (isDigit(*psz))
        psz++;
    return psz;
}

bool startsWithName(const char *pszArg, const RTOPTIONDEF &Opt) noexcept
{
    size_t const cchLong = std::strlen(Opt.pszLong);
    if (Opt.fFlags & RTOPTION_FLAG_ICASE)
        return !RTStrNICmp(Opt.pszLong, pszArg, cchLong);
    return !std::strncmp(pszArg, Opt.pszLong, cchLong);
}

PCRTOPTIONDEF lookupLong(const char *pszArg, PCRTOPTIONDEF paOptions, size_t cOptions, uint32_t fFlags) noexcept
{
    for (size_t i = 0; i < cOptions; i++)
    {
        const RTOPTIONDEF &Opt = paOptions[i];
        if (!Opt.pszLong)
            continue;
        bool const fIndexed = (Opt.fFlags & RTOPTION_FLAG_INDEX) != 0;
        if ((Opt.fFlags & RTOPTION_REQ_MASK) != RTOPTION_REQ_NOTHING)
        {
            if (startsWithName(pszArg, Opt))
            {
                const char *psz = pszArg + std::strlen(Opt.pszLong);
                if (fIndexed)
                    psz = skipDigits(psz);
                if (!*psz || *psz == ':' || *psz == '=')
                    return &Opt;
            }
        }
        else if (fIndexed)
        {
            if (startsWithName(pszArg, Opt) && !*skipDigits(pszArg + std::strlen(Opt.pszLong)))
                return &Opt;
        }
        else if (Opt.fFlags & RTOPTION_FLAG_ICASE ? !RTStrICmp(pszArg, Opt.pszLong) : !std::strcmp(pszArg, Opt.pszLong))
            return &Opt;
    }
    if (!(fFlags & RTOPTIONINIT_FLAGS_NO_STD_OPTS))
        for (const RTOPTIONDEF &Opt : g_aStandardOptions)
            if (!std::strcmp(pszArg, Opt.pszLong))
                return &Opt;
    return nullptr;
}

PCRTOPTIONDEF lookupShort(int ch, PCRTOPTIONDEF paOptions, size_t cOptions, uint32_t fFlags) noexcept
{
    for (size_t i = 0; i < cOptions; i++)
        if (paOptions[i].iShort == ch)
            return &paOptions[i];
    if (!(fFlags & RTOPTIONINIT_FLAGS_NO_STD_OPTS))
    {
        for (const RTOPTIONDEF &Opt : g_aStandardOptions)
            if (Opt.iShort == ch)
                return &Opt;
        if (ch == '?')
            return &g_aStandardOptions[0];
    }
    return nullptr;
}

/** Moves argv[iFrom] to iTo (iTo <= iFrom); what lay between shifts up one place. */
void moveArg(char **argv, int iTo, int iFrom) noexcept
{
    if (iTo == iFrom)
        return;
    char *const pszArg = argv[iFrom];
    std::memmove(&argv[iTo + 1], &argv[iTo], static_cast<size_t>(iFrom - iTo) * sizeof(argv[0]));
    argv[iTo] = pszArg;
}

/** Takes the next argument as a value, moving it in front of any set-aside non-options; null when none is left. */
const char *takeValueArg(PRTOPTIONSTATE pState) noexcept
{
    int const cSkip = pState->cNonOptions == g_cAllNonOptions ? 0 : pState->cNonOptions;
    int const iFrom = pState->iNext + cSkip;
    if (iFrom >= pState->argc)
        return nullptr;
    moveArg(pState->argv, pState->iNext, iFrom);
    return pState->argv[pState->iNext++];
}

template <typename T>
int convertInteger(const char *pszValue, uint32_t fBase, int (*pfnFull)(const char *, unsigned, T *), T *pValue) noexcept
{
    T Value{};
    int rc;
    switch (fBase)
    {
        case RTOPTION_FLAG_HEX: rc = pfnFull(pszValue, 16, &Value); break;
        case RTOPTION_FLAG_OCT: rc = pfnFull(pszValue, 8, &Value); break;
        case RTOPTION_FLAG_DEC: rc = pfnFull(pszValue, 10, &Value); break;
        default:
            // Decimal first, so "010" is ten; warnings count as failures.
            rc = pfnFull(pszValue, 10, &Value);
            if (rc != VINF_SUCCESS && pszValue[0] == '0' && (pszValue[1] == 'x' || pszValue[1] == 'X')
                && isHexDigit(pszValue[2]))
                rc = pfnFull(pszValue, 16, &Value);
            break;
    }
    if (rc != VINF_SUCCESS)
        return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
    *pValue = Value;
    return VINF_SUCCESS;
}

/**
 * Converts t_cBytes numbers in base uBase, separated by chSep, into pabAddr.  With fEmptyOk a
 * byte other than the first and the last may be empty (two separators in a row) and is zero.
 */
template <unsigned t_cBytes>
int convertSeparatedBytes(const char *pszValue, uint8_t *pabAddr, unsigned uBase, char chSep, bool fEmptyOk) noexcept
{
    while (isSpace(*pszValue))
        pszValue++;
    uint8_t abAddr[t_cBytes];
    for (unsigned i = 0; i < t_cBytes; i++)
    {
        if (fEmptyOk && i > 0 && i < t_cBytes - 1 && *pszValue == chSep)
        {
            abAddr[i] = 0;
            pszValue++;
            continue;
        }
        char *pszNext = nullptr;
        int const rc = RTStrToUInt8Ex(pszValue, &pszNext, uBase, &abAddr[i]);
        if (i < t_cBytes - 1)
        {
            if ((rc != VINF_SUCCESS && rc != VWRN_TRAILING_CHARS) || *pszNext != chSep)
                return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            pszValue = pszNext + 1;
        }
        else if ((rc != VINF_SUCCESS && rc != VWRN_TRAILING_SPACES) || !onlyBlanksAndTabs(pszNext))
            return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
    }
    std::memcpy(pabAddr, abAddr, sizeof(abAddr));
    return VINF_SUCCESS;
}

int convertIPv4(const char *pszValue, uint8_t *pabAddr) noexcept
{
    return convertSeparatedBytes<4>(pszValue, pabAddr, 10, '.', false);
}

int convertMac(const char *pszValue, uint8_t *pabAddr) noexcept
{
    // The second to fifth byte may be empty: two colons in a row.
    return convertSeparatedBytes<6>(pszValue, pabAddr, 16, ':', true);
}

/** Converts an option's value text by the type and base bits of fFlags. */
int convertValue(uint32_t fFlags, const char *pszValue, PRTOPTIONVALUE pValueUnion) noexcept
{
    uint32_t const fType = fFlags & RTOPTION_REQ_MASK;
    uint32_t const fBase = fFlags & g_fBaseMask;
    bool const fInteger = fType >= RTOPTION_REQ_INT8 && fType <= RTOPTION_REQ_UINT64;
    if (fBase && (!fInteger || (fBase & (fBase - 1))))
        return VERR_INTERNAL_ERROR;
    switch (fType)
    {
        case RTOPTION_REQ_STRING:
            pValueUnion->psz = pszValue;
            return VINF_SUCCESS;
        case RTOPTION_REQ_INT8: return convertInteger(pszValue, fBase, RTStrToInt8Full, &pValueUnion->i8);
        case RTOPTION_REQ_UINT8: return convertInteger(pszValue, fBase, RTStrToUInt8Full, &pValueUnion->u8);
        case RTOPTION_REQ_INT16: return convertInteger(pszValue, fBase, RTStrToInt16Full, &pValueUnion->i16);
        case RTOPTION_REQ_UINT16: return convertInteger(pszValue, fBase, RTStrToUInt16Full, &pValueUnion->u16);
        case RTOPTION_REQ_INT32: return convertInteger(pszValue, fBase, RTStrToInt32Full, &pValueUnion->i32);
        case RTOPTION_REQ_UINT32: return convertInteger(pszValue, fBase, RTStrToUInt32Full, &pValueUnion->u32);
        case RTOPTION_REQ_INT64: return convertInteger(pszValue, fBase, RTStrToInt64Full, &pValueUnion->i64);
        case RTOPTION_REQ_UINT64: return convertInteger(pszValue, fBase, RTStrToUInt64Full, &pValueUnion->u64);
        case RTOPTION_REQ_IPV4ADDR: return convertIPv4(pszValue, pValueUnion->IPv4Addr);
        case RTOPTION_REQ_MACADDR: return convertMac(pszValue, pValueUnion->MacAddr);
        case RTOPTION_REQ_UUID:
        {
            RTUUIDVALUE Uuid;
            if (RT_FAILURE(RTUuidFromStr(&Uuid, pszValue)))
                return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            pValueUnion->Uuid = Uuid;
            return VINF_SUCCESS;
        }
        case RTOPTION_REQ_BOOL_ONOFF:
            if (!RTStrICmp(pszValue, "on"))
                pValueUnion->f = true;
            else if (!RTStrICmp(pszValue, "off"))
                pValueUnion->f = false;
            else
            {
                pValueUnion->psz = pszValue;
                return VERR_GETOPT_UNKNOWN_OPTION;
            }
            return VINF_SUCCESS;
        default:
            return VERR_INTERNAL_ERROR;
    }
}

/** The next argument that is to be looked at, or a final result (0, a non-option, an unknown option). */
struct NextArg
{
    PCRTOPTIONDEF pOpt;
    const char *pszArg;
    const char *pszAfterShort;  ///< for a short option: the text after its letter; null for a long one
};

int findNextOption(PRTOPTIONSTATE pState, PRTOPTIONVALUE pValueUnion, NextArg *pNext) noexcept
{
    bool const fOptsFirst = (pState->fFlags & RTOPTIONINIT_FLAGS_OPTS_FIRST) != 0;
    for (;;)
    {
        if (pState->cNonOptions == g_cAllNonOptions)
        {
            if (pState->iNext >= pState->argc)
                return 0;
            pValueUnion->psz = pState->argv[pState->iNext++];
            return VINF_GETOPT_NOT_OPTION;
        }
        if (pState->cNonOptions && pState->iNext + pState->cNonOptions >= pState->argc)
        {
            pState->cNonOptions = g_cAllNonOptions;
            continue;
        }
        if (pState->iNext >= pState->argc)
            return 0;
        int const iThis = pState->iNext + pState->cNonOptions;
        const char *pszArg = pState->argv[iThis];
        pState->iNext++;

        PCRTOPTIONDEF pOpt = lookupLong(pszArg, pState->paOptions, pState->cOptions, pState->fFlags);
        const char *pszAfterShort = nullptr;
        if (!pOpt && pszArg[0] == '-' && pszArg[1] != '-' && pszArg[1] != '\0')
        {
            pOpt = lookupShort(static_cast<unsigned char>(pszArg[1]), pState->paOptions, pState->cOptions, pState->fFlags);
            if (pOpt)
                pszAfterShort = pszArg + 2;
        }
        if (!pOpt && !std::strcmp(pszArg, "--"))
        {
            moveArg(pState->argv, pState->iNext - 1, iThis);
            pState->cNonOptions = g_cAllNonOptions;
            continue;
        }
        if (fOptsFirst)
        {
            if (pOpt || pszArg[0] == '-')
                moveArg(pState->argv, pState->iNext - 1, iThis);
            else
            {
                pState->cNonOptions++;
                pState->iNext--;
                continue;
            }
        }
        if (!pOpt)
        {
            pValueUnion->psz = pszArg;
            return pszArg[0] == '-' ? VERR_GETOPT_UNKNOWN_OPTION : VINF_GETOPT_NOT_OPTION;
        }
        *pNext = NextArg{ pOpt, pszArg, pszAfterShort };
        return 1;
    }
}

} // namespace

int RTGetOptInit(PRTOPTIONSTATE pState, int argc, char **argv, PCRTOPTIONDEF paOptions, size_t cOptions,
                 int iFirst, uint32_t fFlags) noexcept
{
    if (fFlags > (RTOPTIONINIT_FLAGS_OPTS_FIRST | RTOPTIONINIT_FLAGS_NO_STD_OPTS))
        return VERR_INVALID_PARAMETER;
    pState->iNext = iFirst;
    pState->argv = argv;
    pState->argc = argc;
    pState->paOptions = paOptions;
    pState->cOptions = cOptions;
    pState->pszNextShort = nullptr;
    pState->pDef = nullptr;
    pState->uIndex = UINT32_MAX;
    pState->fFlags = fFlags;
    pState->cNonOptions = 0;
    return VINF_SUCCESS;
}

int RTGetOpt(PRTOPTIONSTATE pState, PRTOPTIONVALUE pValueUnion) noexcept
{
    pState->pDef = nullptr;
    pState->uIndex = UINT32_MAX;
    pValueUnion->pDef = nullptr;

    NextArg Next{};
    if (pState->pszNextShort)
    {
        // Inside a cluster of short options; the cluster's argument counts as consumed while
        // this option is processed.
        pState->iNext++;
        Next.pszArg = pState->pszNextShort;
        Next.pOpt = lookupShort(static_cast<unsigned char>(*pState->pszNextShort), pState->paOptions, pState->cOptions, pState->fFlags);
        if (!Next.pOpt)
        {
            pValueUnion->psz = pState->pszNextShort;
            pState->pszNextShort = nullptr;
            return VERR_GETOPT_UNKNOWN_OPTION;
        }
        Next.pszAfterShort = pState->pszNextShort + 1;
    }
    else
    {
        if (pState->iNext >= pState->argc)
            return 0;
        int const rc = findNextOption(pState, pValueUnion, &Next);
        if (rc != 1)
            return rc;
    }
    pState->pszNextShort = nullptr;

    PCRTOPTIONDEF const pOpt = Next.pOpt;
    pValueUnion->pDef = pOpt;
    bool const fIndexed = (pOpt->fFlags & RTOPTION_FLAG_INDEX) != 0;
    const char *const pszAfterName = Next.pszAfterShort ? Next.pszAfterShort : Next.pszArg + std::strlen(pOpt->pszLong);
    if ((pOpt->fFlags & RTOPTION_REQ_MASK) != RTOPTION_REQ_NOTHING)
    {
        const char *pszValue = nullptr;
        if (Next.pszAfterShort || !fIndexed)
        {
            if (*pszAfterName == '\0')
            {
                pszValue = takeValueArg(pState);
                if (!pszValue)
                    return VERR_GETOPT_REQUIRED_ARGUMENT_MISSING;
            }
            else if (*pszAfterName == ':' || *pszAfterName == '=')
                pszValue = pszAfterName + 1;
            else
                pszValue = pszAfterName;  // only a short option gets here: -ox
        }
        else
        {
            if (*pszAfterName == '\0')
                return VERR_GETOPT_INDEX_MISSING;
            char *pszNext = nullptr;
            uint32_t uIndex = 0;
            int const rc = RTStrToUInt32Ex(pszAfterName, &pszNext, 10, &uIndex);
            if (rc == VWRN_TRAILING_CHARS)
            {
                if (*pszNext != ':' && *pszNext != '=')
                    return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
                pszValue = pszNext + 1;
            }
            else if (rc == VINF_SUCCESS)
            {
                pszValue = takeValueArg(pState);
                if (!pszValue)
                    return VERR_GETOPT_REQUIRED_ARGUMENT_MISSING;
            }
            else
                return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            pState->uIndex = uIndex;
        }
        int const rc = convertValue(pOpt->fFlags, pszValue, pValueUnion);
        if (RT_FAILURE(rc))
            return rc;
    }
    else if (Next.pszAfterShort)
    {
        if (*Next.pszAfterShort)
        {
            // More letters follow: revisit the argument for them.
            pState->iNext--;
            pState->pszNextShort = Next.pszAfterShort;
        }
    }
    else if (fIndexed)
    {
        if (*pszAfterName == '\0')
            return VERR_GETOPT_INDEX_MISSING;
        uint32_t uIndex = 0;
        if (RTStrToUInt32Full(pszAfterName, 10, &uIndex) != VINF_SUCCESS)
            return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
        pState->uIndex = uIndex;
    }
    pState->pDef = pOpt;
    return pOpt->iShort;
}

int RTGetOptFetchValue(PRTOPTIONSTATE pState, PRTOPTIONVALUE pValueUnion, uint32_t fFlags) noexcept
{
    if (!pState->pDef)
        return VERR_GETOPT_UNKNOWN_OPTION;
    if ((fFlags & ~(RTOPTION_REQ_MASK | UINT32_C(0x001F0000))) || !(fFlags & RTOPTION_REQ_MASK))
        return VERR_INVALID_PARAMETER;
    pValueUnion->psz = nullptr;
    const char *pszValue = takeValueArg(pState);
    if (!pszValue)
        return VERR_GETOPT_REQUIRED_ARGUMENT_MISSING;
    pValueUnion->pDef = pState->pDef;
    return convertValue(fFlags, pszValue, pValueUnion);
}

int RTGetOptPrintError(int ch, PCRTOPTIONVALUE pValueUnion) noexcept
{
    if (ch == VINF_GETOPT_NOT_OPTION)
        RTMsgError("Invalid parameter: %s", pValueUnion->psz);
    else if (ch > 0)
    {
        if (ch >= 0x21 && ch <= 0x7e)
            RTMsgError("Unhandled option: -%c", ch);
        else
            RTMsgError("Unhandled option: %i (%#x)", ch, ch);
    }
    else if (ch == VERR_GETOPT_UNKNOWN_OPTION)
        RTMsgError("Unknown option: '%s'", pValueUnion->psz);
    else if (pValueUnion->pDef)
        RTMsgError("%s: %Rrs\n", pValueUnion->pDef->pszLong, ch);
    else
        RTMsgError("%Rrs\n", ch);
    return 2;
}
