// The simulated USB stack's controls for tests: root hubs, and devices built from descriptor
// sets, each a physical device object of the "\Driver\usbhub" driver, with scripted answers
// and a record of every request block they were sent, configurations with pipes, and endpoints
// whose transfers move data, stall, fail or wait as the test sets them. A device on a root
// hub's port is plugged and unplugged by the test and enumerated through the plug-and-play
// manager, which asks its identifiers through the hub driver's dispatch entry as it is at that
// moment. Driver code never includes this header.
#pragma once

#include <usb/descriptors.h>
#include <usb/urb.h>

#include <nt/sim.h>

#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace usbsim {

/** What a device answers descriptor requests with. */
struct DescriptorSet
{
    USB_DEVICE_DESCRIPTOR Device{};
    /** Each configuration whole: its head, interfaces and endpoints. */
    std::vector<std::vector<uint8_t>> Configurations;
    /** String descriptor 0 (language 0); no ids, no descriptor 0. */
    std::vector<USHORT> LanguageIds;
    /** The string descriptors by index and language id, byte for byte (bLength may lie); an
     *  entry for index 0 and language 0 stands in place of the one made from LanguageIds. */
    std::map<std::pair<UCHAR, USHORT>, std::vector<uint8_t>> Strings;

    /** Adds a string descriptor holding a text: bLength 2 + 2 per unit. */
    void AddString(UCHAR iIndex, USHORT idLang, std::u16string_view text);
};

/** How a device treats one request. */
struct Reply
{
    enum Kind
    {
        Answer,                    // as the device would, from its descriptors and state
        Fail,                      // the block gets usbdStatus, the request rcNt
        NoAnswer,                  // pending until cancelled, then STATUS_CANCELLED
    };
    Kind kind = Answer;
    USBD_STATUS usbdStatus = USBD_STATUS_SUCCESS;
    NTSTATUS rcNt = STATUS_SUCCESS;
};

/** How an endpoint treats the transfers sent to it. The address carries the direction bit; the
 *  default pipe's control transfers go to 0x80 (data stage in) or 0x00 (out or none). */
struct Endpoint
{
    enum Kind
    {
        Data,                      // in: InData is sent; out: the data is taken
        Stall,                     // the block gets USBD_STATUS_STALL_PID, nothing moves
        CrcError,                  // the block gets USBD_STATUS_CRC, nothing moves
        NoAnswer,                  // pending until cancelled, answered (AnswerHeld) or the device goes
    };
    Kind kind = Data;
    /** What an in transfer receives; fewer bytes than asked make a short read. An isochronous
     *  in packet receives the bytes at its offset, as far as they reach. */
    std::vector<uint8_t> InData;
    /** Isochronous packets' statuses by packet number; packets without one succeed. */
    std::vector<USBD_STATUS> PacketStatus;
};

/** A power request as the device received it. */
struct PowerRequest
{
    UCHAR bMinor;
    POWER_STATE_TYPE enmType;
    POWER_STATE State;
};

/** A request block as it arrived, before the device answered it. */
struct RecordedUrb
{
    std::vector<uint8_t> Bytes;
    /** The data a transfer carried out to the device (an out data stage, bulk, interrupt or
     *  isochronous out), read when it arrived. */
    std::vector<uint8_t> Data;

    const _URB_HEADER &Header() const { return *reinterpret_cast<const _URB_HEADER *>(Bytes.data()); }
    /** The block read as one function's record; the bytes beyond what arrived read as zero. */
    template <typename T>
    T As() const
    {
        T t{};
        memcpy(&t, Bytes.data(), Bytes.size() < sizeof(T) ? Bytes.size() : sizeof(T));
        return t;
    }
};

/**
 * A root hub: "\Device\USBPDO-n" of the hub driver (the first device the driver gets is
 * number 0), answering bus relations with the devices plugged into its ports. The kernel must
 * run; its devices must be gone before it goes.
 */
class RootHub
{
public:
    RootHub();
    ~RootHub();
    RootHub(const RootHub &) = delete;
    RootHub &operator=(const RootHub &) = delete;

    PDEVICE_OBJECT Pdo() const;

    struct State;

private:
    friend class Device;
    std::unique_ptr<State> m_pState;
};

class Device
{
public:
    /** Creates the physical device (and the hub driver with the first one), on no hub and never
     *  enumerated; the kernel must run. */
    explicit Device(DescriptorSet descriptors);
    /** A device for a port of a root hub, not plugged in yet. */
    Device(DescriptorSet descriptors, RootHub &hub, UCHAR bPort);
    /** Unplugs a device on a hub; on no hub, completes what is still pending with
     *  STATUS_DEVICE_REMOVED and deletes the device. */
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    /** The physical device; on a hub a new one at each plug, null while unplugged. */
    PDEVICE_OBJECT Pdo() const;

    /** Creates the device on its port and has the plug-and-play manager enumerate it; the
     *  enumeration's status (STATUS_DEVICE_BUSY when already plugged). */
    NTSTATUS Plug();
    /** Takes the device from its port: surprise removal (when asked) and removal through the
     *  hub driver's dispatch entry, then the device object goes. */
    NTSTATUS Unplug(bool fSurprise = true);
    /** What the plug-and-play manager learnt at the latest enumeration. */
    ntsim::PnpIdentity Identity() const;
    unsigned Enumerations() const;
    /** Port cycles (the device goes and comes back as a new device) and port resets asked for. */
    unsigned PortCycles() const;
    unsigned PortResets() const;
    /** While held, a port cycle takes the device away at once and brings it back only at
     *  ReleaseCycle, as a hub that re-enumerates later does. */
    void HoldCycles(bool fHold);
    NTSTATUS ReleaseCycle();

    /** Queues the treatment of the next request block or query-interface request; unscripted ones are answered. */
    void Script(Reply reply);
    /** How transfers to an endpoint are treated from now on; endpoints not set take out data and
     *  send nothing in. */
    void SetEndpoint(UCHAR bEndpointAddress, Endpoint endpoint);
    /** Answers the request blocks waiting for an answer as the device would now (a transfer to an
     *  endpoint still set to NoAnswer answers with its data); how many were answered. */
    size_t AnswerHeld();
    /** Whether request blocks are recorded (on at first). */
    void Record(bool fRecord);
    std::vector<RecordedUrb> Urbs() const;
    /** Requests waiting for an answer that only a cancel brings. */
    size_t Pending() const;
    /** The power requests the device received, oldest first. */
    std::vector<PowerRequest> PowerRequests() const;

    /** The frame counter that the frame-number request reads. */
    void AdvanceFrames(ULONG cFrames);
    /** The bus interface's high-speed answer. */
    void SetHighSpeed(bool fHighSpeed);
    /** References on bus interfaces handed out and not yet released. */
    LONG InterfaceReferences() const;
    /** The configuration value; 0 while unconfigured. */
    UCHAR Configuration() const;
    void SetConfiguration(UCHAR bConfigurationValue);
    /** The alternate setting of an interface of the current configuration. */
    UCHAR AlternateSetting(UCHAR bInterfaceNumber) const;
    /** The handle of the open pipe of an endpoint, or null. */
    PVOID PipeHandle(UCHAR bEndpointAddress) const;

    struct State;

private:
    std::unique_ptr<State> m_pState;
};

} // namespace usbsim
