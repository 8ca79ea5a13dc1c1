// DHCPServer: the configuration of one network's DHCP server and the starting and stopping of
// its program.
#include <server/dhcp/dhcp-server.h>

#include "root/settings-text.h"

#include <server/hardware/mac-address.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

#include <rt/err.h>

namespace {

constexpr const char *kAnyAddress = "0.0.0.0";

/** The adapters' kind of address (vendor prefix, three random bytes) in "XX:XX:..." form. */
com::Utf8Str freshMacAddress()
{
    com::Utf8Str const strDigits = hardware::generateMACAddress();
    com::Utf8Str strMac;
    for (size_t off = 0; off + 1 < strDigits.length(); off += 2)
    {
        if (off)
            strMac.append(':');
        strMac.append(strDigits.c_str() + off, 2);
    }
    return strMac;
}

} // namespace

HRESULT DHCPServer::init(Quillstone *aRoot, const com::Utf8Str &aName)
{
    if (aName.isEmpty())
        return E_INVALIDARG;
    settings::DHCPServer Record;
    Record.networkName = aName;
    Record.ipAddress = Record.networkMask = Record.lowerIP = Record.upperIP = kAnyAddress;
    Record.enabled = false;
    return init(aRoot, Record);
}

HRESULT DHCPServer::init(Quillstone *aRoot, const settings::DHCPServer &aRecord)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mRoot = aRoot;
    mData = aRecord;
    autoInitScope.markSucceeded();
    return S_OK;
}

void DHCPServer::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    // The program keeps running until the object goes: a client may still hold it.
    mRoot = nullptr;
}

HRESULT DHCPServer::saveSettings(settings::DHCPServer &aRecord)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    aRecord = mData;
    return S_OK;
}

HRESULT DHCPServer::answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &rField)
{
    HRESULT const hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    rField.cloneTo(pOut);
    return S_OK;
}

HRESULT DHCPServer::get_Enabled(BOOL *aEnabled)
{
    HRESULT const hrc = outPointerCheck(aEnabled, "aEnabled");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aEnabled = mData.enabled ? TRUE : FALSE;
    return S_OK;
}

HRESULT DHCPServer::get_IPAddress(BSTR *aIPAddress)
{
    return answerText(aIPAddress, "aIPAddress", mData.ipAddress);
}

HRESULT DHCPServer::get_NetworkMask(BSTR *aNetworkMask)
{
    return answerText(aNetworkMask, "aNetworkMask", mData.networkMask);
}

HRESULT DHCPServer::get_NetworkName(BSTR *aName)
{
    return answerText(aName, "aName", mData.networkName);
}

HRESULT DHCPServer::get_LowerIP(BSTR *aLowerIP)
{
    return answerText(aLowerIP, "aLowerIP", mData.lowerIP);
}

HRESULT DHCPServer::get_UpperIP(BSTR *aUpperIP)
{
    return answerText(aUpperIP, "aUpperIP", mData.upperIP);
}

HRESULT DHCPServer::saveGlobalSettings()
{
    Quillstone *pRoot = mRoot;
    if (!pRoot)
        return E_FAIL;
    util::AutoWriteLock rootLock(pRoot);
    return pRoot->saveSettings();
}

HRESULT DHCPServer::put_Enabled(BOOL aEnabled)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        mData.enabled = aEnabled != FALSE;
    }
    return saveGlobalSettings();
}

HRESULT DHCPServer::SetConfiguration(BSTR aIPAddress, BSTR aNetworkMask, BSTR aFromIPAddress, BSTR aToIPAddress)
{
    if (!aIPAddress || !aNetworkMask || !aFromIPAddress || !aToIPAddress)
        return E_INVALIDARG;
    // A value the global file cannot hold would stay here and fail every later save of it.
    HRESULT hrc = argumentConditionCheck(isSettingsText(aIPAddress), "aIPAddress", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aNetworkMask), "aNetworkMask", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aFromIPAddress), "aFromIPAddress", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aToIPAddress), "aToIPAddress", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        mData.ipAddress = aIPAddress;
        mData.networkMask = aNetworkMask;
        mData.lowerIP = aFromIPAddress;
        mData.upperIP = aToIPAddress;
    }
    return saveGlobalSettings();
}

HRESULT DHCPServer::Start(BSTR aNetworkName, BSTR aTrunkName, BSTR aTrunkType)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mData.enabled)
        return S_OK;

    mProcess.setOption(DHCPServerProcess::Network, com::Utf8Str(aNetworkName));
    com::Utf8Str const strTrunkName(aTrunkName);
    if (strTrunkName.isNotEmpty())
        mProcess.setOption(DHCPServerProcess::TrunkName, strTrunkName);
    mProcess.setOption(DHCPServerProcess::TrunkType, com::Utf8Str(aTrunkType));
    mProcess.setOption(DHCPServerProcess::MacAddress, freshMacAddress());
    mProcess.setOption(DHCPServerProcess::IpAddress, mData.ipAddress);
    mProcess.setOption(DHCPServerProcess::LowerIp, mData.lowerIP);
    mProcess.setOption(DHCPServerProcess::UpperIp, mData.upperIP);
    mProcess.setOption(DHCPServerProcess::Netmask, mData.networkMask);
    mProcess.setOption(DHCPServerProcess::BeginConfig, com::Utf8Str());
    return RT_FAILURE(mProcess.start()) ? E_FAIL : S_OK;
}

HRESULT DHCPServer::Stop()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return RT_FAILURE(mProcess.stop()) ? E_FAIL : S_OK;
}
