// The OVF operating system conversions, both ways, as tables of cases.
#include <ovf/ovf-os-types.h>

#include <rt/cpp-string.h>

#include <gtest/gtest.h>

namespace ovfostypestest {

TEST(OvfOsTypes, CimNumberAndDescriptionToGuestId)
{
    struct
    {
        uint32_t uCim;
        const char *pszDescription;
        const char *pszId;
    } const aCases[] = {
        {1, "Microsoft windows xp professional", "WindowsXP"},
        {1, "Ubuntu with Linux 2.6 kernel", "Ubuntu"},   // distribution rows before kernel rows
        {1, "a Linux 2.4 system", "Linux24"},
        {1, "OpenTarvos 2009", "MakerOS11"},
        {1, "nothing known", "Other"},
        {102, "Linux", "Linux26_64"},
        {102, "tarvos 10", "MakerOS11_64"},
        {102, "", "Other"},
        {29, "", "MakerOS"},       // the first row of 29
        {81, "", "MakerOS_64"},
        {36, "", "Linux"},
        {99, "Fedora", "Linux26"}, // the description counts only for 1 and 102
        {2, "", "MacOS"},
        {108, "", "Tessel"},
        {109, "", "Tessel_64"},
        {104, "", "Other"},
        {0, "", "Other"},
    };
    for (const auto &rCase : aCases)
    {
        RTCString strId("unchanged");
        ovf::convertCimOsTypeToGuestOsType(strId, rCase.uCim, RTCString(rCase.pszDescription));
        EXPECT_STREQ(strId.c_str(), rCase.pszId) << rCase.uCim << " " << rCase.pszDescription;
    }
}

TEST(OvfOsTypes, GuestIdToCimNumber)
{
    struct
    {
        const char *pszId;
        uint32_t uCim;
    } const aCases[] = {
        {"WindowsXP", 67},    // the first of its three rows
        {"MakerOS11", 29},
        {"MakerOS11_64", 81},
        {"MakerOS", 29},
        {"Linux22", 36},
        {"Windows7_64", 105},
        {"Windows7", 105},
        {"MacOS_64", 2},
        {"windowsvista", 73}, // ignoring case
        {"Tessel_64", 109},
        {"NoSuchSystem", 1},
        {"", 1},
    };
    for (const auto &rCase : aCases)
        EXPECT_EQ(ovf::convertGuestOsTypeToCimOsType(rCase.pszId), rCase.uCim) << rCase.pszId;
    EXPECT_EQ(ovf::convertGuestOsTypeToCimOsType(nullptr), 1u);

    // A round trip need not come back: 88 gives "Linux", which gives 36.
    RTCString strId;
    ovf::convertCimOsTypeToGuestOsType(strId, 88, RTCString());
    EXPECT_STREQ(strId.c_str(), "Linux");
    EXPECT_EQ(ovf::convertGuestOsTypeToCimOsType(strId.c_str()), 36u);
}

} // namespace ovfostypestest
