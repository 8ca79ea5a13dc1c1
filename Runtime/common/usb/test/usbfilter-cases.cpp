// The record library's cases: fresh filters, the string table, expressions, patterns, presence
// switching, the well-formedness check and the ratings.
#include "usbfilter-cases.h"

#include <usb/usbfilter.h>

#include <rt/err.h>

#include <cstring>
#include <initializer_list>

namespace {

// Plain description of a test device, from which both the record form and the description form are
// made so that the two match paths see the same device. Rows are filled by position, so reordering
// members of the same type still compiles but silently changes every row.
struct DeviceSpec
{
    uint16_t idVendor, idProduct, bcdDevice;
    uint8_t bClass, bSubClass, bProtocol, bBus, bPort;
    // A null pointer means the device lacks the property. An empty string means it has the
    // property with empty text, and the two are matched differently.
    const char *pszManufacturer, *pszProduct, *pszSerial;
};

/** A device record as the monitor builds one: exact numbers, exact strings where present. */
void MakeDevice(USBFILTERRECORD &dev, const DeviceSpec &s)
{
    USBFilterInit(&dev, USBFILTER_TYPE_CAPTURE);
    // The order has to follow the field indexes from the vendor id (0) to the port (7), because
    // the loop below uses the array position as the index.
    uint16_t const au[] = {s.idVendor, s.idProduct, s.bcdDevice, s.bClass, s.bSubClass, s.bProtocol, s.bBus, s.bPort};
    for (unsigned i = 0; i < 8; i++)
        USBFilterSetNumExact(&dev, USBFILTERIDX(i), au[i], true);
    // Same rule for the strings: manufacturer, product and serial number are consecutive fields,
    // so position i is added to the first of them.
    const char *const apsz[] = {s.pszManufacturer, s.pszProduct, s.pszSerial};
    // A null string leaves its field at the ignore kind set by the init, which is how a device
    // record says that the property is absent. An empty string is stored and counts as present.
    for (unsigned i = 0; i < 3; i++)
        if (apsz[i])
            USBFilterSetStringExact(&dev, USBFILTERIDX(USBFILTER_FIELD_MANUFACTURER + i), apsz[i], true);
}

// Here the strings come first and the numbers after them, unlike in DeviceSpec. The pointers are
// passed on from the spec, so the texts have to outlive the description.
USBFILTERDEVICEDESC DescOf(const DeviceSpec &s)
{
    return USBFILTERDEVICEDESC{s.pszManufacturer, s.pszProduct, s.pszSerial, s.idVendor, s.idProduct, s.bcdDevice,
                               s.bClass, s.bSubClass, s.bProtocol, s.bBus, s.bPort};
}

// An ordinary device, one with every number at its maximum and no strings, and one with zeros and
// an empty manufacturer. Other cases depend on the rows: Ratings compares with the vendor id and
// serial number of row 0, and Patterns needs row 1 to have no strings of its own.
const DeviceSpec g_aDevices[] = {
    {0x046D, 0xC52B, 0x1201, 0, 0, 0, 1, 3, "Logi", "Receiver", "ABC123"},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, nullptr, nullptr, nullptr},
    {0, 0, 0, 9, 0, 1, 0, 0, "", "Hub", nullptr},
};

// A filter straight from the init ignores every field, so it has to accept every device through
// both match paths. Records with a bad type or an invalidated state have to be refused instead.
void FreshFilters(UsbFilterCaseReport &r)
{
    // The loop relies on the four valid types having consecutive values; 0 and 5, used further
    // down, are the refused neighbours.
    for (unsigned uType = USBFILTER_TYPE_ONESHOT_IGNORE; uType <= USBFILTER_TYPE_CAPTURE; uType++)
    {
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTERTYPE(uType));
        r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "fresh filter passes the check");
        r.Eq(USBFilterGetFilterType(&flt), uType, "fresh filter's type");
        r.True(!USBFilterHasAnySubstatialCriteria(&flt), "fresh filter has no criteria");
        for (const DeviceSpec &spec : g_aDevices)
        {
            USBFILTERRECORD dev;
            MakeDevice(dev, spec);
            // Each of the 11 ignored fields earns the full 2 points, so the rating is 22 of 22, or
            // 100.
            r.Eq(USBFilterMatchScore(&flt, &dev), 100, "fresh filter rates every device 100");
            USBFILTERDEVICEDESC const desc = DescOf(spec);
            r.True(USBFilterMatchDevice(&flt, &desc), "fresh filter takes every device description");
        }
    }
    // An unknown type leaves the record zeroed, and nothing then reads it.
    for (unsigned uType : {0u, 5u})
    {
        USBFILTERRECORD flt;
        // Filling the record with a nonzero pattern first makes the comparison prove that the init
        // cleared all of it, rather than finding zeros that were there already.
        memset(&flt, 0xA5, sizeof(flt));
        USBFilterInit(&flt, USBFILTERTYPE(uType));
        static const USBFILTERRECORD s_Zero{};
        r.True(memcmp(&flt, &s_Zero, sizeof(flt)) == 0, "init with a bad type zeroes the record");
        // The type is 0 as well, but the magic is tested first, so the status is the one for the
        // magic and not the one for a bad parameter.
        r.Eq(USBFilterCheck(&flt), VERR_INVALID_MAGIC, "zeroed record fails the check");
        r.Eq(USBFilterGetMatchingMethod(&flt, USBFILTER_FIELD_VENDOR_ID), USBFILTER_MATCH_INVALID, "zeroed record's kind");
        r.Eq(USBFilterSetNumExact(&flt, USBFILTER_FIELD_VENDOR_ID, 1, true), VERR_INVALID_MAGIC, "setter on a zeroed record");
    }
    USBFILTERRECORD flt;
    USBFilterInit(&flt, USBFILTER_TYPE_IGNORE);
    USBFilterInvalidate(&flt);
    r.Eq(flt.magic, 0xE698FBF7, "invalidated magic");
    r.Eq(flt.type, 0, "invalidated type");
    // The end lies far outside the 256-byte table, so an invalidated record is inconsistent in
    // more than its magic.
    r.Eq(flt.string_end, 0xFFFFF, "invalidated string end");
    r.Eq(USBFilterCheck(&flt), VERR_INVALID_MAGIC, "invalidated record fails the check");
    r.Eq(USBFilterGetFilterType(&flt), USBFILTER_TYPE_INVALID, "invalidated record has no type");
}

// Follows one record through storing, replacing and dropping strings. Most steps build on the
// table the previous step left, so inserting or reordering calls changes the expected offsets.
void StringTable(UsbFilterCaseReport &r)
{
    USBFILTERRECORD flt;
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    r.Eq(USBFilterSetStringExact(&flt, USBFILTER_FIELD_MANUFACTURER, "abc", true), VINF_SUCCESS, "first string");
    r.Eq(USBFilterSetStringPattern(&flt, USBFILTER_FIELD_PRODUCT, "de*g", false), VINF_SUCCESS, "second string");
    // Offset 0 is reserved for the empty string, so stored strings begin at 1. "abc" takes bytes 1
    // to 3 with its NUL at 4, which puts "de*g" at 5 to 8 with its NUL at 9. string_end is the
    // offset of that last NUL, not the one after it.
    r.Eq(flt.fields[USBFILTER_FIELD_MANUFACTURER].value, 1, "first string at 1");
    r.Eq(flt.fields[USBFILTER_FIELD_PRODUCT].value, 5, "second string after the first's NUL");
    r.Eq(flt.string_end, 9, "end at the second string's NUL");
    // Dropping a string closes the gap: the 4 bytes of "abc" go, everything behind moves down, and
    // each field that points behind the gap has its offset lowered by 4, here from 5 to 1.
    r.Eq(USBFilterSetIgnore(&flt, USBFILTER_FIELD_MANUFACTURER), VINF_SUCCESS, "drop the first");
    r.Eq(flt.fields[USBFILTER_FIELD_PRODUCT].value, 1, "second string moved down to 1");
    r.Eq(flt.string_end, 5, "end lowered by the dropped string");
    r.True(strcmp(USBFilterGetString(&flt, USBFILTER_FIELD_PRODUCT), "de*g") == 0, "moved string reads back");
    r.Eq(flt.fields[USBFILTER_FIELD_MANUFACTURER].match_kind, USBFILTER_MATCH_IGNORE, "dropped field ignores");
    r.Eq(flt.fields[USBFILTER_FIELD_MANUFACTURER].value, 0, "dropped field's offset");
    // The pattern was stored with its last argument false, which selects the kind that also
    // accepts a device without the property. The move must not change that.
    r.Eq(USBFilterGetMatchingMethod(&flt, USBFILTER_FIELD_PRODUCT), USBFILTER_MATCH_STR_PATTERN_OR_ABSENT, "pattern kind");
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "record passes after the move");

    // The table holds 255 bytes after its leading NUL: "abc" (4) and 250 characters (251) fit.
    char szLong[252];
    // Gives 251 characters and a NUL. Starting at index 1 instead gives 250 characters, so one
    // buffer serves both sides of the limit.
    memset(szLong, 'x', sizeof(szLong));
    szLong[251] = '\0';
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    USBFilterSetStringExact(&flt, USBFILTER_FIELD_MANUFACTURER, "abc", true);
    // With "abc" in place the next string starts at 5. 251 characters would put the NUL at 256,
    // just outside the table; 250 characters put it at 255, the last byte.
    r.Eq(USBFilterSetStringExact(&flt, USBFILTER_FIELD_SERIAL_NUMBER, szLong, true), VERR_BUFFER_OVERFLOW,
         "one byte too many");
    r.Eq(USBFilterSetStringExact(&flt, USBFILTER_FIELD_SERIAL_NUMBER, &szLong[1], true), VINF_SUCCESS,
         "exactly full");
    r.Eq(flt.string_end, 255, "a full table ends at 255");
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "a full table passes");
    // Replacing "abc" by a longer text: the old string goes first, then there is no room.
    r.Eq(USBFilterSetStringExact(&flt, USBFILTER_FIELD_MANUFACTURER, "wxyz1", false), VERR_BUFFER_OVERFLOW,
         "replacement does not fit");
    // The call asked for the kind that allows absence, yet the old kind stays: the new kind is
    // written only once the text has been stored.
    r.Eq(flt.fields[USBFILTER_FIELD_MANUFACTURER].match_kind, USBFILTER_MATCH_STR_EXACT, "failed store keeps the kind");
    // A failed replacement is not undone. The field now points at the empty string, so a caller
    // that gets this error has lost the old text. Dropping "abc" freed 4 bytes, while "wxyz1"
    // needs 6.
    r.Eq(flt.fields[USBFILTER_FIELD_MANUFACTURER].value, 0, "the old string is already gone");
    r.Eq(flt.fields[USBFILTER_FIELD_SERIAL_NUMBER].value, 1, "the other string moved down");
    // 255 less the 4 bytes of "abc" and its NUL.
    r.Eq(flt.string_end, 251, "end after the drop");
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "record passes after the failed store");

    // Numbers drop a string a field held before.
    r.Eq(USBFilterSetNumExpression(&flt, USBFILTER_FIELD_VENDOR_ID, "1-2", true), VINF_SUCCESS, "expression stored");
    // "1-2" and its NUL filled bytes 252 to 255. Storing an exact number has to release them, as
    // the field's value then holds the number itself and no longer an offset.
    r.Eq(USBFilterSetNumExact(&flt, USBFILTER_FIELD_VENDOR_ID, 0x1234, false), VINF_SUCCESS, "exact over it");
    r.Eq(flt.string_end, 251, "expression dropped");
    r.Eq(USBFilterGetNum(&flt, USBFILTER_FIELD_VENDOR_ID), 0x1234, "number reads back");
    r.Eq(USBFilterGetMatchingMethod(&flt, USBFILTER_FIELD_VENDOR_ID), USBFILTER_MATCH_NUM_EXACT_OR_ABSENT, "exact kind");
    r.True(USBFilterGetString(&flt, USBFILTER_FIELD_VENDOR_ID) == nullptr, "an exact number has no string");
    // -1 cannot be mistaken for a stored value, since those are 16-bit and unsigned.
    r.Eq(USBFilterGetNum(&flt, USBFILTER_FIELD_SERIAL_NUMBER), -1, "a string field has no number");
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "record passes");

    struct BadSet
    {
        int rc;
        int rcExpected;
        const char *pszWhat;
    };
    // The calls run while the array is being initialised, in the order written, and the loop below
    // only compares their results. None of them may damage the record, which is checked again
    // afterwards.
    BadSet const aBad[] = {
        {USBFilterSetNumExact(&flt, USBFILTER_FIELD_PRODUCT, 1, true), VERR_INVALID_PARAMETER, "number into a string field"},
        {USBFilterSetNumExpression(&flt, USBFILTER_FIELD_SERIAL_NUMBER, "1", true), VERR_INVALID_PARAMETER, "expression into a string field"},
        {USBFilterSetStringExact(&flt, USBFILTER_FIELD_PORT, "a", true), VERR_INVALID_PARAMETER, "string into a numeric field"},
        {USBFilterSetStringPattern(&flt, USBFILTER_FIELD_END, "a", true), VERR_INVALID_PARAMETER, "pattern past the fields"},
        {USBFilterSetIgnore(&flt, USBFILTER_FIELD_END), VERR_INVALID_PARAMETER, "ignore past the fields"},
        {USBFilterSetStringExact(&flt, USBFILTER_FIELD_PRODUCT, nullptr, true), VERR_INVALID_POINTER, "null text"},
        {USBFilterSetNumExpression(&flt, USBFILTER_FIELD_BUS, nullptr, true), VERR_INVALID_POINTER, "null expression"},
        {USBFilterSetFilterType(&flt, USBFILTER_TYPE_INVALID), VERR_INVALID_PARAMETER, "type 0"},
        {USBFilterSetFilterType(&flt, USBFILTERTYPE(5)), VERR_INVALID_PARAMETER, "type 5"},
    };
    for (unsigned iRow = 0; iRow < sizeof(aBad) / sizeof(aBad[0]); iRow++)
        r.Eq(aBad[iRow].rc, aBad[iRow].rcExpected, aBad[iRow].pszWhat);
    r.Eq(USBFilterSetFilterType(&flt, USBFILTER_TYPE_ONESHOT_CAPTURE), VINF_SUCCESS, "type 2");
    r.Eq(USBFilterGetFilterType(&flt), USBFILTER_TYPE_ONESHOT_CAPTURE, "type reads back");
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "record passes after the refused calls");

    // Fields that share a string (a record built elsewhere): dropping both stays inside the table.
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    // The seven bytes, NUL included, fill offsets 1 to 7, so the end is 7. The byte 0x80 sits at 4
    // and "-4" begins at 5, which makes the expression the tail of the longer string.
    memcpy(&flt.strings[1], "Hub\x80-4", 7);
    flt.string_end = 7;
    flt.fields[USBFILTER_FIELD_PRODUCT_ID] = USBFILTERFIELD{USBFILTER_MATCH_NUM_EXPRESSION, 5};
    flt.fields[USBFILTER_FIELD_MANUFACTURER] = USBFILTERFIELD{USBFILTER_MATCH_STR_EXACT, 1};
    flt.fields[USBFILTER_FIELD_PRODUCT] = USBFILTERFIELD{USBFILTER_MATCH_STR_EXACT, 1};
    // Fields may share a string or point into the middle of one, as long as some field points at
    // its start.
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "shared and inner strings pass the check");
    for (USBFILTERIDX idx : {USBFILTER_FIELD_PRODUCT_ID, USBFILTER_FIELD_MANUFACTURER, USBFILTER_FIELD_PRODUCT})
    {
        r.Eq(USBFilterSetIgnore(&flt, idx), VINF_SUCCESS, "drop a shared or inner string", idx);
        // Sharing makes it possible to remove the same bytes more than once. The end is unsigned,
        // so lowering it below zero would wrap it to a huge value, which this comparison catches.
        r.True(flt.string_end < USBFILTER_STRINGS_SIZE, "the end stays inside the table", idx);
    }
}

// Tests the expression grammar twice: first which texts the setter accepts and with which status,
// then which values the accepted texts cover.
void Expressions(UsbFilterCaseReport &r)
{
    struct SetCase
    {
        const char *pszExpr;
        int rc;
    };
    // A missing number gives VERR_NO_DIGITS, while leftover text after a complete number gives
    // VERR_INVALID_PARAMETER. A leading 0 means octal, so "09" has no octal digit after the 0,
    // whereas "078" reads 07 and then stumbles over the 8. Empty parts between separators are
    // accepted.
    static const SetCase s_aSet[] = {
        {" 1 - 3 |\t0x20 ", VINF_SUCCESS}, {"12-", VERR_NO_DIGITS}, {"09", VERR_NO_DIGITS}, {"5-1", VINF_SUCCESS},
        {"017", VINF_SUCCESS}, {"0x", VERR_NO_DIGITS}, {"0xg", VERR_NO_DIGITS}, {"-", VERR_NO_DIGITS},
        {"abc", VERR_NO_DIGITS}, {"1|x", VERR_NO_DIGITS}, {"1 2", VERR_INVALID_PARAMETER},
        {"1,2", VERR_INVALID_PARAMETER}, {"078", VERR_INVALID_PARAMETER}, {"70000", VINF_SUCCESS},
        {"1||2|", VINF_SUCCESS}, {"", VINF_SUCCESS}, {" | \t|", VINF_SUCCESS},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aSet) / sizeof(s_aSet[0]); iRow++)
    {
        const SetCase &c = s_aSet[iRow];
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
        r.Eq(USBFilterSetNumExpression(&flt, USBFILTER_FIELD_DEVICE_CLASS, c.pszExpr, true), c.rc, c.pszExpr, iRow);
        // A refused expression must leave the field as the init set it.
        USBFILTERMATCH const enmKind = c.rc == VINF_SUCCESS ? USBFILTER_MATCH_NUM_EXPRESSION : USBFILTER_MATCH_IGNORE;
        r.Eq(USBFilterGetMatchingMethod(&flt, USBFILTER_FIELD_DEVICE_CLASS), enmKind, c.pszExpr, iRow);
        // This also holds for the row of blanks and separators. The check refuses such text in a
        // hand-built record further down, so the setter cannot have stored it as it was given.
        r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, c.pszExpr, iRow);
    }

    struct MatchCase
    {
        const char *pszExpr;
        uint16_t uValue;
        bool fMatch;
    };
    // Ranges include both ends and may be written backwards: "5-1" covers 1 to 5. A missing lower
    // end counts as 0, so "-3" covers 0 to 3. Numbers too large for 16 bits are capped, so "70000"
    // stands for 65535. The empty expression covers nothing, not even 0.
    static const MatchCase s_aMatch[] = {
        {"1-3|0x20", 1, true}, {"1-3|0x20", 2, true}, {"1-3|0x20", 3, true}, {"1-3|0x20", 32, true},
        {"1-3|0x20", 0, false}, {"1-3|0x20", 4, false}, {"1-3|0x20", 31, false}, {"1-3|0x20", 33, false},
        {"5-1", 1, true}, {"5-1", 5, true}, {"5-1", 0, false}, {"5-1", 6, false},
        {"017", 15, true}, {"017", 17, false}, {"0X1f", 31, true}, {"-3", 0, true}, {"-3", 3, true}, {"-3", 4, false},
        {"70000", 65535, true}, {"65534-99999", 65535, true}, {"", 0, false}, {"", 65535, false},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aMatch) / sizeof(s_aMatch[0]); iRow++)
    {
        const MatchCase &c = s_aMatch[iRow];
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
        // The same expression goes on an 8-bit property and on a 16-bit one, and both have to
        // accept the value for the filter to match.
        USBFilterSetNumExpression(&flt, USBFILTER_FIELD_DEVICE_CLASS, c.pszExpr, true);
        USBFilterSetNumExpression(&flt, USBFILTER_FIELD_VENDOR_ID, c.pszExpr, true);
        USBFILTERRECORD dev;
        MakeDevice(dev, DeviceSpec{c.uValue, 1, 1, static_cast<uint8_t>(c.uValue), 0, 0, 0, 0, nullptr, nullptr, nullptr});
        USBFILTERDEVICEDESC desc = DescOf(DeviceSpec{c.uValue, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr});
        desc.bDeviceClass = static_cast<uint8_t>(c.uValue);
        // The class keeps only the low byte: 65535 becomes 255, which "70000" does not cover, so
        // the filter fails although the vendor id fits. A new row with a value above 0xFF needs an
        // expression that does not cover the truncated byte, or this expectation is wrong.
        bool const fClassFits = c.uValue <= 0xFF;
        r.Eq(USBFilterMatchDevice(&flt, &desc), c.fMatch && fClassFits, c.pszExpr, iRow);
        // Nine ignored fields (18 points) and two expressions (1 each): 20 of 22 points.
        r.Eq(USBFilterMatchScore(&flt, &dev), c.fMatch && fClassFits ? 90 : -1, c.pszExpr, iRow);
    }

    // A record whose expression holds only blanks and separators is broken; the empty one is not.
    USBFILTERRECORD flt;
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    // Written straight into the table because the setter does not produce this record. Four
    // characters and the NUL fill offsets 1 to 5.
    memcpy(&flt.strings[1], " | |", 5);
    flt.string_end = 5;
    flt.fields[USBFILTER_FIELD_DEVICE_CLASS] = USBFILTERFIELD{USBFILTER_MATCH_NUM_EXPRESSION, 1};
    r.Eq(USBFilterCheck(&flt), VERR_INVALID_PARAMETER, "expression of blanks and separators");
    r.True(!USBFilterHasAnySubstatialCriteria(&flt), "blanks and separators narrow nothing");
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    r.Eq(USBFilterSetNumExpression(&flt, USBFILTER_FIELD_DEVICE_CLASS, "", false), VINF_SUCCESS, "empty expression");
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "empty expression passes");
    // The empty expression reads back as an empty text and not as null, which is reserved for
    // fields that hold no string.
    r.True(strcmp(USBFilterGetString(&flt, USBFILTER_FIELD_DEVICE_CLASS), "") == 0, "empty expression reads back");
    USBFILTERRECORD dev;
    MakeDevice(dev, g_aDevices[0]);
    // Allowing absence does not help here: the device does have a class, with the value 0, and a
    // value that is present must be covered by the expression.
    r.Eq(USBFilterMatchScore(&flt, &dev), -1, "empty expression matches no value");
    USBFILTERRECORD absent;
    USBFilterInit(&absent, USBFILTER_TYPE_CAPTURE);
    // Ten ignored fields give 20 points and the absent class gives 1, so 21 of 22, rounded down to
    // 95.
    r.Eq(USBFilterMatchScore(&flt, &absent), 95, "empty expression that may be absent takes a device without it");
}

// Runs each pattern against a device description and against a device record, which have to agree
// on whether it matches.
void Patterns(UsbFilterCaseReport &r)
{
    struct PatternCase
    {
        const char *pszPattern;
        const char *pszText;
        bool fMatch;
    };
    // A "?" stands for one character or none, so "ab?" takes both "ab" and "abc" but not "abcd". A
    // "*" may stand for nothing at all. Letters are compared with regard to case.
    static const PatternCase s_aCases[] = {
        {"*abc", "xyzabc", true}, {"*abc", "abcx", false}, {"ab?", "ab", true}, {"ab?", "abc", true},
        {"ab?", "abcd", false}, {"*?c", "c", true}, {"*a*b*", "abxa", false}, {"*a*b*", "xaby", true},
        {"*", "", true}, {"*", "anything", true}, {"a*", "a", true}, {"a*c", "abbc", true}, {"a*c", "ab", false},
        {"abc", "abc", true}, {"abc", "ABC", false}, {"?", "", true}, {"*bc*", "b", false}, {"", "", true},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aCases) / sizeof(s_aCases[0]); iRow++)
    {
        const PatternCase &c = s_aCases[iRow];
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
        USBFilterSetStringPattern(&flt, USBFILTER_FIELD_PRODUCT, c.pszPattern, true);
        // This device has no strings, so the product text set next is the only one present and no
        // other string takes part.
        USBFILTERDEVICEDESC desc = DescOf(g_aDevices[1]);
        desc.pszProduct = c.pszText;
        r.Eq(USBFilterMatchDevice(&flt, &desc), c.fMatch, c.pszPattern, iRow);
        USBFILTERRECORD dev;
        MakeDevice(dev, g_aDevices[1]);
        USBFilterSetStringExact(&dev, USBFILTER_FIELD_PRODUCT, c.pszText, true);
        // A pattern earns 1 point where an exact text earns 2, giving 21 of 22. That holds even
        // for a pattern without wildcards, such as "abc" against "abc".
        r.Eq(USBFilterMatchScore(&flt, &dev), c.fMatch ? 95 : -1, c.pszPattern, iRow);
    }
}

/** Kinds against a device record that has the property and one that lacks it. */
void Ratings(UsbFilterCaseReport &r)
{
    struct RatingCase
    {
        // Kept as a plain number so that rows can also hold values that are no valid kind.
        uint16_t uKind;
        bool fEqual;                       // the filter's value equals the device's
        int iHas, iLacks;                  // the ratings
    };
    // Exact kinds and the presence test earn full points. The exact kinds that allow absence still
    // rate 100 when the property is missing, while a pattern stays at 95 in that case too. Unknown
    // kinds (0 and 11) reject every device.
    static const RatingCase s_aCases[] = {
        {USBFILTER_MATCH_PRESENT, true, 100, -1},
        {USBFILTER_MATCH_NUM_EXACT, true, 100, -1},
        {USBFILTER_MATCH_NUM_EXACT, false, -1, -1},
        {USBFILTER_MATCH_NUM_EXACT_OR_ABSENT, true, 100, 100},
        {USBFILTER_MATCH_NUM_EXACT_OR_ABSENT, false, -1, 100},
        {USBFILTER_MATCH_STR_EXACT, true, 100, -1},
        {USBFILTER_MATCH_STR_EXACT_OR_ABSENT, false, -1, 100},
        {USBFILTER_MATCH_STR_PATTERN, true, 95, -1},
        {USBFILTER_MATCH_STR_PATTERN_OR_ABSENT, true, 95, 95},
        {0, true, -1, -1},
        {11, true, -1, -1},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aCases) / sizeof(s_aCases[0]); iRow++)
    {
        const RatingCase &c = s_aCases[iRow];
        // The vendor id for the numeric kinds, the serial number for the others.
        bool const fNumeric = c.uKind <= USBFILTER_MATCH_NUM_EXACT_OR_ABSENT || c.uKind > USBFILTER_MATCH_STR_PATTERN_OR_ABSENT;
        // Kinds that belong to neither group, such as the presence test and the invalid ones, are
        // tried on the vendor id.
        USBFILTERIDX const idx = fNumeric ? USBFILTER_FIELD_VENDOR_ID : USBFILTER_FIELD_SERIAL_NUMBER;
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_IGNORE);
        if (fNumeric)
            USBFilterSetNumExact(&flt, idx, c.fEqual ? 0x046D : 0x046E, true);
        else
            USBFilterSetStringExact(&flt, idx, c.fEqual ? "ABC123" : "ABC124", true);
        // The setter above only supplies the value. Writing the kind directly afterwards is what
        // lets one path cover all rows, including kinds no setter would store.
        flt.fields[idx].match_kind = c.uKind;
        // These kinds carry no value, and the check refuses a record in which one of them does.
        if (c.uKind <= USBFILTER_MATCH_PRESENT)
            flt.fields[idx].value = 0;
        USBFILTERRECORD dev;
        MakeDevice(dev, g_aDevices[0]);
        r.Eq(USBFilterMatchScore(&flt, &dev), c.iHas, "rating of a device with the property", iRow);
        r.Eq(USBFilterMatch(&flt, &dev), c.iHas > 0, "match of a device with the property", iRow);
        // Ignoring the field turns the device record into one that lacks the property. This has to
        // come after the first two ratings, which need the property in place.
        USBFilterSetIgnore(&dev, idx);
        r.Eq(USBFilterMatchScore(&flt, &dev), c.iLacks, "rating of a device without the property", iRow);
    }

    // Against a description: numbers are always present, strings may be absent.
    struct DescCase
    {
        USBFILTERIDX idx;
        uint16_t uKind;
        const char *pszText;               // the filter's text; the device's serial is absent
        bool fMatch;
    };
    // An absent serial number is not an empty one: neither an exact "" nor the pattern "*" accepts
    // it. Only the kinds that allow absence do, whatever their text is.
    static const DescCase s_aDesc[] = {
        {USBFILTER_FIELD_PORT, USBFILTER_MATCH_PRESENT, nullptr, true},
        {USBFILTER_FIELD_SERIAL_NUMBER, USBFILTER_MATCH_PRESENT, nullptr, false},
        {USBFILTER_FIELD_SERIAL_NUMBER, USBFILTER_MATCH_STR_EXACT, "", false},
        {USBFILTER_FIELD_SERIAL_NUMBER, USBFILTER_MATCH_STR_EXACT_OR_ABSENT, "x", true},
        {USBFILTER_FIELD_SERIAL_NUMBER, USBFILTER_MATCH_STR_PATTERN, "*", false},
        {USBFILTER_FIELD_SERIAL_NUMBER, USBFILTER_MATCH_STR_PATTERN_OR_ABSENT, "x", true},
        {USBFILTER_FIELD_PORT, 12, nullptr, false},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aDesc) / sizeof(s_aDesc[0]); iRow++)
    {
        const DescCase &c = s_aDesc[iRow];
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_IGNORE);
        if (c.pszText)
            USBFilterSetStringExact(&flt, c.idx, c.pszText, true);
        // Overrides the kind the setter chose. Rows without a text keep the value 0 from the init.
        flt.fields[c.idx].match_kind = c.uKind;
        USBFILTERDEVICEDESC const desc = DescOf(g_aDevices[1]);
        r.Eq(USBFilterMatchDevice(&flt, &desc), c.fMatch, "match of a description", iRow);
    }
}

// Switching the presence requirement changes only the kind of a field, between the two members of
// a pair.
void PresenceRequired(UsbFilterCaseReport &r)
{
    struct PresenceCase
    {
        uint16_t uKind;
        bool fRequired;
        uint16_t uKindAfter;
        int rc;
    };
    // From 3 to 10 each odd kind requires the property and the even kind after it allows absence,
    // so 5 becomes 6 and back. Kind 2, plain presence, has no such partner and falls back to 1,
    // ignore. That cannot be reversed, because 1 carries no condition to require and only yields a
    // warning.
    static const PresenceCase s_aCases[] = {
        {1, true, 1, VWRN_INVALID_PARAMETER}, {1, false, 1, VWRN_INVALID_PARAMETER},
        {2, true, 2, VINF_SUCCESS}, {2, false, 1, VINF_SUCCESS},
        {3, true, 3, VINF_SUCCESS}, {3, false, 4, VINF_SUCCESS}, {4, true, 3, VINF_SUCCESS}, {4, false, 4, VINF_SUCCESS},
        {5, true, 5, VINF_SUCCESS}, {5, false, 6, VINF_SUCCESS}, {6, true, 5, VINF_SUCCESS}, {6, false, 6, VINF_SUCCESS},
        {7, true, 7, VINF_SUCCESS}, {7, false, 8, VINF_SUCCESS}, {8, true, 7, VINF_SUCCESS}, {8, false, 8, VINF_SUCCESS},
        {9, true, 9, VINF_SUCCESS}, {9, false, 10, VINF_SUCCESS}, {10, true, 9, VINF_SUCCESS}, {10, false, 10, VINF_SUCCESS},
        {0, true, 0, VERR_INVALID_MAGIC}, {11, false, 11, VERR_INVALID_MAGIC},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aCases) / sizeof(s_aCases[0]); iRow++)
    {
        const PresenceCase &c = s_aCases[iRow];
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
        // The numeric kinds are also put on this string field. The switch looks only at the kind
        // and does not test whether it suits the field.
        flt.fields[USBFILTER_FIELD_PRODUCT].match_kind = c.uKind;
        r.Eq(USBFilterSetPresenceRequired(&flt, USBFILTER_FIELD_PRODUCT, c.fRequired), c.rc, "presence status", iRow);
        r.Eq(flt.fields[USBFILTER_FIELD_PRODUCT].match_kind, c.uKindAfter, "kind after the presence switch", iRow);
    }
    USBFILTERRECORD flt;
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    r.Eq(USBFilterSetPresenceRequired(&flt, USBFILTER_FIELD_END, true), VERR_INVALID_PARAMETER, "presence past the fields");
    r.Eq(USBFilterSetPresenceRequired(nullptr, USBFILTER_FIELD_PORT, true), VERR_INVALID_POINTER, "presence of null");
    // The index and the pointer are valid here, so the magic alone causes the refusal.
    flt.magic = 0;
    r.Eq(USBFilterSetPresenceRequired(&flt, USBFILTER_FIELD_PORT, true), VERR_INVALID_MAGIC, "presence without magic");
}

/** Every rule of the check, each broken by one byte of an otherwise valid record. */
void CheckRules(UsbFilterCaseReport &r)
{
    // Vendor exact, class "1-3|9" at 1 (NUL at 6), product "ab" at 7 (NUL at 9).
    USBFILTERRECORD valid;
    USBFilterInit(&valid, USBFILTER_TYPE_CAPTURE);
    USBFilterSetNumExact(&valid, USBFILTER_FIELD_VENDOR_ID, 0x1234, true);
    USBFilterSetNumExpression(&valid, USBFILTER_FIELD_DEVICE_CLASS, "1-3|9", true);
    USBFilterSetStringExact(&valid, USBFILTER_FIELD_PRODUCT, "ab", true);
    r.Eq(valid.string_end, 9, "the check's record is laid out as expected");
    r.Eq(USBFilterCheck(&valid), VINF_SUCCESS, "the check's record passes");

    // Byte offsets into the record: magic at 0, type at 4, then 11 fields of 4 bytes, kind first
    // and value 2 bytes later. This puts string_end at 52 and the table at 56. Any change to the
    // record's layout has to be repeated here.
    auto const kind = [](unsigned i) { return 8 + 4 * i; };
    auto const value = [](unsigned i) { return 10 + 4 * i; };
    auto const str = [](unsigned off) { return 56 + off; };
    struct ByteCase
    {
        unsigned off;
        uint8_t bNew;
        int rc;
    };
    // The offsets assume little-endian order: a 1 at byte 53 turns the string end 9 into 265.
    // Moving the product's offset from 7 to 8 still names readable text, but leaves the string
    // starting at 7 without an owner. The last two rows show that the check parses expressions too
    // and returns the parser's own status.
    ByteCase const aCases[] = {
        {0, 0x09, VERR_INVALID_MAGIC},                      // magic
        {4, 0, VERR_INVALID_PARAMETER},                     // type 0
        {4, 5, VERR_INVALID_PARAMETER},                     // type 5
        {7, 1, VERR_INVALID_PARAMETER},                     // type far out
        {53, 1, VERR_INVALID_PARAMETER},                    // string end past the table
        {52, 5, VERR_INVALID_PARAMETER},                    // string end inside a string
        {52, 0, VERR_INVALID_PARAMETER},                    // strings but no end
        {str(0), 'x', VERR_INVALID_PARAMETER},              // the empty string is not empty
        {str(9), 'z', VERR_INVALID_PARAMETER},              // the last string runs past the end
        {str(10), 'q', VERR_INVALID_PARAMETER},             // a byte after the end
        {str(255), 1, VERR_INVALID_PARAMETER},              // the table's last byte
        {value(USBFILTER_FIELD_PRODUCT), 8, VERR_INVALID_PARAMETER},      // a string no field owns
        {value(USBFILTER_FIELD_DEVICE_CLASS), 2, VERR_INVALID_PARAMETER}, // the same, for the expression
        {kind(USBFILTER_FIELD_DEVICE_CLASS), 3, VERR_INVALID_PARAMETER},  // its string now unowned
        {kind(USBFILTER_FIELD_VENDOR_ID), 0, VERR_INVALID_PARAMETER},     // kind 0
        {kind(USBFILTER_FIELD_VENDOR_ID), 11, VERR_INVALID_PARAMETER},    // kind 11
        {kind(USBFILTER_FIELD_VENDOR_ID), 2, VERR_INVALID_PARAMETER},     // present with a value
        {value(USBFILTER_FIELD_PRODUCT_ID), 1, VERR_INVALID_PARAMETER},   // ignore with a value
        {kind(USBFILTER_FIELD_MANUFACTURER), 3, VERR_INVALID_PARAMETER},  // a number on a string field
        {kind(USBFILTER_FIELD_PRODUCT), 5, VERR_INVALID_PARAMETER},       // an expression on a string field
        {kind(USBFILTER_FIELD_DEVICE_CLASS), 7, VERR_INVALID_PARAMETER},  // a string on a numeric field
        {value(USBFILTER_FIELD_PRODUCT) + 1, 1, VERR_INVALID_PARAMETER},  // an offset past the end
        {str(3), 'x', VERR_NO_DIGITS},                      // "1-x|9"
        {str(4), ' ', VERR_INVALID_PARAMETER},              // "1-3 9"
    };
    for (unsigned iRow = 0; iRow < sizeof(aCases) / sizeof(aCases[0]); iRow++)
    {
        const ByteCase &c = aCases[iRow];
        // Each row starts from a fresh copy, so one broken byte never hides or causes the result
        // of another row.
        USBFILTERRECORD flt = valid;
        reinterpret_cast<uint8_t *>(&flt)[c.off] = c.bNew;
        r.Eq(USBFilterCheck(&flt), c.rc, "check of a record with this byte changed", c.off);
    }

    // Pointers near zero on either side and non-canonical ones are refused unread.
    uintptr_t const auBad[] = {0, 0xFFF, UINTPTR_MAX - 0xFFE, UINT64_C(0x0000800000000000), UINT64_C(0x7FFF000000000000)};
    for (uintptr_t u : auBad)
        r.Eq(USBFilterCheck(reinterpret_cast<PCUSBFILTERRECORD>(u)), VERR_INVALID_POINTER, "check of a bad pointer",
             static_cast<long long>(u));

    // A record without strings passes with any offset in a string field; reading it stays
    // inside the table.
    USBFILTERRECORD flt;
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    // The table is empty, so no string exists that the offset could be compared with, unlike the
    // row above that moves an offset past the end of a used table. Offset 60000 lies far beyond
    // the 256 bytes, hence every reader has to guard against it itself.
    flt.fields[USBFILTER_FIELD_PRODUCT] = USBFILTERFIELD{USBFILTER_MATCH_STR_EXACT, 60000};
    r.Eq(USBFilterCheck(&flt), VINF_SUCCESS, "far offset without strings");
    r.True(strcmp(USBFilterGetString(&flt, USBFILTER_FIELD_PRODUCT), "") == 0, "far offset reads as the empty string");
    USBFILTERRECORD dev;
    MakeDevice(dev, g_aDevices[0]);
    // The field reads as the empty string, which differs from the device's product text.
    r.Eq(USBFilterMatchScore(&flt, &dev), -1, "far offset matches no product text");
}

// Decides whether a filter narrows the set of devices at all, then covers the small helpers that
// classify fields and kinds and what the getters return for an index past the fields.
void Substantial(UsbFilterCaseReport &r)
{
    struct SubstantialCase
    {
        USBFILTERIDX idx;
        uint16_t uKind;
        const char *pszText;
        bool fSubstantial;
    };
    // A presence test does not count as a criterion. Exact kinds always do, even with an empty
    // text. An expression needs something besides blanks and separators, and a pattern needs a
    // character other than "*" and "?".
    static const SubstantialCase s_aCases[] = {
        {USBFILTER_FIELD_PORT, USBFILTER_MATCH_PRESENT, "", false},
        {USBFILTER_FIELD_PORT, USBFILTER_MATCH_NUM_EXACT, "", true},
        {USBFILTER_FIELD_PORT, USBFILTER_MATCH_NUM_EXACT_OR_ABSENT, "", true},
        {USBFILTER_FIELD_PORT, USBFILTER_MATCH_NUM_EXPRESSION, "\t| ", false},
        {USBFILTER_FIELD_PORT, USBFILTER_MATCH_NUM_EXPRESSION_OR_ABSENT, " 1", true},
        {USBFILTER_FIELD_PRODUCT, USBFILTER_MATCH_STR_EXACT, "", true},
        {USBFILTER_FIELD_PRODUCT, USBFILTER_MATCH_STR_EXACT_OR_ABSENT, "", true},
        {USBFILTER_FIELD_PRODUCT, USBFILTER_MATCH_STR_PATTERN, "*?*", false},
        {USBFILTER_FIELD_PRODUCT, USBFILTER_MATCH_STR_PATTERN_OR_ABSENT, "*a", true},
    };
    for (unsigned iRow = 0; iRow < sizeof(s_aCases) / sizeof(s_aCases[0]); iRow++)
    {
        const SubstantialCase &c = s_aCases[iRow];
        // Hand-built, as the setters would refuse some of these texts.
        USBFILTERRECORD flt;
        USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
        size_t const cch = strlen(c.pszText);
        memcpy(&flt.strings[1], c.pszText, cch + 1);
        // The end is the offset of the text's NUL: "*a" lies at 1 and 2, so the end is 3. An empty
        // text uses the leading NUL at offset 0 and leaves the table empty.
        flt.string_end = cch ? static_cast<uint32_t>(cch + 1) : 0;
        // Kinds from 5 on refer to a string, so they get offset 1; for the lower kinds the value
        // stays 0.
        flt.fields[c.idx] = USBFILTERFIELD{c.uKind, static_cast<uint16_t>(cch && c.uKind >= 5 ? 1 : 0)};
        r.Eq(USBFilterHasAnySubstatialCriteria(&flt), c.fSubstantial, c.pszText, iRow);
        // Only the magic changes, so the rows that just counted as substantial show that the
        // answer depends on it.
        flt.magic = USBFILTER_MAGIC_DEAD;
        r.True(!USBFilterHasAnySubstatialCriteria(&flt), "no criteria without the magic");
    }

    r.True(USBFilterIsNumericField(USBFILTER_FIELD_PORT) && !USBFilterIsNumericField(USBFILTER_FIELD_MANUFACTURER),
           "numeric fields end at the port");
    // Includes 0 and 11, the values next to the valid range. Kinds 1 and 2 are valid but belong to
    // neither group, as they compare no value.
    for (unsigned uKind = 0; uKind <= 11; uKind++)
    {
        r.Eq(USBFilterIsMethodNumeric(USBFILTERMATCH(uKind)), uKind >= 3 && uKind <= 6, "numeric kinds");
        r.Eq(USBFilterIsMethodString(USBFILTERMATCH(uKind)), uKind >= 7 && uKind <= 10, "string kinds");
    }
    USBFILTERRECORD flt;
    USBFilterInit(&flt, USBFILTER_TYPE_CAPTURE);
    USBFILTERRECORD copy;
    // The target is deliberately left uninitialised, so the comparison holds only if the clone
    // writes the whole record, including unused table bytes.
    USBFilterClone(&copy, &flt);
    r.True(memcmp(&copy, &flt, sizeof(flt)) == 0, "a clone is a copy");
    r.Eq(USBFilterGetMatchingMethod(&flt, USBFILTER_FIELD_END), USBFILTER_MATCH_INVALID, "kind past the fields");
    r.True(USBFilterGetString(&flt, USBFILTER_FIELD_END) == nullptr, "string past the fields");
    r.Eq(USBFilterGetNum(&flt, USBFILTER_FIELD_END), -1, "number past the fields");
}

} // namespace

// Every group builds its own records and shares only constant data and the report, so the groups
// do not depend on this order.
void UsbFilterRecordCases(UsbFilterCaseReport &report)
{
    FreshFilters(report);
    StringTable(report);
    Expressions(report);
    Patterns(report);
    Ratings(report);
    PresenceRequired(report);
    CheckRules(report);
    Substantial(report);
}
