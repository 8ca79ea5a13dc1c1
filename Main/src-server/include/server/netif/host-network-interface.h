// HostNetworkInterface: one network interface of the host as read when the object was made
// (the host lists new ones on every call), and the changes of its IP configuration, which the
// helper process carries out. The static settings of an interface are recorded in the global
// extra data under "HostOnly/<name>/...".
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <cstdint>

class Quillstone;
struct HostNetIfInfo;

class HostNetworkInterface : public QuillstoneBase, public com::DispatchImpl<IHostNetworkInterface>
{
public:
    QUIL_API_OBJECT(HostNetworkInterface, IHostNetworkInterface)

    /** A new host-only adapter: name and id; its configuration comes with refreshConfig. */
    HRESULT init(const com::Utf8Str &aInterfaceName, const com::Guid &aGuid, HostNetworkInterfaceType aType);
    /** An enumerated interface: the id and the configuration from the record. */
    HRESULT init(const com::Utf8Str &aInterfaceName, HostNetworkInterfaceType aType, const HostNetIfInfo *pIf);
    /** Reads the configuration anew into the shown and the applied values. */
    HRESULT refreshConfig();
    /** The root object the configuration changes go through (not counted: it outlives the object). */
    HRESULT setParent(Quillstone *aParent);

    const com::Utf8Str &name() const noexcept { return mName; }
    const com::Guid &id() const noexcept { return mGuid; }

    /** The address shown for an interface without one: 192.168.56.1 plus 65536 times the first number in the name. */
    static uint32_t defaultIPv4FromName(const com::Utf8Str &aName);
    static com::Utf8Str composeIPv6Text(const uint8_t *pabAddress);
    static com::Utf8Str composeMacText(const uint8_t *pabMac);
    static uint32_t prefixLengthOfMask(const uint8_t *pabMask);

    // IHostNetworkInterface
    HRESULT get_Name(BSTR *aInterfaceName) override;
    HRESULT get_Id(BSTR *aGuid) override;
    HRESULT get_NetworkName(BSTR *aNetworkName) override;
    HRESULT get_DhcpEnabled(BOOL *aDhcpEnabled) override;
    HRESULT get_IPAddress(BSTR *aIPAddress) override;
    HRESULT get_NetworkMask(BSTR *aNetworkMask) override;
    HRESULT get_IPV6Supported(BOOL *aIPV6Supported) override;
    HRESULT get_IPV6Address(BSTR *aIPV6Address) override;
    HRESULT get_IPV6NetworkMaskPrefixLength(ULONG *aIPV6NetworkMaskPrefixLength) override;
    HRESULT get_HardwareAddress(BSTR *aHardwareAddress) override;
    HRESULT get_MediumType(HostNetworkInterfaceMediumType *aType) override;
    HRESULT get_Status(HostNetworkInterfaceStatus *aStatus) override;
    HRESULT get_InterfaceType(HostNetworkInterfaceType *aType) override;
    HRESULT EnableStaticIpConfig(BSTR aIPAddress, BSTR aNetworkMask) override;
    HRESULT EnableStaticIpConfigV6(BSTR aIPV6Address, ULONG aIPV6NetworkMaskPrefixLength) override;
    HRESULT EnableDynamicIpConfig() override;
    HRESULT DhcpRediscover() override;

protected:
    HostNetworkInterface() = default;
    ~HostNetworkInterface() override = default;

private:
    /** Inside the init scope: the identity, and the configuration when pIf is given. */
    HRESULT initWith(const com::Utf8Str &aInterfaceName, const com::Guid &aGuid, HostNetworkInterfaceType aType,
                     const HostNetIfInfo *pIf);
    void takeConfig(const HostNetIfInfo &rInfo);
    /** Sets the two global extra-data keys "HostOnly/<name>/<key>" of a static configuration; E_FAIL when either fails. */
    HRESULT recordStatic(const char *pszAddressKey, const com::Utf8Str &strAddress, const char *pszMaskKey,
                         const com::Utf8Str &strMask);
    HRESULT answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &str);
    template <class T>
    HRESULT answer(T *pOut, const char *pszName, T value);

    com::Utf8Str mName;
    com::Guid mGuid;
    HostNetworkInterfaceType mInterfaceType = HostNetworkInterfaceType_Null;
    Quillstone *mParent = nullptr;

    uint32_t mIPv4Address = 0; // as read, network byte order
    uint32_t mIPv4Mask = 0;
    com::Utf8Str mIPv6Address;
    uint32_t mIPv6PrefixLength = 0;
    uint32_t mAppliedIPv4Address = 0; // as last read or applied
    uint32_t mAppliedIPv4Mask = 0;
    com::Utf8Str mAppliedIPv6Address;
    uint32_t mAppliedIPv6PrefixLength = 0;
    BOOL mDhcpEnabled = FALSE;
    com::Utf8Str mHardwareAddress;
    HostNetworkInterfaceMediumType mMediumType = HostNetworkInterfaceMediumType_Unknown;
    HostNetworkInterfaceStatus mStatus = HostNetworkInterfaceStatus_Down;
};
