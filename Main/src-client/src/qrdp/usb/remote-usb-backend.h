// A client's remote USB backend: negotiates the protocol with the client's machine, polls its
// device list for the console, and carries the USB proxy's device requests and URBs to the
// client and back (queue and reap). One per client that took the USB channel.
#pragma once

#include <vmm/usb-remote.h>

#include <rt/uuid.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class Console;
class ConsoleQRDPServer;

/** Request codes to the client (the first byte of every request and of its reply). */
enum : uint8_t
{
    REMOTEUSB_REQ_OPEN = 0,
    REMOTEUSB_REQ_CLOSE = 1,
    REMOTEUSB_REQ_RESET = 2,
    REMOTEUSB_REQ_SET_CONFIG = 3,
    REMOTEUSB_REQ_CLAIM_INTERFACE = 4,
    REMOTEUSB_REQ_RELEASE_INTERFACE = 5,
    REMOTEUSB_REQ_INTERFACE_SETTING = 6,
    REMOTEUSB_REQ_QUEUE_URB = 7,
    REMOTEUSB_REQ_REAP_URB = 8,
    REMOTEUSB_REQ_CLEAR_HALTED_EP = 9,
    REMOTEUSB_REQ_CANCEL_URB = 10,
    REMOTEUSB_REQ_DEVICE_LIST = 11,
    REMOTEUSB_REQ_NEGOTIATE = 12,
};

/** The queue URB record handed to the server module (it reads the data through the pointer). */
inline constexpr uint32_t kcbRemoteUSBQueueURB = 28;
/** The header of one reap record in the client's reply. */
inline constexpr uint32_t kcbRemoteUSBReapHeader = 14;

/** The URB status for a client's error code under a protocol version. */
uint32_t remoteUSBMapError(uint8_t u8Error, uint32_t uProtocol) noexcept;

class RemoteUSBBackend
{
public:
    static constexpr unsigned kcMaxDevices = 16;

    RemoteUSBBackend(Console *pConsole, ConsoleQRDPServer *pServer, uint32_t u32ClientId) noexcept;

    void addRef() noexcept { ++mcRefs; }
    /** The last release unlinks the backend from the glue's list and frees it. */
    void release() noexcept;
    /** The glue's part of release, under its list lock: the count left. */
    int32_t dropRef() noexcept { return --mcRefs; }
    uint32_t clientId() const noexcept { return mu32ClientId; }

    /** The UUIDs of the devices attached through this backend (16 slots; under the glue's lock). */
    bool addUUID(const RTUUIDVALUE *pUuid) noexcept;
    bool findUUID(const RTUUIDVALUE *pUuid) const noexcept;
    void removeUUID(const RTUUIDVALUE *pUuid) noexcept;

    void notifyDelete() noexcept { mfGoingAway = true; }
    bool goingAway() const noexcept { return mfGoingAway; }

    /** One poll step of the "remote usb" thread. */
    void poll() noexcept;
    /** A reply of the client (forwarded by the module's USB callback). */
    int reply(uint8_t u8Code, const void *pvRet, uint32_t cbRet) noexcept;

    /** The table for the USB proxy device. */
    RemoteUSBBackendInterface *interface() noexcept { return &mInterface; }

    /** For tests and the log: the poll state (0 negotiate .. 4 finished) and protocol version. */
    int pollState() const noexcept { return menmPollState; }
    uint32_t protocol() const noexcept { return mu32Protocol; }

    RemoteUSBBackend *pPrev = nullptr;
    RemoteUSBBackend *pNext = nullptr;

private:
    friend struct RemoteUSBOps;
    ~RemoteUSBBackend();

    void send(const void *pv, uint32_t cb) noexcept;
    int handleNegotiateReply(const uint8_t *pb, uint32_t cb) noexcept;
    void handleDeviceListReply(const uint8_t *pb, uint32_t cb) noexcept;
    int handleReapReply(const uint8_t *pb, uint32_t cb) noexcept;
    REMOTEUSBDEVICE *deviceById(uint32_t u32DeviceId) noexcept;

    Console *mConsole;
    ConsoleQRDPServer *mServer;
    uint32_t const mu32ClientId;
    std::atomic<int32_t> mcRefs{0};
    std::atomic<bool> mfGoingAway{false};
    RemoteUSBBackendInterface mInterface{};

    std::mutex mLock; ///< the device list copy and the open devices
    bool mfHasDeviceList = false;
    std::vector<uint8_t> mDeviceList;
    REMOTEUSBDEVICE *mpDevices = nullptr;

    std::atomic<int> menmPollState{0};
    std::atomic<bool> mfWantsReap{false};
    std::atomic<uint32_t> mu32Protocol{1};
    std::atomic<uint32_t> mu32NextHandle{0};

    // The UUID slots are guarded by the glue's lock.
    RTUUIDVALUE maUuids[kcMaxDevices]{};
    bool mafUsed[kcMaxDevices]{};
};
