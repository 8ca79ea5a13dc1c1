// The configuration builder: the values every section shares (read once before the first
// insert) and the sections that write the monitor's tree, in the order the build runs them.
// A section returns VERR_GENERAL_FAILURE when an API read fails, and a rejected insert throws
// ConfigError (config-error.h).
#pragma once

#include <client/console.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <rt/uuid.h>

#include <cstdint>

struct CFGMNODE;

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
    ULONG cCpus = 1;
    ULONG ulCpuExecutionCap = 100;
    com::Bstr bstrOsTypeId;
    BOOL fIOAPIC = FALSE;
    ComPtr<IGuestOSType> pGuestOSType;
    bool fOsXGuest = false;
    VMMDev *pVMMDev = nullptr;
};

/** What the sections find out for later sections. */
struct ConfigFindings
{
    bool fIsGuest64Bit = false; ///< read only with hardware virtualization on
    BOOL fPXEDebug = FALSE;
};

class ConfigBuilder
{
public:
    ConfigBuilder(Console *pConsole, VM *pVM) noexcept : m_pConsole(pConsole), m_pVM(pVM) {}

    /** Reads the preamble; VERR_GENERAL_FAILURE for a failed read, the parser's status for a bad UUID. */
    int readPreamble();
    /** The root values, CPUM, MM, HWVirtExt and PDM. */
    int configVmWide(CFGMNODE *pRoot);

    const ConfigPreamble &preamble() const noexcept { return m_Pre; }

private:
    Console *m_pConsole;
    VM *m_pVM;
    ConfigPreamble m_Pre;
    ConfigFindings m_Found;
};
