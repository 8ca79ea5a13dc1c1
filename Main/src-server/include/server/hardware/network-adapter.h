// NetworkAdapter: one of a machine's eight virtual network cards, with its NAT engine. The
// adapter keeps the data of every attachment kind at once; switching the kind changes only
// the attachment type.
#pragma once

#include <server/hardware/bandwidth-control.h>
#include <server/hardware/hardware-object.h>
#include <server/hardware/nat-engine.h>

#include <settings/machine-network.h>

#include <glue/bstr.h>

class GuestOSType;

/** Slots 0 to 7. */
inline constexpr ULONG kNetworkAdapterCount = 8;

struct NetworkAdapterData
{
    NetworkAdapterType mAdapterType = NetworkAdapterType_Null;
    ULONG mSlot = 0;
    BOOL mEnabled = FALSE;
    /** Twelve upper-case hexadecimal digits. */
    com::Bstr mMACAddress;
    NetworkAttachmentType mAttachmentType = NetworkAttachmentType_Null;
    BOOL mCableConnected = TRUE;
    ULONG mLineSpeed = 0;
    NetworkAdapterPromiscModePolicy mPromiscModePolicy = NetworkAdapterPromiscModePolicy_Deny;
    BOOL mTraceEnabled = FALSE;
    // The strings hold an empty value as null.
    com::Bstr mTraceFile;
    com::Bstr mBridgedInterface;
    com::Bstr mHostOnlyInterface;
    com::Bstr mInternalNetwork;
    /** In memory only: the settings file keeps the NAT engine's network. */
    com::Bstr mNATNetwork;
    com::Bstr mGenericDriver;
    settings::StringsMap mGenericProperties;
    ULONG mBootPriority = 0;
    ComObjPtr<BandwidthGroup> mBandwidthGroup;
};

class NetworkAdapter : public hardware::HardwareObject<NetworkAdapter, NetworkAdapterData>
{
public:
    QUIL_HARDWARE_OBJECT(NetworkAdapter, INetworkAdapter)

    /** A new adapter of type Am79C973 with a generated MAC address; the slot must be below 8. */
    HRESULT init(Machine *aParent, ULONG aSlot);
    HRESULT init(Machine *aParent, NetworkAdapter *aThat);
    HRESULT initCopy(Machine *aParent, NetworkAdapter *aThat);
    void uninit() override;

    /**
     * Unlike the other objects' loading this can fail (MAC address, bandwidth group) and backs
     * the record up (bandwidth group, attachment type); aBandwidthControl resolves the group.
     */
    HRESULT loadSettings(BandwidthControl *aBandwidthControl, const settings::NetworkAdapter &data);
    /** Commits the NAT engine first; clears the modified flag. */
    HRESULT saveSettings(settings::NetworkAdapter &data);
    /** The OS type's card; slot 0 also enabled, on NAT, cable connected. Without backup. */
    void applyDefaults(GuestOSType *aOsType);
    /** Changed since loaded or saved, or the NAT engine changed while attached to NAT. */
    bool isModified();

    /**
     * Empty: a new address. Otherwise 12 hexadecimal digits with an even second one, stored in
     * upper case; E_INVALIDARG "Invalid MAC address format" for anything else. The caller holds
     * the write lock and made the backup it wants.
     */
    HRESULT updateMacAddress(const com::Utf8Str &aMacAddress);
    /** Moves the reference from the current group to aGroup (or none); backs up. Write lock held. */
    void updateBandwidthGroup(BandwidthGroup *aGroup);
    /**
     * The attachment type's change as its setter makes it (an empty internal network becomes
     * "intnet"), flag 8 included. Returns whether it changed; the caller holds no lock.
     */
    bool applyAttachmentType(NetworkAttachmentType aType);

    NATEngine *getNATEngine() const noexcept { return mNATEngine; }

protected:
    NetworkAdapter();
    ~NetworkAdapter() override;

private:
    /** A new address, stored without backup. */
    void generateMACAddress();

    ComObjPtr<NATEngine> mNATEngine;
    bool m_fModified = false;
};
