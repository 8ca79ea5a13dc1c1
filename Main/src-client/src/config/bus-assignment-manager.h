// BusAssignmentManager: where each PCI function of the VM sits. The configuration builder asks
// it for an address whenever it creates a PCI device; it takes a free slot of the default
// tables (or the address asked for), records it and writes the numbers into the device's
// configuration node. The console lists the records while the VM runs. Reference counted;
// no lock: assignments happen on the thread that builds the configuration.
#pragma once

#include "pci-function-address.h"

#include <glue/safearray.h>

#include <QuilAPI.h>

struct CFGMNODE;
struct BusAssignmentState;

class BusAssignmentManager
{
protected:
    BusAssignmentManager();
    /** Frees the state; reached only through release(). */
    virtual ~BusAssignmentManager();

public:
    /** A new manager for the chipset; the caller owns its one reference. */
    static BusAssignmentManager *createInstance(ChipsetType enmChipsetType);

    virtual void retain();
    /** Drops a reference; the last one frees the manager and its records. */
    virtual void release();
    /**
     * A host function passed through to rGuestAddress (in/out; an incomplete address chooses
     * automatically). S_OK; E_ACCESSDENIED when fAddressRequired and the address is taken;
     * E_INVALIDARG when no slot is free, or after recording when a key cannot be written.
     */
    virtual HRESULT assignHostPciDevice(const char *pszDevName, CFGMNODE *pCfg, const PciFunctionAddress &rHostAddress,
                                        PciFunctionAddress &rGuestAddress, bool fAddressRequired);
    /** An emulated device at the first free slot of its rules. */
    virtual HRESULT assignPciDevice(const char *pszDevName, CFGMNODE *pCfg);
    /** An emulated device at rGuestAddress (in/out), as assignHostPciDevice. */
    virtual HRESULT assignPciDevice(const char *pszDevName, CFGMNODE *pCfg, PciFunctionAddress &rGuestAddress,
                                    bool fAddressRequired);
    /** The address of the iInstance-th assignment under the name (its first 31 characters). */
    virtual bool findPciAddress(const char *pszDevName, int iInstance, PciFunctionAddress &rAddress);
    virtual bool hasPciDevice(const char *pszDevName, int iInstance);
    /** Every assignment, in guest address order. */
    virtual void listAttachedPciDevices(com::SafeIfaceArray<IPciDeviceAttachment> &rAttached);

    BusAssignmentManager(const BusAssignmentManager &) = delete;
    BusAssignmentManager &operator=(const BusAssignmentManager &) = delete;

private:
    HRESULT assignImpl(const char *pszDevName, CFGMNODE *pCfg, PciFunctionAddress &rGuestAddress,
                       const PciFunctionAddress &rHostAddress, bool fAddressRequired);

    BusAssignmentState *pState;
};
