// The keyboard object and its "MainKeyboard" driver: scancodes to the active keyboard device,
// a GuestKeyboard event for every batch, the guest's LEDs to the console.
#include <client/keyboard.h>

#include <client/console.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>
#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <com/object.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdminput.h>

#include <rt/err.h>

#include <cstring>
#include <optional>

/** The driver's instance data, in this order (48 bytes reserved by its registration record). */
struct DRVMAINKEYBOARD
{
    Keyboard *pKeyboard;                 ///< cleared by the keyboard's uninit
    PDMIKEYBOARDPORT *pUpPort;
    PDMIKEYBOARDCONNECTOR Connector;
    uint32_t fCapabilities;              ///< bit 0: the guest made this device active
};
static_assert(sizeof(DRVMAINKEYBOARD) <= 48, "the registration record reserves 48 bytes");

namespace {

constexpr uint32_t KEYBOARD_DEVCAP_ACTIVE = 0x1;

/** Ctrl down, Alt down, Delete down, Delete up, Alt up, Ctrl up. */
constexpr LONG g_aKeyboardCAD[] = {0x1d, 0x38, 0xe0, 0x53, 0xe0, 0xd3, 0xb8, 0x9d};

DRVMAINKEYBOARD *keyboardDrvOf(PDMIKEYBOARDCONNECTOR *pInterface)
{
    return reinterpret_cast<DRVMAINKEYBOARD *>(reinterpret_cast<char *>(pInterface)
                                               - offsetof(DRVMAINKEYBOARD, Connector));
}

/** Fires a GuestKeyboard event with the codes without waiting (an empty array: no codes). */
void keyboardFire(IEventSource *pSource, const LONG *paCodes, size_t cCodes)
{
    com::SafeArray<LONG> codes(cCodes);
    if (cCodes)
        std::memcpy(codes.raw(), paCodes, cCodes * sizeof(LONG));
    EventDesc evDesc;
    if (SUCCEEDED(evDesc.init(pSource, QuilEventType_OnGuestKeyboard, codes.array())))
        evDesc.fire(0);
}

} // namespace

/** The device's callbacks: they run on the monitor's threads and take no lock of the keyboard. */
struct KeyboardConnector
{
    static void ledStatusChange(PDMIKEYBOARDCONNECTOR *pInterface, uint32_t fLeds)
    {
        Keyboard *pKeyboard = keyboardDrvOf(pInterface)->pKeyboard;
        Console *pConsole = pKeyboard ? pKeyboard->parent() : nullptr;
        if (pConsole)
            pConsole->onKeyboardLedsChange(fLeds & PDMKEYBLEDS_NUMLOCK, fLeds & PDMKEYBLEDS_CAPSLOCK,
                                           fLeds & PDMKEYBLEDS_SCROLLLOCK);
    }
    static void setActive(PDMIKEYBOARDCONNECTOR *pInterface, bool fActive)
    {
        DRVMAINKEYBOARD *pDrv = keyboardDrvOf(pInterface);
        if (fActive)
            pDrv->fCapabilities |= KEYBOARD_DEVCAP_ACTIVE;
        else
            pDrv->fCapabilities &= ~KEYBOARD_DEVCAP_ACTIVE;
    }
    static void *queryInterface(PDMIBASE *pInterface, const char *pszIID)
    {
        PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
        if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
            return &pDrvIns->IBase;
        if (std::strcmp(pszIID, PDMIKEYBOARDCONNECTOR_IID) == 0)
            return &PDMINS_2_DATA<DRVMAINKEYBOARD>(pDrvIns)->Connector;
        return nullptr;
    }
};

HRESULT Keyboard::init(Console *aParent)
{
    HRESULT hrc = ConsoleChild<quilapifake::IKeyboardNotImpl>::init(aParent);
    if (FAILED(hrc))
    {
        if (!aParent)
            reportAssertion("aParent", __FILE__, __LINE__, "Keyboard::init");
        return hrc;
    }
    hrc = mEventSource.createObject();
    if (SUCCEEDED(hrc))
        hrc = mEventSource->init();
    return hrc;
}

void Keyboard::uninit()
{
    {
        util::AutoWriteLock alock(this);
        for (DRVMAINKEYBOARD *&rpDrv : mpDrv)
        {
            if (rpDrv)
                rpDrv->pKeyboard = nullptr;
            rpDrv = nullptr;
        }
    }
    if (mEventSource)
        mEventSource->uninit();
    mEventSource.setNull();
    ConsoleChild<quilapifake::IKeyboardNotImpl>::uninit();
}

HRESULT Keyboard::get_EventSource(IEventSource **aEventSource)
{
    if (HRESULT const hrc = outPointerCheck(aEventSource, "aEventSource"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    IEventSource *pSource = mEventSource;
    if (pSource)
        pSource->AddRef();
    *aEventSource = pSource;
    return S_OK;
}

HRESULT Keyboard::PutScancode(LONG aScancode)
{
    com::SafeArray<LONG> codes(1);
    codes[0] = aScancode;
    return PutScancodes(codes.array(), nullptr);
}

HRESULT Keyboard::PutCAD()
{
    com::SafeArray<LONG> codes(std::size(g_aKeyboardCAD));
    std::memcpy(codes.raw(), g_aKeyboardCAD, sizeof(g_aKeyboardCAD));
    return PutScancodes(codes.array(), nullptr);
}

HRESULT Keyboard::PutScancodes(SAFEARRAY *aScancodes, ULONG *aCodesStored)
{
    if (!aScancodes)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // An array of another shape or element type counts as empty.
    com::SafeArray<LONG> const codes(aScancodes);

    // The device's port goes with the VM, which a power-down on another thread destroys: a VM
    // user, taken before the lock as every VM user is, keeps it until the codes are in.
    std::optional<AutoVMUser> vmUser;
    if (Console *pConsole = parent())
        vmUser.emplace(pConsole, true /*fQuiet*/);

    // The lock serialises the choice of the device; the device is called outside it, since its
    // answers (the LEDs) may come back on this thread.
    util::AutoWriteLock alock(this);
    if (!mpDrv[0] || !vmUser || !vmUser->isOk())
        return setError(E_ACCESSDENIED, "The console is not powered up");

    // The last slot first: a USB keyboard the guest made active wins over the PS/2 one.
    PDMIKEYBOARDPORT *pUpPort = nullptr;
    for (unsigned i = kcMaxDrivers; i-- > 0;)
        if (mpDrv[i] && (mpDrv[i]->fCapabilities & KEYBOARD_DEVCAP_ACTIVE))
        {
            pUpPort = mpDrv[i]->pUpPort;
            break;
        }
    if (!pUpPort)
    {
        if (aCodesStored)
            *aCodesStored = ULONG(codes.size());
        return S_OK;
    }

    alock.leave();
    int vrc = VINF_SUCCESS;
    ULONG cSent = 0;
    for (size_t i = 0; i < codes.size() && RT_SUCCESS(vrc); i++, cSent++)
        vrc = pUpPort->pfnPutEvent(pUpPort, uint8_t(codes[i]));
    if (aCodesStored)
        *aCodesStored = cSent;

    keyboardFire(mEventSource, codes.isNull() ? nullptr : &codes[0], codes.size());

    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not send all scan codes to the virtual keyboard (%Rrc)", vrc);
    return S_OK;
}

int Keyboard::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (int const vrc = quilcDrvCheckFrame(pDrvIns, pCfg, fFlags, "Keyboard::drvConstruct"); RT_FAILURE(vrc))
        return vrc;
    auto *pDrv = PDMINS_2_DATA<DRVMAINKEYBOARD>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = KeyboardConnector::queryInterface;
    pDrv->Connector = {KeyboardConnector::ledStatusChange, KeyboardConnector::setActive};
    pDrv->pUpPort = PDMIBASE_QUERY_INTERFACE<PDMIKEYBOARDPORT>(pDrvIns->pUpBase, PDMIKEYBOARDPORT_IID);
    if (!pDrv->pUpPort)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    void *pvObject = nullptr;
    if (int const vrc = CFGMR3QueryPtr(pCfg, "Object", &pvObject); RT_FAILURE(vrc))
        return vrc;
    auto *pKeyboard = static_cast<Keyboard *>(static_cast<DriverLinkTarget *>(pvObject));
    if (!pKeyboard)
        return VERR_INVALID_PARAMETER;
    pDrv->pKeyboard = pKeyboard;
    // Filled without the keyboard's lock: the monitor constructs the drivers one after another.
    if (quilcDrvSlotFill(pKeyboard->mpDrv, pDrv))
        return VINF_SUCCESS;
    pDrv->pKeyboard = nullptr;
    return VERR_NO_MORE_HANDLES;
}

void Keyboard::drvDestruct(PDMDRVINS *pDrvIns)
{
    if (!quilcDrvVersionsOk(pDrvIns))
        return;
    auto *pDrv = PDMINS_2_DATA<DRVMAINKEYBOARD>(pDrvIns);
    Keyboard *pKeyboard = pDrv->pKeyboard;
    if (!pKeyboard)
        return;
    util::AutoWriteLock alock(pKeyboard);
    quilcDrvSlotClear(pKeyboard->mpDrv, pDrv);
    pDrv->pKeyboard = nullptr;
}
