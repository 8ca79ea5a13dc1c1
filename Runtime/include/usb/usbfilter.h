// USB device filters: the fixed-size filter record and the operations that build, check, read
// and match it. A record carries no pointers, so it travels unchanged between user mode and the
// USB monitor driver; the same record type also describes one device exactly, so that a device
// can be matched against stored filters. The code keeps no state and takes no lock, and runs
// the same in the user-mode and the kernel-mode runtime.
#pragma once

#include <cstddef>
#include <cstdint>

/** The field indexes: 0 to 7 hold numbers, 8 to 10 strings. */
enum USBFILTERIDX : uint32_t
{
    USBFILTER_FIELD_VENDOR_ID = 0,
    USBFILTER_FIELD_PRODUCT_ID = 1,
    USBFILTER_FIELD_DEVICE_REV = 2,
    USBFILTER_FIELD_DEVICE_CLASS = 3,
    USBFILTER_FIELD_DEVICE_SUBCLASS = 4,
    USBFILTER_FIELD_DEVICE_PROTOCOL = 5,
    USBFILTER_FIELD_BUS = 6,
    USBFILTER_FIELD_PORT = 7,
    USBFILTER_FIELD_MANUFACTURER = 8,
    USBFILTER_FIELD_PRODUCT = 9,
    USBFILTER_FIELD_SERIAL_NUMBER = 10,
    USBFILTER_FIELD_END = 11,
};

/** How a field matches; each even kind from 4 on also accepts a device that lacks the property. */
enum USBFILTERMATCH : uint16_t
{
    USBFILTER_MATCH_INVALID = 0,
    USBFILTER_MATCH_IGNORE = 1,
    USBFILTER_MATCH_PRESENT = 2,
    USBFILTER_MATCH_NUM_EXACT = 3,
    USBFILTER_MATCH_NUM_EXACT_OR_ABSENT = 4,
    USBFILTER_MATCH_NUM_EXPRESSION = 5,
    USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT = 6,
    USBFILTER_MATCH_STR_EXACT = 7,
    USBFILTER_MATCH_STR_EXACT_OR_ABSENT = 8,
    USBFILTER_MATCH_STR_PATTERN = 9,
    USBFILTER_MATCH_STR_PATTERN_OR_ABSENT = 10,
};

/** What a matching filter does with a device, in the order in which filters are consulted. */
enum USBFILTERTYPE : uint32_t
{
    USBFILTER_TYPE_INVALID = 0,
    USBFILTER_TYPE_ONESHOT_IGNORE = 1,
    USBFILTER_TYPE_ONESHOT_CAPTURE = 2,
    USBFILTER_TYPE_IGNORE = 3,
    USBFILTER_TYPE_CAPTURE = 4,
};

inline constexpr uint32_t USBFILTER_MAGIC = UINT32_C(0x19670408);
/** The magic of an invalidated record: the live magic's complement. */
inline constexpr uint32_t USBFILTER_MAGIC_DEAD = ~USBFILTER_MAGIC;
/** The size of the string table; its byte 0 is always the empty string. */
inline constexpr size_t USBFILTER_STRINGS_SIZE = 256;

#pragma pack(push, 1)
/** One field: its match kind and a number, or the offset of its string in the table. */
struct USBFILTERFIELD
{
    uint16_t match_kind;
    uint16_t value;
};

/** The 312-byte filter record, little-endian, without gaps. */
struct USBFILTERRECORD
{
    uint32_t magic;
    uint32_t type;
    USBFILTERFIELD fields[USBFILTER_FIELD_END];
    /** Offset of the terminating NUL of the last stored string; 0 when none is stored. */
    uint32_t string_end;
    char strings[USBFILTER_STRINGS_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(USBFILTERRECORD) == 312);
static_assert(offsetof(USBFILTERRECORD, fields) == 8);
static_assert(offsetof(USBFILTERRECORD, string_end) == 52);
static_assert(offsetof(USBFILTERRECORD, strings) == 56);

using PUSBFILTERRECORD = USBFILTERRECORD *;
using PCUSBFILTERRECORD = const USBFILTERRECORD *;

/** A device as the caller knows it, for USBFilterMatchDevice; a null string is absent. */
struct USBFILTERDEVICEDESC
{
    const char *pszManufacturer;
    const char *pszProduct;
    const char *pszSerialNumber;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bBus;
    uint8_t bPort;
};

/** Zeroes the record; a type of 1 to 4 also sets the magic, the type and every field to ignore. */
void USBFilterInit(PUSBFILTERRECORD pFilter, USBFILTERTYPE enmType) noexcept;
void USBFilterClone(PUSBFILTERRECORD pDst, PCUSBFILTERRECORD pSrc) noexcept;
void USBFilterInvalidate(PUSBFILTERRECORD pFilter) noexcept;

/** VERR_INVALID_MAGIC, VERR_INVALID_PARAMETER for a type outside 1 to 4. */
int USBFilterSetFilterType(PUSBFILTERRECORD pFilter, USBFILTERTYPE enmType) noexcept;
/** The type, or USBFILTER_TYPE_INVALID without the magic. */
USBFILTERTYPE USBFilterGetFilterType(PCUSBFILTERRECORD pFilter) noexcept;
/** The field's kind, or USBFILTER_MATCH_INVALID without the magic or for a bad index. */
USBFILTERMATCH USBFilterGetMatchingMethod(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept;
/** The number of an exact-number field, else -1. */
int USBFilterGetNum(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept;
/** The text of an expression, exact-string or pattern field, else null. */
const char *USBFilterGetString(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept;

/** Drops the field's string and makes it ignore the property. */
int USBFilterSetIgnore(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx) noexcept;
int USBFilterSetNumExact(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, uint16_t u16Value,
                         bool fMustBePresent) noexcept;
/**
 * Stores a numeric expression ("1-3|0x20") after skipping leading blanks and separators.
 * Malformed numbers give VERR_NO_DIGITS, other syntax errors VERR_INVALID_PARAMETER.
 */
int USBFilterSetNumExpression(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *pszExpression,
                              bool fMustBePresent) noexcept;
int USBFilterSetStringExact(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *pszValue,
                            bool fMustBePresent) noexcept;
/** A pattern with "*" (any run) and "?" (one character, or none at the end). */
int USBFilterSetStringPattern(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, const char *pszPattern,
                              bool fMustBePresent) noexcept;
/** Switches the field between a kind and its twin that also accepts an absent property. */
int USBFilterSetPresenceRequired(PUSBFILTERRECORD pFilter, USBFILTERIDX enmFieldIdx, bool fRequired) noexcept;

bool USBFilterIsNumericField(USBFILTERIDX enmFieldIdx) noexcept;
bool USBFilterIsMethodNumeric(USBFILTERMATCH enmMatchingMethod) noexcept;
bool USBFilterIsMethodString(USBFILTERMATCH enmMatchingMethod) noexcept;
/** True when some criterion narrows the match, so that the filter does not take every device. */
bool USBFilterHasAnySubstatialCriteria(PCUSBFILTERRECORD pFilter) noexcept;

/** 0, or the status of the first rule of a well-formed record that this one breaks. */
int USBFilterCheck(PCUSBFILTERRECORD pFilter) noexcept;

/** -1 when the device record does not match the filter, else a rating from 0 to 100. */
int USBFilterMatchScore(PCUSBFILTERRECORD pFilter, PCUSBFILTERRECORD pDevice) noexcept;
bool USBFilterMatch(PCUSBFILTERRECORD pFilter, PCUSBFILTERRECORD pDevice) noexcept;
bool USBFilterMatchDevice(PCUSBFILTERRECORD pFilter, const USBFILTERDEVICEDESC *pDevDesc) noexcept;
