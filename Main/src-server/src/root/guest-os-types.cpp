// The guest OS type catalogue.
#include <server/root/guest-os-types.h>

#include <settings/guest-os-ids.h>

namespace {

constexpr uint64_t _1M = UINT64_C(1) << 20;
constexpr uint64_t _1G = UINT64_C(1) << 30;

// The maker's own systems (ids shared with the settings files) sit in the rows the catalogue
// keeps for them: two Linux rows after Xandros, a family of four after "Other Linux" and
// one "Other" row at the end.
constexpr GuestOSTypeRecord s_aGuestOSTypes[] = {
    {"Other", "Other", "Other", "Other/Unknown", 0x0, 0x000, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "Windows31", "Windows 3.1", 0x15000, 0x000, 32, 4, 1 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_SB16},
    {"Windows", "Microsoft Windows", "Windows95", "Windows 95", 0x21000, 0x000, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "Windows98", "Windows 98", 0x22000, 0x000, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "WindowsMe", "Windows Me", 0x23000, 0x000, 64, 4, 4 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "WindowsNT4", "Windows NT 4", 0x31000, 0x000, 128, 16, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "Windows2000", "Windows 2000", 0x32000, 0x000, 168, 16, 4 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "WindowsXP", "Windows XP", 0x33000, 0x000, 192, 16, 10 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "WindowsXP_64", "Windows XP (64 bit)", 0x33100, 0x007, 192, 16, 10 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "Windows2003", "Windows 2003", 0x34000, 0x000, 256, 16, 20 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Windows", "Microsoft Windows", "Windows2003_64", "Windows 2003 (64 bit)", 0x34100, 0x007, 256, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "WindowsVista", "Windows Vista", 0x35000, 0x000, 512, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "WindowsVista_64", "Windows Vista (64 bit)", 0x35100, 0x007, 512, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "Windows2008", "Windows 2008", 0x36000, 0x000, 512, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "Windows2008_64", "Windows 2008 (64 bit)", 0x36100, 0x007, 512, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "Windows7", "Windows 7", 0x37000, 0x000, 512, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "Windows7_64", "Windows 7 (64 bit)", 0x37100, 0x007, 512, 16, 20 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"Windows", "Microsoft Windows", "WindowsNT", "Other Windows", 0x30000, 0x000, 512, 16, 20 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Linux22", "Linux 2.2", 0x51000, 0x100, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Linux24", "Linux 2.4", 0x52000, 0x100, 128, 4, 4 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Linux24_64", "Linux 2.4 (64 bit)", 0x52100, 0x107, 128, 4, 4 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Linux26", "Linux 2.6", 0x53000, 0x180, 256, 4, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Linux26_64", "Linux 2.6 (64 bit)", 0x53100, 0x187, 256, 4, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "ArchLinux", "Arch Linux", 0x54000, 0x180, 256, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "ArchLinux_64", "Arch Linux (64 bit)", 0x54100, 0x187, 256, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Debian", "Debian", 0x55000, 0x180, 384, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Debian_64", "Debian (64 bit)", 0x55100, 0x187, 384, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "OpenSUSE", "openSUSE", 0x56000, 0x180, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "OpenSUSE_64", "openSUSE (64 bit)", 0x56100, 0x187, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Fedora", "Fedora", 0x57000, 0x180, 768, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Fedora_64", "Fedora (64 bit)", 0x57100, 0x187, 768, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Gentoo", "Gentoo", 0x58000, 0x180, 256, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Gentoo_64", "Gentoo (64 bit)", 0x58100, 0x187, 256, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Mandriva", "Mandriva", 0x59000, 0x180, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Mandriva_64", "Mandriva (64 bit)", 0x59100, 0x187, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "RedHat", "Red Hat", 0x5a000, 0x110, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "RedHat_64", "Red Hat (64 bit)", 0x5a100, 0x117, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Turbolinux", "Turbolinux", 0x5b000, 0x180, 384, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Turbolinux_64", "Turbolinux (64 bit)", 0x5b100, 0x187, 384, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Ubuntu", "Ubuntu", 0x5c000, 0x180, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Ubuntu_64", "Ubuntu (64 bit)", 0x5c100, 0x187, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Xandros", "Xandros", 0x5d000, 0x100, 256, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Xandros_64", "Xandros (64 bit)", 0x5d100, 0x107, 256, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", guestos::g_pcszMakerLinux, "Tessel", 0x5e000, 0x180, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", guestos::g_pcszMakerLinux64, "Tessel (64 bit)", 0x5e100, 0x187, 512, 12, 8 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Linux", "Linux", "Linux", "Other Linux", 0x50000, 0x180, 256, 12, 8 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {guestos::g_pcszMakerOSFamily, "Maker OS", guestos::g_pcszMakerOS, "Maker OS", 0x80000, 0x100, 768, 12, 16 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {guestos::g_pcszMakerOSFamily, "Maker OS", guestos::g_pcszMakerOS64, "Maker OS (64 bit)", 0x80100, 0x107, 768, 12, 16 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_AC97},
    {guestos::g_pcszMakerOSFamily, "Maker OS", guestos::g_pcszMakerOS11, "Maker OS 11", 0x81000, 0x100, 1024, 12, 16 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {guestos::g_pcszMakerOSFamily, "Maker OS", guestos::g_pcszMakerOS11_64, "Maker OS 11 (64 bit)", 0x81100, 0x107, 1024, 12, 16 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_PIIX3, AudioControllerType_HDA},
    {"BSD", "BSD", "FreeBSD", "FreeBSD", 0x60000, 0x000, 128, 4, 2 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"BSD", "BSD", "FreeBSD_64", "FreeBSD (64 bit)", 0x60100, 0x007, 128, 4, 2 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"BSD", "BSD", "OpenBSD", "OpenBSD", 0x61000, 0x002, 64, 4, 2 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"BSD", "BSD", "OpenBSD_64", "OpenBSD (64 bit)", 0x61100, 0x007, 64, 4, 2 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"BSD", "BSD", "NetBSD", "NetBSD", 0x62000, 0x000, 64, 4, 2 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"BSD", "BSD", "NetBSD_64", "NetBSD (64 bit)", 0x62100, 0x007, 64, 4, 2 * _1G, NetworkAdapterType_I82540EM, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"OS2", "IBM OS/2", "OS2Warp3", "OS/2 Warp 3", 0x41000, 0x002, 48, 4, 1 * _1G, NetworkAdapterType_Am79C973, 1, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"OS2", "IBM OS/2", "OS2Warp4", "OS/2 Warp 4", 0x42000, 0x002, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 1, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"OS2", "IBM OS/2", "OS2Warp45", "OS/2 Warp 4.5", 0x43000, 0x002, 96, 4, 2 * _1G, NetworkAdapterType_Am79C973, 1, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"OS2", "IBM OS/2", "OS2eCS", "eComStation", 0x44000, 0x002, 96, 4, 2 * _1G, NetworkAdapterType_Am79C973, 1, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"OS2", "IBM OS/2", "OS2", "Other OS/2", 0x40000, 0x002, 96, 4, 2 * _1G, NetworkAdapterType_Am79C973, 1, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"MacOS", "Mac OS X", "MacOS", "Mac OS X Server", 0xb0000, 0x0fe, 1024, 4, 20 * _1G, NetworkAdapterType_I82543GC, 0, StorageControllerType_ICH6, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_ICH9, AudioControllerType_HDA},
    {"MacOS", "Mac OS X", "MacOS_64", "Mac OS X Server (64 bit)", 0xb0100, 0x0ff, 1024, 4, 20 * _1G, NetworkAdapterType_I82543GC, 0, StorageControllerType_ICH6, StorageBus_IDE, StorageControllerType_IntelAhci, StorageBus_SATA, ChipsetType_ICH9, AudioControllerType_HDA},
    {"Other", "Other", "DOS", "DOS", 0x10000, 0x000, 32, 4, 500 * _1M, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_SB16},
    {"Other", "Other", "Netware", "Netware", 0x70000, 0x002, 512, 4, 4 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Other", "Other", "L4", "L4", 0x90000, 0x000, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Other", "Other", "QNX", "QNX", 0xa0000, 0x002, 512, 4, 4 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
    {"Other", "Other", guestos::g_pcszMakerKernel, "Maker Kernel", 0xc0000, 0x000, 64, 4, 2 * _1G, NetworkAdapterType_Am79C973, 0, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, ChipsetType_PIIX3, AudioControllerType_AC97},
};
static_assert(sizeof(s_aGuestOSTypes) / sizeof(s_aGuestOSTypes[0]) == 68);

} // namespace

std::span<const GuestOSTypeRecord> guestOSTypeTable() noexcept
{
    return s_aGuestOSTypes;
}

const char *guestOSTypeIdForKind(uint32_t uKind) noexcept
{
    for (GuestOSTypeRecord const &rRow : s_aGuestOSTypes)
        if (rRow.kind == uKind)
            return rRow.id;
    return s_aGuestOSTypes[0].id;
}
