// Host: the host's network interfaces: the list, the three finds, and creating and removing
// host-only adapters through the helper process.
#include <server/host/host.h>
#include <server/netif/host-network-interface.h>
#include <server/netif/netif.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

namespace {

HRESULT hostNetIfsHrc(int vrc)
{
    return vrc == VERR_NOT_IMPLEMENTED ? E_NOTIMPL : E_FAIL;
}

/** A fresh listing, every object given the root as parent. */
void hostNetIfsListWithParent(Quillstone *pRoot, HostNetIfList &rList)
{
    hostNetIfList(rList); // always succeeds: what it listed is the answer
    for (ComObjPtr<HostNetworkInterface> &rpIf : rList)
        rpIf->setParent(pRoot);
}

} // namespace

HRESULT Host::get_NetworkInterfaces(SAFEARRAY **aNetworkInterfaces)
{
    if (!aNetworkInterfaces)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    HostNetIfList list;
    hostNetIfsListWithParent(parent(), list);
    com::SafeIfaceArray<IHostNetworkInterface> array(list);
    array.detachTo(aNetworkInterfaces);
    return S_OK;
}

namespace {

/** The last listed interface whose name (or id text) is aKey, given the root as parent; E_INVALIDARG with aText when none. */
HRESULT hostNetIfsFind(Host *pHost, bool fByName, const com::Utf8Str &aKey, const char *aText,
                       IHostNetworkInterface **aNetworkInterface)
{
    *aNetworkInterface = nullptr;
    HostNetIfList list;
    hostNetIfList(list);
    ComObjPtr<HostNetworkInterface> pFound;
    for (const ComObjPtr<HostNetworkInterface> &rpIf : list)
        // Ids compare as the canonical text only: other spellings of a UUID match nothing.
        if ((fByName ? rpIf->name() : rpIf->id().toString()) == aKey)
            pFound = rpIf; // the last of several wins
    if (!pFound)
        return pHost->setError(E_INVALIDARG, aText);
    pFound->setParent(pHost->parent());
    pFound.queryInterfaceTo(aNetworkInterface);
    return S_OK;
}

} // namespace

HRESULT Host::FindHostNetworkInterfaceByName(BSTR aName, IHostNetworkInterface **aNetworkInterface)
{
    if (!aName)
        return E_INVALIDARG;
    if (!aNetworkInterface)
        return E_POINTER;
    return hostNetIfsFind(this, true, com::Utf8Str(aName),
                          "The host network interface with the given name could not be found", aNetworkInterface);
}

HRESULT Host::FindHostNetworkInterfaceById(BSTR aId, IHostNetworkInterface **aNetworkInterface)
{
    if (com::Guid(aId).isEmpty())
        return E_INVALIDARG;
    if (!aNetworkInterface)
        return E_POINTER;
    return hostNetIfsFind(this, false, com::Utf8Str(aId),
                          "The host network interface with the given GUID could not be found", aNetworkInterface);
}

HRESULT Host::FindHostNetworkInterfacesOfType(HostNetworkInterfaceType aType, SAFEARRAY **aNetworkInterfaces)
{
    if (!aNetworkInterfaces)
        return E_POINTER;
    HostNetIfList list;
    hostNetIfList(list);
    HostNetIfList matching;
    for (const ComObjPtr<HostNetworkInterface> &rpIf : list)
    {
        HostNetworkInterfaceType enmType = HostNetworkInterfaceType_Null;
        HRESULT const hrc = rpIf->get_InterfaceType(&enmType);
        if (FAILED(hrc))
            return hrc;
        if (enmType != aType)
            continue;
        rpIf->setParent(parent());
        matching.push_back(rpIf);
    }
    com::SafeIfaceArray<IHostNetworkInterface> array(matching);
    array.detachTo(aNetworkInterfaces);
    return S_OK;
}

HRESULT Host::CreateHostOnlyNetworkInterface(IHostNetworkInterface **aHostNetworkInterface, IProgress **aProgress)
{
    HRESULT hrc = outPointerCheck(aHostNetworkInterface, "aHostNetworkInterface");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    int const vrc = hostNetIfCreateHostOnly(parent(), aHostNetworkInterface, aProgress);
    return RT_SUCCESS(vrc) ? S_OK : hostNetIfsHrc(vrc);
}

HRESULT Host::RemoveHostOnlyNetworkInterface(BSTR aId, IProgress **aProgress)
{
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Guid const id(aId);
    ComPtr<IHostNetworkInterface> pIf;
    hrc = FindHostNetworkInterfaceById(aId, pIf.asOutParam());
    if (FAILED(hrc))
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Host network interface with UUID {%RTuuid} does not exist",
                        &id.raw());
    com::Bstr bstrName;
    hrc = pIf->get_Name(bstrName.asOutParam());
    if (FAILED(hrc))
    {
        com::Utf8StrFmt const strDetail("COM RC = %Rhrc (0x%08X)", hrc, static_cast<unsigned>(hrc));
        reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Host::RemoveHostOnlyNetworkInterface",
                        strDetail.c_str());
        return hrc;
    }
    int const vrc = hostNetIfRemoveHostOnly(parent(), id, aProgress);
    if (RT_FAILURE(vrc))
        return hostNetIfsHrc(vrc);
    // At once, while the removal may still run; the results do not matter.
    com::Utf8Str const strName(bstrName);
    static const char *const s_apszKeys[] = {"IPAddress", "IPNetMask", "IPV6Address", "IPV6NetMask"};
    for (const char *pszKey : s_apszKeys)
        parent()->SetExtraData(com::Bstr(com::Utf8StrFmt("HostOnly/%s/%s", strName.c_str(), pszKey)).raw(),
                               com::Bstr("").raw());
    return S_OK;
}
