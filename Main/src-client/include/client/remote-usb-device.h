// RemoteUSBDevice: a USB device that a remote display client offers, as the console lists it
// (RemoteUSBDevices) and hands it to the server's filters. Made from one descriptor of the
// client's device list; only the console changes its dirty flag and state, under its lock.
#pragma once

#include <client/usb-device.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

/**
 * One descriptor of a client's device list, its texts pointing into the list. The list is the
 * client's input: remoteUSBDescriptorRead takes a descriptor only when its fixed part and its
 * texts (with their terminators) lie inside what remains of the list.
 */
struct RemoteUSBDescriptor
{
    uint16_t offNext = 0; ///< from the start of this descriptor; 0 ends the list
    uint32_t id = 0;      ///< the client's id of the device
    uint16_t bcdUSB = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdRev = 0;
    char *pszManufacturer = nullptr; ///< null when the descriptor has none
    char *pszProduct = nullptr;
    char *pszSerialNumber = nullptr;
    uint16_t idPort = 0;
};

/** The fixed part of a descriptor, in bytes. */
inline constexpr size_t kcbRemoteUSBDescriptor = 25;

/**
 * Reads the descriptor at pb with cbRemaining bytes left in the list: false when the fixed part
 * is cut short, or a text offset points outside the rest of the list or its text has no
 * terminator there. The texts stay in the list (writable, for the encoding repair).
 */
bool remoteUSBDescriptorRead(uint8_t *pb, size_t cbRemaining, RemoteUSBDescriptor &rDesc);

class RemoteUSBDevice : public USBDeviceRecord<IHostUSBDevice>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<IHostUSBDevice>(); }
    const char *getComponentName() const override { return "RemoteUSBDevice"; }

    /** From the client's id and a descriptor that remoteUSBDescriptorRead accepted. */
    HRESULT init(uint32_t aClientId, const RemoteUSBDescriptor &aDesc);
    void uninit() override;

    // IHostUSBDevice
    HRESULT get_State(USBDeviceState *aState) override;

    /** The client's device id, kept in 16 bits. */
    uint16_t devId() const noexcept { return mDevId; }
    uint32_t clientId() const noexcept { return mClientId; }
    // The console's marks; it holds its own lock around them.
    bool dirty() const noexcept { return mfDirty; }
    void dirty(bool aDirty) noexcept { mfDirty = aDirty; }
    bool captured() const noexcept { return mState == USBDeviceState_Captured; }
    void captured(bool aCaptured) noexcept { mState = aCaptured ? USBDeviceState_Captured : USBDeviceState_Available; }

protected:
    RemoteUSBDevice() = default;
    ~RemoteUSBDevice() override = default;

private:
    uint16_t mDevId = 0;
    uint32_t mClientId = 0;
    bool mfDirty = false;
    std::atomic<USBDeviceState> mState{USBDeviceState_Available}; ///< read by clients without the console lock
};
