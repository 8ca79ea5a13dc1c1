// The OS type code the guest's integration software reports, and the id of the guest OS type
// with that code (the rows of the catalogue of guest OS types, in its order).
#pragma once

#include <cstdint>

struct OsTypeCode
{
    uint32_t uCode;
    const char *pcszId;
};

inline constexpr OsTypeCode g_aOsTypeCodes[] = {
    {0x0, "Other"},
    {0x15000, "Windows31"},
    {0x21000, "Windows95"},
    {0x22000, "Windows98"},
    {0x23000, "WindowsMe"},
    {0x31000, "WindowsNT4"},
    {0x32000, "Windows2000"},
    {0x33000, "WindowsXP"},
    {0x33100, "WindowsXP_64"},
    {0x34000, "Windows2003"},
    {0x34100, "Windows2003_64"},
    {0x35000, "WindowsVista"},
    {0x35100, "WindowsVista_64"},
    {0x36000, "Windows2008"},
    {0x36100, "Windows2008_64"},
    {0x37000, "Windows7"},
    {0x37100, "Windows7_64"},
    {0x30000, "WindowsNT"},
    {0x51000, "Linux22"},
    {0x52000, "Linux24"},
    {0x52100, "Linux24_64"},
    {0x53000, "Linux26"},
    {0x53100, "Linux26_64"},
    {0x54000, "ArchLinux"},
    {0x54100, "ArchLinux_64"},
    {0x55000, "Debian"},
    {0x55100, "Debian_64"},
    {0x56000, "OpenSUSE"},
    {0x56100, "OpenSUSE_64"},
    {0x57000, "Fedora"},
    {0x57100, "Fedora_64"},
    {0x58000, "Gentoo"},
    {0x58100, "Gentoo_64"},
    {0x59000, "Mandriva"},
    {0x59100, "Mandriva_64"},
    {0x5a000, "RedHat"},
    {0x5a100, "RedHat_64"},
    {0x5b000, "Turbolinux"},
    {0x5b100, "Turbolinux_64"},
    {0x5c000, "Ubuntu"},
    {0x5c100, "Ubuntu_64"},
    {0x5d000, "Xandros"},
    {0x5d100, "Xandros_64"},
    {0x5e000, "Tessel"},
    {0x5e100, "Tessel_64"},
    {0x50000, "Linux"},
    {0x80000, "MakerOS"},
    {0x80100, "MakerOS_64"},
    {0x81000, "MakerOS11"},
    {0x81100, "MakerOS11_64"},
    {0x60000, "FreeBSD"},
    {0x60100, "FreeBSD_64"},
    {0x61000, "OpenBSD"},
    {0x61100, "OpenBSD_64"},
    {0x62000, "NetBSD"},
    {0x62100, "NetBSD_64"},
    {0x41000, "OS2Warp3"},
    {0x42000, "OS2Warp4"},
    {0x43000, "OS2Warp45"},
    {0x44000, "OS2eCS"},
    {0x40000, "OS2"},
    {0xb0000, "MacOS"},
    {0xb0100, "MacOS_64"},
    {0x10000, "DOS"},
    {0x70000, "Netware"},
    {0x90000, "L4"},
    {0xa0000, "QNX"},
    {0xc0000, "MakerKernel"},
};
static_assert(sizeof(g_aOsTypeCodes) / sizeof(g_aOsTypeCodes[0]) == 68);

/** The id of the catalogue row with that code; an unknown code gives the first row's id. */
inline const char *osTypeIdFromCode(uint32_t uCode) noexcept
{
    for (const OsTypeCode &row : g_aOsTypeCodes)
        if (row.uCode == uCode)
            return row.pcszId;
    return g_aOsTypeCodes[0].pcszId;
}
