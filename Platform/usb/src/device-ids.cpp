// The identifiers and texts a hub forms for a device from its descriptors: vendor, product and
// release in the hardware ids, the class triple in the compatible ids (the first interface's for
// a device that leaves its class to its interfaces), the serial number or the port as instance.
#include "device-state.h"

#include <cstdio>
#include <cstring>

namespace usbsim::detail {
namespace {

std::u16string Widened(const char *psz)
{
    return std::u16string(psz, psz + strlen(psz));
}

/** Appends a string and its terminator to a multi-string in the making. */
void AppendOne(std::u16string &multi, const char *pszFormat, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char sz[64];
    snprintf(sz, sizeof(sz), pszFormat, a, b, c);
    multi += Widened(sz);
    multi += u'\0';
}

/** A string descriptor's text in the device's first language, empty when it has none. */
std::u16string StringOf(const DescriptorSet &set, UCHAR iIndex)
{
    if (!iIndex)
        return {};
    for (auto const &[key, bytes] : set.Strings)
    {
        if (key.first != iIndex || (!set.LanguageIds.empty() && key.second != set.LanguageIds[0]) || bytes.size() < 2)
            continue;
        size_t const cb = std::min<size_t>(bytes[0], bytes.size());
        std::u16string text((cb - 2) / 2, u'\0');
        memcpy(text.data(), &bytes[2], text.size() * 2);
        return text;
    }
    return {};
}

/** The class, subclass and protocol the compatible ids carry. */
void ClassTriple(const DescriptorSet &set, unsigned *pbClass, unsigned *pbSubClass, unsigned *pbProtocol)
{
    *pbClass = set.Device.bDeviceClass;
    *pbSubClass = set.Device.bDeviceSubClass;
    *pbProtocol = set.Device.bDeviceProtocol;
    if (*pbClass || set.Configurations.empty())
        return;
    std::vector<uint8_t> const &config = set.Configurations.front();
    for (size_t off = 0; off + 8 < config.size() && config[off] >= 2; off += config[off])
        if (config[off + 1] == 4)          // the first interface descriptor
        {
            *pbClass = config[off + 5];
            *pbSubClass = config[off + 6];
            *pbProtocol = config[off + 7];
            return;
        }
}

} // namespace

std::u16string DeviceQueryId(const Device::State &state, BUS_QUERY_ID_TYPE enmType)
{
    USB_DEVICE_DESCRIPTOR const &dd = state.Descriptors.Device;
    std::u16string id;
    switch (enmType)
    {
        case BusQueryDeviceID:
            AppendOne(id, "USB\\VID_%04X&PID_%04X", dd.idVendor, dd.idProduct);
            id.pop_back();                 // one string, not a list
            break;
        case BusQueryHardwareIDs:
            AppendOne(id, "USB\\VID_%04X&PID_%04X&REV_%04X", dd.idVendor, dd.idProduct, dd.bcdDevice);
            AppendOne(id, "USB\\VID_%04X&PID_%04X", dd.idVendor, dd.idProduct);
            break;
        case BusQueryCompatibleIDs:
        {
            unsigned bClass, bSubClass, bProtocol;
            ClassTriple(state.Descriptors, &bClass, &bSubClass, &bProtocol);
            AppendOne(id, "USB\\Class_%02x&SubClass_%02x&Prot_%02x", bClass, bSubClass, bProtocol);
            AppendOne(id, "USB\\Class_%02x&SubClass_%02x", bClass, bSubClass);
            AppendOne(id, "USB\\Class_%02x", bClass);
            break;
        }
        case BusQueryInstanceID:
            id = StringOf(state.Descriptors, dd.iSerialNumber);
            if (id.empty())
            {
                AppendOne(id, "%u&%u", state.pHub ? state.pHub->uNumber : 0, state.bPort);
                id.pop_back();
            }
            break;
        default:
            break;
    }
    return id;
}

std::u16string DeviceQueryText(const Device::State &state, DEVICE_TEXT_TYPE enmType)
{
    std::u16string text;
    if (enmType == DeviceTextDescription)
    {
        text = StringOf(state.Descriptors, state.Descriptors.Device.iProduct);
        if (text.empty())
            text = u"USB Device";
    }
    else if (enmType == DeviceTextLocationInformation)
    {
        AppendOne(text, "Port_#%04u.Hub_#%04u", state.bPort, state.pHub ? state.pHub->uNumber : 0);
        text.pop_back();
    }
    return text;
}

} // namespace usbsim::detail
