// Machine: the getters of its hardware objects and their slots, and the read-only lookups of its
// storage controllers and medium attachments.
#include "machine-data.h"

#include <server/host/host.h>
#include <server/root/quillstone.h>


#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>
#include <iterator>

namespace {

/**
 * The getters of the fixed hardware objects answer E_POINTER without text for a null output, and
 * read the member without the lock: it is set once while the data groups are made.
 */
template <class I, class T>
HRESULT answerChild(QuillstoneBase *pObj, const ComObjPtr<T> &pChild, I **ppOut)
{
    if (!ppOut)
        return E_POINTER;
    AutoCaller autoCaller(pObj);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return pChild.queryInterfaceTo(ppOut);
}

} // namespace

HRESULT Machine::get_BIOSSettings(IBIOSSettings **aBIOSSettings)
{
    return answerChild(this, mBIOSSettings, aBIOSSettings);
}

HRESULT Machine::get_AudioAdapter(IAudioAdapter **aAudioAdapter)
{
    return answerChild(this, mAudioAdapter, aAudioAdapter);
}

HRESULT Machine::get_USBController(IUSBController **aUSBController)
{
    HRESULT hrc = outPointerCheck(aUSBController, "aUSBController");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    clearError();
    hrc = mParent->host()->ensureUSBProxyReady();
    if (FAILED(hrc))
        return hrc;
    util::AutoReadLock alock(this);
    return mUSBController.queryInterfaceTo(aUSBController);
}

HRESULT Machine::get_QRDEServer(IQRDEServer **aQRDEServer)
{
    return answerChild(this, mQRDEServer, aQRDEServer);
}

HRESULT Machine::get_BandwidthControl(IBandwidthControl **aBandwidthControl)
{
    return answerGetter<AutoCaller>(this, aBandwidthControl, "aBandwidthControl",
                                    [&] { return mBandwidthControl.queryInterfaceTo(aBandwidthControl); });
}

namespace {

/** A slot's object: the output pointer's text, the slot's range check, then a caller and the read lock. */
template <class I, class T, size_t N>
HRESULT answerSlot(QuillstoneBase *pObj, const ComObjPtr<T> (&aSlots)[N], ULONG aSlot, I **ppOut,
                   const char *pszOutName, const char *pszCondition)
{
    HRESULT hrc = pObj->outPointerCheck(ppOut, pszOutName);
    if (SUCCEEDED(hrc))
        hrc = pObj->argumentConditionCheck(aSlot < N, "slot", pszCondition);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(pObj);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(pObj);
    return aSlots[aSlot].queryInterfaceTo(ppOut);
}

} // namespace

HRESULT Machine::GetSerialPort(ULONG aSlot, ISerialPort **aPort)
{
    return answerSlot(this, mSerialPorts, aSlot, aPort, "port", "slot < RT_ELEMENTS(mSerialPorts)");
}

HRESULT Machine::GetParallelPort(ULONG aSlot, IParallelPort **aPort)
{
    return answerSlot(this, mParallelPorts, aSlot, aPort, "port", "slot < RT_ELEMENTS(mParallelPorts)");
}

HRESULT Machine::GetNetworkAdapter(ULONG aSlot, INetworkAdapter **aAdapter)
{
    return answerSlot(this, mNetworkAdapters, aSlot, aAdapter, "adapter", "slot < RT_ELEMENTS(mNetworkAdapters)");
}

// ---- Storage lookups ----

HRESULT Machine::get_StorageControllers(SAFEARRAY **aStorageControllers)
{
    return answerGetter<AutoCaller>(this, aStorageControllers, "aStorageControllers", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        com::SafeIfaceArray<IStorageController> aList(*mStorageControllers.data());
        aList.detachTo(aStorageControllers);
        return S_OK;
    });
}

HRESULT Machine::get_MediumAttachments(SAFEARRAY **aAttachments)
{
    if (!aAttachments)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeIfaceArray<IMediumAttachment> aList(mMediaData->mAttachments);
    aList.detachTo(aAttachments);
    return S_OK;
}

HRESULT Machine::getStorageControllerByName(const com::Utf8Str &aName, ComObjPtr<StorageController> &aController,
                                            bool fSetError)
{
    if (aName.isEmpty())
        return E_INVALIDARG;
    for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
        if (pCtl->getName() == aName)
        {
            aController = pCtl;
            return S_OK;
        }
    if (fSetError)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a storage controller named '%s'", aName.c_str());
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT Machine::getMediumAttachmentsOfController(CBSTR aName, std::list<ComObjPtr<MediumAttachment>> &aAttachments)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::Bstr const bstrName(aName);
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        AutoCaller attCaller(pAtt);
        if (FAILED(attCaller.rc()))
        {
            aAttachments.clear();
            return attCaller.rc();
        }
        if (pAtt->getControllerName() == bstrName)
            aAttachments.push_back(pAtt);
    }
    return S_OK;
}

HRESULT Machine::GetStorageControllerByName(BSTR aName, IStorageController **aStorageController)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    ComObjPtr<StorageController> pCtl;
    hrc = getStorageControllerByName(com::Utf8Str(aName), pCtl, true /* fSetError */);
    if (SUCCEEDED(hrc) && aStorageController)
        hrc = pCtl.queryInterfaceTo(aStorageController);
    return hrc;
}

HRESULT Machine::GetStorageControllerByInstance(ULONG aInstance, IStorageController **aStorageController)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
        if (pCtl->getInstance() == aInstance)
            return aStorageController ? pCtl.queryInterfaceTo(aStorageController) : S_OK;
    return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a storage controller with instance number '%lu'",
                    static_cast<unsigned long>(aInstance));
}

ComObjPtr<MediumAttachment> Machine::findAttachment(const std::list<ComObjPtr<MediumAttachment>> &aList,
                                                   const com::Bstr &aName, LONG aPort, LONG aDevice)
{
    for (const ComObjPtr<MediumAttachment> &pAtt : aList)
        if (pAtt->isAt(aName, aPort, aDevice))
            return pAtt;
    return ComObjPtr<MediumAttachment>();
}

bool Machine::listHoldsMedium(const std::list<ComObjPtr<MediumAttachment>> &aList, IMedium *aMedium)
{
    return std::any_of(aList.begin(), aList.end(),
                       [&](const ComObjPtr<MediumAttachment> &p) { return static_cast<IMedium *>(p->getMedium()) == aMedium; });
}

/** The shared opening of GetMediumAttachment and GetMedium; fnAnswer hands out what the slot holds. */
template <class T, class Fn>
HRESULT Machine::answerAttachmentAt(BSTR aName, LONG aControllerPort, LONG aDevice, T **ppOut, const char *pszOutName,
                                    Fn &&fnAnswer)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aControllerName");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(ppOut, pszOutName);
    if (FAILED(hrc))
        return hrc;
    *ppOut = nullptr;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::Bstr const bstrName(aName);
    ComObjPtr<MediumAttachment> pAtt = findAttachment(mMediaData->mAttachments, bstrName, aControllerPort, aDevice);
    if (pAtt.isNull())
        return setError(QUIL_E_OBJECT_NOT_FOUND,
                        "No storage device attached to device slot %d on port %d of controller '%ls'",
                        static_cast<int>(aDevice), static_cast<int>(aControllerPort), bstrName.raw());
    return fnAnswer(pAtt);
}

HRESULT Machine::GetMediumAttachment(BSTR aName, LONG aControllerPort, LONG aDevice, IMediumAttachment **aAttachment)
{
    return answerAttachmentAt(aName, aControllerPort, aDevice, aAttachment, "aAttachment",
                              [&](const ComObjPtr<MediumAttachment> &pAtt) {
                                  return pAtt.queryInterfaceTo(aAttachment);
                              });
}

HRESULT Machine::GetMedium(BSTR aName, LONG aControllerPort, LONG aDevice, IMedium **aMedium)
{
    return answerAttachmentAt(aName, aControllerPort, aDevice, aMedium, "aMedium",
                              [&](const ComObjPtr<MediumAttachment> &pAtt) {
                                  return pAtt->getMedium().queryInterfaceTo(aMedium); // null for an empty drive
                              });
}

HRESULT Machine::GetMediumAttachmentsOfController(BSTR aName, SAFEARRAY **aAttachments)
{
    // The name goes unchecked, as callers expect; a null output is refused rather than written through.
    if (!aAttachments)
        return E_POINTER;
    std::list<ComObjPtr<MediumAttachment>> llAttachments;
    HRESULT const hrc = getMediumAttachmentsOfController(aName, llAttachments);
    if (FAILED(hrc))
        return hrc;
    com::SafeIfaceArray<IMediumAttachment> aList(llAttachments);
    aList.detachTo(aAttachments);
    return S_OK;
}
