// The callbacks the server module calls on its own threads: the property queries, the client
// callbacks forwarded to the console, the screens through the display's framebuffers, and the
// keyboard and mouse input with the lock-key synchronisation.
#include "qrdp-internal.h"

#include <client/console.h>
#include <client/display.h>
#include <client/keyboard.h>
#include <client/mouse.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/string.h>
#include <rt/strtonum.h>
#include <rt/utf8.h>

#include <cstring>
#include <string>

namespace {

/** Screens with a framebuffer slot; higher indexes are refused. */
constexpr unsigned kcScreens = 8;

// On failure rValue is left as it was. Callers that ignore the result rely on this: they pass a
// fresh string and go on with an empty value.
bool remoteDisplayProperty(Console *pConsole, const char *pszName, std::string &rValue)
{
    IMachine *pMachine = pConsole ? pConsole->machine() : nullptr;
    ComPtr<IQRDEServer> pServer;
    if (!pMachine || FAILED(pMachine->get_QRDEServer(pServer.asOutParam())) || !pServer)
        return false;
    com::Bstr bstrValue;
    if (FAILED(pServer->GetQRDEProperty(com::Bstr(pszName).raw(), bstrValue.asOutParam())))
        return false;
    rValue = com::Utf8Str(bstrValue).c_str();
    return true;
}

// Like remoteDisplayProperty, this leaves rValue alone on failure. A key can also be found with an
// empty value, which callers test for themselves where it matters.
bool machineExtraData(Console *pConsole, const std::string &strKey, std::string &rValue)
{
    IMachine *pMachine = pConsole ? pConsole->machine() : nullptr;
    com::Bstr bstrValue;
    if (!pMachine || FAILED(pMachine->GetExtraData(com::Bstr(strKey.c_str()).raw(), bstrValue.asOutParam())))
        return false;
    rValue = com::Utf8Str(bstrValue).c_str();
    return true;
}

// The needed size is stored before the buffer is checked, so a caller with too small a buffer can
// ask again. VINF_BUFFER_OVERFLOW counts as success for RT_SUCCESS, so callers have to look at the
// status itself. pcbOut must not be null; QueryProperty sees to that.
int answerU32(uint32_t u32, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
{
    *pcbOut = sizeof(uint32_t);
    if (cbBuffer < sizeof(uint32_t))
        return VINF_BUFFER_OVERFLOW;
    std::memcpy(pvBuffer, &u32, sizeof(u32));
    return VINF_SUCCESS;
}

// The reported size includes the terminator: "3389" needs 5 bytes, and a 4-byte buffer gets
// VINF_BUFFER_OVERFLOW with 5 in *pcbOut. Nothing is copied then, so no cut-off string reaches the
// module.
int answerString(const std::string &str, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
{
    // At most 65535 characters pass, which makes 65536 bytes with the terminator.
    if (str.size() >= 0x10000)
        return VERR_TOO_MUCH_DATA;
    *pcbOut = uint32_t(str.size() + 1);
    if (cbBuffer < *pcbOut)
        return VINF_BUFFER_OVERFLOW;
    std::memcpy(pvBuffer, str.c_str(), str.size() + 1);
    return VINF_SUCCESS;
}

bool isTrueText(const std::string &str)
{
    return RTStrICmp(str.c_str(), "true") == 0 || str == "1";
}

/** Property 8: "Client/Disable..." from extra data, "Property/<name>" from the remote display. */
int queryFeature(Console *pConsole, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
{
    // The buffer starts with a uint32_t that is not read here, followed by the feature name. Four
    // bytes or fewer leave no room for a name.
    if (cbBuffer <= sizeof(uint32_t))
        return VERR_INVALID_PARAMETER;
    // The buffer serves both ways: the value is later written over the name, at the same offset.
    char *pszName = static_cast<char *>(pvBuffer) + sizeof(uint32_t);
    size_t const cbName = cbBuffer - sizeof(uint32_t);
    // RTStrNLen returns the limit when it finds no terminator. Refusing that keeps the std::string
    // below from reading past the buffer.
    if (RTStrNLen(pszName, cbName) == cbName)
        return VERR_INVALID_PARAMETER;
    static const char *const s_apszClient[] = {"Client/DisableDisplay", "Client/DisableInput", "Client/DisableAudio",
                                               "Client/DisableUSB", "Client/DisableClipboard"};
    std::string const strName = pszName;
    std::string strValue;
    bool fClient = false;
    for (const char *psz : s_apszClient)
        fClient |= RTStrICmp(strName.c_str(), psz) == 0;
    if (fClient)
    {
        // The "QRDE/" key wins if it has a value. If it is missing or empty, the "QRDP/" key
        // decides, and there an empty value is passed on as an answer.
        if (!machineExtraData(pConsole, "QRDE/Feature/" + strName, strValue) || strValue.empty())
            if (!machineExtraData(pConsole, "QRDP/Feature/" + strName, strValue))
                return VERR_NOT_SUPPORTED;
    }
    else if (strName.rfind("Property/", 0) == 0)
    {
        // The 9 skips "Property/", so "Property/TCP/Ports" asks the remote display for
        // "TCP/Ports".
        if (!remoteDisplayProperty(pConsole, strName.c_str() + 9, strValue))
            return VERR_NOT_SUPPORTED;
    }
    else
        return VERR_NOT_SUPPORTED;
    *pcbOut = uint32_t(strValue.size() + 1);
    // The space is counted from the name onwards, without the leading uint32_t. In a 12-byte
    // buffer, 8 bytes are left, enough for a value of 7 characters.
    if (strValue.size() + 1 > cbName)
        return VINF_BUFFER_OVERFLOW;
    std::memcpy(pszName, strValue.c_str(), strValue.size() + 1);
    return VINF_SUCCESS;
}

} // namespace

// The functions behind the tables that qrdpCallbacks hands out. pvCallback is the
// ConsoleQRDPServer in each of them, and its mConsole may be null, so they check it or pass it to
// helpers that do.
struct QRDPCallbacks
{
    static ConsoleQRDPServer *glue(void *pv) { return static_cast<ConsoleQRDPServer *>(pv); }

    static int QueryProperty(void *pvCallback, uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        Console *pConsole = pThis->mConsole;
        uint32_t cbOutDummy = 0;
        // The answer helpers write through pcbOut unconditionally, so a null from the module is
        // replaced by a local.
        if (!pcbOut)
            pcbOut = &cbOutDummy;
        switch (index)
        {
            case QRDE_QP_NETWORK_PORT:
                return answerU32(0, pvBuffer, cbBuffer, pcbOut);
            case QRDE_QP_NETWORK_ADDRESS:
            {
                std::string str;
                // The result is ignored on purpose of the default: if the property cannot be read,
                // the module gets an empty address.
                remoteDisplayProperty(pConsole, "TCP/Address", str);
                return answerString(str, pvBuffer, cbBuffer, pcbOut);
            }
            case QRDE_QP_NUMBER_MONITORS:
            {
                ULONG cMonitors = 1;
                // The count is set to 1 again after a failure, since the failed call may have
                // changed it.
                if (!pConsole || !pConsole->machine() || FAILED(pConsole->machine()->get_MonitorCount(&cMonitors)))
                    cMonitors = 1;
                return answerU32(cMonitors, pvBuffer, cbBuffer, pcbOut);
            }
            case QRDE_QP_NETWORK_PORT_RANGE:
            {
                std::string str;
                if (!remoteDisplayProperty(pConsole, "TCP/Ports", str))
                    str.clear();
                // "0" stands for the default port and is replaced by "3389". If the property
                // cannot be read, the answer is an empty string, not the default.
                if (str == "0")
                    str = "3389";
                return answerString(str, pvBuffer, cbBuffer, pcbOut);
            }
            case QRDE_QP_VIDEO_CHANNEL:
            {
                std::string str;
                remoteDisplayProperty(pConsole, "VideoChannel/Enabled", str);
                return answerU32(isTrueText(str) ? 1 : 0, pvBuffer, cbBuffer, pcbOut);
            }
            case QRDE_QP_VIDEO_CHANNEL_QUALITY:
            {
                std::string str;
                remoteDisplayProperty(pConsole, "VideoChannel/Quality", str);
                // A missing or empty quality is answered as 0.
                return answerU32(RTStrToUInt32(str.c_str()), pvBuffer, cbBuffer, pcbOut);
            }
            case QRDE_QP_POINTER_FLASH:
            {
                std::string str;
                // The answer is 1 unless the extra data holds something: "0" gives 0, while an
                // empty value keeps 1.
                uint32_t u32 = 1;
                if (machineExtraData(pConsole, "QRDP/MolFlsh", str) && !str.empty())
                    u32 = RTStrToUInt32(str.c_str());
                return answerU32(u32, pvBuffer, cbBuffer, pcbOut);
            }
            case QRDE_QP_FEATURE:
                return queryFeature(pConsole, pvBuffer, cbBuffer, pcbOut);
            // This index runs the other way: the module reports the port it has bound and the
            // buffer is input, so its size must match exactly.
            case QRDE_SP_NETWORK_BIND_PORT:
            {
                if (cbBuffer != sizeof(uint32_t) || !pvBuffer)
                    return VERR_INVALID_PARAMETER;
                uint32_t u32Port = 0;
                std::memcpy(&u32Port, pvBuffer, sizeof(u32Port));
                // Stored before the console is told, so that whoever reads the port on that
                // notification sees the new value.
                pThis->mu32BoundPort = u32Port;
                if (pcbOut != &cbOutDummy)
                    *pcbOut = sizeof(uint32_t);
                if (pConsole)
                    pConsole->onQRDEServerInfoChange();
                return VINF_SUCCESS;
            }
            default:
                return VERR_NOT_SUPPORTED;
        }
    }

    static int ClientLogon(void *pvCallback, uint32_t u32ClientId, const char *pszUser, const char *pszPassword,
                           const char *pszDomain)
    {
        // Without a console nobody can check the credentials, so the logon is denied.
        Console *pConsole = glue(pvCallback)->mConsole;
        return pConsole ? pConsole->remoteClientLogon(u32ClientId, pszUser, pszPassword, pszDomain)
                        : VERR_ACCESS_DENIED;
    }

    static void ClientConnect(void *pvCallback, uint32_t u32ClientId)
    {
        if (Console *pConsole = glue(pvCallback)->mConsole)
            pConsole->remoteClientConnect(u32ClientId);
    }

    static void ClientDisconnect(void *pvCallback, uint32_t u32ClientId, uint32_t fu32Intercepted)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        if (pThis->mConsole)
            pThis->mConsole->remoteClientDisconnect(u32ClientId, fu32Intercepted);
        // Runs even without a console, so that a client that owned audio input does not block the
        // next one.
        qrdpAudioInputRelease(pThis, u32ClientId);
    }

    static int Intercept(void *pvCallback, uint32_t u32ClientId, uint32_t fu32Intercept, void **ppvIntercept)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        Console *pConsole = pThis->mConsole;
        switch (fu32Intercept)
        {
            case QRDE_CLIENT_INTERCEPT_AUDIO:
                if (pConsole)
                    pConsole->remoteInterceptAudio(u32ClientId);
                // For audio and the clipboard the context is the server itself. For USB the
                // console is given ppvIntercept and provides the context.
                if (ppvIntercept)
                    *ppvIntercept = pThis;
                return VINF_SUCCESS;
            case QRDE_CLIENT_INTERCEPT_USB:
                if (pConsole)
                    pConsole->remoteInterceptUSB(u32ClientId, ppvIntercept);
                return VINF_SUCCESS;
            case QRDE_CLIENT_INTERCEPT_CLIPBOARD:
                if (pConsole)
                    pConsole->remoteInterceptClipboard(u32ClientId);
                if (ppvIntercept)
                    *ppvIntercept = pThis;
                return VINF_SUCCESS;
            case QRDE_CLIENT_INTERCEPT_AUDIO_INPUT:
                qrdpAudioInputIntercept(pThis, u32ClientId, ppvIntercept);
                return VERR_NOT_SUPPORTED;
            default:
                return VERR_NOT_SUPPORTED;
        }
    }

    // Describes the screen's framebuffer and keeps it in the screen's slot, which FramebufferLock
    // and FramebufferUnlock then use. A query therefore has to come before a lock. If the display
    // or its framebuffer is gone, the slot is emptied and the result is false.
    static bool FramebufferQuery(void *pvCallback, unsigned uScreenId, QRDEFRAMEBUFFERINFO *pInfo)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        if (uScreenId >= kcScreens || !pInfo)
            return false;
        IFramebuffer *pFramebuffer = nullptr;
        LONG xOrigin = 0, yOrigin = 0;
        if (Display *pDisplay = pThis->mConsole ? pThis->mConsole->getDisplay() : nullptr)
            pDisplay->GetFramebuffer(uScreenId, &pFramebuffer, &xOrigin, &yOrigin);
        bool fAvailable = false;
        if (pFramebuffer)
        {
            // The values are read under the framebuffer's lock, so that address, size and line
            // length belong to the same mode.
            pFramebuffer->Lock();
            ULONG cbLine = 0, cBits = 0, cx = 0, cy = 0;
            BYTE *pbAddress = nullptr;
            pFramebuffer->get_BytesPerLine(&cbLine);
            pFramebuffer->get_BitsPerPixel(&cBits);
            pFramebuffer->get_Address(&pbAddress);
            pFramebuffer->get_Height(&cy);
            pFramebuffer->get_Width(&cx);
            *pInfo = QRDEFRAMEBUFFERINFO{pbAddress, xOrigin, yOrigin, cx, cy, cBits, cbLine};
            pFramebuffer->Unlock();
            fAvailable = true;
        }
        // The slot now holds this framebuffer (the reference GetFramebuffer gave), or none.
        if (IFramebuffer *pOld = std::exchange(pThis->maFramebuffers[uScreenId], pFramebuffer))
            pOld->Release();
        return fAvailable;
    }

    // Locks what the last FramebufferQuery left in the slot, without asking the display again. An
    // empty slot or an index of 8 or more does nothing.
    static void FramebufferLock(void *pvCallback, unsigned uScreenId)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        if (uScreenId < kcScreens && pThis->maFramebuffers[uScreenId])
            pThis->maFramebuffers[uScreenId]->Lock();
    }

    static void FramebufferUnlock(void *pvCallback, unsigned uScreenId)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        if (uScreenId < kcScreens && pThis->maFramebuffers[uScreenId])
            pThis->maFramebuffers[uScreenId]->Unlock();
    }

    static void Input(void *pvCallback, int type, const void *pvInput, unsigned cbInput)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        Console *pConsole = pThis->mConsole;
        if (!pConsole)
            return;
        switch (type)
        {
            case QRDE_INPUT_SCANCODE:
            {
                // Input of the wrong size is dropped before it is copied, so the memcpy cannot
                // read beyond what the module passed.
                if (cbInput != sizeof(uint32_t))
                    return;
                uint32_t u32Scancode = 0;
                std::memcpy(&u32Scancode, pvInput, sizeof(u32Scancode));
                // Presses of Num, Caps and Scroll Lock flip the recorded client state and are then
                // forwarded, so the guest sees the key too.
                switch (u32Scancode)
                {
                    case 0x45: pThis->mfClientNumLock = !pThis->mfClientNumLock; break;
                    case 0x3A: pThis->mfClientCapsLock = !pThis->mfClientCapsLock; break;
                    case 0x46: pThis->mfClientScrollLock = !pThis->mfClientScrollLock; break;
                    default:
                        // Other keys bring the guest's locks in line first, so the key is typed
                        // under the client's lock state. Only presses do this: 0x1E has a low byte
                        // below 0x80 and syncs, its release 0x9E does not.
                        if ((u32Scancode & 0xFF) < 0x80)
                            pThis->applyLockKeySync();
                        break;
                }
                if (Keyboard *pKeyboard = pConsole->getKeyboard())
                    pKeyboard->PutScancode(LONG(u32Scancode));
                return;
            }
            case QRDE_INPUT_POINT:
            {
                if (cbInput != sizeof(QRDEINPUTPOINT))
                    return;
                QRDEINPUTPOINT point;
                std::memcpy(&point, pvInput, sizeof(point));
                LONG iWheel = 0;
                // Up is -1 and down is 1. If both bits are set, down wins because it is tested
                // last.
                if (point.uButtons & QRDE_INPUT_POINT_WHEEL_UP)
                    iWheel = -1;
                if (point.uButtons & QRDE_INPUT_POINT_WHEEL_DOWN)
                    iWheel = 1;
                // Bits 0 to 2 are the API's buttons 1, 2 and 4 already; the wheel bits stay too.
                LONG const lButtons = LONG(point.uButtons & 0x1F);
                Mouse *pMouse = pConsole->getMouse();
                if (!pMouse)
                    return;
                // Absolute coordinates are 1-based in the API, so the client's 0,0 becomes 1,1.
                if (pThis->mfGuestSupportsAbsolute)
                    pMouse->PutMouseEventAbsolute(point.x + 1, point.y + 1, iWheel, 0, lButtons);
                else
                {
                    // Without absolute support the guest gets the distance from the last position:
                    // from 100,50 to 110,45 is 10,-5. The position is stored afterwards, or the
                    // next distance would be wrong.
                    pMouse->PutMouseEvent(point.x - pThis->mi32LastMouseX, point.y - pThis->mi32LastMouseY, iWheel, 0,
                                          lButtons);
                    pThis->mi32LastMouseX = point.x;
                    pThis->mi32LastMouseY = point.y;
                }
                return;
            }
            case QRDE_INPUT_CAD:
                if (Keyboard *pKeyboard = pConsole->getKeyboard())
                    pKeyboard->PutCAD();
                return;
            case QRDE_INPUT_RESET:
                pConsole->Reset();
                return;
            case QRDE_INPUT_SYNCH:
            {
                if (cbInput != sizeof(uint32_t))
                    return;
                uint32_t fu32Flags = 0;
                std::memcpy(&fu32Flags, pvInput, sizeof(fu32Flags));
                pThis->mfClientScrollLock = (fu32Flags & QRDE_INPUT_SYNCH_SCROLL) != 0;
                pThis->mfClientNumLock = (fu32Flags & QRDE_INPUT_SYNCH_NUMLOCK) != 0;
                pThis->mfClientCapsLock = (fu32Flags & QRDE_INPUT_SYNCH_CAPITAL) != 0;
                // A mismatch allows up to two corrective key presses, which applyLockKeySync
                // counts down. If the states agree, the counter stays as it is.
                if (pThis->mfClientNumLock != pThis->mfGuestNumLock)
                    pThis->mcNumLockAdaptions = 2;
                if (pThis->mfClientCapsLock != pThis->mfGuestCapsLock)
                    pThis->mcCapsLockAdaptions = 2;
                pThis->applyLockKeySync();
                return;
            }
            default:
                return;
        }
    }

    static void VideoModeHint(void *pvCallback, unsigned cWidth, unsigned cHeight, unsigned cBitsPerPixel,
                              unsigned uScreenId)
    {
        ConsoleQRDPServer *pThis = glue(pvCallback);
        if (Display *pDisplay = pThis->mConsole ? pThis->mConsole->getDisplay() : nullptr)
            pDisplay->SetVideoModeHint(cWidth, cHeight, cBitsPerPixel, uScreenId);
    }
};

// Presses a lock key for the guest when client and guest differ. The guest state is not changed
// here, so without the counter a guest that does not react would get a press with each key typed.
// With the client's Num Lock on and the guest's off, a sync sets 2, the first call sends the key
// and leaves 1, and a second leaves 0 and ends it. Scroll Lock is recorded but not corrected.
void ConsoleQRDPServer::applyLockKeySync()
{
    Keyboard *pKeyboard = mConsole ? mConsole->getKeyboard() : nullptr;
    if (!pKeyboard)
        return;
    if (mcNumLockAdaptions > 0 && mfClientNumLock != mfGuestNumLock)
    {
        --mcNumLockAdaptions;
        // A press and its release, which is the same code with bit 7 set: 0x45 | 0x80 = 0xC5.
        // Leaving out the release would keep the key down in the guest.
        pKeyboard->PutScancode(0x45);
        pKeyboard->PutScancode(0xC5);
    }
    if (mcCapsLockAdaptions > 0 && mfClientCapsLock != mfGuestCapsLock)
    {
        --mcCapsLockAdaptions;
        pKeyboard->PutScancode(0x3A);
        pKeyboard->PutScancode(0xBA);
    }
}

// The tables are static, so the returned pointer stays valid while the module runs. They are built
// once, at the first call, and differ in their header and in AudioIn.
const QRDECALLBACKS *qrdpCallbacks(uint32_t uVersion) noexcept
{
    auto const make = [](uint64_t u64Version, uint64_t cb) {
        QRDECALLBACKS callbacks{};
        callbacks.header = {u64Version, cb};
        callbacks.QueryProperty = QRDPCallbacks::QueryProperty;
        callbacks.ClientLogon = QRDPCallbacks::ClientLogon;
        callbacks.ClientConnect = QRDPCallbacks::ClientConnect;
        callbacks.ClientDisconnect = QRDPCallbacks::ClientDisconnect;
        callbacks.Intercept = QRDPCallbacks::Intercept;
        callbacks.USB = qrdpUSBCallback;
        callbacks.Clipboard = qrdpClipboardCallback;
        callbacks.FramebufferQuery = QRDPCallbacks::FramebufferQuery;
        callbacks.FramebufferLock = QRDPCallbacks::FramebufferLock;
        callbacks.FramebufferUnlock = QRDPCallbacks::FramebufferUnlock;
        callbacks.Input = QRDPCallbacks::Input;
        callbacks.VideoModeHint = QRDPCallbacks::VideoModeHint;
        // Version 1 has the smaller table size and gets no audio input callback.
        callbacks.AudioIn = u64Version >= 3 ? qrdpAudioInCallback : nullptr;
        return callbacks;
    };
    static const QRDECALLBACKS s_v4 = make(4, QRDE_CALLBACKS_SIZE_V3);
    static const QRDECALLBACKS s_v3 = make(3, QRDE_CALLBACKS_SIZE_V3);
    static const QRDECALLBACKS s_v1 = make(1, QRDE_CALLBACKS_SIZE_V1);
    // A version other than 3 or 4 gets the version 1 table, 2 included.
    return uVersion == 4 ? &s_v4 : uVersion == 3 ? &s_v3 : &s_v1;
}
