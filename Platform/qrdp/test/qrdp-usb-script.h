// The records a client's machine sends for remote USB: negotiate replies, device lists and
// reap records, built for tests that play the client.
#pragma once

#include <qrdp/qrdp-protocol.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qrdp {

/** One device the client offers. Texts left empty are absent (offset 0). */
struct UsbDevice
{
    uint32_t id = 0;
    uint16_t bcdUSB = 0x0200;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdRev = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    uint16_t port = 0;
};

/** The device list: a 25-byte entry per device with its texts behind it, then the end mark. */
inline std::vector<uint8_t> usbDeviceList(const std::vector<UsbDevice> &devices)
{
    std::vector<uint8_t> ab;
    auto const put16 = [&](size_t off, uint16_t u) {
        ab[off] = uint8_t(u);
        ab[off + 1] = uint8_t(u >> 8);
    };
    for (const UsbDevice &d : devices)
    {
        size_t const iStart = ab.size();
        ab.resize(iStart + 25, 0);
        put16(iStart + 2, uint16_t(d.id));
        put16(iStart + 4, uint16_t(d.id >> 16));
        put16(iStart + 6, d.bcdUSB);
        put16(iStart + 11, d.idVendor);
        put16(iStart + 13, d.idProduct);
        put16(iStart + 15, d.bcdRev);
        put16(iStart + 23, d.port);
        size_t offField = 17;
        for (const std::string *pText : {&d.manufacturer, &d.product, &d.serial})
        {
            if (!pText->empty())
            {
                put16(iStart + offField, uint16_t(ab.size() - iStart));
                ab.insert(ab.end(), pText->begin(), pText->end());
                ab.push_back(0);
            }
            offField += 2;
        }
        put16(iStart, uint16_t(ab.size() - iStart));
    }
    ab.push_back(0);
    ab.push_back(0);
    return ab;
}

/** A negotiate reply: the flags, and the version when flags bit 1 is set. */
inline std::vector<uint8_t> usbNegotiate(uint8_t fFlags, uint32_t uVersion)
{
    Writer writer;
    writer.bytes(&fFlags, 1);
    if (fFlags & 0x02)
        writer.u32(uVersion);
    return writer.data();
}

/** Reap record flags. */
inline constexpr uint8_t kUsbReapLast = 0x01;
inline constexpr uint8_t kUsbReapFragment = 0x02;

/** One reap record; cbClaimed overrides the data length it states (for hostile replies). */
inline std::vector<uint8_t> usbReapRecord(uint32_t idDevice, uint8_t fFlags, uint8_t u8Error, uint32_t uHandle,
                                          const std::vector<uint8_t> &data, int64_t cbClaimed = -1)
{
    Writer writer;
    writer.u32(idDevice).bytes(&fFlags, 1).bytes(&u8Error, 1).u32(uHandle);
    writer.u32(cbClaimed >= 0 ? uint32_t(cbClaimed) : uint32_t(data.size()));
    writer.bytes(data.data(), data.size());
    return writer.data();
}

/** A simple reply (open, reset, ...): status and device id. */
inline std::vector<uint8_t> usbStatus(uint8_t u8Status, uint32_t idDevice)
{
    Writer writer;
    writer.bytes(&u8Status, 1).u32(idDevice);
    return writer.data();
}

/** The fields of a queue URB request as the client receives it. */
struct UsbQueuedUrb
{
    uint32_t idDevice = 0, uHandle = 0, cbLength = 0, cbData = 0;
    uint8_t u8Type = 0, u8Ep = 0, u8Dir = 0;
    std::vector<uint8_t> data;
};
inline bool usbParseQueueUrb(const std::vector<uint8_t> &payload, UsbQueuedUrb &r)
{
    if (payload.size() < 20 || payload[0] != kUsbQueueUrb)
        return false;
    Reader reader(payload.data() + 1, 8);
    reader.u32(r.idDevice);
    reader.u32(r.uHandle);
    r.u8Type = payload[9];
    r.u8Ep = payload[10];
    r.u8Dir = payload[11];
    Reader sizes(payload.data() + 12, 8);
    sizes.u32(r.cbLength);
    sizes.u32(r.cbData);
    r.data.assign(payload.begin() + 20, payload.end());
    return r.data.size() == r.cbData;
}

} // namespace qrdp
