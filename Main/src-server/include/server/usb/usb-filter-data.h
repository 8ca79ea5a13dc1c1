// The data of one USB device filter, the same for a machine's filters and the host's: its name,
// whether it takes part in matching, the remote-state criterion, the filter record with the
// other criteria, the interfaces hidden from a machine, and the id under which the USB proxy
// service knows it. Also the texts through which clients read and write the criteria.
#pragma once

#include <server/usb/bool-filter.h>

#include <usb/usbfilter.h>

#include <glue/utf8str.h>

#include <QuilAPI.h>

#include <functional>

namespace settings {
struct USBDeviceFilter;
}

struct USBFilterData
{
    com::Bstr mName;
    BOOL mActive = FALSE;
    BoolFilter mRemote;
    /** The record copies with the data: every field, the string table included. */
    USBFILTERRECORD mUSBFilter{};
    ULONG mMaskedIfs = 0;
    /** The proxy service's id while the filter is registered there; null otherwise. */
    void *mId = nullptr;
};

namespace usb {

/** The name of a criterion field in messages ("Vendor ID" ...). */
const char *fieldName(USBFILTERIDX aIdx) noexcept;

/**
 * A field as clients read it: an exact number as four upper-case hexadecimal digits, an
 * expression, string or pattern as its text, an ignored field as the null text.
 */
com::Utf8Str fieldToText(const USBFILTERRECORD &aFilter, USBFILTERIDX aIdx);

/**
 * Sets a field from a client's text: empty ignores the field; in a numeric field a bare
 * hexadecimal number is an exact value (up to 0xFFFF; 0xFFFFFFFF counts as 0xFFFF) and any other
 * text an expression; in a string field a text with '*' or '?' is a pattern, any other an exact
 * string. S_OK, or the failure with the text to report in aErrStr.
 */
HRESULT fieldFromText(USBFILTERRECORD &aFilter, USBFILTERIDX aIdx, const com::Utf8Str &aValue,
                      com::Utf8Str &aErrStr);

/**
 * Calls fnSet with each criterion of a settings record that clients can set (vendor id,
 * product id, revision, manufacturer, product, serial number, port, in that order) until one
 * fails; its result, or S_OK.
 */
HRESULT forEachCriterion(const settings::USBDeviceFilter &aRecord,
                         const std::function<HRESULT(USBFILTERIDX, const com::Utf8Str &)> &fnSet);

/** Writes the seven criteria of the record in their text form into a settings record. */
void criteriaToSettings(const USBFILTERRECORD &aFilter, settings::USBDeviceFilter &aRecord);

/**
 * Whether a filter takes a device attached to this host: it is active, its remote criterion
 * accepts a local device, its record matches the device, and for a device the host uses but
 * lets go (fCapturable) it narrows the match by at least one criterion.
 */
bool matchesLocalDevice(const USBFilterData &aData, const USBFILTERDEVICEDESC &aDevice, bool fCapturable) noexcept;

} // namespace usb
