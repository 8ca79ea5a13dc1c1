// Console: construction, init and uninit, the child objects and the attribute members.
//
// Linux notes:
// - The console's listener on the API server's event source is an active listener in this
//   process; the server calls it through the transport.
#include <client/console.h>

#include <client/audio-sniffer.h>
#include <client/console-qrdp-server.h>
#include <client/display.h>
#include <client/guest.h>
#include <client/keyboard.h>
#include <client/machine-debugger.h>
#include <client/monitor-user-methods.h>
#include <client/mouse.h>
#include <client/qrde-server-info.h>
#include <client/remote-usb-device.h>
#include <client/usb-device.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>
#include <client/pci-raw-dev.h>

#include "console-listener.h"
#include "config/bus-assignment-manager.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/event-source.h>
#include <main/ext-pack-manager.h>
#include <main/shared-folder.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/safearray.h>

#include <rt/semevent.h>

#include <cstdarg>
#include <new>

namespace {

/** Creates a new object of T into rPtr (releasing what it held). */
template <class T>
HRESULT quilcCreateChild(ComObjPtr<T> &rPtr)
{
    rPtr.setNull();
    return rPtr.createObject();
}

/** Creates and initialises one child of the console. */
template <class T>
HRESULT quilcCreateInitChild(ComObjPtr<T> &rPtr, Console *pConsole)
{
    HRESULT const hrc = quilcCreateChild(rPtr);
    return FAILED(hrc) ? hrc : rPtr->init(pConsole);
}

/** Uninitialises and releases one child. */
template <class T>
void quilcDropChild(ComObjPtr<T> &rPtr)
{
    if (rPtr)
    {
        rPtr->uninit();
        rPtr.setNull();
    }
}

/** An interface attribute's answer: the object as I, or null; S_OK either way. */
template <class I, class T>
HRESULT quilcReturnChild(const ComObjPtr<T> &rPtr, I **ppOut)
{
    *ppOut = nullptr;
    if (rPtr)
        rPtr.queryInterfaceTo(ppOut);
    return S_OK;
}

/** A child's attribute: the checked output, an admitted caller, no lock (children change only
 *  in init and uninit, which admit no caller). */
template <class I, class T>
HRESULT quilcAnswerChild(Console *pConsole, const ComObjPtr<T> &rPtr, I **ppOut, const char *pszName)
{
    return answerGetter<AutoCaller>(pConsole, ppOut, pszName, [&] { return quilcReturnChild(rPtr, ppOut); });
}

/** An array attribute: refuses only a null output, then fills it under the console's lock. */
template <class Lock, class Fn>
HRESULT quilcAnswerArray(Console *pConsole, SAFEARRAY **ppOut, const char *pszName, Fn &&fnFill)
{
    if (!ppOut)
        return pConsole->outPointerCheck(ppOut, pszName);
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    Lock alock(pConsole);
    fnFill();
    return S_OK;
}

} // namespace

Console::Console()
{
    // The module's lock is taken by the object wrapper as the object is made.
}

Console::~Console() = default;

HRESULT Console::FinalConstruct() noexcept
{
    for (DeviceType &rType : mStorageDeviceTypes)
        rType = DeviceType_Null;
    mpMonitorUserMethods = ConsoleMonitorUserMethods::create(this);
    if (!mpMonitorUserMethods)
        return E_OUTOFMEMORY;
    return QuillstoneBase::finalConstruct();
}

void Console::FinalRelease() noexcept
{
    uninit();
    QuillstoneBase::finalRelease();
    // uninit frees it when it ran; a console that was never inited frees it here.
    ConsoleMonitorUserMethods::destroy(mpMonitorUserMethods);
    mpMonitorUserMethods = nullptr;
}

HRESULT Console::init(IMachine *aMachine, IInternalMachineControl *aControl)
{
    if (!aMachine || !aControl)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    mSessionMachine = aMachine;
    mMachineControl = aControl;
    HRESULT hrc = mSessionMachine->get_State(&mMachineState);
    if (SUCCEEDED(hrc))
        hrc = mSessionMachine->get_QRDEServer(mQRDEServer.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = quilcCreateChild(mEventSource);
    if (SUCCEEDED(hrc))
        hrc = mEventSource->init();
    if (SUCCEEDED(hrc))
        hrc = quilcCreateInitChild(mGuest, this);
    if (SUCCEEDED(hrc))
        hrc = quilcCreateInitChild(mKeyboard, this);
    if (SUCCEEDED(hrc))
        hrc = quilcCreateInitChild(mMouse, this);
    if (SUCCEEDED(hrc))
        hrc = quilcCreateInitChild(mDisplay, this);
    if (SUCCEEDED(hrc))
        hrc = quilcCreateInitChild(mQRDEServerInfo, this);
    if (SUCCEEDED(hrc))
        hrc = quilcCreateChild(mExtPackManager);
    if (SUCCEEDED(hrc))
        hrc = mExtPackManager->initExtPackManager(nullptr, ExtPackContext::VmProcess);
    if (SUCCEEDED(hrc))
        hrc = fetchSharedFolders(true);
    if (SUCCEEDED(hrc))
        hrc = fetchSharedFolders(false);
    if (SUCCEEDED(hrc))
    {
        mConsoleQRDPServer.reset(new (std::nothrow) ConsoleQRDPServer(this));
        if (!mConsoleQRDPServer)
            hrc = E_FAIL;
    }
    if (SUCCEEDED(hrc))
    {
        mAudioUserCount = 0;
        mRemoteClientCount = 0;
        mSingleRemoteClientId = 0;
        mfRemoteLogonCredentialsSent = false;
        mpAudioSniffer.reset(new (std::nothrow) AudioSniffer(this));
        if (!mpAudioSniffer)
            hrc = E_FAIL;
    }
    if (FAILED(hrc))
        return hrc; // the scope ends failed and uninit releases what was made

    // The listener on the server's events (NAT redirects, host PCI plugs); a failure to
    // register it does not fail the console.
    ComPtr<IEventListener> pListener;
    auto const pfnHandler = [](void *pvOwner, QuilEventType enmType, IEvent *pEvent) -> HRESULT {
        static_cast<Console *>(pvOwner)->handleMachineEvent(enmType, pEvent);
        return S_OK;
    };
    if (SUCCEEDED(ConsoleEventListener::create(pfnHandler, this, pListener)))
    {
        mMachineEventListener = pListener;
        ComPtr<IEventSource> pSource;
        com::SafeArray<QuilEventType> aTypes(2);
        aTypes[0] = QuilEventType_OnNATRedirect;
        aTypes[1] = QuilEventType_OnHostPciDevicePlug;
        if (SUCCEEDED(serverEventSource(pSource)))
            pSource->RegisterListener(pListener, aTypes.array(), TRUE);
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void Console::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;

    if (mMachineEventListener)
    {
        ComPtr<IEventSource> pSource;
        if (SUCCEEDED(serverEventSource(pSource)))
            pSource->UnregisterListener(mMachineEventListener);
        ConsoleEventListener::detach(mMachineEventListener);
        mMachineEventListener.setNull();
    }
    // A VM still here is powered down before any child goes.
    if (mpUserVM)
        powerDown();
    if (mVMUsersDoneEvent != NIL_RTSEMEVENT)
    {
        RTSemEventDestroy(mVMUsersDoneEvent);
        mVMUsersDoneEvent = NIL_RTSEMEVENT;
    }
    ConsoleMonitorUserMethods::destroy(mpMonitorUserMethods);
    mpMonitorUserMethods = nullptr;

    mpAudioSniffer.reset();
    mpVMMDev.reset();
    mPciRawDevs.clear();
    if (mBusAssignments)
        mBusAssignments->release();
    mBusAssignments = nullptr;
    mGlobalFolderData.clear();
    mMachineFolderData.clear();
    mConsoleFolders.clear();
    mRemoteUSBDevices.clear();
    mUSBDevices.clear();

    quilcDropChild(mQRDEServerInfo);
    quilcDropChild(mDebugger);
    quilcDropChild(mDisplay);
    quilcDropChild(mMouse);
    quilcDropChild(mKeyboard);
    quilcDropChild(mGuest);

    mConsoleQRDPServer.reset();

    mQRDEServer.setNull();
    mMachineControl.setNull();
    mSessionMachine.setNull();
    if (mEventSource)
        mEventSource->uninit();
    mEventSource.setNull();
}

HRESULT Console::serverEventSource(ComPtr<IEventSource> &rSource)
{
    if (!mSessionMachine)
        return E_FAIL;
    ComPtr<IQuillstone> pRoot;
    HRESULT hrc = mSessionMachine->get_Parent(pRoot.asOutParam());
    if (SUCCEEDED(hrc) && !pRoot)
        hrc = E_FAIL;
    if (SUCCEEDED(hrc))
        hrc = pRoot->get_EventSource(rSource.asOutParam());
    return SUCCEEDED(hrc) && !rSource ? E_FAIL : hrc;
}

HRESULT Console::setErrorStatic(HRESULT aResultCode, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    com::Utf8Str strText;
    strText.printfV(pszFormat, va);
    va_end(va);
    return QuillstoneBase::setErrorInternal(aResultCode, com::Guid(comIIDOf<IConsole>()), "Console", strText, false,
                                            true);
}

void Console::onAdditionsOutdated()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
}

// ---- attributes ----

HRESULT Console::get_Machine(IMachine **aMachine)
{
    return answerGetter<AutoCaller>(this, aMachine, "aMachine", [&]() -> HRESULT {
        *aMachine = nullptr;
        if (!mSessionMachine)
            return E_FAIL;
        return mSessionMachine->QueryInterface(comIIDOf<IMachine>(), reinterpret_cast<void **>(aMachine));
    });
}

HRESULT Console::get_State(MachineState *aMachineState)
{
    return answerNamed(this, aMachineState, "aMachineState", [&] { return mMachineState; });
}

HRESULT Console::get_Guest(IGuest **aGuest)
{
    return quilcAnswerChild(this, mGuest, aGuest, "aGuest");
}

HRESULT Console::get_Keyboard(IKeyboard **aKeyboard)
{
    return quilcAnswerChild(this, mKeyboard, aKeyboard, "aKeyboard");
}

HRESULT Console::get_Mouse(IMouse **aMouse)
{
    return quilcAnswerChild(this, mMouse, aMouse, "aMouse");
}

HRESULT Console::get_Display(IDisplay **aDisplay)
{
    return quilcAnswerChild(this, mDisplay, aDisplay, "aDisplay");
}

HRESULT Console::get_Debugger(IMachineDebugger **aDebugger)
{
    return answerGetter<AutoCaller>(this, aDebugger, "aDebugger", [&]() -> HRESULT {
        util::AutoWriteLock alock(this);
        if (!mDebugger && SUCCEEDED(quilcCreateChild(mDebugger)))
            mDebugger->init(this); // its result is not examined
        return quilcReturnChild(mDebugger, aDebugger);
    });
}

HRESULT Console::get_USBDevices(SAFEARRAY **aUSBDevices)
{
    return quilcAnswerArray<util::AutoReadLock>(this, aUSBDevices, "aUSBDevices", [&] {
        com::SafeIfaceArray<IUSBDevice>(mUSBDevices).detachTo(aUSBDevices);
    });
}

HRESULT Console::get_RemoteUSBDevices(SAFEARRAY **aRemoteUSBDevices)
{
    return quilcAnswerArray<util::AutoReadLock>(this, aRemoteUSBDevices, "aRemoteUSBDevices", [&] {
        com::SafeIfaceArray<IHostUSBDevice>(mRemoteUSBDevices).detachTo(aRemoteUSBDevices);
    });
}

HRESULT Console::get_SharedFolders(SAFEARRAY **aSharedFolders)
{
    HRESULT hrc = S_OK;
    HRESULT const hrcArray = quilcAnswerArray<util::AutoWriteLock>(this, aSharedFolders, "aSharedFolders", [&] {
        // A saved machine's transient folders are in its state file, read at the first need.
        hrc = loadSavedStateData();
        if (FAILED(hrc))
            return;
        com::SafeIfaceArray<ISharedFolder> aFolders(mConsoleFolders.size());
        size_t i = 0;
        for (auto const &rEntry : mConsoleFolders)
            rEntry.second.queryInterfaceTo(&aFolders[i++]);
        aFolders.detachTo(aSharedFolders);
    });
    return FAILED(hrcArray) ? hrcArray : hrc;
}

HRESULT Console::get_QRDEServerInfo(IQRDEServerInfo **aQRDEServerInfo)
{
    return quilcAnswerChild(this, mQRDEServerInfo, aQRDEServerInfo, "aQRDEServerInfo");
}

HRESULT Console::get_EventSource(IEventSource **aEventSource)
{
    return quilcAnswerChild(this, mEventSource, aEventSource, "aEventSource");
}

HRESULT Console::get_AttachedPciDevices(SAFEARRAY **aAttachments)
{
    // The configuration builder's bus assignments, once a VM was built.
    return quilcAnswerArray<util::AutoReadLock>(this, aAttachments, "aAttachments", [&] {
        com::SafeIfaceArray<IPciDeviceAttachment> aList(size_t(0));
        if (mBusAssignments)
            mBusAssignments->listAttachedPciDevices(aList);
        aList.detachTo(aAttachments);
    });
}

HRESULT Console::get_UseHostClipboard(BOOL *aUseHostClipboard)
{
    return answerNamed(this, aUseHostClipboard, "aUseHostClipboard", [&] { return mfHostClipboardOn ? TRUE : FALSE; });
}

HRESULT Console::put_UseHostClipboard(BOOL aUseHostClipboard)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mfHostClipboardOn = aUseHostClipboard != FALSE;
    return S_OK;
}
