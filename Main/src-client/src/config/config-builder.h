// The configuration builder: the values every section shares (read once before the first
// insert) and the sections that write the monitor's tree, in the order the build runs them.
// A section returns VERR_GENERAL_FAILURE when an API read fails, and a rejected insert throws
// ConfigError (config-error.h).
#pragma once

#include <client/console.h>

#include <glue/bstr.h>
#include <glue/utf8str.h>
#include <glue/com-ptr.h>

#include "pci-function-address.h"

#include <rt/uuid.h>

#include <cstdint>
#include <vector>

struct CFGMNODE;
class BusAssignmentManager;

/** A failed API read ends the build. */
#define QUILC_CFG_READ(a_hrcExpr) \
    do \
    { \
        if (FAILED(a_hrcExpr)) \
            return VERR_GENERAL_FAILURE; \
    } while (0)

/** The preamble of a build. */
struct ConfigPreamble
{
    ComPtr<IMachine> pMachine;
    ComPtr<IQuillstone> pRoot;
    ComPtr<IHost> pHost;
    ComPtr<IBIOSSettings> pBiosSettings;
    RTUUIDVALUE HardwareUuid{};
    uint64_t cbRam = 0;
    uint64_t cbRamHole = 0;
    uint64_t cbMcfgLength = 0;
    uint64_t uMcfgBase = 0;
    ChipsetType enmChipsetType = ChipsetType_Null;
    BusAssignmentManager *pBusMgr = nullptr; ///< the console's (mBusAssignments)
    ULONG cCpus = 1;
    ULONG ulCpuExecutionCap = 100;
    com::Bstr bstrOsTypeId;
    BOOL fIOAPIC = FALSE;
    ComPtr<IGuestOSType> pGuestOSType;
    bool fOsXGuest = false;
    VMMDev *pVMMDev = nullptr;
};

/** A network card that may boot, in slot order until the network-boot table sorts them. */
struct BootNicEntry
{
    uint32_t uSlot = 0;                  ///< also the card's device instance
    PciFunctionAddress PciAddress;       ///< where the bus manager placed the card
    uint32_t uBootPriority = 0;          ///< 0: none; 1 is the highest
};

/** What the sections find out for later sections. */
struct ConfigFindings
{
    bool fIsGuest64Bit = false; ///< read only with hardware virtualization on
    BOOL fPXEDebug = FALSE;
    // The platform devices; PCI addresses in the form (device << 16) | function.
    uint32_t uHbcPciAddress = 0;     ///< the host bus controller
    uint32_t uIocPciAddress = 0;     ///< the I/O controller
    bool fHpet = false;
    bool fSmc = false;
    bool fShowRtc = false;
    CFGMNODE *pBiosCfg = nullptr;    ///< Config of pcbios/0; none with EFI firmware
    CFGMNODE *pNetBootCfg = nullptr; ///< NetBoot below it
    // Storage
    bool fFdcEnabled = false;        ///< a floppy controller was configured
    // Network cards, ports and audio
    std::vector<BootNicEntry> bootNics;
    uint16_t auSerialIoBase[2] = {};  ///< 0 for a disabled port
    uint8_t auSerialIrq[2] = {};
    bool fAudioEnabled = false;
};

/**
 * Loads the guest control service and registers the guest object's extension with it:
 * VINF_SUCCESS without the service (the machine runs without guest control), the
 * registration's status otherwise; VERR_GENERAL_FAILURE without a console.
 */
int configGuestControlService(Console *pConsole);
/** Loads and fills the guest property service (src/guest-props/); VINF_SUCCESS without it. */
int configGuestPropertyService(Console *pConsole);

class ConfigBuilder
{
public:
    ConfigBuilder(Console *pConsole, VM *pVM) noexcept : m_pConsole(pConsole), m_pVM(pVM) {}

    /** Reads the preamble; VERR_GENERAL_FAILURE for a failed read, the parser's status for a bad UUID. */
    int readPreamble();
    /** The root values, CPUM, MM, HWVirtExt and PDM. */
    int configVmWide(CFGMNODE *pRoot);
    /** "Devices" with the platform devices, "TM", the input and display chains and the firmware. */
    int configDevices(CFGMNODE *pRoot, CFGMNODE **ppDevices);
    /** The storage controllers below "Devices" and the medium attachments of each. */
    int configStorage(CFGMNODE *pDevices);
    /** The network cards with their attachments, the network-boot table, serial and parallel ports. */
    int configNetworkCards(CFGMNODE *pDevices);
    /** The integration device, the audio sniffer, the audio controller and USB. */
    int configIntegrationAudioUsb(CFGMNODE *pRoot, CFGMNODE *pDevices);
    /** The optional host-guest services, the guest property and control set-ups, and ACPI. */
    int configServicesAndAcpi(CFGMNODE *pDevices);

    const ConfigPreamble &preamble() const noexcept { return m_Pre; }
    const ConfigFindings &findings() const noexcept { return m_Found; }

private:
    /** The machine's extra data of that key (empty when unset). */
    int getExtraData(const char *pszKey, com::Utf8Str &rStrValue);
    /** Lets the bus manager place a PCI device; VERR_GENERAL_FAILURE when it cannot. */
    int placePciDevice(const char *pszName, CFGMNODE *pInst);
    int configInputChains(CFGMNODE *pDevices);
    int configVga(CFGMNODE *pDevices);
    int configBios(CFGMNODE *pDevices);
    int configEfi(CFGMNODE *pDevices, FirmwareType enmFirmwareType);
    int configNetBootTable();
    int configSerialPorts(CFGMNODE *pDevices);
    int configParallelPorts(CFGMNODE *pDevices);
    int configUsb(CFGMNODE *pRoot, CFGMNODE *pDevices);
    int configAcpi(CFGMNODE *pDevices);

    Console *m_pConsole;
    VM *m_pVM;
    ConfigPreamble m_Pre;
    ConfigFindings m_Found;
};
