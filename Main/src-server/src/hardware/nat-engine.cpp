// The NAT engine's internal operations.
#include <server/hardware/nat-engine.h>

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
