// NATEngine: the NAT settings of one network adapter and its port-forwarding rules. The rules
// live outside the backed-up record; a session's changes reach the machine object's engine
// when the adapter's settings are saved, which commits the engine first.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-network.h>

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

class NATEngine : public hardware::HardwareObject<NATEngine, NATEngineData>
{
public:
    QUIL_HARDWARE_OBJECT(NATEngine, INATEngine)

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

protected:
    NATEngine();
    ~NATEngine() override;

private:
    NetworkAdapter *mAdapter = nullptr;
    bool m_fModified = false;
    NATRuleMap mNATRules;
};
