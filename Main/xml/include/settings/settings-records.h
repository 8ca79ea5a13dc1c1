// Settings records shared by the global and the machine settings files: media, USB device
// filters and extra data. Equality compares every field.
#pragma once

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <QuilAPI.h>

#include <list>
#include <map>

namespace settings {

/** Names to values, in key order (case-sensitive). */
using StringsMap = std::map<com::Utf8Str, com::Utf8Str>;

/** One registered medium; hard disks may have differencing children. */
struct Medium
{
    com::Guid uuid;
    com::Utf8Str location;
    com::Utf8Str description;
    com::Utf8Str format;
    bool autoReset = false;
    StringsMap properties;
    MediumType type = MediumType_Normal;
    std::list<Medium> children;

    bool operator==(const Medium &rThat) const;
};
using MediaList = std::list<Medium>;

struct MediaRegistry
{
    MediaList hardDisks;
    MediaList dvdImages;
    MediaList floppyImages;

    bool operator==(const MediaRegistry &rThat) const;
};

struct USBDeviceFilter
{
    com::Utf8Str name;
    bool active = false;
    com::Utf8Str vendorId;
    com::Utf8Str productId;
    com::Utf8Str revision;
    com::Utf8Str manufacturer;
    com::Utf8Str product;
    com::Utf8Str serialNumber;
    com::Utf8Str port;
    USBDeviceFilterAction action = USBDeviceFilterAction_Ignore; ///< Host filters only.
    com::Utf8Str remote;                                         ///< Machine filters only.
    uint32_t maskedInterfaces = 0;                               ///< Machine filters only.

    bool operator==(const USBDeviceFilter &rThat) const;
};
using USBDeviceFiltersList = std::list<USBDeviceFilter>;

} // namespace settings
