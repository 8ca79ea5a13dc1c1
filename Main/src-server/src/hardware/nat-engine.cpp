// The NAT engine's internal operations.
#include <server/hardware/nat-engine.h>

#include <server/hardware/network-adapter.h>

#include <glue/safearray.h>

NATEngine::NATEngine() = default;
NATEngine::~NATEngine() = default;

HRESULT NATEngine::init(Machine *aParent, NetworkAdapter *aAdapter)
{
    return initNew(aParent, "NATEngine::init", [&] {
        mAdapter = aAdapter;
        m_fModified = false;
        return S_OK;
    });
}

HRESULT NATEngine::init(Machine *aParent, NetworkAdapter *aAdapter, NATEngine *aThat)
{
    return initFrom(aParent, aThat, false, "aParent && aThat", "NATEngine::init", [&](NATEngine *pThat) {
        util::AutoReadLock alock(pThat);
        mNATRules = pThat->mNATRules;
        mAdapter = aAdapter;
        m_fModified = false;
        return S_OK;
    });
}

HRESULT NATEngine::initCopy(Machine *aParent, NetworkAdapter *aAdapter, NATEngine *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "NATEngine::initCopy", [&](NATEngine *pThat) {
        util::AutoReadLock alock(pThat);
        mNATRules = pThat->mNATRules;
        mAdapter = aAdapter;
        m_fModified = false;
        return S_OK;
    });
}

void NATEngine::uninit()
{
    if (!uninitData())
        return;
    mNATRules.clear();
    mAdapter = nullptr;
}

bool NATEngine::isModified()
{
    util::AutoReadLock alock(this);
    return m_fModified;
}

void NATEngine::commit()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    AutoCaller peerCaller(mPeer);
    if (!peerCaller.isOk())
        return;
    util::AutoMultiWriteLock2 alock(mPeer, this);
    if (m_fModified)
    {
        if (mData.isBackedUp())
        {
            mData.commit();
            if (mPeer)
                mPeer->mData.attach(mData);
        }
        if (mPeer)
            mPeer->mNATRules = mNATRules;
    }
    m_fModified = false;
}

HRESULT NATEngine::loadSettings(const settings::NAT &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mData->mNetwork = data.strNetwork;
    mData->mBindIP = data.strBindIP;
    mData->mMtu = data.u32Mtu;
    mData->mSockRcv = data.u32SockRcv;
    mData->mSockSnd = data.u32SockSnd;
    mData->mTcpRcv = data.u32TcpRcv;
    mData->mTcpSnd = data.u32TcpSnd;
    mData->mTftpPrefix = data.strTFTPPrefix;
    mData->mTftpBootFile = data.strTFTPBootFile;
    mData->mTftpNextServer = data.strTFTPNextServer;
    mData->mDnsPassDomain = data.fDNSPassDomain ? TRUE : FALSE;
    mData->mDnsProxy = data.fDNSProxy ? TRUE : FALSE;
    mData->mDnsUseHostResolver = data.fDNSUseHostResolver ? TRUE : FALSE;
    mData->mAliasMode = (data.fAliasUseSamePorts ? 4 : 0) | (data.fAliasLog ? 1 : 0) | (data.fAliasProxyOnly ? 2 : 0);
    mNATRules.clear();
    for (const settings::NATRule &rRule : data.llRules)
        mNATRules.emplace(rRule.strName, rRule);
    m_fModified = false;
    return S_OK;
}

HRESULT NATEngine::saveSettings(settings::NAT &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.strNetwork = mData->mNetwork;
    data.strBindIP = mData->mBindIP;
    data.u32Mtu = mData->mMtu;
    data.u32SockRcv = mData->mSockRcv;
    data.u32SockSnd = mData->mSockSnd;
    data.u32TcpRcv = mData->mTcpRcv;
    data.u32TcpSnd = mData->mTcpSnd;
    data.strTFTPPrefix = mData->mTftpPrefix;
    data.strTFTPBootFile = mData->mTftpBootFile;
    data.strTFTPNextServer = mData->mTftpNextServer;
    data.fDNSPassDomain = mData->mDnsPassDomain != 0;
    data.fDNSProxy = mData->mDnsProxy != 0;
    data.fDNSUseHostResolver = mData->mDnsUseHostResolver != 0;
    data.fAliasLog = (mData->mAliasMode & 1) != 0;
    data.fAliasProxyOnly = (mData->mAliasMode & 2) != 0;
    data.fAliasUseSamePorts = (mData->mAliasMode & 4) != 0;
    for (const auto &[strName, rRule] : mNATRules)
        data.llRules.push_back(rRule);
    m_fModified = false;
    return S_OK;
}

template <class Fn>
HRESULT NATEngine::change(Fn &&fnStore)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    bool fInPlace;
    HRESULT const hrc = hardware::unguardedWriteCheck(this, mParent, &fInPlace);
    if (FAILED(hrc))
        return hrc;
    {
        util::AutoWriteLock alock(this);
        if (!fnStore(fInPlace))
            return S_OK;
        m_fModified = true;
    }
    hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    return S_OK;
}

HRESULT NATEngine::getText(BSTR *pOut, com::Utf8Str NATEngineData::*pField)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (pOut && ((*mData.data()).*pField).isNotEmpty())
        ((*mData.data()).*pField).cloneTo(pOut);
    return S_OK;
}

HRESULT NATEngine::putText(com::Utf8Str NATEngineData::*pField, BSTR aValue, const char *pszName)
{
    com::Utf8Str const strValue(aValue);
    HRESULT const hrc = hardware::settingsTextCheck(this, strValue, pszName);
    if (FAILED(hrc))
        return hrc;
    return change([&](bool fInPlace) {
        // The held value counts as null when empty: a null argument equals it, an empty one does not.
        const com::Utf8Str &strHeld = (*mData.data()).*pField;
        bool const fEqual = aValue ? strHeld.isNotEmpty() && strHeld == strValue : strHeld.isEmpty();
        if (fEqual)
            return false;
        if (!fInPlace)
            mData.backup();
        (*mData.data()).*pField = strValue;
        return true;
    });
}

template <class T>
HRESULT NATEngine::putNumber(T NATEngineData::*pField, T aValue)
{
    return change([&](bool fInPlace) {
        if ((*mData.data()).*pField == aValue)
            return false;
        if (!fInPlace)
            mData.backup();
        (*mData.data()).*pField = aValue;
        return true;
    });
}


HRESULT NATEngine::get_Network(BSTR *aNetwork)
{
    HRESULT const hrc = argumentNotNullCheck(aNetwork, "aNetwork");
    if (FAILED(hrc))
        return hrc;
    return getText(aNetwork, &NATEngineData::mNetwork);
}

HRESULT NATEngine::put_Network(BSTR aNetwork)
{
    return putText(&NATEngineData::mNetwork, aNetwork, "aNetwork");
}

HRESULT NATEngine::get_HostIP(BSTR *aHostIP)
{
    return getText(aHostIP, &NATEngineData::mBindIP);
}

HRESULT NATEngine::put_HostIP(BSTR aHostIP)
{
    return putText(&NATEngineData::mBindIP, aHostIP, "aHostIP");
}

HRESULT NATEngine::get_TftpPrefix(BSTR *aTftpPrefix)
{
    return getText(aTftpPrefix, &NATEngineData::mTftpPrefix);
}

HRESULT NATEngine::put_TftpPrefix(BSTR aTftpPrefix)
{
    return putText(&NATEngineData::mTftpPrefix, aTftpPrefix, "aTftpPrefix");
}

HRESULT NATEngine::get_TftpBootFile(BSTR *aTftpBootFile)
{
    return getText(aTftpBootFile, &NATEngineData::mTftpBootFile);
}

HRESULT NATEngine::put_TftpBootFile(BSTR aTftpBootFile)
{
    return putText(&NATEngineData::mTftpBootFile, aTftpBootFile, "aTftpBootFile");
}

HRESULT NATEngine::get_TftpNextServer(BSTR *aTftpNextServer)
{
    return getText(aTftpNextServer, &NATEngineData::mTftpNextServer);
}

HRESULT NATEngine::put_TftpNextServer(BSTR aTftpNextServer)
{
    return putText(&NATEngineData::mTftpNextServer, aTftpNextServer, "aTftpNextServer");
}

HRESULT NATEngine::get_AliasMode(ULONG *aAliasMode)
{
    return getField(aAliasMode, "aAliasMode", [](const NATEngineData &d) { return d.mAliasMode; });
}

HRESULT NATEngine::put_AliasMode(ULONG aAliasMode)
{
    return putNumber(&NATEngineData::mAliasMode, aAliasMode);
}

HRESULT NATEngine::get_DnsPassDomain(BOOL *aDnsPassDomain)
{
    return getField(aDnsPassDomain, "aDnsPassDomain", [](const NATEngineData &d) { return d.mDnsPassDomain; });
}

HRESULT NATEngine::put_DnsPassDomain(BOOL aDnsPassDomain)
{
    return putNumber(&NATEngineData::mDnsPassDomain, aDnsPassDomain);
}

HRESULT NATEngine::get_DnsProxy(BOOL *aDnsProxy)
{
    return getField(aDnsProxy, "aDnsProxy", [](const NATEngineData &d) { return d.mDnsProxy; });
}

HRESULT NATEngine::put_DnsProxy(BOOL aDnsProxy)
{
    return putNumber(&NATEngineData::mDnsProxy, aDnsProxy);
}

HRESULT NATEngine::get_DnsUseHostResolver(BOOL *aDnsUseHostResolver)
{
    return getField(aDnsUseHostResolver, "aDnsUseHostResolver",
                    [](const NATEngineData &d) { return d.mDnsUseHostResolver; });
}

HRESULT NATEngine::put_DnsUseHostResolver(BOOL aDnsUseHostResolver)
{
    return putNumber(&NATEngineData::mDnsUseHostResolver, aDnsUseHostResolver);
}

HRESULT NATEngine::get_Redirects(SAFEARRAY **aNatRules)
{
    if (!aNatRules)
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aNatRules",
                        static_cast<void *>(aNatRules));
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeArray<BSTR> aRules(mNATRules.size());
    size_t i = 0;
    for (const auto &[strName, rRule] : mNATRules)
        com::Utf8StrFmt("%s,%d,%s,%d,%s,%d", strName.c_str(), static_cast<int>(rRule.proto), rRule.strHostIP.c_str(),
                        static_cast<int>(rRule.u16HostPort), rRule.strGuestIP.c_str(),
                        static_cast<int>(rRule.u16GuestPort))
            .cloneTo(&aRules[i++]);
    aRules.detachTo(aNatRules);
    return S_OK;
}

HRESULT NATEngine::SetNetworkSettings(ULONG aMtu, ULONG aSockSnd, ULONG aSockRcv, ULONG aTcpWndSnd, ULONG aTcpWndRcv)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    bool fInPlace;
    HRESULT const hrc = hardware::unguardedWriteCheck(this, mParent, &fInPlace);
    if (FAILED(hrc))
        return hrc;
    bool fModified;
    {
        util::AutoWriteLock alock(this);
        if (aMtu || aSockSnd || aSockRcv || aTcpWndSnd || aTcpWndRcv)
        {
            if (!fInPlace)
                mData.backup();
            auto const fnSet = [](ULONG &rField, ULONG aValue) {
                if (aValue)
                    rField = aValue;
            };
            fnSet(mData->mMtu, aMtu);
            fnSet(mData->mSockSnd, aSockSnd);
            fnSet(mData->mSockRcv, aSockRcv);
            fnSet(mData->mTcpSnd, aTcpWndSnd);
            fnSet(mData->mTcpRcv, aTcpWndRcv);
            m_fModified = true;
        }
        fModified = m_fModified;
    }
    if (fModified)
        hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    return S_OK;
}

HRESULT NATEngine::GetNetworkSettings(ULONG *aMtu, ULONG *aSockSnd, ULONG *aSockRcv, ULONG *aTcpWndSnd,
                                      ULONG *aTcpWndRcv)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    auto const fnGet = [](ULONG *pOut, ULONG aValue) {
        if (pOut)
            *pOut = aValue;
    };
    fnGet(aMtu, mData->mMtu);
    fnGet(aSockSnd, mData->mSockSnd);
    fnGet(aSockRcv, mData->mSockRcv);
    fnGet(aTcpWndSnd, mData->mTcpSnd);
    fnGet(aTcpWndRcv, mData->mTcpRcv);
    return S_OK;
}

void NATEngine::notifyRule(bool fRemoved, const settings::NATRule &rRule)
{
    hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    ULONG ulSlot = 0;
    {
        util::AutoReadLock adapterLock(mAdapter);
        ulSlot = mAdapter->data().mSlot;
    }
    hardware::onNATRedirectRuleChange(mParent, ulSlot, fRemoved, rRule.strName.c_str(), rRule.proto,
                                      rRule.strHostIP.c_str(), rRule.u16HostPort, rRule.strGuestIP.c_str(),
                                      rRule.u16GuestPort);
}

HRESULT NATEngine::AddRedirect(BSTR aName, NATProtocol aProto, BSTR aHostIP, USHORT aHostPort, BSTR aGuestIP,
                               USHORT aGuestPort)
{
    settings::NATRule rule;
    rule.strName = com::Utf8Str(aName);
    rule.strHostIP = com::Utf8Str(aHostIP);
    rule.strGuestIP = com::Utf8Str(aGuestIP);
    HRESULT hrc = hardware::settingsTextCheck(this, rule.strName, "aName");
    if (SUCCEEDED(hrc))
        hrc = hardware::settingsTextCheck(this, rule.strHostIP, "aHostIP");
    if (SUCCEEDED(hrc))
        hrc = hardware::settingsTextCheck(this, rule.strGuestIP, "aGuestIP");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        const char *pszProto = aProto == NATProtocol_UDP ? "udp" : aProto == NATProtocol_TCP ? "tcp" : nullptr;
        if (!pszProto)
            return E_INVALIDARG;
        rule.proto = aProto;
        rule.u16HostPort = aHostPort;
        rule.u16GuestPort = aGuestPort;
        if (rule.strName.isEmpty())
            rule.strName = com::Utf8StrFmt("%s_%d_%d", pszProto, static_cast<int>(aHostPort),
                                           static_cast<int>(aGuestPort));
        for (const auto &[strName, rOther] : mNATRules)
        {
            if (strName == rule.strName)
                return setError(E_INVALIDARG, "A NAT rule of this name already exists");
            if (rOther.strHostIP == rule.strHostIP && rOther.u16HostPort == aHostPort && rOther.proto == aProto)
                return setError(E_INVALIDARG, "A NAT rule for this host port and this host IP already exists");
        }
        mNATRules.emplace(rule.strName, rule);
        m_fModified = true;
    }
    notifyRule(false, rule);
    return S_OK;
}

HRESULT NATEngine::RemoveRedirect(BSTR aName)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    settings::NATRule rule;
    {
        util::AutoWriteLock alock(this);
        auto const it = mNATRules.find(com::Utf8Str(aName));
        if (it == mNATRules.end())
            return E_INVALIDARG;
        rule = it->second;
        rule.strName = it->first;
        mNATRules.erase(it);
        m_fModified = true;
    }
    notifyRule(true, rule);
    return S_OK;
}
