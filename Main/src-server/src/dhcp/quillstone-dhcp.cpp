// Quillstone: the registry of DHCP servers, its records in the global settings file and the
// API calls that create, find, list and remove servers.
#include <server/root/quillstone.h>

#include "root/quillstone-data.h"

#include <server/dhcp/dhcp-server.h>
#include <server/dhcp/network-name-list.h>
#include <glue/com-ptr.h>
#include <server/machine/machine.h>
#include <server/root/system-properties.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/safearray.h>

#include <algorithm>

HRESULT Quillstone::initDHCPServers()
{
    for (settings::DHCPServer const &rRecord : m->pGlobalSettings->dhcpServers)
    {
        ComObjPtr<DHCPServer> pServer;
        HRESULT hrc = pServer.createObject<com::NoLock>();
        if (SUCCEEDED(hrc))
            hrc = pServer->init(this, rRecord);
        if (SUCCEEDED(hrc))
            hrc = registerDHCPServer(pServer, false);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

void Quillstone::uninitDHCPServers()
{
    util::AutoWriteLock listLock(m->lockDHCPServers);
    for (ComObjPtr<DHCPServer> &pServer : m->allDHCPServers)
        pServer->uninit();
    m->allDHCPServers.clear();
}

HRESULT Quillstone::saveDHCPServers(settings::MainConfigFile &aSettings)
{
    std::vector<settings::DHCPServer> records;
    util::AutoReadLock listLock(m->lockDHCPServers);
    for (ComObjPtr<DHCPServer> const &pServer : m->allDHCPServers)
    {
        HRESULT const hrc = pServer->saveSettings(records.emplace_back());
        if (FAILED(hrc))
            return hrc;
    }
    aSettings.dhcpServers.assign(records.begin(), records.end());
    return S_OK;
}

HRESULT Quillstone::registerDHCPServer(DHCPServer *aDHCPServer, bool aSaveRegistry)
{
    if (!aDHCPServer)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller serverCaller(aDHCPServer);
    if (FAILED(serverCaller.rc()))
        return serverCaller.rc();

    {
        // The name check and the append are one step, so two registrations of one name
        // cannot both pass.
        util::AutoWriteLock listLock(m->lockDHCPServers);
        for (ComObjPtr<DHCPServer> const &pServer : m->allDHCPServers)
            if (pServer->networkName() == aDHCPServer->networkName())
                return E_INVALIDARG;
        m->allDHCPServers.emplace_back(aDHCPServer);
    }
    if (!aSaveRegistry)
        return S_OK;

    HRESULT hrc;
    {
        util::AutoWriteLock alock(this);
        hrc = saveSettings();
    }
    if (FAILED(hrc))
    {
        util::AutoWriteLock listLock(m->lockDHCPServers);
        std::erase(m->allDHCPServers, ComObjPtr<DHCPServer>(aDHCPServer));
    }
    return hrc;
}

HRESULT Quillstone::unregisterDHCPServer(DHCPServer *aDHCPServer, bool aSaveRegistry)
{
    if (!aDHCPServer)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller serverCaller(aDHCPServer);
    if (FAILED(serverCaller.rc()))
        return serverCaller.rc();

    ComObjPtr<DHCPServer> const pServer(aDHCPServer);
    size_t iOld = SIZE_MAX;
    {
        util::AutoWriteLock listLock(m->lockDHCPServers);
        auto &rList = m->allDHCPServers;
        auto const it = std::find(rList.begin(), rList.end(), pServer);
        if (it != rList.end())
            iOld = static_cast<size_t>(it - rList.begin());
        std::erase(rList, pServer);
    }
    if (!aSaveRegistry)
        return S_OK;

    HRESULT hrc;
    {
        util::AutoWriteLock alock(this);
        hrc = saveSettings();
    }
    if (FAILED(hrc) && iOld != SIZE_MAX)
    {
        // Back where it was: the list (and the next save) looks as before the call.
        util::AutoWriteLock listLock(m->lockDHCPServers);
        auto &rList = m->allDHCPServers;
        rList.insert(rList.begin() + static_cast<ptrdiff_t>(std::min(iOld, rList.size())), pServer);
    }
    return hrc;
}

HRESULT Quillstone::get_DHCPServers(SAFEARRAY **aDHCPServers)
{
    if (!aDHCPServers)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock listLock(m->lockDHCPServers);
    com::SafeIfaceArray<IDHCPServer> aList(m->allDHCPServers);
    aList.detachTo(aDHCPServers);
    return S_OK;
}

HRESULT Quillstone::CreateDHCPServer(BSTR aName, IDHCPServer **aServer)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aServer, "aServer");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComObjPtr<DHCPServer> pServer;
    hrc = pServer.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = pServer->init(this, com::Utf8Str(aName));
    if (SUCCEEDED(hrc))
        hrc = registerDHCPServer(pServer, true);
    if (FAILED(hrc))
        return hrc;
    return pServer.queryInterfaceTo(aServer);
}

HRESULT Quillstone::FindDHCPServerByNetworkName(BSTR aName, IDHCPServer **aServer)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aServer, "aServer");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    com::Utf8Str const strName(aName);
    util::AutoReadLock listLock(m->lockDHCPServers);
    for (ComObjPtr<DHCPServer> const &pServer : m->allDHCPServers)
        if (pServer->networkName() == strName)
            return pServer.queryInterfaceTo(aServer);
    return E_INVALIDARG;
}

HRESULT Quillstone::RemoveDHCPServer(IDHCPServer *aServer)
{
    HRESULT const hrc = argumentNotNullCheck(aServer, "aServer");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Only an object of this process is a DHCPServer; a client's own implementation of the
    // interface arrives as a proxy and is refused.
    auto *pServer = dynamic_cast<DHCPServer *>(aServer);
    if (!pServer)
        return setError(E_INVALIDARG, "Argument %s is not a DHCP server of this server", "aServer");
    return unregisterDHCPServer(pServer, true);
}

namespace {

/** At most the first four slots of the chipset's adapters are looked at. */
constexpr ULONG kNamedAdapterSlots = 4;

} // namespace

HRESULT Quillstone::listNetworkNames(SAFEARRAY **aNames, HRESULT (INetworkAdapter::*pfnName)(BSTR *))
{
    if (!aNames)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    // A copy, so that no machine is asked under the list's lock.
    std::vector<ComObjPtr<Machine>> machines;
    {
        util::AutoReadLock listLock(m->lockMachines);
        machines = m->allMachines;
    }
    NetworkNameList list;
    for (ComObjPtr<Machine> const &pMachine : machines)
    {
        AutoCaller machineCaller(pMachine);
        if (FAILED(machineCaller.rc()))
            continue;
        util::AutoReadLock machineLock(pMachine);
        if (!pMachine->isAccessible())
            continue;
        ULONG cMax = 0;
        if (FAILED(getSystemProperties()->GetMaxNetworkAdapters(pMachine->getChipsetType(), &cMax)))
            continue;
        for (ULONG slot = 0; slot < std::min(cMax, kNamedAdapterSlots); ++slot)
        {
            ComPtr<INetworkAdapter> pAdapter;
            if (FAILED(pMachine->GetNetworkAdapter(slot, pAdapter.asOutParam())) || !pAdapter)
                continue;
            com::Bstr bstrName;
            if (SUCCEEDED((static_cast<INetworkAdapter *>(pAdapter)->*pfnName)(bstrName.asOutParam())))
                list.add(bstrName);
        }
    }
    list.detachTo(aNames);
    return S_OK;
}

HRESULT Quillstone::get_InternalNetworks(SAFEARRAY **aInternalNetworks)
{
    return listNetworkNames(aInternalNetworks, &INetworkAdapter::get_InternalNetwork);
}

HRESULT Quillstone::get_GenericNetworkDrivers(SAFEARRAY **aGenericNetworkDrivers)
{
    return listNetworkNames(aGenericNetworkDrivers, &INetworkAdapter::get_GenericDriver);
}
