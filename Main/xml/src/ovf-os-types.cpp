// The three tables of the OVF operating system conversions. Their order decides: a number or
// id may stand in several rows and every lookup takes the first match; the patterns list
// distributions before kernel versions, and those before the plain "Linux".
#include <ovf/ovf-os-types.h>

#include <settings/guest-os-ids.h>

#include <rt/cpp-string.h>
#include <rt/utf8.h>

#include <cstring>

namespace ovf {

namespace {

struct CimOsTypeRow
{
    int32_t iCimOsType;
    const char *pcszId;
};

struct OsTypePattern
{
    const char *pcszText;
    const char *pcszId;
};


constexpr CimOsTypeRow g_aCimOsTypeMap[] = {
    {0, "Other"},
    {12, "OS2"},
    {12, "OS2Warp3"},
    {12, "OS2Warp4"},
    {12, "OS2Warp45"},
    {14, "DOS"},
    {15, "Windows31"},
    {16, "Windows95"},
    {17, "Windows98"},
    {18, "WindowsNT"},
    {18, "WindowsNT4"},
    {21, "Netware"},
    {86, "Netware"},
    {29, guestos::g_pcszMakerOS},
    {30, guestos::g_pcszMakerOS},
    {42, "FreeBSD"},
    {43, "NetBSD"},
    {48, "QNX"},
    {58, "Windows2000"},
    {63, "WindowsMe"},
    {65, "OpenBSD"},
    {67, "WindowsXP"},
    {72, "WindowsXP"},
    {75, "WindowsXP"},
    {69, "Windows2003"},
    {70, "Windows2003_64"},
    {71, "WindowsXP_64"},
    {73, "WindowsVista"},
    {74, "WindowsVista_64"},
    {76, "Windows2008"},
    {77, "Windows2008_64"},
    {78, "FreeBSD_64"},
    {2, "MacOS"},
    {2, "MacOS_64"},
    {79, "RedHat"},
    {80, "RedHat_64"},
    {81, guestos::g_pcszMakerOS64},
    {82, "OpenSUSE"},
    {84, "OpenSUSE"},
    {87, "OpenSUSE"},
    {83, "OpenSUSE_64"},
    {85, "OpenSUSE_64"},
    {36, "Linux"},
    {36, "Linux22"},
    {88, "Linux"},
    {91, "Turbolinux"},
    {92, "Turbolinux_64"},
    {89, "Mandriva"},
    {90, "Mandriva_64"},
    {93, "Ubuntu"},
    {94, "Ubuntu_64"},
    {95, "Debian"},
    {96, "Debian_64"},
    {97, "Linux24"},
    {98, "Linux24_64"},
    {99, "Linux26"},
    {100, "Linux26_64"},
    {101, "Linux26_64"},
    {99, "ArchLinux"},
    {100, "ArchLinux_64"},
    {99, "Fedora"},
    {100, "Fedora_64"},
    {99, "Gentoo"},
    {100, "Gentoo_64"},
    {99, "Xandros"},
    {100, "Xandros_64"},
    {29, guestos::g_pcszMakerOS11},
    {81, guestos::g_pcszMakerOS11_64},
    {103, "Windows2008"},
    {105, "Windows7"},
    {105, "Windows7_64"},
    {106, "RedHat"},
    {107, "RedHat_64"},
    {108, guestos::g_pcszMakerLinux},
    {109, guestos::g_pcszMakerLinux64},
    {110, "OS2eCS"},
};
static_assert(sizeof(g_aCimOsTypeMap) / sizeof(g_aCimOsTypeMap[0]) == 76);

/** For CIM 1, other operating system. */
constexpr OsTypePattern g_aOsTypePatterns32[] = {
    {"Windows NT", "WindowsNT4"},
    {"Windows XP", "WindowsXP"},
    {"Windows 2000", "Windows2000"},
    {"Windows 2003", "Windows2003"},
    {"Windows Vista", "WindowsVista"},
    {"Windows 2008", "Windows2008"},
    {"SUSE", "OpenSUSE"},
    {"Novell", "OpenSUSE"},
    {"Red Hat", "RedHat"},
    {"Mandriva", "Mandriva"},
    {"Ubuntu", "Ubuntu"},
    {"Debian", "Debian"},
    {"QNX", "QNX"},
    {"Linux 2.4", "Linux24"},
    {"Linux 2.6", "Linux26"},
    {"Linux", "Linux"},
    {"OpenTarvos", guestos::g_pcszMakerOS11},
    {"Tarvos", guestos::g_pcszMakerOS11},
    {"FreeBSD", "FreeBSD"},
    {"NetBSD", "NetBSD"},
    {"Windows 95", "Windows95"},
    {"Windows 98", "Windows98"},
    {"Windows Me", "WindowsMe"},
    {"Windows 3.", "Windows31"},
    {"DOS", "DOS"},
    {"OS2", "OS2"},
};
static_assert(sizeof(g_aOsTypePatterns32) / sizeof(g_aOsTypePatterns32[0]) == 26);

/** For CIM 102, other 64-bit operating system. */
constexpr OsTypePattern g_aOsTypePatterns64[] = {
    {"Windows XP", "WindowsXP_64"},
    {"Windows 2003", "Windows2003_64"},
    {"Windows Vista", "WindowsVista_64"},
    {"Windows 2008", "Windows2008_64"},
    {"SUSE", "OpenSUSE_64"},
    {"Novell", "OpenSUSE_64"},
    {"Red Hat", "RedHat_64"},
    {"Mandriva", "Mandriva_64"},
    {"Ubuntu", "Ubuntu_64"},
    {"Debian", "Debian_64"},
    {"Linux 2.4", "Linux24_64"},
    {"Linux 2.6", "Linux26_64"},
    {"Linux", "Linux26_64"},
    {"OpenTarvos", guestos::g_pcszMakerOS11_64},
    {"Tarvos", guestos::g_pcszMakerOS11_64},
    {"FreeBSD", "FreeBSD_64"},
};
static_assert(sizeof(g_aOsTypePatterns64) / sizeof(g_aOsTypePatterns64[0]) == 16);

char ovfAsciiLower(char ch) noexcept
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

/**
 * True when pcszNeedle occurs in rHaystack, ASCII letters compared without case. The patterns
 * are ASCII, so a byte-wise walk never matches inside a multi-byte character.
 */
bool ovfContainsIgnoreCase(const RTCString &rHaystack, const char *pcszNeedle) noexcept
{
    size_t const cchNeedle = strlen(pcszNeedle);
    const char *pcsz = rHaystack.c_str();
    size_t const cch = rHaystack.length();
    for (size_t off = 0; off + cchNeedle <= cch; off++)
    {
        size_t i = 0;
        while (i < cchNeedle && ovfAsciiLower(pcsz[off + i]) == ovfAsciiLower(pcszNeedle[i]))
            i++;
        if (i == cchNeedle)
            return true;
    }
    return false;
}

template <size_t N>
const char *ovfMatchPattern(const OsTypePattern (&aPatterns)[N], const RTCString &rDescription) noexcept
{
    for (const OsTypePattern &rRow : aPatterns)
        if (ovfContainsIgnoreCase(rDescription, rRow.pcszText))
            return rRow.pcszId;
    return nullptr;
}

} // namespace

void convertCimOsTypeToGuestOsType(RTCString &rResult, uint32_t uCimOsType, const RTCString &rDescription)
{
    const char *pcszId = nullptr;
    if (uCimOsType == 1)
        pcszId = ovfMatchPattern(g_aOsTypePatterns32, rDescription);
    else if (uCimOsType == 102)
        pcszId = ovfMatchPattern(g_aOsTypePatterns64, rDescription);
    if (!pcszId)
        for (const CimOsTypeRow &rRow : g_aCimOsTypeMap)
            if (static_cast<uint32_t>(rRow.iCimOsType) == uCimOsType)
            {
                pcszId = rRow.pcszId;
                break;
            }
    rResult = pcszId ? pcszId : "Other";
}

uint32_t convertGuestOsTypeToCimOsType(const char *pcszGuestOsTypeId) noexcept
{
    if (pcszGuestOsTypeId)
        for (const CimOsTypeRow &rRow : g_aCimOsTypeMap)
            if (!RTStrICmp(rRow.pcszId, pcszGuestOsTypeId))
                return static_cast<uint32_t>(rRow.iCimOsType);
    return 1;
}

} // namespace ovf
