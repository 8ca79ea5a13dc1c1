// Matching a filter against a device: against a device record (rated, for the monitor and the
// filter manager) and against a device description (yes or no, for the API server).
#include "usbfilter-internal.h"

namespace {

/** Points of one field of USBFilterMatchScore, -1 for no match. */
int usbfltFieldScore(PCUSBFILTERRECORD pFilter, PCUSBFILTERRECORD pDevice, unsigned i) noexcept
{
    USBFILTERFIELD const &f = pFilter->fields[i];
    USBFILTERFIELD const &d = pDevice->fields[i];
    bool const fLacks = d.match_kind == USBFILTER_MATCH_IGNORE;
    switch (f.match_kind)
    {
        case USBFILTER_MATCH_IGNORE:
            return 2;
        case USBFILTER_MATCH_PRESENT:
            return fLacks ? -1 : 2;
        case USBFILTER_MATCH_NUM_EXACT_OR_ABSENT:
            if (fLacks)
                return 2;
            [[fallthrough]];
        case USBFILTER_MATCH_NUM_EXACT:
            return !fLacks && d.value == f.value ? 2 : -1;
        case USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT:
            if (fLacks)
                return 1;
            [[fallthrough]];
        case USBFILTER_MATCH_NUM_EXPRESSION:
            return !fLacks && usbfltExprMatch(usbfltFieldString(pFilter, i), d.value) ? 1 : -1;
        case USBFILTER_MATCH_STR_EXACT_OR_ABSENT:
            if (fLacks)
                return 2;
            [[fallthrough]];
        case USBFILTER_MATCH_STR_EXACT:
            return !fLacks && usbfltFieldString(pDevice, i) == usbfltFieldString(pFilter, i) ? 2 : -1;
        case USBFILTER_MATCH_STR_PATTERN_OR_ABSENT:
            if (fLacks)
                return 1;
            [[fallthrough]];
        case USBFILTER_MATCH_STR_PATTERN:
            return !fLacks && usbfltPatternMatch(usbfltFieldString(pFilter, i), usbfltFieldString(pDevice, i)) ? 1 : -1;
        default:
            return -1;
    }
}

/** A description's number for a numeric field. */
uint16_t usbfltDescNumber(const USBFILTERDEVICEDESC *pDesc, unsigned i) noexcept
{
    switch (i)
    {
        case USBFILTER_FIELD_VENDOR_ID: return pDesc->idVendor;
        case USBFILTER_FIELD_PRODUCT_ID: return pDesc->idProduct;
        case USBFILTER_FIELD_DEVICE_REV: return pDesc->bcdDevice;
        case USBFILTER_FIELD_DEVICE_CLASS: return pDesc->bDeviceClass;
        case USBFILTER_FIELD_DEVICE_SUBCLASS: return pDesc->bDeviceSubClass;
        case USBFILTER_FIELD_DEVICE_PROTOCOL: return pDesc->bDeviceProtocol;
        case USBFILTER_FIELD_BUS: return pDesc->bBus;
        default: return pDesc->bPort;
    }
}

/** A description's string for a string field; null when absent (numeric fields have none). */
const char *usbfltDescString(const USBFILTERDEVICEDESC *pDesc, unsigned i) noexcept
{
    switch (i)
    {
        case USBFILTER_FIELD_MANUFACTURER: return pDesc->pszManufacturer;
        case USBFILTER_FIELD_PRODUCT: return pDesc->pszProduct;
        case USBFILTER_FIELD_SERIAL_NUMBER: return pDesc->pszSerialNumber;
        default: return nullptr;
    }
}

bool usbfltFieldAcceptsDesc(PCUSBFILTERRECORD pFilter, const USBFILTERDEVICEDESC *pDesc, unsigned i) noexcept
{
    bool const fNumeric = USBFilterIsNumericField(USBFILTERIDX(i));
    const char *psz = usbfltDescString(pDesc, i);
    switch (pFilter->fields[i].match_kind)
    {
        case USBFILTER_MATCH_IGNORE:
            return true;
        case USBFILTER_MATCH_PRESENT:
            return fNumeric || psz;
        case USBFILTER_MATCH_NUM_EXACT:
        case USBFILTER_MATCH_NUM_EXACT_OR_ABSENT:
            return fNumeric && usbfltDescNumber(pDesc, i) == pFilter->fields[i].value;
        case USBFILTER_MATCH_NUM_EXPRESSION:
        case USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT:
            return fNumeric && usbfltExprMatch(usbfltFieldString(pFilter, i), usbfltDescNumber(pDesc, i));
        case USBFILTER_MATCH_STR_EXACT_OR_ABSENT:
            if (!psz)
                return true;
            [[fallthrough]];
        case USBFILTER_MATCH_STR_EXACT:
            return psz && usbfltFieldString(pFilter, i) == psz;
        case USBFILTER_MATCH_STR_PATTERN_OR_ABSENT:
            if (!psz)
                return true;
            [[fallthrough]];
        case USBFILTER_MATCH_STR_PATTERN:
            return psz && usbfltPatternMatch(usbfltFieldString(pFilter, i), psz);
        default:
            return false;
    }
}

} // namespace

int USBFilterMatchScore(PCUSBFILTERRECORD pFilter, PCUSBFILTERRECORD pDevice) noexcept
{
    int cPoints = 0;
    for (unsigned i = 0; i < USBFILTER_FIELD_END; i++)
    {
        int const cField = usbfltFieldScore(pFilter, pDevice, i);
        if (cField < 0)
            return -1;
        cPoints += cField;
    }
    return cPoints * 100 / (2 * USBFILTER_FIELD_END);
}

bool USBFilterMatch(PCUSBFILTERRECORD pFilter, PCUSBFILTERRECORD pDevice) noexcept
{
    return USBFilterMatchScore(pFilter, pDevice) > 0;
}

bool USBFilterMatchDevice(PCUSBFILTERRECORD pFilter, const USBFILTERDEVICEDESC *pDevDesc) noexcept
{
    for (unsigned i = 0; i < USBFILTER_FIELD_END; i++)
        if (!usbfltFieldAcceptsDesc(pFilter, pDevDesc, i))
            return false;
    return true;
}
