// The remote USB backend: polling and negotiation, the client's replies (the reap parser), and
// the operations of the table the USB proxy device calls.
#include "remote-usb-backend.h"

#include <client/console-qrdp-server.h>
#include <client/console.h>

#include "../../console-log.h"

#include <rt/err.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Forwards USB operations to devices at a remote client and matches the client's answers to them.
// poll negotiates the protocol and then alternates between asking for a device list and handing
// the received one to the console. The USB proxy calls the functions in mInterface, which send
// messages through mServer, and the answers come back through reply. An URB is queued at the tail
// of its device's list, moved to the head by handleReapReply once complete, and taken from there
// by reapURB. mLock guards the device chain and the pending device list, and each device's lock
// guards its URBs; where both are held, mLock is taken first.
struct REMOTEUSBQURB
{
    REMOTEUSBQURB *pPrev = nullptr;
    REMOTEUSBQURB *pNext = nullptr;
    REMOTEUSBDEVICE *pDevice = nullptr;
    // The proxy's buffer, not owned here. Input data is copied into it when a reply arrives, so it
    // must stay valid until the URB is reaped, cancelled or dropped by close.
    void *pvData = nullptr;
    void *pvURB = nullptr;   ///< the proxy's context
    uint32_t u32Len = 0;     ///< the requested length; the transferred length once complete
    uint32_t u32Err = REMOTEUSB_STATUS_OK;
    bool fCompleted = false;
    bool fInput = false;
    // Running total over the partial replies; copied to u32Len on completion.
    uint32_t u32TransferredLen = 0;
    // Identifies the URB on the wire. It is never 0, which the reap parser refuses.
    uint32_t u32Handle = 0;
};

// One opened remote device, created by open and deleted by close. Its chain links belong to the
// backend's mLock, not to the lock in this record.
struct REMOTEUSBDEVICE
{
    REMOTEUSBDEVICE *pPrev = nullptr;
    REMOTEUSBDEVICE *pNext = nullptr;
    RemoteUSBBackend *pOwner = nullptr;
    uint32_t id = 0;
    uint32_t u32ClientId = 0;
    // Set when the client reports a failed operation and not cleared again here; later requests
    // then return VERR_VUSB_DEVICE_NOT_ATTACHED. Atomic because it is read without a lock.
    std::atomic<bool> fFailed{false};
    std::mutex lock; ///< the URB list
    // Completed URBs sit at the front, so looking at the head is enough to find one.
    REMOTEUSBQURB *pHeadQURB = nullptr;
    REMOTEUSBQURB *pTailQURB = nullptr;
};

namespace {

// Reads little-endian whatever the host's byte order or the alignment: 78 56 34 12 gives
// 0x12345678. The caller must have checked that four bytes are there.
uint32_t readU32(const uint8_t *pb) noexcept
{
    return uint32_t(pb[0]) | uint32_t(pb[1]) << 8 | uint32_t(pb[2]) << 16 | uint32_t(pb[3]) << 24;
}

void writeU32(uint8_t *pb, uint32_t u) noexcept
{
    for (int i = 0; i < 4; ++i)
        pb[i] = uint8_t(u >> (8 * i));
}

// The caller holds the device's lock, and the URB must be in the list. A node with both links null
// is taken for the sole element, so unlinking one that is not queued would empty the list.
void qurbUnlink(REMOTEUSBDEVICE *pDevice, REMOTEUSBQURB *pQURB) noexcept
{
    (pQURB->pPrev ? pQURB->pPrev->pNext : pDevice->pHeadQURB) = pQURB->pNext;
    (pQURB->pNext ? pQURB->pNext->pPrev : pDevice->pTailQURB) = pQURB->pPrev;
    pQURB->pPrev = pQURB->pNext = nullptr;
}

void qurbPushBack(REMOTEUSBDEVICE *pDevice, REMOTEUSBQURB *pQURB) noexcept
{
    pQURB->pPrev = pDevice->pTailQURB;
    pQURB->pNext = nullptr;
    (pDevice->pTailQURB ? pDevice->pTailQURB->pNext : pDevice->pHeadQURB) = pQURB;
    pDevice->pTailQURB = pQURB;
}

void qurbPushFront(REMOTEUSBDEVICE *pDevice, REMOTEUSBQURB *pQURB) noexcept
{
    pQURB->pPrev = nullptr;
    pQURB->pNext = pDevice->pHeadQURB;
    (pDevice->pHeadQURB ? pDevice->pHeadQURB->pPrev : pDevice->pTailQURB) = pQURB;
    pDevice->pHeadQURB = pQURB;
}

} // namespace

// Turns the client's error byte into a status for the proxy. Codes 8 and 9 are told apart from
// protocol 2 on: 8 becomes 5 under version 2 but the general error under version 1.
uint32_t remoteUSBMapError(uint8_t u8Error, uint32_t uProtocol) noexcept
{
    switch (u8Error)
    {
        case 0:
        case 1:
        case 3:
            return u8Error;
        case 8:
            return uProtocol >= 2 ? 5u : uint32_t(REMOTEUSB_STATUS_ERROR);
        case 9:
            return uProtocol >= 2 ? 4u : uint32_t(REMOTEUSB_STATUS_ERROR);
        default:
            return REMOTEUSB_STATUS_ERROR;
    }
}

/** The operations of the proxy's table. */
struct RemoteUSBOps
{
    // Builds the common message: code, device id in four bytes, then the extra bytes. Setting
    // configuration 1 on device 0x12 sends the code followed by 12 00 00 00 01, six bytes. The
    // buffer has room for three extra bytes.
    static void sendDevice(REMOTEUSBDEVICE *pDevice, uint8_t u8Code, std::initializer_list<uint8_t> extra) noexcept
    {
        uint8_t ab[8] = {u8Code};
        writeU32(ab + 1, pDevice->id);
        uint32_t cb = 5;
        for (uint8_t b : extra)
            ab[cb++] = b;
        pDevice->pOwner->mServer->SendUSBRequest(pDevice->u32ClientId, ab, cb);
    }

    // Creates the record for an address string and asks the client to open the device. Success
    // means the request was sent, not that the client accepted it; a refusal arrives later through
    // reply.
    static int open(void *pInstance, const char *pszAddress, size_t cbAddress, REMOTEUSBDEVICE **ppDevice)
    {
        auto *pThis = static_cast<RemoteUSBBackend *>(pInstance);
        if (!pThis || !pszAddress || !ppDevice)
            return VERR_INVALID_PARAMETER;
        *ppDevice = nullptr;
        // "REMOTEUSB0x%08X&0x%08X": the device id after the prefix, the client id after the "&".
        static constexpr char s_szPrefix[] = "REMOTEUSB";
        // A full address has 30 characters: 9 of prefix, 10 of device id, the "&" at index 19 and
        // 10 of client id. A length equal to cbAddress means no terminator was found within the
        // buffer, and strtoul below needs one.
        size_t const cch = strnlen(pszAddress, cbAddress);
        if (cch <= 29 || cch == cbAddress || std::strncmp(pszAddress, s_szPrefix, sizeof(s_szPrefix) - 1) != 0
            || pszAddress[19] != '&')
            return VERR_INVALID_PARAMETER;
        auto *pDevice = new (std::nothrow) REMOTEUSBDEVICE;
        if (!pDevice)
            return VERR_NO_MEMORY;
        pDevice->pOwner = pThis;
        // strtoul stops at the "&", so "REMOTEUSB0x00000012&0x00000003" gives device 0x12 here and
        // client 3 on the next line.
        pDevice->id = uint32_t(std::strtoul(pszAddress + sizeof(s_szPrefix) - 1, nullptr, 16));
        pDevice->u32ClientId = uint32_t(std::strtoul(pszAddress + 20, nullptr, 16));
        sendDevice(pDevice, REMOTEUSB_REQ_OPEN, {});
        {
            std::lock_guard<std::mutex> guard(pThis->mLock);
            pDevice->pNext = pThis->mpDevices;
            if (pThis->mpDevices)
                pThis->mpDevices->pPrev = pDevice;
            pThis->mpDevices = pDevice;
        }
        *ppDevice = pDevice;
        return VINF_SUCCESS;
    }

    // Tells the client, unlinks the device so that later replies can't find it, then frees the
    // URBs still queued. Neither the device nor its URB pointers may be used afterwards, and the
    // proxy gets no completion for the dropped URBs.
    static void close(REMOTEUSBDEVICE *pDevice)
    {
        if (!pDevice)
            return;
        RemoteUSBBackend *pThis = pDevice->pOwner;
        sendDevice(pDevice, REMOTEUSB_REQ_CLOSE, {});
        {
            std::lock_guard<std::mutex> guard(pThis->mLock);
            (pDevice->pPrev ? pDevice->pPrev->pNext : pThis->mpDevices) = pDevice->pNext;
            if (pDevice->pNext)
                pDevice->pNext->pPrev = pDevice->pPrev;
        }
        // A reply that found the device before it was unlinked may still hold its lock.
        {
            std::lock_guard<std::mutex> guard(pDevice->lock);
            while (REMOTEUSBQURB *pQURB = pDevice->pHeadQURB)
            {
                qurbUnlink(pDevice, pQURB);
                delete pQURB;
            }
        }
        // Has to follow the block above, because the guard must release the mutex before the
        // record holding it is destroyed.
        delete pDevice;
    }

    // Sends a request without waiting for its answer. A failure at the client shows up only in a
    // later call, once reply has set fFailed.
    static int simple(REMOTEUSBDEVICE *pDevice, uint8_t u8Code, std::initializer_list<uint8_t> extra)
    {
        if (!pDevice)
            return VERR_INVALID_PARAMETER;
        if (pDevice->fFailed)
            return VERR_VUSB_DEVICE_NOT_ATTACHED;
        sendDevice(pDevice, u8Code, extra);
        return VINF_SUCCESS;
    }
    static int reset(REMOTEUSBDEVICE *p) { return simple(p, REMOTEUSB_REQ_RESET, {}); }
    static int setConfig(REMOTEUSBDEVICE *p, uint8_t u8Cfg) { return simple(p, REMOTEUSB_REQ_SET_CONFIG, {u8Cfg}); }
    static int claimInterface(REMOTEUSBDEVICE *p, uint8_t u8If)
    {
        return simple(p, REMOTEUSB_REQ_CLAIM_INTERFACE, {u8If});
    }
    static int releaseInterface(REMOTEUSBDEVICE *p, uint8_t u8If)
    {
        return simple(p, REMOTEUSB_REQ_RELEASE_INTERFACE, {u8If});
    }
    static int interfaceSetting(REMOTEUSBDEVICE *p, uint8_t u8If, uint8_t u8Setting)
    {
        return simple(p, REMOTEUSB_REQ_INTERFACE_SETTING, {u8If, u8Setting});
    }
    static int clearHaltedEP(REMOTEUSBDEVICE *p, uint8_t u8Ep) { return simple(p, REMOTEUSB_REQ_CLEAR_HALTED_EP, {u8Ep}); }

    // Records the URB and sends its description to the client. The record belongs to the device's
    // list: *ppRemoteURB is valid until reapURB delivers the URB, or cancelURB or close deletes
    // it.
    static int queueURB(REMOTEUSBDEVICE *pDevice, uint8_t u8Type, uint8_t u8Ep, uint8_t u8Direction, uint32_t u32Len,
                        void *pvData, void *pvURB, REMOTEUSBQURB **ppRemoteURB)
    {
        if (!pDevice || !ppRemoteURB)
            return VERR_INVALID_PARAMETER;
        *ppRemoteURB = nullptr;
        if (pDevice->fFailed)
            return VERR_VUSB_DEVICE_NOT_ATTACHED;
        if ((u8Direction != REMOTEUSB_DIR_IN && u8Direction != REMOTEUSB_DIR_OUT) || u8Type > 4)
            return VERR_INVALID_PARAMETER;
        auto *pQURB = new (std::nothrow) REMOTEUSBQURB;
        if (!pQURB)
            return VERR_NO_MEMORY;
        RemoteUSBBackend *pThis = pDevice->pOwner;
        uint32_t u32Handle;
        // Skips 0 when the counter wraps from 0xFFFFFFFF.
        do
            u32Handle = ++pThis->mu32NextHandle;
        while (u32Handle == 0);
        pQURB->pDevice = pDevice;
        pQURB->pvData = pvData;
        pQURB->pvURB = pvURB;
        pQURB->u32Len = u32Len;
        pQURB->fInput = u8Direction == REMOTEUSB_DIR_IN;
        pQURB->u32Handle = u32Handle;
        {
            // Queued before the request is sent, so that even an immediate reply finds its handle
            // in the list.
            std::lock_guard<std::mutex> guard(pDevice->lock);
            qurbPushBack(pDevice, pQURB);
        }
        uint8_t ab[kcbRemoteUSBQueueURB] = {REMOTEUSB_REQ_QUEUE_URB};
        writeU32(ab + 1, pDevice->id);
        writeU32(ab + 5, u32Handle);
        ab[9] = u8Type;
        ab[10] = u8Ep;
        ab[11] = u8Direction;
        writeU32(ab + 12, u32Len);
        // An output URB sends its data; an input control URB (type 4) its 8-byte setup packet.
        writeU32(ab + 16, !pQURB->fInput ? u32Len : u8Type == 4 ? 8 : 0);
        // Copies the pointer itself, not the bytes it points to, so the record keeps a fixed size
        // whatever u32Len is.
        std::memcpy(ab + 20, &pvData, sizeof(pvData));
        pThis->mServer->SendUSBRequest(pDevice->u32ClientId, ab, sizeof(ab));
        *ppRemoteURB = pQURB;
        return VINF_SUCCESS;
    }

    // Waits up to u32Millies for a completed URB and hands its context, length and status to the
    // proxy. A timeout also returns VINF_SUCCESS, so the caller must test *ppvURB for null.
    static int reapURB(REMOTEUSBDEVICE *pDevice, uint32_t u32Millies, void **ppvURB, uint32_t *pu32Len,
                       uint32_t *pu32Err)
    {
        if (!pDevice || !ppvURB || !pu32Len || !pu32Err)
            return VERR_INVALID_PARAMETER;
        *ppvURB = nullptr;
        *pu32Len = 0;
        *pu32Err = REMOTEUSB_STATUS_OK;
        if (pDevice->fFailed)
            return VERR_VUSB_DEVICE_NOT_ATTACHED;
        RemoteUSBBackend *pThis = pDevice->pOwner;
        uint8_t const bReap = REMOTEUSB_REQ_REAP_URB;
        // Clients that did not ask for reap requests in the negotiation get none; for them this
        // loop just watches the list.
        auto const reapRequest = [&]() {
            if (pThis->mfWantsReap)
                pThis->mServer->SendUSBRequest(pDevice->u32ClientId, const_cast<uint8_t *>(&bReap), 1);
        };
        reapRequest();
        uint64_t const u64Start = RTTimeMilliTS();
        for (;;)
        {
            bool fEmpty;
            {
                std::lock_guard<std::mutex> guard(pDevice->lock);
                REMOTEUSBQURB *pQURB = pDevice->pHeadQURB;
                // Checked before the exit conditions below, so a URB that is already complete is
                // delivered even with a timeout of 0.
                if (pQURB && pQURB->fCompleted)
                {
                    qurbUnlink(pDevice, pQURB);
                    *ppvURB = pQURB->pvURB;
                    *pu32Len = pQURB->u32Len;
                    *pu32Err = pQURB->u32Err;
                    delete pQURB;
                    return VINF_SUCCESS;
                }
                fEmpty = pQURB == nullptr;
            }
            // Leaves at once when nothing is queued, since there is nothing to wait for. With
            // u32Millies at 25 and sleeps of 10 ms, the checks fall at about 0, 10, 20 and 30 ms,
            // and the last one ends the wait.
            if (fEmpty || u32Millies == 0 || pDevice->fFailed || RTTimeMilliTS() - u64Start >= u32Millies)
                return VINF_SUCCESS;
            RTThreadSleep(10);
            reapRequest();
        }
    }

    // Tells the client to drop the URB and forgets it here without waiting for an answer. pQURB
    // must still be queued: one that reapURB has delivered is already deleted.
    static void cancelURB(REMOTEUSBDEVICE *pDevice, REMOTEUSBQURB *pQURB)
    {
        if (!pDevice || !pQURB)
            return;
        uint8_t ab[9] = {REMOTEUSB_REQ_CANCEL_URB};
        writeU32(ab + 1, pDevice->id);
        writeU32(ab + 5, pQURB->u32Handle);
        pDevice->pOwner->mServer->SendUSBRequest(pDevice->u32ClientId, ab, sizeof(ab));
        std::lock_guard<std::mutex> guard(pDevice->lock);
        qurbUnlink(pDevice, pQURB);
        delete pQURB;
    }
};

RemoteUSBBackend::RemoteUSBBackend(Console *pConsole, ConsoleQRDPServer *pServer, uint32_t u32ClientId) noexcept
    : mConsole(pConsole), mServer(pServer), mu32ClientId(u32ClientId)
{
    // The entries are matched by position, so their order must follow the fields of
    // RemoteUSBBackendInterface. The first is the instance that open receives as pInstance.
    mInterface = RemoteUSBBackendInterface{this,
                                           RemoteUSBOps::open,
                                           RemoteUSBOps::close,
                                           RemoteUSBOps::reset,
                                           RemoteUSBOps::setConfig,
                                           RemoteUSBOps::claimInterface,
                                           RemoteUSBOps::releaseInterface,
                                           RemoteUSBOps::interfaceSetting,
                                           RemoteUSBOps::queueURB,
                                           RemoteUSBOps::reapURB,
                                           RemoteUSBOps::clearHaltedEP,
                                           RemoteUSBOps::cancelURB};
}

RemoteUSBBackend::~RemoteUSBBackend() = default;

// The server decides whether this was the last reference. The object may be gone on return, so a
// caller must not touch its members afterwards.
void RemoteUSBBackend::release() noexcept
{
    if (mServer->usbBackendRelease(this))
        delete this;
}

// Takes the first free slot and returns false when the table is full. Duplicates are not detected:
// a UUID added twice takes two slots and must be removed twice before findUUID stops finding it.
bool RemoteUSBBackend::addUUID(const RTUUIDVALUE *pUuid) noexcept
{
    for (unsigned i = 0; i < kcMaxDevices; ++i)
        if (!mafUsed[i])
        {
            maUuids[i] = *pUuid;
            mafUsed[i] = true;
            return true;
        }
    return false;
}

bool RemoteUSBBackend::findUUID(const RTUUIDVALUE *pUuid) const noexcept
{
    for (unsigned i = 0; i < kcMaxDevices; ++i)
        if (mafUsed[i] && RTUuidCompare(&maUuids[i], pUuid) == 0)
            return true;
    return false;
}

void RemoteUSBBackend::removeUUID(const RTUUIDVALUE *pUuid) noexcept
{
    for (unsigned i = 0; i < kcMaxDevices; ++i)
        if (mafUsed[i] && RTUuidCompare(&maUuids[i], pUuid) == 0)
        {
            // Clearing the flag is enough, as the UUID left in the slot is ignored until addUUID
            // overwrites it.
            mafUsed[i] = false;
            return;
        }
}

void RemoteUSBBackend::send(const void *pv, uint32_t cb) noexcept
{
    mServer->SendUSBRequest(mu32ClientId, const_cast<void *>(pv), cb);
}

// Advances the state by at most one step per call: 0 sends the negotiation, 1 waits for its
// answer, 2 asks for the device list, 3 waits for that list and returns to 2, and 4 is the end.
// The step from 1 to 2 is made by handleNegotiateReply, so after a refused version the state stays
// at 1 until the client leaves.
void RemoteUSBBackend::poll() noexcept
{
    if (mfGoingAway && menmPollState != 4)
    {
        // The client left: the console drops its devices, and the negotiation's reference goes.
        if (mConsole)
            mConsole->processRemoteUSBDevices(mu32ClientId, nullptr, 0);
        // Read before the state is overwritten. State 0 means no addRef was made, so there is no
        // reference to give back.
        bool const fNegotiated = menmPollState != 0;
        // Set before release, which may delete this object; it also keeps a later poll from
        // repeating the cleanup.
        menmPollState = 4;
        if (fNegotiated)
            release();
        return;
    }
    switch (menmPollState)
    {
        case 0:
        {
            // The state moves before the request leaves: the reply may come at once.
            uint8_t ab[5] = {REMOTEUSB_REQ_NEGOTIATE};
            writeU32(ab + 1, 3);
            // This reference keeps the backend alive while the client is connected, and is given
            // back in the going-away branch above.
            addRef();
            menmPollState = 1;
            send(ab, sizeof(ab));
            break;
        }
        case 2:
        {
            uint8_t const b = REMOTEUSB_REQ_DEVICE_LIST;
            menmPollState = 3;
            send(&b, 1);
            break;
        }
        case 3:
        {
            std::vector<uint8_t> list;
            {
                std::lock_guard<std::mutex> guard(mLock);
                if (!mfHasDeviceList)
                    break;
                // Moves the list out under the lock so that the console is called without it; open
                // and close take mLock too.
                list.swap(mDeviceList);
                mfHasDeviceList = false;
            }
            // An empty list is passed on as well, as null with length 0: it tells the console that
            // the client has no devices now.
            if (mConsole)
                mConsole->processRemoteUSBDevices(mu32ClientId, list.empty() ? nullptr : list.data(),
                                                  uint32_t(list.size()));
            menmPollState = 2;
            break;
        }
        default:
            break;
    }
}

// Routes a client's answer by the code of the request it belongs to. Unknown codes are ignored
// with success.
int RemoteUSBBackend::reply(uint8_t u8Code, const void *pvRet, uint32_t cbRet) noexcept
{
    auto const *pb = static_cast<const uint8_t *>(pvRet);
    // With a null pointer the length becomes 0, so the length checks in the handlers cover this
    // case.
    if (!pb)
        cbRet = 0;
    switch (u8Code)
    {
        case REMOTEUSB_REQ_OPEN:
        case REMOTEUSB_REQ_RESET:
        case REMOTEUSB_REQ_SET_CONFIG:
        case REMOTEUSB_REQ_CLAIM_INTERFACE:
        case REMOTEUSB_REQ_RELEASE_INTERFACE:
        case REMOTEUSB_REQ_INTERFACE_SETTING:
        case REMOTEUSB_REQ_CLEAR_HALTED_EP:
            // The answer is a status byte followed by the device id. Shorter answers are ignored.
            if (cbRet >= 5 && pb[0] != 0)
            {
                // Keeps the device alive while it is marked, because close must take this lock to
                // unlink it before deleting it.
                std::lock_guard<std::mutex> guard(mLock);
                if (REMOTEUSBDEVICE *pDevice = deviceById(readU32(pb + 1)))
                    pDevice->fFailed = true;
            }
            return VINF_SUCCESS;
        case REMOTEUSB_REQ_REAP_URB:
            return handleReapReply(pb, cbRet);
        case REMOTEUSB_REQ_DEVICE_LIST:
            handleDeviceListReply(pb, cbRet);
            return VINF_SUCCESS;
        case REMOTEUSB_REQ_NEGOTIATE:
            return handleNegotiateReply(pb, cbRet);
        default:
            return VINF_SUCCESS;
    }
}

// Reads the client's flags: bit 0x01 asks for reap requests, bit 0x02 says a version follows. The
// bytes 03 02 00 00 00 mean reap requests and version 2; a lone 00 means no reap requests and
// version 1.
int RemoteUSBBackend::handleNegotiateReply(const uint8_t *pb, uint32_t cb) noexcept
{
    if (cb < 1)
        return VERR_INVALID_PARAMETER;
    uint8_t const fu8Flags = pb[0];
    quilcLogRel("Remote USB: Received negotiate response. Flags 0x%02X.\n", fu8Flags);
    mfWantsReap = (fu8Flags & 0x01) != 0;
    uint32_t u32Version = 1;
    if (fu8Flags & 0x02)
    {
        if (cb < 5)
        {
            quilcLogRel("QRDP: ERROR: invalid remote USB negotiate request packet size %d.\n", int(cb));
            return VERR_NOT_SUPPORTED;
        }
        u32Version = readU32(pb + 1);
        // Version 0 is no protocol at all: it is refused like a version from the future.
        if (u32Version > 3 || u32Version == 0)
        {
            quilcLogRel("QRDP: ERROR: unsupported remote USB protocol client version %d.\n", int(u32Version));
            return VERR_NOT_SUPPORTED;
        }
    }
    mu32Protocol = u32Version;
    quilcLogRel("QRDP: remote USB protocol version %d.\n", int(u32Version));
    // Lets the next poll ask for the device list. The protocol version is stored first because the
    // reap parser relies on it.
    menmPollState = 2;
    return VINF_SUCCESS;
}

// Stores a copy for poll to pick up. While an earlier list is still waiting, the new one is
// dropped.
void RemoteUSBBackend::handleDeviceListReply(const uint8_t *pb, uint32_t cb) noexcept
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mfHasDeviceList)
        return; // the next request brings it again
    try
    {
        mDeviceList.assign(pb, pb + cb);
    }
    catch (const std::bad_alloc &)
    {
        return;
    }
    mfHasDeviceList = true;
}

// The caller holds mLock, and the result stays valid only while that lock, or the device's own
// lock taken under it, is held.
REMOTEUSBDEVICE *RemoteUSBBackend::deviceById(uint32_t u32DeviceId) noexcept
{
    for (REMOTEUSBDEVICE *p = mpDevices; p; p = p->pNext)
        if (p->id == u32DeviceId)
            return p;
    return nullptr;
}

// Handles one or more records, each a header optionally followed by input data. Flag 0x01 marks
// the last record, and 0x02, accepted from protocol 3 on, says more data for the same URB will
// follow. An error stops the parsing, but records handled before it keep their effect. An empty
// reply is a success.
int RemoteUSBBackend::handleReapReply(const uint8_t *pb, uint32_t cb) noexcept
{
    // The reply is the client's input: every header and every piece of data is checked against
    // the bytes received before it is read, and an input URB never takes more than its length.
    uint8_t const fu8Allowed = mu32Protocol >= 3 ? 0x03 : 0x01;
    while (cb >= kcbRemoteUSBReapHeader)
    {
        uint32_t const u32DeviceId = readU32(pb);
        uint8_t const fu8Flags = pb[4];
        uint8_t const u8Error = pb[5];
        uint32_t const u32Handle = readU32(pb + 6);
        uint32_t const cbData = readU32(pb + 10);
        // Under protocol 2 a record with flag 0x02 is refused here, as only 0x01 is allowed.
        if ((fu8Flags & ~fu8Allowed) || u32Handle == 0)
            return VERR_INVALID_PARAMETER;
        pb += kcbRemoteUSBReapHeader;
        cb -= kcbRemoteUSBReapHeader;

        // The device's lock is taken before the backend's is left, so that a close waits.
        std::unique_lock<std::mutex> backendLock(mLock);
        REMOTEUSBDEVICE *pDevice = deviceById(u32DeviceId);
        if (!pDevice)
            return VERR_INVALID_PARAMETER;
        std::unique_lock<std::mutex> deviceLock(pDevice->lock);
        backendLock.unlock();

        REMOTEUSBQURB *pQURB = pDevice->pHeadQURB;
        while (pQURB && pQURB->u32Handle != u32Handle)
            pQURB = pQURB->pNext;
        // Input records carry cbData bytes after the header. For output URBs cbData is just the
        // count the client wrote, with no data behind it.
        bool const fSkipData = pQURB && pQURB->fInput;
        if (fSkipData && cbData > cb)
            return VERR_INVALID_PARAMETER;
        // A second reply to a completed URB changes nothing, though its input data is still
        // skipped below.
        if (pQURB && !pQURB->fCompleted)
        {
            uint32_t u32Err = remoteUSBMapError(u8Error, mu32Protocol);
            // Cannot wrap, since the total grows only by amounts that fit this room. With a length
            // of 1000 and 600 received, 400 more completes the URB; 500 is refused, and it ends
            // with an error and length 600.
            uint32_t const cbRoom = pQURB->u32Len - pQURB->u32TransferredLen;
            if (cbData > cbRoom)
                u32Err = REMOTEUSB_STATUS_ERROR; // refused: never past the URB's length
            else if (!pQURB->fInput)
                pQURB->u32TransferredLen += cbData;
            else if (u32Err == REMOTEUSB_STATUS_OK)
            {
                // A failed input URB counts no bytes: none were delivered.
                if (cbData)
                    std::memcpy(static_cast<uint8_t *>(pQURB->pvData) + pQURB->u32TransferredLen, pb, cbData);
                pQURB->u32TransferredLen += cbData;
            }
            pQURB->u32Err = u32Err;
            // An error completes the URB even if more data was announced; otherwise it stays
            // pending until a record without 0x02.
            if (u32Err != REMOTEUSB_STATUS_OK || !(fu8Flags & 0x02))
            {
                pQURB->fCompleted = true;
                pQURB->u32Len = pQURB->u32TransferredLen;
                // Moved to the head because reapURB looks at no other entry; left behind a pending
                // URB, it would have to wait for that one.
                qurbUnlink(pDevice, pQURB);
                qurbPushFront(pDevice, pQURB);
            }
        }
        deviceLock.unlock();
        if (fSkipData)
        {
            pb += cbData;
            cb -= cbData;
        }
        if (fu8Flags & 0x01)
            break;
        if (cb < kcbRemoteUSBReapHeader)
            return VERR_INVALID_PARAMETER; // another record was announced
    }
    return VINF_SUCCESS;
}
