// Guest OS type ids that more than one part of the system must agree on: the ids of the maker's
// own operating systems (the catalogue of guest OS types lists them; the machine settings file
// raises its version for one of them and converts their old lower-case ids), and the table of
// the old ids of files before format 1.5.
#pragma once

#include <cstddef>

namespace guestos {

// The maker's own systems. Rows of the guest OS type catalogue: two in the Linux family (the
// maker's Linux, which the GUI's icon table names "Tessel" between Xandros and Other Linux),
// four in a family of their own, one in the "Other" family.
inline constexpr const char *g_pcszMakerLinux = "Tessel";
inline constexpr const char *g_pcszMakerLinux64 = "Tessel_64";
inline constexpr const char *g_pcszMakerOSFamily = "MakerOS";
inline constexpr const char *g_pcszMakerOS = "MakerOS";
inline constexpr const char *g_pcszMakerOS64 = "MakerOS_64";
inline constexpr const char *g_pcszMakerOS11 = "MakerOS11";
inline constexpr const char *g_pcszMakerOS11_64 = "MakerOS11_64";
inline constexpr const char *g_pcszMakerKernel = "MakerKernel";

/** The one system that machine settings files of format 1.11 were introduced with. */
inline constexpr const char *g_pcszMakerIdNeedingV1_11 = g_pcszMakerOS11_64;

struct LegacyOsId
{
    const char *pcszOld;
    const char *pcszNew;
};

/**
 * Ids of files before format 1.5 and their current ids, in the order they are compared (the
 * first exact, case-sensitive match wins).
 */
inline constexpr LegacyOsId g_aLegacyOsIds[] = {
    {"unknown", "Other"},
    {"dos", "DOS"},
    {"win31", "Windows31"},
    {"win95", "Windows95"},
    {"win98", "Windows98"},
    {"winme", "WindowsMe"},
    {"winnt4", "WindowsNT4"},
    {"win2k", "Windows2000"},
    {"winxp", "WindowsXP"},
    {"win2k3", "Windows2003"},
    {"winvista", "WindowsVista"},
    {"win2k8", "Windows2008"},
    {"os2warp3", "OS2Warp3"},
    {"os2warp4", "OS2Warp4"},
    {"os2warp45", "OS2Warp45"},
    {"ecs", "OS2eCS"},
    {"linux22", "Linux22"},
    {"linux24", "Linux24"},
    {"linux26", "Linux26"},
    {"archlinux", "ArchLinux"},
    {"debian", "Debian"},
    {"opensuse", "OpenSUSE"},
    {"fedoracore", "Fedora"},
    {"gentoo", "Gentoo"},
    {"mandriva", "Mandriva"},
    {"redhat", "RedHat"},
    {"ubuntu", "Ubuntu"},
    {"xandros", "Xandros"},
    {"freebsd", "FreeBSD"},
    {"openbsd", "OpenBSD"},
    {"netbsd", "NetBSD"},
    {"netware", "Netware"},
    {"makeros", g_pcszMakerOS},
    {"tessel", g_pcszMakerLinux},
    {"l4", "L4"},
};
static_assert(sizeof(g_aLegacyOsIds) / sizeof(g_aLegacyOsIds[0]) == 35);

} // namespace guestos
