// The filter record: initialisation, its getters and setters and the string table behind the
// setters that take text.
#include "usbfilter-internal.h"

#include <rt/err.h>

#include <cstring>

namespace {

bool usbfltIsValidType(uint32_t uType) noexcept
{
    return uType >= USBFILTER_TYPE_ONESHOT_IGNORE && uType <= USBFILTER_TYPE_CAPTURE;
}

/** Removes the field's string from the table and closes the gap; the field's offset becomes 0. */
void usbfltDropString(PUSBFILTERRECORD pFilter, USBFILTERFIELD &field) noexcept
{
    unsigned const off = field.value;
    field.value = 0;
    uint32_t const offEnd = pFilter->string_end;
    // Only a string that ends inside the used part of the table can go. A record that passed the
    // check may still have fields sharing a string or pointing into one; removing such a
    // string leaves the others cut or pointing past the end, and they then stay as they are.
    if (off == 0 || offEnd >= USBFILTER_STRINGS_SIZE)
        return;
    size_t const offNul = off + usbfltStringAt(pFilter, off).size();
    if (offNul > offEnd)
        return;
    size_t const cbGone = offNul + 1 - off;
    memmove(&pFilter->strings[off], &pFilter->strings[offNul + 1], offEnd - offNul);
    for (USBFILTERFIELD &other : pFilter->fields)
        if (usbfltIsStringKind(other.match_kind) && other.value >= off)
            other.value = static_cast<uint16_t>(other.value - cbGone);
    pFilter->string_end = static_cast<uint32_t>(offEnd - cbGone);
    memset(&pFilter->strings[pFilter->string_end + 1], 0, cbGone);
}

/**
 * Stores a text as the field's string, dropping the string it had; the empty text leaves the
 * field without one. The field's kind is the caller's to set.
 */
int usbfltSetString(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *psz) noexcept
{
    if (pFilter->magic != USBFILTER_MAGIC)
        return VERR_INVALID_MAGIC;
    if (enmFieldIdx >= USBFILTER_FIELD_END)
        return VERR_INVALID_PARAMETER;
    if (!usbfltIsValidPtr(psz))
        return VERR_INVALID_POINTER;
    USBFILTERFIELD &field = pFilter->fields[enmFieldIdx];
    if (usbfltIsStringKind(field.match_kind))
        usbfltDropString(pFilter, field);
    field.value = 0;
    size_t const cch = strlen(psz);
    if (cch == 0)
        return VINF_SUCCESS;
    if (pFilter->string_end + cch + 2 > USBFILTER_STRINGS_SIZE)
        return VERR_BUFFER_OVERFLOW;
    uint32_t const off = pFilter->string_end + 1;
    memcpy(&pFilter->strings[off], psz, cch + 1);
    field.value = static_cast<uint16_t>(off);
    pFilter->string_end = static_cast<uint32_t>(off + cch);
    return VINF_SUCCESS;
}

USBFILTERMATCH usbfltKind(bool fMustBePresent, USBFILTERMATCH enmPresent) noexcept
{
    return fMustBePresent ? enmPresent : USBFILTERMATCH(enmPresent + 1);
}

int usbfltSetText(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *psz,
                  USBFILTERMATCH enmKind) noexcept
{
    if (enmFieldIdx < USBFILTER_FIELD_MANUFACTURER || enmFieldIdx >= USBFILTER_FIELD_END)
        return VERR_INVALID_PARAMETER;
    int rc = usbfltSetString(pFilter, enmFieldIdx, psz);
    if (RT_SUCCESS(rc))
        pFilter->fields[enmFieldIdx].match_kind = enmKind;
    return rc;
}

} // namespace

void USBFilterInit(PUSBFILTERRECORD pFilter, USBFILTERTYPE enmType) noexcept
{
    memset(pFilter, 0, sizeof(*pFilter));
    if (!usbfltIsValidType(enmType))
        return;
    pFilter->magic = USBFILTER_MAGIC;
    pFilter->type = enmType;
    for (USBFILTERFIELD &field : pFilter->fields)
        field.match_kind = USBFILTER_MATCH_IGNORE;
}

void USBFilterClone(PUSBFILTERRECORD pDst, PCUSBFILTERRECORD pSrc) noexcept
{
    memcpy(pDst, pSrc, sizeof(*pDst));
}

void USBFilterInvalidate(PUSBFILTERRECORD pFilter) noexcept
{
    pFilter->magic = USBFILTER_MAGIC_DEAD;
    pFilter->type = USBFILTER_TYPE_INVALID;
    pFilter->string_end = UINT32_C(0xFFFFF);
}

int USBFilterSetFilterType(PUSBFILTERRECORD pFilter, USBFILTERTYPE enmType) noexcept
{
    if (pFilter->magic != USBFILTER_MAGIC)
        return VERR_INVALID_MAGIC;
    if (!usbfltIsValidType(enmType))
        return VERR_INVALID_PARAMETER;
    pFilter->type = enmType;
    return VINF_SUCCESS;
}

USBFILTERTYPE USBFilterGetFilterType(PCUSBFILTERRECORD pFilter) noexcept
{
    return pFilter->magic == USBFILTER_MAGIC ? USBFILTERTYPE(pFilter->type) : USBFILTER_TYPE_INVALID;
}

USBFILTERMATCH USBFilterGetMatchingMethod(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept
{
    if (pFilter->magic != USBFILTER_MAGIC || enmFieldIdx >= USBFILTER_FIELD_END)
        return USBFILTER_MATCH_INVALID;
    return USBFILTERMATCH(pFilter->fields[enmFieldIdx].match_kind);
}

int USBFilterGetNum(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept
{
    USBFILTERMATCH const enmKind = USBFilterGetMatchingMethod(pFilter, enmFieldIdx);
    if (enmKind != USBFILTER_MATCH_NUM_EXACT && enmKind != USBFILTER_MATCH_NUM_EXACT_OR_ABSENT)
        return -1;
    return pFilter->fields[enmFieldIdx].value;
}

const char *USBFilterGetString(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept
{
    if (!usbfltIsStringKind(USBFilterGetMatchingMethod(pFilter, enmFieldIdx)))
        return nullptr;
    unsigned const off = pFilter->fields[enmFieldIdx].value;
    return off < USBFILTER_STRINGS_SIZE ? &pFilter->strings[off] : &pFilter->strings[0];
}

int USBFilterSetIgnore(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept
{
    int rc = usbfltSetString(pFilter, enmFieldIdx, "");
    if (RT_SUCCESS(rc))
        pFilter->fields[enmFieldIdx].match_kind = USBFILTER_MATCH_IGNORE;
    return rc;
}

int USBFilterSetNumExact(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, uint16_t u16Value,
                         bool fMustBePresent) noexcept
{
    if (!USBFilterIsNumericField(enmFieldIdx))
        return VERR_INVALID_PARAMETER;
    int rc = usbfltSetString(pFilter, enmFieldIdx, "");
    if (RT_SUCCESS(rc))
    {
        pFilter->fields[enmFieldIdx].match_kind = usbfltKind(fMustBePresent, USBFILTER_MATCH_NUM_EXACT);
        pFilter->fields[enmFieldIdx].value = u16Value;
    }
    return rc;
}

int USBFilterSetNumExpression(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *pszExpression,
                              bool fMustBePresent) noexcept
{
    if (!USBFilterIsNumericField(enmFieldIdx))
        return VERR_INVALID_PARAMETER;
    if (!usbfltIsValidPtr(pszExpression))
        return VERR_INVALID_POINTER;
    while (usbfltIsBlank(*pszExpression) || *pszExpression == '|')
        pszExpression++;
    int rc = usbfltExprCheck(pszExpression);
    if (RT_SUCCESS(rc))
        rc = usbfltSetString(pFilter, enmFieldIdx, pszExpression);
    if (RT_SUCCESS(rc))
        pFilter->fields[enmFieldIdx].match_kind = usbfltKind(fMustBePresent, USBFILTER_MATCH_NUM_EXPRESSION);
    return rc;
}

int USBFilterSetStringExact(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *pszValue,
                            bool fMustBePresent) noexcept
{
    return usbfltSetText(pFilter, enmFieldIdx, pszValue, usbfltKind(fMustBePresent, USBFILTER_MATCH_STR_EXACT));
}

int USBFilterSetStringPattern(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *pszPattern,
                              bool fMustBePresent) noexcept
{
    return usbfltSetText(pFilter, enmFieldIdx, pszPattern, usbfltKind(fMustBePresent, USBFILTER_MATCH_STR_PATTERN));
}

int USBFilterSetPresenceRequired(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, bool fRequired) noexcept
{
    if (!usbfltIsValidPtr(pFilter))
        return VERR_INVALID_POINTER;
    if (pFilter->magic != USBFILTER_MAGIC)
        return VERR_INVALID_MAGIC;
    if (enmFieldIdx >= USBFILTER_FIELD_END)
        return VERR_INVALID_PARAMETER;
    uint16_t &uKind = pFilter->fields[enmFieldIdx].match_kind;
    if (uKind < USBFILTER_MATCH_IGNORE || uKind > USBFILTER_MATCH_STR_PATTERN_OR_ABSENT)
        return VERR_INVALID_MAGIC;
    if (uKind == USBFILTER_MATCH_IGNORE)
        return VWRN_INVALID_PARAMETER;
    if (uKind == USBFILTER_MATCH_PRESENT)
    {
        if (!fRequired)
            uKind = USBFILTER_MATCH_IGNORE;
        return VINF_SUCCESS;
    }
    // From kind 3 on the odd kinds require the property and the even ones accept its absence.
    bool const fIsRequired = (uKind & 1) != 0;
    if (fRequired != fIsRequired)
        uKind = static_cast<uint16_t>(fRequired ? uKind - 1 : uKind + 1);
    return VINF_SUCCESS;
}

bool USBFilterIsNumericField(USBFILTERIDX enmFieldIdx) noexcept
{
    return enmFieldIdx <= USBFILTER_FIELD_PORT;
}

bool USBFilterIsMethodNumeric(USBFILTERMATCH enmMatchingMethod) noexcept
{
    return enmMatchingMethod >= USBFILTER_MATCH_NUM_EXACT && enmMatchingMethod <= USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT;
}

bool USBFilterIsMethodString(USBFILTERMATCH enmMatchingMethod) noexcept
{
    return enmMatchingMethod >= USBFILTER_MATCH_STR_EXACT && enmMatchingMethod <= USBFILTER_MATCH_STR_PATTERN_OR_ABSENT;
}

bool USBFilterHasAnySubstatialCriteria(PCUSBFILTERRECORD pFilter) noexcept
{
    if (pFilter->magic != USBFILTER_MAGIC)
        return false;
    for (unsigned i = 0; i < USBFILTER_FIELD_END; i++)
    {
        std::string_view const text = usbfltFieldString(pFilter, i);
        switch (pFilter->fields[i].match_kind)
        {
            case USBFILTER_MATCH_NUM_EXACT:
            case USBFILTER_MATCH_NUM_EXACT_OR_ABSENT:
            case USBFILTER_MATCH_STR_EXACT:
            case USBFILTER_MATCH_STR_EXACT_OR_ABSENT:
                return true;
            case USBFILTER_MATCH_NUM_EXPRESSION:
            case USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT:
                if (text.find_first_not_of(" \t|") != std::string_view::npos)
                    return true;
                break;
            case USBFILTER_MATCH_STR_PATTERN:
            case USBFILTER_MATCH_STR_PATTERN_OR_ABSENT:
                if (text.find_first_not_of("*?") != std::string_view::npos)
                    return true;
                break;
            default:
                break;
        }
    }
    return false;
}
