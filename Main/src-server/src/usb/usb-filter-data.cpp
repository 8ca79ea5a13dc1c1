// The text forms of a USB filter's criteria, shared by machine and host filters.
#include <server/usb/usb-filter-data.h>

#include <settings/settings-records.h>

#include <rt/err.h>
#include <rt/strtonum.h>

#include <cstring>

namespace usb {

namespace {

/** The criteria clients reach, in the order in which a settings record is applied. */
struct CriterionField
{
    USBFILTERIDX enmIdx;
    com::Utf8Str settings::USBDeviceFilter::*pText;
};

constexpr CriterionField g_aUsbCriteria[] = {
    {USBFILTER_FIELD_VENDOR_ID, &settings::USBDeviceFilter::vendorId},
    {USBFILTER_FIELD_PRODUCT_ID, &settings::USBDeviceFilter::productId},
    {USBFILTER_FIELD_DEVICE_REV, &settings::USBDeviceFilter::revision},
    {USBFILTER_FIELD_MANUFACTURER, &settings::USBDeviceFilter::manufacturer},
    {USBFILTER_FIELD_PRODUCT, &settings::USBDeviceFilter::product},
    {USBFILTER_FIELD_SERIAL_NUMBER, &settings::USBDeviceFilter::serialNumber},
    {USBFILTER_FIELD_PORT, &settings::USBDeviceFilter::port},
};

/** The record's status for a bare number, or for the text as an expression, pattern or string. */
int usbSetFieldFromText(USBFILTERRECORD &aFilter, USBFILTERIDX aIdx, const char *pszValue, bool *pfTooBig)
{
    *pfTooBig = false;
    if (!*pszValue)
        return USBFilterSetIgnore(&aFilter, aIdx);
    if (!USBFilterIsNumericField(aIdx))
        return std::strpbrk(pszValue, "*?") ? USBFilterSetStringPattern(&aFilter, aIdx, pszValue, true)
                                            : USBFilterSetStringExact(&aFilter, aIdx, pszValue, true);
    uint64_t u64 = 0;
    if (RTStrToUInt64Full(pszValue, 16, &u64) != VINF_SUCCESS)
        return USBFilterSetNumExpression(&aFilter, aIdx, pszValue, true);
    if (u64 == UINT32_C(0xFFFFFFFF))
        u64 = 0xFFFF;
    else if (u64 > 0xFFFF)
    {
        *pfTooBig = true;
        return VERR_OUT_OF_RANGE;
    }
    return USBFilterSetNumExact(&aFilter, aIdx, static_cast<uint16_t>(u64), true);
}

} // namespace

const char *fieldName(USBFILTERIDX aIdx) noexcept
{
    switch (aIdx)
    {
        case USBFILTER_FIELD_VENDOR_ID: return "Vendor ID";
        case USBFILTER_FIELD_PRODUCT_ID: return "Product ID";
        case USBFILTER_FIELD_DEVICE_REV: return "Revision";
        case USBFILTER_FIELD_PORT: return "Port number";
        case USBFILTER_FIELD_MANUFACTURER: return "Manufacturer";
        case USBFILTER_FIELD_PRODUCT: return "Product";
        case USBFILTER_FIELD_SERIAL_NUMBER: return "Serial number";
        default: return "";
    }
}

com::Utf8Str fieldToText(const USBFILTERRECORD &aFilter, USBFILTERIDX aIdx)
{
    USBFILTERMATCH const enmMethod = USBFilterGetMatchingMethod(&aFilter, aIdx);
    if (enmMethod == USBFILTER_MATCH_NUM_EXACT || enmMethod == USBFILTER_MATCH_NUM_EXACT_OR_ABSENT)
        return com::Utf8StrFmt("%04RX16", static_cast<uint16_t>(USBFilterGetNum(&aFilter, aIdx)));
    const char *psz = USBFilterGetString(&aFilter, aIdx); // expressions, strings and patterns
    return psz ? com::Utf8Str(psz) : com::Utf8Str();
}

// The record library answers a malformed number inside an expression ("12-", "09") with
// VERR_NO_DIGITS and other malformed expressions with VERR_INVALID_PARAMETER; to a client both
// are an expression that is not valid.
HRESULT fieldFromText(USBFILTERRECORD &aFilter, USBFILTERIDX aIdx, const com::Utf8Str &aValue,
                      com::Utf8Str &aErrStr)
{
    bool fTooBig = false;
    int const vrc = usbSetFieldFromText(aFilter, aIdx, aValue.c_str(), &fTooBig);
    if (RT_SUCCESS(vrc))
        return S_OK;
    if (fTooBig)
    {
        aErrStr = com::Utf8StrFmt("The %s value '%s' is too big (max 0xFFFF)", fieldName(aIdx), aValue.c_str());
        return E_INVALIDARG;
    }
    if (vrc == VERR_INVALID_PARAMETER || vrc == VERR_NO_DIGITS)
    {
        aErrStr = com::Utf8StrFmt("The %s filter expression '%s' is not valid", fieldName(aIdx), aValue.c_str());
        return E_INVALIDARG;
    }
    if (vrc == VERR_BUFFER_OVERFLOW)
        aErrStr = com::Utf8StrFmt("Insufficient expression space for the '%s' filter expression '%s'",
                                  fieldName(aIdx), aValue.c_str());
    else
        aErrStr = com::Utf8StrFmt("Encountered unexpected status %Rrc when setting '%s' to '%s'", vrc,
                                  fieldName(aIdx), aValue.c_str());
    return E_FAIL;
}

HRESULT forEachCriterion(const settings::USBDeviceFilter &aRecord,
                         const std::function<HRESULT(USBFILTERIDX, const com::Utf8Str &)> &fnSet)
{
    for (const CriterionField &rField : g_aUsbCriteria)
    {
        HRESULT const hrc = fnSet(rField.enmIdx, aRecord.*rField.pText);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

void criteriaToSettings(const USBFILTERRECORD &aFilter, settings::USBDeviceFilter &aRecord)
{
    for (const CriterionField &rField : g_aUsbCriteria)
        aRecord.*rField.pText = fieldToText(aFilter, rField.enmIdx);
}

bool matchesLocalDevice(const USBFilterData &aData, const USBFILTERDEVICEDESC &aDevice, bool fCapturable) noexcept
{
    if (!aData.mActive || !aData.mRemote.isMatch(false))
        return false;
    if (!USBFilterMatchDevice(&aData.mUSBFilter, &aDevice))
        return false;
    return !fCapturable || USBFilterHasAnySubstatialCriteria(&aData.mUSBFilter);
}

} // namespace usb
