// The check of a filter record that comes from elsewhere (user mode, a stored copy): the rules
// in their order, the first broken one's status returned.
#include "usbfilter-internal.h"

#include <rt/err.h>

namespace {

/** Whether some string-bearing field starts at this offset of the table. */
bool usbfltIsFieldString(PCUSBFILTERRECORD pFilter, unsigned off) noexcept
{
    for (USBFILTERFIELD const &field : pFilter->fields)
        if (usbfltIsStringKind(field.match_kind) && field.value == off)
            return true;
    return false;
}

/** The table: strings packed from offset 1 up to string_end, each a field's, zeros after them. */
int usbfltCheckStrings(PCUSBFILTERRECORD pFilter) noexcept
{
    unsigned off = 1;
    while (off < pFilter->string_end)
    {
        size_t const cch = usbfltStringAt(pFilter, off).size();
        if (off + cch >= USBFILTER_STRINGS_SIZE || !usbfltIsFieldString(pFilter, off))
            return VERR_INVALID_PARAMETER;
        off += static_cast<unsigned>(cch) + 1;
    }
    if (off != pFilter->string_end + 1)
        return VERR_INVALID_PARAMETER;
    for (; off < USBFILTER_STRINGS_SIZE; off++)
        if (pFilter->strings[off])
            return VERR_INVALID_PARAMETER;
    return VINF_SUCCESS;
}

int usbfltCheckField(PCUSBFILTERRECORD pFilter, unsigned iField) noexcept
{
    USBFILTERFIELD const &field = pFilter->fields[iField];
    bool const fNumeric = USBFilterIsNumericField(USBFILTERIDX(iField));
    bool const fOffsetOk = field.value < pFilter->string_end || pFilter->string_end == 0;
    switch (field.match_kind)
    {
        case USBFILTER_MATCH_IGNORE:
        case USBFILTER_MATCH_PRESENT:
            return field.value == 0 ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
        case USBFILTER_MATCH_NUM_EXACT:
        case USBFILTER_MATCH_NUM_EXACT_OR_ABSENT:
            return fNumeric ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
        case USBFILTER_MATCH_NUM_EXPRESSION:
        case USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT:
            if (!fNumeric || !fOffsetOk)
                return VERR_INVALID_PARAMETER;
            return usbfltExprCheck(usbfltFieldString(pFilter, iField));
        case USBFILTER_MATCH_STR_EXACT:
        case USBFILTER_MATCH_STR_EXACT_OR_ABSENT:
        case USBFILTER_MATCH_STR_PATTERN:
        case USBFILTER_MATCH_STR_PATTERN_OR_ABSENT:
            return !fNumeric && fOffsetOk ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
        default:
            return VERR_INVALID_PARAMETER;
    }
}

} // namespace

int USBFilterCheck(PCUSBFILTERRECORD pFilter) noexcept
{
    if (!usbfltIsValidPtr(pFilter))
        return VERR_INVALID_POINTER;
    if (pFilter->magic != USBFILTER_MAGIC)
        return VERR_INVALID_MAGIC;
    if (   pFilter->type < USBFILTER_TYPE_ONESHOT_IGNORE
        || pFilter->type > USBFILTER_TYPE_CAPTURE
        || pFilter->string_end >= USBFILTER_STRINGS_SIZE
        || pFilter->strings[0] != '\0')
        return VERR_INVALID_PARAMETER;
    int rc = usbfltCheckStrings(pFilter);
    for (unsigned i = 0; i < USBFILTER_FIELD_END && RT_SUCCESS(rc); i++)
        rc = usbfltCheckField(pFilter, i);
    return rc;
}
