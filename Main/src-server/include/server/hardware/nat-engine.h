// NATEngine: the NAT settings of one network adapter and its port-forwarding rules. The rules
// live outside the backed-up record; a session's changes reach the machine object's engine
// when the adapter's settings are saved, which commits the engine first.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-network.h>

#include <com/dispatch-impl.h>

#include <cstring>
#include <map>

class NetworkAdapter;

struct NATEngineData
{
    com::Utf8Str mNetwork;
    com::Utf8Str mBindIP;
    ULONG mMtu = 0;
    ULONG mSockRcv = 0;
    ULONG mSockSnd = 0;
    ULONG mTcpRcv = 0;
    ULONG mTcpSnd = 0;
    com::Utf8Str mTftpPrefix;
    com::Utf8Str mTftpBootFile;
    com::Utf8Str mTftpNextServer;
    BOOL mDnsPassDomain = TRUE;
    BOOL mDnsProxy = FALSE;
    BOOL mDnsUseHostResolver = FALSE;
    ULONG mAliasMode = 0;
};

/** Rule names in byte order (upper case before lower case). */
struct NATRuleNameLess
{
    bool operator()(const com::Utf8Str &a, const com::Utf8Str &b) const noexcept
    {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    }
};
using NATRuleMap = std::map<com::Utf8Str, settings::NATRule, NATRuleNameLess>;

class NATEngine : public hardware::HardwareObject<NATEngine, NATEngineData>, public com::DispatchImpl<INATEngine>
{
public:
    QUIL_API_OBJECT(NATEngine, INATEngine)

    HRESULT init(Machine *aParent, NetworkAdapter *aAdapter);
    /** Shares aThat's record and copies its rules. */
    HRESULT init(Machine *aParent, NetworkAdapter *aAdapter, NATEngine *aThat);
    HRESULT initCopy(Machine *aParent, NetworkAdapter *aAdapter, NATEngine *aThat);
    void uninit() override;

    bool isModified();
    /**
     * Only when modified: keeps the change and, in a session machine's engine, hands the record
     * and a copy of the rules to the peer. Clears the modified flag in any case.
     */
    void commit();
    /** Without backup; the first of two rules with one name is kept. Clears the flag. */
    HRESULT loadSettings(const settings::NAT &data);
    HRESULT saveSettings(settings::NAT &data);

    /** The rules by name, for the machine and the tests; the caller holds the lock it needs. */
    const NATRuleMap &rules() const noexcept { return mNATRules; }

    // INATEngine. The attribute setters and SetNetworkSettings take no state dependency and
    // call no hook; on a registered machine's own engine they write in place while no session
    // exists and are refused while one does. String getters leave the output alone for an
    // empty value.
    HRESULT get_Network(BSTR *aNetwork) override;
    HRESULT put_Network(BSTR aNetwork) override;
    HRESULT get_HostIP(BSTR *aHostIP) override;
    HRESULT put_HostIP(BSTR aHostIP) override;
    HRESULT get_TftpPrefix(BSTR *aTftpPrefix) override;
    HRESULT put_TftpPrefix(BSTR aTftpPrefix) override;
    HRESULT get_TftpBootFile(BSTR *aTftpBootFile) override;
    HRESULT put_TftpBootFile(BSTR aTftpBootFile) override;
    HRESULT get_TftpNextServer(BSTR *aTftpNextServer) override;
    HRESULT put_TftpNextServer(BSTR aTftpNextServer) override;
    HRESULT get_AliasMode(ULONG *aAliasMode) override;
    HRESULT put_AliasMode(ULONG aAliasMode) override;
    HRESULT get_DnsPassDomain(BOOL *aDnsPassDomain) override;
    HRESULT put_DnsPassDomain(BOOL aDnsPassDomain) override;
    HRESULT get_DnsProxy(BOOL *aDnsProxy) override;
    HRESULT put_DnsProxy(BOOL aDnsProxy) override;
    HRESULT get_DnsUseHostResolver(BOOL *aDnsUseHostResolver) override;
    HRESULT put_DnsUseHostResolver(BOOL aDnsUseHostResolver) override;
    /** "name,protocol,host IP,host port,guest IP,guest port" per rule, in name order. */
    HRESULT get_Redirects(SAFEARRAY **aNatRules) override;
    /** Zero keeps a size. */
    HRESULT SetNetworkSettings(ULONG aMtu, ULONG aSockSnd, ULONG aSockRcv, ULONG aTcpWndSnd, ULONG aTcpWndRcv) override;
    HRESULT GetNetworkSettings(ULONG *aMtu, ULONG *aSockSnd, ULONG *aSockRcv, ULONG *aTcpWndSnd,
                               ULONG *aTcpWndRcv) override;
    /** The rules change outside the backed-up record, in any machine state; the machine's rule hook follows. */
    HRESULT AddRedirect(BSTR aName, NATProtocol aProto, BSTR aHostIP, USHORT aHostPort, BSTR aGuestIP,
                        USHORT aGuestPort) override;
    HRESULT RemoveRedirect(BSTR aName) override;

protected:
    NATEngine();
    ~NATEngine() override;

private:
    HRESULT getText(BSTR *pOut, com::Utf8Str NATEngineData::*pField);
    HRESULT putText(com::Utf8Str NATEngineData::*pField, BSTR aValue, const char *pszName);
    /** Numbers and BOOLs, compared and stored as given. */
    template <class T>
    HRESULT putNumber(T NATEngineData::*pField, T aValue);
    /** The write protocol of the attribute setters; fnStore returns whether it changed anything. */
    template <class Fn>
    HRESULT change(Fn &&fnStore);
    /** Flag 8, then the machine's rule hook with the adapter's slot. */
    void notifyRule(bool fRemoved, const settings::NATRule &rRule);

    NetworkAdapter *mAdapter = nullptr;
    bool m_fModified = false;
    NATRuleMap mNATRules;
};
