// NetworkAdapter: one of a machine's eight virtual network cards, with its NAT engine. The
// adapter keeps the data of every attachment kind at once; switching the kind changes only
// the attachment type.
#pragma once

#include <server/hardware/bandwidth-control.h>
#include <server/hardware/hardware-object.h>
#include <server/hardware/nat-engine.h>

#include <settings/machine-network.h>

#include <glue/bstr.h>

#include <com/dispatch-impl.h>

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

class NetworkAdapter : public hardware::HardwareObject<NetworkAdapter, NetworkAdapterData>,
                       public com::DispatchImpl<INetworkAdapter>
{
public:
    QUIL_API_OBJECT(NetworkAdapter, INetworkAdapter)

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

    // INetworkAdapter. The BOOLs are kept as given until saved.
    HRESULT get_AdapterType(NetworkAdapterType *aAdapterType) override;
    HRESULT put_AdapterType(NetworkAdapterType aAdapterType) override;
    HRESULT get_Slot(ULONG *aSlot) override;
    HRESULT get_Enabled(BOOL *aEnabled) override;
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_MACAddress(BSTR *aMACAddress) override;
    /** The current value still counts as a change; an empty one generates an address. */
    HRESULT put_MACAddress(BSTR aMACAddress) override;
    HRESULT get_AttachmentType(NetworkAttachmentType *aAttachmentType) override;
    HRESULT put_AttachmentType(NetworkAttachmentType aAttachmentType) override;
    HRESULT get_BridgedInterface(BSTR *aBridgedInterface) override;
    HRESULT put_BridgedInterface(BSTR aBridgedInterface) override;
    HRESULT get_HostOnlyInterface(BSTR *aHostOnlyInterface) override;
    HRESULT put_HostOnlyInterface(BSTR aHostOnlyInterface) override;
    HRESULT get_InternalNetwork(BSTR *aInternalNetwork) override;
    HRESULT put_InternalNetwork(BSTR aInternalNetwork) override;
    HRESULT get_NATNetwork(BSTR *aNATNetwork) override;
    HRESULT put_NATNetwork(BSTR aNATNetwork) override;
    HRESULT get_GenericDriver(BSTR *aGenericDriver) override;
    /** Notifies without flags. */
    HRESULT put_GenericDriver(BSTR aGenericDriver) override;
    HRESULT get_CableConnected(BOOL *aConnected) override;
    HRESULT put_CableConnected(BOOL aConnected) override;
    HRESULT get_LineSpeed(ULONG *aSpeed) override;
    HRESULT put_LineSpeed(ULONG aSpeed) override;
    HRESULT get_PromiscModePolicy(NetworkAdapterPromiscModePolicy *aPromiscModePolicy) override;
    /**
     * Checked first; no state dependency: a registered machine's own adapter takes it in place
     * while no session exists and refuses it while one does.
     */
    HRESULT put_PromiscModePolicy(NetworkAdapterPromiscModePolicy aPromiscModePolicy) override;
    HRESULT get_TraceEnabled(BOOL *aEnabled) override;
    HRESULT put_TraceEnabled(BOOL aEnabled) override;
    HRESULT get_TraceFile(BSTR *aTraceFile) override;
    HRESULT put_TraceFile(BSTR aTraceFile) override;
    HRESULT get_NatDriver(INATEngine **aNatDriver) override;
    HRESULT get_BootPriority(ULONG *aBootPriority) override;
    HRESULT put_BootPriority(ULONG aBootPriority) override;
    HRESULT get_BandwidthGroup(IBandwidthGroup **aBwGroup) override;
    /** Null or a group of this machine's current list; anything else would not load again. */
    HRESULT put_BandwidthGroup(IBandwidthGroup *aBwGroup) override;
    HRESULT GetProperty(BSTR aKey, BSTR *aValue) override;
    /** In place (no backup), under the peer's lock too; an empty value removes the key. */
    HRESULT SetProperty(BSTR aKey, BSTR aValue) override;
    /** Every property in key order; aNames is not used. */
    HRESULT GetProperties(BSTR aNames, SAFEARRAY **aReturnNames, SAFEARRAY **aReturnValues) override;

protected:
    NetworkAdapter();
    ~NetworkAdapter() override;

private:
    /** How a string setter compares a null argument with the held value (null when empty). */
    enum class NullText
    {
        /** Compared as a non-null empty string: with an empty value held, null and "" both change it. */
        AsEmpty,
        /** Compared as given: null equals an empty value, "" does not. */
        AsGiven,
    };
    /**
     * The setter protocol with flag 8 (when fFlag) and the change hook; fnCheck answers S_OK,
     * S_UNCHANGED or a failure; fnStore writes the value.
     */
    template <class FnCheck, class FnStore>
    HRESULT set(FnCheck &&fnCheck, FnStore &&fnStore, bool fChangeAdapter, bool fFlag = true);
    template <class T>
    HRESULT setPlain(T NetworkAdapterData::*pField, T aValue, bool fChangeAdapter);
    HRESULT setText(com::Bstr NetworkAdapterData::*pField, BSTR aValue, NullText enmNull, bool fChangeAdapter,
                    const char *pszName, bool fSaved = true);
    HRESULT getText(BSTR *pOut, const char *pszName, com::Bstr NetworkAdapterData::*pField);

    /** A new address, stored without backup. */
    void generateMACAddress();

    ComObjPtr<NATEngine> mNATEngine;
    bool m_fModified = false;
};
